unit_test(textures_test SOURCES textures_test.cpp LIBS image)
add_dependencies(textures_test textures make-textures)
