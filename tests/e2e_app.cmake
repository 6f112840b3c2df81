# The demo program end to end under Xvfb: start and orderly close, Escape and
# Alt+Enter through xdotool, the options, and the missing-extension message box.
# Needs the demo and its textures built (targets demo and textures).
if(XVFB_RUN AND TARGET demo)
  foreach(case usage frames no-textures screenshot escape alt-enter window-click missing-extensions)
    xvfb_command(xvfb)
    add_test(NAME e2e_app_${case}
      COMMAND ${xvfb}
              bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/app.sh ${case} $<TARGET_FILE:demo>)
    set_tests_properties(e2e_app_${case} PROPERTIES TIMEOUT 180)
  endforeach()
endif()
