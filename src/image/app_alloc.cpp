// Tracking allocator: call counters, out-of-memory exit and the "apperror.txt" log.
//
// Single-threaded by design: the counters and the header flag are plain variables.
// Running out of memory is never reported to the caller; the log is written and the
// process ends with status 1.
#include "image/app_alloc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int32_t app_alloc_calls = 0;
int32_t app_realloc_calls = 0;
int32_t app_free_calls = 0;

namespace {

bool g_header_written = false;
AppAllocHooks g_hooks = {nullptr, nullptr};

void* raw_allocate(size_t size)
{
    return g_hooks.allocate ? g_hooks.allocate(size) : std::malloc(size);
}

void* raw_reallocate(void* block, size_t size)
{
    return g_hooks.reallocate ? g_hooks.reallocate(block, size) : std::realloc(block, size);
}

}  // namespace

void* app_alloc(int32_t size)
{
    ++app_alloc_calls;
    if (size <= 0) return nullptr;
    void* block = raw_allocate(size_t(size));
    if (!block) {
        app_log_memory_error("app_alloc: ran out of memory.\n");
        std::exit(1);
    }
    return block;
}

void* app_realloc(void* block, int32_t size)
{
    ++app_realloc_calls;
    if (size <= 0) {
        app_free(block);
        return nullptr;
    }
    if (!block) return app_alloc(size);
    void* resized = raw_reallocate(block, size_t(size));
    if (!resized) {
        app_log_memory_error("app_realloc: ran out of memory.\n");
        std::exit(1);
    }
    return resized;
}

void app_free(void* block)
{
    ++app_free_calls;
    if (block) std::free(block);
}

void app_log_memory_error(const char* format, ...)
{
    std::FILE* log = std::fopen("apperror.txt", "a");
    if (!log) return;
    if (!g_header_written) {
        g_header_written = true;
        std::time_t now = std::time(nullptr);
        const std::tm* local = std::localtime(&now);
        // asctime's text ends in '\n'; the extra one leaves an empty line.
        std::fprintf(log, "\nApp memory error happened at %s\n",
                     local ? std::asctime(local) : "(unknown time)\n");
        std::fprintf(log, "  app_alloc has been called:   %ld times\n", long(app_alloc_calls));
        std::fprintf(log, "  app_realloc has been called: %ld times\n", long(app_realloc_calls));
        std::fprintf(log, "  app_free has been called:    %ld times\n", long(app_free_calls));
    }
    std::fputs("  ", log);
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fflush(log);
    std::fclose(log);
}

void app_set_alloc_hooks(const AppAllocHooks* hooks)
{
    g_hooks = hooks ? *hooks : AppAllocHooks{nullptr, nullptr};
}

void app_reset_alloc_state()
{
    app_alloc_calls = 0;
    app_realloc_calls = 0;
    app_free_calls = 0;
    g_header_written = false;
}
