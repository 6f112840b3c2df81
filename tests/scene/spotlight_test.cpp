// Spotlights: the animation from the clock, each light's rotation read back from
// the modelview stack (which must be left as the camera had it), and the two
// texture matrices checked by where they send points in front of and behind a
// light.
#include <gtest/gtest.h>

#include <cmath>

#include "fakes/fake_gl.h"
#include "scene/spotlight.h"

namespace {

// SetUp loads this list into the fake driver before the lights are set up, so each test starts
// from the same set of extensions.
constexpr const char* EXTENSIONS =
    "GL_ARB_multitexture GL_ARB_texture_env_combine GL_ARB_texture_env_dot3 "
    "GL_ARB_texture_env_crossbar GL_EXT_texture3D GL_EXT_texture_edge_clamp";

// Multiplies degrees into radians: the lights keep pitch, yaw and fov in degrees, while std::cos,
// std::sin and std::tan take radians.
constexpr double DEG = M_PI / 180.0;

class SpotLightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake GL state is global, so the reset comes first; otherwise matrices, enables and
        // logged calls from an earlier test would leak into this one.
        fakegl::reset();
        fakegl::load_extensions(EXTENSIONS);
        init_spotlights(lights);
    }
    SpotLight lights[LIGHT_COUNT];
};

void expect_near3(const Vector3& got, double x, double y, double z, double tol, const char* what)
{
    EXPECT_NEAR(got.x, x, tol) << what;
    EXPECT_NEAR(got.y, y, tol) << what;
    EXPECT_NEAR(got.z, z, tol) << what;
}

// (x, y, z, w) of a column-major matrix times (p, 1).
void apply(const std::vector<float>& m, const Vector3& p, double out[4])
{
    // Column-major storage puts row r at m[r], m[4 + r], m[8 + r] and m[12 + r]; the last term is
    // the translation, taken whole because the point's w is 1.
    for (int r = 0; r < 4; ++r) out[r] = m[r] * p.x + m[4 + r] * p.y + m[8 + r] * p.z + m[12 + r];
}

TEST_F(SpotLightTest, FixedSettingsForBothLights)
{
    for (const SpotLight& light : lights) {
        EXPECT_EQ(light.range, 1800.0f);
        EXPECT_EQ(light.fov, 100.0f);
        for (float c : light.color) EXPECT_EQ(c, 1.0f);
    }
}

// Expected state at clock time t: the positions of lights 0 and 1, then their angles in degrees.
struct PoseCase {
    float t;
    double p0[3], p1[3];
    float pitch0, yaw0, pitch1, yaw1;
};

// The numbers follow closed forms. Light 0 circles at (420 cos t, 0, 420 sin t); light 1 is at
// (420 sin 2t, 420 cos 0.53t, 420 cos 0.73t). The angles grow linearly, 61t and 50t for light 0,
// 42t and 54t for light 1, so t = 2.5 gives pitch 152.5 and yaw 125 for light 0.
const PoseCase POSES[] = {
    {0.0f, {420, 0, 0}, {0, 420, 420}, 0, 0, 0, 0},
    {1.0f, {226.92697, 0, 353.41781}, {381.90492, 362.37897, 312.97325}, 61, 50, 42, 54},
    {2.5f, {-336.48032, 0, 251.35830}, {-402.74820, 102.19809, -105.61940}, 152.5f, 125, 105, 135},
};

