# Loader limits set per thread.
unit_test(limits_test SOURCES limits/limits_test.cpp LIBS image)
