# BMP, TGA and PCX loaders, the bmpsuite check, the load_image dispatch, imgtool and the
# BMP and TGA writers.
unit_test(bmp_tga_pcx_test
  SOURCES bmp_tga_pcx/bmp_test.cpp bmp_tga_pcx/tga_test.cpp bmp_tga_pcx/pcx_test.cpp
          bmp_tga_pcx/roundtrip_test.cpp bmp_tga_pcx/limits_test.cpp
          bmp_tga_pcx/imagemagick_test.cpp
  LIBS image)
unit_test(bmpsuite_test SOURCES bmp_tga_pcx/bmpsuite_test.cpp LIBS image)
unit_test(load_image_test SOURCES bmp_tga_pcx/load_image_test.cpp LIBS image JPEG::JPEG)
unit_test(imgtool_test SOURCES bmp_tga_pcx/imgtool_test.cpp LIBS image)
add_dependencies(imgtool_test imgtool)
unit_test(image_write_test SOURCES bmp_tga_pcx/image_write_test.cpp LIBS image)