TEST_F(SpotLightTest, PoseFollowsTheClock)
{
    for (const PoseCase& c : POSES) {
        SCOPED_TRACE(c.t);
        animate_spotlights(lights, c.t);
        // The table is rounded to five decimals and the positions are floats in the hundreds,
        // hence the absolute tolerance of 1e-3.
        expect_near3(lights[0].position, c.p0[0], c.p0[1], c.p0[2], 1e-3, "light 0");
        expect_near3(lights[1].position, c.p1[0], c.p1[1], c.p1[2], 1e-3, "light 1");
        EXPECT_FLOAT_EQ(lights[0].pitch, c.pitch0);
        EXPECT_FLOAT_EQ(lights[0].yaw, c.yaw0);
        EXPECT_FLOAT_EQ(lights[1].pitch, c.pitch1);
        EXPECT_FLOAT_EQ(lights[1].yaw, c.yaw1);
        EXPECT_EQ(lights[0].roll, 0.0f);
        EXPECT_EQ(lights[1].roll, 0.0f);

        // Rotation about x by pitch after y by yaw: its rows in closed form.
        for (const SpotLight& l : lights) {
            const double cp = std::cos(l.pitch * DEG), sp = std::sin(l.pitch * DEG);
            const double cy = std::cos(l.yaw * DEG), sy = std::sin(l.yaw * DEG);
            expect_near3(light_row(l, 0), cy, 0, sy, 1e-5, "R0");
            expect_near3(light_row(l, 1), sp * sy, cp, -sp * cy, 1e-5, "R1");
            expect_near3(light_axis(l), -cp * sy, sp, cp * cy, 1e-5, "R2");
            // Elements 3 and 12 are a bottom-row entry and the x translation in column-major
            // order. A light's matrix holds rotation, with its position kept apart, so both must
            // be zero.
            EXPECT_FLOAT_EQ(l.matrix[15], 1.0f);
            EXPECT_EQ(l.matrix[3], 0.0f);
            EXPECT_EQ(l.matrix[12], 0.0f);
        }
    }
}

TEST_F(SpotLightTest, AnimationLeavesTheCameraMatrixAsItWas)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A camera that is neither identity nor a pure rotation makes the comparison meaningful: code
    // that reset the matrix instead of restoring it would fail here.
    glRotatef(30.0f, 1.0f, 0.0f, 0.0f);
    glTranslatef(-384.0f, -257.0f, 383.0f);
    const std::vector<float> camera = fakegl::matrix(GL_MODELVIEW);
    // The depth is compared as well, because a push without its pop could leave an equal matrix on
    // top of a deeper stack.
    const int depth = fakegl::matrix_depth(GL_MODELVIEW);

    animate_spotlights(lights, 1.0f);

    EXPECT_EQ(fakegl::matrix(GL_MODELVIEW), camera);
    EXPECT_EQ(fakegl::matrix_depth(GL_MODELVIEW), depth);
    EXPECT_EQ(fakegl::matrix_mode(), GLenum(GL_MODELVIEW));
}

TEST_F(SpotLightTest, TexgenOnUnitsTwoAndThreeAndItsTearDown)
{
    Renderer renderer;
    setup_light_texgen(renderer);
    const GLenum coords[4] = {GL_S, GL_T, GL_R, GL_Q};
    const GLenum gens[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
    for (int unit = 0; unit < 4; ++unit) {
        for (int k = 0; k < 4; ++k) {
            // Units 0 and 1 must stay without generation, so the loop checks them for false as
            // well as units 2 and 3 for true.
            const bool mine = unit >= 2;
            EXPECT_EQ(fakegl::is_enabled(gens[k], unit), mine) << "unit " << unit << " coord " << k;
            if (mine) {
                EXPECT_EQ(fakegl::tex_gen_mode(coords[k], unit), GL_OBJECT_LINEAR);
            }
        }
    }
    // Two units times four coordinates, one plane each.
    EXPECT_EQ(fakegl::count_named("glTexGenfv"), 8u);

    animate_spotlights(lights, 1.0f);
    // Loading real matrices first gives the tear-down something to undo; otherwise the identity
    // check below could pass on matrices that were never changed.
    load_light_texture_matrices(renderer, lights[0]);
    teardown_light_texgen(renderer);
    const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int unit = 2; unit < 4; ++unit) {
        for (GLenum gen : gens) EXPECT_FALSE(fakegl::is_enabled(gen, unit)) << "unit " << unit;
        EXPECT_EQ(fakegl::matrix(GL_TEXTURE, unit), identity) << "unit " << unit;
    }
    EXPECT_EQ(fakegl::matrix_mode(), GLenum(GL_TEXTURE));
    EXPECT_EQ(fakegl::active_unit(), 3);
    // The renderer's own record of the active unit must agree with the GL state, here unit 3 after
    // the tear-down.
    EXPECT_EQ(renderer.ActiveUnit(), 3);
}

