// GL calls of steady frames, on the fake platform and the recording fake GL.
//
// The render state manager promises that a frame pays only for the state that really
// changes between two draws: no bind, enable, disable, texture-environment or blend call
// that leaves things as they were, and, between two draws, no call the second draw does
// not need. The checker below replays the call log against a mirror of that state and
// counts what each draw-to-draw step should have cost.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "app/frame_timer.h"
#include "app/main_frame.h"
#include "fakes/fake_gl.h"
#include "support/gl_log.h"

namespace {

using scenetest::Call;

constexpr const char* DEMO_EXTENSIONS =
    "GL_ARB_multitexture GL_ARB_texture_env_combine GL_ARB_texture_env_dot3 "
    "GL_ARB_texture_env_crossbar GL_EXT_texture3D GL_EXT_texture_edge_clamp";
constexpr int UNITS = 4;

// The state the manager owns, as far as the log shows it. A unit's texture is the name
// bound since its target was enabled: after a disable the unit holds none, so binding
// again on re-enabling is a change, as the manager sees it.
struct Unit {
    std::string target;  // enabled texture target, empty for none
    std::string texture;
    std::map<std::string, std::string> env;  // GL_TEXTURE_ENV parameters as last set

    bool operator==(const Unit& o) const
    {
        return target == o.target && texture == o.texture && env == o.env;
    }
};

struct Mirror {
    int active = 0;
    Unit units[UNITS];
    bool blend = false;
    std::string blendSrc = "GL_ONE", blendDst = "GL_ZERO";
    std::map<std::string, bool> caps[UNITS];  // other capabilities (per unit for texgen)
};

// What one draw-to-draw step cost, by kind of call (active-unit switches aside).
struct Cost {
    int textureSwitches = 0;  // glEnable / glDisable of a texture target
    int binds = 0;
    int texEnv = 0;
    int blend = 0;            // glEnable / glDisable of GL_BLEND and glBlendFunc

