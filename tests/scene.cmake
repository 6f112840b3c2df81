# Scene: room geometry from tables; spotlights, lighting pass, ambient pass, lamps,
# coronas, text and whole frames against the recording fake GL (and the app's fake
# platform for the frame).
unit_test(scene_test
  SOURCES scene/room_test.cpp scene/spotlight_test.cpp scene/lighting_test.cpp
          scene/passes_test.cpp scene/text_test.cpp scene/frame_test.cpp
          app/fake_platform.cpp
  LIBS scene app fakegl)
target_include_directories(scene_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fakegl
                           ${CMAKE_CURRENT_SOURCE_DIR})
