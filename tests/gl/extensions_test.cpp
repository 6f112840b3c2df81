// Extension layer against the recording fake GL: whole-word lookups, the rows with rules
// of their own (shared combine flag, 3D texture entry point, blend equation, window-system
// rows), caching of the strings, and the renamed call sites.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_gl.h"
#include "gl/extensions.h"

namespace {

// Runs the extension layer on driver strings chosen by each test, then checks its support flags,
// its function pointers and the queries it logged. Flags, pointers and cached strings are global,
// so both the fake and the layer are reset before each test and again between the cases of a loop.
// Hidden entry points and the window-system string have to be set after that reset and before
// init, which is when the pointers are fetched. The row lists are expanded from GLEXT_TABLE
// itself, so they follow the table's names and order.
struct FlagOf {
    const char* name;
    bool* flag;
};

// Turns each table row into its flag's name and the address of the matching _supported variable;
// the other two row arguments are not needed here.
#define ROW_FLAG(kind, flag, entries) {#flag, &flag##_supported},
const FlagOf ALL_FLAGS[] = {GLEXT_TABLE(ROW_FLAG)};
#undef ROW_FLAG

class Extensions : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakegl::reset();
        reset_extensions();
        // Set again for each case, since a case may have nulled the display.
        dc.display = fakegl::display();
    }

    // Both strings may be null. The default version has the 3D upload in core, so GL_EXT_texture3D
    // counts as supported even when the list lacks it; a test that compares all flags passes 1.1
    // instead.
    void init(const char* gl, const char* version = "1.3 fakegl")
    {
        fakegl::set_extensions(gl);
        fakegl::set_version(version);
        init_extensions(dc);
    }

    // Names come out in table order, not in the order of the driver's string, and expected lists
    // have to match that.
    std::vector<std::string> true_flags() const
    {
        std::vector<std::string> out;
        for (const FlagOf& f : ALL_FLAGS) {
            if (*f.flag) out.push_back(f.name);
        }
        return out;
    }

    GLDeviceContext dc;
};

// ---------------------------------------------------------------- whole-word lookup

TEST_F(Extensions, WholeWordLookup)
{
    struct Case {
        const char* list;
        const char* name;
        bool found;
    };
    // The last two names contain a space. They are refused although the list holds exactly that
    // text, because a name has to be a single word.
    const Case cases[] = {
        {"GL_ARB_multitexture GL_EXT_texture3D", "GL_EXT_texture3D", true},     // last word
        {"GL_ARB_multitexture GL_EXT_texture3D", "GL_ARB_multitexture", true},  // first word
        {"GL_ARB_multitexture GL_EXT_texture3D", "GL_EXT_texture", false},      // prefix of a word
        {"GL_EXT_texture3D", "GL_EXT_texture3D", true},                         // the only word
        {"GL_EXT_texture3Dx GL_EXT_texture3D", "GL_EXT_texture3D", true},       // second occurrence
        {"XGL_ARB_multitexture", "GL_ARB_multitexture", false},                 // suffix of a word
        {"GL_EXT_texture3D", "texture3D", false},
        {"GL_A  GL_B ", "GL_B", true},                                          // extra spaces
        {"", "GL_ARB_multitexture", false},
        {"GL_ARB_multitexture", "", false},                                     // empty name
        {"GL_ARB_multitexture GL_EXT_texture3D", "GL_ARB_multitexture GL_EXT_texture3D", false},
        {"GL_ARB_multitexture ", " ", false},
    };
    for (const Case& c : cases) {
        // A fetched string is cached, so without resetting the layer each later case would be
        // looked up in an earlier list.
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions(c.list);
        EXPECT_EQ(is_extension_supported(c.name), c.found) << "'" << c.name << "' in '" << c.list << "'";
    }
}

TEST_F(Extensions, InvalidNamesAreRejectedBeforeTheStringIsFetched)
{
    fakegl::set_extensions("GL_ARB_multitexture");
    EXPECT_FALSE(is_extension_supported(""));
    EXPECT_FALSE(is_extension_supported("GL_ARB_multitexture "));
    EXPECT_FALSE(is_extension_supported(nullptr));
    EXPECT_FALSE(is_wgl_extension_supported(dc, "a b"));
    EXPECT_EQ(fakegl::count_named("glGetString"), 0u);
}

TEST_F(Extensions, StringsAreFetchedOnce)
{
    fakegl::set_glx_extensions("WGL_ARB_pbuffer");
    init("WGL_EXT_extensions_string GL_ARB_multitexture GL_EXT_texture3D");
    EXPECT_TRUE(is_extension_supported("GL_EXT_texture3D"));
    EXPECT_TRUE(is_wgl_extension_supported(dc, "WGL_ARB_pbuffer"));
    // The exact match also shows that GL_VERSION is not read while GL_EXT_texture3D is advertised;
    // the version matters just for the core fallback.
    EXPECT_EQ(fakegl::calls_named("glGetString"), std::vector<std::string>{"glGetString(GL_EXTENSIONS)"});
    EXPECT_EQ(fakegl::count_named("wglGetExtensionsStringARB"), 1u);
}

