# cmake --install: the tools, the demo with its textures, the image library as a package
# of its own (CMake config and pkg-config), usable without GL, SDL or X11, and the texture
# library on top of it, which needs only a context at run time. Each file belongs to one
# of the Debian packages that cmake/packaging.cmake makes:
#   runtime   the shared library (with -DBUILD_SHARED_LIBS=ON)
#   dev       headers, archives, CMake package, pkg-config files
#   tools     imgtool and make-textures
#   demo      the demo, its textures and its launcher
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SPOTLIGHTS_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/spotlights)
set(SPOTLIGHTS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Spotlights)
# The demo opens "../Textures/..." relative to its folder, so it keeps the build's layout
# in a folder of its own; bin/spotlights-demo starts it from there.
set(SPOTLIGHTS_DEMO_DIR ${CMAKE_INSTALL_LIBDIR}/spotlights)

install(TARGETS imgtool make-textures RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(SPOTLIGHTS_DEMO)
  install(TARGETS demo RUNTIME DESTINATION ${SPOTLIGHTS_DEMO_DIR}/bin COMPONENT demo)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/spotlights-demo.in ${CMAKE_BINARY_DIR}/spotlights-demo @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/spotlights-demo DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT demo)
endif()
install(DIRECTORY ${TEXTURE_DIR}/ DESTINATION ${SPOTLIGHTS_DEMO_DIR}/Textures COMPONENT demo)

