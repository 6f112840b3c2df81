# The installed texture library used by outside programs on a real driver: a table of
# files uploaded and read back (through CMake and pkg-config, with and without S3TC), and
# the README's example built and run. Not in instrumented builds, whose runtime the
# outside programs do not link.
if(XVFB_RUN AND NOT SANITIZE AND NOT BUILD_FUZZERS)
  foreach(how cmake pkgconfig readme)
    xvfb_command(xvfb)
    add_test(NAME e2e_texture_consumer_${how}
      COMMAND ${xvfb} ${CMAKE_CURRENT_SOURCE_DIR}/consumer/texture_run.sh ${how}
              ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/texture_consumer_${how})
    set_tests_properties(e2e_texture_consumer_${how} PROPERTIES TIMEOUT 300)
  endforeach()
  xvfb_command(xvfb)
  add_test(NAME e2e_texture_consumer_no_s3tc
    COMMAND ${xvfb} ${CMAKE_CURRENT_SOURCE_DIR}/consumer/texture_run.sh cmake
            ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/texture_consumer_no_s3tc)
  set_tests_properties(e2e_texture_consumer_no_s3tc PROPERTIES TIMEOUT 300
    ENVIRONMENT "MESA_EXTENSION_OVERRIDE=-GL_EXT_texture_compression_s3tc")
endif()
