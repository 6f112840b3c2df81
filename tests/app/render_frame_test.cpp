// A whole frame through the application's frame on the fake platform and fake GL:
// nothing without a renderer; otherwise the passes in their order, the lights at
// the animation clock's pose, the lit flags false afterwards, depth writes back on
// and one swap at the end.
#include <gtest/gtest.h>

#include <cmath>

#include "fakes/fake_platform.h"
#include "app/frame_timer.h"
#include "app/main_frame.h"
#include "support/gl_log.h"
#include "scene/lighting.h"
#include "support/scene_fixture.h"

namespace {

using scenetest::Draw;
using scenetest::logged_draws;

AppOptions window_options()
{
    AppOptions options;
    options.window = true;
    return options;
}

TEST(FrameWithoutRendererTest, DrawsNothing)
{
    fakegl::reset();
    fakegl::load_extensions("GL_ARB_multitexture");  // the required lines are missing
    FakePlatform platform;
    CMainFrame frame(platform, window_options());
    ASSERT_EQ(frame.m_renderer, nullptr);
    fakegl::clear_log();
    frame.RenderFrame();
    EXPECT_TRUE(fakegl::calls().empty());
    EXPECT_EQ(platform.swaps, 0);
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakegl::reset();
        fakegl::load_extensions(scenetest::DEMO_EXTENSIONS);
        set_fixed_frame_time(0.25f);
        frame = new CMainFrame(platform, window_options());
        ASSERT_NE(frame->m_renderer, nullptr);
        ASSERT_EQ(frame->m_quads.Count(), ROOM_QUAD_COUNT);
        fakegl::clear_log();
    }
    void TearDown() override
    {
        frame->OnClose();
        delete frame;
        set_fixed_frame_time(0.0f);
    }
    FakePlatform platform;
    CMainFrame* frame = nullptr;
};

TEST_F(FrameTest, PassesInOrderAndStateBetweenFrames)
{
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        fakegl::clear_log();
        frame->RenderFrame();
        EXPECT_EQ(platform.swaps, n + 1);

        // The lights stand where the clock puts them.
        const float t = animation_time;
        EXPECT_NEAR(frame->m_lights[0].position.x, 420 * std::cos(t), 1e-3);
        EXPECT_NEAR(frame->m_lights[1].position.z, 420 * std::cos(0.73f * t), 1e-3);
        EXPECT_FLOAT_EQ(frame->m_lights[0].pitch, 61 * t);

        int lit = 0;
        for (const SpotLight& light : frame->m_lights) {
            for (Quad* q : frame->m_quads) lit += quad_in_front(*q, light);
        }
        for (Quad* q : frame->m_quads) EXPECT_FALSE(q->lit);

        // Lighting quads, six ambient quads, three lamp primitives per light, two
        // coronas, then the counter's digits.
        const std::vector<Draw> draws = logged_draws();
        const size_t lamps = size_t(lit) + ROOM_QUAD_COUNT;
        ASSERT_GE(draws.size(), lamps + 6 + 2 + 1);
        for (int i = 0; i < lit; ++i) EXPECT_EQ(draws[i].mode, "GL_QUADS");
        for (size_t i = size_t(lit); i < lamps; ++i) {
            EXPECT_EQ(draws[i].mode, "GL_QUADS");
            EXPECT_FLOAT_EQ(draws[i].vertices.at(0).color[0] * draws[i].vertices.at(0).color[3],
                            0.13f) << "ambient colour of draw " << i;
            EXPECT_TRUE(draws[i].depthTest);
        }
        EXPECT_EQ(draws[lamps].mode, "GL_TRIANGLE_STRIP");
        EXPECT_EQ(draws[lamps + 5].mode, "GL_TRIANGLE_FAN");
        for (size_t i = lamps + 6; i < lamps + 8; ++i) {
            EXPECT_FALSE(draws[i].depthMask) << "corona " << i;
            EXPECT_TRUE(draws[i].depthTest) << "corona " << i;
        }
        for (size_t i = lamps + 8; i < draws.size(); ++i) EXPECT_FALSE(draws[i].depthTest);
        EXPECT_TRUE(fakegl::depth_mask());
    }
}

TEST_F(FrameTest, ProjectionAndDepthSetUp)
{
    frame->m_showFps = false;
    frame->RenderFrame();
    // Without the counter the projection is still the frame's perspective.
    const std::vector<float> p = fakegl::matrix(GL_PROJECTION);
    const double f = 1.0 / std::tan(37.5 * M_PI / 180.0);
    EXPECT_NEAR(p[5], f, 1e-5);
    EXPECT_NEAR(p[0], f * 768.0 / 1024.0, 1e-5);
    EXPECT_NEAR(p[11], -1.0, 1e-6);
    EXPECT_TRUE(fakegl::is_enabled(GL_DEPTH_TEST));
    EXPECT_EQ(fakegl::depth_func(), GLenum(GL_LEQUAL));
    EXPECT_TRUE(fakegl::depth_mask());
    EXPECT_EQ(fakegl::count_named("glClear"), 1u);
    EXPECT_EQ(fakegl::calls_named("glClear").at(0).find("GL_COLOR_BUFFER_BIT"), std::string::npos)
        << "the colour buffer is never cleared";
    // No counter: the last draws are the coronas.
    const std::vector<Draw> draws = logged_draws();
    ASSERT_FALSE(draws.empty());
    EXPECT_FALSE(draws.back().depthMask);
}

}  // namespace