# The libraries. With BUILD_SHARED_LIBS, Spotlights::image is the shared object (the
# archive is then Spotlights::image_static) and Spotlights::texture the same object with
# OpenGL (the archive Spotlights::texture_static). Each library has an export set of its
# own, so that find_package(... COMPONENTS image) loads nothing of the texture library's.
set(spotlights_components image)
set_target_properties(image PROPERTIES OUTPUT_NAME spotlights-image EXPORT_NAME image)
target_include_directories(image INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(FILES ${CMAKE_SOURCE_DIR}/include/spotlights/image.h DESTINATION ${SPOTLIGHTS_INCLUDE_DIR}
        COMPONENT dev)
if(BUILD_SHARED_LIBS)
  target_include_directories(spotlights_shared INTERFACE
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(spotlights_shared PROPERTIES EXPORT_NAME image)
  set_target_properties(image PROPERTIES EXPORT_NAME image_static)
  install(TARGETS spotlights_shared EXPORT SpotlightsImageTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
endif()
# The build's archive goes nowhere (the export needs it named); the prefixed one below is
# installed in its place.
install(TARGETS image EXPORT SpotlightsImageTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT build_archives EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_BINARY_DIR}/archives/libspotlights-image.a DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT dev)
install(EXPORT SpotlightsImageTargets NAMESPACE Spotlights:: DESTINATION ${SPOTLIGHTS_CMAKE_DIR}
        COMPONENT dev)
if(TARGET texture)
  # The texture library: <spotlights/texture.h>. The archive's vector helpers come along as
  # Spotlights::core. It loads its GL entry points itself, so installed it only names GL
  # for programs that call GL themselves and link nothing else of GL's.
  list(APPEND spotlights_components texture)
  set_target_properties(texture PROPERTIES OUTPUT_NAME spotlights-texture EXPORT_NAME texture)
  set_target_properties(core PROPERTIES OUTPUT_NAME spotlights-core EXPORT_NAME core)
  target_include_directories(texture INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(texture INTERFACE $<INSTALL_INTERFACE:OpenGL::GL>)
  install(FILES ${CMAKE_SOURCE_DIR}/include/spotlights/texture.h
          DESTINATION ${SPOTLIGHTS_INCLUDE_DIR} COMPONENT dev)
  if(BUILD_SHARED_LIBS)
    add_library(texture_interface INTERFACE)
    target_link_libraries(texture_interface INTERFACE spotlights_shared
                          $<INSTALL_INTERFACE:OpenGL::GL>)
    set_target_properties(texture_interface PROPERTIES EXPORT_NAME texture)
    set_target_properties(texture PROPERTIES EXPORT_NAME texture_static)
    install(TARGETS texture_interface EXPORT SpotlightsTextureTargets)
  endif()
  install(TARGETS texture core EXPORT SpotlightsTextureTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT build_archives EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/archives/libspotlights-texture.a
                ${CMAKE_BINARY_DIR}/archives/libspotlights-core.a
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(EXPORT SpotlightsTextureTargets NAMESPACE Spotlights:: DESTINATION ${SPOTLIGHTS_CMAKE_DIR}
          COMPONENT dev)
endif()

# The installed archives are the build's, each one object whose internal names carry the
# prefix spotlights_ (cmake/prefix_internals.sh), so they never meet a program's own; the
# build's own archives, which the tests link, keep theirs.
set(archive_inputs "")
set(archive_outputs "")
foreach(t IN ITEMS image texture core)
  if(t STREQUAL "image" OR TARGET texture)
    list(APPEND archive_inputs $<TARGET_FILE:${t}>)
    list(APPEND archive_outputs ${CMAKE_BINARY_DIR}/archives/libspotlights-${t}.a)
    list(APPEND archive_targets ${t})
  endif()
endforeach()
add_custom_command(OUTPUT ${archive_outputs}
  COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/prefix_internals.sh ${CMAKE_BINARY_DIR}/archives
          ${archive_inputs}
  DEPENDS ${archive_targets} ${CMAKE_SOURCE_DIR}/cmake/prefix_internals.sh
  COMMENT "Prefixing the internal names of the archives to install")
add_custom_target(installed_archives ALL DEPENDS ${archive_outputs})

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
        DESTINATION ${SPOTLIGHTS_CMAKE_DIR} COMPONENT dev)

# pkg-config files, one per library built. Against the shared object a program links that
# alone; the archive needs the decoders' libraries as well. The prefix written into them
# is the one the install uses (cmake/pkgconfig.cmake).
if(BUILD_SHARED_LIBS)
  set(IMAGE_PKGCONFIG_REQUIRES_FIELD "Requires.private: ${IMAGE_PKGCONFIG_REQUIRES}")
  set(IMAGE_PKGCONFIG_LIBS "-lspotlights")
  set(TEXTURE_PKGCONFIG_LIBS "")  # the shared object has both
  set(TEXTURE_PKGCONFIG_LIBS_PRIVATE "")
else()
  set(IMAGE_PKGCONFIG_REQUIRES_FIELD "Requires: ${IMAGE_PKGCONFIG_REQUIRES}")
  set(IMAGE_PKGCONFIG_LIBS "-lspotlights-image")
  set(TEXTURE_PKGCONFIG_LIBS "-lspotlights-texture -lspotlights-core -l${CMAKE_DL_LIBS}")
  set(TEXTURE_PKGCONFIG_LIBS_PRIVATE "")
endif()
include(cmake/pkgconfig.cmake)
spotlights_pkgconfig(spotlights-image)
if(TARGET texture)
  spotlights_pkgconfig(spotlights-texture)
endif()

# Manual pages. Each names the project's version in its footer itself, so that the page
# read from the source tree (man -l docs/man/imgtool.1) shows it too; tools_cli_* check
# it against project().
set(manual_pages imgtool:tools make-textures:tools)
if(SPOTLIGHTS_DEMO)
  list(APPEND manual_pages spotlights-demo:demo)
endif()
set(SPOTLIGHTS_MANUAL_PAGES "")
foreach(entry IN LISTS manual_pages)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 page)
  list(GET entry 1 component)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  # Plain in an install; the packages carry them compressed (cmake/packaging.cmake).
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT man)
  list(APPEND SPOTLIGHTS_MANUAL_PAGES ${page}:${component})
endforeach()

include(cmake/packaging.cmake)
