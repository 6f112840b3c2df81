// Lighting pass: the front test, which quads each light draws and with which
// blend, the per-corner coordinates of units 0 and 1, the four units' state and
// the lit flags it leaves for the ambient pass.
#include <gtest/gtest.h>

#include "support/gl_log.h"
#include "scene/lighting.h"
#include "support/scene_fixture.h"

namespace {

using scenetest::Draw;
using scenetest::DrawTest;
using scenetest::logged_draws;

SpotLight light_at(Vector3 position, Vector3 axis)
{
    SpotLight both[LIGHT_COUNT];
    init_spotlights(both);
    SpotLight light = both[0];
    light.position = position;
    // Only R2 matters to the pass; keep the other rows orthogonal where cheap.
    light.matrix[2] = axis.x;
    light.matrix[6] = axis.y;
    light.matrix[10] = axis.z;
    return light;
}

struct FrontCase {
    const char* what;
    Vector3 a, b, d;  // corners a, b, d; the fourth is b + d - a
    bool front;
};

// Light at (0, 0, 100) shining along +z: a corner's value is z - 100.
const FrontCase FRONT_CASES[] = {
    {"all corners in front", {0, 0, 200}, {10, 0, 200}, {0, 10, 300}, true},
    {"all behind", {0, 0, 50}, {10, 0, 50}, {0, 10, 0}, false},
    {"all on the plane", {0, 0, 100}, {10, 0, 100}, {0, 10, 100}, false},
    {"one on the plane, the rest behind", {0, 0, 100}, {10, 0, 99}, {0, 10, 99}, false},
    {"one corner just in front", {0, 0, 100.5f}, {10, 0, 100}, {0, 10, 100}, true},
    {"only the completed corner in front", {0, 0, 99}, {10, 0, 100}, {0, 10, 101.5f}, true},
    {"in front of the origin but behind the light", {0, 0, 10}, {10, 0, 10}, {0, 10, 90}, false},
};

TEST(FrontTest, CornersStrictlyOnTheLitSideCount)
{
    SpotLight lights[LIGHT_COUNT];
    init_spotlights(lights);
    lights[0].position = {0, 0, 100};
    for (const FrontCase& c : FRONT_CASES) {
        const Quad quad(c.a, c.b, c.d, 3, 4);
        EXPECT_EQ(quad_in_front(quad, lights[0]), c.front) << c.what;
    }
}

TEST(FrontTest, FollowsARotatedLight)
{
    SpotLight lights[LIGHT_COUNT];
    init_spotlights(lights);
    lights[0].position = {100, -50, 20};
    lights[0].matrix[0] = 0;
    lights[0].matrix[8] = -1;   // R0 = (0, 0, -1)
    lights[0].matrix[2] = 1;    // R2 = (1, 0, 0)
    lights[0].matrix[10] = 0;
    const Quad ahead({150, 0, 0}, {150, 10, 0}, {150, 0, 10}, 3, 4);
    const Quad behind({50, 0, 0}, {50, 10, 0}, {50, 0, 10}, 3, 4);
    EXPECT_TRUE(quad_in_front(ahead, lights[0]));
    EXPECT_FALSE(quad_in_front(behind, lights[0]));
}

TEST(LightVectorTest, TangentSpaceCoordinates)
{
    SpotLight lights[LIGHT_COUNT];
    init_spotlights(lights);
    lights[0].position = {100, 50, -20};
    // Floor-like frame: s along +x, t along -z, normal +y.
    const Quad quad({100, 50, -20}, {460, 50, -20}, {100, 50, -380}, 3, 4);
    struct {
        Vector3 corner;
        float s, t, n;
    } cases[] = {
        {{100, 50, -20}, 0.5f, 0.5f, 0.5f},       // at the light
        {{460, 50, -20}, 0.4f, 0.5f, 0.5f},       // 360 along s: 0.5 x 360 / 1800
        {{100, 50, -380}, 0.5f, 0.4f, 0.5f},      // 360 along t
        {{100, -310, -20}, 0.5f, 0.5f, 0.6f},     // the light 360 above the corner
        {{-3500, 50, -20}, 1.5f, 0.5f, 0.5f},     // two ranges away
    };
    for (const auto& c : cases) {
        const Vector3 l = light_vector_coord(quad, c.corner, lights[0]);
        EXPECT_NEAR(l.x, c.s, 1e-6);
        EXPECT_NEAR(l.y, c.t, 1e-6);
        EXPECT_NEAR(l.z, c.n, 1e-6);
    }
}

class LightingPassTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        ASSERT_TRUE(build_room_quads(quads, extra[0], extra[1], extra[2], extra[3]));
    }
    void TearDown() override
    {
        delete_quads(quads);
        DrawTest::TearDown();
    }
    // Index in the room of the quad whose first two corners a draw starts with
    // (the ceiling and a wall share their first).
    int QuadOf(const Draw& draw) const
    {
        auto same = [](const scenetest::Vertex& a, const Vector3& b) {
            return a.pos[0] == b.x && a.pos[1] == b.y && a.pos[2] == b.z;
        };
        for (uint32_t i = 0; i < quads.Count(); ++i) {
            if (same(draw.vertices.at(0), quads[i]->v[0]) && same(draw.vertices.at(1), quads[i]->v[1])) {
                return int(i);
            }
        }
        return -1;
    }
    PtrArray<Quad> quads;
};

