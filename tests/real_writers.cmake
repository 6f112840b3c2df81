# Files as Pillow and ImageMagick write them, against Pillow's decode.
unit_test(real_writers_test SOURCES real_writers/writers_test.cpp LIBS image)
unit_test(exif_test SOURCES real_writers/exif_test.cpp LIBS image)
unit_test(dxt_encode_test SOURCES real_writers/dxt_encode_test.cpp LIBS image)
