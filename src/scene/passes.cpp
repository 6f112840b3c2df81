// Ambient pass, lamp bodies, coronas and the frame-rate counter. Each requests
// its textures and blending through the Renderer and then draws in immediate
// mode; depth writes and the depth test are set directly, outside the mirror.
#include "scene/passes.h"

#include <cmath>
#include <cstdio>

#include "scene/text.h"

namespace {

constexpr float LAMP_STEP = 0.3926991f;  // pi / 8: sixteen segments round the lamp
constexpr int LAMP_SEGMENTS = 16;
constexpr float LAMP_RADIUS = 20.0f;
constexpr float MOUTH_RADIUS = 30.0f;
constexpr float CORONA_HALF_SIDE = 20.0f;

void vertex(const Vector3& p) { glVertex3f(p.x, p.y, p.z); }

void draw_lamp(const SpotLight& light)
{
    const Vector3& p = light.position;
    const Vector3 r0 = light_row(light, 0);
    const Vector3 r1 = light_row(light, 1);
    const Vector3 r2 = light_row(light, 2);
    const Vector3 back = 40.0f * r2;
    const Vector3 front = 20.0f * r2;
    const Vector3 mouth = 40.0f * r2;

    Vector3 ring[LAMP_SEGMENTS + 1];
    float cosines[LAMP_SEGMENTS + 1];
    float sines[LAMP_SEGMENTS + 1];
    for (int k = 0; k <= LAMP_SEGMENTS; ++k) {
        const float angle = float(k) * LAMP_STEP;
        cosines[k] = std::cos(angle);
        sines[k] = std::sin(angle);
        ring[k] = (-cosines[k]) * r0 + sines[k] * r1;
    }

    // Tube from 40 units behind the light to 20 in front; the texture repeats
    // four times around it and twice along it.
    glBegin(GL_TRIANGLE_STRIP);
    for (int k = 0; k <= LAMP_SEGMENTS; ++k) {
        const Vector3 rim = p + LAMP_RADIUS * ring[k];
        glTexCoord2f(0.25f * float(k), 0.0f);
        vertex(rim - back);
        glTexCoord2f(0.25f * float(k), 2.0f);
        vertex(rim + front);
    }
    glEnd();

    // Flared mouth from radius 20 to 30. q = 2/3 is the ratio of the radii, so the
    // texture is spread in proportion across the widening band; the outer
    // coordinate divides to (0.25 k, 1).
    glBegin(GL_TRIANGLE_STRIP);
    for (int k = 0; k <= LAMP_SEGMENTS; ++k) {
        glTexCoord2f(0.25f * float(k), 0.0f);
        vertex((p + LAMP_RADIUS * ring[k]) + front);
        glTexCoord4f(float(k) / 6.0f, 2.0f / 3.0f, 0.0f, 2.0f / 3.0f);
        vertex((p + MOUTH_RADIUS * ring[k]) + mouth);
    }
    glEnd();

    // Back cap, no centre vertex.
    glBegin(GL_TRIANGLE_FAN);
    for (int k = 0; k < LAMP_SEGMENTS; ++k) {
        glTexCoord2f(cosines[k] / 2.0f, sines[k] / 2.0f);
        vertex((p + LAMP_RADIUS * ring[k]) - back);
    }
    glEnd();
}

}  // namespace

void ambient_pass(Renderer& renderer, PtrArray<Quad>& quads)
{
    for (Quad* quad : quads) {
        renderer.SetTexture(quad->baseTex);
        // new = base x 0.13 x base alpha + light x base: the light times the base
        // texture plus the ambient term, in one pass.
        if (quad->lit) renderer.SetBlendFunc(GL_SRC_ALPHA, GL_SRC_COLOR);
        renderer.Apply();
        if (quad->lit) {
            glColor4f(1.0f, 1.0f, 1.0f, AMBIENT_LEVEL);
        } else {
            glColor4f(AMBIENT_LEVEL, AMBIENT_LEVEL, AMBIENT_LEVEL, 1.0f);
        }
        const float s = quad->texScale;
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, 0.0f);
        vertex(quad->v[0]);
        glTexCoord2f(s, 0.0f);
        vertex(quad->v[1]);
        glTexCoord2f(s, s);
        vertex(quad->v[2]);
        glTexCoord2f(0.0f, s);
        vertex(quad->v[3]);
        glEnd();
        quad->lit = false;
    }
}

void draw_lamps(Renderer& renderer, TextureID lampTex, const SpotLight* lights, int lightCount)
{
    renderer.SetTexture(lampTex);
    renderer.Apply();
    // A fixed colour: the ambient pass's last colour would make the lamps flicker
    // with whether the last wall happened to be lit.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    for (int i = 0; i < lightCount; ++i) draw_lamp(lights[i]);
}

void draw_coronas(Renderer& renderer, TextureID coronaTex, const SpotLight* lights,
                  int lightCount, const Vector3& right, const Vector3& up)
{
    renderer.SetBlendFunc(GL_ONE, GL_ONE);
    renderer.SetTexture(coronaTex);
    renderer.Apply();
    // Walls and lamps in front still hide a corona, but it hides nothing.
    glDepthMask(GL_FALSE);
    const Vector3 r = CORONA_HALF_SIDE * right;
    const Vector3 u = CORONA_HALF_SIDE * up;
    for (int i = 0; i < lightCount; ++i) {
        const Vector3& p = lights[i].position;
        glColor4fv(lights[i].color);
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, 0.0f);
        vertex((p - r) - u);
        glTexCoord2f(1.0f, 0.0f);
        vertex((p + r) - u);
        glTexCoord2f(1.0f, 1.0f);
        vertex((p + r) + u);
        glTexCoord2f(0.0f, 1.0f);
        vertex((p - r) + u);
        glEnd();
    }
}

void draw_fps_counter(Renderer& renderer, TextureID fontTex, int fps)
{
    char text[16] = {};
    std::snprintf(text, sizeof text, "%d", fps);
    glColor3f(1.0f, 1.0f, 1.0f);
    renderer.SetTexture(fontTex);
    renderer.SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    renderer.Apply();
    glDisable(GL_DEPTH_TEST);
    draw_text(text, 0.02f, 0.02f, 0.03f, 0.03f);
}
