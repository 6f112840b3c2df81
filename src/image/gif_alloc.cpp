// The GIF reader's allocator over the tracking allocator, with the thread's out-of-memory mark.
#include "image/gif_alloc.h"

#include "image/app_alloc.h"

#include <cstddef>
#include <cstring>

ImageMemoryHooks image_memory_hooks = {app_alloc, app_realloc, app_free};

namespace {

// Set when an allocation of this thread's document failed; reading stops at the next
// record and the document is rejected.
thread_local bool g_outOfMemory = false;

}  // namespace

bool gif_out_of_memory() { return g_outOfMemory; }
void gif_reset_out_of_memory() { g_outOfMemory = false; }

void* gif_alloc(int32_t size)
{
    void* block = image_memory_hooks.allocate(size);
    if (!block && size > 0) g_outOfMemory = true;
    return block;
}

void* gif_realloc(void* block, int32_t size)
{
    void* resized = image_memory_hooks.reallocate(block, size);
    if (!resized && size > 0) g_outOfMemory = true;
    return resized;
}

void gif_free(void* block) { image_memory_hooks.release(block); }

void* gif_zero_alloc(int32_t size)
{
    void* block = gif_alloc(size);
    if (block) std::memset(block, 0, size_t(size));
    return block;
}
