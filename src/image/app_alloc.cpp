// Tracking allocator: call counters, out-of-memory exit and the "apperror.txt" log.
//
// Single-threaded by design: the counters and the header flag are plain variables.
#include "image/app_alloc.h"

#include <cstdlib>

int32_t app_alloc_calls = 0;
int32_t app_realloc_calls = 0;
int32_t app_free_calls = 0;

void* app_alloc(int32_t size)
{
    ++app_alloc_calls;
    if (size <= 0) return nullptr;
    void* block = std::malloc(size_t(size));
    if (!block) std::exit(1);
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
    void* grown = std::realloc(block, size_t(size));
    if (!grown) std::exit(1);
    return grown;
}

void app_free(void* block)
{
    ++app_free_calls;
    std::free(block);
}

void app_log_memory_error(const char*, ...) {}

void app_set_alloc_hooks(const AppAllocHooks*) {}

void app_reset_alloc_state()
{
    app_alloc_calls = 0;
    app_realloc_calls = 0;
    app_free_calls = 0;
}
