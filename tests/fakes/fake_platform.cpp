// The recording fake window layer for the application tests.
#include "fakes/fake_platform.h"

#include <cstdio>

namespace {

// Writes left, top, right and bottom in that order, the form both window calls log; four 32-bit
// numbers take at most 44 characters plus commas, well inside the buffer.
std::string rect_text(const AppRect& r)
{
    char text[96] = {0};
    std::snprintf(text, sizeof(text), "%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
    return text;
}

}  // namespace

std::vector<std::string> FakePlatform::Calls(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& line : log) {
        // compare clamps the length to the line's own, so a line shorter than the prefix is simply
        // unequal; an empty prefix matches every line.
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
}

// The -1 for a missing line is smaller than any real index, so a test of call order must also
// check that the line was found.
int FakePlatform::IndexOf(const std::string& prefix) const
{
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].compare(0, prefix.size(), prefix) == 0) return int(i);
    }
    return -1;
}

bool FakePlatform::CreateMainWindow(const char* title, const AppRect& rect,
                                    const PixelFormat& format)
{
    log.push_back("CreateMainWindow(" + std::string(title) + "," + rect_text(rect) + "," +
                  std::to_string(format.colorBits) + "," + std::to_string(format.depthBits) +
                  ")");
    // The attempt is already logged here, but a failed creation leaves windowExists and window as
    // they were.
    if (windowFails) return false;
    windowExists = true;
    window = rect;
    return true;
}

void FakePlatform::ShowWindow() { log.push_back("ShowWindow"); }

void FakePlatform::MoveWindow(const AppRect& rect)
{
    log.push_back("MoveWindow(" + rect_text(rect) + ")");
    window = rect;
}

void FakePlatform::DestroyWindow()
{
    log.push_back("DestroyWindow");
    windowExists = false;
}

GLDeviceContext FakePlatform::GetDC()
{
    log.push_back("GetDC");
    return GLDeviceContext();
}

void FakePlatform::ReleaseDC() { log.push_back("ReleaseDC"); }

bool FakePlatform::SetPixelFormat(const PixelFormat& format)
{
    log.push_back("SetPixelFormat(" + std::to_string(format.colorBits) + "," +
                  std::to_string(format.depthBits) + ")");
    return true;
}

void* FakePlatform::CreateContext()
{
    log.push_back("CreateContext");
    // The token's address serves only as a non-null handle that DeleteContext can recognise;
    // nothing is allocated, so nothing needs freeing.
    return contextFails ? nullptr : &m_contextToken;
}

void FakePlatform::DeleteContext(void* context)
{
    log.push_back(context == &m_contextToken ? "DeleteContext" : "DeleteContext(null)");
}

void FakePlatform::SwapBuffers()
{
    log.push_back("SwapBuffers");
    ++swaps;
    // The count is raised first, so eventAtSwap = 1 fires on the first swap; the equality test
    // queues the event once, not on later swaps.
    if (swaps == eventAtSwap) events.push_back(swapEvent);
}

void FakePlatform::ShowCursor(bool show)
{
    log.push_back(show ? "ShowCursor(show)" : "ShowCursor(hide)");
    cursorVisible = show;
}

void FakePlatform::SetCursorPos(int32_t x, int32_t y)
{
    log.push_back("SetCursorPos(" + std::to_string(x) + "," + std::to_string(y) + ")");
    cursorX = x;
    cursorY = y;
    for (int i = 0; i < warpEchoes; ++i) {
        // Motion events carry client coordinates, the reverse of ClientToScreen: with the window
        // at 100,50, a warp to 420,290 queues a move to 320,240.
        events.push_back(AppEvent{APP_EVENT_MOUSEMOVE, 0, 0, x - window.left, y - window.top});
    }
}

void FakePlatform::ClientToScreen(int32_t& x, int32_t& y)
{
    x += window.left;
    y += window.top;
}

bool FakePlatform::MessageBox(const char* text, const char* caption)
{
    log.push_back(boxFails ? "MessageBox(" + std::string(caption) + ") failed"
                           : "MessageBox(" + std::string(caption) + ")");
    // The text is kept even when the box fails, and only here, since the log line holds just the
    // caption.
    boxText = text;
    boxCaption = caption;
    return !boxFails;
}

bool FakePlatform::TerminationRequested()
{
    // Not logged: the frame asks between every two texture files.
    ++terminationQueries;
    // Once reached, the answer stays true: with terminateAtQuery = 3, queries 1 and 2 give false,
    // 3 and later true.
    return terminateAtQuery > 0 && terminationQueries >= terminateAtQuery;
}

void FakePlatform::PostClose()
{
    log.push_back("PostClose");
    // The close waits behind events already queued, and the window exists until DestroyWindow.
    events.push_back(AppEvent{APP_EVENT_CLOSE, 0, 0, 0, 0});
}

bool FakePlatform::PollEvent(AppEvent& event)
{
    if (events.empty()) return false;
    event = events.front();
    events.pop_front();
    return true;
}

bool FakePlatform::EnumDisplayMode(uint32_t index, DisplayMode& mode)
{
    if (index >= modes.size()) return false;
    mode = modes[index];
    return true;
}

bool FakePlatform::ChangeDisplayMode(const DisplayMode& mode)
{
    log.push_back("ChangeDisplayMode(" + std::to_string(mode.dmPelsWidth) + "x" +
                  std::to_string(mode.dmPelsHeight) + "x" + std::to_string(mode.dmBitsPerPel) +
                  "@" + std::to_string(mode.dmDisplayFrequency) + ")");
    // A refused mode is logged, yet currentMode and modeSwitched keep their values.
    if (refuseModes) return false;
    currentMode = mode;
    modeSwitched = true;
    return true;
}

void FakePlatform::RestoreDisplayMode()
{
    log.push_back("RestoreDisplayMode");
    // currentMode still holds the last mode set; only this flag tells that it is no longer in
    // force.
    modeSwitched = false;
}

void FakePlatform::Push(AppEventType type, uint32_t vk, uint32_t flags, int32_t x, int32_t y)
{
    events.push_back(AppEvent{type, vk, flags, x, y});
}
