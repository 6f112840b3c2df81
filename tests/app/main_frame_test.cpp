// The main frame through the fake platform and the recording GL: start-up and
// shutdown order, the required-extension check and its message, the full-screen
// / mouse-look state machine, dragging, mouse look with any number of warp
// echoes, the key table, the camera step and the swap's option hooks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_timer.h"
#include "app/main_frame.h"
#include "fakes/fake_gl.h"
#include "fakes/fake_platform.h"
#include <spotlights/image.h>

namespace {

// RequiredExtensionCheck shows that GL_ARB_texture_env_crossbar is the one entry here with a
// substitute: GL_NV_texture_env_combine4 in its place also lets the demo start.
const char* const ALL_REQUIRED =
    "GL_ARB_multitexture GL_ARB_texture_env_combine GL_ARB_texture_env_dot3 "
    "GL_ARB_texture_env_crossbar GL_EXT_texture3D GL_EXT_texture_edge_clamp";

// Key events can leave the position at zero, while mouse events must pass zeros for vk and flags
// to reach x and y. Mouse positions are client coordinates, so they equal screen coordinates only
// while the window is at (0, 0).
AppEvent ev(AppEventType type, uint32_t vk = 0, uint32_t flags = 0, int32_t x = 0, int32_t y = 0)
{
    return AppEvent{type, vk, flags, x, y};
}

const AppEvent ALT_ENTER = ev(APP_EVENT_SYSKEYDOWN, VK_RETURN, KEY_FLAG_ALT);
// The same key press as delivered while the keys are held down. It differs from ALT_ENTER by the
// repeat flag alone, which is what keeps a held Alt+Enter from flipping the mode over and over.
const AppEvent ALT_ENTER_REPEAT = ev(APP_EVENT_SYSKEYDOWN, VK_RETURN, KEY_FLAG_ALT | KEY_FLAG_REPEAT);
const AppEvent ESCAPE = ev(APP_EVENT_KEYDOWN, VK_ESCAPE);
const AppEvent FOCUS_LOST = ev(APP_EVENT_KILLFOCUS);

class FrameTest : public ::testing::Test {
protected:
    // The GL state and the extension state live outside the frame, so both are reset before each
    // test and the extension list is filled in before any frame is constructed. A test that wants
    // another list sets it before it creates its frame or app.
    void SetUp() override
    {
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions(ALL_REQUIRED);
        fakegl::set_version("1.3 fakegl");
        // The two modes differ only in refresh rate, 60 and 85 Hz. The start-up tests expect 85,
        // so they also cover the choice of the faster mode among equals, whatever its place in the
        // list.
        platform.modes = {DisplayMode{32, 1024, 768, 60, 1, nullptr},
                          DisplayMode{32, 1024, 768, 85, 2, nullptr}};
    }
    // The frame goes first because destroying it releases textures and the context through the
    // fakes. Resetting the GL before that would leave the frame deleting textures the fake no
    // longer knows.
    void TearDown() override
    {
        frame.reset();
        reset_extensions();
        fakegl::reset();
    }

    // A frame after start-up, with the start-up's log and queued echoes gone.
    CMainFrame& Start(const AppOptions& options = AppOptions())
    {
        // The constructor does the whole start-up: mode, window, context and textures. Clearing
        // the log afterwards lets a test compare the log exactly with the calls its own events
        // cause.
        frame.reset(new CMainFrame(platform, options));
        platform.log.clear();
        platform.events.clear();
        return *frame;
    }

    // Hands every queued event (including echoes the handlers cause) to the frame.
    void Drain()
    {
        // Handlers may queue more events while this loop runs, as a cursor warp does with its
        // echoes, so it ends only when the queue is empty. A handler that answered an echo with
        // another warp would keep it from ending.
        AppEvent event = ev(APP_EVENT_NONE);
        while (platform.PollEvent(event)) frame->Dispatch(event);
    }

    void Send(const std::vector<AppEvent>& events)
    {
        // Everything is queued before anything is handled, so echoes caused by the first event can
        // arrive after the later events of the same call. Tests that must not process posted
        // events call Dispatch directly instead.
        for (const AppEvent& e : events) platform.events.push_back(e);
        Drain();
    }

    // Declared before the frame so that it is destroyed after it: members are destroyed in reverse
    // order, and the frame still calls the platform while it shuts down.
    FakePlatform platform;
    std::unique_ptr<CMainFrame> frame;
};

// ------------------------------------------------------------------ start-up

TEST_F(FrameTest, ConstructionSwitchesTheModeThenCreatesTheWindowInOrder)
{
    frame.reset(new CMainFrame(platform, AppOptions()));
    // The mode change comes first, so the window is created at the size of a screen already
    // switched. The cursor goes to the centre, 1024 / 2 = 512 and 768 / 2 = 384, and is hidden
    // last, once the context exists. The comparison is exact, so an extra platform call fails the
    // test too.
    const std::vector<std::string> want = {
        "ChangeDisplayMode(1024x768x32@85)",
        "SetCursorPos(512,384)",
        "CreateMainWindow(OpenGL,0,0,1024,768,32,24)",
        "ShowWindow",
        "GetDC",
        "SetPixelFormat(32,24)",
        "CreateContext",
        "ShowCursor(hide)",
    };
    EXPECT_EQ(platform.log, want);
    EXPECT_FALSE(platform.cursorVisible);
    EXPECT_FALSE(frame->IsDestroyed());
}

TEST_F(FrameTest, DefaultsAfterStartUp)
{
    const CMainFrame& f = Start();
    EXPECT_EQ(f.m_windowRect.left, 0);
    EXPECT_EQ(f.m_windowRect.top, 0);
    EXPECT_EQ(f.m_windowRect.right, 1024);
    EXPECT_EQ(f.m_windowRect.bottom, 768);
    EXPECT_EQ(f.m_width, 1024);
    EXPECT_EQ(f.m_height, 768);
    EXPECT_EQ(f.m_bpp, 32);
    EXPECT_EQ(f.m_refresh, 85);
    EXPECT_TRUE(f.m_fullscreen);
    EXPECT_TRUE(f.m_mouseLook);
    EXPECT_FALSE(f.m_dragMoved);
    EXPECT_EQ(f.m_centerX, 512);
    // The centre is half the window size here because the window is at the origin. After a drag it
    // has to include the window's offset, as the drag tests check.
    EXPECT_EQ(f.m_centerY, 384);
    for (bool key : f.m_keys) EXPECT_FALSE(key);
    EXPECT_FALSE(f.m_dragging);
    EXPECT_FLOAT_EQ(f.m_sensitivity, 0.1f);
    EXPECT_TRUE(f.m_invertMouse);
    EXPECT_TRUE(f.m_showFps);
    EXPECT_EQ(f.m_position.x, 384.0f);
    EXPECT_EQ(f.m_position.y, 257.0f);
    EXPECT_EQ(f.m_position.z, -383.0f);
    EXPECT_EQ(f.m_pitch, 30.0f);
    EXPECT_EQ(f.m_yaw, -48.0f);
    EXPECT_EQ(f.m_roll, 0.0f);
    // The tick rate belongs to the machine's clock, so only its sign can be checked. Time steps
    // are derived from such a rate, and zero would not be a usable one.
    EXPECT_GT(f.m_ticksPerSecond, 0);
    ASSERT_NE(f.m_renderer, nullptr);
    EXPECT_EQ(f.m_quads.Count(), ROOM_QUAD_COUNT);
    EXPECT_EQ(f.m_quads.Capacity(), 32u);
}

TEST_F(FrameTest, TexturesInCreationOrder)
{
    const CMainFrame& f = Start();
    ASSERT_NE(f.m_renderer, nullptr);
    // The three generated textures first, then the seven files (built by the
    // textures target into the build's Textures directory).
    const TextureID want[] = {3, 4, 5, 6, 7, 8, 9};
    const TextureID got[] = {f.m_fontTex,      f.m_coronaTex, f.m_lampTex,     f.m_woodTex,
                             f.m_woodBumpTex, f.m_brickTex,  f.m_brickBumpTex};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], want[i]) << "file " << i;
    // Ids are handed out in order from 0: the generated textures take 0 to 2 and the files 3 to 9.
    // The renderer's count and the GL's live count agree, so no texture exists that the renderer
    // does not own.
    EXPECT_EQ(f.m_renderer->TextureCount(), 10u);
    EXPECT_EQ(fakegl::live_texture_count(), 10u);
}

