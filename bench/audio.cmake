ambiqa_bench(audio LIBS ambiqa_playback ambiqa_testmp3)
