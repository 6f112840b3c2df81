// How much a piece of work grows a process's peak resident size, measured in a child so
// the test process's own history does not count.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Growth of the peak resident size, in KiB, while `work` runs in a child process whose
// peak was reset first; -1 when the system cannot tell or `work` fails.
inline long child_peak_growth_kb(bool (*work)())
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long growth = -1;
        std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
        if (reset) {
            const bool ok = std::fputs("5", reset) >= 0;
            if (std::fclose(reset) == 0 && ok) {
                const long before = status_kb("VmHWM");
                const bool worked = work();
                const long after = status_kb("VmHWM");
                if (worked && before >= 0 && after >= 0) growth = after - before;
            }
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