    bool operator==(const Cost& o) const
    {
        return textureSwitches == o.textureSwitches && binds == o.binds && texEnv == o.texEnv &&
               blend == o.blend;
    }
};

std::ostream& operator<<(std::ostream& out, const Cost& c)
{
    return out << "{switches " << c.textureSwitches << ", binds " << c.binds << ", texenv "
               << c.texEnv << ", blend " << c.blend << "}";
}

// Calls needed to go from the state of one draw to the next, by the manager's rules.
Cost promised(const Mirror& a, const Mirror& b)
{
    Cost cost;
    for (int i = 0; i < UNITS; ++i) {
        const Unit& u = a.units[i];
        const Unit& v = b.units[i];
        if (u.target.empty() && !v.target.empty()) {
            cost.textureSwitches += 1;
            cost.binds += 1;
        } else if (!u.target.empty() && v.target.empty()) {
            cost.textureSwitches += 1;
        } else if (u.target != v.target) {
            cost.textureSwitches += 2;
            cost.binds += 1;
        } else if (u.texture != v.texture) {
            cost.binds += 1;
        }
        if (u.env != v.env) {
            // A mode change issues the whole set-up of the new mode.
            const auto mode = v.env.find("GL_TEXTURE_ENV_MODE");
            const bool combine = mode != v.env.end() && mode->second == "GL_COMBINE_ARB";
            const auto fn = v.env.find("GL_COMBINE_RGB_ARB");
            const bool three = combine && fn != v.env.end() && fn->second == "GL_INTERPOLATE_ARB";
            cost.texEnv += !combine ? 1 : three ? 9 : 7;
        }
    }
    if (a.blend != b.blend) cost.blend += 1;
    if (b.blend && (a.blendSrc != b.blendSrc || a.blendDst != b.blendDst)) cost.blend += 1;
    return cost;
}

struct Report {
    std::vector<std::string> faults;
    int draws = 0;
    int stateCalls = 0;  // every call of the kinds the manager owns, active unit included
};

// Replays calls[from..] from `mirror`, which it leaves at the state after the last call.
// The first draw-to-draw step is measured from the draw state in `mirror` when
// `haveDraw` is set.
Report check_calls(const std::vector<Call>& calls, size_t from, Mirror& mirror, bool haveDraw)
{
    Report report;
    Mirror atLastDraw = mirror;
    Cost spent;
    auto fault = [&](size_t i, const std::string& why) {
        std::ostringstream line;
        line << "call " << i << " " << calls[i].name << "(";
        for (size_t k = 0; k < calls[i].args.size(); ++k)
            line << (k ? ", " : "") << calls[i].args[k];
        line << "): " << why;
        report.faults.push_back(line.str());
    };
    for (size_t i = from; i < calls.size(); ++i) {
        const Call& c = calls[i];
        Unit& unit = mirror.units[mirror.active];
        if (c.name == "glActiveTextureARB") {
            ++report.stateCalls;
            const int to = std::stoi(c.args.at(0).substr(std::string("GL_TEXTURE").size()));
            if (to == mirror.active) fault(i, "unit already active");
            mirror.active = to;
        } else if ((c.name == "glEnable" || c.name == "glDisable") &&
                   (c.args.at(0) == "GL_TEXTURE_2D" || c.args.at(0) == "GL_TEXTURE_3D")) {
            ++report.stateCalls;
            ++spent.textureSwitches;
            if (c.name == "glEnable") {
                if (unit.target == c.args[0]) fault(i, "target already enabled");
                if (!unit.target.empty() && unit.target != c.args[0])
                    fault(i, "a second target enabled on the unit");
                unit.target = c.args[0];
            } else {
                if (unit.target != c.args[0]) fault(i, "target not enabled");
                unit.target.clear();
            }
            unit.texture.clear();
        } else if (c.name == "glBindTexture") {
            ++report.stateCalls;
            ++spent.binds;
            if (unit.target != c.args.at(0)) fault(i, "bind on a target the unit has not enabled");
            else if (unit.texture == c.args.at(1)) fault(i, "texture already bound");
            unit.texture = c.args.at(1);
        } else if (c.name == "glTexEnvi") {
            // One mode's set-up is a run of calls that starts with the mode itself; the
            // run is redundant when it leaves the unit's environment as it was.
            const std::map<std::string, std::string> before = unit.env;
            size_t end = i;
            while (end < calls.size() && calls[end].name == "glTexEnvi" &&
                   (end == i || calls[end].args.at(1) != "GL_TEXTURE_ENV_MODE")) {
                unit.env[calls[end].args.at(1)] = calls[end].args.at(2);
                ++end;
            }
            report.stateCalls += int(end - i);
            spent.texEnv += int(end - i);
            if (c.args.at(1) != "GL_TEXTURE_ENV_MODE") fault(i, "set-up without the mode");
            if (unit.env == before) fault(i, "environment already set so");
            i = end - 1;
        } else if ((c.name == "glEnable" || c.name == "glDisable") && c.args.at(0) == "GL_BLEND") {
            ++report.stateCalls;
            ++spent.blend;
            const bool on = c.name == "glEnable";
            if (mirror.blend == on) fault(i, "blending already so");
            mirror.blend = on;
        } else if (c.name == "glBlendFunc") {
            ++report.stateCalls;
            ++spent.blend;
            if (mirror.blendSrc == c.args.at(0) && mirror.blendDst == c.args.at(1))
                fault(i, "blend factors already set");
            mirror.blendSrc = c.args.at(0);
            mirror.blendDst = c.args.at(1);
        } else if ((c.name == "glEnable" || c.name == "glDisable") &&
                   c.args.at(0) != "GL_DEPTH_TEST") {
            // Texture generation and the like, set by the frame itself. The depth test
            // is left out: the frame turns it on at every start, since the counter
            // turns it off.
            const bool on = c.name == "glEnable";
            const bool perUnit = c.args.at(0).rfind("GL_TEXTURE_GEN_", 0) == 0;
            auto& caps = mirror.caps[perUnit ? mirror.active : 0];
            if (caps.count(c.args[0]) && caps[c.args[0]] == on) fault(i, "capability already so");
            caps[c.args[0]] = on;
        } else if (c.name == "glBegin") {
            ++report.draws;
            if (haveDraw) {
                const Cost want = promised(atLastDraw, mirror);
                if (!(spent == want)) {
                    std::ostringstream why;
                    why << "the step to this draw cost " << spent << ", the state change needs "
                        << want;
                    fault(i, why.str());
                }
            }
            haveDraw = true;
            atLastDraw = mirror;
            spent = Cost();
        }
    }
    return report;
}

std::string join(const std::vector<std::string>& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size() && i < 12; ++i) out += "  " + lines[i] + "\n";
    if (lines.size() > 12) out += "  ...\n";
    return out;
}

// ---------------------------------------------------------------- whole frames

struct FrameRun {
    const char* name;
    float frameTime;  // seconds per frame, fixed
    int frames;
    bool showFps;
    bool flyForward;  // hold the up arrow, so the camera moves through the room
};

class SteadyFrameTest : public ::testing::TestWithParam<FrameRun> {};

