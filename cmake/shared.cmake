# libspotlights.so: the image library and, when it is built, the texture library in one
# shared object, so that a program has one copy of their per-thread state (limits, failure
# reasons, interrupt check) whichever of the two it calls. Hidden symbols and
# cmake/shared.map leave it exporting what the public headers declare and nothing else.
if(SPOTLIGHTS_SHARED_LIBS)
  set(shared_objects $<TARGET_OBJECTS:image>)
  if(TARGET texture)
    list(APPEND shared_objects $<TARGET_OBJECTS:texture> $<TARGET_OBJECTS:core>)
  endif()
  add_library(spotlights_shared SHARED ${shared_objects})
  set_target_properties(spotlights_shared PROPERTIES OUTPUT_NAME spotlights
                        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(spotlights_shared PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>)
  target_link_libraries(spotlights_shared PRIVATE PNG::PNG JPEG::JPEG ${ISAL_LIBRARY} ${DEFLATE_LIBRARY}
                        ${ZSTD_LIBRARY} ZLIB::ZLIB ${CMAKE_DL_LIBS})
  target_link_options(spotlights_shared PRIVATE -Wl,--no-undefined -Wl,--as-needed
                      -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/shared.map)
  set_property(TARGET spotlights_shared APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/shared.map)
endif()
