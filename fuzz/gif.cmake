fuzz_target(gif fuzz_gif.cpp image)