TEST_F(Extensions, NoExtensionStringMeansNothingIsSupported)
{
    fakegl::set_current_context(false);
    EXPECT_FALSE(is_extension_supported("GL_ARB_multitexture"));
    // Not cached while missing: once a context is current the string is read.
    fakegl::set_current_context(true);
    fakegl::set_extensions("GL_ARB_multitexture");
    EXPECT_TRUE(is_extension_supported("GL_ARB_multitexture"));
}

// ---------------------------------------------------------------- loading

TEST_F(Extensions, EverythingOffBeforeInit)
{
    EXPECT_TRUE(true_flags().empty());
    EXPECT_EQ(glActiveTextureARB, nullptr);
    EXPECT_EQ(glTexImage3D, nullptr);
    EXPECT_EQ(glBlendEquationEXT, nullptr);
}

// Each GL-string row on its own sets its flag alone and loads exactly its entry points.
TEST_F(Extensions, EachRowAloneSetsOnlyItsFlagAndPointers)
{
    // loaded reads the row's pointers when it is called, so the same table can be asked again
    // after each init.
    struct Row {
        const char* name;
        bool* flag;
        std::vector<bool> (*loaded)();
    };
// Each row's entries argument is itself a macro that applies POINTER_SET to its entry points. The
// semicolon belongs to this macro, so a row without entry points leaves a plain return and an
// empty vector.
#define POINTER_SET(type, name) out.push_back(ext_##name != nullptr);
#define ROW_ENTRY(kind, flag, entries)                   \
    {#flag, &flag##_supported, []() {                    \
         std::vector<bool> out;                          \
         entries(POINTER_SET) return out;                \
     }},
    const Row rows[] = {GLEXT_TABLE(ROW_ENTRY)};
#undef ROW_ENTRY
#undef POINTER_SET
    auto all_pointers = [&rows]() {
        size_t n = 0;
        for (const Row& r : rows) {
            for (bool set : r.loaded()) n += set;
        }
        return n;
    };
    // Adding or removing a table row fails here until the count is changed too.
    ASSERT_EQ(sizeof rows / sizeof rows[0], 40u);
    for (const Row& r : rows) {
        const std::string name = r.name;
        if (name.rfind("WGL_ARB_", 0) == 0) continue;  // window-system rows: tested below
        SetUp();
        // 1.1, so that the core 3D upload does not stand in for GL_EXT_texture3D.
        init(name == "GL_ARB_texture_env_combine" ? "GL_EXT_texture_env_combine" : r.name, "1.1");
        // For the combine row the driver advertised the EXT name, yet the flag expected here
        // carries the ARB one.
        EXPECT_EQ(true_flags(), std::vector<std::string>{name});
        const std::vector<bool> loaded = r.loaded();
        size_t own = 0;
        for (bool set : loaded) own += set;
        // GL_EXT_blend_minmax is the exception: it needs glBlendEquationEXT, which it shares with
        // GL_EXT_blend_subtract, so its total below is written out as 1. For the other rows the
        // total over the whole table has to equal the row's own count, which rules out stray
        // pointers.
        if (name != "GL_EXT_blend_minmax") {
            EXPECT_EQ(own, loaded.size()) << name;
        }
        EXPECT_EQ(all_pointers(), name == "GL_EXT_blend_minmax" ? 1u : own) << name;
    }
}

TEST_F(Extensions, EntryPointsAreAskedForInTableOrder)
{
    init("GL_ARB_multitexture");
    const std::vector<std::string> expected = {
        "glXGetProcAddressARB(glActiveTextureARB)", "glXGetProcAddressARB(glMultiTexCoord2fARB)",
        "glXGetProcAddressARB(glMultiTexCoord2fvARB)", "glXGetProcAddressARB(glMultiTexCoord3fARB)",
        "glXGetProcAddressARB(glMultiTexCoord3fvARB)"};
    std::vector<std::string> asked = fakegl::calls_named("glXGetProcAddressARB");
    // The core 3D upload is asked for too (row 31 without its extension).
    ASSERT_GE(asked.size(), expected.size());
    // Drops the requests of later rows. The size check comes first because resize would pad a
    // shorter list with empty strings.
    asked.resize(expected.size());
    EXPECT_EQ(asked, expected);
}

