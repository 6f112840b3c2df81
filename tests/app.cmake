# Application shell: pure logic (display-mode choice, timer, key map, options, the
# PNG writer) and the frame's lifecycle and handlers driven through the recording fake platform.
unit_test(app_logic_test
  SOURCES app/display_mode_test.cpp app/frame_timer_test.cpp app/key_map_test.cpp
          app/options_test.cpp app/png_writer_test.cpp app/fake_platform.cpp
  LIBS app)
target_include_directories(app_logic_test PRIVATE ${SDL2_INCLUDE_DIRS})

unit_test(app_frame_test
  SOURCES app/main_frame_test.cpp app/fake_platform.cpp
  LIBS app scene fakegl)
if(TARGET textures)
  add_dependencies(app_frame_test textures)
endif()
