# The library's entry points as an outside caller uses them: memory loads, header queries,
# failure reasons, component conversion and content sniffing.
unit_test(image_api_test
  SOURCES image_api/memory_test.cpp image_api/components_test.cpp image_api/reason_test.cpp
  LIBS image JPEG::JPEG)
