ambiqa_bench(relatorio LIBS ambiqa_support Qt6::Core)
target_compile_definitions(bench_relatorio PRIVATE AMBIQA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(bench_relatorio ambiqa-service)