TEST_F(FrameTest, TexturesThatDoNotLoadStayMinusOneAndFramesStillDraw)
{
    // From a directory without ../Textures no file loads.
    char dir[] = "/tmp/app_frame_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string sub = std::string(dir) + "/bin";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // With a null buffer getcwd allocates the string, which is why it is freed below. The
    // directory has to be put back because it belongs to the whole process and later tests find
    // ../Textures relative to it.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(sub.c_str()), 0);
    // All texture files are read inside the constructor, so the working directory matters only for
    // this one statement and can be restored right after it.
    frame.reset(new CMainFrame(platform, AppOptions()));
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);
    rmdir(sub.c_str());
    rmdir(dir);

    CMainFrame& f = *frame;
    ASSERT_NE(f.m_renderer, nullptr);
    const TextureID ids[] = {f.m_fontTex,      f.m_coronaTex, f.m_lampTex,     f.m_woodTex,
                             f.m_woodBumpTex, f.m_brickTex,  f.m_brickBumpTex};
    for (TextureID id : ids) EXPECT_EQ(id, -1);
    // A failed file takes no id and adds nothing to the renderer, so only the three generated
    // textures are counted. The room's quads are still built, and drawing has to cope with -1 as a
    // texture id.
    EXPECT_EQ(f.m_renderer->TextureCount(), 3u);
    EXPECT_EQ(f.m_quads.Count(), ROOM_QUAD_COUNT);
    f.RenderFrame();
    f.RenderFrame();
    EXPECT_EQ(platform.swaps, 2);
}

TEST_F(FrameTest, WindowOptionStartsWithAFreeMouseAndNoModeSwitch)
{
    AppOptions options;
    options.window = true;
    frame.reset(new CMainFrame(platform, options));
    // The fake's log is searched by the start of a call, and -1 means that the call was never
    // made. A window start must leave both the display mode and the cursor alone.
    EXPECT_EQ(platform.IndexOf("ChangeDisplayMode"), -1);
    EXPECT_EQ(platform.IndexOf("ShowCursor(hide)"), -1);
    EXPECT_TRUE(platform.cursorVisible);
    EXPECT_FALSE(frame->m_fullscreen);
    EXPECT_FALSE(frame->m_mouseLook);
    EXPECT_NE(frame->m_renderer, nullptr);
}

