find_library(SQUISH_LIBRARY squish REQUIRED)
find_library(GIF_LIBRARY gif REQUIRED)
find_library(SPNG_LIBRARY spng REQUIRED)
find_library(TURBOJPEG_LIBRARY turbojpeg REQUIRED)
find_library(DEVIL_LIBRARY IL REQUIRED)
find_library(SOIL_LIBRARY SOIL REQUIRED)
# libsquish runs on OpenMP; the benchmark sets its thread count.
find_package(OpenMP REQUIRED COMPONENTS CXX)

# Each format may keep its cases in a file of its own; they register themselves.
file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
add_executable(image_bench ${bench_sources})
# halve_image lives in the texture library beside the GL upload, so the real libGL resolves
# its neighbours; the texture cases also open a window and compare with SOIL and GLU.
target_link_libraries(image_bench PRIVATE renderer texture image benchmark::benchmark
  ${SOIL_LIBRARY} SDL2::SDL2 OpenGL::GLU
  ${SQUISH_LIBRARY} ${GIF_LIBRARY} ${SPNG_LIBRARY} ${TURBOJPEG_LIBRARY} ${DEVIL_LIBRARY} OpenMP::OpenMP_CXX OpenGL::GL m)
