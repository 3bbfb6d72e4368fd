ambiqa_bench(controlador LIBS ambiqa_playback ambiqa_db ambiqa_testmp3 Qt6::Core)
target_include_directories(bench_controlador PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
