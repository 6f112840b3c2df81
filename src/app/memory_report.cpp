// The demo's memory error log. The library returns null when memory runs out; the demo
// chooses to log it and stop, as it always has.
#include "app/memory_report.h"

#include "image/app_alloc.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::atomic<bool> g_header_written{false};

}  // namespace

void app_install_memory_report() { app_set_memory_report(app_exit_on_memory_error); }

void app_exit_on_memory_error(const char* message)
{
    app_log_memory_error("%s", message);
    std::exit(1);
}

void app_log_memory_error(const char* format, ...)
{
    std::FILE* log = std::fopen("apperror.txt", "a");
    if (!log) return;
    if (!g_header_written.exchange(true)) {
        std::time_t now = std::time(nullptr);
        const std::tm* local = std::localtime(&now);
        // asctime's text ends in '\n'; the extra one leaves an empty line.
        std::fprintf(log, "\nApp memory error happened at %s\n",
                     local ? std::asctime(local) : "(unknown time)\n");
        std::fprintf(log, "  app_alloc has been called:   %ld times\n", long(app_alloc_calls.load()));
        std::fprintf(log, "  app_realloc has been called: %ld times\n", long(app_realloc_calls.load()));
        std::fprintf(log, "  app_free has been called:    %ld times\n", long(app_free_calls.load()));
    }
    std::fputs("  ", log);
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fflush(log);
    std::fclose(log);
}

void app_reset_alloc_state()
{
    app_alloc_calls = 0;
    app_realloc_calls = 0;
    app_free_calls = 0;
    g_header_written = false;
}
