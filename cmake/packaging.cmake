# Debian packages: `cpack -G DEB` in the build tree, one package per install component,
# each with its own summary and description (package_component below).
# Dependencies on system libraries come from dpkg-shlibdeps; between our own packages
# they are exact versions. A build with -DBUILD_SHARED_LIBS=ON adds the runtime package
# with the shared library (configured with -DCMAKE_INSTALL_PREFIX=/usr, the packages use
# Debian's multiarch library folder).
set(CPACK_PACKAGE_NAME spotlights)
set(CPACK_PACKAGE_VENDOR "Spotlights developers")
set(CPACK_PACKAGE_CONTACT "Spotlights developers <spotlights@users.noreply.example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The runtime packages have the dynamic linker's cache rebuilt after they change.
file(WRITE ${CMAKE_BINARY_DIR}/package-doc/triggers "activate-noawait ldconfig\n")

# package_component(COMPONENT PACKAGE SECTION SUMMARY DESCRIPTION [DEPENDS ...])
set(spotlights_package_components "")
function(package_component component package section summary description)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${c}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  list(JOIN ARGN ", " depends)
  set(CPACK_DEBIAN_${c}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  # Every Debian package carries its copyright and changelog, the manual pages
  # compressed; only the packages install these.
  set(doc ${CMAKE_BINARY_DIR}/package-doc/${package})
  file(MAKE_DIRECTORY ${doc})
  string(TIMESTAMP SPOTLIGHTS_COPYRIGHT_YEAR "%Y" UTC)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/copyright.in ${doc}/copyright @ONLY)
  string(TIMESTAMP SPOTLIGHTS_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/changelog.in ${doc}/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${doc}/changelog)
  install(FILES ${doc}/copyright ${doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  foreach(entry IN LISTS SPOTLIGHTS_MANUAL_PAGES)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 page)
    list(GET entry 1 page_component)
    if(page_component STREQUAL component)
      file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package-man)
      configure_file(${CMAKE_BINARY_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/package-man/${page}.1 COPYONLY)
      execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package-man/${page}.1)
      install(FILES ${CMAKE_BINARY_DIR}/package-man/${page}.1.gz
              DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component} EXCLUDE_FROM_ALL)
    endif()
  endforeach()
  set(spotlights_package_components ${spotlights_package_components} ${component} PARENT_SCOPE)
endfunction()

set(version "(= ${PROJECT_VERSION})")
set(dev_depends "")
set(dev_extra "")
if(BUILD_SHARED_LIBS)
  set(texture_line "")
  if(TARGET texture)
    set(texture_line "\nIts texture functions turn them into mipmapped OpenGL textures in the\ncalling program's current context; it links no GL library itself.")
  endif()
  package_component(runtime libspotlights1 libs
    "Spotlights image and texture libraries"
    "Loads DDS (DXT1/3/5), PNG, JPEG, TGA, BMP, PCX and GIF files into pixel\nbuffers, makes normal maps from height maps and builds mip chains.${texture_line}")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package-doc/triggers)
  list(APPEND dev_depends "libspotlights1 ${version}")
endif()
list(APPEND dev_depends libpng-dev libjpeg-dev libisal-dev libdeflate-dev libzstd-dev zlib1g-dev)
if(TARGET texture)
  list(APPEND dev_depends libgl-dev)
  set(dev_extra ",\nand of the texture library, which turns them into OpenGL textures")
endif()
package_component(dev libspotlights-dev libdevel
  "Spotlights image and texture libraries: development files"
  "Headers, static archives, the CMake package (find_package(Spotlights)) and\nthe pkg-config files of the Spotlights image library${dev_extra}."
  ${dev_depends})
package_component(tools spotlights-tools graphics
  "Spotlights image tools: imgtool and make-textures"
  "imgtool inspects, decodes and converts DDS, PNG, JPEG, TGA, BMP, PCX and GIF\nfiles; make-textures writes the Spotlights demo's procedural textures.")
if(SPOTLIGHTS_DEMO)
  package_component(demo spotlights-demo graphics
    "real-time OpenGL demo: two projective spotlights in a bump-mapped room"
    "A closed brick-and-wood room, bump mapped and lit per pixel by two animated\nprojective spotlights through fixed-function texture combiners, with a fly\ncamera. Started by spotlights-demo.")
endif()
set(CPACK_COMPONENTS_ALL ${spotlights_package_components})
include(CPack)