TEST_F(FrameTest, CreationFailuresEndWithTheDesktopRestored)
{
    struct Case {
        const char* name;
        bool windowFails, contextFails, destroyCalled;
    };
    // The two failures stop the start-up at different depths. Without a window there is no DC to
    // get and nothing to destroy; without a context the window and its DC already exist and the
    // window has to be destroyed again.
    const Case cases[] = {
        {"no window", true, false, false},
        {"no context", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning a fresh platform clears the log, the flags and the counters in one go. The
        // previous frame must be gone by then, since its shutdown would otherwise write into the
        // new log and change the new state.
        platform = FakePlatform();
        platform.modes = {DisplayMode{32, 1024, 768, 85, 1, nullptr}};
        platform.windowFails = c.windowFails;
        platform.contextFails = c.contextFails;
        frame.reset(new CMainFrame(platform, AppOptions()));
        // A failed creation is reported by the frame's state and not by an exception. By the time
        // the constructor returns, the mode and the cursor are back and the frame counts as
        // destroyed.
        EXPECT_TRUE(frame->CreateFailed());
        EXPECT_TRUE(frame->IsDestroyed());
        EXPECT_EQ(frame->m_renderer, nullptr);
        EXPECT_FALSE(platform.modeSwitched);
        EXPECT_TRUE(platform.cursorVisible);
        EXPECT_EQ(platform.IndexOf("DestroyWindow") >= 0, c.destroyCalled);
        EXPECT_EQ(platform.IndexOf("GetDC") >= 0, !c.windowFails);
        frame.reset();
    }
}

// ------------------------------------------------------------------ required extensions

TEST_F(FrameTest, RequiredExtensionCheck)
{
    // The expected message is head, the supported names one to a line, middle, the missing names,
    // then tail. With nothing supported, head is followed directly by middle. Crossbar and
    // combine4 share one line, joined by a slash, because either one is enough.
    const std::string head = "The following required OpenGL extensions are supported:\n\n";
    const std::string middle =
        "\nToo bad, these required OpenGL extension aren't supported by the graphic card and "
        "driver you're using:\n\n";
    const std::string tail = "\nThis application will now exit.";
    struct Case {
        const char* name;
        const char* extensions;
        std::string message;  // empty: the demo starts
    };
    const Case cases[] = {
        {"all present", ALL_REQUIRED, ""},
        {"combine4 stands in for crossbar",
         "GL_ARB_multitexture GL_ARB_texture_env_combine GL_ARB_texture_env_dot3 "
         "GL_NV_texture_env_combine4 GL_EXT_texture3D GL_EXT_texture_edge_clamp",
         ""},
        {"nothing supported", "",
         head + middle +
             "GL_ARB_texture_env_dot3\n"
             "GL_ARB_texture_env_crossbar/GL_NV_texture_env_combine4\n"
             "GL_EXT_texture3D\nGL_EXT_texture_edge_clamp\n" +
             tail},
        {"no dot3 and no crossbar or combine4",
         "GL_ARB_multitexture GL_ARB_texture_env_combine GL_EXT_texture3D "
         "GL_EXT_texture_edge_clamp",
         head + "GL_EXT_texture3D\nGL_EXT_texture_edge_clamp\n" + middle +
             "GL_ARB_texture_env_dot3\nGL_ARB_texture_env_crossbar/GL_NV_texture_env_combine4\n" +
             tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform = FakePlatform();
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions(c.extensions);
        fakegl::set_version("1.1 fakegl");
        frame.reset(new CMainFrame(platform, AppOptions()));
        if (c.message.empty()) {
            EXPECT_EQ(platform.IndexOf("MessageBox"), -1);
            EXPECT_NE(frame->m_renderer, nullptr);
            continue;
        }
        // The text is compared whole, so the order of the names and each line break count. A
        // change to the wording or to the order of the checks has to be made here as well.
        EXPECT_EQ(platform.boxText, c.message);
        EXPECT_EQ(platform.boxCaption, "Missing extensions");
        // The close is posted after the box is dismissed, and nothing is built.
        ASSERT_GE(platform.IndexOf("MessageBox"), 0);
        EXPECT_GT(platform.IndexOf("PostClose"), platform.IndexOf("MessageBox"));
        EXPECT_EQ(frame->m_renderer, nullptr);
        EXPECT_EQ(frame->m_quads.Count(), 0u);
        EXPECT_EQ(fakegl::live_texture_count(), 0u);
        frame.reset();
    }
}

TEST_F(FrameTest, IdleAlwaysAsksToBeCalledAgain)
{
    fakegl::set_extensions("");
    CDemoApp app(platform, AppOptions());
    // Without a frame count, missing extensions are not a failed initialisation. InitInstance
    // still returns true, and the run is ended by the close request the frame has posted.
    EXPECT_TRUE(app.InitInstance());
    // No renderer on this path: the frames draw nothing, idle goes on.
    EXPECT_TRUE(app.OnIdle(0));
    EXPECT_TRUE(app.OnIdle(1));
    EXPECT_EQ(platform.swaps, 0);
}

TEST_F(FrameTest, MissingExtensionsCloseBeforeAnyFrame)
{
    fakegl::set_extensions("GL_ARB_multitexture");
    AppOptions options;
    options.benchmark = false;
    CDemoApp app(platform, options);
    // The posted close is handled by the ordinary message loop, so Run returns 0 after a full
    // shutdown: the mode is restored, the cursor is shown and the window is gone.
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(platform.swaps, 0);
    EXPECT_FALSE(platform.modeSwitched);
    EXPECT_TRUE(platform.cursorVisible);
    EXPECT_FALSE(platform.windowExists);
}

TEST_F(FrameTest, BoxThatCannotBeShownClosesAsADismissedOne)
{
    // What follows the box, and the end of the run, are the same either way.
    std::vector<std::string> after[2];
    // The bool also indexes the array: after[0] holds the run with a dismissed box and after[1]
    // the run with a failed one.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "box failed" : "box dismissed");
        platform = FakePlatform();
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions("GL_ARB_multitexture");
        platform.boxFails = fails;
        CDemoApp app(platform, AppOptions());
        EXPECT_EQ(app.Run(), 0);
        EXPECT_EQ(platform.swaps, 0);
        EXPECT_FALSE(platform.windowExists);
        EXPECT_TRUE(platform.cursorVisible);
        const int box = platform.IndexOf("MessageBox(Missing extensions)");
        ASSERT_GE(box, 0);
        // Only the calls after the box are kept, starting one past its entry. Without the
        // assertion above, an index of -1 would copy the whole log and the comparison would cover
        // the start-up too.
        after[fails].assign(platform.log.begin() + box + 1, platform.log.end());
    }
    EXPECT_EQ(after[0], after[1]);
}

// A 128-byte DDS that declares 16384 x 16384 DXT1: 128 MiB of blocks it does not hold.
std::string huge_dds()
{
    // A DDS file starts with a 4-byte magic and a 124-byte header, so these 128 bytes end exactly
    // where the block data would begin.
    std::string b(128, '\0');
    // DDS fields are little-endian, so the low byte is written first whatever the host's byte
    // order: 16384 is 0x4000 and becomes 00 40 00 00.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    std::memcpy(&b[0], "DDS ", 4);
    put32(4, 124);
    put32(8, 0x00081007);
    put32(12, 16384);
    put32(16, 16384);
    // DXT1 stores each 4 x 4 block in 8 bytes. Evaluated left to right this is 4096 * 16384 =
    // 67108864, / 4 = 16777216 blocks, * 8 = 134217728 bytes, and no step overflows a 32-bit int.
    put32(20, 16384 / 4 * 16384 / 4 * 8);
    put32(76, 32);
    put32(80, 4);
    std::memcpy(&b[84], "DXT1", 4);
    return b;
}

// A run directory whose ../Textures holds the build's textures, one of them
// replaced by other bytes, or left out when `omit`.
class TextureDir {
public:
    // The other textures are symbolic links, so nothing is copied and the build's files stay
    // untouched. An empty `replaced` matches no name and links all seven. Ok() turns true only
    // after the last entry, so a failure partway leaves it false and tests must ask before using
    // the directory.
    TextureDir(const char* replaced, const std::string& bytes, bool omit = false)
    {
        char dir[] = "/tmp/app_textures_XXXXXX";
        if (!mkdtemp(dir)) return;
        m_root = dir;
        mkdir((m_root + "/Textures").c_str(), 0700);
        mkdir((m_root + "/bin").c_str(), 0700);
        for (const char* name : NAMES) {
            const std::string path = m_root + "/Textures/" + name;
            if (std::strcmp(name, replaced) == 0) {
                // With `omit` nothing is created under this name, which gives a directory that
                // lacks just this file. Otherwise the bytes go into a new regular file and not
                // through a link, so the build's own texture is never written.
                if (!omit) std::ofstream(path, std::ios::binary) << bytes;
            } else if (symlink((std::string(TEXTURE_DIR) + "/" + name).c_str(), path.c_str()) != 0) {
                return;
            }
        }
        m_ok = true;
    }
    // Removing a link leaves its target in place. The names go first because rmdir takes only
    // empty directories, and results are ignored since a test may already have removed some of the
    // files.
    ~TextureDir()
    {
        for (const char* name : NAMES) std::remove((m_root + "/Textures/" + name).c_str());
        rmdir((m_root + "/Textures").c_str());
        rmdir((m_root + "/bin").c_str());
        rmdir(m_root.c_str());
    }
    bool Ok() const { return m_ok; }
    // The demo looks for ../Textures, so the run directory has to be a sibling of Textures and not
    // the root itself.
    std::string Bin() const { return m_root + "/bin"; }

private:
    static constexpr const char* NAMES[] = {"font2.dds", "Corona2.png", "metalvent2.jpg",
                                            "Wood.dds", "WoodBump.png", "QuarnBrick.dds",
                                            "QuarnBrickBump.png"};
    std::string m_root;
    bool m_ok = false;
};

// Constructs the frame with `dir` as the working directory.
void start_in(std::unique_ptr<CMainFrame>& frame, FakePlatform& platform, const std::string& dir,
              const AppOptions& options = AppOptions())
{
    // The assertions here return from this helper only, not from the test that called it. If the
    // directory cannot be changed, the frame is never created and the caller carries on.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    frame.reset(new CMainFrame(platform, options));
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);
}

