ambiqa_bench(inicio LIBS ambiqa_app)
target_compile_definitions(bench_inicio PRIVATE AMBIQA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
# The yardstick: a bare window in a program of its own that links Qt Widgets alone.
add_executable(janela_nua ${CMAKE_CURRENT_SOURCE_DIR}/janela_nua.cpp)
target_link_libraries(janela_nua PRIVATE Qt6::Widgets)
ambiqa_warnings(janela_nua)
add_dependencies(bench_inicio janela_nua)
