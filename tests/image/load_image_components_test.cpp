// ImageLoadOptions::components: every source layout to every count, and DXT data made plain.
#include "support/image_files.h"
#include "support/peak_memory.h"

#include <spotlights/image.h>

#include <gtest/gtest.h>

using namespace api;

namespace {

// Writes small images to memory, loads them through load_image_memory with a chosen component
// count, and compares the pixels or the refusal with expected values. load makes one such call,
// copies plain pixels into a Result and frees the library's buffer, so the tests never hold raw
// memory. A wanted count of 0 keeps the source's own count, which the tests use as a reference for
// the converted loads. DXT data goes the same way with every mip level checked by size, and the
// last test lowers the global limits for two loads.
Result load(const Bytes& file, uint32_t wanted)
{
    ImageLoadOptions options;
    options.components = wanted;
    Result r;
    unsigned char* pixels = nullptr;
    r.code = load_image_memory(file.data(), file.size(), options, pixels, r.width, r.height,
                               r.components, r.format);
    // Taken straight after the load, because the next load replaces the text.
    r.reason = image_failure_reason();
    // Only plain data has a length that follows from its dimensions; for other kinds pixels stays
    // empty.
    if (r.code == IMAGE_OK && image_kind(r.format) == IMAGE_PLAIN) {
        const size_t n = (r.format & IMAGE_MIPMAPS) ? mip_chain_size(r.width, r.height, r.components)
                                                     : size_t(r.width) * r.height * r.components;
        r.pixels.assign(pixels, pixels + n);
    }
    // A refused load leaves the pointer null, and free(nullptr) does nothing.
    std::free(pixels);
    return r;
}

// Four RGBA pixels: red, green, blue with alpha 10, 20, 30, and white, opaque.
Bytes four_pixels(int c)
{
    const uint8_t rgba[16] = {255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 255, 255, 255, 255};
    Bytes p;
    // Only the first c values of each pixel go in, so c = 3 drops the alphas 10, 20, 30 and 255.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < c; ++i) p.push_back(rgba[4 * k + i]);
    Bytes b;
    stbi_write_tga_to_func(collect, &b, 4, 1, c, p.data());
    return b;
}

}  // namespace

TEST(Components, ColourSourcesToEveryCount)
{
    // Grey is (77 R + 150 G + 29 B) >> 8: red 76, green 149, blue 28, white 255.
    const struct {
        const char* name;
        int source;
        uint32_t wanted;
        // The weights sum to 256, so white stays 255, and the shift rounds down: green is 150 *
        // 255 = 38250, and 38250 >> 8 = 149. An alpha the source lacks becomes 255; one it has is
        // kept.
        Bytes expected;
    } cases[] = {
        {"RGB to L", 3, 1, {76, 149, 28, 255}},
        {"RGB to LA", 3, 2, {76, 255, 149, 255, 28, 255, 255, 255}},
        {"RGB to RGB", 3, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}},
        {"RGB to RGBA", 3, 4, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}},
        {"RGBA to L", 4, 1, {76, 149, 28, 255}},
        {"RGBA to LA", 4, 2, {76, 10, 149, 20, 28, 30, 255, 255}},
        {"RGBA to RGB", 4, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}},
        {"RGBA to RGBA", 4, 4, {255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = load(four_pixels(c.source), c.wanted);
        ASSERT_EQ(r.code, IMAGE_OK) << r.reason;
        EXPECT_EQ(r.components, c.wanted);
        EXPECT_EQ(r.format, uint32_t(IMAGE_PLAIN));
        EXPECT_EQ(r.pixels, c.expected);
    }
}

// A grey JPEG is the one loader that gives 1 component; its values spread unchanged.
TEST(Components, GreySourceToEveryCount)
{
    const Bytes file = jpeg_of(6, 5, 1);
    // JPEG is lossy, so the expected values come from a load without conversion, not from a
    // written table.
    const Result grey = load(file, 0);
    ASSERT_EQ(grey.code, IMAGE_OK);
    ASSERT_EQ(grey.components, 1u);
    for (uint32_t wanted = 1; wanted <= 4; ++wanted) {
        SCOPED_TRACE(wanted);
        const Result r = load(file, wanted);
        ASSERT_EQ(r.code, IMAGE_OK);
        // Must hold before the loop below indexes r.pixels by grey's size.
        ASSERT_EQ(r.pixels.size(), grey.pixels.size() * wanted);
        for (size_t i = 0; i < grey.pixels.size(); ++i) {
            const uint8_t* p = &r.pixels[i * wanted];
            EXPECT_EQ(p[0], grey.pixels[i]);
            // With 2 components p[1] is alpha, so the grey copies are checked from 3 up.
            if (wanted >= 3) {
                EXPECT_TRUE(p[1] == grey.pixels[i] && p[2] == grey.pixels[i]);
            }
            // The even counts end in alpha, at index 1 or 3, and a source without alpha must give
            // opaque.
            if (wanted == 2 || wanted == 4) {
                EXPECT_EQ(p[wanted - 1], 255);
            }
        }
    }
}

