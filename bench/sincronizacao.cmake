find_package(OpenSSL REQUIRED COMPONENTS Crypto)
ambiqa_bench(sincronizacao LIBS ambiqa_sync PkgConfig::SQLCIPHER PkgConfig::CURL OpenSSL::Crypto Qt6::Core
                                ${CMAKE_DL_LIBS})
target_compile_definitions(bench_sincronizacao PRIVATE AMBIQA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(bench_sincronizacao ambiqa-service)
