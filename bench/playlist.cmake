ambiqa_bench(playlist LIBS ambiqa_playback ambiqa_db PkgConfig::SQLCIPHER Qt6::Core)
