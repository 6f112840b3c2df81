// SDL2 implementation of the window layer. Display modes are SDL's modes of
// display 0, switched through the window's full-screen display mode (temporary:
// leaving full screen gives the desktop its own mode back). The swap interval
// is set to 0 so that no vsync limits the frame rate. SIGTERM, SIGINT, SIGHUP and
// SIGQUIT are caught here, not by SDL, so that they also reach a modal message box.
#include "app/sdl_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>

#include "app/key_map.h"

namespace {

// ---- termination requests

volatile sig_atomic_t g_terminationRequested = 0;
// Written by the signal handler, to wake whoever waits in poll().
int g_wakePipe[2] = {-1, -1};

void on_termination_signal(int)
{
    const int saved = errno;
    g_terminationRequested = 1;
    const char byte = 1;
    const ssize_t n = write(g_wakePipe[1], &byte, 1);
    (void)n;  // a full pipe already holds a wake-up
    errno = saved;
}

// SIGHUP (the terminal went away) and SIGQUIT close in order too, unless they were
// ignored when the demo started (nohup), which the demo respects.
const int TERMINATION_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
sigset_t g_caughtSignals;

bool ignored_at_start(int signal)
{
    struct sigaction current;
    return (signal == SIGHUP || signal == SIGQUIT) && sigaction(signal, nullptr, &current) == 0 &&
           current.sa_handler == SIG_IGN;
}

bool install_termination_handlers()
{
    if (g_wakePipe[0] < 0 && pipe2(g_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigemptyset(&g_caughtSignals);
    for (const int signal : TERMINATION_SIGNALS) {
        if (ignored_at_start(signal)) continue;
        if (sigaction(signal, &action, nullptr) != 0) return false;
        sigaddset(&g_caughtSignals, signal);
    }
    return true;
}

void restore_termination_handlers()
{
    for (const int signal : TERMINATION_SIGNALS) {
        if (sigismember(&g_caughtSignals, signal)) ::signal(signal, SIG_DFL);
    }
    sigemptyset(&g_caughtSignals);
}

// ---- the message box's own process
//
// SDL shows its X11 box from a child it forks and waits for. That child has only
// the forking thread, so the demo's handlers would do nothing there, and the demo
// dying of a signal it cannot catch would leave the box up with no parent. While
// the box is being shown, a fork handler makes the child die with the demo and
// turns a termination signal into a dismissal the demo can tell from a failure.

volatile sig_atomic_t g_boxShowing = 0;
pid_t g_boxParent = 0;
// Shared with the child: set there when a signal closed the box.
volatile sig_atomic_t* g_boxSignalled = nullptr;

void on_box_signal(int)
{
    if (g_boxSignalled) *g_boxSignalled = 1;
    _exit(0);
}

void box_child_after_fork()
{
    if (!g_boxShowing) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The demo may have died before the line above took effect.
    if (getppid() != g_boxParent) _exit(1);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = on_box_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : TERMINATION_SIGNALS) {
        if (sigismember(&g_caughtSignals, signal)) sigaction(signal, &action, nullptr);
    }
}

bool prepare_box_process()
{
    void* shared = mmap(nullptr, sizeof(sig_atomic_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return false;
    g_boxSignalled = static_cast<volatile sig_atomic_t*>(shared);
    return pthread_atfork(nullptr, nullptr, box_child_after_fork) == 0;
}

void drain(int fd)
{
    char buffer[64];
    while (read(fd, buffer, sizeof(buffer)) > 0) {
    }
}

// ---- closing SDL's message box from outside
//
// SDL's X11 box runs its own event loop, in a child process it forks and on a
// connection of its own, until OK is clicked or the window manager asks it to
// close. A termination request asks the same way: a helper thread finds the box
// (transient for the main window) and sends it WM_DELETE_WINDOW, which SDL
// treats as a dismissal.

std::atomic<Display*> g_closerDisplay{nullptr};
XErrorHandler g_previousErrorHandler = nullptr;

// The box may vanish between two requests of the closer; those errors are
// expected. Every other connection keeps the handler it had.
int closer_error_handler(Display* display, XErrorEvent* event)
{
    if (display == g_closerDisplay.load()) return 0;
    return g_previousErrorHandler ? g_previousErrorHandler(display, event) : 0;
}

// A window transient for owner, searched two levels down (a window manager
// puts a frame around it).
Window find_transient(Display* display, Window parent, Window owner, int depth)
{
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        Window transientFor = 0;
        if (XGetTransientForHint(display, children[i], &transientFor) && transientFor == owner) {
            found = children[i];
        } else if (depth > 0) {
            found = find_transient(display, children[i], owner, depth - 1);
        }
    }
    if (children) XFree(children);
    return found;
}

void ask_to_close(Display* display, Window window)
{
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // No event mask: the event goes to the client that made the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Started once, before SDL can fork the box into a child of its own: a thread
// created at that moment could hold an allocator lock the child then waits for.
class BoxCloser {
public:
    BoxCloser() = default;
    BoxCloser(const BoxCloser&) = delete;
    BoxCloser& operator=(const BoxCloser&) = delete;

    bool Start()
    {
        if (m_running || g_wakePipe[0] < 0 || pipe2(m_stop, O_CLOEXEC) != 0) return m_running;
        m_running = pthread_create(&m_thread, nullptr, &BoxCloser::Main, this) == 0;
        return m_running;
    }
    void Stop()
    {
        if (m_running) {
            const char byte = 1;
            const ssize_t n = write(m_stop[1], &byte, 1);
            (void)n;
            pthread_join(m_thread, nullptr);
            m_running = false;
        }
        for (int& fd : m_stop) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    // The main window while its box is up, 0 otherwise.
    void SetOwner(Window owner)
    {
        m_owner.store(owner);
        // A request that came just before must find the owner.
        const char byte = 1;
        const ssize_t n = write(g_wakePipe[1], &byte, 1);
        (void)n;
    }

private:
    static void* Main(void* self)
    {
        static_cast<BoxCloser*>(self)->Run();
        return nullptr;
    }

    void Run()
    {
        Display* display = nullptr;
        for (;;) {
            pollfd fds[2] = {{g_wakePipe[0], POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            const bool closing = g_terminationRequested && m_owner.load() != 0;
            // While closing, look again until the box is gone: it may not be
            // mapped yet, or may outlive one request.
            poll(fds, 2, closing ? 50 : -1);
            if (fds[1].revents) break;
            if (fds[0].revents) drain(g_wakePipe[0]);
            const Window owner = m_owner.load();
            if (!g_terminationRequested || owner == 0) continue;
            if (!display) {
                display = XOpenDisplay(nullptr);
                if (!display) break;
                g_previousErrorHandler = XSetErrorHandler(closer_error_handler);
                g_closerDisplay.store(display);
            }
            const Window box = find_transient(display, DefaultRootWindow(display), owner, 2);
            if (box) ask_to_close(display, box);
        }
        if (display) {
            XSync(display, False);
            g_closerDisplay.store(nullptr);
            XCloseDisplay(display);
        }
    }

    std::atomic<Window> m_owner{0};
    int m_stop[2] = {-1, -1};
    pthread_t m_thread{};
    bool m_running = false;
};

BoxCloser g_boxCloser;

// ---- GL attributes and display modes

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
    g_boxCloser.Stop();
    if (m_signalsCaught) restore_termination_handlers();
}

bool SdlPlatform::Init()
{
    // The box closer talks to the X server from a second thread.
    XInitThreads();
    // SDL's own handlers would only queue SDL_QUIT, which a modal box never reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    m_signalsCaught = install_termination_handlers();
    if (m_signalsCaught) g_boxCloser.Start();
    static const bool boxPrepared = prepare_box_process();
    m_boxPrepared = boxPrepared;
    // The frame restores the display itself on focus loss; SDL must not also
    // minimise the window.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // A click that activates the window is still a click, as on Windows.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Without this SDL falls back to its offscreen driver when the X server cannot
    // be reached, and the demo would draw on with no window. SDL_VIDEODRIVER in the
    // environment still wins.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr,
                     "demo: cannot start SDL video: %s\n"
                     "demo: it needs an X display; without one, scripts/demo renders under Xvfb,\n"
                     "      or run it as: xvfb-run -a build/bin/demo --window --frames 151 "
                     "--fixed-dt 0.02 --screenshot shot.png\n",
                     SDL_GetError());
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
    // First as a GL 1.x program asks, with no profile: SDL then takes the plain
    // glXCreateContext, which any driver serves. Asking for a compatibility
    // profile goes through GLX_ARB_create_context with version 2.1, which a 1.x
    // driver refuses; that is only the fallback.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_GLContext context = SDL_GL_CreateContext(m_window);
    if (!context) {
        std::fprintf(stderr, "demo: no OpenGL context without a profile (%s); asking for a "
                             "compatibility profile\n",
                     SDL_GetError());
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        context = SDL_GL_CreateContext(m_window);
    }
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

bool SdlPlatform::MessageBox(const char* text, const char* caption)
{
    // Asked to stop already: nobody is waiting for the box.
    if (TerminationRequested()) return true;
    Window owner = 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (m_window && SDL_GetWindowWMInfo(m_window, &info) && info.subsystem == SDL_SYSWM_X11) {
        owner = info.info.x11.window;
    }
    g_boxCloser.SetOwner(owner);
    if (m_boxPrepared) {
        *g_boxSignalled = 0;
        g_boxParent = getpid();
        g_boxShowing = 1;
    }
    const int shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, m_window);
    g_boxShowing = 0;
    g_boxCloser.SetOwner(0);
    // A signal sent to the box's process closed it: a dismissal, as OK is.
    if (shown != 0 && m_boxPrepared && *g_boxSignalled) return true;
    if (shown != 0) {
        std::fprintf(stderr, "demo: the message box could not be shown: %s\n", SDL_GetError());
        std::fflush(stderr);
        return false;
    }
    return true;
}

bool SdlPlatform::TerminationRequested()
{
    return g_terminationRequested != 0;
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
    if (g_terminationRequested && !m_terminationDelivered) {
        m_terminationDelivered = true;
        out = AppEvent{APP_EVENT_CLOSE, 0, 0, 0, 0};
        return true;
    }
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
