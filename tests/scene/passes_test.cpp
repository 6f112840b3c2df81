// The passes after lighting: the ambient pass's two ways of drawing a quad and its
// clearing of the lit flags, the lamp bodies' three primitives, the additive
// coronas without depth writes and the counter.
#include <gtest/gtest.h>

#include <cmath>

#include "support/gl_log.h"
#include "scene/passes.h"
#include "support/scene_fixture.h"

namespace {

using scenetest::Draw;
using scenetest::DrawTest;
using scenetest::logged_draws;
using scenetest::Vertex;

// Takes an absolute tolerance of 1e-3 because callers compare against sums of scaled and rotated
// axes in float. Failures are reported from inside this helper, so the label and the caller's
// SCOPED_TRACE are what identify the vertex.
void expect_at(const Vertex& v, const Vector3& want, const char* what)
{
    EXPECT_NEAR(v.pos[0], want.x, 1e-3) << what;
    EXPECT_NEAR(v.pos[1], want.y, 1e-3) << what;
    EXPECT_NEAR(v.pos[2], want.z, 1e-3) << what;
}

using PassesTest = DrawTest;

TEST_F(PassesTest, AmbientPassUnlitPlainLitBlendedAndFlagsCleared)
{
    Quad unlit({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, extra[0], extra[1]);
    Quad lit({0, 0, 5}, {10, 0, 5}, {0, 10, 5}, extra[2], extra[3]);
    lit.lit = true;
    lit.texScale = 3.0f;
    PtrArray<Quad> quads;
    quads.Append(&unlit);
    quads.Append(&lit);
    // The same unlit quad goes in again after the lit one, so the third draw fails if blending,
    // the white colour or the scale of 3 carries over from the second.
    quads.Append(&unlit);

    ambient_pass(*renderer, quads);

    const std::vector<Draw> draws = logged_draws();
    ASSERT_EQ(draws.size(), 3u);
    // The ambient level 0.13 sits in the colour for an unlit quad but in alpha for a lit one,
    // whose colour stays white so that the blend can use the texture at full strength.
    struct {
        bool blend;
        float color[4];
        float scale;
    } want[] = {
        {false, {0.13f, 0.13f, 0.13f, 1.0f}, 1.0f},
        {true, {1.0f, 1.0f, 1.0f, 0.13f}, 3.0f},
        {false, {0.13f, 0.13f, 0.13f, 1.0f}, 1.0f},
    };
    for (size_t i = 0; i < draws.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "draw " << i);
        EXPECT_EQ(draws[i].blend, want[i].blend);
        if (want[i].blend) {
            // With fragment colour T and alpha 0.13 this blend gives T x 0.13 + dst x T = T x (dst
            // + 0.13): the ambient level is added to the light already in the frame and the
            // texture multiplies both. For T = 0.8 and dst = 0.5 that is 0.8 x 0.63 = 0.504.
            EXPECT_EQ(draws[i].blendSrc, fakegl::enum_name(GL_SRC_ALPHA));
            EXPECT_EQ(draws[i].blendDst, fakegl::enum_name(GL_SRC_COLOR));
        }
        ASSERT_EQ(draws[i].vertices.size(), 4u);
        const float s = want[i].scale;
        const float st[4][2] = {{0, 0}, {s, 0}, {s, s}, {0, s}};
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(draws[i].vertices[k].color[c], want[i].color[c]);
            EXPECT_EQ(draws[i].vertices[k].tex[0], st[k][0]);
            EXPECT_EQ(draws[i].vertices[k].tex[1], st[k][1]);
        }
    }
    EXPECT_FALSE(unlit.lit);
    // A flag left set would make the next lighting pass blend its first light over this quad
    // instead of drawing it without blending.
    EXPECT_FALSE(lit.lit);
    // Only the base texture: units 1 to 3 are off.
    EXPECT_EQ(fakegl::bound_texture(GL_TEXTURE_2D, 0), Name(extra[0]));
    for (int unit = 1; unit < 4; ++unit) {
        EXPECT_FALSE(fakegl::is_enabled(GL_TEXTURE_2D, unit));
        EXPECT_FALSE(fakegl::is_enabled(GL_TEXTURE_3D, unit));
    }
}

class LampTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        init_spotlights(lights);
        // At time 0 both lights shine along +z; a later time moves the lamps on from that starting
        // pose.
        animate_spotlights(lights, 1.0f);
        fakegl::clear_log();
    }
    SpotLight lights[LIGHT_COUNT];
};

