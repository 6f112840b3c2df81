// A window layer for unit tests: records every operation as a line of text and
// keeps the state a real one would (window place, cursor, display mode, event
// queue), so handler tests can check both what was asked and where it ended.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "app/platform.h"

class FakePlatform : public Platform {
public:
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

    // Operations in call order, e.g. "MoveWindow(0,0,1024,768)".
    std::vector<std::string> log;
    // Lines of the log that start with `prefix`.
    std::vector<std::string> Calls(const std::string& prefix) const;
    // Index of the first line starting with prefix, or -1.
    int IndexOf(const std::string& prefix) const;

    // Settings of the fake.
    std::vector<DisplayMode> modes;  // what EnumDisplayMode hands out
    bool refuseModes = false;        // ChangeDisplayMode fails
    bool windowFails = false;        // CreateMainWindow fails
    bool contextFails = false;       // CreateContext returns null
    int warpEchoes = 1;              // motion events each SetCursorPos queues
    bool boxFails = false;           // MessageBox cannot show the box
    int terminateAtQuery = 0;        // TerminationRequested is true from this query on; 0 never
    int eventAtSwap = 0;             // the swap of this number queues swapEvent; 0 never
    AppEvent swapEvent = {APP_EVENT_NONE, 0, 0, 0, 0};

    // State.
    bool windowExists = false;
    AppRect window = {0, 0, 0, 0};
    bool cursorVisible = true;
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    bool modeSwitched = false;
    DisplayMode currentMode = {0, 0, 0, 0, 0, nullptr};
    int swaps = 0;
    std::string boxText;
    std::string boxCaption;
    int terminationQueries = 0;
    std::deque<AppEvent> events;

    // Queue a user's input.
    void Push(AppEventType type, uint32_t vk = 0, uint32_t flags = 0, int32_t x = 0,
              int32_t y = 0);

private:
    int m_contextToken = 0;
};
