# The three programs as command-line tools: --help, --version, the usage status and
# their manual pages; and the install's layout, launcher included.
set(tools imgtool make-textures)
if(TARGET demo)
  list(APPEND tools demo)
endif()
foreach(tool IN LISTS tools)
  set(page ${tool})
  if(tool STREQUAL "demo")
    set(page spotlights-demo)
  endif()
  add_test(NAME tools_cli_${tool}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/cli.sh tool $<TARGET_FILE:${tool}>
            ${CMAKE_BINARY_DIR}/man/${page}.1 ${PROJECT_VERSION})
endforeach()
if(TARGET demo AND NOT SANITIZE AND NOT BUILD_FUZZERS)
  add_test(NAME tools_install
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/cli.sh install ${CMAKE_BINARY_DIR}
            ${CMAKE_BINARY_DIR}/tools_install ${PROJECT_VERSION})
  set_tests_properties(tools_install PROPERTIES TIMEOUT 300)
endif()
