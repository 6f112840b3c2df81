// The main frame: construction with every default, OnCreate and OnClose in their
// fixed order, the input handlers with the full-screen / mouse-look state
// machine, the camera step and the buffer swap with the options' hooks.
// RenderFrame is in render_frame.cpp; the window layer is reached only via Platform.
#include "app/main_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/display_mode.h"
#include "app/frame_timer.h"
#include "app/texture_files.h"
#include <spotlights/image.h>

const char* const MISSING_EXTENSIONS_CAPTION = "Missing extensions";

namespace {

constexpr uint32_t MK_LBUTTON = 0x0001;

// Most bytes one texture file may cost to load: many times what the largest of
// the demo's own needs (512 x 512 RGBA with its file), far below what a bad or
// oversized file could make the loaders allocate.
constexpr uint64_t TEXTURE_LOAD_BUDGET = uint64_t(32) << 20;

const Vector3 START_POSITION = {384.0f, 257.0f, -383.0f};
constexpr float START_PITCH = 30.0f;
constexpr float START_YAW = -48.0f;
constexpr float START_ROLL = 0.0f;

// A room drawn without one of its textures would not say why, so a file that does
// not load costs one line on stderr, with the library's reason, read right after the
// load (loading again would not do for a stream, which is gone by then).
void report_texture_failure(const std::string& path)
{
    const char* reason = image_failure_reason();
    std::fprintf(stderr, "demo: cannot load texture %s: %s\n", path.c_str(),
                 *reason ? reason : "it could not be loaded");
}

// The calling thread's image limits for the texture loads, the ones before them put
// back when the loads are over, however they end.
class ScopedImageLimits {
public:
    ScopedImageLimits(uint32_t maxSide, uint64_t maxBytes)
        : m_savedSide(image_max_side()), m_savedBytes(image_max_bytes())
    {
        image_set_limits(maxSide, maxBytes);
    }
    ~ScopedImageLimits() { image_set_limits(m_savedSide, m_savedBytes); }
    ScopedImageLimits(const ScopedImageLimits&) = delete;
    ScopedImageLimits& operator=(const ScopedImageLimits&) = delete;

private:
    uint32_t m_savedSide;
    uint64_t m_savedBytes;
};

// A load waiting on a stream asks the platform whether to stop, while this lives.
class ScopedInterruptCheck {
public:
    explicit ScopedInterruptCheck(Platform& platform)
    {
        image_set_interrupt_check(
            [](void* p) { return static_cast<Platform*>(p)->TerminationRequested(); },
            &platform);
    }
    ~ScopedInterruptCheck() { image_set_interrupt_check(nullptr, nullptr); }
    ScopedInterruptCheck(const ScopedInterruptCheck&) = delete;
    ScopedInterruptCheck& operator=(const ScopedInterruptCheck&) = delete;
};

// Double-buffered RGBA of m_bpp colour bits; 24 depth bits at 32 bpp, else 16.
PixelFormat demo_pixel_format(int32_t bpp)
{
    return PixelFormat{bpp, bpp == 32 ? 24 : 16};
}

}  // namespace

std::string missing_extensions_message()
{
    struct Required {
        const char* line;
        bool supported;
    };
    const Required required[] = {
        {"GL_ARB_texture_env_dot3\n", GL_ARB_texture_env_dot3_supported},
        {"GL_ARB_texture_env_crossbar/GL_NV_texture_env_combine4\n",
         GL_ARB_texture_env_crossbar_supported || GL_NV_texture_env_combine4_supported},
        {"GL_EXT_texture3D\n", GL_EXT_texture3D_supported},
        {"GL_EXT_texture_edge_clamp\n", GL_EXT_texture_edge_clamp_supported},
    };
    std::string supported;
    std::string missing;
    for (const Required& r : required) (r.supported ? supported : missing) += r.line;
    if (missing.empty()) return std::string();
    return "The following required OpenGL extensions are supported:\n\n" + supported +
           "\nToo bad, these required OpenGL extension aren't supported by the graphic card "
           "and driver you're using:\n\n" +
           missing + "\nThis application will now exit.";
}

