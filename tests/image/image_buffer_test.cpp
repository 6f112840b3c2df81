// ImageBuffer, the owning value of the public header: its loads give what the
// out-parameter calls give, a failure keeps what it held, and the buffer has one owner
// however it is moved or handed on (the sanitizer run finds a leak or a double free).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <spotlights/image.h>
#include "support/fixture.h"

namespace {

// A 2 x 1 uncompressed true-colour TGA, top row first: BGR (1, 2, 3), (4, 5, 6).
Bytes tiny_tga()
{
    Bytes b(18, 0);
    b[2] = 2;
    put16(b, 12, 2);
    put16(b, 14, 1);
    b[16] = 24;
    b[17] = 0x20;
    append(b, {1, 2, 3, 4, 5, 6});
    return b;
}

unsigned char* malloc_bytes(std::vector<unsigned char> bytes)
{
    auto* p = static_cast<unsigned char*>(std::malloc(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

TEST(ImageBuffer, LoadsGiveWhatTheOutParameterCallsGive)
{
    const Bytes file = tiny_tga();
    ScratchFile scratch(file, ".tga");
    unsigned char* raw = nullptr;
    uint32_t w = 0, h = 0, c = 0, f = 0;
    ASSERT_EQ(load_image_ex(scratch.path.c_str(), ImageLoadOptions{}, raw, w, h, c, f), IMAGE_OK);
    const std::vector<unsigned char> want(raw, raw + size_t(w) * h * c);
    std::free(raw);

    ImageBuffer fromFile, fromMemory;
    ASSERT_EQ(load_image_ex(scratch.path.c_str(), ImageLoadOptions{}, fromFile), IMAGE_OK);
    ASSERT_EQ(load_image_memory(file.data(), file.size(), ImageLoadOptions{}, fromMemory), IMAGE_OK);
    for (const ImageBuffer* image : {&fromFile, &fromMemory}) {
        EXPECT_EQ(image->width, w);
        EXPECT_EQ(image->height, h);
        EXPECT_EQ(image->components, c);
        EXPECT_EQ(image->format, f);
        ASSERT_EQ(image->level_bytes(), want.size());
        EXPECT_EQ(std::vector<unsigned char>(image->pixels, image->pixels + want.size()), want);
    }
}

TEST(ImageBuffer, ALoadReplacesWhatItHeldOnlyOnSuccess)
{
    const Bytes file = tiny_tga();
    const Bytes junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
    ImageBuffer image(malloc_bytes({9, 9, 9, 9}), 1, 1, 4, IMAGE_PLAIN);
    unsigned char* const held = image.pixels;

    EXPECT_NE(load_image_ex("no such file.tga", ImageLoadOptions{}, image), IMAGE_OK);
    EXPECT_NE(load_image_memory(junk.data(), junk.size(), ImageLoadOptions{}, image), IMAGE_OK);
    EXPECT_NE(load_image_memory(nullptr, 0, ImageLoadOptions{}, image), IMAGE_OK);
    EXPECT_EQ(image.pixels, held);
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.components, 4u);

    // The old buffer is freed here, or the leak check fails.
    ASSERT_EQ(load_image_memory(file.data(), file.size(), ImageLoadOptions{}, image), IMAGE_OK);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.components, 3u);
    EXPECT_EQ(image.pixels[0], 3) << "RGB from the file's BGR";
}

TEST(ImageBuffer, MovesAndReleaseLeaveOneOwner)
{
    ImageBuffer a(malloc_bytes({1, 2, 3}), 1, 1, 3, IMAGE_PLAIN);
    unsigned char* const pixels = a.pixels;

    ImageBuffer b(std::move(a));
    EXPECT_EQ(a.pixels, nullptr);
    EXPECT_EQ(b.pixels, pixels);
    EXPECT_EQ(b.components, 3u);

    ImageBuffer c(malloc_bytes({7}), 1, 1, 1, IMAGE_PLAIN);
    c = std::move(b);  // c's own byte is freed
    EXPECT_EQ(b.pixels, nullptr);
    EXPECT_EQ(c.pixels, pixels);

    ImageBuffer& same = c;
    c = std::move(same);
    EXPECT_EQ(c.pixels, pixels) << "moving onto itself keeps the buffer";

    unsigned char* const released = c.release();
    EXPECT_EQ(released, pixels);
    EXPECT_EQ(c.pixels, nullptr);
    std::free(released);
}

}  // namespace
