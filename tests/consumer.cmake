# The installed image library used by an outside project, through CMake and pkg-config.
# Not in instrumented builds: the outside project links without the sanitizer runtime.
if(NOT SANITIZE AND NOT BUILD_FUZZERS)
  foreach(how cmake pkgconfig)
    add_test(NAME consumer_${how}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/consumer/run.sh ${how} ${CMAKE_BINARY_DIR}
              ${CMAKE_BINARY_DIR}/consumer_${how})
    set_tests_properties(consumer_${how} PROPERTIES TIMEOUT 300)
  endforeach()
endif()
