// Spotlight settings, animation and the texture projections on units 2 and 3.
// Each light's rotation is built on the modelview stack and read back, so it is
// exactly the matrix GL would use. Texture generation and texture matrices are
// not part of the Renderer's mirror: units are selected with SetActiveUnit.
#include "scene/spotlight.h"

#include <GL/glu.h>

#include <cmath>

namespace {

// The generated coordinates are the vertex's own (x, y, z, 1): world positions,
// since the room's corners are given in world space.
const GLfloat PLANE_S[4] = {1.0f, 0.0f, 0.0f, 0.0f};
const GLfloat PLANE_T[4] = {0.0f, 1.0f, 0.0f, 0.0f};
const GLfloat PLANE_R[4] = {0.0f, 0.0f, 1.0f, 0.0f};
const GLfloat PLANE_Q[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// s = 0.0075 z', t = 0.0075 y', r = 0.0075 x', q = 1 (column-major). The front
// mask's second texel starts at s = 0.5, i.e. about 66.7 units in front.
const GLfloat FRONT_MASK_MATRIX[16] = {
    0.0f, 0.0f, 0.0075f, 0.0f,
    0.0f, 0.0075f, 0.0f, 0.0f,
    0.0075f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 1.0f,
};

constexpr int32_t SPOT_UNIT = 2;
constexpr int32_t MASK_UNIT = 3;

void build_light_matrix(SpotLight& light)
{
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glRotatef(light.roll, 0.0f, 0.0f, 1.0f);
    glRotatef(light.pitch, 1.0f, 0.0f, 0.0f);
    glRotatef(light.yaw, 0.0f, 1.0f, 0.0f);
    glGetFloatv(GL_MODELVIEW_MATRIX, light.matrix);
    glPopMatrix();
}

void move_to_light(const SpotLight& light)
{
    glMultMatrixf(light.matrix);
    glTranslatef(-light.position.x, -light.position.y, -light.position.z);
}

}  // namespace

Vector3 light_row(const SpotLight& light, int row)
{
    return {light.matrix[row], light.matrix[4 + row], light.matrix[8 + row]};
}

void init_spotlights(SpotLight (&lights)[LIGHT_COUNT])
{
    for (int i = 0; i < LIGHT_COUNT; ++i) {
        SpotLight& light = lights[i];
        light.position = {0.0f, 0.0f, 0.0f};
        light.range = 1800.0f;
        for (float& c : light.color) c = 1.0f;
        light.pitch = 0.0f;
        light.yaw = 0.0f;
        light.roll = 0.0f;
        light.fov = 100.0f;
        for (int k = 0; k < 16; ++k) light.matrix[k] = (k % 5 == 0) ? 1.0f : 0.0f;
    }
}

void animate_spotlight_pose(SpotLight (&lights)[LIGHT_COUNT], float t)
{
    static_assert(LIGHT_COUNT == 2, "the animation moves exactly two lights");
    SpotLight& a = lights[0];
    SpotLight& b = lights[1];
    a.position = {420.0f * std::cos(t), 0.0f, 420.0f * std::sin(t)};
    b.position = {420.0f * std::sin(2.0f * t), 420.0f * std::cos(0.53f * t),
                  420.0f * std::cos(0.73f * t)};
    // Degrees per second.
    a.roll = 0.0f;
    a.pitch = 61.0f * t;
    a.yaw = 50.0f * t;
    b.roll = 0.0f;
    b.pitch = 42.0f * t;
    b.yaw = 54.0f * t;
}

void animate_spotlights(SpotLight (&lights)[LIGHT_COUNT], float t)
{
    animate_spotlight_pose(lights, t);
    for (int i = 0; i < LIGHT_COUNT; ++i) build_light_matrix(lights[i]);
}

void setup_light_texgen(Renderer& renderer)
{
    for (int32_t unit = SPOT_UNIT; unit <= MASK_UNIT; ++unit) {
        renderer.SetActiveUnit(unit);
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGenfv(GL_S, GL_OBJECT_PLANE, PLANE_S);
        glTexGenfv(GL_T, GL_OBJECT_PLANE, PLANE_T);
        glTexGenfv(GL_R, GL_OBJECT_PLANE, PLANE_R);
        glTexGenfv(GL_Q, GL_OBJECT_PLANE, PLANE_Q);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        glEnable(GL_TEXTURE_GEN_R);
        glEnable(GL_TEXTURE_GEN_Q);
    }
}

void load_light_texture_matrices(Renderer& renderer, const SpotLight& light)
{
    // Spot projection: light space through a square frustum, [-1, 1] to [0, 1].
    // The frustum looks along -z'; the lit +z' side arrives mirrored through a
    // negative q, which the round pattern does not show.
    renderer.SetActiveUnit(SPOT_UNIT);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glTranslatef(0.5f, 0.5f, 0.0f);
    glScalef(0.5f, 0.5f, 1.0f);
    gluPerspective(light.fov, 1.0, 0.01, 100.0);
    move_to_light(light);

    renderer.SetActiveUnit(MASK_UNIT);
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(FRONT_MASK_MATRIX);
    move_to_light(light);
}

void teardown_light_texgen(Renderer& renderer)
{
    for (int32_t unit = SPOT_UNIT; unit <= MASK_UNIT; ++unit) {
        renderer.SetActiveUnit(unit);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_R);
        glDisable(GL_TEXTURE_GEN_Q);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
    }
}
