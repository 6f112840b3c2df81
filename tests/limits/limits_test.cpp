// image_set_limits: what a caller asks for, within the ceilings, on its own thread only.
#include "image/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

// A zero stands for the ceiling itself, a request above a ceiling is cut down to it, and one
// within it is kept exactly.
TEST(ImageLimits, ValuesAreKeptWithinTheCeilings)
{
    struct Case {
        uint32_t side;
        uint64_t bytes;
        uint32_t want_side;
        uint64_t want_bytes;
    } cases[] = {
        {0, 0, IMAGE_MAX_SIDE, IMAGE_MAX_BYTES},
        {1, 1, 1, 1},
        {256, 1 << 20, 256, 1 << 20},
        {IMAGE_MAX_SIDE, IMAGE_MAX_BYTES, IMAGE_MAX_SIDE, IMAGE_MAX_BYTES},
        {IMAGE_MAX_SIDE + 1, IMAGE_MAX_BYTES + 1, IMAGE_MAX_SIDE, IMAGE_MAX_BYTES},
        {UINT32_MAX, UINT64_MAX, IMAGE_MAX_SIDE, IMAGE_MAX_BYTES},
    };
    for (const Case& c : cases) {
        image_set_limits(c.side, c.bytes);
        EXPECT_EQ(image_max_side(), c.want_side) << c.side;
        EXPECT_EQ(image_max_bytes(), c.want_bytes) << c.bytes;
    }
    // Zeros bring both ceilings back, so a later test on this thread does not depend on the last
    // row.
    image_set_limits(0, 0);
}

// One caller's limits never reach a load on another thread.
TEST(ImageLimits, EachThreadHasItsOwn)
{
    image_set_limits(64, 4096);
    uint32_t other_side = 0;
    uint64_t other_bytes = 0;
    // The join ends the thread before the captured variables are read, so they need no lock.
    std::thread([&] {
        other_side = image_max_side();
        other_bytes = image_max_bytes();
        // This checks the other direction: lowering the limits here must leave the 64 and 4096
        // outside alone.
        image_set_limits(1, 1);
    }).join();
    EXPECT_EQ(other_side, IMAGE_MAX_SIDE);
    EXPECT_EQ(other_bytes, IMAGE_MAX_BYTES);
    EXPECT_EQ(image_max_side(), 64u);
    EXPECT_EQ(image_max_bytes(), 4096u);
    image_set_limits(0, 0);
}

}  // namespace
