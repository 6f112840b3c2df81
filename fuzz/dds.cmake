fuzz_target(dds fuzz_dds.cpp image)
fuzz_target(filters fuzz_filters.cpp image)
