fuzz_target(hdr fuzz_hdr.cpp image)
