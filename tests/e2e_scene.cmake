# The demo's picture end to end under Xvfb: screenshots at several animation times
# judged by shot_check (lit, spots far above the ambient level, 0.13 of the base
# texture where no light reaches, lamps at the lights' places, the counter), two
# identical runs, 500 frames without a GL error, and a short run under memcheck.
find_program(VALGRIND valgrind)
if(XVFB_RUN AND TARGET demo)
  add_executable(shot_check e2e_scene/shot_check.cpp)
  target_link_libraries(shot_check PRIVATE image)
  set_target_properties(shot_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

  set(scene_script ${CMAKE_CURRENT_SOURCE_DIR}/e2e_scene/scene.sh)
  # case, frames: 1 is the first frame (t = 0); later ones move the lights on.
  set(scene_cases picture-first 1 picture-early 26 picture-middle 151 picture-late 401
                  repeatable 120 gl-errors 500)
  if(VALGRIND)
    list(APPEND scene_cases memcheck 3)
  endif()
  while(scene_cases)
    list(POP_FRONT scene_cases case frames)
    xvfb_command(xvfb)
    add_test(NAME e2e_scene_${case}
      COMMAND ${xvfb}
              bash ${scene_script} ${case} $<TARGET_FILE:demo> $<TARGET_FILE:shot_check>
                   ${TEXTURE_DIR} ${frames})
    set_tests_properties(e2e_scene_${case} PROPERTIES TIMEOUT 900)
  endwhile()
endif()
