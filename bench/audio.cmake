# The yardstick of decoding: libmpg123 called directly.
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
ambiqa_bench(audio LIBS ambiqa_playback ambiqa_testmp3 PkgConfig::MPG123)