TEST_F(Extensions, MissingMultitextureLeavesItsPointersNull)
{
    init("GL_EXT_texture_edge_clamp");
    EXPECT_FALSE(GL_ARB_multitexture_supported);
    EXPECT_EQ(glActiveTextureARB, nullptr);
    EXPECT_EQ(glMultiTexCoord2fARB, nullptr);
    EXPECT_EQ(glMultiTexCoord2fvARB, nullptr);
    EXPECT_EQ(glMultiTexCoord3fARB, nullptr);
    EXPECT_EQ(glMultiTexCoord3fvARB, nullptr);
}

// An advertised extension whose entry point is not exported keeps its flag.
TEST_F(Extensions, AdvertisedButNotExported)
{
    fakegl::hide_proc("glCompressedTexImage2DARB");
    init("GL_ARB_texture_compression");
    // The flag follows the string alone, so a set flag does not promise a non-null pointer. The
    // neighbouring entry point still loads.
    EXPECT_TRUE(GL_ARB_texture_compression_supported);
    EXPECT_EQ(glCompressedTexImage2DARB, nullptr);
    EXPECT_NE(glCompressedTexImage3DARB, nullptr);
}

TEST_F(Extensions, CombineFlagTakesEitherName)
{
    struct Case {
        const char* list;
        bool supported;
    };
    // In the last case both words merely begin with an accepted name, so neither counts.
    const Case cases[] = {
        {"GL_EXT_texture_env_combine", true},
        {"GL_ARB_texture_env_combine", true},
        {"GL_EXT_texture_env_combine GL_ARB_texture_env_combine", true},
        {"GL_ARB_texture_env_combine4 GL_EXT_texture_env_combine3", false},
    };
    for (const Case& c : cases) {
        SetUp();
        init(c.list);
        EXPECT_EQ(GL_ARB_texture_env_combine_supported, c.supported) << c.list;
    }
}

TEST_F(Extensions, BlendEquationLoadsForEitherBlendExtension)
{
    struct Case {
        const char* list;
        bool minmax, subtract, loaded;
    };
    const Case cases[] = {
        {"GL_EXT_blend_minmax", true, false, true},
        {"GL_EXT_blend_subtract", false, true, true},
        {"GL_EXT_blend_minmax GL_EXT_blend_subtract", true, true, true},
        {"GL_EXT_blend_func_separate", false, false, false},
    };
    for (const Case& c : cases) {
        SetUp();
        init(c.list);
        EXPECT_EQ(GL_EXT_blend_minmax_supported, c.minmax) << c.list;
        EXPECT_EQ(GL_EXT_blend_subtract_supported, c.subtract) << c.list;
        EXPECT_EQ(glBlendEquationEXT != nullptr, c.loaded) << c.list;
        // Counts the requests for this one entry point: a single one even when both extensions are
        // advertised, none when neither is.
        size_t asked = 0;
        for (const std::string& line : fakegl::calls_named("glXGetProcAddressARB")) {
            asked += line == "glXGetProcAddressARB(glBlendEquationEXT)";
        }
        EXPECT_EQ(asked, c.loaded ? 1u : 0u) << c.list;
    }
}

// The 3D upload pointer: the EXT entry point, else the core one where the GL version has
// it. GLX answers any GL name, so the version decides, not the address.
TEST_F(Extensions, Texture3DEntryPoint)
{
    struct Case {
        const char* list;
        const char* version;
        const char* hidden;
        bool supported;
        const char* called;  // what the pointer reaches, nullptr when it is null
    };
    // Version parts compare as numbers: "1.10" has minor 10 and passes the 1.2 minimum, while
    // "1.1" does not. A null or unreadable version gives no fallback. When the core entry point is
    // hidden the flag goes false as well, unlike an advertised extension, which keeps its flag
    // with a null pointer.
    const Case cases[] = {
        {"GL_EXT_texture3D", "1.1 fakegl", nullptr, true, "glTexImage3DEXT"},
        {"GL_EXT_texture3D", "1.3 fakegl", nullptr, true, "glTexImage3DEXT"},
        {"", "1.2", nullptr, true, "glTexImage3D"},
        {"", "2.1 Mesa 22.3", nullptr, true, "glTexImage3D"},
        {"", "1.10", nullptr, true, "glTexImage3D"},
        {"", "1.1 fakegl", nullptr, false, nullptr},
        {"", "1.3 fakegl", "glTexImage3D", false, nullptr},
        {"", nullptr, nullptr, false, nullptr},
        {"", "garbage", nullptr, false, nullptr},
        {"GL_EXT_texture3D", "1.3", "glTexImage3DEXT", true, nullptr},  // advertised, not exported
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.hidden != nullptr) fakegl::hide_proc(c.hidden);
        init(c.list, c.version);
        const std::string where = std::string(c.list) + " / " + (c.version ? c.version : "no version");
        EXPECT_EQ(GL_EXT_texture3D_supported, c.supported) << where;
        if (c.called == nullptr) {
            EXPECT_EQ(glTexImage3D, nullptr) << where;
            continue;
        }
        ASSERT_NE(glTexImage3D, nullptr) << where;
        fakegl::clear_log();
        // Calling through the pointer and reading the recorded function name shows which entry
        // point was chosen, which the flag cannot tell.
        glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB8, 2, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        ASSERT_EQ(fakegl::uploads().size(), 1u) << where;
        EXPECT_EQ(fakegl::uploads()[0].function, c.called) << where;
    }
}