TEST_F(FrameTest, TexturesAreLookedForBesideTheProgramAndFailuresAreNamed)
{
    TextureDir all("", "");
    TextureDir noWood("Wood.dds", "", true);
    TextureDir badWood("Wood.dds", "not a DDS file");
    // Built complete and emptied just below, which leaves a valid run directory whose Textures
    // folder exists but holds no files.
    TextureDir none("", "");
    ASSERT_TRUE(all.Ok() && noWood.Ok() && badWood.Ok() && none.Ok());
    for (const char* name : {"font2.dds", "Corona2.png", "metalvent2.jpg", "Wood.dds",
                             "WoodBump.png", "QuarnBrick.dds", "QuarnBrickBump.png"})
        std::remove((none.Bin() + "/../Textures/" + name).c_str());
    // Each file is looked for from the working directory first and then from the program's folder,
    // one file at a time. In the third case six textures come from the first place and the wood
    // from the second.
    const struct {
        const char* name;
        std::string cwd, programDir;
        bool woodLoads;  // else it is named, with a reason, on one line of stderr
    } cases[] = {
        {"working directory only", all.Bin(), "", true},
        {"program's folder only", none.Bin(), all.Bin(), true},
        {"a file missing here comes from the program's folder", noWood.Bin(), all.Bin(), true},
        // A file that is there but does not decode is not looked for elsewhere.
        {"a broken file is named", badWood.Bin(), all.Bin(), false},
        {"found nowhere", noWood.Bin(), none.Bin(), false},
    };
    const std::string line = "demo: cannot load texture ../Textures/Wood.dds: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions(ALL_REQUIRED);
        platform = FakePlatform();
        AppOptions options;
        options.programDir = c.programDir;
        // The loader's complaints go to stderr during construction, so the capture has to begin
        // before the frame is made and end before the text is examined.
        testing::internal::CaptureStderr();
        start_in(frame, platform, c.cwd, options);
        const std::string err = testing::internal::GetCapturedStderr();
        // start_in can give up without ending this test, so the pointer is checked before it is
        // used.
        ASSERT_NE(frame, nullptr);
        const CMainFrame& f = *frame;
        EXPECT_EQ(f.m_woodTex != -1, c.woodLoads);
        for (TextureID id : {f.m_fontTex, f.m_coronaTex, f.m_lampTex, f.m_woodBumpTex,
                             f.m_brickTex, f.m_brickBumpTex})
            EXPECT_NE(id, -1);
        if (c.woodLoads) {
            EXPECT_EQ(err, "");
        } else {
            // rfind with position 0 can match only at the start of the string, so this tests for a
            // prefix. The two checks after it demand at least one character of reason before the
            // newline, and that the first newline is also the last character, so just one line was
            // written.
            EXPECT_EQ(err.rfind(line, 0), 0u) << err;
            EXPECT_GT(err.size(), line.size() + 1) << "no reason: " << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        }
        frame.reset();
    }
}

TEST_F(FrameTest, TextureBeyondTheByteBudgetIsRefusedAndTheRoomStillDraws)
{
    TextureDir dir("Wood.dds", huge_dds());
    ASSERT_TRUE(dir.Ok());
    testing::internal::CaptureStderr();
    start_in(frame, platform, dir.Bin());
    const std::string err = testing::internal::GetCapturedStderr();
    // Named on stderr like any file that does not load, with the budget in the reason.
    EXPECT_EQ(err.rfind("demo: cannot load texture ../Textures/Wood.dds: ", 0), 0u)
        << err;
    // The reason has to mention the limit, which tells this refusal from that of a file that is
    // merely cut short.
    EXPECT_NE(err.find("limit"), std::string::npos) << err;
    CMainFrame& f = *frame;
    ASSERT_NE(f.m_renderer, nullptr);
    EXPECT_EQ(f.m_woodTex, -1);
    const TextureID others[] = {f.m_fontTex, f.m_coronaTex, f.m_lampTex, f.m_woodBumpTex,
                                f.m_brickTex, f.m_brickBumpTex};
    for (TextureID id : others) EXPECT_NE(id, -1);
    EXPECT_EQ(f.m_quads.Count(), ROOM_QUAD_COUNT);
    f.RenderFrame();
    EXPECT_EQ(platform.swaps, 1);
    // The limits were the start-up's only; the thread has its defaults back.
    EXPECT_EQ(image_max_side(), IMAGE_MAX_SIDE);
    EXPECT_EQ(image_max_bytes(), IMAGE_MAX_BYTES);
}

TEST_F(FrameTest, TexturesLargerThanTheDriverTakesAreRefused)
{
    // The demo's files are 512 x 512 but for the 128 x 128 corona and the
    // 256 x 256 lamp.
    fakegl::set_max_texture_size(256);
    const CMainFrame& f = Start();
    ASSERT_NE(f.m_renderer, nullptr);
    EXPECT_NE(f.m_coronaTex, -1);
    EXPECT_NE(f.m_lampTex, -1);
    const TextureID refused[] = {f.m_fontTex, f.m_woodTex, f.m_woodBumpTex, f.m_brickTex,
                                 f.m_brickBumpTex};
    for (TextureID id : refused) EXPECT_EQ(id, -1);
    EXPECT_EQ(f.m_quads.Count(), ROOM_QUAD_COUNT);
    // Start-up lowers the image limits to suit the driver and has to put them back even when files
    // were refused. Otherwise image loads elsewhere on this thread would inherit the 256 limit.
    EXPECT_EQ(image_max_side(), IMAGE_MAX_SIDE);
}

TEST_F(FrameTest, TerminationDuringLoadingStopsAtTheNextTexture)
{
    // The frame asks before each of the seven files and once after the last.
    for (int query = 1; query <= 8; ++query) {
        SCOPED_TRACE(query);
        platform = FakePlatform();
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions(ALL_REQUIRED);
        platform.terminateAtQuery = query;
        CDemoApp app(platform, AppOptions());
        // A termination request is an orderly end: the status is 0, and the close goes through the
        // queue like one from the user, so the window, the cursor and the textures are cleaned up
        // the same way.
        EXPECT_EQ(app.Run(), 0);
        // No file after the request is loaded: the frame stops asking.
        EXPECT_EQ(platform.terminationQueries, query);
        EXPECT_TRUE(fakegl::uploads().empty());
        EXPECT_EQ(platform.swaps, 0);
        EXPECT_GE(platform.IndexOf("PostClose"), 0);
        EXPECT_FALSE(platform.windowExists);
        EXPECT_TRUE(platform.cursorVisible);
        EXPECT_EQ(fakegl::live_texture_count(), 0u);
    }
    // Without a request, all eight questions are asked and the demo draws.
    platform = FakePlatform();
    AppOptions options;
    // The frame count is what ends this run, since no termination request or other event arrives
    // to close it.
    options.frames = 2;
    CDemoApp app(platform, options);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(platform.terminationQueries, 8);
    EXPECT_EQ(platform.swaps, 2);
}

// ------------------------------------------------------------------ shutdown

