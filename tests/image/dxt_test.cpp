// DXT block decoding: palettes, alpha modes, clipped edge tiles, chain sizing and the
// whole-buffer decompression, with a cross-check against libsquish.
#include "image/dxt.h"
#include <spotlights/image.h>

#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, uint32_t v)
{
    b.push_back((unsigned char)v);
    b.push_back((unsigned char)(v >> 8));
}

// Colour block whose first row has the indices 0, 1, 2, 3 and the other rows index 0.
Bytes colour_block(uint32_t c0, uint32_t c1)
{
    Bytes b;
    b.reserve(8);  // GCC 12's -O3 bounds warnings misread the vector's growth
    put16(b, c0);
    put16(b, c1);
    const unsigned char rows[4] = {0xE4, 0, 0, 0};
    b.insert(b.end(), rows, rows + 4);
    return b;
}

// Decodes into dst (between the caller's guard bytes) with the portable loop and with the
// SIMD loop where the machine has one; both must write the same bytes and use the same
// number of source bytes. Returns the source bytes used.
size_t decode_both(unsigned char* dst, size_t dst_bytes, const unsigned char* blocks,
                   uint32_t w, uint32_t h, uint32_t components, uint32_t kind,
                   DxtExpansion expansion = DXT_SHIFT)
{
    Bytes first(dst, dst + dst_bytes);
    const unsigned char* src = blocks;
    const bool has_fast = dxt_allow_fast_path(false);
    decode_dxt_level(first.data(), src, w, h, components, kind, expansion);
    const size_t used = size_t(src - blocks);
    dxt_allow_fast_path(true);
    if (has_fast) {
        src = blocks;
        decode_dxt_level(dst, src, w, h, components, kind, expansion);
        EXPECT_EQ(size_t(src - blocks), used);
        EXPECT_EQ(Bytes(dst, dst + dst_bytes), first) << "SIMD and portable decoders differ";
    }
    std::memcpy(dst, first.data(), dst_bytes);
    return used;
}

Bytes decode(const Bytes& blocks, uint32_t w, uint32_t h, uint32_t components, uint32_t kind,
             DxtExpansion expansion = DXT_SHIFT)
{
    Bytes out(size_t(w) * h * components, 0xAA);
    const size_t used =
        decode_both(out.data(), out.size(), blocks.data(), w, h, components, kind, expansion);
    EXPECT_EQ(used, blocks.size()) << "cursor must pass every block";
    return out;
}

using Rgba = std::array<int, 4>;

Rgba pixel(const Bytes& img, size_t index, uint32_t components)
{
    const unsigned char* p = img.data() + index * components;
    return {p[0], p[1], p[2], components == 4 ? p[3] : -1};
}

