// DDS files of the kinds and shapes the set delivery reads: the BC kinds by their legacy
// four-character codes and DX10 formats, cube maps and arrays whole and as their first
// image, partial cube maps refused, one- and two-channel pixels, sRGB marks, and the same
// blocks in DDS, KTX and KTX2 giving the same bytes.
#include "image/bc.h"
#include <spotlights/image.h>
#include "support/bc_blocks.h"
#include "support/dds_files.h"
#include "support/ktx_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

Bytes legacy(const char* fourcc, uint32_t w, uint32_t h, uint32_t mips, uint32_t caps2 = 0)
{
    Bytes b = dds_header(fourcc, w, h, mips);
    put32(b, 80, FLAG_FOUR_CC);
    put32(b, 112, caps2);
    return b;
}

Bytes dx10(uint32_t dxgi, uint32_t w, uint32_t h, uint32_t mips, uint32_t arraySize = 1, uint32_t misc = 0)
{
    Bytes b = legacy("DX10", w, h, mips);
    Bytes x(20, 0);
    put32(x, 0, dxgi);
    put32(x, 4, 3);
    put32(x, 8, misc);
    put32(x, 12, arraySize);
    b.insert(b.end(), x.begin(), x.end());
    return b;
}

int load(const Bytes& file, ImageBuffer& image, bool blocks, bool allLayers = false)
{
    ImageLoadOptions options;
    options.blocks = blocks;
    options.all_layers = allLayers;
    return load_image_memory(file.data(), file.size(), options, image);
}

Bytes bytes_of(const ImageBuffer& image, size_t n) { return Bytes(image.pixels, image.pixels + n); }

struct Kind {
    const char* name;
    uint32_t kind;
    BcFormat bc;
    const char* fourcc;  // null: DX10 only
    uint32_t dxgi, gl, vk;
};
const Kind KINDS[] = {
    {"BC4 (ATI1)", IMAGE_BC4, BC4_UNORM, "ATI1", 80, 0x8DBB, 139},
    {"BC4 (BC4U)", IMAGE_BC4, BC4_UNORM, "BC4U", 80, 0x8DBB, 139},
    {"BC4 signed", IMAGE_BC4_SIGNED, BC4_SNORM, "BC4S", 81, 0x8DBC, 140},
    {"BC5 (ATI2)", IMAGE_BC5, BC5_UNORM, "ATI2", 83, 0x8DBD, 141},
    {"BC5 (BC5U)", IMAGE_BC5, BC5_UNORM, "BC5U", 83, 0x8DBD, 141},
    {"BC5 signed", IMAGE_BC5_SIGNED, BC5_SNORM, "BC5S", 84, 0x8DBE, 142},
    {"BC6H", IMAGE_BC6H, BC6H_UF16, nullptr, 95, 0x8E8F, 143},
    {"BC6H signed", IMAGE_BC6H_SIGNED, BC6H_SF16, nullptr, 96, 0x8E8E, 144},
    {"BC7", IMAGE_BC7, BC7_UNORM, nullptr, 98, 0x8E8C, 145},
};