// Points at position + d R2 (+ an offset across the axis) through the texture
// matrices; generation hands them (x, y, z, 1).
struct ProjectionCase {
    float d;        // along the light's axis
    float across;   // along R0, in units of d * tan(fov / 2)
    bool mask;      // front-mask texel: s >= 0.5
    double spotS;   // s / q of the spot pattern, -1 when not looked at
};

// The mask's s is 0.0075 d, so it reaches 0.5 at d = 66.67: d = 70 gives 0.525 and passes, d = 50
// gives 0.375 and d = -100 gives -0.75, which both fail.
const ProjectionCase PROJECTIONS[] = {
    {100.0f, 0.0f, true, 0.5},
    {1000.0f, 0.0f, true, 0.5},
    {100.0f, 1.0f, true, 0.0},   // the rim of the square frustum, mirrored
    {100.0f, -1.0f, true, 1.0},
    {70.0f, 0.0f, true, 0.5},    // just past 0.5 / 0.0075
    {50.0f, 0.0f, false, -1},
    {-100.0f, 0.0f, false, -1},  // behind the light
};

TEST_F(SpotLightTest, SpotProjectionAndFrontMask)
{
    Renderer renderer;
    for (float t : {0.0f, 1.0f, 2.5f}) {
        animate_spotlights(lights, t);
        for (const SpotLight& light : lights) {
            load_light_texture_matrices(renderer, light);
            // Unit 2 holds the spot projection and unit 3 the front mask. Both are read before the
            // next light's load replaces them.
            const std::vector<float> spot = fakegl::matrix(GL_TEXTURE, 2);
            const std::vector<float> mask = fakegl::matrix(GL_TEXTURE, 3);
            // Half of the 100 degree fov that FixedSettingsForBothLights pins down.
            const double tanHalf = std::tan(50.0 * DEG);
            for (const ProjectionCase& c : PROJECTIONS) {
                SCOPED_TRACE(testing::Message() << "t " << t << " d " << c.d << " across " << c.across);
                // With d = 100 and across = 1 the sideways offset is 100 tan 50 = 119.2, which
                // lies exactly on the frustum's edge.
                const Vector3 p = light.position + c.d * light_axis(light) +
                                  float(c.across * c.d * tanHalf) * light_row(light, 0);
                double m[4], s[4];
                apply(mask, p, m);
                EXPECT_NEAR(m[0], 0.0075 * c.d, 1e-3) << "s = 0.0075 z'";
                EXPECT_NEAR(m[2], 0.0075 * c.across * c.d * tanHalf, 1e-3) << "r = 0.0075 x'";
                EXPECT_NEAR(m[3], 1.0, 1e-6);
                EXPECT_EQ(m[0] >= 0.5, c.mask);
                // Points the mask rejects have no expected pattern coordinate. The mask is needed
                // because s / q is unchanged when both signs flip, so the quotient can't tell
                // front from back.
                if (c.spotS < 0) continue;
                apply(spot, p, s);
                EXPECT_LT(s[3], 0.0) << "the lit side arrives through a negative q";
                EXPECT_NEAR(s[0] / s[3], c.spotS, 1e-4);
                // The offset runs along R0, across the pattern's s, so t stays at the centre for
                // every point checked.
                EXPECT_NEAR(s[1] / s[3], 0.5, 1e-4);
            }
        }
    }
    EXPECT_EQ(fakegl::matrix_mode(), GLenum(GL_TEXTURE));
    EXPECT_EQ(fakegl::active_unit(), 3);
}

}  // namespace
