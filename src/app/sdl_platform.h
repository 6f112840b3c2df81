// The SDL2 window layer: a borderless window with an OpenGL context that keeps
// the fixed-function pipeline (GL 1.x or a compatibility profile), the event queue translated to the frame's messages, the cursor,
// SDL's message box and full-screen display modes.
// Only the demo program compiles this; the unit tests use a fake platform.
#pragma once

#include <cstdint>

#include "app/platform.h"

struct SDL_Window;

class SdlPlatform : public Platform {
public:
    SdlPlatform() = default;
    ~SdlPlatform() override;
    SdlPlatform(const SdlPlatform&) = delete;
    SdlPlatform& operator=(const SdlPlatform&) = delete;

    // SDL's video subsystem and the termination handlers (SIGTERM, SIGINT, and
    // SIGHUP and SIGQUIT unless ignored at start); false (with SDL's reason on
    // stderr) without a display.
    bool Init();

    bool CreateMainWindow(const char* title, const AppRect& rect,
                          const PixelFormat& format) override;
    void ShowWindow() override;
    void MoveWindow(const AppRect& rect) override;
    void DestroyWindow() override;
    GLDeviceContext GetDC() override;
    void ReleaseDC() override;
    bool SetPixelFormat(const PixelFormat& format) override;
    void* CreateContext() override;
    void DeleteContext(void* context) override;
    void SwapBuffers() override;
    void ShowCursor(bool show) override;
    void SetCursorPos(int32_t x, int32_t y) override;
    void ClientToScreen(int32_t& x, int32_t& y) override;
    bool MessageBox(const char* text, const char* caption) override;
    bool TerminationRequested() override;
    void PostClose() override;
    bool PollEvent(AppEvent& event) override;
    bool EnumDisplayMode(uint32_t index, DisplayMode& mode) override;
    bool ChangeDisplayMode(const DisplayMode& mode) override;
    void RestoreDisplayMode() override;

private:
    bool m_initialised = false;
    SDL_Window* m_window = nullptr;
    uint32_t m_closeEvent = 0;
    // A mode chosen before the window exists is switched to when it is made.
    bool m_modePending = false;
    DisplayMode m_pendingMode = {0, 0, 0, 0, 0, nullptr};
    bool m_modeSwitched = false;
    bool m_signalsCaught = false;
    bool m_boxPrepared = false;
    bool m_terminationDelivered = false;
};