// Two lights at the centre, back to back along z: the first misses the wall at
// z = -512, the second the wall at z = 512.
TEST_F(LightingPassTest, WhichQuadsEachLightDrawsAndWithWhichBlend)
{
    SpotLight lights[LIGHT_COUNT];
    init_spotlights(lights);
    lights[0] = light_at({0, 0, 0}, {0, 0, 1});
    lights[1] = light_at({0, 0, 0}, {0, 0, -1});
    lights[1].color[1] = 0.5f;

    light_quads(*renderer, lights[0], quads);
    const bool litAfterFirst[6] = {true, true, true, true, false, true};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(quads[i]->lit, litAfterFirst[i]) << "quad " << i;
    const size_t firstLightCalls = fakegl::calls().size();
    light_quads(*renderer, lights[1], quads);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(quads[i]->lit) << "quad " << i;

    struct Expected {
        int quad;
        bool screen;  // GL_ONE_MINUS_DST_COLOR, GL_ONE; else no blending
    };
    const Expected expected[] = {
        {0, false}, {1, false}, {2, false}, {3, false}, {5, false},  // first light
        {0, true}, {1, true}, {3, true}, {4, false}, {5, true},      // second light
    };
    const std::vector<Draw> draws = logged_draws();
    ASSERT_EQ(draws.size(), std::size(expected));
    for (size_t k = 0; k < draws.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "draw " << k);
        const Draw& draw = draws[k];
        EXPECT_EQ(draw.mode, "GL_QUADS");
        ASSERT_EQ(draw.vertices.size(), 4u);
        EXPECT_EQ(QuadOf(draw), expected[k].quad);
        EXPECT_EQ(draw.blend, expected[k].screen);
        if (expected[k].screen) {
            EXPECT_EQ(draw.blendSrc, fakegl::enum_name(GL_ONE_MINUS_DST_COLOR));
            EXPECT_EQ(draw.blendDst, fakegl::enum_name(GL_ONE));
        }
        const float green = k < 5 ? 1.0f : 0.5f;
        EXPECT_EQ(draw.vertices[0].color[1], green) << "the light's colour";
    }
    // The second light's draws all come after the first light's.
    EXPECT_GT(fakegl::calls().size(), firstLightCalls);
}

TEST_F(LightingPassTest, FloorCornerCoordinatesOfUnitsZeroAndOne)
{
    SpotLight lights[LIGHT_COUNT];
    init_spotlights(lights);
    // 400 above the floor's first corner, shining down: the floor and the walls'
    // lower corners are ahead of it, the ceiling is not.
    lights[0] = light_at({-512, -112, 512}, {0, -1, 0});
    light_quads(*renderer, lights[0], quads);
    const std::vector<Draw> draws = logged_draws();
    ASSERT_EQ(draws.size(), 5u);
    ASSERT_EQ(QuadOf(draws[0]), 0);
    const float unit1[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(draws[0].vertices[i].unit1[0], unit1[i][0]) << "corner " << i;
        EXPECT_EQ(draws[0].vertices[i].unit1[1], unit1[i][1]) << "corner " << i;
    }
    // The first corner lies 400 straight below the light: along the floor's normal.
    const float* l0 = draws[0].vertices[0].unit0;
    EXPECT_NEAR(l0[0], 0.5f, 1e-5);
    EXPECT_NEAR(l0[1], 0.5f, 1e-5);
    EXPECT_NEAR(l0[2], 0.5f + 0.5f * 400 / 1800, 1e-5);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(quads[i]->lit, i != 1) << "quad " << i;
}

