// Tracking allocator: call counters and the out-of-memory report.
//
// Safe on many threads: the counters are atomic; the report and the test hooks are set
// before loads start. Running out of memory comes back as null.
#include "image/app_alloc.h"

#include <cstdlib>

std::atomic<int32_t> app_alloc_calls{0};
std::atomic<int32_t> app_realloc_calls{0};
std::atomic<int32_t> app_free_calls{0};

namespace {

AppAllocHooks g_hooks = {nullptr, nullptr};
std::atomic<AppMemoryReport> g_report{nullptr};

void* raw_allocate(size_t size)
{
    return g_hooks.allocate ? g_hooks.allocate(size) : std::malloc(size);
}

void* raw_reallocate(void* block, size_t size)
{
    return g_hooks.reallocate ? g_hooks.reallocate(block, size) : std::realloc(block, size);
}

void report(const char* message)
{
    if (const AppMemoryReport r = g_report.load()) r(message);
}

}  // namespace

void* app_alloc(int32_t size)
{
    ++app_alloc_calls;
    if (size <= 0) return nullptr;
    void* block = raw_allocate(size_t(size));
    if (!block) report("app_alloc: ran out of memory.\n");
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
    if (!resized) report("app_realloc: ran out of memory.\n");
    return resized;
}

void app_free(void* block)
{
    ++app_free_calls;
    if (block) std::free(block);
}

void app_set_memory_report(AppMemoryReport r) { g_report.store(r); }

void app_set_alloc_hooks(const AppAllocHooks* hooks)
{
    g_hooks = hooks ? *hooks : AppAllocHooks{nullptr, nullptr};
}
