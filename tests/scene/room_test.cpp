// Room geometry: the six quads in list order with their corners, textures and
// tangent frames, and the construction rules a non-square quad exposes.
#include <gtest/gtest.h>

#include "scene/room.h"

namespace {

struct V {
    float x, y, z;
};

void expect_vec(const Vector3& got, V want, const char* what)
{
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
    EXPECT_FLOAT_EQ(got.z, want.z) << what;
}

constexpr TextureID WOOD = 7, WOOD_BUMP = 8, BRICK = 9, BRICK_BUMP = 10;

struct RoomCase {
    const char* surface;
    V a, b, d, c;  // v[0], v[1], v[3], v[2]
    TextureID base, bump;
    V s, t, n;
};

const RoomCase ROOM[] = {
    {"floor", {-512, -512, 512}, {512, -512, 512}, {-512, -512, -512}, {512, -512, -512},
     WOOD, WOOD_BUMP, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {"ceiling", {-512, 512, -512}, {512, 512, -512}, {-512, 512, 512}, {512, 512, 512},
     WOOD, WOOD_BUMP, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {"wall z=512", {-512, 512, 512}, {512, 512, 512}, {-512, -512, 512}, {512, -512, 512},
     BRICK, BRICK_BUMP, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
    {"wall x=512", {512, 512, 512}, {512, 512, -512}, {512, -512, 512}, {512, -512, -512},
     BRICK, BRICK_BUMP, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}},
    {"wall z=-512", {512, 512, -512}, {-512, 512, -512}, {512, -512, -512}, {-512, -512, -512},
     BRICK, BRICK_BUMP, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
    {"wall x=-512", {-512, 512, -512}, {-512, 512, 512}, {-512, -512, -512}, {-512, -512, 512},
     BRICK, BRICK_BUMP, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
};

class RoomTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(build_room_quads(quads, WOOD, WOOD_BUMP, BRICK, BRICK_BUMP)); }
    void TearDown() override { delete_quads(quads); }
    PtrArray<Quad> quads;
};

TEST_F(RoomTest, SixQuadsInListOrderWithTheirFrames)
{
    ASSERT_EQ(quads.Count(), ROOM_QUAD_COUNT);
    EXPECT_EQ(quads.Capacity(), 32u);
    for (uint32_t i = 0; i < ROOM_QUAD_COUNT; ++i) {
        const RoomCase& want = ROOM[i];
        const Quad& q = *quads[i];
        SCOPED_TRACE(want.surface);
        expect_vec(q.v[0], want.a, "v[0]");
        expect_vec(q.v[1], want.b, "v[1]");
        expect_vec(q.v[2], want.c, "v[2]");
        expect_vec(q.v[3], want.d, "v[3]");
        EXPECT_EQ(q.baseTex, want.base);
        EXPECT_EQ(q.bumpTex, want.bump);
        expect_vec(q.sTangent, want.s, "sTangent");
        expect_vec(q.tTangent, want.t, "tTangent");
        expect_vec(q.normal, want.n, "normal");
        EXPECT_EQ(q.texScale, 1.0f);
        EXPECT_FALSE(q.lit);
    }
}

TEST_F(RoomTest, NormalsFaceTheCentreAndCornersRunCounterClockwiseFromInside)
{
    for (uint32_t i = 0; i < quads.Count(); ++i) {
        const Quad& q = *quads[i];
        SCOPED_TRACE(ROOM[i].surface);
        EXPECT_GT(dot(q.normal, Vector3{0, 0, 0} - q.v[0]), 0.0f);
        // Seen from the side the normal points to, v0, v1, v2 turn counter-
        // clockwise exactly when (v1 - v0) x (v2 - v1) points along the normal.
        EXPECT_GT(dot(cross(q.v[1] - q.v[0], q.v[2] - q.v[1]), q.normal), 0.0f);
        // Wall textures have their top at the ceiling.
        if (i >= 2) {
            EXPECT_EQ(q.v[0].y, ROOM_HALF_SIDE);
        }
    }
}

// A sheared quad shows what the constructor does with non-orthogonal edges:
// tangents normalised, taken as they are, normal not normalised again.
TEST(QuadTest, ConstructionKeepsShearAndDoesNotRenormaliseTheNormal)
{
    const Quad q({1, 1, 1}, {5, 1, 1}, {4, 4, 1}, 3, 4);
    expect_vec(q.v[0], {1, 1, 1}, "v[0]");
    expect_vec(q.v[1], {5, 1, 1}, "v[1]");
    expect_vec(q.v[2], {8, 4, 1}, "v[2] = b + d - a");
    expect_vec(q.v[3], {4, 4, 1}, "v[3]");
    expect_vec(q.sTangent, {1, 0, 0}, "sTangent");
    const float r = 0.70710678f;
    expect_vec(q.tTangent, {r, r, 0}, "tTangent");
    expect_vec(q.normal, {0, 0, r}, "normal of unit tangents 45 degrees apart");
    EXPECT_EQ(q.baseTex, 3);
    EXPECT_EQ(q.bumpTex, 4);
    EXPECT_EQ(q.texScale, 1.0f);
    EXPECT_FALSE(q.lit);
}

}  // namespace
