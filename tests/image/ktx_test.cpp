// KTX 1 and KTX 2 files written by the test: each block kind as stored and decoded, mip
// chains whole and short, cube maps and arrays whole and as their first image, plain
// pixels with KTX 1's row padding and channel orders, sRGB marks, Zstandard and zlib
// levels, the same blocks in DDS, KTX and KTX2, and the refusals with their reasons.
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

int load(const KtxBytes& file, ImageBuffer& image, bool blocks = false, bool allLayers = false)
{
    ImageLoadOptions options;
    options.blocks = blocks;
    options.all_layers = allLayers;
    return load_image_memory(file.data(), file.size(), options, image);
}

std::vector<unsigned char> bytes_of(const ImageBuffer& image, size_t n)
{
    return std::vector<unsigned char>(image.pixels, image.pixels + n);
}

struct Kind {
    const char* name;
    uint32_t kind;
    uint32_t gl, vk;
    BcFormat bc;
    uint32_t components;
};
const Kind BC_KINDS[] = {
    {"BC4", IMAGE_BC4, 0x8DBB, 139, BC4_UNORM, 1},
    {"BC4 signed", IMAGE_BC4_SIGNED, 0x8DBC, 140, BC4_SNORM, 1},
    {"BC5", IMAGE_BC5, 0x8DBD, 141, BC5_UNORM, 3},
    {"BC5 signed", IMAGE_BC5_SIGNED, 0x8DBE, 142, BC5_SNORM, 3},
    {"BC6H", IMAGE_BC6H, 0x8E8F, 143, BC6H_UF16, 3},
    {"BC6H signed", IMAGE_BC6H_SIGNED, 0x8E8E, 144, BC6H_SF16, 3},
    {"BC7", IMAGE_BC7, 0x8E8C, 145, BC7_UNORM, 4},
};

// Level k of a chain from w x h, random blocks.
std::vector<KtxBytes> chain_blocks(BcFormat f, uint32_t w, uint32_t h, uint32_t levels, uint32_t seed)
{
    std::vector<KtxBytes> out;
    for (uint32_t k = 0; k < levels; ++k) {
        out.push_back(bc_random_blocks(f, size_t((w + 3) / 4) * ((h + 3) / 4), seed + k));
        if (w > 1) w /= 2;
        if (h > 1) h /= 2;
    }
    return out;
}

KtxBytes ktx1_of(uint32_t gl, uint32_t w, uint32_t h, const std::vector<KtxLevel>& levels, uint32_t faces = 1,
                 uint32_t elements = 0)
{
    Ktx1Header header;
    header.glInternalFormat = gl;
    header.width = w;
    header.height = h;
    header.faces = faces;
    header.arrayElements = elements;
    header.levels = uint32_t(levels.size());
    return ktx1_file(header, levels);
}

KtxBytes ktx2_of(uint32_t vk, uint32_t w, uint32_t h, const std::vector<KtxLevel>& levels, uint32_t faces = 1,
                 uint32_t layers = 0, KtxScheme scheme = KTX2_NONE)
{
    Ktx2Header header;
    header.vkFormat = vk;
    header.width = w;
    header.height = h;
    header.faces = faces;
    header.layers = layers;
    header.levels = uint32_t(levels.size());
    header.scheme = scheme;
    return ktx2_file(header, levels);
}

// Every kind in both containers: blocks as stored with the option, decoded without it.
TEST(Ktx, EveryKindAsBlocksAndDecoded)
{
    for (const Kind& k : BC_KINDS) {
        SCOPED_TRACE(k.name);
        const KtxBytes blocks = bc_random_blocks(k.bc, 6, 40 + k.kind);  // 12 x 8: 3 x 2 blocks
        std::vector<unsigned char> decoded(12 * 8 * k.components);
        const unsigned char* src = blocks.data();
        decode_bc_level(k.bc, decoded.data(), src, 12, 8);
        for (const KtxBytes& file : {ktx1_of(k.gl, 12, 8, {{blocks}}), ktx2_of(k.vk, 12, 8, {{blocks}})}) {
            ImageBuffer stored;
            ASSERT_EQ(load(file, stored, true), IMAGE_OK) << image_failure_reason();
            EXPECT_EQ(stored.format, k.kind);
            EXPECT_EQ(stored.components, k.components);
            EXPECT_EQ(bytes_of(stored, blocks.size()), blocks);
            ImageBuffer plain;
            ASSERT_EQ(load(file, plain), IMAGE_OK) << image_failure_reason();
            EXPECT_EQ(plain.format, uint32_t(IMAGE_PLAIN));
            EXPECT_EQ(plain.components, k.components);
            EXPECT_EQ(bytes_of(plain, decoded.size()), decoded);
            uint32_t w = 0, h = 0, c = 0, f = 0;
            ASSERT_EQ(image_info_memory(file.data(), file.size(), w, h, c, f), IMAGE_OK);
            EXPECT_EQ(f, uint32_t(IMAGE_PLAIN));
            EXPECT_EQ(c, k.components);
        }
    }
}

