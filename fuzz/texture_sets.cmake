# KTX, KTX2 and DDS texture sets: cube maps, arrays, the BC kinds, supercompressed levels.
fuzz_target(texture_sets fuzz_texture_sets.cpp image)
