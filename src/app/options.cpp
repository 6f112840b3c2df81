// Command-line options: parsing and the usage text. Only argv is read; the
// test-only environment switch is read by main().
#include "app/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Accepts a decimal number from 1 up that fills the whole text. On failure value stays untouched,
// so the caller's default survives.
bool parse_count(const char* text, int64_t& value)
{
    // Null arrives when the option is the last word of the command line; strtoll must not be given
    // it.
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so a stale value would refuse a good
    // number.
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    // "12x" stops with end at the x, a number too big for long long sets ERANGE, and "0" or "-3"
    // fails the sign test.
    if (errno != 0 || *end != '\0' || n <= 0) return false;
    value = int64_t(n);
    return true;
}

// Shorter frame times than a microsecond mean nothing to the timer, and their
// rate would not fit the counter.
constexpr double MIN_FIXED_DT = 1e-6;
// Both limits are also spelled out in usage_text() and in the --fixed-dt error message; change
// them together.
constexpr double MAX_FIXED_DT = 3600.0;

// Works like parse_count, but checks the range in double, before the narrowing to float can round
// the number.
bool parse_seconds(const char* text, float& value)
{
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const double s = std::strtod(text, &end);
    // strtod reads "nan" without an error, and a NaN passes both range comparisons because each is
    // false; isfinite is what stops it.
    if (errno != 0 || *end != '\0' || !std::isfinite(s) || s < MIN_FIXED_DT ||
        s > MAX_FIXED_DT) {
        return false;
    }
    value = float(s);
    // Zero in fixedDt means measured time, so success must not deliver it.
    return value > 0.0f;
}

}  // namespace

std::string usage_line(const std::string& name)
{
    return "usage: " + name + " [options]\n";
}

// "build/bin/demo" gives "demo". A null argv0, or one that ends in a slash, falls back to the
// fixed name.
std::string program_name(const char* argv0)
{
    const char* slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
    const char* base = slash ? slash + 1 : argv0;
    return base && *base ? base : "demo";
}

const char* usage_text()
{
    return "  --window             start in a window with a free mouse; the display mode\n"
           "                       is not switched\n"
           "  --frames N           close after N frames; a missing extension then ends\n"
           "                       the run at once, with no message box\n"
           "  --fixed-dt SECONDS   use this frame time for every frame after the first\n"
           "                       (0.000001 to 3600)\n"
           "  --screenshot FILE.png  write the last frame drawn as a PNG file, whatever\n"
           "                       closes the demo\n"
           "  --benchmark          print frame statistics and the start-up time at exit\n"
           "  --help               print this text\n"
           "  --version            print the version\n"
           "With no options the demo runs full screen until Escape.\n"
           "Controls:\n"
           "  arrow keys           move left, right, forward and back\n"
           "  Shift / Control      move down / up\n"
           "  mouse                look around while mouse look is on (inverted vertically)\n"
           "  Enter                put the camera back where it started\n"
           "  Space                show or hide the frame-rate counter\n"
           "  Escape               in a window with mouse look, free the mouse; else quit\n"
           "  Alt+Enter            switch between full screen and a window\n"
           "  click                in a window with the mouse free, capture it again\n"
           "  drag                 in a window, move it\n"
           "Textures: ../Textures of the working directory, else ../Textures beside the\n"
           "program's folder.\n"
           "Exit status: 0 after an orderly close, 1 on a failure, 64 for a wrong command\n"
           "line.\n";
}

// Reads left to right and stores as it goes, so an early return leaves the options before it set.
// A repeated option keeps its last value, and error is written only with OPTIONS_BAD.
OptionsResult parse_options(int argc, const char* const* argv, AppOptions& options,
                            std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Decides at once: "--help --bogus" prints the help, while "--bogus --help" is refused.
        if (std::strcmp(arg, "--help") == 0) return OPTIONS_HELP;
        if (std::strcmp(arg, "--version") == 0) return OPTIONS_VERSION;
        if (std::strcmp(arg, "--window") == 0) {
            options.window = true;
        } else if (std::strcmp(arg, "--benchmark") == 0) {
            options.benchmark = true;
        } else if (std::strcmp(arg, "--frames") == 0) {
            if (!parse_count(value, options.frames)) {
                error = "--frames needs a positive whole number";
                return OPTIONS_BAD;
            }
            // Steps over the value, or the next turn would refuse it as an unknown option.
            ++i;
        } else if (std::strcmp(arg, "--fixed-dt") == 0) {
            if (!parse_seconds(value, options.fixedDt)) {
                error = "--fixed-dt needs a number of seconds from 0.000001 to 3600";
                return OPTIONS_BAD;
            }
            ++i;
        } else if (std::strcmp(arg, "--screenshot") == 0) {
            if (!value || !*value) {
                error = "--screenshot needs a file name";
                return OPTIONS_BAD;
            }
            // Only PNG is written; another suffix would get PNG bytes under its name.
            const char* dot = std::strrchr(value, '.');
            // The last dot counts: "SHOT.PNG" passes, "a.png.jpg" fails, and so does "--window"
            // taken as the value in "--screenshot --window".
            if (!dot || std::strchr(dot, '/') || strcasecmp(dot, ".png") != 0) {
                error = std::string("--screenshot writes PNG only; name the file *.png: ") +
                        value;
                return OPTIONS_BAD;
            }
            options.screenshot = value;
            ++i;
        } else {
            // Plain words end here too, as no positional arguments are taken.
            error = std::string("unknown option: ") + arg;
            return OPTIONS_BAD;
        }
    }
    return OPTIONS_RUN;
}
