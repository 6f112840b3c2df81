# GIF reader tests; giflib (libgif-dev) serves only as the reference encoder and decoder.
find_package(GIF)
if(GIF_FOUND)
  unit_test(gif_test SOURCES gif/gif_test.cpp LIBS image GIF::GIF)
else()
  message(WARNING "giflib not found: gif_test is not built (install libgif-dev)")
endif()