TEST(DxtDecode, ColourPalette)
{
    struct Case {
        const char* name;
        uint32_t kind, c0, c1, components;
        Rgba entry[4];  // pixels with indices 0..3
    };
    const Case cases[] = {
        // Shift-only expansion: full intensity is 248, 252, 248.
        {"white expands to 248", IMAGE_DXT1, 0xFFFF, 0xFFFF, 4,
         {{248, 252, 248, 255}, {248, 252, 248, 255}, {248, 252, 248, 255}, {0, 0, 0, 0}}},
        {"dxt1 four colours", IMAGE_DXT1, 0xF800, 0x0000, 4,
         {{248, 0, 0, 255}, {0, 0, 0, 255}, {165, 0, 0, 255}, {83, 0, 0, 255}}},
        {"dxt1 three colours and transparent", IMAGE_DXT1, 0x0000, 0xF800, 4,
         {{0, 0, 0, 255}, {248, 0, 0, 255}, {124, 0, 0, 255}, {0, 0, 0, 0}}},
        {"dxt1 equal colours use the three-colour table", IMAGE_DXT1, 0x07E0, 0x07E0, 4,
         {{0, 252, 0, 255}, {0, 252, 0, 255}, {0, 252, 0, 255}, {0, 0, 0, 0}}},
        {"dxt1 without alpha shows transparent as black", IMAGE_DXT1, 0x001F, 0xFFFF, 3,
         {{0, 0, 248, -1}, {248, 252, 248, -1}, {124, 126, 248, -1}, {0, 0, 0, -1}}},
        {"dxt1 mixed channels round up", IMAGE_DXT1, 0x8410, 0x0841, 3,
         // c0 = (16, 32, 16) -> (128, 128, 128), c1 = (1, 2, 1) -> (8, 8, 8)
         {{128, 128, 128, -1}, {8, 8, 8, -1}, {88, 88, 88, -1}, {48, 48, 48, -1}}},
        {"dxt3 keeps four colours when c0 < c1", IMAGE_DXT3, 0x0000, 0xF800, 3,
         {{0, 0, 0, -1}, {248, 0, 0, -1}, {83, 0, 0, -1}, {165, 0, 0, -1}}},
        {"dxt5 keeps four colours when c0 < c1", IMAGE_DXT5, 0x0000, 0xF800, 3,
         {{0, 0, 0, -1}, {248, 0, 0, -1}, {83, 0, 0, -1}, {165, 0, 0, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes block = c.kind == IMAGE_DXT1 ? Bytes() : Bytes(8, 0xFF);
        const Bytes colour = colour_block(c.c0, c.c1);
        block.insert(block.end(), colour.begin(), colour.end());
        const Bytes img = decode(block, 4, 4, c.components, c.kind);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pixel(img, i, c.components), c.entry[i]) << "index " << i;
        // Rows 1..3 carry index 0.
        EXPECT_EQ(pixel(img, 15, c.components), c.entry[0]);
    }
}

TEST(DxtDecode, Dxt3ExplicitAlpha)
{
    // Nibble k is the alpha of pixel k; 15 becomes 240, not 255.
    Bytes block = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    const Bytes colour = colour_block(0xFFFF, 0x0000);
    block.insert(block.end(), colour.begin(), colour.end());
    const Bytes img = decode(block, 4, 4, 4, IMAGE_DXT3);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(img[size_t(k) * 4 + 3], k << 4) << "pixel " << k;
}

TEST(DxtDecode, Dxt5AlphaModes)
{
    struct Case {
        uint32_t a0, a1;
        int expected[8];  // alpha of indices 0..7
    };
    const Case cases[] = {
        {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
        {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        // Truncating divisions: (6 * 10 + 1 * 3) / 7 = 9, (4 * 3 + 1 * 10) / 5 = 4.
        {10, 3, {10, 3, 9, 8, 7, 6, 5, 4}},
        {3, 10, {3, 10, 4, 5, 7, 8, 0, 255}},
        {7, 7, {7, 7, 7, 7, 7, 7, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a0 " << c.a0 << " a1 " << c.a1);
        // Pixels 0..7 take indices 0..7 (3 bits each), pixels 8..15 index 7 again.
        uint64_t bits = 0;
        for (int k = 0; k < 16; ++k)
            bits |= uint64_t(k < 8 ? k : 7) << (3 * k);
        Bytes block = {(unsigned char)c.a0, (unsigned char)c.a1};
        for (int i = 0; i < 6; ++i)
            block.push_back((unsigned char)(bits >> (8 * i)));
        const Bytes colour = colour_block(0, 0);
        block.insert(block.end(), colour.begin(), colour.end());
        const Bytes img = decode(block, 4, 4, 4, IMAGE_DXT5);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(img[size_t(k) * 4 + 3], c.expected[k]) << "index " << k;
        EXPECT_EQ(img[15 * 4 + 3], c.expected[7]);
    }
}

// Every pixel of a block gets its own colour index (k & 3) and DXT3 alpha nibble k,
// so a clipped tile shows which block positions it read.
Bytes marked_dxt3_block()
{
    Bytes block = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    put16(block, 0xF800);
    put16(block, 0x001F);
    const unsigned char rows[4] = {0xE4, 0xE4, 0xE4, 0xE4};
    block.insert(block.end(), rows, rows + 4);
    return block;
}

TEST(DxtDecode, ClippedTilesUseTheirOwnBlockPositions)
{
    struct Case {
        uint32_t w, h;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {6, 6}, {5, 9}, {8, 2}};
    const Bytes one = marked_dxt3_block();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const uint32_t tiles = ((c.w + 3) / 4) * ((c.h + 3) / 4);
        Bytes blocks;
        for (uint32_t t = 0; t < tiles; ++t)
            blocks.insert(blocks.end(), one.begin(), one.end());
        // Exactly sized destination between guard bytes: a tile written whole would
        // spill into the guard or into the next row.
        Bytes img(size_t(c.w) * c.h * 4 + 32, 0xAA);
        EXPECT_EQ(decode_both(img.data() + 16, img.size() - 32, blocks.data(), c.w, c.h, 4, IMAGE_DXT3),
                  blocks.size());
        for (int g = 0; g < 16; ++g) {
            EXPECT_EQ(img[size_t(g)], 0xAA);
            EXPECT_EQ(img[img.size() - 1 - size_t(g)], 0xAA);
        }
        const uint32_t red[4] = {248, 0, 165, 83};
        for (uint32_t y = 0; y < c.h; ++y) {
            for (uint32_t x = 0; x < c.w; ++x) {
                const unsigned char* p = img.data() + 16 + (size_t(y) * c.w + x) * 4;
                const uint32_t k = (y % 4) * 4 + x % 4;
                EXPECT_EQ(p[0], red[k & 3]) << x << "," << y;
                EXPECT_EQ(p[3], k << 4) << x << "," << y;
            }
        }
    }
}

TEST(DxtDecode, UnknownKindOrComponentsWritesNothing)
{
    const Bytes block = marked_dxt3_block();
    const uint32_t cases[][2] = {{0, 4}, {IMAGE_BC7 + 1, 4}, {IMAGE_DXT3, 2}, {IMAGE_DXT1, 1}, {IMAGE_DXT5, 5}};
    for (const auto& c : cases) {
        Bytes img(64, 0xAA);
        const unsigned char* src = block.data();
        decode_dxt_level(img.data(), src, 4, 4, c[1], c[0]);
        EXPECT_EQ(src, block.data()) << "kind " << c[0] << " components " << c[1];
        EXPECT_EQ(img, Bytes(64, 0xAA));
    }
}

TEST(DxtSizes, MipChainAndLevelBytes)
{
    struct Case {
        uint32_t w, h, components, expected;
    };
    const Case chains[] = {
        {4, 4, 3, 63},  // 4x4, 2x2, 1x1
        {8, 2, 3, 69},  // 8x2, 4x1, 2x1, 1x1
        {1, 1, 4, 4},
        {1, 5, 1, 8},   // 1x5, 1x2, 1x1
        {256, 256, 4, 349524},
        {16384, 16384, 4, 1431655764u},
        // Beyond 32 bits the size saturates instead of wrapping to something small.
        {65536, 65536, 4, UINT32_MAX},
        {UINT32_MAX, UINT32_MAX, 4, UINT32_MAX},
    };
    for (const Case& c : chains)
        EXPECT_EQ(mip_chain_size(c.w, c.h, c.components), c.expected) << c.w << "x" << c.h;

    struct Level {
        uint32_t w, h, kind;
        uint64_t expected;
    };
    const Level levels[] = {
        {256, 256, IMAGE_DXT1, 32768}, {2, 2, IMAGE_DXT5, 16}, {5, 1, IMAGE_DXT1, 16},
        {4, 4, IMAGE_DXT3, 16},        {4, 4, IMAGE_PLAIN, 0},  {4, 4, IMAGE_BC7 + 1, 0},
        {IMAGE_MAX_SIDE + 1, 1, IMAGE_DXT5, 4097 * 16},
        {uint32_t(1) << 31, uint32_t(1) << 31, IMAGE_DXT5, uint64_t(1) << 62},
    };
    for (const Level& l : levels)
        EXPECT_EQ(dxt_level_bytes(l.w, l.h, l.kind), l.expected) << l.w << "x" << l.h;
}

unsigned char* copy_to_malloc(const Bytes& b)
{
    unsigned char* p = static_cast<unsigned char*>(std::malloc(b.size()));
    std::memcpy(p, b.data(), b.size());
    return p;
}

TEST(DxtDecompress, SingleLevelFillsLevelZeroAndZeroesTheRest)
{
    const Bytes block = colour_block(0xF800, 0x0000);
    unsigned char* pixels = copy_to_malloc(block);
    uint32_t w = 4, h = 4, components = 3, format = IMAGE_DXT1;
    ASSERT_EQ(decompress_dxt(pixels, w, h, components, format), IMAGE_OK);
    EXPECT_EQ(format, uint32_t(IMAGE_PLAIN));
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 4u);
    EXPECT_EQ(components, 3u);
    const unsigned char first[12] = {248, 0, 0, 0, 0, 0, 165, 0, 0, 83, 0, 0};
    EXPECT_EQ(std::memcmp(pixels, first, 12), 0);
    for (int i = 48; i < 63; ++i)
        EXPECT_EQ(pixels[i], 0) << "byte " << i;
    std::free(pixels);
}

TEST(DxtDecompress, ChainOfTwoByTwoTakesAlphaOfItsPositions)
{
    // Levels 2x2 and 1x1 of DXT3, one block each.
    Bytes blocks = marked_dxt3_block();
    Bytes second = marked_dxt3_block();
    second[0] = 0x07;  // position 0 of the 1x1 level: alpha 7 << 4
    blocks.insert(blocks.end(), second.begin(), second.end());
    unsigned char* pixels = copy_to_malloc(blocks);
    uint32_t w = 2, h = 2, components = 4, format = IMAGE_DXT3 | IMAGE_MIPMAPS;
    ASSERT_EQ(decompress_dxt(pixels, w, h, components, format), IMAGE_OK);
    EXPECT_EQ(format, uint32_t(IMAGE_MIPMAPS));
    const int alpha[5] = {0x00, 0x10, 0x40, 0x50, 0x70};  // positions 0, 1, 4, 5; then 0
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pixels[i * 4 + 3], alpha[i]) << "pixel " << i;
    std::free(pixels);
}

TEST(DxtDecompress, RefusalsLeaveEverythingUntouched)
{
    struct Case {
        const char* name;
        uint32_t w, h, components, format;
        uint32_t maxSide = 0;   // limits set for the call; 0 keeps the ceiling
        uint64_t max_bytes = 0;
    };
    const Case cases[] = {
        {"plain kind", 4, 4, 3, IMAGE_PLAIN},
        {"plain chain", 4, 4, 3, IMAGE_MIPMAPS},
        {"kind above dxt5", 4, 4, 4, 4},
        {"two components", 4, 4, 2, IMAGE_DXT5},
        {"one component", 4, 4, 1, IMAGE_DXT1},
        {"zero width", 0, 4, 4, IMAGE_DXT5},
        {"zero height", 4, 0, 3, IMAGE_DXT1},
        {"side above the limit", IMAGE_MAX_SIDE + 1, 4, 3, IMAGE_DXT1},
        // 16384 x 16384 x 4 as a chain is about 1.33 GiB.
        {"result above the byte limit", IMAGE_MAX_SIDE, IMAGE_MAX_SIDE, 4, IMAGE_DXT5},
        {"side above a set limit", 8, 4, 3, IMAGE_DXT1, 4, 0},
        // The 4 x 4 chain of 3 components is 63 bytes.
        {"result above a set byte limit", 4, 4, 3, IMAGE_DXT1, 0, 62},
        // ... and its one level of blocks, 16 bytes as a load hands it over, is held beside it.
        {"result and blocks above a set byte limit", 4, 4, 3, IMAGE_DXT1, 0, 63 + 16 - 1},
        // A chain's blocks: 8 bytes for each of the 4 x 4, 2 x 2 and 1 x 1 levels.
        {"chain and its blocks above a set byte limit", 4, 4, 4, IMAGE_DXT1 | IMAGE_MIPMAPS, 0, 84 + 24 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char byte = 0x5A;
        unsigned char* pixels = &byte;
        uint32_t w = c.w, h = c.h, components = c.components, format = c.format;
        image_set_limits(c.maxSide, c.max_bytes);
        const int result = decompress_dxt(pixels, w, h, components, format);
        image_set_limits(0, 0);
        EXPECT_EQ(result, IMAGE_UNSUPPORTED);
        EXPECT_EQ(pixels, &byte);
        EXPECT_EQ(byte, 0x5A);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(components, c.components);
        EXPECT_EQ(format, c.format);
    }
}

TEST(DxtDecompress, ResultAtASetByteLimitIsDecoded)
{
    unsigned char* pixels = copy_to_malloc(colour_block(0xF800, 0x0000));
    uint32_t w = 4, h = 4, components = 3, format = IMAGE_DXT1;
    image_set_limits(4, 63 + 16);
    const int result = decompress_dxt(pixels, w, h, components, format);
    image_set_limits(0, 0);
    EXPECT_EQ(result, IMAGE_OK);
    std::free(pixels);
}

TEST(DxtDecode, SimdAndPortableLoopsAgreeOnRandomBlocks)
{
    if (!dxt_allow_fast_path(true)) GTEST_SKIP() << "no SIMD loop on this machine";
    uint32_t seed = 4242;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return (unsigned char)(seed >> 24);
    };
    const uint32_t sides[][2] = {{16, 16}, {1, 1}, {3, 7}, {13, 6}, {4, 9}, {30, 2}};
    for (uint32_t kind : {IMAGE_DXT1, IMAGE_DXT3, IMAGE_DXT5}) {
        for (uint32_t components : {3u, 4u}) {
            for (const auto& side : sides) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " components " << components
                                                << " " << side[0] << "x" << side[1]);
                Bytes blocks(size_t(dxt_level_bytes(side[0], side[1], kind)));
                for (unsigned char& b : blocks)
                    b = next();
                // Every third block gets equal colours (and equal DXT5 alphas), the cases
                // where the palettes switch mode on a tie.
                const size_t blockBytes = kind == IMAGE_DXT1 ? 8 : 16;
                const size_t colour = kind == IMAGE_DXT1 ? 0 : 8;
                for (size_t at = 0; at < blocks.size(); at += 3 * blockBytes) {
                    blocks[at + colour + 2] = blocks[at + colour];
                    blocks[at + colour + 3] = blocks[at + colour + 1];
                    if (kind == IMAGE_DXT5) blocks[at + 1] = blocks[at];
                }
                decode(blocks, side[0], side[1], components, kind);
            }
        }
    }
}

// libsquish replicates the top bits of a 5- or 6-bit colour into the low bits
// (31 -> 255) where this decoder only shifts (31 -> 248), and it builds the palette from
// those wider values without the +1 rounding. Per channel, squish minus ours therefore
// lies in -1..7 for red and blue and -1..3 for green. DXT3 alpha is replicated by squish
// (15 -> 255) and shifted here (15 -> 240); DXT5 alpha and DXT1 transparency agree.
TEST(DxtDecode, AgreesWithLibsquishWithinItsRounding)
{
    struct Case {
        uint32_t kind;
        int flags;
    };
    const Case cases[] = {
        {IMAGE_DXT1, squish::kDxt1}, {IMAGE_DXT3, squish::kDxt3}, {IMAGE_DXT5, squish::kDxt5}};
    const uint32_t w = 16, h = 12;
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return (unsigned char)(seed >> 24);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind);
        Bytes blocks(size_t(dxt_level_bytes(w, h, c.kind)));
        for (unsigned char& b : blocks)
            b = next();
        const Bytes ours = decode(blocks, w, h, 4, c.kind);
        Bytes theirs(size_t(w) * h * 4, 0);
        squish::DecompressImage(theirs.data(), int(w), int(h), blocks.data(), c.flags);
        int worst[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            for (int ch = 0; ch < 3; ++ch) {
                const int d = theirs[i * 4 + ch] - ours[i * 4 + ch];
                const int high = ch == 1 ? 3 : 7;
                EXPECT_TRUE(d >= -1 && d <= high) << "pixel " << i << " channel " << ch << " d " << d;
                worst[ch] = std::max(worst[ch], std::abs(d));
            }
            const int a_ours = ours[i * 4 + 3], a_theirs = theirs[i * 4 + 3];
            if (c.kind == IMAGE_DXT3)
                EXPECT_EQ(a_ours, a_theirs & 0xF0) << "pixel " << i;
            else
                EXPECT_EQ(a_ours, a_theirs) << "pixel " << i;
        }
        // The random blocks must reach the rounding differences, or the check proves little.
        EXPECT_GT(worst[0], 3);
    }
}

