# The switch to a new version against a plain restart of the same one: processes over a root.
ambiqa_bench(atualizacao LIBS ambiqa_testmp3 Qt6::Core)
target_compile_definitions(bench_atualizacao PRIVATE AMBIQA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(bench_atualizacao ambiqa ambiqa-iniciar ambiqa-pacote ambiqa-service)
