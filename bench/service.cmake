ambiqa_bench(service LIBS Qt6::Core PkgConfig::CURL)
target_compile_definitions(bench_service PRIVATE AMBIQA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(bench_service ambiqa-service)
