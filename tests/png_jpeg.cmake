# PNG and JPEG loaders and the tracking allocator.
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
unit_test(png_jpeg_test
  SOURCES png_jpeg/png_test.cpp png_jpeg/jpeg_test.cpp png_jpeg/app_alloc_test.cpp
  LIBS image ZLIB::ZLIB JPEG::JPEG)
# The PNG fast path against libpng.
unit_test(png_paths_test
  SOURCES png_jpeg/png_paths_test.cpp
  LIBS image ZLIB::ZLIB)