// A whole chain comes with IMAGE_MIPMAPS, decoded level by level; a short chain of a BC
// kind gives its first level; a short DXT chain is completed as DDS files are.
TEST(Ktx, Chains)
{
    const std::vector<KtxBytes> bc7 = chain_blocks(BC7_UNORM, 8, 4, 4, 5);  // 8x4 4x2 2x1 1x1
    std::vector<KtxLevel> levels;
    KtxBytes all;
    for (const KtxBytes& l : bc7) {
        levels.push_back({l});
        all.insert(all.end(), l.begin(), l.end());
    }
    ImageBuffer image;
    ASSERT_EQ(load(ktx2_of(145, 8, 4, levels), image, true), IMAGE_OK) << image_failure_reason();
    EXPECT_EQ(image.format, IMAGE_BC7 | IMAGE_MIPMAPS);
    EXPECT_EQ(bytes_of(image, all.size()), all);
    ASSERT_EQ(load(ktx1_of(0x8E8C, 8, 4, levels), image), IMAGE_OK);
    EXPECT_EQ(image.format, uint32_t(IMAGE_MIPMAPS));
    std::vector<unsigned char> decoded(mip_chain_size(8, 4, 4));
    unsigned char* dst = decoded.data();
    uint32_t w = 8, h = 4;
    for (const KtxBytes& l : bc7) {
        const unsigned char* src = l.data();
        decode_bc_level(BC7_UNORM, dst, src, w, h);
        dst += w * h * 4;
        if (w > 1) w /= 2;
        if (h > 1) h /= 2;
    }
    EXPECT_EQ(bytes_of(image, decoded.size()), decoded);

    levels.pop_back();
    ASSERT_EQ(load(ktx2_of(145, 8, 4, levels), image, true), IMAGE_OK);
    EXPECT_EQ(image.format, uint32_t(IMAGE_BC7)) << "a short chain gives its first level";

    // DXT5, two of four levels: the DDS file and both KTX files give the same completed chain.
    const std::vector<KtxBytes> dxt = chain_blocks(BC7_UNORM, 8, 4, 2, 9);  // 16-byte blocks
    Bytes dds = dds_header("DXT5", 8, 4, 2);
    put32(dds, 80, FLAG_FOUR_CC);
    for (const KtxBytes& l : dxt) dds.insert(dds.end(), l.begin(), l.end());
    ImageBuffer fromDds, fromKtx, fromKtx2;
    ASSERT_EQ(load_image_memory(dds.data(), dds.size(), ImageLoadOptions{}, fromDds), IMAGE_OK);
    ASSERT_EQ(load(ktx1_of(0x83F3, 8, 4, {{dxt[0]}, {dxt[1]}}), fromKtx), IMAGE_OK);
    ASSERT_EQ(load(ktx2_of(137, 8, 4, {{dxt[0]}, {dxt[1]}}), fromKtx2), IMAGE_OK);
    EXPECT_EQ(fromDds.format, IMAGE_DXT5 | IMAGE_MIPMAPS);
    EXPECT_EQ(fromKtx.format, fromDds.format);
    EXPECT_EQ(fromKtx2.format, fromDds.format);
    const size_t chainBytes = 32 + 16 + 16 + 16;
    EXPECT_EQ(bytes_of(fromKtx, chainBytes), bytes_of(fromDds, chainBytes));
    EXPECT_EQ(bytes_of(fromKtx2, chainBytes), bytes_of(fromDds, chainBytes));
}

