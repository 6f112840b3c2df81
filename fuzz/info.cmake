fuzz_target(info fuzz_info.cpp image)
