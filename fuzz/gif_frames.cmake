fuzz_target(gif_frames fuzz_gif_frames.cpp image)
