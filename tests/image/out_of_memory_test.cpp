// Running out of memory inside the library is a failure with a reason, never an exit.
#include "support/image_files.h"

#include "image/app_alloc.h"

#include <spotlights/image.h>

#include <gtest/gtest.h>

using namespace api;

namespace {

int g_calls = 0, g_fail_at = 0;
void* failing_malloc(size_t size) { return ++g_calls == g_fail_at ? nullptr : std::malloc(size); }
void* failing_realloc(void* block, size_t size)
{
    return ++g_calls == g_fail_at ? nullptr : std::realloc(block, size);
}

}  // namespace

// The GIF reader takes its records from the tracking allocator: each of its allocations
// failing in turn gives IMAGE_DECODE_FAILED, the pointer left alone and nothing leaked.
TEST(OutOfMemory, EachGifAllocationFailingInTurn)
{
    const AppAllocHooks hooks = {failing_malloc, failing_realloc};
    for (const Bytes& file : {gif_of(300, 4, true, true), gif_of(7, 5, false, false)}) {
        g_calls = 0;
        g_fail_at = 0;
        app_set_alloc_hooks(&hooks);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, c = 0, f = 0;
        ASSERT_EQ(load_image_memory(file.data(), file.size(), {}, pixels, w, h, c, f), IMAGE_OK);
        std::free(pixels);
        const int allocations = g_calls;
        ASSERT_GT(allocations, 2);
        for (int k = 1; k <= allocations; ++k) {
            SCOPED_TRACE(k);
            g_calls = 0;
            g_fail_at = k;
            unsigned char sentinel = 0;
            unsigned char* untouched = &sentinel;
            EXPECT_EQ(load_image_memory(file.data(), file.size(), {}, untouched, w, h, c, f),
                      IMAGE_DECODE_FAILED);
            EXPECT_EQ(untouched, &sentinel);
            EXPECT_STREQ(image_failure_reason(), "GIF: out of memory");
        }
        app_set_alloc_hooks(nullptr);
    }
}
