// Tracking allocator for the image library's working memory, and its error log.
//
// app_alloc/app_realloc never return null for a positive size: when memory runs out
// they append a report to "apperror.txt" in the working directory and end the process
// with exit status 1. Output pixel buffers do not come from here; they use malloc.
#pragma once

#include <cstddef>
#include <cstdint>

// Null for a size of 0 or below; otherwise a block, or the process ends.
void* app_alloc(int32_t size);
// Null for a size of 0 or below (the block is then released); a null block allocates.
void* app_realloc(void* block, int32_t size);
// Null is accepted.
void app_free(void* block);
// Appends one printf-style message to "apperror.txt", after a header the first time
// in a run. Writes nothing when the file cannot be opened.
void app_log_memory_error(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Calls of each function since the start of the process (the failing call included).
extern int32_t app_alloc_calls;
extern int32_t app_realloc_calls;
extern int32_t app_free_calls;

// Test seam: replaces the C allocator behind app_alloc/app_realloc (null restores
// malloc/realloc), so a test can make the N-th call fail.
struct AppAllocHooks {
    void* (*allocate)(size_t size);
    void* (*reallocate)(void* block, size_t size);
};
void app_set_alloc_hooks(const AppAllocHooks* hooks);
// Test seam: zeroes the counters and forgets that the log header was written.
void app_reset_alloc_state();
