# GL calls of steady frames: the demo's whole frame on the fake platform and the
# recording fake GL, checked against what the render state manager promises.
unit_test(frame_calls_test
  SOURCES frame_calls_test.cpp app/fake_platform.cpp
  LIBS app scene fakegl)
target_include_directories(frame_calls_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fakegl
                           ${CMAKE_CURRENT_SOURCE_DIR})
if(TARGET textures)
  add_dependencies(frame_calls_test textures)
endif()
