// The room: six textured quadrilaterals with the tangent frames that per-pixel
// lighting needs, and the flag that carries "a light reached this" from the
// lighting pass to the ambient pass. Plain data and math; no GL here.
#pragma once

#include "renderer/renderer.h"
#include "core/ptr_array.h"
#include "core/vector3.h"

// Texture coordinates are not stored: v[0] has (0, 0), v[1] (texScale, 0),
// v[2] (texScale, texScale), v[3] (0, texScale) in every pass.
struct Quad {
    Vector3 v[4];        // corners in drawing order
    TextureID baseTex;   // colour texture, ambient pass
    TextureID bumpTex;   // normal map, lighting pass
    Vector3 sTangent;    // unit, from v[0] towards v[1]
    Vector3 tTangent;    // unit, from v[0] towards v[3]
    Vector3 normal;      // sTangent x tTangent, not renormalised
    float texScale;      // repeats along s and t; 1 for the room
    bool lit;            // a light drew this quad in the current frame

    // v[0] = a, v[1] = b, v[3] = d; v[2] completes the parallelogram.
    Quad(const Vector3& a, const Vector3& b, const Vector3& d, TextureID base, TextureID bump);
};

// Number of quads build_room_quads appends.
constexpr uint32_t ROOM_QUAD_COUNT = 6;
// Half the side of the cubic room centred on the origin.
constexpr float ROOM_HALF_SIDE = 512.0f;

// Appends the floor, the ceiling and the walls at z = 512, x = 512, z = -512 and
// x = -512, in that order, each right after it is built. The array owns nothing:
// the caller deletes the quads (delete_quads). False if a quad could not be
// appended (out of memory); the quads appended so far stay in the array.
bool build_room_quads(PtrArray<Quad>& quads, TextureID wood, TextureID woodBump,
                      TextureID brick, TextureID brickBump);

// Deletes every quad the array points to. The array's storage is left to its
// destructor and its entries must not be used afterwards.
void delete_quads(PtrArray<Quad>& quads);
