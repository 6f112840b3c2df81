// The window layer as the application sees it: one narrow interface for the
// window, the OpenGL context, the cursor, the message box, the event queue with
// termination requests, and the display modes. The demo runs on the SDL2 implementation; the unit tests
// on a fake that records every operation. Nothing here draws.
#pragma once

#include <cstdint>

#include "gl/extensions.h"

// Screen or client rectangle, right and bottom exclusive.
struct AppRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// What the window's drawing surface must offer: double-buffered RGBA.
struct PixelFormat {
    int32_t colorBits;  // bits per pixel of the colour buffer
    int32_t depthBits;  // depth buffer bits
};

// One display mode as the platform enumerates it. The choice reads the four
// dm* fields; the rest is the platform's and goes back to it unchanged.
struct DisplayMode {
    uint32_t dmBitsPerPel;
    uint32_t dmPelsWidth;
    uint32_t dmPelsHeight;
    uint32_t dmDisplayFrequency;
    uint32_t platformFormat;  // SDL pixel format, or anything the fake likes
    void* platformData;       // SDL driver data, never owned here
};

// Window messages, already translated to the frame's handler arguments.
enum AppEventType {
    APP_EVENT_NONE = 0,
    APP_EVENT_CLOSE,        // a posted close or the window manager's close request
    APP_EVENT_KEYDOWN,      // vk, flags
    APP_EVENT_KEYUP,        // vk, flags
    APP_EVENT_SYSKEYDOWN,   // vk, flags: a key pressed with Alt held
    APP_EVENT_LBUTTONDOWN,  // x, y client coordinates
    APP_EVENT_LBUTTONUP,    // x, y
    APP_EVENT_MOUSEMOVE,    // x, y
    APP_EVENT_KILLFOCUS,
};

// Flags word of a key message (the high half of its lParam on Windows).
constexpr uint32_t KEY_FLAG_ALT = 0x2000;
constexpr uint32_t KEY_FLAG_REPEAT = 0x4000;  // the key was already down
constexpr uint32_t KEY_FLAG_UP = 0x8000;      // set on every key-up message

struct AppEvent {
    AppEventType type;
    uint32_t vk;
    uint32_t flags;
    int32_t x;
    int32_t y;
};

class Platform {
public:
    virtual ~Platform() = default;

    // A top-level window without caption or border. The surface format is
    // given here because some window systems fix it when the window is made.
    virtual bool CreateMainWindow(const char* title, const AppRect& rect,
                                  const PixelFormat& format) = 0;
    // Show it, raise it above other windows and give it the keyboard focus.
    virtual void ShowWindow() = 0;
    // Place the window at a screen rectangle and repaint it.
    virtual void MoveWindow(const AppRect& rect) = 0;
    virtual void DestroyWindow() = 0;

    // The window's drawing surface; what init_extensions needs to query.
    virtual GLDeviceContext GetDC() = 0;
    virtual void ReleaseDC() = 0;
    virtual bool SetPixelFormat(const PixelFormat& format) = 0;
    // Creates an OpenGL context with the fixed-function pipeline (as a GL 1.x
    // program asks, else a compatibility profile) and makes it current; null on failure.
    virtual void* CreateContext() = 0;
    // Makes no context current and deletes this one.
    virtual void DeleteContext(void* context) = 0;
    virtual void SwapBuffers() = 0;

    // Plain shown/hidden state, not a count.
    virtual void ShowCursor(bool show) = 0;
    virtual void SetCursorPos(int32_t x, int32_t y) = 0;  // screen coordinates
    virtual void ClientToScreen(int32_t& x, int32_t& y) = 0;

    // Modal box with an OK button; returns when it is dismissed, or closed by a
    // termination request. False when it could not be shown (the reason is
    // reported); the caller goes on as after a dismissed box.
    virtual bool MessageBox(const char* text, const char* caption) = 0;
    // True once the process has been asked to terminate (SIGTERM, SIGINT, SIGHUP,
    // SIGQUIT). The request also reaches PollEvent as APP_EVENT_CLOSE.
    virtual bool TerminationRequested() = 0;
    // Queues a close request that PollEvent later hands out as APP_EVENT_CLOSE.
    virtual void PostClose() = 0;
    // False when no event is waiting.
    virtual bool PollEvent(AppEvent& event) = 0;

    // Display modes of the current display, index 0, 1, ... until false.
    virtual bool EnumDisplayMode(uint32_t index, DisplayMode& mode) = 0;
    // Temporary full-screen switch to one enumerated mode; false if refused.
    virtual bool ChangeDisplayMode(const DisplayMode& mode) = 0;
    // Back to the desktop's own mode. Harmless when nothing was switched.
    virtual void RestoreDisplayMode() = 0;
};
