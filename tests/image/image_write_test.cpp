// The BMP and TGA writers: every component count and odd widths read back through our
// loaders and through stb_image, an independent decoder; refusals and write errors.
#include "support/fixture.h"

#include "image/image_write.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace {

using Encoder = std::vector<uint8_t> (*)(const unsigned char*, uint32_t, uint32_t, uint32_t);
using Writer = bool (*)(const char*, const unsigned char*, uint32_t, uint32_t, uint32_t);

// Pairs the in-memory encoder with the file writer of one format, so both tests run the same
// checks over each entry of FORMATS.
struct Format {
    const char* suffix;
    Encoder encode;
    Writer write;
};
const Format FORMATS[] = {{".bmp", encode_bmp, write_bmp}, {".tga", encode_tga, write_tga}};

// Neighbouring bytes differ by 37 or 38 modulo 256 (byte 4 is 148, byte 5 is 186), so the
// components of one pixel are all different and a swapped channel fails the comparison.
Bytes pattern(uint32_t w, uint32_t h, uint32_t c)
{
    Bytes px(size_t(w) * h * c);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 + i / 5);
    return px;
}

// What the loaders give for a file written from `c` components: grey as RGB, and
// grey with alpha as RGBA.
Bytes as_loaded(const Bytes& px, uint32_t c)
{
    if (c >= 3) return px;
    Bytes out;
    // Steps one source pixel at a time: with c == 2 the pair 10, 200 becomes 10, 10, 10, 200.
    for (size_t i = 0; i < px.size(); i += c) {
        out.insert(out.end(), 3, px[i]);
        if (c == 2) out.push_back(px[i + 1]);
    }
    return out;
}

TEST(ImageWrite, EveryLayoutReadsBack)
{
    // Width 3 and 5 leave BMP rows to pad; 1 x 1 is the smallest picture.
    const struct {
        // At three bytes a pixel, width 3 gives 9-byte rows padded to 12 and width 5 gives 15
        // padded to 16, while width 16 gives 48 and needs no padding.
        uint32_t w, h;
    } shapes[] = {{1, 1}, {3, 2}, {5, 3}, {16, 4}};
    for (const Format& f : FORMATS) {
        for (uint32_t c = 1; c <= 4; ++c) {
            for (const auto& s : shapes) {
                SCOPED_TRACE(std::string(f.suffix) + " components " + std::to_string(c) + " " +
                             std::to_string(s.w) + "x" + std::to_string(s.h));
                const Bytes px = pattern(s.w, s.h, c);
                const std::vector<uint8_t> file = f.encode(px.data(), s.w, s.h, c);
                ASSERT_FALSE(file.empty());
                const Bytes want = as_loaded(px, c);
                // Must agree with as_loaded: 1 and 3 components come back as 3, 2 and 4 as 4.
                // Asking stb_image for the same count lets its pixels be compared with the same
                // bytes.
                const uint32_t want_c = c == 1 || c == 3 ? 3 : 4;

                const Loaded ours = load_bytes(load_image, Bytes(file.begin(), file.end()),
                                               f.suffix);
                ASSERT_EQ(ours.result, IMAGE_OK);
                EXPECT_EQ(ours.width, s.w);
                EXPECT_EQ(ours.height, s.h);
                EXPECT_EQ(ours.components, want_c);
                EXPECT_EQ(ours.pixels, want);

                int w = 0, h = 0, n = 0;
                unsigned char* stb = stbi_load_from_memory(file.data(), int(file.size()), &w,
                                                           &h, &n, int(want_c));
                ASSERT_NE(stb, nullptr) << stbi_failure_reason();
                // EXPECT rather than ASSERT, so a mismatch still reaches the free below.
                EXPECT_EQ(Bytes(stb, stb + want.size()), want);
                stbi_image_free(stb);
            }
        }
    }
}

TEST(ImageWrite, RefusalsAndWriteErrors)
{
    // These 64 bytes cover the calls with up to four components; five would need 80, so that count
    // has to be refused before any pixel is read.
    const Bytes px = pattern(4, 4, 4);
    for (const Format& f : FORMATS) {
        SCOPED_TRACE(f.suffix);
        EXPECT_TRUE(f.encode(nullptr, 4, 4, 3).empty());
        EXPECT_TRUE(f.encode(px.data(), 0, 4, 3).empty());
        EXPECT_TRUE(f.encode(px.data(), 4, 0, 3).empty());
        EXPECT_TRUE(f.encode(px.data(), 4, 4, 0).empty());
        EXPECT_TRUE(f.encode(px.data(), 4, 4, 5).empty());

        // Cleared before each write because a successful call need not reset errno; an old value
        // could otherwise pass the check.
        errno = 0;
        EXPECT_FALSE(f.write("no_such_dir/out", px.data(), 4, 4, 4));
        EXPECT_EQ(errno, ENOENT);
        errno = 0;
        EXPECT_FALSE(f.write("out_never_written", px.data(), 4, 4, 5));
        EXPECT_EQ(errno, EINVAL);
        // A refused component count must not leave even an empty file behind.
        EXPECT_EQ(std::fopen("out_never_written", "rb"), nullptr);
        // Every write to /dev/full fails; the device is not removed for it.
        errno = 0;
        EXPECT_FALSE(f.write("/dev/full", px.data(), 4, 4, 4));
        EXPECT_EQ(errno, ENOSPC);

        const std::string path = "image_write_" + std::to_string(getpid()) + f.suffix;
        // The temporary stream closes at the end of this statement, so the old text is on disk
        // before the writer opens the path.
        std::ofstream(path) << "an older and longer file than the new one, which replaces it";
        ASSERT_TRUE(f.write(path.c_str(), px.data(), 1, 1, 3));
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Old bytes left after the new picture would make the file longer than the encoder's
        // output.
        EXPECT_EQ(written.size(), f.encode(px.data(), 1, 1, 3).size());
        std::remove(path.c_str());
    }
}

}  // namespace
