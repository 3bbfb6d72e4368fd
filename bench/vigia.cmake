ambiqa_bench(vigia LIBS ambiqa_playback ambiqa_db ambiqa_testmp3 Qt6::Core)
target_include_directories(bench_vigia PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
