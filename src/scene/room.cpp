// The room's six quads and their tangent frames. Plain math on Vector3; no GL.
// Every normal faces the room's centre and the corners run counter-clockwise
// seen from inside; on the walls t grows downwards so a texture's top meets the
// ceiling.
#include "scene/room.h"

Quad::Quad(const Vector3& a, const Vector3& b, const Vector3& d, TextureID base, TextureID bump)
    : v{a, b, (b + d) - a, d},
      baseTex(base),
      bumpTex(bump),
      sTangent(b - a),
      tTangent(d - a),
      normal{0.0f, 0.0f, 0.0f},
      texScale(1.0f),
      lit(false)
{
    sTangent.normalize();
    tTangent.normalize();
    normal = cross(sTangent, tTangent);
}

namespace {

struct RoomSide {
    Vector3 a, b, d;
    bool wood;  // floor and ceiling; the walls are brick
};

constexpr float H = ROOM_HALF_SIDE;

const RoomSide ROOM_SIDES[ROOM_QUAD_COUNT] = {
    {{-H, -H, H}, {H, -H, H}, {-H, -H, -H}, true},    // floor
    {{-H, H, -H}, {H, H, -H}, {-H, H, H}, true},      // ceiling
    {{-H, H, H}, {H, H, H}, {-H, -H, H}, false},      // wall z = 512
    {{H, H, H}, {H, H, -H}, {H, -H, H}, false},       // wall x = 512
    {{H, H, -H}, {-H, H, -H}, {H, -H, -H}, false},    // wall z = -512
    {{-H, H, -H}, {-H, H, H}, {-H, -H, -H}, false},   // wall x = -512
};

}  // namespace

bool build_room_quads(PtrArray<Quad>& quads, TextureID wood, TextureID woodBump,
                      TextureID brick, TextureID brickBump)
{
    for (const RoomSide& side : ROOM_SIDES) {
        Quad* quad = new Quad(side.a, side.b, side.d, side.wood ? wood : brick,
                              side.wood ? woodBump : brickBump);
        if (!quads.Append(quad)) {
            delete quad;
            return false;
        }
    }
    return true;
}

void delete_quads(PtrArray<Quad>& quads)
{
    for (Quad* quad : quads) delete quad;
}
