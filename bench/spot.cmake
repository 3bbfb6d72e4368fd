ambiqa_bench(spot LIBS ambiqa_playback Qt6::Core)
