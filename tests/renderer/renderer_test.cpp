// Renderer against the recording fake GL: the texture list and its IDs, the settings,
// and Apply's exact call sequences as (state before, requests) -> calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "renderer/renderer.h"
#include "renderer/texture.h"
#include "support/gl_calls.h"

namespace {

using Draw = std::function<void(Renderer&)>;

// Zeroed pixels on the heap for AddTextureFromMemory. The tests never free them, because the
// buffer passes to the Renderer; a local array would not do in its place.
unsigned char* bytes(size_t n)
{
    unsigned char* p = static_cast<unsigned char*>(std::calloc(n, 1));
    return p;
}

// ---------------------------------------------------------------- texture list

TEST(RendererTextures, IdsInCreationOrder)
{
    // The fake has to be started before the Renderer is made, because the Renderer takes its
    // number of units from what the fake reports.
    fake_gl_start(4);
    Renderer r;
    EXPECT_EQ(r.AddAttenuationTexture(4), TEX_ATTENUATION);
    EXPECT_EQ(r.AddSpotTexture(4), TEX_SPOT);
    EXPECT_EQ(r.AddTextureFromMemory(bytes(2), 2, 1, 1), TEX_FRONT_MASK);
    // A file that does not load takes no ID; the next texture gets the one it would have had.
    EXPECT_EQ(r.AddTexture("no-such-file.png"), -1);
    EXPECT_EQ(r.AddTexture("no-such-file.xyz"), -1);
    // The result is 3 and not 5: the two failed loads before it left no gap in the list.
    EXPECT_EQ(r.AddTextureFromMemory(bytes(4), 2, 2, 1), 3);
    EXPECT_EQ(r.TextureCount(), 4u);
    // Generators that cannot make anything take no ID either.
    EXPECT_EQ(r.AddSpotTexture(0), -1);
    EXPECT_EQ(r.AddAttenuationTexture(0), -1);
    EXPECT_EQ(r.TextureCount(), 4u);
    EXPECT_EQ(r.GetTexture(-1), nullptr);
    // With four textures the valid IDs are 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(r.GetTexture(4), nullptr);
    EXPECT_EQ(r.GetTexture(TEX_ATTENUATION)->m_target, GLenum(GL_TEXTURE_3D));
}

TEST(RendererTextures, ListGrowsPastThirtyTwo)
{
    fake_gl_start(4);
    Renderer r;
    std::vector<const Texture*> made;
    // The texture made at i = 31 is the 32nd and just fills the first capacity. The 33rd doubles
    // it to 64.
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(r.AddTextureFromMemory(bytes(1), 1, 1, 1), i);
        made.push_back(r.GetTexture(i));
        if (i == 31) {
            EXPECT_EQ(r.TextureCapacity(), 32u);
        }
    }
    EXPECT_EQ(r.TextureCapacity(), 64u);
    // Growing must not move the textures themselves, since callers may hold the pointer that
    // GetTexture gave them.
    for (int i = 0; i < 33; ++i) EXPECT_EQ(r.GetTexture(i), made[size_t(i)]) << i;
}

