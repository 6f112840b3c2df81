// The two projective spotlights: their record, the fixed settings, the animation
// from the animation clock, and the texture-coordinate generation and texture
// matrices on units 2 and 3 that carry the spot projection and the front mask.
// Units are selected through Renderer::SetActiveUnit; nothing here is mirrored.
#pragma once

#include "renderer/renderer.h"
#include "core/vector3.h"

constexpr int LIGHT_COUNT = 2;

struct SpotLight {
    Vector3 position;  // world position, every frame
    float range;       // distance scale of the attenuation lookup
    float color[4];    // r, g, b, a of the light and of its corona
    float pitch;       // degrees about x, every frame
    float yaw;         // degrees about y, every frame
    float roll;        // degrees about z, every frame (always 0)
    float fov;         // full field of view of the spot pattern, degrees
    float matrix[16];  // the light's rotation, column-major as GL returns it
};

// Rows of the rotation: x' = R0 . (p - position) and so on. The light shines
// along R2, and so does the lamp's mouth.
Vector3 light_row(const SpotLight& light, int row);
inline Vector3 light_axis(const SpotLight& light) { return light_row(light, 2); }

// The fixed settings (range 1800, white, fov 100) for every light; the animated
// fields are zeroed and the matrix is the identity until the first frame.
void init_spotlights(SpotLight (&lights)[LIGHT_COUNT]);

// Position and angles of every light at animation time t (seconds). No GL.
void animate_spotlight_pose(SpotLight (&lights)[LIGHT_COUNT], float t);

// animate_spotlight_pose, then each light's matrix built on the modelview stack
// and read back. Leaves matrix mode GL_MODELVIEW and the camera's matrix as it was.
void animate_spotlights(SpotLight (&lights)[LIGHT_COUNT], float t);

// Object-linear generation of (x, y, z, 1) on units 2 and 3.
void setup_light_texgen(Renderer& renderer);

// Texture matrices of one light: unit 2 the spot projection, unit 3 the front
// mask. Leaves matrix mode GL_TEXTURE with unit 3 active.
void load_light_texture_matrices(Renderer& renderer, const SpotLight& light);

// Generation off and identity texture matrices on units 2 and 3. Leaves matrix
// mode GL_TEXTURE with unit 3 active.
void teardown_light_texgen(Renderer& renderer);
