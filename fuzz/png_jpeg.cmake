# Fuzz targets for the PNG and JPEG loaders.
find_package(ZLIB REQUIRED)
fuzz_target(png fuzz_png.cpp image ZLIB::ZLIB)
fuzz_target(jpeg fuzz_jpeg.cpp image)
