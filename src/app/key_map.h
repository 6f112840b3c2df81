// SDL key events to Win32 key messages: virtual-key codes and the flags word.
// Pure functions, so the mapping is checked without a window.
#pragma once

#include <cstdint>

#include "app/platform.h"

// Virtual-key code of an SDL keycode; 0 for keys the demo has no code for.
uint32_t vk_from_sdl_keycode(int32_t keycode);

// One SDL key event as the message Windows would send: a key pressed with Alt
// held is a system key (APP_EVENT_SYSKEYDOWN); every release is a plain key-up,
// so a key let go while Alt is held does not stay down in the key table.
// False for keys without a virtual-key code.
bool translate_key_event(int32_t keycode, bool down, bool repeat, bool alt, AppEvent& event);