TEST_P(SteadyFrameTest, PaysOnlyForStateThatChanges)
{
    const FrameRun& run = GetParam();
    fakegl::reset();
    fakegl::load_extensions(DEMO_EXTENSIONS);
    set_fixed_frame_time(run.frameTime);
    FakePlatform platform;
    AppOptions options;
    options.window = true;
    CMainFrame frame(platform, options);
    ASSERT_NE(frame.m_renderer, nullptr);
    // With textures missing the frame would draw less and prove less.
    ASSERT_GE(frame.m_woodTex, 0) << "the textures are not in the build's Textures folder";
    ASSERT_GE(frame.m_brickBumpTex, 0);
    frame.m_showFps = run.showFps;
    if (run.flyForward) frame.m_keys[VK_UP] = true;

    // The manager's record starts from the context's own state: nothing enabled.
    Mirror mirror;
    mirror.active = fakegl::active_unit();
    for (int u = 0; u < UNITS; ++u) {
        ASSERT_FALSE(fakegl::is_enabled(GL_TEXTURE_2D, u));
        ASSERT_FALSE(fakegl::is_enabled(GL_TEXTURE_3D, u));
    }
    ASSERT_FALSE(fakegl::is_enabled(GL_BLEND));

    bool haveDraw = false;
    std::set<int> stateCallsPerFrame;
    for (int n = 0; n < run.frames; ++n) {
        fakegl::clear_log();
        frame.RenderFrame();
        const Report report = check_calls(scenetest::logged_calls(), 0, mirror, haveDraw);
        haveDraw = true;
        ASSERT_TRUE(report.faults.empty())
            << "frame " << n << ":\n" << join(report.faults);
        ASSERT_GT(report.draws, 6 + 6 + 2) << "frame " << n;
        stateCallsPerFrame.insert(report.stateCalls);
    }
    // Over this many frames the lights reach other quads, so the check saw more than
    // one frame layout.
    if (run.frames > 100) {
        EXPECT_GT(stateCallsPerFrame.size(), 1u);
    }
    frame.OnClose();
    set_fixed_frame_time(0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SteadyFrameTest,
    ::testing::Values(FrameRun{"Counter", 0.01f, 5, true, false},
                      FrameRun{"NoCounter", 0.01f, 5, false, false},
                      FrameRun{"LightsSweepTheRoom", 0.05f, 400, true, false},
                      FrameRun{"FlyingThroughTheRoom", 0.02f, 200, true, true}),
    [](const ::testing::TestParamInfo<FrameRun>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the checker itself

// Each wasteful sequence must be caught, or the frame check above proves nothing.
struct Waste {
    const char* name;
    void (*calls)();
};

class CheckerTest : public ::testing::TestWithParam<Waste> {};

TEST_P(CheckerTest, CatchesWaste)
{
    fakegl::reset();
    fakegl::load_extensions(DEMO_EXTENSIONS);
    fakegl::clear_log();
    // A sound first draw: unit 0 with a 2D texture, modulate, no blending.
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 5);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBegin(GL_QUADS);
    glEnd();
    GetParam().calls();
    glBegin(GL_QUADS);
    glEnd();
    Mirror mirror;
    const Report report = check_calls(scenetest::logged_calls(), 0, mirror, false);
    EXPECT_EQ(report.draws, 2);
    EXPECT_FALSE(report.faults.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Wastes, CheckerTest,
    ::testing::Values(
        Waste{"SameTextureAgain", [] { glBindTexture(GL_TEXTURE_2D, 5); }},
        Waste{"EnableTwice", [] { glEnable(GL_TEXTURE_2D); }},
        Waste{"DisableAndEnableBetweenDraws",
              [] {
                  glDisable(GL_TEXTURE_2D);
                  glEnable(GL_TEXTURE_2D);
                  glBindTexture(GL_TEXTURE_2D, 5);
              }},
        Waste{"SameModeAgain", [] { glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE); }},
        Waste{"ModeThereAndBack",
              [] {
                  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
                  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
              }},
        Waste{"BlendOffWhenOff", [] { glDisable(GL_BLEND); }},
        Waste{"SameFactorsAgain",
              [] {
                  glBlendFunc(GL_ONE, GL_ONE);
                  glBlendFunc(GL_ONE, GL_ONE);
              }},
        Waste{"FactorsWithoutBlending", [] { glBlendFunc(GL_ONE, GL_ONE); }},
        Waste{"SameUnitAgain", [] { glActiveTextureARB(GL_TEXTURE0_ARB); }},
        Waste{"BindOnADisabledUnit",
              [] {
                  glActiveTextureARB(GL_TEXTURE1_ARB);
                  glBindTexture(GL_TEXTURE_2D, 6);
              }}),
    [](const ::testing::TestParamInfo<Waste>& info) { return std::string(info.param.name); });

}  // namespace