// Cube maps and arrays: every image with the option, in order, each with its chain; the
// first alone without it.
TEST(Ktx, CubeMapsAndArrays)
{
    struct Case {
        const char* name;
        uint32_t faces, layers;
        uint32_t format;  // with all_layers and blocks
    };
    const Case cases[] = {
        {"cube map", 6, 0, IMAGE_BC4 | IMAGE_MIPMAPS | IMAGE_CUBE_MAP},
        {"array of 3", 1, 3, IMAGE_BC4 | IMAGE_MIPMAPS | 2u << IMAGE_LAYERS_SHIFT},
        {"array of 2 cube maps", 6, 2, IMAGE_BC4 | IMAGE_MIPMAPS | IMAGE_CUBE_MAP | 1u << IMAGE_LAYERS_SHIFT},
        {"array of 1", 1, 1, IMAGE_BC4 | IMAGE_MIPMAPS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t images = c.faces * (c.layers ? c.layers : 1);
        // 4 x 4, 2 x 2, 1 x 1: one block a level. Image i's level k holds blocks seeded i * 8 + k.
        std::vector<KtxLevel> levels(3);
        KtxBytes expected;
        for (uint32_t i = 0; i < images; ++i)
            for (uint32_t k = 0; k < 3; ++k) {
                levels[k].push_back(bc_random_blocks(BC4_UNORM, 1, i * 8 + k));
                expected.insert(expected.end(), levels[k].back().begin(), levels[k].back().end());
            }
        for (const KtxBytes& file : {ktx1_of(0x8DBB, 4, 4, levels, c.faces, c.layers),
                                     ktx2_of(139, 4, 4, levels, c.faces, c.layers)}) {
            ImageBuffer image;
            ASSERT_EQ(load(file, image, true, true), IMAGE_OK) << image_failure_reason();
            EXPECT_EQ(image.format, c.format);
            EXPECT_EQ(image_count(image.format), images);
            EXPECT_EQ(bytes_of(image, expected.size()), expected);
            ASSERT_EQ(load(file, image, true), IMAGE_OK);
            EXPECT_EQ(image.format, IMAGE_BC4 | IMAGE_MIPMAPS);
            EXPECT_EQ(bytes_of(image, 24), KtxBytes(expected.begin(), expected.begin() + 24));
            // Decoded, every image of the set: grey levels of 16 + 4 + 1 pixels each.
            ASSERT_EQ(load(file, image, false, true), IMAGE_OK);
            EXPECT_EQ(image.format, c.format & ~uint32_t(0xFFFF));
            std::vector<unsigned char> grey(21);
            const unsigned char* last = &expected[(images - 1) * 24];
            const unsigned char* src = last;
            decode_bc_level(BC4_UNORM, grey.data(), src, 4, 4);
            decode_bc_level(BC4_UNORM, grey.data() + 16, src, 2, 2);
            decode_bc_level(BC4_UNORM, grey.data() + 20, src, 1, 1);
            EXPECT_EQ(0, std::memcmp(image.pixels + (images - 1) * 21, grey.data(), 21));
        }
    }
}

// Plain pixels: channel orders, KTX 1's rows padded to 4 bytes, two channels as RGB with
// a blue of 0, and sRGB marked with the blocks option.
TEST(Ktx, PlainPixels)
{
    struct Case {
        const char* name;
        uint32_t glFormat, glInternal, vk;
        uint32_t stored;  // bytes per pixel
        std::vector<unsigned char> pixel;  // one stored pixel
        std::vector<unsigned char> delivered;
        bool srgb;
    };
    const Case cases[] = {
        {"R8", 0x1903, 0x8229, 9, 1, {7}, {7}, false},
        {"RG8", 0x8227, 0x822B, 16, 2, {7, 9}, {7, 9, 0}, false},
        {"RGB8", 0x1907, 0x8051, 23, 3, {1, 2, 3}, {1, 2, 3}, false},
        {"BGR8", 0x80E0, 0x8051, 30, 3, {1, 2, 3}, {3, 2, 1}, false},
        {"RGBA8 sRGB", 0x1908, 0x8C43, 43, 4, {1, 2, 3, 4}, {1, 2, 3, 4}, true},
        {"BGRA8", 0x80E1, 0x8058, 44, 4, {1, 2, 3, 4}, {3, 2, 1, 4}, false},
    };
    const uint32_t w = 5, h = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pixel (x, y) is the stored pixel plus 16 x + 64 y in every byte.
        auto image = [&](size_t rowAlign) {
            KtxBytes b;
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x)
                    for (unsigned char v : c.pixel) b.push_back((unsigned char)(v + 16 * x + 64 * y));
                while (b.size() % rowAlign) b.push_back(0xEE);
            }
            return b;
        };
        Ktx1Header h1;
        h1.glType = 0x1401;
        h1.glFormat = c.glFormat;
        h1.glInternalFormat = c.glInternal;
        h1.width = w;
        h1.height = h;
        for (const KtxBytes& file : {ktx1_file(h1, {{image(4)}}), ktx2_of(c.vk, w, h, {{image(1)}})}) {
            ImageBuffer out;
            ASSERT_EQ(load(file, out, true), IMAGE_OK) << image_failure_reason();
            EXPECT_EQ(out.format, c.srgb ? uint32_t(IMAGE_SRGB) : 0u);
            ASSERT_EQ(out.components, c.delivered.size());
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    for (size_t k = 0; k < c.delivered.size(); ++k) {
                        const unsigned char want =
                            c.pixel.size() == 2 && k == 2 ? 0 : (unsigned char)(c.delivered[k] + 16 * x + 64 * y);
                        ASSERT_EQ(out.pixels[(y * w + x) * out.components + k], want) << x << "," << y << " " << k;
                    }
            ASSERT_EQ(load(file, out), IMAGE_OK);
            EXPECT_EQ(out.format, 0u) << "sRGB is marked only when blocks as stored are asked for";
        }
    }
}

