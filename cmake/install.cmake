# cmake --install: the tools, the demo with its textures, the image library as a package
# of its own (CMake config and pkg-config), usable without GL, SDL or X11, and the texture
# library on top of it, which needs only GL's headers and a context at run time.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SPOTLIGHTS_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/spotlights)
set(SPOTLIGHTS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Spotlights)
# The demo opens "../Textures/..." relative to its folder, so it keeps the build's layout
# in a folder of its own; bin/spotlights-demo starts it from there.
set(SPOTLIGHTS_DEMO_DIR ${CMAKE_INSTALL_LIBDIR}/spotlights)

install(TARGETS imgtool make-textures RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(SPOTLIGHTS_DEMO)
  install(TARGETS demo RUNTIME DESTINATION ${SPOTLIGHTS_DEMO_DIR}/bin)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/spotlights-demo.in ${CMAKE_BINARY_DIR}/spotlights-demo @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/spotlights-demo DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${TEXTURE_DIR}/ DESTINATION ${SPOTLIGHTS_DEMO_DIR}/Textures)

# The image library: one public header, <spotlights/image.h>; the internal headers stay
# in the source tree.
set_target_properties(image PROPERTIES OUTPUT_NAME spotlights-image EXPORT_NAME image)
target_include_directories(image INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(FILES ${CMAKE_SOURCE_DIR}/include/spotlights/image.h DESTINATION ${SPOTLIGHTS_INCLUDE_DIR})
if(TARGET image_shared)
  # The shared object is Spotlights::image; the archive stays for the texture library.
  target_include_directories(image_shared INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(image PROPERTIES EXPORT_NAME image_static)
  install(TARGETS image_shared EXPORT SpotlightsTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS image EXPORT SpotlightsTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET texture)
  # The texture library: <spotlights/texture.h>. Its vector helpers come along as
  # Spotlights::core. It loads its GL entry points itself, so installed it only names GL
  # for the headers and for programs that link nothing else of GL's.
  set_target_properties(texture PROPERTIES OUTPUT_NAME spotlights-texture EXPORT_NAME texture)
  set_target_properties(core PROPERTIES OUTPUT_NAME spotlights-core EXPORT_NAME core)
  target_include_directories(texture INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(texture INTERFACE $<INSTALL_INTERFACE:OpenGL::GL>)
  install(FILES ${CMAKE_SOURCE_DIR}/include/spotlights/texture.h DESTINATION ${SPOTLIGHTS_INCLUDE_DIR})
  install(TARGETS texture core EXPORT SpotlightsTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(EXPORT SpotlightsTargets NAMESPACE Spotlights:: DESTINATION ${SPOTLIGHTS_CMAKE_DIR})

# Libraries the static image library needs, as find_dependency() calls and pkg-config
# module names. IMAGE_PACKAGE_DEPENDENCIES / IMAGE_PKGCONFIG_REQUIRES may be extended
# by src/image for further decoders.
set(IMAGE_FIND_DEPENDENCIES "find_dependency(PNG)\nfind_dependency(JPEG)")
set(IMAGE_PKGCONFIG_REQUIRES "libpng libjpeg")
if(IMAGE_EXTRA_FIND_DEPENDENCIES)
  string(APPEND IMAGE_FIND_DEPENDENCIES "\n${IMAGE_EXTRA_FIND_DEPENDENCIES}")
endif()
if(IMAGE_EXTRA_PKGCONFIG_REQUIRES)
  string(APPEND IMAGE_PKGCONFIG_REQUIRES " ${IMAGE_EXTRA_PKGCONFIG_REQUIRES}")
endif()
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/SpotlightsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/SpotlightsConfig.cmake INSTALL_DESTINATION ${SPOTLIGHTS_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/SpotlightsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/SpotlightsConfig.cmake
              ${CMAKE_BINARY_DIR}/SpotlightsConfigVersion.cmake
        DESTINATION ${SPOTLIGHTS_CMAKE_DIR})
configure_file(${CMAKE_SOURCE_DIR}/cmake/spotlights-image.pc.in
               ${CMAKE_BINARY_DIR}/spotlights-image.pc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/spotlights-texture.pc.in
               ${CMAKE_BINARY_DIR}/spotlights-texture.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/spotlights-image.pc ${CMAKE_BINARY_DIR}/spotlights-texture.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Manual pages, with the project's version in their footer.
set(manual_pages imgtool make-textures)
if(SPOTLIGHTS_DEMO)
  list(APPEND manual_pages spotlights-demo)
endif()
foreach(page IN LISTS manual_pages)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
