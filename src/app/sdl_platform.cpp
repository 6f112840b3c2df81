// SDL2 implementation of the window layer. Display modes are SDL's modes of
// display 0, switched through the window's full-screen display mode (temporary:
// leaving full screen gives the desktop its own mode back). The swap interval
// is set to 0 so that no vsync limits the frame rate.
#include "app/sdl_platform.h"

#include <cstdio>

#include <SDL.h>
#include <SDL_syswm.h>

#include "app/key_map.h"

namespace {

void set_gl_attributes(const PixelFormat& format)
{
    const int channel = format.colorBits >= 24 ? 8 : 5;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, format.depthBits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
}

SDL_DisplayMode to_sdl(const DisplayMode& mode)
{
    SDL_DisplayMode sdl;
    SDL_zero(sdl);
    sdl.format = mode.platformFormat;
    sdl.w = int(mode.dmPelsWidth);
    sdl.h = int(mode.dmPelsHeight);
    sdl.refresh_rate = int(mode.dmDisplayFrequency);
    sdl.driverdata = mode.platformData;
    return sdl;
}

}  // namespace

SdlPlatform::~SdlPlatform()
{
    if (m_window) SDL_DestroyWindow(m_window);
    if (m_initialised) SDL_Quit();
}

bool SdlPlatform::Init()
{
    // The frame restores the display itself on focus loss; SDL must not also
    // minimise the window.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // A click that activates the window is still a click, as on Windows.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "demo: cannot start SDL video: %s\n", SDL_GetError());
        return false;
    }
    m_initialised = true;
    m_closeEvent = SDL_RegisterEvents(1);
    return m_closeEvent != uint32_t(-1);
}

bool SdlPlatform::CreateMainWindow(const char* title, const AppRect& rect,
                                   const PixelFormat& format)
{
    // On X11 the visual is fixed when the window is made, so the surface format
    // is asked for now.
    set_gl_attributes(format);
    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
    m_window = SDL_CreateWindow(title, rect.left, rect.top, rect.right - rect.left,
                                rect.bottom - rect.top, flags);
    if (!m_window) {
        std::fprintf(stderr, "demo: cannot create the window: %s\n", SDL_GetError());
        return false;
    }
    if (m_modePending) {
        m_modePending = false;
        const SDL_DisplayMode sdl = to_sdl(m_pendingMode);
        m_modeSwitched = SDL_SetWindowDisplayMode(m_window, &sdl) == 0 &&
                         SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN) == 0;
    }
    return true;
}

void SdlPlatform::ShowWindow()
{
    SDL_ShowWindow(m_window);
    SDL_RaiseWindow(m_window);
    SDL_SetWindowInputFocus(m_window);
}

void SdlPlatform::MoveWindow(const AppRect& rect)
{
    SDL_SetWindowPosition(m_window, rect.left, rect.top);
    SDL_SetWindowSize(m_window, rect.right - rect.left, rect.bottom - rect.top);
}

void SdlPlatform::DestroyWindow()
{
    if (m_window) SDL_DestroyWindow(m_window);
    m_window = nullptr;
}

GLDeviceContext SdlPlatform::GetDC()
{
    GLDeviceContext dc;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (m_window && SDL_GetWindowWMInfo(m_window, &info) && info.subsystem == SDL_SYSWM_X11) {
        dc.display = info.info.x11.display;
        dc.screen = DefaultScreen(info.info.x11.display);
    }
    return dc;
}

void SdlPlatform::ReleaseDC()
{
}

bool SdlPlatform::SetPixelFormat(const PixelFormat& format)
{
    set_gl_attributes(format);
    return true;
}

void* SdlPlatform::CreateContext()
{
    SDL_GLContext context = SDL_GL_CreateContext(m_window);
    if (!context) {
        std::fprintf(stderr, "demo: cannot create the OpenGL context: %s\n", SDL_GetError());
        return nullptr;
    }
    SDL_GL_MakeCurrent(m_window, context);
    SDL_GL_SetSwapInterval(0);
    return context;
}