// The drivers' expansion replicates the high bits as libsquish does, so only the
// palette's rounding (ours rounds the thirds and the half, squish truncates) tells the
// two apart: endpoints and DXT3 alpha are equal, the other entries within one.
TEST(DxtDecode, ReplicatedExpansionMatchesLibsquish)
{
    struct Case {
        uint32_t kind;
        int flags;
    };
    const Case cases[] = {
        {IMAGE_DXT1, squish::kDxt1}, {IMAGE_DXT3, squish::kDxt3}, {IMAGE_DXT5, squish::kDxt5}};
    const uint32_t w = 13, h = 10;  // clipped tiles on both edges
    uint32_t seed = 777;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return (unsigned char)(seed >> 24);
    };
    for (const Case& c : cases) {
        for (uint32_t components : {3u, 4u}) {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " components " << components);
            Bytes blocks(size_t(dxt_level_bytes(w, h, c.kind)));
            for (unsigned char& b : blocks)
                b = next();
            // The first block is full white with DXT3 alpha 15: 255 wherever it is decoded.
            const size_t colour = c.kind == IMAGE_DXT1 ? 0 : 8;
            for (size_t k = 0; k < colour + 4; ++k) blocks[k] = 0xFF;
            for (size_t k = colour + 4; k < colour + 8; ++k) blocks[k] = 0;
            const Bytes ours = decode(blocks, w, h, components, c.kind, DXT_REPLICATE);
            Bytes theirs(size_t(w) * h * 4, 0);
            squish::DecompressImage(theirs.data(), int(w), int(h), blocks.data(), c.flags);
            for (size_t i = 0; i < size_t(w) * h; ++i) {
                for (uint32_t ch = 0; ch < components; ++ch) {
                    const int d = theirs[i * 4 + ch] - ours[i * components + ch];
                    if (ch == 3 && c.kind == IMAGE_DXT3) {
                        EXPECT_EQ(d, 0) << "pixel " << i << " alpha";
                    } else {
                        EXPECT_TRUE(d >= -1 && d <= 1) << "pixel " << i << " channel " << ch << " d " << d;
                    }
                }
            }
            for (uint32_t ch = 0; ch < components; ++ch) {
                EXPECT_EQ(ours[ch], 255) << "the white block, channel " << ch;
            }
        }
    }
}