CMainFrame::CMainFrame(Platform& platform, const AppOptions& options)
    : m_hDC(),
      m_hRC(nullptr),
      m_windowRect{0, 0, 1024, 768},
      m_width(1024),
      m_height(768),
      m_bpp(32),
      m_refresh(85),
      m_fullscreen(true),
      m_mouseLook(true),
      m_dragMoved(false),
      m_centerX(512),
      m_centerY(384),
      m_keys(),
      m_dragging(false),
      m_sensitivity(0.1f),
      m_invertMouse(true),
      m_dragStartX(0),
      m_dragStartY(0),
      m_showFps(true),
      m_position(START_POSITION),
      m_pitch(START_PITCH),
      m_yaw(START_YAW),
      m_roll(START_ROLL),
      m_ticksPerSecond(0),
      m_renderer(nullptr),
      m_fontTex(-1),
      m_woodTex(-1),
      m_woodBumpTex(-1),
      m_brickTex(-1),
      m_brickBumpTex(-1),
      m_lampTex(-1),
      m_coronaTex(-1),
      m_quads(),
      m_lights(),
      m_platform(platform),
      m_options(options)
{
    if (m_options.window) {
        // The free-mouse window state, without touching the display.
        m_fullscreen = false;
        m_mouseLook = false;
    } else {
        set_display_mode(m_platform, 1024, 768, 32, 85);
    }
    m_platform.SetCursorPos(m_centerX, m_centerY);

    const bool created =
        m_platform.CreateMainWindow("OpenGL", m_windowRect, demo_pixel_format(m_bpp));
    if (!created || OnCreate() == -1) {
        // No window to run in: give the desktop back and let the program end.
        std::fprintf(stderr, "demo: the window or its OpenGL context could not be created\n");
        if (m_fullscreen) restore_display_mode(m_platform);
        m_platform.ShowCursor(true);
        if (created) m_platform.DestroyWindow();
        m_createFailed = true;
        m_destroyed = true;
    }
}

CMainFrame::~CMainFrame()
{
    // A frame destroyed without OnClose still owns its renderer.
    delete m_renderer;
    delete_quads(m_quads);
}

int CMainFrame::OnCreate()
{
    if (!CreateContext()) return -1;

    const std::string message = missing_extensions_message();
    if (!message.empty()) {
        // Also for a user without a display, or one who cannot see the box.
        std::fprintf(stderr, "%s\n\n%s\n", MISSING_EXTENSIONS_CAPTION, message.c_str());
        std::fflush(stderr);
        if (m_options.frames > 0) {
            // A run that ends by itself has nobody to click the box: it fails at once.
            m_extensionsMissing = true;
        } else {
            // Whether the box could be shown or not, the close is the same.
            m_platform.MessageBox(message.c_str(), MISSING_EXTENSIONS_CAPTION);
        }
        m_renderer = nullptr;
        m_platform.PostClose();
        return 0;
    }

    m_renderer = new Renderer();
    AddGeneratedTextures(*m_renderer);
    if (!AddFileTextures(*m_renderer)) {
        // As on the missing-extension path: nothing is built, the close follows.
        delete m_renderer;
        m_renderer = nullptr;
        m_platform.PostClose();
        return 0;
    }

    m_renderer->UploadTextures();
    build_room_quads(m_quads, m_woodTex, m_woodBumpTex, m_brickTex, m_brickBumpTex);
    init_spotlights(m_lights);
    return 0;
}

bool CMainFrame::CreateContext()
{
    m_platform.ShowWindow();
    m_hDC = m_platform.GetDC();
    const PixelFormat format = demo_pixel_format(m_bpp);
    m_platform.SetPixelFormat(format);
    m_hRC = m_platform.CreateContext();
    if (!m_hRC) {
        // Without a context every GL call after it would go nowhere.
        m_platform.ReleaseDC();
        return false;
    }
    if (m_mouseLook) m_platform.ShowCursor(false);
    m_ticksPerSecond = calibrate_tick_rate();
    init_extensions(m_hDC);
    return true;
}

