// The main window and the home of all demo state: settings, camera, key table,
// renderer, texture identifiers, room quads and spotlights. The handlers only
// change fields; all motion happens in the next frame. CDemoApp owns the frame
// and runs the idle-driven loop. RenderFrame is in render_frame.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/platform.h"
#include "renderer/renderer.h"
#include "core/ptr_array.h"
#include "scene/room.h"
#include "scene/spotlight.h"
#include "core/vector3.h"

// Win32 virtual-key codes the demo looks at.
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;

class CMainFrame {
public:
    // Sets every default, switches the display (unless options.window), puts the
    // cursor at the centre and creates the window, which runs OnCreate.
    CMainFrame(Platform& platform, const AppOptions& options);
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // 0, or -1 when no OpenGL context could be made (the constructor then
    // destroys the window). Runs from the constructor only.
    int OnCreate();
    void OnClose();
    void OnKeyDown(uint32_t code, uint32_t repeatCount, uint32_t flags);
    void OnKeyUp(uint32_t code, uint32_t repeatCount, uint32_t flags);
    void OnSysKeyDown(uint32_t code, uint32_t repeatCount, uint32_t flags);
    void OnLButtonDown(uint32_t buttons, int32_t x, int32_t y);
    void OnLButtonUp(uint32_t buttons, int32_t x, int32_t y);
    void OnMouseMove(uint32_t buttons, int32_t x, int32_t y);
    void OnKillFocus();

    // One complete frame (render_frame.cpp), drawn by the scene's passes and presented
    // through SwapBuffers.
    void RenderFrame();
    // Loads the camera's modelview matrix, hands back its right and up vectors,
    // then moves the camera by speed for the keys held.
    void CameraStep(float speed, Vector3& right, Vector3& up);
    // Presents the frame; screenshot read-back, frame counting and the GL error
    // check of the options happen here.
    void SwapBuffers();

    // Hands one translated window message to its handler.
    void Dispatch(const AppEvent& event);

    // True once OnClose has destroyed the window (or creation failed).
    bool IsDestroyed() const { return m_destroyed; }
    // The window or its OpenGL context could not be made; the frame never ran.
    bool CreateFailed() const { return m_createFailed; }
    // A run with --frames met a driver without the required extensions; it closed
    // without the box.
    bool ExtensionsMissing() const { return m_extensionsMissing; }
    // True when a frame left a GL error behind (only checked when asked to).
    bool GlErrorSeen() const { return m_glErrorSeen; }
    // The last frame drawn, read back for --screenshot: top row first, RGB; empty
    // before the first frame.
    std::vector<unsigned char> Screenshot() const;
    int32_t ScreenshotWidth() const { return m_screenshotWidth; }
    int32_t ScreenshotHeight() const { return m_screenshotHeight; }
    // Monotonic seconds at every SwapBuffers, for --benchmark.
    const std::vector<double>& SwapTimes() const { return m_swapTimes; }

    GLDeviceContext m_hDC;
    void* m_hRC;
    AppRect m_windowRect;
    int32_t m_width;
    int32_t m_height;
    int32_t m_bpp;
    int32_t m_refresh;
    bool m_fullscreen;
    bool m_mouseLook;
    bool m_dragMoved;
    int32_t m_centerX;
    int32_t m_centerY;
    bool m_keys[256];
    bool m_dragging;
    float m_sensitivity;
    bool m_invertMouse;
    int32_t m_dragStartX;
    int32_t m_dragStartY;
    bool m_showFps;
    Vector3 m_position;
    float m_pitch;
    float m_yaw;
    float m_roll;
    int64_t m_ticksPerSecond;
    Renderer* m_renderer;
    TextureID m_fontTex;
    TextureID m_woodTex;
    TextureID m_woodBumpTex;
    TextureID m_brickTex;
    TextureID m_brickBumpTex;
    TextureID m_lampTex;
    TextureID m_coronaTex;
    PtrArray<Quad> m_quads;
    SpotLight m_lights[LIGHT_COUNT];

private:
    // OnCreate's phases. The window shown, its device context and OpenGL context made,
    // the tick rate and the extensions read; false when no context could be made.
    bool CreateContext();
    // The textures the renderer computes: attenuation, spot and front mask.
    void AddGeneratedTextures(Renderer& r);
    // The texture files, each within the driver's side and the load budget; false when
    // a termination request stopped them.
    bool AddFileTextures(Renderer& r);
    // Window placement and centre for leaving full screen.
    void PlaceAtWindowRect();
    void CentreOnWindowRect();

    Platform& m_platform;
    AppOptions m_options;
    bool m_destroyed = false;
    bool m_createFailed = false;
    bool m_extensionsMissing = false;
    int64_t m_framesDrawn = 0;
    bool m_glErrorSeen = false;
    std::vector<unsigned char> m_screenshotRows;  // as read back, bottom row first
    int32_t m_screenshotWidth = 0;
    int32_t m_screenshotHeight = 0;
    std::vector<double> m_swapTimes;
};

// Missing-extension message box and the check behind it.
extern const char* const MISSING_EXTENSIONS_CAPTION;
// Builds the message from the extension flags; empty when nothing is missing.
std::string missing_extensions_message();

// The application object: owns the frame and runs the frame loop.
class CDemoApp {
public:
    CDemoApp(Platform& platform, const AppOptions& options);
    ~CDemoApp();
    CDemoApp(const CDemoApp&) = delete;
    CDemoApp& operator=(const CDemoApp&) = delete;

    // Creates the main window. Always true.
    bool InitInstance();
    // Draws one frame. Always true: call again while no event is waiting.
    bool OnIdle(long count);
    // InitInstance, then events between frames until the window is destroyed;
    // then the options' output (screenshot, benchmark). The exit status: 0, or 1
    // when the window could not be made, a run with --frames found required
    // extensions missing, a GL error was seen or the screenshot could not be written.
    int Run();

    CMainFrame* m_pMainWnd = nullptr;

private:
    Platform& m_platform;
    AppOptions m_options;
};
