// Display-mode choice on tables of modes (depth, then width, height, refresh;
// strictly closer wins; removal moves the last mode in) and the switch through
// the platform: enumeration, the record handed back, refusal and no modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/display_mode.h"
#include "fakes/fake_platform.h"

namespace {

// A mode record; `tag` (kept in platformFormat) names it in the expectations.
struct M {
    // An M row puts depth first, while the wanted mode in ChoiceCase is given as width, height,
    // depth, rate; mixing up the two orders still compiles, since all are uint32_t.
    uint32_t bpp, w, h, hz, tag;
};

// One wanted mode, the list offered and what must remain of it. The tags are compared in order, so
// a row pins how removal reshuffles the list as well as which modes survive.
struct ChoiceCase {
    const char* name;
    uint32_t w, h, bpp, hz;
    std::vector<M> modes;
    std::vector<uint32_t> left;  // tags of the modes left, in list order
};

// Expected orders follow from removal by moving the last mode in. In the second row, mode 1 goes
// and 4 takes its slot, then mode 2 goes and 3 takes its slot, giving {4, 3}. The refresh rows fit
// a search that starts from 0 Hz, 85 away from the wanted 85: 170 Hz is also 85 away, so not
// strictly closer, and no mode is left, whereas a listed rate of 0 matches that start and stays.
const ChoiceCase CHOICES[] = {
    {"85 Hz chosen among 60, 75, 85", 1024, 768, 32, 85,
     {{32, 1024, 768, 60, 1}, {32, 1024, 768, 75, 2}, {32, 1024, 768, 85, 3}}, {3}},
    {"no 32-bit mode: the largest shallower depth", 1024, 768, 32, 85,
     {{8, 1024, 768, 85, 1}, {16, 1024, 768, 85, 2}, {24, 1024, 768, 85, 3},
      {24, 1024, 768, 85, 4}},
     {4, 3}},
    {"no 16-bit mode: the smallest deeper depth beats a shallower one", 1024, 768, 16, 85,
     {{8, 1024, 768, 85, 1}, {32, 1024, 768, 85, 2}, {24, 1024, 768, 85, 3}}, {3}},
    {"exact depth met late still wins", 1024, 768, 32, 85,
     {{24, 1024, 768, 85, 1}, {32, 640, 480, 60, 2}, {16, 1024, 768, 85, 3}}, {2}},
    {"width tie: 1048 met first", 1024, 768, 32, 85,
     {{32, 1048, 768, 85, 1}, {32, 1000, 768, 85, 2}}, {1}},
    {"width tie: 1000 met first", 1024, 768, 32, 85,
     {{32, 1000, 768, 85, 1}, {32, 1048, 768, 85, 2}}, {1}},
    {"width settled before height", 1024, 768, 32, 85,
     {{32, 1280, 768, 85, 1}, {32, 1024, 600, 85, 2}}, {2}},
    {"100 Hz is nearer to 85 than 60 Hz", 1024, 768, 32, 85,
     {{32, 1024, 768, 60, 1}, {32, 1024, 768, 100, 2}}, {2}},
    {"70 and 100 Hz tie: first wins", 1024, 768, 32, 85,
     {{32, 1024, 768, 70, 1}, {32, 1024, 768, 100, 2}}, {1}},
    {"every rate at least twice the wanted one: nothing left", 1024, 768, 32, 85,
     {{32, 1024, 768, 170, 1}, {32, 1024, 768, 200, 2}}, {}},
    {"a rate of 0 survives when nothing is nearer than 0", 1024, 768, 32, 85,
     {{32, 1024, 768, 200, 1}, {32, 1024, 768, 0, 2}}, {2}},
    {"removal moves the last mode into the slot", 1024, 768, 32, 85,
     {{32, 1024, 768, 85, 1}, {32, 800, 600, 85, 2}, {32, 1024, 768, 85, 3},
      {32, 1024, 768, 85, 4}},
     {1, 4, 3}},
    {"no modes", 1024, 768, 32, 85, {}, {}},
};

// Filled by position, so this depends on the field order of DisplayMode. platformData starts null;
// a test that needs it sets it afterwards.
DisplayMode make_mode(const M& m)
{
    return DisplayMode{m.bpp, m.w, m.h, m.hz, m.tag, nullptr};
}

TEST(DisplayModeChoice, Table)
{
    for (const ChoiceCase& c : CHOICES) {
        SCOPED_TRACE(c.name);
        PtrArray<DisplayMode> modes;
        for (const M& m : c.modes) {
            // Each record is a separate malloc block because the survivors are released with free
            // at the end of the case.
            DisplayMode* record = static_cast<DisplayMode*>(std::malloc(sizeof(DisplayMode)));
            ASSERT_NE(record, nullptr);
            *record = make_mode(m);
            ASSERT_TRUE(modes.Append(record));
        }
        const uint32_t left = choose_display_mode(modes, c.w, c.h, c.bpp, c.hz);
        std::vector<uint32_t> tags;
        for (uint32_t i = 0; i < left; ++i) tags.push_back(modes[i]->platformFormat);
        EXPECT_EQ(tags, c.left);
        // Count() may still cover the removed slots, so the returned number is the real length and
        // the slots beyond it must be null.
        for (uint32_t i = left; i < modes.Count(); ++i) EXPECT_EQ(modes[i], nullptr);
        // Only survivors are freed here, after their tags have been read.
        for (uint32_t i = 0; i < left; ++i) std::free(modes[i]);
    }
}

TEST(SetDisplayMode, HandsTheChosenRecordBackUnchanged)
{
    FakePlatform platform;
    int driverData = 0;
    platform.modes = {make_mode({32, 800, 600, 85, 1}), make_mode({32, 1024, 768, 85, 7})};
    // The address of a local serves as a unique value: finding it in currentMode shows that the
    // pointer came through along with the sizes and rate.
    platform.modes[1].platformData = &driverData;
    EXPECT_TRUE(set_display_mode(platform, 1024, 768, 32, 85));
    EXPECT_EQ(platform.Calls("ChangeDisplayMode"),
              std::vector<std::string>{"ChangeDisplayMode(1024x768x32@85)"});
    EXPECT_EQ(platform.currentMode.platformFormat, 7u);
    EXPECT_EQ(platform.currentMode.platformData, &driverData);
}

TEST(SetDisplayMode, EnumeratesPastTheFirstCapacity)
{
    FakePlatform platform;
    // Forty unsuitable modes come before the wanted one. An enumeration cut short would leave only
    // 640x480 modes to pick from, with tags 0 to 39 instead of 99.
    for (uint32_t i = 0; i < 40; ++i) platform.modes.push_back(make_mode({32, 640, 480, 60, i}));
    platform.modes.push_back(make_mode({32, 1024, 768, 85, 99}));
    EXPECT_TRUE(set_display_mode(platform, 1024, 768, 32, 85));
    EXPECT_EQ(platform.currentMode.platformFormat, 99u);
}

TEST(SetDisplayMode, FailuresLeaveTheDisplayAlone)
{
    struct Case {
        const char* name;
        std::vector<M> modes;
        bool refuse;
        // Tells the two kinds of failure apart: with no usable mode the platform must not be asked
        // at all, while a refusal can only follow a request.
        bool changeCalled;
    };
    const Case cases[] = {
        {"no modes", {}, false, false},
        {"nothing near enough", {{32, 1024, 768, 200, 1}}, false, false},
        {"platform refuses", {{32, 1024, 768, 85, 1}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        for (const M& m : c.modes) platform.modes.push_back(make_mode(m));
        platform.refuseModes = c.refuse;
        EXPECT_FALSE(set_display_mode(platform, 1024, 768, 32, 85));
        EXPECT_FALSE(platform.modeSwitched);
        EXPECT_EQ(platform.IndexOf("ChangeDisplayMode") >= 0, c.changeCalled);
    }
}

TEST(SetDisplayMode, RestoreIsTrueEvenWhenNothingWasSwitched)
{
    FakePlatform platform;
    EXPECT_TRUE(restore_display_mode(platform));
    // Comparing the whole log shows that the restore request reaches the platform without a prior
    // switch, and that nothing else is called.
    EXPECT_EQ(platform.log, std::vector<std::string>{"RestoreDisplayMode"});
}

}  // namespace