TEST_F(LightingPassTest, CornerAtTheLightAndTexScale)
{
    SpotLight lights[LIGHT_COUNT];
    init_spotlights(lights);
    lights[0] = light_at({100, 50, -20}, {1, 0, 0});
    PtrArray<Quad> one;
    Quad quad({100, 50, -20}, {460, 50, -20}, {100, 50, -380}, extra[0], extra[1]);
    quad.texScale = 2.0f;
    one.Append(&quad);
    light_quads(*renderer, lights[0], one);
    const std::vector<Draw> draws = logged_draws();
    ASSERT_EQ(draws.size(), 1u);
    const float want0[4][3] = {{0.5f, 0.5f, 0.5f}, {0.4f, 0.5f, 0.5f}, {0.4f, 0.4f, 0.5f},
                               {0.5f, 0.4f, 0.5f}};
    const float want1[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(draws[0].vertices[i].unit0[k], want0[i][k], 1e-6);
        EXPECT_EQ(draws[0].vertices[i].unit1[0], want1[i][0]);
        EXPECT_EQ(draws[0].vertices[i].unit1[1], want1[i][1]);
    }
    // Four units: attenuation volume DOT3 normal map, times the light's colour,
    // then the spot pattern and the front mask.
    EXPECT_TRUE(fakegl::is_enabled(GL_TEXTURE_3D, 0));
    EXPECT_EQ(fakegl::bound_texture(GL_TEXTURE_3D, 0), Name(TEX_ATTENUATION));
    EXPECT_EQ(fakegl::bound_texture(GL_TEXTURE_2D, 1), Name(extra[1]));
    EXPECT_EQ(fakegl::bound_texture(GL_TEXTURE_2D, 2), Name(TEX_SPOT));
    EXPECT_EQ(fakegl::bound_texture(GL_TEXTURE_2D, 3), Name(TEX_FRONT_MASK));
    EXPECT_EQ(fakegl::tex_env(GL_COMBINE_RGB_ARB, 0), GL_DOT3_RGBA_ARB);
    EXPECT_EQ(fakegl::tex_env(GL_COMBINE_RGB_ARB, 1), GL_MODULATE);
    EXPECT_EQ(fakegl::tex_env(GL_SOURCE1_RGB_ARB, 1), GL_PRIMARY_COLOR_ARB);
    EXPECT_EQ(fakegl::tex_env(GL_TEXTURE_ENV_MODE, 2), GL_MODULATE);
    EXPECT_EQ(fakegl::tex_env(GL_TEXTURE_ENV_MODE, 3), GL_MODULATE);
    EXPECT_FALSE(fakegl::is_enabled(GL_BLEND));
}

TEST_F(LightingPassTest, EachLightLoadsItsMatricesBeforeItsQuads)
{
    SpotLight lights[LIGHT_COUNT];
    init_spotlights(lights);
    animate_spotlights(lights, 0.0f);
    fakegl::clear_log();
    lighting_pass(*renderer, lights, LIGHT_COUNT, quads);
    // Front-mask matrix loads and draws, in log order: one load, that light's
    // quads, the next load, its quads.
    std::string order;
    for (const scenetest::Call& c : scenetest::logged_calls()) {
        if (c.name == "glLoadMatrixf") order += 'M';
        if (c.name == "glBegin") order += 'q';
    }
    // At t = 0 both shine along +z, from z = 0 and z = 420: each reaches every
    // quad with a corner at z = 512, that is all but the wall at z = -512.
    EXPECT_EQ(order, "MqqqqqMqqqqq");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(quads[i]->lit, i != 4) << "quad " << i;
}

}  // namespace
