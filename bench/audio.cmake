ambiqa_bench(audio LIBS ambiqa_playback PkgConfig::SNDFILE)
target_sources(bench_audio PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/GeradorMP3.cpp)
target_include_directories(bench_audio PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