TEST(Ktx, SupercompressedLevels)
{
    const std::vector<KtxBytes> bc5 = chain_blocks(BC5_UNORM, 16, 16, 5, 3);
    std::vector<KtxLevel> levels;
    for (const KtxBytes& l : bc5) levels.push_back({l, l});  // an array of 2
    ImageBuffer plain;
    ASSERT_EQ(load(ktx2_of(141, 16, 16, levels, 1, 2), plain, true, true), IMAGE_OK);
    const size_t bytes = 2 * (256 + 64 + 16 + 16 + 16);
    for (KtxScheme scheme : {KTX2_ZSTD, KTX2_ZLIB}) {
        ImageBuffer packed;
        ASSERT_EQ(load(ktx2_of(141, 16, 16, levels, 1, 2, scheme), packed, true, true), IMAGE_OK)
            << image_failure_reason();
        EXPECT_EQ(packed.format, plain.format);
        EXPECT_EQ(bytes_of(packed, bytes), bytes_of(plain, bytes)) << scheme;
    }
}

// Files refused, each with a reason that says why.
TEST(Ktx, Refusals)
{
    const KtxBytes block = bc_random_blocks(BC7_UNORM, 1, 1);
    Ktx2Header basis;
    basis.width = basis.height = 4;
    basis.scheme = KTX2_BASIS;
    Ktx2Header uastc;
    uastc.width = uastc.height = 4;
    uastc.dfdColourModel = 166;
    Ktx2Header volume;
    volume.vkFormat = 145;
    volume.width = volume.height = volume.depth = 4;
    Ktx1Header shorts;
    shorts.glType = 0x1403;  // GL_UNSIGNED_SHORT
    shorts.glFormat = 0x1908;
    shorts.width = shorts.height = 4;
    KtxBytes shortIndex = ktx2_of(145, 4, 4, {{block}});
    ktx_put32(shortIndex, 40, 200);  // 200 levels claimed
    KtxBytes badZstd = ktx2_of(145, 4, 4, {{block}}, 1, 0, KTX2_ZSTD);
    ktx_put32(badZstd, 80 + 8, uint32_t(badZstd[80 + 8] - 3));  // the frame cut short
    KtxBytes wrongLength = ktx2_of(145, 8, 8, {{block}});
    KtxBytes wrongSize = ktx1_of(0x8E8C, 8, 8, {{block}});
    struct Case {
        const char* name;
        KtxBytes file;
        int result;
        const char* reason;
    };
    const Case cases[] = {
        {"Basis ETC1S", ktx2_file(basis, {{block}}), IMAGE_UNSUPPORTED, "Basis Universal ETC1S"},
        {"Basis UASTC", ktx2_file(uastc, {{block}}), IMAGE_UNSUPPORTED, "Basis Universal UASTC"},
        {"ETC2", ktx2_of(147, 4, 4, {{block}}), IMAGE_UNSUPPORTED, "ETC2"},
        {"ASTC", ktx1_of(0x93B0, 4, 4, {{block}}), IMAGE_UNSUPPORTED, "ASTC"},
        {"16-bit samples", ktx1_file(shorts, {{block}}), IMAGE_UNSUPPORTED, "GL type 0x1403"},
        {"32-bit integers", ktx2_of(98, 4, 4, {{block}}), IMAGE_UNSUPPORTED, "32-bit"},
        {"volume", ktx2_file(volume, {{block}}), IMAGE_UNSUPPORTED, "3D textures"},
        {"three faces", ktx2_of(145, 4, 4, {{block, block, block}}, 3), IMAGE_UNSUPPORTED, "3 faces"},
        {"more levels than the sides have", shortIndex, IMAGE_UNSUPPORTED, "200 mip levels"},
        {"level length against the sides", wrongLength, IMAGE_UNSUPPORTED, "level 0 holds 16 bytes"},
        {"KTX 1 size field against the sides", wrongSize, IMAGE_UNSUPPORTED, "level 0 states 16 bytes"},
        {"damaged Zstandard level", badZstd, IMAGE_DECODE_FAILED, "does not inflate (Zstandard)"},
        {"sides above the limit", ktx2_of(145, 16385, 4, {{block}}), IMAGE_UNSUPPORTED, "above the limit"},
    };
    for (const Case& c : cases) {
        ImageBuffer image;
        EXPECT_EQ(load(c.file, image, true, true), c.result) << c.name;
        EXPECT_NE(std::strstr(image_failure_reason(), c.reason), nullptr) << c.name << ": " << image_failure_reason();
        EXPECT_EQ(image.pixels, nullptr) << c.name;
    }
}