// ---------------------------------------------------------------- window-system rows

TEST_F(Extensions, WindowSystemRows)
{
    struct Case {
        const char* what;
        const char* gl;
        const char* window;  // the GLX / WGL string
        bool hide_wgl_getter;
        bool with_display;
        std::vector<std::string> wgl_flags;  // WGL_ARB_* flags expected true
        size_t glx_queries, wgl_queries;
    };
    // The GL string decides where the WGL rows look. If it names WGL_EXT_extensions_string they
    // use the window string, from the WGL getter or, without one, from GLX, which needs a display.
    // Otherwise they use the GL string, so "from gl" finds WGL_ARB_pbuffer and ignores
    // WGL_ARB_render_texture, while "from wgl" does the reverse.
    const Case cases[] = {
        // A GLX driver: its GL string never names the WGL string extension.
        {"glx", "GL_ARB_multitexture", "GLX_ARB_create_context WGL_ARB_pbuffer", false, true, {}, 0, 0},
        // Without the WGL string the GL string answers.
        {"from gl", "WGL_ARB_pbuffer", "WGL_ARB_render_texture", false, true, {"WGL_ARB_pbuffer"}, 0, 0},
        {"from wgl", "WGL_EXT_extensions_string WGL_ARB_pbuffer",
         "WGL_ARB_render_texture WGL_ARB_pixel_format", false, true,
         {"WGL_ARB_pixel_format", "WGL_ARB_render_texture"}, 0, 1},
        // Advertised without its getter: the platform's own string, once.
        {"no getter", "WGL_EXT_extensions_string", "WGL_ARB_make_current_read", true, true,
         {"WGL_ARB_make_current_read"}, 1, 0},
        {"no getter, no display", "WGL_EXT_extensions_string", "WGL_ARB_make_current_read", true,
         false, {}, 0, 0},
        {"no window string", "WGL_EXT_extensions_string", nullptr, false, true, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.hide_wgl_getter) fakegl::hide_proc("wglGetExtensionsStringARB");
        if (!c.with_display) dc.display = nullptr;
        fakegl::set_glx_extensions(c.window);
        init(c.gl);
        std::vector<std::string> wgl;
        // Table order again: pixel_format is expected before render_texture although the window
        // string lists them the other way round.
        for (const std::string& f : true_flags()) {
            if (f.rfind("WGL_ARB_", 0) == 0) wgl.push_back(f);
        }
        EXPECT_EQ(wgl, c.wgl_flags) << c.what;
        EXPECT_EQ(fakegl::count_named("glXQueryExtensionsString"), c.glx_queries) << c.what;
        // The counts cover the whole init, so several WGL rows share one query, even when its
        // answer is null.
        EXPECT_EQ(fakegl::count_named("wglGetExtensionsStringARB"), c.wgl_queries) << c.what;
    }
}

TEST_F(Extensions, WindowSystemRowsLoadTheirEntryPoints)
{
    fakegl::set_glx_extensions("WGL_ARB_pbuffer");
    init("WGL_EXT_extensions_string");
    EXPECT_TRUE(WGL_ARB_pbuffer_supported);
    EXPECT_NE(wglCreatePbufferARB, nullptr);
    EXPECT_NE(wglQueryPbufferARB, nullptr);
    // Belongs to a row that the window string does not name, so it stays null.
    EXPECT_EQ(wglBindTexImageARB, nullptr);
}

// ---------------------------------------------------------------- call sites

TEST_F(Extensions, CallSitesUseTheGLNames)
{
    init("GL_ARB_multitexture GL_EXT_blend_func_separate");
    if (GL_ARB_multitexture_supported) glActiveTextureARB(GL_TEXTURE0_ARB + 1);
    glMultiTexCoord2fARB(GL_TEXTURE1_ARB, 0.5f, 1.0f);
    glBlendFuncSeparateEXT(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
    EXPECT_EQ(fakegl::active_unit(), 1);
    // Entries are taken from the end because init has already logged its own lookups. The size
    // check keeps the unsigned subtraction from wrapping.
    const std::vector<std::string>& log = fakegl::calls();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "glActiveTextureARB(GL_TEXTURE1_ARB)");
    EXPECT_EQ(log[log.size() - 2], "glMultiTexCoord2fARB(GL_TEXTURE1_ARB, 0.5, 1)");
    EXPECT_EQ(log[log.size() - 1], "glBlendFuncSeparateEXT(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ZERO)");
}

}  // namespace