TEST_F(FrameTest, CloseReleasesEverythingInOrder)
{
    struct Case {
        const char* name;
        std::vector<AppEvent> before;
        std::vector<std::string> want;
    };
    // Shutdown undoes start-up: the context goes before its DC, and the window goes last. In the
    // second case Alt+Enter has already restored the mode, so it is not restored twice, but mouse
    // look is still on and the cursor still has to be shown.
    const Case cases[] = {
        {"from full screen the mode is restored",
         {},
         {"DeleteContext", "ReleaseDC", "RestoreDisplayMode", "ShowCursor(show)", "DestroyWindow"}},
        {"from a window the mode is left alone",
         {ALT_ENTER},
         {"DeleteContext", "ReleaseDC", "ShowCursor(show)", "DestroyWindow"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform = FakePlatform();
        platform.modes = {DisplayMode{32, 1024, 768, 85, 1, nullptr}};
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions(ALL_REQUIRED);
        Start();
        Send(c.before);
        platform.log.clear();
        // Makes the zero after the close meaningful: there were textures to release.
        EXPECT_GT(fakegl::live_texture_count(), 0u);
        Send({ev(APP_EVENT_CLOSE)});
        EXPECT_EQ(platform.log, c.want);
        EXPECT_TRUE(frame->IsDestroyed());
        EXPECT_EQ(frame->m_renderer, nullptr);
        EXPECT_EQ(fakegl::live_texture_count(), 0u);
        // A second close request finds the window gone and does nothing.
        platform.log.clear();
        // Escape is sent as well because it would normally post a close. Once the window is gone,
        // no event may reach the platform again.
        Send({ev(APP_EVENT_CLOSE), ESCAPE});
        EXPECT_TRUE(platform.log.empty());
        frame.reset();
    }
}

// ------------------------------------------------------------------ state machine

struct State {
    // The first two values are read from the frame and the next two from the platform, so a row
    // checks that what the frame believes matches what it asked the platform to do.
    bool fullscreen, mouseLook, cursorVisible, modeSwitched;
    int closes;  // close requests posted
};

// The events run from a fresh start, either full screen with mouse look or a window with a free
// mouse. The state between those two is reached by putting ALT_ENTER first.
struct Transition {
    const char* name;
    bool startInWindow;
    std::vector<AppEvent> events;
    State want;
};

// PRESS and RELEASE share one position and so form a click. In a window with a free mouse the
// release captures the mouse only if no move came between the two; otherwise it just ends a drag.
const AppEvent PRESS = ev(APP_EVENT_LBUTTONDOWN, 0, 0, 100, 50);
const AppEvent RELEASE = ev(APP_EVENT_LBUTTONUP, 0, 0, 100, 50);

// The rows use three states: full screen with mouse look, window with mouse look, and window with
// a free mouse. For example {ALT_ENTER, ESCAPE, ESCAPE} goes to the captured window, then frees
// the mouse, then posts one close, which gives {false, false, true, false, 1}.
const Transition TRANSITIONS[] = {
    {"full screen: Escape closes at once", false, {ESCAPE}, {true, true, false, true, 1}},
    {"full screen: Alt+Enter to a window with mouse look", false, {ALT_ENTER},
     {false, true, false, false, 0}},
    {"full screen: focus lost to a window with a free mouse", false, {FOCUS_LOST},
     {false, false, true, false, 0}},
    {"window, mouse look: Escape frees the mouse", false, {ALT_ENTER, ESCAPE},
     {false, false, true, false, 0}},
    {"window, mouse look: second Escape closes", false, {ALT_ENTER, ESCAPE, ESCAPE},
     {false, false, true, false, 1}},
    {"window, mouse look: Alt+Enter back to full screen", false, {ALT_ENTER, ALT_ENTER},
     {true, true, false, true, 0}},
    {"window, mouse look: focus lost changes nothing", false, {ALT_ENTER, FOCUS_LOST},
     {false, true, false, false, 0}},
    {"window, free mouse: click captures", true, {PRESS, RELEASE},
     {false, true, false, false, 0}},
    {"window, free mouse: Escape closes", true, {ESCAPE}, {false, false, true, false, 1}},
    {"window, free mouse: Alt+Enter to full screen", true, {ALT_ENTER},
     {true, true, false, true, 0}},
    {"window, free mouse: focus lost changes nothing", true, {FOCUS_LOST},
     {false, false, true, false, 0}},
    {"held Alt+Enter switches once", false, {ALT_ENTER, ALT_ENTER_REPEAT, ALT_ENTER_REPEAT},
     {false, true, false, false, 0}},
    {"other system keys do nothing", false,
     {ev(APP_EVENT_SYSKEYDOWN, 0x73, KEY_FLAG_ALT), ev(APP_EVENT_SYSKEYDOWN, VK_RETURN, 0)},
     {true, true, false, true, 0}},
    {"a click in full screen changes nothing", false, {PRESS, RELEASE},
     {true, true, false, true, 0}},
};

TEST_F(FrameTest, StateTransitions)
{
    for (const Transition& t : TRANSITIONS) {
        SCOPED_TRACE(t.name);
        platform = FakePlatform();
        platform.modes = {DisplayMode{32, 1024, 768, 85, 1, nullptr}};
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions(ALL_REQUIRED);
        AppOptions options;
        options.window = t.startInWindow;
        Start(options);
        platform.modeSwitched = !t.startInWindow;
        // Dispatch leaves the queue alone, so a posted close is counted but not carried out.
        // Handling it would destroy the window and restore the mode before the state is compared.
        for (const AppEvent& e : t.events) frame->Dispatch(e);
        EXPECT_EQ(frame->m_fullscreen, t.want.fullscreen);
        EXPECT_EQ(frame->m_mouseLook, t.want.mouseLook);
        EXPECT_EQ(platform.cursorVisible, t.want.cursorVisible);
        EXPECT_EQ(platform.modeSwitched, t.want.modeSwitched);
        EXPECT_EQ(int(platform.Calls("PostClose").size()), t.want.closes);
        // Mouse look and a hidden cursor go together.
        EXPECT_EQ(frame->m_mouseLook, !platform.cursorVisible);
        frame.reset();
    }
}

TEST_F(FrameTest, LeavingFullScreenRestoresTheModeBeforeMovingTheWindow)
{
    CMainFrame& f = Start();
    f.Dispatch(ALT_ENTER);
    // These two calls are the whole log, so this also checks that mouse look survives the switch:
    // the cursor is neither shown nor moved.
    EXPECT_EQ(platform.log,
              (std::vector<std::string>{"RestoreDisplayMode", "MoveWindow(0,0,1024,768)"}));
    EXPECT_EQ(f.m_centerX, 512);
    EXPECT_EQ(f.m_centerY, 384);
}

TEST_F(FrameTest, EnteringFullScreenMovesTheWindowBeforeTheModeChanges)
{
    AppOptions options;
    options.window = true;
    CMainFrame& f = Start(options);
    // A window dragged away goes to (0, 0) at the full size.
    Send({PRESS, ev(APP_EVENT_MOUSEMOVE, 0, 0, 130, 70), RELEASE});
    platform.log.clear();
    f.Dispatch(ALT_ENTER);
    // The cursor is hidden here because the mouse was free in the window. Full screen always takes
    // mouse look with it, so m_mouseLook has to change together with the cursor.
    EXPECT_EQ(platform.log, (std::vector<std::string>{"MoveWindow(0,0,1024,768)",
                                                      "ChangeDisplayMode(1024x768x32@85)",
                                                      "ShowCursor(hide)"}));
    EXPECT_EQ(f.m_centerX, 512);
    EXPECT_EQ(f.m_centerY, 384);
    // And back to where it was dragged.
    platform.log.clear();
    f.Dispatch(ALT_ENTER);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"RestoreDisplayMode",
                                                      "MoveWindow(30,20,1054,788)"}));
    // The dragged position is remembered while full screen is on. The centre follows from it, 30 +
    // 512 = 542 and 20 + 384 = 404, and must be recomputed on each switch, since mouse look
    // measures from it.
    EXPECT_EQ(f.m_centerX, 542);
    EXPECT_EQ(f.m_centerY, 404);
}

