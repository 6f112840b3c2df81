// Per-pixel lighting pass. Unit 0 looks the light vector up in the attenuation
// volume and DOT3s it with the normal map on unit 1, which multiplies by the
// light's colour; units 2 and 3 (generated coordinates, see spotlight.cpp) add
// the spot pattern and the front mask.
#include "scene/lighting.h"

namespace {

// Unit-1 (normal map) coordinates of the corners, before texScale.
const float CORNER_ST[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};

}  // namespace

bool quad_in_front(const Quad& quad, const SpotLight& light)
{
    const Vector3 axis = light_axis(light);
    const float plane = dot(axis, light.position);
    for (const Vector3& corner : quad.v) {
        if (dot(corner, axis) - plane > 0.0f) return true;
    }
    return false;
}

Vector3 light_vector_coord(const Quad& quad, const Vector3& corner, const SpotLight& light)
{
    // A distance of range along an axis reaches the edge of the volume.
    const Vector3 l = ((light.position - corner) * 0.5f) / light.range;
    return {dot(quad.sTangent, l) + 0.5f, dot(quad.tTangent, l) + 0.5f,
            dot(quad.normal, l) + 0.5f};
}

void light_quads(Renderer& renderer, const SpotLight& light, PtrArray<Quad>& quads)
{
    for (Quad* quad : quads) {
        if (!quad_in_front(*quad, light)) continue;
        renderer.SetTextures(TEX_ATTENUATION, quad->bumpTex, TEX_SPOT, TEX_FRONT_MASK);
        renderer.SetTexEnvModes(ENV_DOT3_TEXTURE_NEXT, ENV_MODULATE_PRIMARY, ENV_MODULATE,
                                ENV_MODULATE);
        // Screen blend: src (1 - dst) + dst adds the second light without
        // exceeding white.
        if (quad->lit) renderer.SetBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE);
        renderer.Apply();
        glColor4fv(light.color);
        glBegin(GL_QUADS);
        for (int i = 0; i < 4; ++i) {
            const Vector3& corner = quad->v[i];
            const Vector3 l = light_vector_coord(*quad, corner, light);
            glMultiTexCoord3fARB(GL_TEXTURE0_ARB, l.x, l.y, l.z);
            glMultiTexCoord2fARB(GL_TEXTURE1_ARB, CORNER_ST[i][0] * quad->texScale,
                                 CORNER_ST[i][1] * quad->texScale);
            glVertex3f(corner.x, corner.y, corner.z);
        }
        glEnd();
        quad->lit = true;
    }
}

void lighting_pass(Renderer& renderer, const SpotLight* lights, int lightCount,
                   PtrArray<Quad>& quads)
{
    for (int i = 0; i < lightCount; ++i) {
        load_light_texture_matrices(renderer, lights[i]);
        light_quads(renderer, lights[i], quads);
    }
}
