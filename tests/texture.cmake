# The texture library against the recording fake GL, which also hands out its entry
# points through glXGetProcAddressARB.
unit_test(texture_test SOURCES texture/texture_test.cpp LIBS texture image fakegl)

# Real GL: a hidden SDL window on Xvfb, every level read back, with and without S3TC.
add_executable(texture_gl_test texture/texture_gl_test.cpp)
target_link_libraries(texture_gl_test PRIVATE texture image SDL2::SDL2 OpenGL::GL
                      GTest::gtest GTest::gtest_main)
target_compile_definitions(texture_gl_test PRIVATE TEXTURE_DIR="${TEXTURE_DIR}")
set_target_properties(texture_gl_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET textures)
  add_dependencies(texture_gl_test textures)
endif()
if(XVFB_RUN)
  set(texture_gl_env "")
  if(SANITIZE OR BUILD_FUZZERS)
    # The driver keeps allocations to the end of the process.
    set(texture_gl_env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  xvfb_command(xvfb)
  add_test(NAME e2e_texture_gl COMMAND ${xvfb} $<TARGET_FILE:texture_gl_test>)
  add_test(NAME e2e_texture_gl_no_s3tc COMMAND ${xvfb} $<TARGET_FILE:texture_gl_test>)
  set_tests_properties(e2e_texture_gl PROPERTIES ENVIRONMENT "${texture_gl_env}")
  set_tests_properties(e2e_texture_gl_no_s3tc PROPERTIES ENVIRONMENT
    "MESA_EXTENSION_OVERRIDE=-GL_EXT_texture_compression_s3tc;NO_S3TC=1;${texture_gl_env}")
  set_tests_properties(e2e_texture_gl e2e_texture_gl_no_s3tc PROPERTIES
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests TIMEOUT 120)
endif()
