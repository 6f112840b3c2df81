// How much a piece of work grows a process's peak resident size, measured in a child so
// the test process's own history does not count.
#pragma once

#include <spotlights/image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// Defined under AddressSanitizer, whose shadow memory counts in the resident size.
#if defined(__SANITIZE_ADDRESS__)
#define TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_UNDER_ASAN 1
#endif
#endif

// A "Field: value kB" line of /proc/self/status, -1 when absent.
inline long status_kb(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
    std::fclose(f);
    return value;
}

// Clears this process's peak resident size (Linux does on "5"); false where /proc does
// not allow it.
inline bool reset_peak_resident()
{
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// Growth of the peak resident size, in KiB, while `work` runs in a child process whose
// peak was reset first; -1 when the system cannot tell or `work` fails.
template <class Work>
long child_peak_growth_kb(Work work)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long growth = -1;
        if (reset_peak_resident()) {
            const long before = status_kb("VmHWM");
            const bool worked = work();
            const long after = status_kb("VmHWM");
            if (worked && before >= 0 && after >= 0) growth = after - before;
        }
        const ssize_t written = write(fds[1], &growth, sizeof growth);
        _exit(written == ssize_t(sizeof growth) ? 0 : 1);
    }
    close(fds[1]);
    long growth = -1;
    if (pid < 0 || read(fds[0], &growth, sizeof growth) != ssize_t(sizeof growth)) growth = -1;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return growth;
}

// True where a child's peak shows memory it touches: 32 MiB written page by page must
// count. Not under ASan, whose shadow memory counts as well.
inline bool peak_growth_is_measurable()
{
#ifdef TEST_UNDER_ASAN
    return false;
#else
    const long control = child_peak_growth_kb([] {
        // Written through a volatile pointer so the compiler keeps every page.
        volatile unsigned char* p = static_cast<unsigned char*>(std::malloc(32 << 20));
        for (size_t at = 0; p && at < (32u << 20); at += 4096) p[at] = 1;
        std::free(const_cast<unsigned char*>(p));
        return p != nullptr;
    });
    return control >= 30 * 1024;
#endif
}

using PeakLoader = int (*)(const char*, unsigned char*&, uint32_t&, uint32_t&, uint32_t&,
                          uint32_t&);

// Growth of the peak while `load` reads `path` in a child; -1 unless it loads.
inline long load_peak_growth_kb(PeakLoader load, const std::string& path)
{
    return child_peak_growth_kb([&] {
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, c = 0, f = 0;
        if (load(path.c_str(), pixels, w, h, c, f) != IMAGE_OK) return false;
        std::free(pixels);
        return true;
    });
}
