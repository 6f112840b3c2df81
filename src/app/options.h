// Command-line options of the demo program. With none it behaves as the plain
// demo: full screen, runs until Escape, writes nothing.
#pragma once

#include <cstdint>
#include <string>

struct AppOptions {
    bool window = false;        // start in a window with a free mouse, no mode switch
    int64_t frames = 0;         // close in order after this many frames; 0 = never
    float fixedDt = 0.0f;       // every frame time after the first; 0 = measured
    std::string screenshot;     // PNG of the last frame drawn; empty = none
    bool benchmark = false;     // print frame statistics at exit
    bool checkGlErrors = false; // glGetError after every frame (DEMO_CHECK_GL_ERRORS=1)
    std::string programDir;     // the program's folder; textures not found from the
                                // working directory are looked for from here
};

enum OptionsResult {
    OPTIONS_RUN = 0,   // go ahead
    OPTIONS_HELP,      // --help: print the usage, exit 0
    OPTIONS_VERSION,   // --version: print the name and version, exit 0
    OPTIONS_BAD,       // print `error` and the usage line, exit OPTIONS_EXIT_USAGE
};

constexpr int OPTIONS_EXIT_USAGE = 64;  // EX_USAGE, as the tools use it

// Parses argv[1..]. The environment is not read here.
OptionsResult parse_options(int argc, const char* const* argv, AppOptions& options,
                            std::string& error);

// The options, the controls and the exit status, after usage_line().
const char* usage_text();
// The first line of --help for the program started as `name`; with a pointer to --help,
// all a wrong command line gets.
std::string usage_line(const std::string& name);
// The name the program was started by (argv[0]'s last part, as the launcher passes it
// on), for its messages; "demo" when argv[0] is empty.
std::string program_name(const char* argv0);