void CMainFrame::AddGeneratedTextures(Renderer& r)
{
    r.AddAttenuationTexture(64);
    r.AddSpotTexture(64);
    r.SetWrap(TEX_SPOT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    unsigned char* frontMask = static_cast<unsigned char*>(std::malloc(2));
    if (frontMask) {
        frontMask[0] = 0;
        frontMask[1] = 255;
        r.AddTextureFromMemory(frontMask, 2, 1, 1);
        r.SetFilter(TEX_FRONT_MASK, GL_NEAREST);
        r.SetWrap(TEX_FRONT_MASK, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    }
}

bool CMainFrame::AddFileTextures(Renderer& r)
{
    // A file that does not load leaves -1 and gets no settings; the frame then
    // draws without that texture. Files beyond what the driver can take, or
    // beyond the budget, are refused before they cost memory.
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    const ScopedImageLimits limits(maxTextureSize > 0 ? uint32_t(maxTextureSize) : 0,
                                   TEXTURE_LOAD_BUDGET);
    // A termination request is honoured between two files, and within one that waits
    // on a stream; loading stops there.
    const ScopedInterruptCheck interrupt(m_platform);
    bool stopped = false;
    auto add = [&](const char* name) -> TextureID {
        if (!stopped) stopped = m_platform.TerminationRequested();
        if (stopped) return -1;
        const std::string path = find_texture(name, m_options.programDir);
        const TextureID id = r.AddTexture(path.c_str());
        // A load a termination request stopped is no failure of the file.
        if (id == -1 && !m_platform.TerminationRequested()) report_texture_failure(path);
        return id;
    };
    m_fontTex = add("..\\Textures\\font2.dds");
    m_coronaTex = add("..\\Textures\\Corona2.png");
    if (m_coronaTex != -1) r.SetWrap(m_coronaTex, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    m_lampTex = add("..\\Textures\\metalvent2.jpg");
    m_woodTex = add("..\\Textures\\Wood.dds");
    m_woodBumpTex = add("..\\Textures\\WoodBump.png");
    if (m_woodBumpTex != -1) {
        r.MakeNormalMap(m_woodBumpTex);
        r.SetInternalFormat(m_woodBumpTex, GL_RGB5);
    }
    m_brickTex = add("..\\Textures\\QuarnBrick.dds");
    m_brickBumpTex = add("..\\Textures\\QuarnBrickBump.png");
    if (m_brickBumpTex != -1) {
        r.MakeNormalMap(m_brickBumpTex);
        r.SetInternalFormat(m_brickBumpTex, GL_RGB5);
    }
    return !stopped && !m_platform.TerminationRequested();
}

void CMainFrame::OnClose()
{
    if (m_destroyed) return;
    if (m_renderer) {
        m_renderer->ReleaseTextures();
        delete m_renderer;
        m_renderer = nullptr;
    }
    m_platform.DeleteContext(m_hRC);
    m_hRC = nullptr;
    m_platform.ReleaseDC();
    if (m_fullscreen) restore_display_mode(m_platform);
    m_platform.ShowCursor(true);
    m_platform.DestroyWindow();
    m_destroyed = true;
}

void CMainFrame::CentreOnWindowRect()
{
    m_centerX = (m_windowRect.left + m_windowRect.right) / 2;
    m_centerY = (m_windowRect.top + m_windowRect.bottom) / 2;
}

void CMainFrame::PlaceAtWindowRect()
{
    m_platform.MoveWindow(m_windowRect);
}

void CMainFrame::OnKeyDown(uint32_t code, uint32_t, uint32_t)
{
    m_keys[code & 0xFF] = true;
    if (code == VK_ESCAPE) {
        if (m_fullscreen || !m_mouseLook) {
            m_platform.PostClose();
        } else {
            // In a window with mouse look the first Escape frees the mouse.
            m_platform.ShowCursor(true);
            m_mouseLook = false;
        }
    } else if (code == VK_SPACE) {
        m_showFps = !m_showFps;
    }
}

void CMainFrame::OnKeyUp(uint32_t code, uint32_t, uint32_t)
{
    m_keys[code & 0xFF] = false;
}

void CMainFrame::OnSysKeyDown(uint32_t code, uint32_t, uint32_t flags)
{
    // Every other system key is swallowed, as the window layer's own handling
    // of them is not wanted.
    if ((flags & (KEY_FLAG_ALT | KEY_FLAG_REPEAT)) != KEY_FLAG_ALT || code != VK_RETURN) return;
    if (m_fullscreen) {
        restore_display_mode(m_platform);
        CentreOnWindowRect();
        PlaceAtWindowRect();
        m_fullscreen = false;
    } else {
        m_centerX = m_width / 2;
        m_centerY = m_height / 2;
        // The window covers the screen before the mode changes under it.
        m_platform.MoveWindow(AppRect{0, 0, m_width, m_height});
        set_display_mode(m_platform, m_width, m_height, m_bpp, m_refresh);
        m_mouseLook = true;
        m_platform.ShowCursor(false);
        m_fullscreen = true;
    }
}

void CMainFrame::OnLButtonDown(uint32_t, int32_t x, int32_t y)
{
    m_dragStartX = x;
    m_dragStartY = y;
    m_dragMoved = false;
    m_dragging = true;
}

void CMainFrame::OnLButtonUp(uint32_t, int32_t, int32_t)
{
    if (!m_mouseLook && !m_dragMoved) {
        m_mouseLook = true;
        m_platform.ShowCursor(false);
    }
    m_dragging = false;
}

void CMainFrame::OnMouseMove(uint32_t, int32_t x, int32_t y)
{
    if (m_mouseLook) {
        int32_t px = x;
        int32_t py = y;
        m_platform.ClientToScreen(px, py);
        const int32_t dx = px - m_centerX;
        const int32_t dy = py - m_centerY;
        // A move to the centre is the echo of a re-centring (a window system
        // may send none, one or several): it turns nothing and is not followed
        // by another warp. Every other move turns the camera and re-centres once.
        if (dx == 0 && dy == 0) return;
        const int32_t s = m_invertMouse ? -1 : 1;
        m_pitch = float(s * dy) * m_sensitivity + m_pitch;
        m_yaw = float(dx) * m_sensitivity + m_yaw;
        m_platform.SetCursorPos(m_centerX, m_centerY);
    } else if (m_dragging) {
        const int32_t dx = x - m_dragStartX;
        const int32_t dy = y - m_dragStartY;
        m_windowRect.left += dx;
        m_windowRect.right += dx;
        m_windowRect.top += dy;
        m_windowRect.bottom += dy;
        CentreOnWindowRect();
        PlaceAtWindowRect();
        m_dragMoved = true;
    }
}

void CMainFrame::OnKillFocus()
{
    if (!m_fullscreen) return;
    restore_display_mode(m_platform);
    CentreOnWindowRect();
    PlaceAtWindowRect();
    m_fullscreen = false;
    m_mouseLook = false;
    m_platform.ShowCursor(true);
}

void CMainFrame::CameraStep(float speed, Vector3& right, Vector3& up)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(m_roll, 0.0f, 0.0f, 1.0f);
    glRotatef(m_pitch, 1.0f, 0.0f, 0.0f);
    glRotatef(m_yaw, 0.0f, 1.0f, 0.0f);
    glScalef(1.0f, 1.0f, -1.0f);
    glTranslatef(-m_position.x, -m_position.y, -m_position.z);

    float m[16] = {0.0f};
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    right = Vector3{m[0], m[4], m[8]};
    up = Vector3{m[1], m[5], m[9]};
    const Vector3 back = {m[2], m[6], m[10]};

    Vector3 move = {0.0f, 0.0f, 0.0f};
    if (m_keys[VK_LEFT]) move -= right;
    if (m_keys[VK_RIGHT]) move += right;
    if (m_keys[VK_UP]) move -= back;
    if (m_keys[VK_DOWN]) move += back;
    if (m_keys[VK_SHIFT]) move -= up;
    if (m_keys[VK_CONTROL]) move += up;

    if (m_keys[VK_RETURN]) {
        m_position = START_POSITION;
        m_pitch = START_PITCH;
        m_yaw = START_YAW;
        m_roll = START_ROLL;
    }
    if (length_squared(move) != 0.0f) move.normalize();
    m_position += speed * move;
}

void CMainFrame::SwapBuffers()
{
    // Read back before the swap: afterwards the back buffer is undefined. Every frame,
    // since whatever closes the demo (the frame count, Escape, a signal) comes after
    // the frame it keeps; the rows stay bottom-up until they are asked for.
    if (!m_options.screenshot.empty() && m_width > 0 && m_height > 0) {
        m_screenshotRows.resize(size_t(m_width) * 3 * size_t(m_height));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, m_width, m_height, GL_RGB, GL_UNSIGNED_BYTE, m_screenshotRows.data());
        m_screenshotWidth = m_width;
        m_screenshotHeight = m_height;
    }
    if (m_options.checkGlErrors) {
        // Bounded: a lost context may report an error for ever.
        for (int i = 0; i < 16; ++i) {
            const GLenum error = glGetError();
            if (error == GL_NO_ERROR) break;
            std::fprintf(stderr, "demo: GL error 0x%04X in frame %lld\n", unsigned(error),
                         static_cast<long long>(m_framesDrawn + 1));
            m_glErrorSeen = true;
        }
    }

    m_platform.SwapBuffers();
    ++m_framesDrawn;
    if (m_options.benchmark) m_swapTimes.push_back(monotonic_seconds());
    if (m_options.frames > 0 && m_framesDrawn == m_options.frames) m_platform.PostClose();
}

std::vector<unsigned char> CMainFrame::Screenshot() const
{
    std::vector<unsigned char> topDown(m_screenshotRows.size());
    const size_t stride = size_t(m_screenshotWidth) * 3;
    for (int32_t y = 0; y < m_screenshotHeight; ++y) {
        std::memcpy(&topDown[size_t(y) * stride],
                    &m_screenshotRows[size_t(m_screenshotHeight - 1 - y) * stride], stride);
    }
    return topDown;
}

void CMainFrame::Dispatch(const AppEvent& event)
{
    if (m_destroyed) return;
    switch (event.type) {
    case APP_EVENT_CLOSE: OnClose(); break;
    case APP_EVENT_KEYDOWN: OnKeyDown(event.vk, 1, event.flags); break;
    case APP_EVENT_KEYUP: OnKeyUp(event.vk, 1, event.flags); break;
    case APP_EVENT_SYSKEYDOWN: OnSysKeyDown(event.vk, 1, event.flags); break;
    case APP_EVENT_LBUTTONDOWN: OnLButtonDown(MK_LBUTTON, event.x, event.y); break;
    case APP_EVENT_LBUTTONUP: OnLButtonUp(0, event.x, event.y); break;
    case APP_EVENT_MOUSEMOVE: OnMouseMove(0, event.x, event.y); break;
    case APP_EVENT_KILLFOCUS: OnKillFocus(); break;
    case APP_EVENT_NONE: break;
    }
}