// decompress_dxt keeps its shifting rule; the replicating one is asked for by name.
TEST(DxtDecompress, ExpansionOfFullIntensity)
{
    struct Case {
        DxtExpansion expansion;
        unsigned char red, green;
    };
    const Case cases[] = {{DXT_SHIFT, 248, 252}, {DXT_REPLICATE, 255, 255}};
    for (const Case& c : cases) {
        unsigned char* pixels = copy_to_malloc(colour_block(0xFFFF, 0xFFFF));
        uint32_t w = 4, h = 4, components = 3, format = IMAGE_DXT1;
        const int result = c.expansion == DXT_SHIFT
                               ? decompress_dxt(pixels, w, h, components, format)
                               : decompress_dxt_as(pixels, w, h, components, format, c.expansion);
        ASSERT_EQ(result, IMAGE_OK);
        EXPECT_EQ(pixels[0], c.red);
        EXPECT_EQ(pixels[1], c.green);
        EXPECT_EQ(pixels[2], c.red);
        std::free(pixels);
    }
}

}  // namespace

// Every row of the block-kind table through the DDS loader: its FourCCs and both DXGI codes
// load as its kind with its components (the kinds past DXT5 when blocks are asked for), and
// its level size is its blocks.
TEST(BlockKinds, EveryRowLoadsByItsCodesAndSizesItsLevels)
{
    auto put = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = (unsigned char)(v >> (8 * i));
    };
    for (size_t k = 0; k < BLOCK_KIND_COUNT; ++k) {
        const BlockKind& row = BLOCK_KINDS[k];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(block_kind(row.kind), &row);
        EXPECT_EQ(dxt_level_bytes(9, 5, row.kind), uint64_t(3 * 2 * row.blockBytes));
        struct Code {
            uint32_t fourCC, dxgi;
        };
        const Code codes[] = {{row.fourCC[0], 0}, {row.fourCC[1], 0}, {0, row.dxgi[0]}, {0, row.dxgi[1]}};
        for (const Code c : codes) {
            if (c.fourCC == 0 && c.dxgi == 0) continue;
            const uint32_t code = c.dxgi;
            SCOPED_TRACE(c.fourCC + code);
            Bytes file(128 + (code ? 20 : 0), 0);
            std::memcpy(file.data(), "DDS ", 4);
            put(file, 4, 124);
            put(file, 12, 8);
            put(file, 16, 8);
            put(file, 80, 4);
            if (code) {
                std::memcpy(file.data() + 84, "DX10", 4);
                put(file, 128, code);
                put(file, 132, 3);
                put(file, 140, 1);
            } else {
                put(file, 84, c.fourCC);
            }
            file.resize(file.size() + 4 * row.blockBytes, 0x5A);
            ImageBuffer image;
            ImageLoadOptions options;
            options.blocks = row.kind > IMAGE_DXT5;
            ASSERT_EQ(load_image_memory(file.data(), file.size(), options, image), IMAGE_OK)
                << image_failure_reason();
            EXPECT_EQ(image_kind(image.format), row.kind);
            EXPECT_EQ(image.components, row.components);
            EXPECT_EQ(std::memcmp(image.pixels, file.data() + file.size() - 4 * row.blockBytes, 4 * row.blockBytes), 0);
        }
    }
    // A kind past the table is no kind: no bytes, no decode, no decompression.
    const uint32_t unknown = 100;
    ASSERT_EQ(block_kind(unknown), nullptr);
    EXPECT_EQ(dxt_level_bytes(8, 8, unknown), 0u);
    unsigned char* pixels = static_cast<unsigned char*>(std::calloc(64, 1));
    uint32_t w = 4, h = 4, components = 4, format = unknown;
    EXPECT_EQ(decompress_dxt(pixels, w, h, components, format), IMAGE_UNSUPPORTED);
    EXPECT_EQ(format, unknown);
    std::free(pixels);
}
