unit_test(dds_test
  SOURCES dds_filters/dxt_test.cpp dds_filters/dds_load_test.cpp
  LIBS renderer image fakegl squish)
unit_test(filters_test SOURCES dds_filters/filters_test.cpp LIBS image)
