// Command-line options: each option, its value checks, and that anything
// unknown or malformed is refused (the program then exits with status 64).
#include <gtest/gtest.h>

#include <vector>

#include "app/options.h"

namespace {

// One row of the table in Results. args holds only what follows the program name, since parse adds
// that itself, and result is what parse_options has to return for it.
struct Case {
    const char* name;
    std::vector<const char*> args;
    OptionsResult result;
};

// Runs parse_options as main would, with "demo" put in front as argv[0], so {"--frames", "12"}
// becomes an argc of 3. Every refusal is also checked here for a message, so no test has to ask
// for one. The caller's options are filled in place.
OptionsResult parse(const std::vector<const char*>& args, AppOptions& options)
{
    std::vector<const char*> argv = {"demo"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    const OptionsResult r = parse_options(int(argv.size()), argv.data(), options, error);
    if (r == OPTIONS_BAD) {
        EXPECT_FALSE(error.empty());
    }
    return r;
}

// The fixed-dt rows pin both ends of the range as inclusive: 0.000001 and 3600 run, while
// 0.0000009 and 3600.5 are refused. 1e-45 is still above zero as a float, so a check for a
// positive value alone would let it through. The screenshot rows show that the suffix is taken
// from the file name, not from a folder, and in either case.
TEST(Options, Results)
{
    const Case cases[] = {
        {"none", {}, OPTIONS_RUN},
        {"help", {"--help"}, OPTIONS_HELP},
        {"help wins over later junk", {"--help", "--bogus"}, OPTIONS_HELP},
        {"version", {"--version"}, OPTIONS_VERSION},
        {"unknown", {"--fullscreen"}, OPTIONS_BAD},
        {"stray argument", {"foo"}, OPTIONS_BAD},
        {"frames without a value", {"--frames"}, OPTIONS_BAD},
        {"frames zero", {"--frames", "0"}, OPTIONS_BAD},
        {"frames negative", {"--frames", "-3"}, OPTIONS_BAD},
        {"frames not a number", {"--frames", "10x"}, OPTIONS_BAD},
        {"fixed-dt zero", {"--fixed-dt", "0"}, OPTIONS_BAD},
        {"fixed-dt not finite", {"--fixed-dt", "inf"}, OPTIONS_BAD},
        {"fixed-dt junk", {"--fixed-dt", "0.02s"}, OPTIONS_BAD},
        {"fixed-dt below a microsecond", {"--fixed-dt", "0.0000009"}, OPTIONS_BAD},
        {"fixed-dt 1e-10", {"--fixed-dt", "1e-10"}, OPTIONS_BAD},
        {"fixed-dt 1e-45", {"--fixed-dt", "1e-45"}, OPTIONS_BAD},
        {"fixed-dt a microsecond", {"--fixed-dt", "0.000001"}, OPTIONS_RUN},
        {"fixed-dt an hour", {"--fixed-dt", "3600"}, OPTIONS_RUN},
        {"fixed-dt over an hour", {"--fixed-dt", "3600.5"}, OPTIONS_BAD},
        {"screenshot without a file", {"--screenshot"}, OPTIONS_BAD},
        {"screenshot empty file", {"--screenshot", ""}, OPTIONS_BAD},
        {"screenshot as JPEG", {"--screenshot", "shot.jpg"}, OPTIONS_BAD},
        {"screenshot without a suffix", {"--screenshot", "shot"}, OPTIONS_BAD},
        {"screenshot dot in a folder only", {"--screenshot", "out.png/shot"}, OPTIONS_BAD},
        {"screenshot upper-case suffix", {"--screenshot", "SHOT.PNG"}, OPTIONS_RUN},
        {"screenshot in a folder", {"--screenshot", "/tmp/a.b/shot.png"}, OPTIONS_RUN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh options for each row, so a value set by one command line can't leak into the next.
        AppOptions options;
        EXPECT_EQ(parse(c.args, options), c.result);
    }
}

TEST(Options, Values)
{
    AppOptions options;
    // ASSERT rather than EXPECT: after a refused command line the values below would mean nothing.
    ASSERT_EQ(parse({"--window", "--frames", "12", "--fixed-dt", "0.02", "--screenshot",
                     "out.png", "--benchmark"},
                    options),
              OPTIONS_RUN);
    EXPECT_TRUE(options.window);
    EXPECT_EQ(options.frames, 12);
    EXPECT_FLOAT_EQ(options.fixedDt, 0.02f);
    EXPECT_EQ(options.screenshot, "out.png");
    EXPECT_TRUE(options.benchmark);
    // The one flag left out above: setting the others must not switch it on.
    EXPECT_FALSE(options.checkGlErrors);

    // An empty command line is valid and must leave the defaults. The zeros stand outside what the
    // options accept, since "--frames 0" and "--fixed-dt 0" are refused, so zero can only mean not
    // given.
    AppOptions defaults;
    ASSERT_EQ(parse({}, defaults), OPTIONS_RUN);
    EXPECT_FALSE(defaults.window);
    EXPECT_EQ(defaults.frames, 0);
    EXPECT_EQ(defaults.fixedDt, 0.0f);
    EXPECT_TRUE(defaults.screenshot.empty());
    EXPECT_FALSE(defaults.benchmark);
}

// Messages name the program as it was started: the launcher's name, a link's, a bare
// name from PATH; with no argv[0] to go by, the program's own.
TEST(Options, ProgramName)
{
    // The name is what follows the last slash. When nothing follows it, as in "/odd/", or there is
    // no text at all, the fallback is "demo".
    const struct {
        const char* argv0;
        const char* name;
    } cases[] = {
        {"/usr/lib/spotlights/bin/demo", "demo"},
        {"spotlights-demo", "spotlights-demo"},
        {"/usr/bin/spotlights-demo", "spotlights-demo"},
        {"./links/my-demo", "my-demo"},
        {"", "demo"},
        {nullptr, "demo"},
        {"/odd/", "demo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0 ? c.argv0 : "(null)");
        EXPECT_EQ(program_name(c.argv0), c.name);
        EXPECT_EQ(usage_line(program_name(c.argv0)), std::string("usage: ") + c.name + " [options]\n");
    }
}

}  // namespace