// A chain from 8 x 8 in every container gives the same blocks, and without the blocks
// option the same decoded pixels.
TEST(DdsSets, EveryKindInEveryContainer)
{
    for (const Kind& k : KINDS) {
        SCOPED_TRACE(k.name);
        std::vector<Bytes> levels;
        Bytes all;
        uint32_t w = 8;
        for (uint32_t l = 0; l < 4; ++l, w /= 2) {
            levels.push_back(bc_random_blocks(k.bc, size_t((w + 3) / 4) * ((w + 3) / 4), 60 + l + k.kind));
            all.insert(all.end(), levels.back().begin(), levels.back().end());
        }
        std::vector<KtxLevel> ktx;
        for (const Bytes& l : levels) ktx.push_back({l});
        Ktx1Header h1;
        h1.glInternalFormat = k.gl;
        h1.width = h1.height = 8;
        h1.levels = 4;
        Ktx2Header h2;
        h2.vkFormat = k.vk;
        h2.width = h2.height = 8;
        h2.levels = 4;
        std::vector<Bytes> files = {ktx1_file(h1, ktx), ktx2_file(h2, ktx), dx10(k.dxgi, 8, 8, 4)};
        files.back().insert(files.back().end(), all.begin(), all.end());
        if (k.fourcc) {
            files.push_back(legacy(k.fourcc, 8, 8, 4));
            files.back().insert(files.back().end(), all.begin(), all.end());
        }
        ImageBuffer first;
        ASSERT_EQ(load(files[0], first, false), IMAGE_OK);
        for (const Bytes& file : files) {
            ImageBuffer stored, plain;
            ASSERT_EQ(load(file, stored, true), IMAGE_OK) << image_failure_reason();
            EXPECT_EQ(stored.format, k.kind | IMAGE_MIPMAPS);
            EXPECT_EQ(bytes_of(stored, all.size()), all);
            ASSERT_EQ(load(file, plain, false), IMAGE_OK) << image_failure_reason();
            EXPECT_EQ(plain.format, uint32_t(IMAGE_MIPMAPS));
            EXPECT_EQ(plain.components, first.components);
            const size_t n = mip_chain_size(8, 8, plain.components);
            EXPECT_EQ(bytes_of(plain, n), bytes_of(first, n));
        }
        // Decoded level 0 is the decoder's.
        std::vector<unsigned char> level0(64 * first.components);
        const unsigned char* src = levels[0].data();
        decode_bc_level(k.bc, level0.data(), src, 8, 8);
        EXPECT_EQ(bytes_of(first, level0.size()), Bytes(level0.begin(), level0.end()));
    }
}

// Six faces of a legacy cube map and of a DX10 one, and a DX10 array: every image with
// all_layers, the first alone without it; a DXT cube map without all_layers loads as it
// always has.
TEST(DdsSets, CubeMapsAndArrays)
{
    // 4 x 4 with its chain: 8 + 8 + 8 bytes of BC4 per image, image i filled with i + 1.
    auto images = [](uint32_t n) {
        Bytes b;
        for (uint32_t i = 0; i < n; ++i) b.insert(b.end(), 24, (unsigned char)(i + 1));
        return b;
    };
    struct Case {
        const char* name;
        Bytes header;
        uint32_t images;
        uint32_t format;  // with all_layers
    };
    const Case cases[] = {
        {"legacy cube map", legacy("ATI1", 4, 4, 3, 0x200 | 0xFC00), 6, IMAGE_BC4 | IMAGE_MIPMAPS | IMAGE_CUBE_MAP},
        {"DX10 cube map", dx10(80, 4, 4, 3, 1, 0x4), 6, IMAGE_BC4 | IMAGE_MIPMAPS | IMAGE_CUBE_MAP},
        {"DX10 array of 2 cube maps", dx10(80, 4, 4, 3, 2, 0x4), 12,
         IMAGE_BC4 | IMAGE_MIPMAPS | IMAGE_CUBE_MAP | 1u << IMAGE_LAYERS_SHIFT},
        {"DX10 array of 5", dx10(80, 4, 4, 3, 5), 5, IMAGE_BC4 | IMAGE_MIPMAPS | 4u << IMAGE_LAYERS_SHIFT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.header;
        const Bytes data = images(c.images);
        file.insert(file.end(), data.begin(), data.end());
        ImageBuffer image;
        ASSERT_EQ(load(file, image, true, true), IMAGE_OK) << image_failure_reason();
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image_count(image.format), c.images);
        EXPECT_EQ(bytes_of(image, data.size()), data);
        uint32_t w, h, comps, format;
        ASSERT_EQ(image_info_memory(file.data(), file.size(), w, h, comps, format), IMAGE_OK);
        EXPECT_EQ(format, uint32_t(IMAGE_MIPMAPS)) << "info gives what a default load gives";
        ASSERT_EQ(load(file, image, true), IMAGE_OK);
        EXPECT_EQ(image.format, IMAGE_BC4 | IMAGE_MIPMAPS);
        EXPECT_EQ(bytes_of(image, 24), Bytes(24, 1));
    }
    // A DXT1 cube map: face 0 as before without all_layers, every face with it.
    Bytes dxt = legacy("DXT1", 4, 4, 3, 0x200 | 0xFC00);
    const Bytes data = images(6);
    dxt.insert(dxt.end(), data.begin(), data.end());
    ImageBuffer image;
    ASSERT_EQ(load(dxt, image, false), IMAGE_OK);
    EXPECT_EQ(image.format, IMAGE_DXT1 | IMAGE_MIPMAPS);
    EXPECT_EQ(bytes_of(image, 24), Bytes(24, 1));
    ASSERT_EQ(load(dxt, image, false, true), IMAGE_OK);
    EXPECT_EQ(image.format, IMAGE_DXT1 | IMAGE_MIPMAPS | IMAGE_CUBE_MAP);
    EXPECT_EQ(bytes_of(image, data.size()), data);
    // A partial one is refused when its faces are asked for.
    Bytes partial = legacy("DXT1", 4, 4, 3, 0x200 | 0x400);
    partial.insert(partial.end(), data.begin(), data.begin() + 24);
    EXPECT_EQ(load(partial, image, false, true), IMAGE_UNSUPPORTED);
    EXPECT_NE(std::strstr(image_failure_reason(), "partial cube map (1 of 6 faces)"), nullptr)
        << image_failure_reason();
}

