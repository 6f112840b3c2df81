fuzz_target(depth fuzz_depth.cpp image)