// DXT chains come back decompressed, plain, with every level converted.
TEST(Components, DxtChainsBecomePlainChains)
{
    for (const char* name : {"Wood.dds", "font2.dds"}) {
        SCOPED_TRACE(name);
        const Bytes file = read_file(texture(name));
        uint32_t w = 0, h = 0, c = 0, f = 0;
        ASSERT_EQ(image_info_memory(file.data(), file.size(), w, h, c, f), IMAGE_OK);
        ASSERT_NE(image_kind(f), uint32_t(IMAGE_PLAIN));
        // Asking for the count the file already has still decompresses it, as the format check
        // below requires.
        const Result native = load(file, c);
        ASSERT_EQ(native.code, IMAGE_OK);
        EXPECT_EQ(native.format, uint32_t(IMAGE_MIPMAPS));
        EXPECT_EQ(native.pixels.size(), mip_chain_size(w, h, c));
        const Result l = load(file, 1);
        ASSERT_EQ(l.code, IMAGE_OK);
        EXPECT_EQ(l.pixels.size(), mip_chain_size(w, h, 1));
        // The last level too: the grey of the decompressed 1 x 1 pixel.
        const uint8_t* last = &native.pixels[native.pixels.size() - c];
        EXPECT_EQ(l.pixels.back(), uint8_t((77u * last[0] + 150u * last[1] + 29u * last[2]) >> 8));
    }
}

TEST(Components, LimitsAndBadCountsRefuse)
{
    EXPECT_EQ(load(four_pixels(3), 5).code, IMAGE_UNSUPPORTED);
    // 64 x 64 of one colour: a small file, 12288 bytes of RGB, and RGBA beside it 16384 more.
    const Bytes flat(64 * 64 * 3, 200);
    Bytes file;
    stbi_write_tga_to_func(collect, &file, 64, 64, 3, flat.data());
    image_set_limits(0, 20000);
    // Shows that the limit alone admits the file: 12288 is under 20000, while 12288 + 16384 =
    // 28672 is not.
    const Result plain = load(file, 0);
    const Result r = load(file, 4);
    // The limits are global and outlast a call, so they are reset before the checks and later
    // tests do not inherit them.
    image_set_limits(0, 0);
    EXPECT_EQ(plain.code, IMAGE_OK);
    EXPECT_EQ(r.code, IMAGE_UNSUPPORTED);
    EXPECT_NE(r.reason.find("4 components"), std::string::npos) << r.reason;
}

// DXT data made plain holds its blocks beside the decompressed pixels, and the converted
// pixels beside those: a file whose sides make that too much is refused before the work,
// naming the limit, whatever the plain load alone would have held.
TEST(Components, DxtDecompressionCountsItsBlocks)
{
    // A 128-byte DXT5 file claiming 16384 x 12288: 201 MB of (untouched) blocks, and a
    // chain of 1.07 GB of RGBA once decompressed. An 8192 x 8192 DXT1 file storing two
    // levels: 45 MB of blocks (the rest of the chain encoded at load), 268 MB of RGB.
    Bytes tall = dds_of("DXT5", 16384, 12288, false);
    tall.resize(128);
    Bytes short_chain = dds_of("DXT1", 8, 8, false);
    short_chain.resize(128);
    for (int k = 0; k < 4; ++k) {
        short_chain[12 + k] = uint8_t(8192u >> (8 * k));
        short_chain[16 + k] = uint8_t(8192u >> (8 * k));
        short_chain[28 + k] = uint8_t(2u >> (8 * k));
    }
    struct Case {
        const char* name;
        const Bytes& file;
        uint64_t max_bytes;
        uint32_t components;
        const char* reason;
    } cases[] = {
        {"one level, RGBA", tall, 0, 4, "DXT: needs 1275068412 bytes, above the limit of 1073741824"},
        {"one level, RGB", tall, 0, 3, "bytes with 3 components, above the limit of 1073741824"},
        {"short chain, RGB", short_chain, 256u << 20, 3, "DXT: needs 313174711 bytes, above the limit of 268435456"},
        {"short chain, RGBA", short_chain, 256u << 20, 4, "bytes with 4 components, above the limit of 268435456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch file(c.file, "claiming.dds");
        ImageLoadOptions options;
        options.components = c.components;
        image_set_limits(0, c.max_bytes);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, comps = 0, fmt = 0;
        EXPECT_EQ(load_image_ex(file.path.c_str(), options, pixels, w, h, comps, fmt), IMAGE_UNSUPPORTED);
        EXPECT_NE(std::strstr(image_failure_reason(), c.reason), nullptr) << image_failure_reason();
        EXPECT_EQ(load_image_memory(c.file.data(), c.file.size(), options, pixels, w, h, comps, fmt),
                  IMAGE_UNSUPPORTED);
        EXPECT_NE(std::strstr(image_failure_reason(), c.reason), nullptr) << image_failure_reason();
        image_set_limits(0, 0);
    }
    // The refusal of the tiny file costs next to nothing: its blocks are never touched.
    if (!peak_growth_is_measurable()) GTEST_SKIP() << "peak resident size cannot be measured here";
    Scratch file(tall, "claiming.dds");
    const long growth = child_peak_growth_kb([&] {
        ImageLoadOptions options;
        options.components = 4;
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, comps = 0, fmt = 0;
        return load_image_ex(file.path.c_str(), options, pixels, w, h, comps, fmt) == IMAGE_UNSUPPORTED;
    });
    ASSERT_GE(growth, 0) << "the child did not refuse the file";
    EXPECT_LT(growth, 8 * 1024) << "peak grew by " << growth << " KiB";
}