// Plain DX10 pixels the set delivery reads, and sRGB marked only with the blocks option.
TEST(DdsSets, PlainPixelsAndSrgb)
{
    struct Case {
        const char* name;
        uint32_t dxgi;
        Bytes pixel;      // one stored pixel
        Bytes delivered;
        bool srgb;
    };
    const Case cases[] = {
        {"R8", 61, {9}, {9}, false},
        {"R8G8", 49, {9, 8}, {9, 8, 0}, false},
        {"R8G8B8A8 sRGB", 29, {1, 2, 3, 4}, {1, 2, 3, 4}, true},
        {"B8G8R8A8 sRGB", 91, {1, 2, 3, 4}, {3, 2, 1, 4}, true},
        {"BC7 sRGB", 99, {}, {}, true},
        {"BC1 sRGB", 72, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = dx10(c.dxgi, 4, 4, 1);
        for (int i = 0; i < 16; ++i) file.insert(file.end(), c.pixel.begin(), c.pixel.end());
        if (c.pixel.empty()) file.resize(file.size() + 16, 0x11);
        ImageBuffer image;
        ASSERT_EQ(load(file, image, true), IMAGE_OK) << image_failure_reason();
        EXPECT_EQ((image.format & IMAGE_SRGB) != 0, c.srgb);
        if (!c.delivered.empty()) {
            ASSERT_EQ(image.components, c.delivered.size());
            EXPECT_EQ(bytes_of(image, c.delivered.size()), c.delivered);
        }
        ASSERT_EQ(load(file, image, false), IMAGE_OK);
        EXPECT_EQ(image.format & IMAGE_SRGB, 0u);
    }
}

// Asking for components converts every image of a set.
TEST(DdsSets, ComponentsForEveryImage)
{
    Bytes file = dx10(98, 4, 4, 1, 3);
    const Bytes blocks = bc_random_blocks(BC7_UNORM, 3, 4);
    file.insert(file.end(), blocks.begin(), blocks.end());
    ImageLoadOptions options;
    options.all_layers = true;
    options.components = 3;
    ImageBuffer image;
    ASSERT_EQ(load_image_memory(file.data(), file.size(), options, image), IMAGE_OK) << image_failure_reason();
    EXPECT_EQ(image.components, 3u);
    EXPECT_EQ(image.format, 2u << IMAGE_LAYERS_SHIFT);
    unsigned char rgba[64];
    const unsigned char* src = &blocks[32];
    decode_bc_level(BC7_UNORM, rgba, src, 4, 4);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0, std::memcmp(image.pixels + 2 * 48 + 3 * i, rgba + 4 * i, 3)) << i;
}

