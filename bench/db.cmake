ambiqa_bench(db LIBS ambiqa_db PkgConfig::SQLCIPHER Qt6::Core)
