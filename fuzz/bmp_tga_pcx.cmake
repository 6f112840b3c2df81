fuzz_target(bmp fuzz_bmp.cpp image)
fuzz_target(tga fuzz_tga.cpp image)
fuzz_target(pcx fuzz_pcx.cpp image)
