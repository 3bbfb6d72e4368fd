ambiqa_bench(semjanela LIBS ambiqa_testprocesso Qt6::Core)
add_dependencies(bench_semjanela ambiqa)
