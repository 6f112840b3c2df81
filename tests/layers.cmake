# Layering: no source folder includes or links a folder of a higher layer, and the check
# notices a planted upward include and an upward link.
set(layers_dir ${CMAKE_SOURCE_DIR}/cmake)
add_test(NAME layers_includes
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/src -P ${layers_dir}/check_includes.cmake)
add_test(NAME layers_planted_include
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_SOURCE_DIR}/layers/planted/src
          -P ${layers_dir}/check_includes.cmake)
set_tests_properties(layers_planted_include PROPERTIES
  PASS_REGULAR_EXPRESSION "planted.cpp includes renderer/ from a higher layer.*planted.cpp includes a GL, SDL or X11 header"
  FAIL_REGULAR_EXPRESSION "includes core/")
add_test(NAME layers_planted_link
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_SOURCE_DIR}/layers/planted_link
          -B ${CMAKE_CURRENT_BINARY_DIR}/planted_link -DLAYERS_FILE=${layers_dir}/layers.cmake)
set_tests_properties(layers_planted_link PROPERTIES
  PASS_REGULAR_EXPRESSION "src/image \\(image\\) links renderer of the higher layer src/renderer")
