# Fuzz targets for the PNG and JPEG loaders.
find_package(ZLIB REQUIRED)
fuzz_target(png fuzz_png.cpp image ZLIB::ZLIB)
fuzz_target(jpeg fuzz_jpeg.cpp image)
# Our PNG fast path against libpng alone; differences abort.
fuzz_target(png_paths fuzz_png_paths.cpp image ZLIB::ZLIB)
