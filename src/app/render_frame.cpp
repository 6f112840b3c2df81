// One frame of the demo, from the timer to the buffer swap. The order is the
// point: the lighting pass fills the colour buffer before the ambient pass
// multiplies it by the base textures, and the lit flags carry which quads hold
// light from one to the other. The colour buffer is never cleared.
#include "app/main_frame.h"

#include <GL/glu.h>

#include "app/frame_timer.h"
#include "scene/lighting.h"
#include "scene/passes.h"
#include "scene/spotlight.h"

void CMainFrame::RenderFrame()
{
    // The required-extension check failed: nothing to draw with.
    if (!m_renderer) return;
    Renderer& renderer = *m_renderer;

    const float frameTime = update_frame_time(m_ticksPerSecond);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A window never has zero height; guard the quotient anyway.
    const double aspect = m_height > 0 ? double(m_width) / double(m_height) : 1.0;
    gluPerspective(75.0, aspect, 1.0, 32000.0);

    // Loads the view; the movement it makes shows from the next frame on.
    Vector3 right = {1.0f, 0.0f, 0.0f};
    Vector3 up = {0.0f, 1.0f, 0.0f};
    CameraStep(frameTime * 500.0f, right, up);

    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);

    animate_spotlights(m_lights, animation_time);
    setup_light_texgen(renderer);
    lighting_pass(renderer, m_lights, LIGHT_COUNT, m_quads);
    teardown_light_texgen(renderer);

    ambient_pass(renderer, m_quads);
    draw_lamps(renderer, m_lampTex, m_lights, LIGHT_COUNT);
    draw_coronas(renderer, m_coronaTex, m_lights, LIGHT_COUNT, right, up);

    if (m_showFps) draw_fps_counter(renderer, m_fontTex, update_frame_rate(frameTime));

    glDepthMask(GL_TRUE);
    SwapBuffers();
}
