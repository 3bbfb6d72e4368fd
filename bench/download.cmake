ambiqa_bench(download LIBS ambiqa_sync PkgConfig::SQLCIPHER PkgConfig::CURL Qt6::Core)
target_compile_definitions(bench_download PRIVATE AMBIQA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(bench_download ambiqa-service)
