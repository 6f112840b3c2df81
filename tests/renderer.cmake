# Texture upload, texture objects and the Renderer: unit tests against the recording
# fake GL, and one end-to-end run on the real driver under Xvfb.
unit_test(renderer_test
  SOURCES renderer/halve_test.cpp renderer/texture_gen_test.cpp renderer/upload_test.cpp
          renderer/texture_gl_test.cpp renderer/renderer_test.cpp
  LIBS renderer image fakegl)

# Real GL: a hidden SDL window on Xvfb. Only this program links libGL and SDL2.
find_library(SQUISH_LIBRARY squish REQUIRED)
add_executable(renderer_gl_test renderer/renderer_gl_test.cpp)
target_link_libraries(renderer_gl_test PRIVATE renderer image SDL2::SDL2 OpenGL::GL JPEG::JPEG
                      ${X11_LIBRARIES} ${SQUISH_LIBRARY} GTest::gtest GTest::gtest_main)
target_include_directories(renderer_gl_test PRIVATE ${X11_INCLUDE_DIR})
target_compile_definitions(renderer_gl_test PRIVATE TEXTURE_DIR="${TEXTURE_DIR}")
set_target_properties(renderer_gl_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET textures)
  add_dependencies(renderer_gl_test textures)
endif()

if(XVFB_RUN)
  xvfb_command(xvfb)
  add_test(NAME e2e_renderer_gl COMMAND ${xvfb} $<TARGET_FILE:renderer_gl_test>)
  # The same run on a driver without S3TC, so DXT data is decompressed before upload.
  xvfb_command(xvfb)
  add_test(NAME e2e_renderer_gl_no_s3tc COMMAND ${xvfb} $<TARGET_FILE:renderer_gl_test>)
  set(gl_env "")
  if(SANITIZE OR BUILD_FUZZERS)
    # The driver and SDL's D-Bus link keep allocations to the end of the process; the
    # leak check of our own code is the unit tests' job.
    set(gl_env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set_tests_properties(e2e_renderer_gl PROPERTIES ENVIRONMENT "${gl_env}")
  set_tests_properties(e2e_renderer_gl_no_s3tc PROPERTIES
    ENVIRONMENT "MESA_EXTENSION_OVERRIDE=-GL_EXT_texture_compression_s3tc;NO_S3TC=1;${gl_env}")
  set_tests_properties(e2e_renderer_gl e2e_renderer_gl_no_s3tc PROPERTIES
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests TIMEOUT 120)
endif()