TEST_F(LampTest, TubeMouthAndBackCapInWhite)
{
    glColor4f(0.13f, 0.13f, 0.13f, 1.0f);  // what the ambient pass may leave behind
    draw_lamps(*renderer, extra[0], lights, LIGHT_COUNT);
    const std::vector<Draw> draws = logged_draws();
    // Three primitives per light for two lights, in the order tube, mouth, cap, hence the indexing
    // by 3 * i below.
    ASSERT_EQ(draws.size(), 6u);
    EXPECT_EQ(fakegl::bound_texture(GL_TEXTURE_2D, 0), Name(extra[0]));
    for (int i = 0; i < LIGHT_COUNT; ++i) {
        SCOPED_TRACE(testing::Message() << "light " << i);
        const SpotLight& l = lights[i];
        const Vector3 p = l.position, r0 = light_row(l, 0), r1 = light_row(l, 1), r2 = light_axis(l);
        const Draw& tube = draws[3 * i];
        const Draw& mouth = draws[3 * i + 1];
        const Draw& cap = draws[3 * i + 2];
        EXPECT_EQ(tube.mode, "GL_TRIANGLE_STRIP");
        EXPECT_EQ(mouth.mode, "GL_TRIANGLE_STRIP");
        EXPECT_EQ(cap.mode, "GL_TRIANGLE_FAN");
        // 34 is 2 x 17: the strips repeat the first rim position at k = 16 to close the ring, with
        // its own texture coordinate. The fan needs no repeat and has no centre vertex, so 16 rim
        // points fill the cap.
        ASSERT_EQ(tube.vertices.size(), 34u);
        ASSERT_EQ(mouth.vertices.size(), 34u);
        ASSERT_EQ(cap.vertices.size(), 16u);
        EXPECT_FALSE(tube.blend);
        for (const Draw* d : {&tube, &mouth, &cap}) {
            for (const Vertex& v : d->vertices) {
                for (float c : v.color) EXPECT_EQ(c, 1.0f);
            }
        }
        for (int k = 0; k <= 16; ++k) {
            SCOPED_TRACE(testing::Message() << "k " << k);
            // The step is 2 pi / 16. The ring starts at -r0 for k = 0, passes r1 at k = 4 and is
            // back at -r0 for k = 16.
            const double a = k * 0.3926991;
            const Vector3 ring = float(-std::cos(a)) * r0 + float(std::sin(a)) * r1;
            const Vertex& back = tube.vertices[2 * k];
            const Vertex& front = tube.vertices[2 * k + 1];
            expect_at(back, p + 20.0f * ring - 40.0f * r2, "tube back");
            expect_at(front, p + 20.0f * ring + 20.0f * r2, "tube front");
            // The texture runs four times round the tube, s going from 0 to 4, and twice along it
            // from back to front.
            EXPECT_FLOAT_EQ(back.tex[0], 0.25f * k);
            EXPECT_EQ(back.tex[1], 0.0f);
            EXPECT_EQ(front.tex[1], 2.0f);
            const Vertex& inner = mouth.vertices[2 * k];
            const Vertex& outer = mouth.vertices[2 * k + 1];
            // The mouth's inner ring lies exactly on the tube's front ring, so no gap shows
            // between them; from there it widens to radius 30.
            expect_at(inner, p + 20.0f * ring + 20.0f * r2, "mouth inner");
            expect_at(outer, p + 30.0f * ring + 40.0f * r2, "mouth outer");
            // Two components leave q at 1 on the inner ring, while the outer ring sets its own q.
            // At k = 4 the outer vertex carries (2/3, 2/3, 0, 2/3), which divides to (1, 1).
            EXPECT_EQ(inner.texComponents, 2);
            EXPECT_EQ(outer.texComponents, 4);
            // Divides to (0.25 k, 1); q is the ratio of the radii.
            EXPECT_NEAR(outer.tex[0] / outer.tex[3], 0.25 * k, 1e-5);
            EXPECT_NEAR(outer.tex[1] / outer.tex[3], 1.0, 1e-6);
            EXPECT_NEAR(outer.tex[3], 2.0 / 3.0, 1e-6);
            EXPECT_EQ(outer.tex[2], 0.0f);
            if (k < 16) {
                const Vertex& c = cap.vertices[k];
                expect_at(c, p + 20.0f * ring - 40.0f * r2, "cap");
                // The cap's s runs against r0: the vertex at k = 0 lies towards -r0 but has s =
                // +0.5.
                EXPECT_NEAR(c.tex[0], std::cos(a) / 2, 1e-6);
                EXPECT_NEAR(c.tex[1], std::sin(a) / 2, 1e-6);
            }
        }
    }
}