TEST_F(FrameTest, DragMovesTheWindowAndLeavesTheMouseFree)
{
    AppOptions options;
    options.window = true;
    CMainFrame& f = Start(options);
    Send({PRESS});
    EXPECT_TRUE(f.m_dragging);
    // The press point is kept in client coordinates. A move shifts the window by the difference
    // between the new client position and this point.
    EXPECT_EQ(f.m_dragStartX, 100);
    EXPECT_EQ(f.m_dragStartY, 50);
    // Two moves; the second comes with the client position the moved window
    // gives the still cursor, so the press point stays under it.
    Send({ev(APP_EVENT_MOUSEMOVE, 0, 0, 130, 70), ev(APP_EVENT_MOUSEMOVE, 0, 0, 95, 52)});
    // The first move is (130, 70) - (100, 50) = (30, 20) from the origin. The second is (95, 52) -
    // (100, 50) = (-5, 2), added to (30, 20), which gives (25, 22). The right and bottom edges
    // keep the size: 25 + 1024 = 1049 and 22 + 768 = 790.
    EXPECT_EQ(platform.Calls("MoveWindow"),
              (std::vector<std::string>{"MoveWindow(30,20,1054,788)", "MoveWindow(25,22,1049,790)"}));
    EXPECT_EQ(f.m_windowRect.left, 25);
    EXPECT_EQ(f.m_windowRect.top, 22);
    EXPECT_EQ(f.m_centerX, 537);
    EXPECT_EQ(f.m_centerY, 406);
    // This flag is what the release goes by: once the window has moved, letting go of the button
    // must not capture the mouse as a click would.
    EXPECT_TRUE(f.m_dragMoved);
    Send({RELEASE});
    EXPECT_FALSE(f.m_dragging);
    EXPECT_FALSE(f.m_mouseLook);
    EXPECT_TRUE(platform.cursorVisible);
    // Moving without the button held does not drag.
    platform.log.clear();
    Send({ev(APP_EVENT_MOUSEMOVE, 0, 0, 300, 300)});
    EXPECT_TRUE(platform.log.empty());
}

// ------------------------------------------------------------------ mouse look

TEST_F(FrameTest, EveryRealMoveIsFollowedByExactlyOneRecentring)
{
    // An echo is the move event the system may send for the program's own SetCursorPos. It lands
    // on the centre, so its offset is zero, and the frame must neither turn the view nor warp
    // again, however many arrive.
    for (int echoes : {0, 1, 2, 3}) {
        SCOPED_TRACE(echoes);
        platform = FakePlatform();
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions(ALL_REQUIRED);
        platform.warpEchoes = echoes;
        CMainFrame& f = Start();
        Send({ev(APP_EVENT_MOUSEMOVE, 0, 0, 522, 380)});
        EXPECT_EQ(platform.Calls("SetCursorPos"),
                  std::vector<std::string>{"SetCursorPos(512,384)"});
        EXPECT_FLOAT_EQ(f.m_yaw, -47.0f);   // -48 + 10 * 0.1
        EXPECT_FLOAT_EQ(f.m_pitch, 30.4f);  // 30 + (-1 * -4) * 0.1, inverted
        Send({ev(APP_EVENT_MOUSEMOVE, 0, 0, 500, 384), ev(APP_EVENT_MOUSEMOVE, 0, 0, 512, 394)});
        // One warp for the first move and one for each of these two. Each offset is taken from the
        // centre and not from the last position: yaw is -47 - 12 * 0.1 = -48.2, and the inverted
        // pitch is 30.4 - 10 * 0.1 = 29.4.
        EXPECT_EQ(platform.Calls("SetCursorPos").size(), 3u);
        EXPECT_FLOAT_EQ(f.m_yaw, -48.2f);
        EXPECT_FLOAT_EQ(f.m_pitch, 29.4f);
        EXPECT_EQ(platform.cursorX, 512);
        EXPECT_EQ(platform.cursorY, 384);
        frame.reset();
    }
}

TEST_F(FrameTest, MouseLookUsesScreenCoordinatesAndNeverClamps)
{
    AppOptions options;
    options.window = true;
    CMainFrame& f = Start(options);
    Send({PRESS, ev(APP_EVENT_MOUSEMOVE, 0, 0, 130, 70), RELEASE});  // window at (30, 20)
    Send({PRESS, RELEASE});                                          // capture
    ASSERT_TRUE(f.m_mouseLook);
    // Without inversion a move down raises the pitch, so both angles below simply add offset *
    // 0.1.
    f.m_invertMouse = false;
    platform.log.clear();
    // Client (520, 390) is screen (550, 410); the centre is (542, 404).
    Send({ev(APP_EVENT_MOUSEMOVE, 0, 0, 520, 390)});
    // The offset is 550 - 542 = 8 across and 410 - 404 = 6 down. Forgetting to convert from client
    // coordinates would give 520 - 542 = -22 and turn the view the wrong way.
    EXPECT_FLOAT_EQ(f.m_yaw, -48.0f + 0.8f);
    EXPECT_FLOAT_EQ(f.m_pitch, 30.0f + 0.6f);
    EXPECT_EQ(platform.Calls("SetCursorPos"), std::vector<std::string>{"SetCursorPos(542,404)"});
    // 1000 pixels down is 100 degrees: the pitch passes 90 and is kept.
    Send({ev(APP_EVENT_MOUSEMOVE, 0, 0, 512, 1384)});
    // Client y 1384 is screen y 1404, which is 1000 below the centre at 404. Client x 512 is
    // screen x 542, the centre itself, so the yaw does not change.
    EXPECT_FLOAT_EQ(f.m_pitch, 30.6f + 100.0f);
}

// ------------------------------------------------------------------ keys

