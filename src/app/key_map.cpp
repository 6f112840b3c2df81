// SDL keycodes to Win32 virtual-key codes: the keys the demo uses, the other
// modifiers and editing keys, letters (VK 'A'-'Z') and digits (VK '0'-'9').
#include "app/key_map.h"

#include <SDL_keycode.h>

// Turns a key press or release into a Win32-style event in two steps: a stateless lookup finds the
// virtual-key code, then translate_key_event picks the event type and flags to go with it. A code
// of 0 means no match and ends the second step.
uint32_t vk_from_sdl_keycode(int32_t keycode)
{
    if (keycode >= SDLK_a && keycode <= SDLK_z) return uint32_t('A' + (keycode - SDLK_a));
    if (keycode >= SDLK_0 && keycode <= SDLK_9) return uint32_t('0' + (keycode - SDLK_0));
    // Relies on SDL numbering F1 to F12 consecutively: F5 is 4 past F1 and gives 0x74.
    if (keycode >= SDLK_F1 && keycode <= SDLK_F12) return 0x70u + uint32_t(keycode - SDLK_F1);
    switch (keycode) {
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 0x0D;
    // Left and right share one code, so the event cannot tell which side was pressed or released.
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return 0x10;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return 0x11;
    case SDLK_LALT:
    case SDLK_RALT: return 0x12;
    case SDLK_PAUSE: return 0x13;
    case SDLK_CAPSLOCK: return 0x14;
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_SPACE: return 0x20;
    case SDLK_PAGEUP: return 0x21;
    case SDLK_PAGEDOWN: return 0x22;
    case SDLK_END: return 0x23;
    case SDLK_HOME: return 0x24;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_INSERT: return 0x2D;
    case SDLK_DELETE: return 0x2E;
    default: return 0;
    }
}

bool translate_key_event(int32_t keycode, bool down, bool repeat, bool alt, AppEvent& event)
{
    const uint32_t vk = vk_from_sdl_keycode(keycode);
    // Returns before the first write, so on false the caller's event keeps its old contents.
    if (vk == 0) return false;
    event = AppEvent{APP_EVENT_NONE, vk, 0, 0, 0};
    if (down) {
        event.type = alt ? APP_EVENT_SYSKEYDOWN : APP_EVENT_KEYDOWN;
        event.flags = (alt ? KEY_FLAG_ALT : 0u) | (repeat ? KEY_FLAG_REPEAT : 0u);
    } else {
        // Windows marks every release as "was down" and "going up".
        event.type = APP_EVENT_KEYUP;
        // The repeat and alt arguments play no part in a release.
        event.flags = KEY_FLAG_REPEAT | KEY_FLAG_UP;
    }
    return true;
}