TEST(RendererTextures, SettingsReachTheTexture)
{
    fake_gl_start(4);
    Renderer r;
    const TextureID id = r.AddTextureFromMemory(bytes(4), 2, 2, 1);
    r.SetWrap(id, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    r.SetFilter(id, GL_NEAREST);
    r.SetInternalFormat(id, GL_RGB5);
    const Texture* t = r.GetTexture(id);
    EXPECT_EQ(t->m_wrapS, GLenum(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(t->m_wrapT, GLenum(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(t->m_wrapR, GLenum(GL_REPEAT)) << "SetWrap cannot set R";
    EXPECT_EQ(t->m_minFilter, GLenum(GL_NEAREST));
    EXPECT_EQ(t->m_magFilter, GLenum(GL_NEAREST));
    EXPECT_EQ(t->m_internalFormat, GLenum(GL_RGB5));
    EXPECT_TRUE(r.MakeNormalMap(id));
    // The comparison covers the whole word, so MakeNormalMap may set this flag and no other.
    EXPECT_EQ(t->m_flags, uint32_t(TEXTURE_NORMAL_MAP));
}

// The demo passes -1 when a file is missing; nothing may happen then.
TEST(RendererTextures, SettingsIgnoreIdsWithoutTexture)
{
    fake_gl_start(4);
    Renderer r;
    // The only texture here has ID 0, which makes 1 the first ID past the end in the loop below.
    const TextureID volume = r.AddAttenuationTexture(2);
    // Creating the texture may have been recorded as well. Clearing now lets the last check speak
    // for the settings alone.
    fake_gl_clear();
    for (TextureID id : {-1, 1, 1000, -7}) {
        r.SetWrap(id, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        r.SetFilter(id, GL_NEAREST);
        r.SetInternalFormat(id, GL_RGB5);
        EXPECT_FALSE(r.MakeNormalMap(id)) << id;
    }
    EXPECT_FALSE(r.MakeNormalMap(volume)) << "a 3D texture has no height map";
    // The volume still has its own filter, so none of the GL_NEAREST requests for other IDs landed
    // on it.
    EXPECT_EQ(r.GetTexture(volume)->m_minFilter, GLenum(GL_LINEAR));
    EXPECT_TRUE(fake_gl_calls().empty());
}

TEST(RendererTextures, UploadTexturesOnce)
{
    fake_gl_start(4);
    Renderer r;
    r.AddAttenuationTexture(2);
    r.AddTextureFromMemory(bytes(1), 1, 1, 1);
    fake_gl_clear();
    EXPECT_TRUE(r.UploadTextures());
    EXPECT_EQ(fake_gl_count("glGenTextures"), 2u);
    // The fake hands out names from 1 upwards, so this also shows that textures are uploaded in
    // the order of their IDs.
    EXPECT_EQ(r.GetTexture(0)->m_name, 1);
    EXPECT_EQ(r.GetTexture(1)->m_name, 2);
    fake_gl_clear();
    // Both textures have a name by now, and the second call has to skip them instead of making new
    // names and losing the old ones.
    EXPECT_TRUE(r.UploadTextures());
    EXPECT_TRUE(fake_gl_calls().empty()) << "nothing left to upload";
}

TEST(RendererUnits, CountFromTheDriver)
{
    struct Case {
        int driverUnits;
        bool multitexture;
        int expected;
    };
    // Eight units stay eight and are not cut to the four that the requests can fill. Without
    // multitexturing there is one unit, whatever number the driver gives.
    const Case cases[] = {{4, true, 4}, {8, true, 8}, {2, true, 2}, {4, false, 1}};
    for (const Case& c : cases) {
        fake_gl_start(c.driverUnits, c.multitexture);
        Renderer r;
        EXPECT_EQ(r.UnitCount(), c.expected) << c.driverUnits << " " << c.multitexture;
    }
}

TEST(RendererUnits, SetActiveUnitSwitchesOnce)
{
    fake_gl_start(4);
    Renderer r;
    fake_gl_clear();
    r.SetActiveUnit(2);
    // The Renderer remembers the active unit, so the repeated call must not reach GL.
    r.SetActiveUnit(2);
    EXPECT_EQ(fake_gl_calls(), Calls({"glActiveTextureARB(GL_TEXTURE2_ARB)"}));
    EXPECT_EQ(r.ActiveUnit(), 2);
    fake_gl_clear();
    r.SetActiveUnit(0);
    EXPECT_EQ(fake_gl_calls(), Calls({"glActiveTextureARB(GL_TEXTURE0_ARB)"}));

    // The Renderer above keeps the units it was made with, so the case without multitexturing
    // needs a restarted fake and a new object.
    fake_gl_start(4, false);
    Renderer single;
    fake_gl_clear();
    single.SetActiveUnit(2);
    EXPECT_TRUE(fake_gl_calls().empty()) << "no unit switch without multitexturing";
    // The request for unit 2 is dropped and not remembered; otherwise ActiveUnit would name a unit
    // that does not exist.
    EXPECT_EQ(single.ActiveUnit(), 0);
}

// ---------------------------------------------------------------- Apply

// Textures of every test below: GL names are ID + 1 after the upload.
//   0 volume (3D), 1 spot (2D), 2 mask (2D), 3 normal map (2D), 4 base (2D)
constexpr TextureID VOLUME = 0, SPOT = 1, MASK = 2, NORMALS = 3, BASE = 4;

// The order of creation gives the textures the IDs of the constants above. The constructor uploads
// them and then clears the record, so a test sees only the calls of its own draws. The fake must
// have been started before a Scene is made.
struct Scene {
    Renderer renderer;
    Scene()
    {
        renderer.AddAttenuationTexture(2);
        renderer.AddSpotTexture(4);
        renderer.AddTextureFromMemory(bytes(2), 2, 1, 1);
        // Two by two texels with three channels take 12 bytes.
        renderer.AddTextureFromMemory(bytes(12), 2, 2, 3);
        renderer.AddTextureFromMemory(bytes(12), 2, 2, 3);
        renderer.UploadTextures();
        fake_gl_clear();
    }
};

// Requests hold for one Apply, so each draw states its full set again. The four arguments go to
// units 0 to 3, and the dot product on unit 0 reads the normal map of unit 1 as its next texture.
void lighting(Renderer& r)
{
    r.SetTextures(VOLUME, NORMALS, SPOT, MASK);
    r.SetTexEnvModes(ENV_DOT3_TEXTURE_NEXT, ENV_MODULATE_PRIMARY, ENV_MODULATE, ENV_MODULATE);
}

// The same units as in the plain lighting pass, so whatever this draw adds in calls comes from
// blending alone.
void lit_again(Renderer& r)
{
    lighting(r);
    r.SetBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE);
}

// Only unit 0 is requested. After a lighting pass the other three units have no request and go
// dark.
void base(Renderer& r) { r.SetTexture(BASE); }
void spot(Renderer& r) { r.SetTexture(SPOT); }
void volume(Renderer& r) { r.SetTexture(VOLUME); }
// Makes no request at all, which shows what Apply puts back after an earlier draw.
void nothing(Renderer&) {}
void text(Renderer& r)
{
    r.SetTexture(BASE);
    r.SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}
// GL_ONE with GL_ZERO gives the same picture as no blending, so Apply is expected to disable it
// and not to send these factors.
void opaque(Renderer& r)
{
    r.SetTexture(BASE);
    r.SetBlendFunc(GL_ONE, GL_ZERO);
}

// Unit 0 is already active in a new Scene, so the list starts without a unit switch. The bound
// names are the IDs plus one: NORMALS is 3 and is bound as 4. Units 2 and 3 ask for ENV_MODULATE,
// which is current from the start, so they make no environment calls.
const Calls LIGHTING_FIRST = {
    "glEnable(GL_TEXTURE_3D)",
    "glBindTexture(GL_TEXTURE_3D, 1)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_DOT3_RGBA_ARB)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_TEXTURE0_ARB)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE1_ARB)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_SRC_COLOR)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 1)",
    "glActiveTextureARB(GL_TEXTURE1_ARB)",
    "glEnable(GL_TEXTURE_2D)",
    "glBindTexture(GL_TEXTURE_2D, 4)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_MODULATE)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PREVIOUS_ARB)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_PRIMARY_COLOR_ARB)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_SRC_COLOR)",
    "glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 1)",
    "glActiveTextureARB(GL_TEXTURE2_ARB)",
    "glEnable(GL_TEXTURE_2D)",
    "glBindTexture(GL_TEXTURE_2D, 2)",
    "glActiveTextureARB(GL_TEXTURE3_ARB)",
    "glEnable(GL_TEXTURE_2D)",
    "glBindTexture(GL_TEXTURE_2D, 3)",
};

// One row of the table: the draws that lead to the starting state, the draw under test, and the
// exact calls its Apply must make, in order.
struct ApplyCase {
    const char* name;
    std::vector<Draw> before;  // applied first, their calls not checked
    Draw draw;
    Calls expected;
};

TEST(RendererApply, CallsOnlyForWhatChanged)
{
    // Apply still selects each unit that has a texture, even when nothing on it changes. The list
    // starts with unit 0 because the pass before ended on unit 3.
    const Calls allFourUnits = {"glActiveTextureARB(GL_TEXTURE0_ARB)",
                                "glActiveTextureARB(GL_TEXTURE1_ARB)",
                                "glActiveTextureARB(GL_TEXTURE2_ARB)",
                                "glActiveTextureARB(GL_TEXTURE3_ARB)"};
    const ApplyCase cases[] = {
        {"first texture on unit 0", {}, base,
         {"glEnable(GL_TEXTURE_2D)", "glBindTexture(GL_TEXTURE_2D, 5)"}},
        {"same unit-0 texture again", {base}, base, {}},
        {"nothing requested from the start", {}, nothing, {}},
        {"lighting pass from the start", {}, lighting, LIGHTING_FIRST},
        {"lighting pass again: only the unit steps", {lighting}, lighting, allFourUnits},
        {"second lit quad: blend added, no combiner calls", {lighting}, lit_again,
         {"glActiveTextureARB(GL_TEXTURE0_ARB)", "glActiveTextureARB(GL_TEXTURE1_ARB)",
          "glActiveTextureARB(GL_TEXTURE2_ARB)", "glActiveTextureARB(GL_TEXTURE3_ARB)",
          "glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE)", "glEnable(GL_BLEND)"}},
        {"no requests after a lit quad: units dark, blending off, modes kept",
         {lit_again}, nothing,
         {"glActiveTextureARB(GL_TEXTURE0_ARB)", "glDisable(GL_TEXTURE_3D)",
          "glActiveTextureARB(GL_TEXTURE1_ARB)", "glDisable(GL_TEXTURE_2D)",
          "glActiveTextureARB(GL_TEXTURE2_ARB)", "glDisable(GL_TEXTURE_2D)",
          "glActiveTextureARB(GL_TEXTURE3_ARB)", "glDisable(GL_TEXTURE_2D)",
          "glDisable(GL_BLEND)"}},
        {"ambient pass after lighting: unit 0 back to 2D and GL_MODULATE", {lighting}, base,
         {"glActiveTextureARB(GL_TEXTURE0_ARB)", "glDisable(GL_TEXTURE_3D)",
          "glEnable(GL_TEXTURE_2D)", "glBindTexture(GL_TEXTURE_2D, 5)",
          "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE)",
          "glActiveTextureARB(GL_TEXTURE1_ARB)", "glDisable(GL_TEXTURE_2D)",
          "glActiveTextureARB(GL_TEXTURE2_ARB)", "glDisable(GL_TEXTURE_2D)",
          "glActiveTextureARB(GL_TEXTURE3_ARB)", "glDisable(GL_TEXTURE_2D)"}},
        {"2D to 3D on unit 0", {spot}, volume,
         {"glDisable(GL_TEXTURE_2D)", "glEnable(GL_TEXTURE_3D)",
          "glBindTexture(GL_TEXTURE_3D, 1)"}},
        {"3D to 2D on unit 0", {volume}, spot,
         {"glDisable(GL_TEXTURE_3D)", "glEnable(GL_TEXTURE_2D)",
          "glBindTexture(GL_TEXTURE_2D, 2)"}},
        {"between two 2D textures only the bind", {spot}, base,
         {"glBindTexture(GL_TEXTURE_2D, 5)"}},
        {"blending on with the text's factors", {base}, text,
         {"glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)", "glEnable(GL_BLEND)"}},
        {"blending off costs one disable", {text}, opaque,
         {"glDisable(GL_BLEND)"}},
        {"the earlier factors again cost one enable", {text, base}, text,
         {"glEnable(GL_BLEND)"}},
        {"same blending again", {text}, text, {}},
    };
    // Each row gets a restarted fake and a new Scene, so no row depends on the ones before it.
    for (const ApplyCase& c : cases) {
        fake_gl_start(4);
        Scene s;
        // Each earlier draw gets its own Apply, and not one for all of them. In the row with text
        // and then base, the second Apply turns blending off while the factors stay known, so
        // asking for them again costs only the enable.
        for (const Draw& d : c.before) {
            d(s.renderer);
            s.renderer.Apply();
        }
        // Only the calls of the draw under test may be compared, so those of the earlier draws are
        // dropped here.
        fake_gl_clear();
        c.draw(s.renderer);
        EXPECT_TRUE(s.renderer.Apply());
        EXPECT_EQ(fake_gl_calls(), c.expected) << c.name;
    }
}

// A unit whose texture went away and comes back with its old mode makes no
// texture-environment call; a different mode does.
TEST(RendererApply, ModeKeptWhileUnitDark)
{
    fake_gl_start(4);
    Scene s;
    Renderer& r = s.renderer;
    // Texture and mode are both requested again on each use, because neither request survives an
    // Apply.
    auto replaceOnUnit0 = [&] {
        r.SetTexture(BASE);
        r.SetTexEnvModes(ENV_REPLACE, ENV_MODULATE, ENV_MODULATE, ENV_MODULATE);
        r.Apply();
    };
    replaceOnUnit0();
    r.Apply();  // unit 0 dark
    fake_gl_clear();
    replaceOnUnit0();
    // The texture has to be bound again after the dark draw, but GL_REPLACE was never undone in
    // GL, so no glTexEnvi may appear.
    EXPECT_EQ(fake_gl_calls(), Calls({"glEnable(GL_TEXTURE_2D)", "glBindTexture(GL_TEXTURE_2D, 5)"}));
    EXPECT_EQ(r.CurrentMode(0), ENV_REPLACE);
    fake_gl_clear();
    r.SetTexture(BASE);
    r.SetTexEnvModes(ENV_ADD, ENV_MODULATE, ENV_MODULATE, ENV_MODULATE);
    r.Apply();
    // The texture is still bound and its target still enabled from the draw before, so the mode is
    // the only change left.
    EXPECT_EQ(fake_gl_calls(), Calls({"glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD)"}));
}

// The exact calls of every mode, set on unit 1 so that "this" and "next" unit differ
// from the defaults; values outside 1..10 make no call but become current.
TEST(RendererApply, EveryTexEnvMode)
{
    const std::string env = "glTexEnvi(GL_TEXTURE_ENV, ";
    // Builds the calls expected for a combiner mode, in the exact order they are made. Two sources
    // give 7 calls and a third gives 9; s2 is null when the function takes only two. Each list
    // ends by setting the scale to 1.
    auto combine = [&](const char* function, const char* s0, const char* s1, const char* s2) {
        Calls c = {env + "GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB)",
                   env + "GL_COMBINE_RGB_ARB, " + function + ")",
                   env + "GL_SOURCE0_RGB_ARB, " + s0 + ")",
                   env + "GL_OPERAND0_RGB_ARB, GL_SRC_COLOR)",
                   env + "GL_SOURCE1_RGB_ARB, " + s1 + ")",
                   env + "GL_OPERAND1_RGB_ARB, GL_SRC_COLOR)"};
        if (s2) {
            c.push_back(env + "GL_SOURCE2_RGB_ARB, " + s2 + ")");
            c.push_back(env + "GL_OPERAND2_RGB_ARB, GL_SRC_COLOR)");
        }
        c.push_back(env + "GL_RGB_SCALE_ARB, 1)");
        return c;
    };
    struct Case {
        TexEnvMode mode;
        Calls calls;
    };
    // On unit 1 the unit's own texture is GL_TEXTURE1_ARB and the next one is GL_TEXTURE2_ARB. On
    // unit 0 a mode that always named the first two units would pass unnoticed.
    const Case cases[] = {
        {ENV_MODULATE, {}},  // already current
        {ENV_MODULATE_PRIMARY, combine("GL_MODULATE", "GL_PREVIOUS_ARB", "GL_PRIMARY_COLOR_ARB", nullptr)},
        {ENV_MODULATE_TEXTURE_NEXT, combine("GL_MODULATE", "GL_TEXTURE1_ARB", "GL_TEXTURE2_ARB", nullptr)},
        {ENV_MODULATE_PREVIOUS_NEXT, combine("GL_MODULATE", "GL_PREVIOUS_ARB", "GL_TEXTURE2_ARB", nullptr)},
        {ENV_REPLACE, {env + "GL_TEXTURE_ENV_MODE, GL_REPLACE)"}},
        {ENV_ADD, {env + "GL_TEXTURE_ENV_MODE, GL_ADD)"}},
        {ENV_ADD_PRIMARY, combine("GL_ADD", "GL_PREVIOUS_ARB", "GL_PRIMARY_COLOR_ARB", nullptr)},
        {ENV_INTERPOLATE_PRIMARY,
         combine("GL_INTERPOLATE_ARB", "GL_PREVIOUS_ARB", "GL_TEXTURE", "GL_PRIMARY_COLOR_ARB")},
        {ENV_DOT3_PREVIOUS, combine("GL_DOT3_RGBA_ARB", "GL_PREVIOUS_ARB", "GL_TEXTURE", nullptr)},
        {ENV_DOT3_TEXTURE_NEXT, combine("GL_DOT3_RGBA_ARB", "GL_TEXTURE1_ARB", "GL_TEXTURE2_ARB", nullptr)},
        {0, {}},
        {11, {}},
        {-3, {}},
    };
    for (const Case& c : cases) {
        fake_gl_start(4);
        Scene s;
        // Unit 0 gets no texture and is dark already, so the first call recorded is the switch to
        // unit 1.
        s.renderer.SetTextures(-1, BASE, -1, -1);
        s.renderer.SetTexEnvModes(ENV_MODULATE, c.mode, ENV_MODULATE, ENV_MODULATE);
        s.renderer.Apply();
        Calls expected = {"glActiveTextureARB(GL_TEXTURE1_ARB)", "glEnable(GL_TEXTURE_2D)",
                          "glBindTexture(GL_TEXTURE_2D, 5)"};
        // Switch, enable and bind are the same for each mode and come first; only the tail differs
        // from row to row.
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(fake_gl_calls(), expected) << "mode " << c.mode;
        // The requested value is remembered even where it made no call, as with 0, 11 and -3.
        EXPECT_EQ(s.renderer.CurrentMode(1), c.mode) << "mode " << c.mode;
    }
}

// Units the driver lacks are ignored by the four-unit requests.
TEST(RendererApply, FewerUnitsThanRequested)
{
    fake_gl_start(2);
    Scene s;
    lighting(s.renderer);
    s.renderer.Apply();
    // Four textures were requested, but only those for units 0 and 1 may reach GL.
    EXPECT_EQ(fake_gl_count("glBindTexture"), 2u);
    EXPECT_EQ(s.renderer.CurrentTexture(0), VOLUME);
    EXPECT_EQ(s.renderer.CurrentTexture(1), NORMALS);

    // The first Scene was made for two units, so the case without multitexturing needs its own.
    fake_gl_start(4, false);
    Scene single;
    lighting(single.renderer);
    single.renderer.Apply();
    EXPECT_EQ(fake_gl_count("glActiveTextureARB"), 0u);
    // The one bind left is the volume on unit 0, made without selecting a unit first.
    EXPECT_EQ(fake_gl_count("glBindTexture"), 1u);
}

// An ID that names no texture is taken as "no texture", not used as an index.
TEST(RendererApply, UnknownIdIsNoTexture)
{
    fake_gl_start(4);
    Scene s;
    // One ID just far enough outside the list, one negative and one large, followed by a valid
    // one. Units 0 to 2 are dark already, so only unit 3 makes calls, and SPOT is bound as name 2.
    s.renderer.SetTextures(99, -5, 1000, SPOT);
    s.renderer.Apply();
    EXPECT_EQ(fake_gl_calls(), Calls({"glActiveTextureARB(GL_TEXTURE3_ARB)",
                                      "glEnable(GL_TEXTURE_2D)",
                                      "glBindTexture(GL_TEXTURE_2D, 2)"}));
}

// Separate alpha factors, the blend equation, programs and vertex shaders: unused by
// the demo, but Apply must still track them with one call per change.
class CountingProgram : public RenderProgram {
public:
    // The log is borrowed and not owned. Only Activate and Deactivate write to it.
    explicit CountingProgram(std::string* log) : m_log(log) {}
    // Both programs of the test report the same capability, so a switch from one to the other
    // needs no enable or disable in GL.
    GLenum Capability() const override { return GL_FRAGMENT_SHADER_ATI; }
    bool Create() override { return true; }
    bool Destroy() override { return true; }
    // One letter for each call lets the test compare the order as well as the number of switches.
    void Activate() override { *m_log += "A"; }
    void Deactivate() override { *m_log += "D"; }

private:
    std::string* m_log;
};

TEST(RendererApply, ExtensionState)
{
    fake_gl_start(4);
    Scene s;
    Renderer& r = s.renderer;

    // The colour pair and the alpha pair differ here, which is what calls for the separate entry
    // point.
    r.SetBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
    r.Apply();
    EXPECT_EQ(fake_gl_calls(),
              Calls({"glBlendFuncSeparateEXT(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ZERO)",
                     "glEnable(GL_BLEND)"}));
    fake_gl_clear();
    // The same four factors are requested again, and blending is still on, so nothing is left to
    // send.
    r.SetBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
    r.Apply();
    EXPECT_TRUE(fake_gl_calls().empty());
    // Equal pairs go the plain way, which sees the alpha pair differ.
    r.SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
    r.Apply();
    EXPECT_EQ(fake_gl_calls(), Calls({"glBlendFunc(GL_SRC_ALPHA, GL_ONE)"}));

    fake_gl_clear();
    r.SetBlendEquation(GL_FUNC_SUBTRACT_EXT);
    // No blend factors were requested this time, so blending from the draws before is switched off
    // as well, ahead of the equation.
    r.Apply();
    r.Apply();  // back to GL_FUNC_ADD
    EXPECT_EQ(fake_gl_calls(), Calls({"glDisable(GL_BLEND)",
                                      "glBlendEquationEXT(GL_FUNC_SUBTRACT_EXT)",
                                      "glBlendEquationEXT(GL_FUNC_ADD_EXT)"}));

    std::string log;
    // The objects made with new are handed to the Renderer, and nothing here deletes them.
    const int32_t p0 = r.AddProgram(new CountingProgram(&log));
    const int32_t p1 = r.AddProgram(new CountingProgram(&log));
    fake_gl_clear();
    r.SetProgram(p0);
    r.Apply();
    r.SetProgram(p0);
    r.Apply();
    r.SetProgram(p1);
    r.Apply();
    r.Apply();
    // The first program is activated (A), and its repeat adds nothing. The second deactivates the
    // first and is activated (DA), and the Apply without a request deactivates it (D).
    EXPECT_EQ(log, "ADAD");
    EXPECT_EQ(fake_gl_calls(), Calls({"glEnable(GL_FRAGMENT_SHADER_ATI)",
                                      "glDisable(GL_FRAGMENT_SHADER_ATI)"}));

    // The records carry the GL names 7 and 9, which are unlike the returned IDs, so a bind that
    // used an ID would show up in the calls.
    const int32_t v0 = r.AddVertexShader(new VertexShaderRecord{7});
    const int32_t v1 = r.AddVertexShader(new VertexShaderRecord{9});
    fake_gl_clear();
    r.SetVertexShader(v0);
    r.Apply();
    r.SetVertexShader(v1);
    r.Apply();
    r.Apply();
    // Vertex shaders are enabled once, a change costs only the bind, and the Apply without a
    // request disables them without binding anything else.
    EXPECT_EQ(fake_gl_calls(), Calls({"glEnable(GL_VERTEX_SHADER_EXT)",
                                      "glBindVertexShaderEXT(7)",
                                      "glBindVertexShaderEXT(9)",
                                      "glDisable(GL_VERTEX_SHADER_EXT)"}));
}

TEST(RendererRelease, DisablesUnitsThenDeletesEveryName)
{
    fake_gl_start(4);
    Scene s;
    // The lit draw leaves all four units enabled with unit 3 active, so the release has to go back
    // to unit 0 and visit each in turn.
    lit_again(s.renderer);
    s.renderer.Apply();
    fake_gl_clear();
    EXPECT_TRUE(s.renderer.ReleaseTextures());
    // The units go dark before any name is deleted, so no enabled unit is left with a deleted
    // texture. Blending is not part of the release and stays as it was.
    EXPECT_EQ(fake_gl_calls(),
              Calls({"glActiveTextureARB(GL_TEXTURE0_ARB)", "glDisable(GL_TEXTURE_3D)",
                     "glActiveTextureARB(GL_TEXTURE1_ARB)", "glDisable(GL_TEXTURE_2D)",
                     "glActiveTextureARB(GL_TEXTURE2_ARB)", "glDisable(GL_TEXTURE_2D)",
                     "glActiveTextureARB(GL_TEXTURE3_ARB)", "glDisable(GL_TEXTURE_2D)",
                     "glDeleteTextures(1, {1})", "glDeleteTextures(1, {2})",
                     "glDeleteTextures(1, {3})", "glDeleteTextures(1, {4})",
                     "glDeleteTextures(1, {5})"}));
    // The textures stay in the list and can still be looked up; only their GL names are reset.
    for (TextureID id = 0; id < 5; ++id) EXPECT_EQ(s.renderer.GetTexture(id)->m_name, TEXTURE_NO_NAME);
    fake_gl_clear();
    // With the units dark and the names reset, a second release has to make no calls.
    s.renderer.ReleaseTextures();
    EXPECT_TRUE(fake_gl_calls().empty()) << "nothing left to release";
}

} // namespace
