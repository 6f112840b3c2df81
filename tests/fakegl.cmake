# The recording fake GL that unit tests link in place of libGL, libGLU and GLX.
# An object library, so that its definitions are always on the link line whatever the
# order of the static libraries that call GL.
add_library(fakegl OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/fakegl/fake_gl.cpp)
target_include_directories(fakegl PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(fakegl PUBLIC glext)