TEST_F(LampTest, CoronasAdditiveCameraFacingWithoutDepthWrites)
{
    // Gives the two lights different colours, so that using one light's colour for both coronas
    // fails.
    lights[1].color[0] = 0.25f;
    // Both are unit vectors, and right is turned away from the world axes so that a quad not built
    // from it fails. Corner 2 must be the light's position plus (12, 20, 16).
    const Vector3 right = {0.6f, 0.0f, 0.8f}, up = {0.0f, 1.0f, 0.0f};
    draw_coronas(*renderer, extra[1], lights, LIGHT_COUNT, right, up);
    const std::vector<Draw> draws = logged_draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(fakegl::bound_texture(GL_TEXTURE_2D, 0), Name(extra[1]));
    // Depth writes are still off when the pass returns. glClear honours that mask, so they must be
    // on again before the depth buffer is next cleared.
    EXPECT_FALSE(fakegl::depth_mask());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "light " << i);
        const Draw& d = draws[i];
        EXPECT_TRUE(d.blend);
        EXPECT_EQ(d.blendSrc, fakegl::enum_name(GL_ONE));
        EXPECT_EQ(d.blendDst, fakegl::enum_name(GL_ONE));
        EXPECT_FALSE(d.depthMask);
        ASSERT_EQ(d.vertices.size(), 4u);
        const Vector3 p = lights[i].position;
        const float sr[4] = {-20, 20, 20, -20}, su[4] = {-20, -20, 20, 20};
        const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            expect_at(d.vertices[k], p + sr[k] * right + su[k] * up, "corner");
            EXPECT_EQ(d.vertices[k].tex[0], st[k][0]);
            EXPECT_EQ(d.vertices[k].tex[1], st[k][1]);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(d.vertices[k].color[c], lights[i].color[c]);
        }
    }
}

TEST_F(PassesTest, CounterIsWhiteTextOverTheFrame)
{
    // Logged, so that the log walker starts from the frame's depth test.
    glEnable(GL_DEPTH_TEST);
    draw_fps_counter(*renderer, extra[2], 50);
    const std::vector<Draw> draws = logged_draws();
    // One quad per digit, so a value of 50 gives two draws.
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_FALSE(fakegl::is_enabled(GL_DEPTH_TEST));
    EXPECT_EQ(fakegl::bound_texture(GL_TEXTURE_2D, 0), Name(extra[2]));
    for (const Draw& d : draws) {
        EXPECT_FALSE(d.depthTest);
        EXPECT_TRUE(d.blend);
        EXPECT_EQ(d.blendSrc, fakegl::enum_name(GL_SRC_ALPHA));
        EXPECT_EQ(d.blendDst, fakegl::enum_name(GL_ONE_MINUS_SRC_ALPHA));
        for (float c : d.vertices.at(0).color) EXPECT_EQ(c, 1.0f);
    }
    // "5" (53) then "0" (48), 0.03 wide from (0.02, 0.02).
    EXPECT_NEAR(draws[0].vertices[0].tex[0], 0.3125f, 1e-6);
    // The glyphs sit in a 16 x 16 grid indexed by character code: 53 = 3 x 16 + 5 gives (5/16,
    // 3/16) and 48 = 3 x 16 + 0 gives s = 0.
    EXPECT_NEAR(draws[0].vertices[0].tex[1], 0.1875f, 1e-6);
    EXPECT_NEAR(draws[1].vertices[0].tex[0], 0.0f, 1e-6);
    EXPECT_NEAR(draws[0].vertices[0].pos[0], 0.02f, 1e-6);
    EXPECT_NEAR(draws[0].vertices[0].pos[1], 0.02f, 1e-6);
    // The second digit starts at 0.02 + 0.03 = 0.05, so its far corner is at 0.08 across and 0.02
    // + 0.03 = 0.05 in the other direction.
    EXPECT_NEAR(draws[1].vertices[2].pos[0], 0.08f, 1e-6);
    EXPECT_NEAR(draws[1].vertices[2].pos[1], 0.05f, 1e-6);
}

}  // namespace
