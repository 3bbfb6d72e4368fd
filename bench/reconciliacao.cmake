ambiqa_bench(reconciliacao LIBS ambiqa_sync Qt6::Core ${CMAKE_DL_LIBS})
target_compile_definitions(bench_reconciliacao PRIVATE AMBIQA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(bench_reconciliacao ambiqa-service)
