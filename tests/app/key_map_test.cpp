// SDL keys to virtual-key messages: every key the demo reads, letters and
// digits, the system-key rule for Alt and the flags word.
#include <gtest/gtest.h>

#include <SDL_keycode.h>

#include "app/key_map.h"
#include "app/main_frame.h"

namespace {

TEST(KeyMap, VirtualKeyCodes)
{
    struct Case {
        int32_t sdl;
        uint32_t vk;
    };
    // Left and right modifiers share one code, as do the two Enter keys. SDL's letter codes are
    // lower-case ASCII, so they must be raised to the capitals that virtual keys use, while digits
    // are equal in both. A key without a counterpart gives 0.
    const Case cases[] = {
        {SDLK_RETURN, VK_RETURN}, {SDLK_KP_ENTER, VK_RETURN}, {SDLK_LSHIFT, VK_SHIFT},
        {SDLK_RSHIFT, VK_SHIFT},  {SDLK_LCTRL, VK_CONTROL},   {SDLK_RCTRL, VK_CONTROL},
        {SDLK_LALT, VK_MENU},     {SDLK_ESCAPE, VK_ESCAPE},   {SDLK_SPACE, VK_SPACE},
        {SDLK_LEFT, VK_LEFT},     {SDLK_UP, VK_UP},           {SDLK_RIGHT, VK_RIGHT},
        {SDLK_DOWN, VK_DOWN},     {SDLK_a, 'A'},              {SDLK_z, 'Z'},
        {SDLK_0, '0'},            {SDLK_9, '9'},              {SDLK_F1, 0x70},
        {SDLK_F12, 0x7B},         {SDLK_UNKNOWN, 0},          {SDLK_VOLUMEUP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sdl);
        EXPECT_EQ(vk_from_sdl_keycode(c.sdl), c.vk);
    }
}

TEST(KeyMap, MessagesAndFlags)
{
    struct Case {
        const char* name;
        int32_t sdl;
        bool down, repeat, alt;
        AppEventType type;
        uint32_t flags;
    };
    // A release carries KEY_FLAG_REPEAT together with KEY_FLAG_UP although its repeat argument is
    // false. KEY_FLAG_ALT appears only on the system-key presses, not on the release made with Alt
    // down.
    const Case cases[] = {
        {"press", SDLK_UP, true, false, false, APP_EVENT_KEYDOWN, 0},
        {"auto-repeat", SDLK_SPACE, true, true, false, APP_EVENT_KEYDOWN, KEY_FLAG_REPEAT},
        {"Alt+Enter is a system key", SDLK_RETURN, true, false, true, APP_EVENT_SYSKEYDOWN,
         KEY_FLAG_ALT},
        {"held Alt+Enter repeats", SDLK_RETURN, true, true, true, APP_EVENT_SYSKEYDOWN,
         KEY_FLAG_ALT | KEY_FLAG_REPEAT},
        {"release", SDLK_UP, false, false, false, APP_EVENT_KEYUP,
         KEY_FLAG_REPEAT | KEY_FLAG_UP},
        // Up must not stay held in the key table when let go with Alt down.
        {"release with Alt is a plain key-up", SDLK_UP, false, false, true, APP_EVENT_KEYUP,
         KEY_FLAG_REPEAT | KEY_FLAG_UP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The event starts empty, so the type and flags compared below must have been written by
        // the call.
        AppEvent event = {APP_EVENT_NONE, 0, 0, 0, 0};
        // The event's fields mean something only when the call returns true, so a false result
        // ends the test here.
        ASSERT_TRUE(translate_key_event(c.sdl, c.down, c.repeat, c.alt, event));
        EXPECT_EQ(event.type, c.type);
        EXPECT_EQ(event.vk, vk_from_sdl_keycode(c.sdl));
        EXPECT_EQ(event.flags, c.flags);
    }
    AppEvent event = {APP_EVENT_NONE, 0, 0, 0, 0};
    // A key whose virtual code is 0 is reported as untranslated, so the caller knows there is no
    // message to dispatch.
    EXPECT_FALSE(translate_key_event(SDLK_VOLUMEUP, true, false, false, event));
}

}  // namespace
