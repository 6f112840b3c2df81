// The GIF reader's memory: records come from the tracking allocator through
// image_memory_hooks, and a failed allocation marks the calling thread's document as out
// of memory, so reading stops at the next record.
#pragma once

#include <cstdint>

struct ImageMemoryHooks {
    void* (*allocate)(int32_t size);
    void* (*reallocate)(void* block, int32_t size);
    void (*release)(void* block);
};
extern ImageMemoryHooks image_memory_hooks;

void* gif_alloc(int32_t size);
void* gif_realloc(void* block, int32_t size);
void gif_free(void* block);
void* gif_zero_alloc(int32_t size);

// Whether an allocation of this thread failed since the last reset.
bool gif_out_of_memory();
void gif_reset_out_of_memory();
