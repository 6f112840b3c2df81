// The demo program: options, the SDL2 window layer and the application object.
// With no arguments it runs full screen until Escape and writes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main_frame.h"
#include "app/memory_report.h"
#include "app/options.h"
#include "app/sdl_platform.h"
#include "app/texture_files.h"

int main(int argc, char** argv)
{
    AppOptions options;
    std::string error;
    // Messages name the program as it was started (spotlights-demo through the launcher).
    const std::string name = program_name(argc > 0 ? argv[0] : nullptr);
    switch (parse_options(argc, argv, options, error)) {
    case OPTIONS_HELP:
        std::fputs(usage_line(name).c_str(), stdout);
        std::fputs(usage_text(), stdout);
        return 0;
    case OPTIONS_VERSION:
        std::puts("demo (spotlights) " SPOTLIGHTS_VERSION);
        return 0;
    case OPTIONS_BAD:
        std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", name.c_str(),
                     error.c_str(), usage_line(name).c_str(), name.c_str());
        return OPTIONS_EXIT_USAGE;
    case OPTIONS_RUN:
        break;
    }
    // Test runs only: a frame that leaves a GL error makes the exit status non-zero.
    const char* check = std::getenv("DEMO_CHECK_GL_ERRORS");
    options.checkGlErrors = check && std::strcmp(check, "1") == 0;
    options.programDir = program_dir();
    // The image library returns out-of-memory as a failure; the demo logs it and stops.
    app_install_memory_report();

    SdlPlatform platform;
    if (!platform.Init()) return 1;
    CDemoApp app(platform, options);
    return app.Run();
}
