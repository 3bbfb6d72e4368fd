ambiqa_bench(playlist LIBS ambiqa_playback ambiqa_db Qt6::Core)
