// Tracking allocator for the image library's working memory.
//
// app_alloc/app_realloc count their calls and return null when memory runs out, after
// telling the report the application installed, if any; the library's callers then fail
// with IMAGE_DECODE_FAILED. The library itself never logs nor ends the process. Output
// pixel buffers do not come from here; they use malloc.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Null for a size of 0 or below, or when memory runs out.
void* app_alloc(int32_t size);
// Null for a size of 0 or below (the block is then released); a null block allocates.
// Null when memory runs out; the block is then left as it was.
void* app_realloc(void* block, int32_t size);
// Null is accepted.
void app_free(void* block);

// Called with "app_alloc: ran out of memory.\n" or "app_realloc: ran out of memory.\n"
// before the null comes back. Null (the default) reports nothing. Installed once, before
// any load; the demo's report logs the failure and ends the process.
using AppMemoryReport = void (*)(const char* message);
void app_set_memory_report(AppMemoryReport report);

// Calls of each function since the start of the process (the failing call included), from
// every thread.
extern std::atomic<int32_t> app_alloc_calls;
extern std::atomic<int32_t> app_realloc_calls;
extern std::atomic<int32_t> app_free_calls;

// Test seam: replaces the C allocator behind app_alloc/app_realloc (null restores
// malloc/realloc), so a test can make the N-th call fail.
struct AppAllocHooks {
    void* (*allocate)(size_t size);
    void* (*reallocate)(void* block, size_t size);
};
void app_set_alloc_hooks(const AppAllocHooks* hooks);