// A tiny file that claims a huge image or a huge inflated level is refused by the limits
// before anything of that size is allocated.
TEST(Ktx, ClaimsBeyondTheLimits)
{
    image_set_limits(0, 4 << 20);
    const KtxBytes block = bc_random_blocks(BC7_UNORM, 1, 1);
    KtxBytes huge = ktx2_of(145, 4096, 4096, {{block}}, 1, 0, KTX2_ZSTD);
    ktx_put64(huge, 80 + 16, uint64_t(4096) * 4096);  // the level's inflated length
    ImageBuffer image;
    EXPECT_EQ(load(huge, image, true), IMAGE_UNSUPPORTED);
    EXPECT_NE(std::strstr(image_failure_reason(), "limit"), nullptr) << image_failure_reason();
    KtxBytes layers = ktx2_of(145, 256, 256, {{block}}, 6, 2000);
    ktx_put64(layers, 80 + 8, uint64_t(256) * 256 * 6 * 2000);
    EXPECT_EQ(load(layers, image, true, true), IMAGE_UNSUPPORTED);
    EXPECT_NE(std::strstr(image_failure_reason(), "limit"), nullptr) << image_failure_reason();
    image_set_limits(0, 0);
}

// Data that ends early: what is there is delivered, the rest is zero, with a warning.
TEST(Ktx, DataEndingEarly)
{
    const KtxBytes blocks = bc_random_blocks(BC7_UNORM, 4, 2);
    KtxBytes file = ktx2_of(145, 8, 8, {{blocks}});
    file.resize(file.size() - 24);
    ImageBuffer image;
    ASSERT_EQ(load(file, image, true), IMAGE_OK);
    EXPECT_NE(std::strstr(image_failure_reason(), "data ends after 40 of 64 bytes"), nullptr) << image_failure_reason();
    EXPECT_EQ(bytes_of(image, 40), KtxBytes(blocks.begin(), blocks.begin() + 40));
    EXPECT_EQ(bytes_of(image, 64), [&] { KtxBytes b(blocks.begin(), blocks.begin() + 40); b.resize(64, 0); return b; }());
}

}  // namespace
