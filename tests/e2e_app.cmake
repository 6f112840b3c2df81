# The demo program end to end under Xvfb: start and orderly close, Escape and
# Alt+Enter through xdotool, the options, the missing-extension message box and
# its failure, termination signals, the box's own process, an OpenGL 1.x driver,
# and a texture beyond the demo's limits. Needs the demo and its textures built (targets demo and
# textures).
if(XVFB_RUN AND TARGET demo)
  foreach(case usage frames no-textures anywhere screenshot escape alt-enter window-click
               missing-extensions signals box-process gl-1.x huge-texture box-fails)
    xvfb_command(xvfb)
    if(case STREQUAL "box-fails")
      # A server with only its built-in fonts: SDL's message box finds none it can use.
      list(POP_BACK xvfb)
      list(APPEND xvfb "-screen 0 1024x768x24 -fp built-ins")
    endif()
    add_test(NAME e2e_app_${case}
      COMMAND ${xvfb}
              bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/app.sh ${case} $<TARGET_FILE:demo>)
    set_tests_properties(e2e_app_${case} PROPERTIES TIMEOUT 180)
  endforeach()
endif()