TEST_F(FrameTest, KeyTableAndCounterToggle)
{
    CMainFrame& f = Start();
    // The mask keeps any key code within the table: 0x1A5 & 0xFF is 0xA5.
    Send({ev(APP_EVENT_KEYDOWN, VK_UP), ev(APP_EVENT_KEYDOWN, 'W'),
          ev(APP_EVENT_KEYDOWN, 0x1A5)});  // codes are masked to 8 bits
    EXPECT_TRUE(f.m_keys[VK_UP]);
    EXPECT_TRUE(f.m_keys['W']);
    EXPECT_TRUE(f.m_keys[0xA5]);
    // On Windows a key-up message also carries the previous-state bit, so the repeat flag is set
    // here too. A handler that dropped repeats before looking at the event type would leave the
    // key held.
    Send({ev(APP_EVENT_KEYUP, VK_UP, KEY_FLAG_REPEAT | KEY_FLAG_UP)});
    EXPECT_FALSE(f.m_keys[VK_UP]);
    EXPECT_TRUE(f.m_keys['W']);
    // Every key-down toggles the counter, auto-repeats included.
    Send({ev(APP_EVENT_KEYDOWN, VK_SPACE), ev(APP_EVENT_KEYDOWN, VK_SPACE, KEY_FLAG_REPEAT),
          ev(APP_EVENT_KEYDOWN, VK_SPACE, KEY_FLAG_REPEAT)});
    // Three toggles from the initial true: false, true, false.
    EXPECT_FALSE(f.m_showFps);
    // Alt+Enter goes to the system-key handler and does not press Enter.
    Send({ALT_ENTER});
    // A held Enter resets the camera in CameraStep, so recording it here would throw the view back
    // whenever the mode is switched.
    EXPECT_FALSE(f.m_keys[VK_RETURN]);
}

// ------------------------------------------------------------------ camera step

struct CameraCase {
    const char* name;
    float yaw;
    std::vector<uint32_t> keys;
    // The change is relative to the start position and includes the yaw, so it is in world axes
    // and not in those of the camera.
    Vector3 moved;  // position change at speed 10
};

// About 7.071 on each axis. The two components together have length 10, so a diagonal is no faster
// than a straight move.
const float DIAG = 10.0f / std::sqrt(2.0f);

// Pitch and roll are zero throughout, which keeps left, right and forward in the horizontal plane.
// The rows that cancel matter for the normalising: dividing a zero vector by its length would give
// NaN, and the position would then fail the comparison.
const CameraCase CAMERA[] = {
    {"nothing held", 0, {}, {0, 0, 0}},
    {"left", 0, {VK_LEFT}, {-10, 0, 0}},
    {"right", 0, {VK_RIGHT}, {10, 0, 0}},
    {"up is forward, +z through the z flip", 0, {VK_UP}, {0, 0, 10}},
    {"down", 0, {VK_DOWN}, {0, 0, -10}},
    {"shift moves down", 0, {VK_SHIFT}, {0, -10, 0}},
    {"control moves up", 0, {VK_CONTROL}, {0, 10, 0}},
    {"left and right cancel", 0, {VK_LEFT, VK_RIGHT}, {0, 0, 0}},
    {"up and left at the speed of one", 0, {VK_UP, VK_LEFT}, {-DIAG, 0, DIAG}},
    {"all six cancel", 0, {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_SHIFT, VK_CONTROL}, {0, 0, 0}},
    {"yaw 90: forward is +x", 90, {VK_UP}, {10, 0, 0}},
    {"yaw 90: right is -z", 90, {VK_RIGHT}, {0, 0, -10}},
};

TEST_F(FrameTest, CameraStepMovesForTheKeysHeld)
{
    CMainFrame& f = Start();
    for (const CameraCase& c : CAMERA) {
        SCOPED_TRACE(c.name);
        // One frame serves all the cases, so keys from the previous case have to be released
        // first. The angles and the position are set again for the same reason.
        for (bool& key : f.m_keys) key = false;
        for (uint32_t k : c.keys) f.m_keys[k] = true;
        // A start away from the origin shows that the step adds to the position and does not
        // overwrite it.
        f.m_position = Vector3{1, 2, 3};
        f.m_pitch = 0;
        f.m_yaw = c.yaw;
        f.m_roll = 0;
        // CameraStep fills in both vectors for its caller. They start at zero so that a vector
        // left unset fails the checks below.
        Vector3 right = {0, 0, 0};
        Vector3 up = {0, 0, 0};
        f.CameraStep(10.0f, right, up);
        EXPECT_NEAR(f.m_position.x, 1 + c.moved.x, 1e-4);
        EXPECT_NEAR(f.m_position.y, 2 + c.moved.y, 1e-4);
        EXPECT_NEAR(f.m_position.z, 3 + c.moved.z, 1e-4);
        EXPECT_NEAR(up.y, 1.0f, 1e-6);
    }
}

TEST_F(FrameTest, CameraStepLoadsTheViewBeforeMoving)
{
    CMainFrame& f = Start();
    f.m_position = Vector3{10, 20, 30};
    f.m_pitch = 0;
    f.m_yaw = 90;
    f.m_roll = 0;
    // Enter resets the camera and Up moves it in the same step, which makes the order of loading
    // the view, resetting and moving visible in the results.
    f.m_keys[VK_RETURN] = true;
    f.m_keys[VK_UP] = true;
    Vector3 right = {0, 0, 0};
    Vector3 up = {0, 0, 0};
    f.CameraStep(5.0f, right, up);

    // The matrix and the vectors are those of the camera before the reset:
    // rotate by yaw 90 about y, flip z, translate by -position.
    const std::vector<float> m = fakegl::matrix(GL_MODELVIEW);
    ASSERT_EQ(m.size(), 16u);
    // The elements are in OpenGL's column order, so the last four are the translation. The eye
    // (10, 20, 30) maps to (-30 + 30, 20 - 20, -10 + 10) = (0, 0, 0), and the point (11, 20, 30),
    // one unit ahead at yaw 90, maps to z = -1, the direction OpenGL looks in.
    const float want[16] = {0, 0, -1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 30, -20, 10, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], 1e-5) << "element " << i;
    EXPECT_NEAR(right.x, 0, 1e-6);
    // The right vector is the first row of that matrix's rotation, (0, 0, -1), and up is the
    // second, (0, 1, 0).
    EXPECT_NEAR(right.z, -1, 1e-6);
    EXPECT_NEAR(up.y, 1, 1e-6);

    // Enter reset the camera, and the move of the old view was added after it.
    EXPECT_NEAR(f.m_position.x, 384 + 5, 1e-4);
    EXPECT_NEAR(f.m_position.y, 257, 1e-4);
    EXPECT_NEAR(f.m_position.z, -383, 1e-4);
    EXPECT_EQ(f.m_pitch, 30.0f);
    EXPECT_EQ(f.m_yaw, -48.0f);
    EXPECT_EQ(f.m_roll, 0.0f);
}

// ------------------------------------------------------------------ frame loop and options

class LoopTest : public FrameTest {
protected:
    void SetUp() override
    {
        // The timer's values are globals that outlive an app. Without this reset, the first frame
        // of a test would measure from the last frame of another and continue its animation time.
        FrameTest::SetUp();
        frame_timestamp = 0;
        first_frame = true;
        animation_time = 0.0f;
    }
    void TearDown() override
    {
        // The fixed step is global too and outlives the app whose options set it. It is cleared
        // here so that it cannot reach tests that run later.
        set_fixed_frame_time(0.0f);
        FrameTest::TearDown();
    }
};

