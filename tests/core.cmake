unit_test(vecmath_test SOURCES vector3_test.cpp ptr_array_test.cpp LIBS core)