// Float samples: half and single floats in DDS, KTX and KTX2 files come as floats when
// IMAGE_SAMPLES_FLOAT is asked for, and clamped to 0..1 and scaled to 255 (truncated)
// otherwise; BC6H comes as its half floats.
TEST(DdsSets, FloatSamples)
{
    const float values[4] = {0.5f, -2.0f, 1.5f, 0.25f};
    const uint16_t halves[4] = {0x3800, 0xC000, 0x3E00, 0x3400};
    const unsigned char bytes[4] = {127, 0, 255, 63};
    Bytes single, half;
    for (int t = 0; t < 4; ++t)  // a 2 x 2 image, every texel alike
        for (int c = 0; c < 4; ++c) {
            unsigned char b[4];
            std::memcpy(b, &values[c], 4);
            single.insert(single.end(), b, b + 4);
            half.push_back((unsigned char)halves[c]);
            half.push_back((unsigned char)(halves[c] >> 8));
        }
    Bytes dds16 = dx10(10, 2, 2, 1), dds32 = dx10(2, 2, 2, 1);
    dds16.insert(dds16.end(), half.begin(), half.end());
    dds32.insert(dds32.end(), single.begin(), single.end());
    Ktx2Header h;
    h.width = h.height = 2;
    h.vkFormat = 97;
    const Bytes ktx2Half = ktx2_file(h, {{half}});
    h.vkFormat = 109;
    const Bytes ktx2Single = ktx2_file(h, {{single}});
    Ktx1Header h1;
    h1.glType = 0x1406;
    h1.glTypeSize = 4;
    h1.glFormat = 0x1908;
    h1.width = h1.height = 2;
    const Bytes ktx1Single = ktx1_file(h1, {{single}});
    const Bytes* files[] = {&dds16, &dds32, &ktx2Half, &ktx2Single, &ktx1Single};
    for (const Bytes* file : files) {
        ImageLoadOptions options;
        options.samples = IMAGE_SAMPLES_FLOAT;
        ImageBuffer image;
        ASSERT_EQ(load_image_memory(file->data(), file->size(), options, image), IMAGE_OK) << image_failure_reason();
        EXPECT_EQ(image.format, uint32_t(IMAGE_SAMPLES_FLOAT));
        ASSERT_EQ(image.components, 4u);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(reinterpret_cast<const float*>(image.pixels)[12 + c], values[c]) << c;
        ASSERT_EQ(load_image_memory(file->data(), file->size(), ImageLoadOptions{}, image), IMAGE_OK);
        EXPECT_EQ(image.format, uint32_t(IMAGE_PLAIN));
        EXPECT_EQ(Bytes(image.pixels + 12, image.pixels + 16), Bytes(bytes, bytes + 4));
    }
    // BC6H: the decoder's halves, as floats.
    Bytes bc6h = dx10(95, 4, 4, 1);
    const Bytes block = bc_random_blocks(BC6H_UF16, 1, 8);
    bc6h.insert(bc6h.end(), block.begin(), block.end());
    ImageLoadOptions options;
    options.samples = IMAGE_SAMPLES_FLOAT;
    ImageBuffer image;
    ASSERT_EQ(load_image_memory(bc6h.data(), bc6h.size(), options, image), IMAGE_OK) << image_failure_reason();
    EXPECT_EQ(image.format, uint32_t(IMAGE_SAMPLES_FLOAT));
    uint16_t decoded[48];
    bc6h_block(block.data(), false, decoded);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(reinterpret_cast<const float*>(image.pixels)[i], bc_half_to_float(decoded[i])) << i;
}

}  // namespace