TEST_F(LoopTest, FramesOptionClosesInOrderAfterNFrames)
{
    AppOptions options;
    options.frames = 3;
    options.benchmark = true;
    CDemoApp app(platform, options);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(platform.swaps, 3);
    // The close is posted once, when the count is reached, and not again while it waits. The
    // window is destroyed only when the loop handles that request, hence the order checked next.
    EXPECT_EQ(platform.Calls("PostClose").size(), 1u);
    EXPECT_GT(platform.IndexOf("DestroyWindow"), platform.IndexOf("PostClose"));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST_F(LoopTest, EventsAreHandledBetweenFrames)
{
    AppOptions options;
    // Far more frames than needed, so if Escape were lost the run would still end and fail on the
    // swap count, not hang.
    options.frames = 1000;
    CDemoApp app(platform, options);
    // Escape waits in the queue: it is handled before the first frame.
    platform.Push(APP_EVENT_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(platform.swaps, 0);
}

TEST_F(LoopTest, FixedFrameTimeMakesTheAnimationReproducible)
{
    AppOptions options;
    options.frames = 5;
    // A quarter is exact in binary, so four steps sum to 1.0 without rounding. The first frame has
    // no earlier one to measure from and adds nothing.
    options.fixedDt = 0.25f;
    CDemoApp app(platform, options);
    EXPECT_EQ(app.Run(), 0);
    // Frame one is 0, the other four 0.25 s each.
    EXPECT_FLOAT_EQ(animation_time, 1.0f);
}

TEST_F(LoopTest, GlErrorsAreCheckedOnlyWhenAsked)
{
    for (bool check : {false, true}) {
        SCOPED_TRACE(check);
        platform = FakePlatform();
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions(ALL_REQUIRED);
        AppOptions options;
        options.checkGlErrors = check;
        CMainFrame& f = Start(options);
        // Start-up calls are dropped from the log so that the glGetError count below comes from
        // the swap alone.
        fakegl::clear_log();
        fakegl::set_error(GL_INVALID_ENUM);
        f.SwapBuffers();
        EXPECT_EQ(f.GlErrorSeen(), check);
        // With the option off, glGetError is not called at all, so the pending error stays unread
        // and the swap costs no extra GL call.
        EXPECT_EQ(fakegl::count_named("glGetError") > 0, check);
        EXPECT_EQ(platform.swaps, 1);
        frame.reset();
    }
}

TEST_F(LoopTest, ScreenshotIsReadBackBeforeEverySwap)
{
    AppOptions options;
    // SwapBuffers itself counts the frames, so two direct calls reach the limit without an app
    // around the frame.
    options.frames = 2;
    options.screenshot = "unused.png";
    CMainFrame& f = Start(options);
    fakegl::clear_log();
    EXPECT_TRUE(f.Screenshot().empty());
    f.SwapBuffers();
    EXPECT_EQ(fakegl::count_named("glReadPixels"), 1u);
    // Three bytes for each pixel: 1024 * 768 * 3 = 2359296. The second swap must leave the same
    // size, since it replaces the earlier picture and does not append to it.
    EXPECT_EQ(f.Screenshot().size(), size_t(1024) * 768 * 3);
    platform.log.clear();
    f.SwapBuffers();
    EXPECT_EQ(fakegl::count_named("glReadPixels"), 2u);
    EXPECT_EQ(f.Screenshot().size(), size_t(1024) * 768 * 3);
    EXPECT_EQ(f.ScreenshotWidth(), 1024);
    EXPECT_EQ(f.ScreenshotHeight(), 768);
    // The close follows the swap that reaches the count, so the last frame is both captured and
    // shown before the shutdown begins.
    EXPECT_EQ(platform.log, (std::vector<std::string>{"SwapBuffers", "PostClose"}));
}

TEST_F(LoopTest, ScreenshotKeepsTheLastFrameWhateverClosesTheRun)
{
    char dir[] = "/tmp/app_shot_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string shot = std::string(dir) + "/shot.png";
    struct Case {
        const char* name;
        int64_t frames;
        int closeAtSwap;  // 0: the frame count closes
        AppEvent close;
        int swaps;
    };
    // Where closeAtSwap is 2, the platform delivers the event at the second swap, and no third
    // frame may be drawn. A frame count of 0 means no limit, so in the last case Escape alone ends
    // the run.
    const Case cases[] = {
        {"the frame count", 3, 0, ev(APP_EVENT_NONE), 3},
        {"Escape before the count", 1000, 2, ESCAPE, 2},
        {"a termination request before the count", 1000, 2, ev(APP_EVENT_CLOSE), 2},
        {"Escape without a count", 0, 2, ESCAPE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform = FakePlatform();
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions(ALL_REQUIRED);
        platform.eventAtSwap = c.closeAtSwap;
        platform.swapEvent = c.close;
        // Without this, the picture left by the previous case would satisfy the checks even if
        // this run wrote none.
        std::remove(shot.c_str());
        AppOptions options;
        options.frames = c.frames;
        options.screenshot = shot;
        CDemoApp app(platform, options);
        EXPECT_EQ(app.Run(), 0);
        EXPECT_EQ(platform.swaps, c.swaps);
        uint32_t width = 0, height = 0, components = 0, format = 0;
        // The picture has to be on disk by the time Run returns, although the frame and its window
        // are gone by then. Reading the header is enough to show that a valid image of the
        // window's size was written.
        EXPECT_EQ(image_info(shot.c_str(), width, height, components, format), IMAGE_OK);
        EXPECT_EQ(width, 1024u);
        EXPECT_EQ(height, 768u);
    }
    std::remove(shot.c_str());
    rmdir(dir);
}

TEST_F(LoopTest, MissingExtensionsWaitForTheBoxOnlyWhenNoFrameCountEndsTheRun)
{
    struct Case {
        const char* name;
        int64_t frames;
        bool box;
        int status;
    };
    // A frame count marks a run that must end by itself, and a modal box would hold it up until
    // somebody dismissed it. Such a run reports the problem through status 1, while an interactive
    // one ends with 0 after the box.
    const Case cases[] = {
        {"no frame count: the box, then an orderly close", 0, true, 0},
        {"a frame count: no box, a failure at once", 5, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform = FakePlatform();
        fakegl::reset();
        reset_extensions();
        fakegl::set_extensions("GL_ARB_multitexture GL_EXT_texture3D");
        AppOptions options;
        options.frames = c.frames;
        CDemoApp app(platform, options);
        testing::internal::CaptureStderr();
        const int status = app.Run();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(platform.IndexOf("MessageBox") >= 0, c.box);
        // Both cases write the caption, an empty line and the message to stderr, so the reason is
        // there even without the box. The expected text is built from the extension state of this
        // pass, so it has to be made before the next reset.
        EXPECT_NE(err.find("Missing extensions\n\n" + missing_extensions_message() + "\n"),
                  std::string::npos)
            << err;
        // The immediate failure still has to clean up: its status differs, but the window is gone
        // and the cursor is visible just as after the orderly close.
        EXPECT_EQ(platform.swaps, 0);
        EXPECT_FALSE(platform.windowExists);
        EXPECT_TRUE(platform.cursorVisible);
    }
}

}  // namespace