void SdlPlatform::DeleteContext(void* context)
{
    SDL_GL_MakeCurrent(m_window, nullptr);
    if (context) SDL_GL_DeleteContext(context);
}

void SdlPlatform::SwapBuffers()
{
    SDL_GL_SwapWindow(m_window);
}

void SdlPlatform::ShowCursor(bool show)
{
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void SdlPlatform::SetCursorPos(int32_t x, int32_t y)
{
    SDL_WarpMouseGlobal(x, y);
}

void SdlPlatform::ClientToScreen(int32_t& x, int32_t& y)
{
    int wx = 0;
    int wy = 0;
    if (m_window) SDL_GetWindowPosition(m_window, &wx, &wy);
    x += wx;
    y += wy;
}

void SdlPlatform::MessageBox(const char* text, const char* caption)
{
    // Also for a user without a display, or one who cannot see the box.
    std::fprintf(stderr, "%s\n\n%s\n", caption, text);
    std::fflush(stderr);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, m_window);
}

void SdlPlatform::PostClose()
{
    SDL_Event event;
    SDL_zero(event);
    event.type = m_closeEvent;
    SDL_PushEvent(&event);
}

bool SdlPlatform::PollEvent(AppEvent& out)
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        out = AppEvent{APP_EVENT_NONE, 0, 0, 0, 0};
        if (e.type == m_closeEvent || e.type == SDL_QUIT) {
            out.type = APP_EVENT_CLOSE;
            return true;
        }
        switch (e.type) {
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                out.type = APP_EVENT_CLOSE;
                return true;
            }
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                out.type = APP_EVENT_KILLFOCUS;
                return true;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (translate_key_event(e.key.keysym.sym, e.type == SDL_KEYDOWN, e.key.repeat != 0,
                                    (e.key.keysym.mod & KMOD_ALT) != 0, out)) {
                return true;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) {
                out.type = e.type == SDL_MOUSEBUTTONDOWN ? APP_EVENT_LBUTTONDOWN
                                                         : APP_EVENT_LBUTTONUP;
                out.x = e.button.x;
                out.y = e.button.y;
                return true;
            }
            break;
        case SDL_MOUSEMOTION:
            out.type = APP_EVENT_MOUSEMOVE;
            out.x = e.motion.x;
            out.y = e.motion.y;
            return true;
        default:
            break;
        }
    }
    return false;
}

bool SdlPlatform::EnumDisplayMode(uint32_t index, DisplayMode& mode)
{
    SDL_DisplayMode sdl;
    SDL_zero(sdl);
    const int count = SDL_GetNumDisplayModes(0);
    if (count < 0 || index >= uint32_t(count) || SDL_GetDisplayMode(0, int(index), &sdl) != 0) {
        return false;
    }
    mode.dmBitsPerPel = SDL_BITSPERPIXEL(sdl.format);
    mode.dmPelsWidth = uint32_t(sdl.w);
    mode.dmPelsHeight = uint32_t(sdl.h);
    mode.dmDisplayFrequency = uint32_t(sdl.refresh_rate);
    mode.platformFormat = sdl.format;
    mode.platformData = sdl.driverdata;
    return true;
}

bool SdlPlatform::ChangeDisplayMode(const DisplayMode& mode)
{
    if (!m_window) {
        m_pendingMode = mode;
        m_modePending = true;
        return true;
    }
    const SDL_DisplayMode sdl = to_sdl(mode);
    m_modeSwitched = SDL_SetWindowDisplayMode(m_window, &sdl) == 0 &&
                     SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN) == 0;
    return m_modeSwitched;
}

void SdlPlatform::RestoreDisplayMode()
{
    m_modePending = false;
    if (m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN)) {
        SDL_SetWindowFullscreen(m_window, 0);
    }
    m_modeSwitched = false;
}
