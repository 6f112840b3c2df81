# spotlights_pkgconfig(NAME): installs NAME.pc, made from NAME.pc.in beside this file
# (component dev). Its prefix is the one the install uses (cmake --install --prefix, or
# /usr in a package), filled in at install time, and libdir and includedir follow
# CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR below it (or are them, when
# absolute), so the file is right for any prefix and any depth of libdir.
function(spotlights_pkgconfig name)
  # Everything now but the prefix, which stays @PKGCONFIG_PREFIX@ for the install step.
  set(PKGCONFIG_PREFIX "@PKGCONFIG_PREFIX@")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(PKGCONFIG_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
    set(destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  else()
    set(PKGCONFIG_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(PKGCONFIG_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(PKGCONFIG_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  set(staged ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc.in)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.pc.in ${staged} @ONLY)
  # Made in a folder of each destination's own: installs from one build tree into
  # several prefixes may run at once.
  install(CODE "
    set(PKGCONFIG_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    string(MD5 pkgconfig_run \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(pkgconfig_file \"${CMAKE_BINARY_DIR}/pkgconfig/install-\${pkgconfig_run}/${name}.pc\")
    configure_file(\"${staged}\" \"\${pkgconfig_file}\" @ONLY)
    file(INSTALL DESTINATION \"${destination}\" TYPE FILE FILES \"\${pkgconfig_file}\")
    get_filename_component(pkgconfig_run \"\${pkgconfig_file}\" DIRECTORY)
    file(REMOVE_RECURSE \"\${pkgconfig_run}\")" COMPONENT dev)
endfunction()
