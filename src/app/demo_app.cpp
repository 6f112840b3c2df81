// The application object and the frame loop: events are handed to the frame
// between frames and, whenever none is waiting, OnIdle draws the next one, with
// no pause or frame-rate limit. After the window is gone, the options' output.
#include "app/main_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <time.h>
#include <unistd.h>

#include "app/frame_timer.h"
#include "image/png_writer.h"

namespace {

// Process start on the CLOCK_MONOTONIC scale, from the kernel's start time
// (clock ticks since boot); a negative value when it cannot be read.
double process_start_seconds()
{
    FILE* stat = std::fopen("/proc/self/stat", "r");
    if (!stat) return -1.0;
    char buffer[1024] = {0};
    const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, stat);
    std::fclose(stat);
    buffer[n] = '\0';
    // Field 22; the command name (field 2) may hold spaces, so count after ')'.
    const char* p = std::strrchr(buffer, ')');
    if (!p) return -1.0;
    unsigned long long start = 0;
    int field = 2;
    for (; *p && field < 22; ++p) {
        if (*p == ' ') ++field;
    }
    if (std::sscanf(p, "%llu", &start) != 1) return -1.0;
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0) return -1.0;
    timespec boot = {0, 0};
    timespec mono = {0, 0};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const double offset = (double(boot.tv_sec) + double(boot.tv_nsec) * 1e-9) -
                          (double(mono.tv_sec) + double(mono.tv_nsec) * 1e-9);
    return double(start) / double(hz) - offset;
}

void print_benchmark(const std::vector<double>& swaps, double loopStart)
{
    const size_t frames = swaps.size();
    std::printf("frames drawn: %zu\n", frames);
    if (frames == 0) return;
    std::vector<double> times(frames, 0.0);
    double previous = loopStart;
    for (size_t i = 0; i < frames; ++i) {
        times[i] = swaps[i] - previous;
        previous = swaps[i];
    }
    const double seconds = swaps.back() - loopStart;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = frames % 2 ? sorted[frames / 2]
                                     : 0.5 * (sorted[frames / 2 - 1] + sorted[frames / 2]);
    std::printf("seconds: %.3f\n", seconds);
    std::printf("mean frame time: %.3f ms\n", seconds / double(frames) * 1000.0);
    std::printf("median frame time: %.3f ms\n", median * 1000.0);
    std::printf("frames per second: %.1f\n", seconds > 0.0 ? double(frames) / seconds : 0.0);
    const double start = process_start_seconds();
    if (start >= 0.0) std::printf("start-up time: %.3f s\n", swaps.front() - start);
}

}  // namespace

CDemoApp::CDemoApp(Platform& platform, const AppOptions& options)
    : m_platform(platform), m_options(options)
{
}

CDemoApp::~CDemoApp()
{
    delete m_pMainWnd;
}

bool CDemoApp::InitInstance()
{
    m_pMainWnd = new CMainFrame(m_platform, m_options);
    return true;
}

bool CDemoApp::OnIdle(long)
{
    m_pMainWnd->RenderFrame();
    return true;
}

int CDemoApp::Run()
{
    set_fixed_frame_time(m_options.fixedDt);
    InitInstance();
    // Frames start here for the benchmark's first frame time.
    const double loopStart = monotonic_seconds();
    long idleCount = 0;
    while (!m_pMainWnd->IsDestroyed()) {
        AppEvent event = {APP_EVENT_NONE, 0, 0, 0, 0};
        if (m_platform.PollEvent(event)) {
            m_pMainWnd->Dispatch(event);
            idleCount = 0;
            continue;
        }
        // A window cannot close in RenderFrame, but the loop may have ended it.
        if (!OnIdle(idleCount++)) idleCount = 0;
    }

    int status = 0;
    const CMainFrame& frame = *m_pMainWnd;
    if (frame.CreateFailed() || frame.ExtensionsMissing()) status = 1;
    if (frame.GlErrorSeen()) {
        std::fprintf(stderr, "demo: OpenGL reported errors (see above)\n");
        status = 1;
    }
    if (!m_options.screenshot.empty()) {
        const std::vector<unsigned char> shot = frame.Screenshot();
        if (shot.empty()) {
            std::fprintf(stderr, "demo: no frame was drawn, %s not written\n",
                         m_options.screenshot.c_str());
            status = 1;
        } else if (!write_png_rgb(m_options.screenshot.c_str(), shot.data(),
                                  frame.ScreenshotWidth(), frame.ScreenshotHeight())) {
            std::fprintf(stderr, "demo: cannot write %s: %s\n", m_options.screenshot.c_str(),
                         write_failure_reason(errno));
            status = 1;
        }
    }
    if (m_options.benchmark) print_benchmark(frame.SwapTimes(), loopStart);
    delete m_pMainWnd;
    m_pMainWnd = nullptr;
    return status;
}
