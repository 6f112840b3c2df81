// BC4, BC5, BC6H and BC7 blocks: texels of hand-made blocks where the format's rules
// meet (palette ends, signed -128, p-bits, reserved modes, unquantising at the extremes),
// the 8-bit forms of signed and half-float values, clipped edge tiles, and random blocks
// of every mode and a real encoder's files against Pillow's decoder.
#include "image/bc.h"

#include <spotlights/image.h>

#include "support/bc_blocks.h"
#include "support/dds_files.h"
#include "support/external_tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A BC4 block: two endpoint bytes and 3-bit indices for texels 0, 1, 2, ... (the rest 0).
std::vector<unsigned char> bc4(int e0, int e1, std::initializer_list<uint32_t> indices)
{
    BcBlockWriter w;
    w.put(uint32_t(e0) & 0xFF, 8).put(uint32_t(e1) & 0xFF, 8);
    for (uint32_t i : indices) w.put(i, 3);
    return std::vector<unsigned char>(w.bytes, w.bytes + 8);
}

TEST(BcBlocks, Bc4Palettes)
{
    struct Case {
        const char* name;
        bool snorm;
        std::vector<unsigned char> block;
        std::vector<int> texels;  // the first texels, as signed values when snorm
    };
    const Case cases[] = {
        {"eight values divide by 7, truncated", false, bc4(255, 0, {0, 1, 2, 7}), {255, 0, 218, 36}},
        {"six values divide by 5 and end in 0, 255", false, bc4(0, 255, {2, 5, 6, 7}), {51, 204, 0, 255}},
        {"equal endpoints take the six-value palette", false, bc4(9, 9, {3, 6, 7}), {9, 0, 255}},
        {"signed eight values", true, bc4(100, -100, {2, 7}), {71, -71}},
        {"signed six values end in -127, 127", true, bc4(-50, 50, {2, 6, 7}), {-30, -127, 127}},
        // -128 stays -128 inside the palette sum and reads -127 where it comes out.
        {"signed -128", true, bc4(-128, 127, {0, 1, 2}), {-127, 127, -77}},
        {"signed -128 as the larger end", true, bc4(-128, -128, {0, 6}), {-127, -127}},
    };
    for (const Case& c : cases) {
        unsigned char out[16];
        bc4_block(c.block.data(), c.snorm, out);
        for (size_t i = 0; i < c.texels.size(); ++i) {
            const int got = c.snorm ? int(int8_t(out[i])) : int(out[i]);
            EXPECT_EQ(got, c.texels[i]) << c.name << ", texel " << i;
        }
    }
}

TEST(BcBlocks, Bc7Modes)
{
    // Mode 6: 7-bit endpoints with a p-bit each, 4-bit indices (texel 0's has 3 bits).
    BcBlockWriter mode6;
    mode6.put(1u << 6, 7);
    for (uint32_t v : {10u, 127u, 20u, 127u, 30u, 127u, 40u, 127u}) mode6.put(v, 7);
    mode6.put(1, 1).put(0, 1).put(0, 3).put(15, 4).put(8, 4);
    // Mode 5: rotation 1 swaps red and alpha after interpolating.
    BcBlockWriter mode5;
    mode5.put(1u << 5, 6).put(1, 2);
    for (uint32_t v : {127u, 0u, 64u, 64u, 0u, 127u}) mode5.put(v, 7);
    mode5.put(200, 8).put(100, 8);
    BcBlockWriter reserved;
    for (int k = 1; k < 16; ++k) reserved.bytes[k] = 0xA5;

    struct Case {
        const char* name;
        const unsigned char* block;
        uint32_t texel;
        unsigned char rgba[4];
    };
    const Case cases[] = {
        {"p-bit 1 widens 10 to 21", mode6.bytes, 0, {21, 41, 61, 81}},
        {"p-bit 0 widens 127 to 254", mode6.bytes, 1, {254, 254, 254, 254}},
        {"weight 34 of 64, rounded", mode6.bytes, 2, {145, 154, 164, 173}},
        {"rotation 1 puts alpha in red", mode5.bytes, 0, {200, 129, 0, 255}},
        {"a first byte of zero is transparent black", reserved.bytes, 5, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        unsigned char out[64];
        bc7_block(c.block, out);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(out[4 * c.texel + k], c.rgba[k]) << c.name << ", channel " << k;
    }
}

TEST(BcBlocks, Bc6hModes)
{
    // Mode field 3: one region, four 10-bit endpoints stored plainly.
    auto mode3 = [](uint32_t w, uint32_t x) {
        BcBlockWriter b;
        b.put(3, 5);
        for (int c = 0; c < 3; ++c) b.put(w, 10);
        for (int c = 0; c < 3; ++c) b.put(x, 10);
        b.put(0, 3).put(15, 4);
        return b;
    };
    // Mode field 15: 16-bit base, whose top six bits come highest first, 4-bit deltas.
    auto mode15 = [](uint32_t w, uint32_t delta) {
        BcBlockWriter b;
        b.put(15, 5);
        for (int c = 0; c < 3; ++c) b.put(w & 0x3FF, 10);
        for (int c = 0; c < 3; ++c) b.put(delta, 4).put_reversed(w, 15, 10);
        b.put(0, 3).put(15, 4);
        return b;
    };
    BcBlockWriter reserved;
    reserved.put(19, 5).put(0xFFFFFFFFu, 32).put(0xFFFFFFFFu, 32);

    struct Case {
        const char* name;
        BcBlockWriter block;
        bool sf16;
        uint16_t texel0, texel1;  // red of texels 0 and 1
    };
    const Case cases[] = {
        {"unsigned largest endpoint is the largest half", mode3(1023, 0), false, 0x7BFF, 0},
        {"unsigned 512 and 1 of 10 bits", mode3(512, 1), false, 0x3E0F, 0x002E},
        {"signed largest and most negative", mode3(511, 512), true, 0x7BFF, 0xFBFF},
        {"signed -1", mode3(0, 1023), true, 0, 0x805D},
        {"16-bit endpoints are taken whole: 0.5", mode15(29597, 0), false, 0x3800, 0x3800},
        {"deltas add to the base", mode15(29597, 7), false, 0x3800, 0x3803},
        {"negative deltas wrap within the endpoint", mode15(0, 8), false, 0, 0x7BFC},
        {"reserved mode is black", reserved, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint16_t out[48];
        bc6h_block(c.block.bytes, c.sf16, out);
        EXPECT_EQ(out[0], c.texel0) << c.name;
        EXPECT_EQ(out[3], c.texel1) << c.name;
    }
}

// The 8-bit forms, through the level decoder: signed as (v / 127 + 1) x 127.5, half
// floats clamped to 0..1 and scaled by 255, truncated.
TEST(BcLevels, EightBitForms)
{
    const std::vector<unsigned char> signedBlock = bc4(0, 127, {0, 1, 6, 2});
    unsigned char grey[16];
    const unsigned char* src = signedBlock.data();
    decode_bc_level(BC4_SNORM, grey, src, 4, 4);
    EXPECT_EQ(src, signedBlock.data() + 8);
    const unsigned char expected[4] = {128, 255, 0, 153};  // 0, 127, -127 and 25
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grey[i], expected[i]) << "signed texel " << i;

    // BC5 comes as RGB, its blue the value of 0 in each encoding.
    std::vector<unsigned char> twoChannels = bc4(200, 0, {});
    const std::vector<unsigned char> green = bc4(-127, 0, {});
    twoChannels.insert(twoChannels.end(), green.begin(), green.end());
    unsigned char rgb[48];
    src = twoChannels.data();
    decode_bc_level(BC5_UNORM, rgb, src, 4, 4);
    EXPECT_EQ(rgb[0], 200);
    EXPECT_EQ(rgb[1], 129);
    EXPECT_EQ(rgb[2], 0);
    src = twoChannels.data();
    decode_bc_level(BC5_SNORM, rgb, src, 4, 4);
    EXPECT_EQ(rgb[0], 71);  // 200 is -56
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 128);

    struct Case {
        const char* name;
        uint32_t w;
        uint32_t delta;
        unsigned char texel0, texel1;
    };
    const Case cases[] = {
        {"0.5 gives 127", 29597, 0, 127, 127},
        {"just above 0.5 still 127, 1.0 and above 255", 29597, 7, 127, 127},
        {"the largest value clamps to 255", 0xFFFF, 0, 255, 255},
    };
    for (const Case& c : cases) {
        BcBlockWriter b;
        b.put(15, 5);
        for (int k = 0; k < 3; ++k) b.put(c.w & 0x3FF, 10);
        for (int k = 0; k < 3; ++k) b.put(c.delta, 4).put_reversed(c.w, 15, 10);
        unsigned char rgb[48];
        const unsigned char* from = b.bytes;
        decode_bc_level(BC6H_UF16, rgb, from, 4, 4);
        EXPECT_EQ(rgb[0], c.texel0) << c.name;
        EXPECT_EQ(rgb[3], c.texel1) << c.name;
    }
    // A negative half is 0.
    BcBlockWriter negative;
    negative.put(3, 5);
    for (int c = 0; c < 3; ++c) negative.put(1000, 10);
    src = negative.bytes;
    decode_bc_level(BC6H_SF16, rgb, src, 4, 4);
    EXPECT_EQ(rgb[0], 0);
}

// Edge tiles are clipped; each texel keeps its own block position; the source moves on
// by exactly the blocks of the level.
TEST(BcLevels, ClippedEdges)
{
    const uint32_t w = 5, h = 3;
    for (BcFormat f : {BC4_UNORM, BC5_SNORM, BC6H_UF16, BC7_UNORM}) {
        const std::vector<unsigned char> blocks = bc_random_blocks(f, 2, 11 + f);
        const uint32_t c = bc_components(f);
        std::vector<unsigned char> level(w * h * c + 1, 0xEE);
        const unsigned char* src = blocks.data();
        decode_bc_level(f, level.data(), src, w, h);
        EXPECT_EQ(src, blocks.data() + blocks.size()) << f;
        EXPECT_EQ(level.back(), 0xEE) << f << ": wrote past the level";
        // Whole blocks at 8 x 4 hold the clipped level's texels at the same places.
        std::vector<unsigned char> whole(8 * 4 * c);
        src = blocks.data();
        decode_bc_level(f, whole.data(), src, 8, 4);
        for (uint32_t y = 0; y < h; ++y)
            EXPECT_EQ(0, std::memcmp(&level[y * w * c], &whole[y * 8 * c], w * c)) << f << ", row " << y;
    }
}

// The vector level loops write what the portable ones write, plain and native, on random
// blocks with equal, -128, all-ones and all-zero endpoints mixed in, whole and clipped
// tiles; every format is listed, those without vector loops compare the portable loop with
// itself.
TEST(BcLevels, VectorLoopsMatchPortable)
{
    struct Size {
        uint32_t w, h;
    };
    for (BcFormat f : {BC4_UNORM, BC4_SNORM, BC5_UNORM, BC5_SNORM, BC6H_UF16, BC6H_SF16, BC7_UNORM}) {
        for (const Size s : {Size{128, 64}, Size{37, 23}, Size{1, 1}, Size{2, 6}}) {
            const size_t count = size_t((s.w + 3) / 4) * ((s.h + 3) / 4);
            std::vector<unsigned char> blocks = bc_random_blocks(f, count, 300 + f + s.w);
            for (size_t k = 0; k < blocks.size(); k += 8) {
                if (k % 24 == 8) blocks[k + 1] = blocks[k];
                if (k % 40 == 16) blocks[k + k % 3 % 2] = 0x80;
            }
            // Blocks whose first endpoints are all ones or all zeros: the largest and
            // smallest values each form takes.
            const size_t blockBytes = bc_block_bytes(f);
            for (size_t k = 0; 7 * k * blockBytes < blocks.size(); ++k)
                std::memset(&blocks[7 * k * blockBytes + 1], k % 2 ? 0xFF : 0, blockBytes / 2);
            for (const bool native : {false, true}) {
                const size_t bytes = size_t(s.w) * s.h * 6 + 16;
                std::vector<unsigned char> portable(bytes, 0xEE), vector(bytes, 0xEE);
                const unsigned char* src = blocks.data();
                const bool hasVector = bc_allow_fast_path(false);
                native ? decode_bc_level_native(f, portable.data(), src, s.w, s.h)
                       : decode_bc_level(f, portable.data(), src, s.w, s.h);
                bc_allow_fast_path(true);
                EXPECT_EQ(src, blocks.data() + blocks.size());
                if (!hasVector) continue;
                src = blocks.data();
                native ? decode_bc_level_native(f, vector.data(), src, s.w, s.h)
                       : decode_bc_level(f, vector.data(), src, s.w, s.h);
                EXPECT_EQ(src, blocks.data() + blocks.size());
                EXPECT_TRUE(vector == portable) << "format " << f << ", " << s.w << " x " << s.h
                                                << (native ? ", native" : ", plain");
            }
        }
    }
}

// ---------------------------------------------------------------- against Pillow

// A DDS file of one 64 x 64 level, with a four-character code or a DX10 format.
Bytes dds_file(const char* fourcc, uint32_t dxgi, const std::vector<unsigned char>& blocks)
{
    Bytes file = dds_header(dxgi ? "DX10" : fourcc, 64, 64, 1);
    put32(file, 80, FLAG_FOUR_CC);
    if (dxgi) {
        Bytes dx10(20, 0);
        put32(dx10, 0, dxgi);
        put32(dx10, 4, 3);
        put32(dx10, 12, 1);
        file.insert(file.end(), dx10.begin(), dx10.end());
    }
    file.insert(file.end(), blocks.begin(), blocks.end());
    return file;
}

class BcPillow : public DdsFile {};

// Pillow 9.4 reads BC4 and BC5 by their legacy codes and BC6H and BC7 from DX10
// headers. Where it departs from the format the texels compared are named: it gives
// BC7's reserved mode an opaque alpha, and interpolates BC6H without the rounding term
// (+32 before the shift), so its byte is at times one less. Its signed decodes are not
// the format's (signed BC5 endpoints become (s + 255) / 2 decoded as unsigned, signed
// BC6H loses the sign of small and negative values), so the GL readback test alone
// checks those.
TEST_F(BcPillow, RandomBlocksOfEveryMode)
{
    const std::string python = pillow_python();
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
    struct Case {
        const char* name;
        BcFormat format;
        const char* fourcc;
        uint32_t dxgi;
    };
    const Case cases[] = {
        {"BC4 (ATI1)", BC4_UNORM, "ATI1", 0}, {"BC5 (ATI2)", BC5_UNORM, "ATI2", 0},
        {"BC6H unsigned", BC6H_UF16, nullptr, 95},
        {"BC7", BC7_UNORM, nullptr, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> blocks = bc_random_blocks(c.format, 256, 1000 + c.format);
        write(dds_file(c.fourcc, c.dxgi, blocks));
        std::vector<uint8_t> pillow;
        int pc = 0;
        ASSERT_TRUE(pillow_decode(python, m_path, "", "im.mode", pillow, pc));
        ASSERT_EQ(pillow.size(), size_t(64 * 64 * pc));
        const uint32_t comps = bc_components(c.format);
        std::vector<unsigned char> ours(64 * 64 * 6);
        const unsigned char* src = blocks.data();
        decode_bc_level(c.format, ours.data(), src, 64, 64);
        size_t mismatches = 0;
        for (uint32_t t = 0; t < 64 * 64 && mismatches < 8; ++t) {
            const unsigned char* block = &blocks[((t / 64 / 4) * 16 + (t % 64) / 4) * 16];
            for (uint32_t k = 0; k < comps; ++k) {
                const int o = ours[t * comps + k], p = pillow[t * pc + k];
                bool same = o == p;
                if (c.format == BC6H_UF16) {
                    same = o == p || o == p + 1;
                } else if (c.format == BC7_UNORM && bc7_mode(block) == 8) {
                    same = o == 0 && p == (k == 3 ? 255 : 0);
                }
                if (!same && ++mismatches < 8)
                    ADD_FAILURE() << "texel " << t << " channel " << k << ": ours " << o << ", Pillow " << p;
            }
        }
    }
}

// Files a real encoder writes: NVIDIA Texture Tools' nvcompress (libnvtt-bin) makes BC4
// and BC5 DDS files with their chains from a PNG Pillow writes; they load as those kinds
// with the chain, and their first level decodes to Pillow's pixels.
TEST_F(BcPillow, RealEncoderFiles)
{
    const std::string python = pillow_python();
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
    if (std::system("command -v nvcompress >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "nvcompress (libnvtt-bin) is not installed";
    const std::string png = m_path + ".png";
    const std::string make = python + " -c 'import sys\nfrom PIL import Image\n"
                             "im = Image.new(\"RGB\", (64, 48))\n"
                             "im.putdata([((x * 4) % 256, (y * 5) % 256, (x * y) % 256) for y in range(48) for x in range(64)])\n"
                             "im.save(sys.argv[1])\n' " + png;
    ASSERT_EQ(std::system(make.c_str()), 0);
    struct Case {
        const char* flag;
        uint32_t kind;
        BcFormat format;
    };
    for (const Case c : {Case{"-bc4", IMAGE_BC4, BC4_UNORM}, Case{"-bc5", IMAGE_BC5, BC5_UNORM}}) {
        SCOPED_TRACE(c.flag);
        const std::string command = std::string("nvcompress ") + c.flag + " " + png + " " + m_path + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ImageLoadOptions options;
        options.blocks = true;
        ImageBuffer blocks, plain;
        ASSERT_EQ(load_image_ex(m_path.c_str(), options, blocks), IMAGE_OK) << image_failure_reason();
        EXPECT_EQ(blocks.format, c.kind | IMAGE_MIPMAPS);
        EXPECT_EQ(blocks.width, 64u);
        EXPECT_EQ(blocks.height, 48u);
        ASSERT_EQ(load_image_ex(m_path.c_str(), ImageLoadOptions{}, plain), IMAGE_OK) << image_failure_reason();
        std::vector<unsigned char> ours(64 * 48 * bc_components(c.format));
        const unsigned char* src = blocks.pixels;
        decode_bc_level(c.format, ours.data(), src, 64, 48);
        EXPECT_EQ(0, std::memcmp(plain.pixels, ours.data(), ours.size()));
        std::vector<uint8_t> pillow;
        int pc = 0;
        ASSERT_TRUE(pillow_decode(python, m_path, "", "im.mode", pillow, pc));
        ASSERT_EQ(pillow.size(), size_t(64 * 48 * pc));
        const uint32_t comps = bc_components(c.format);
        for (size_t t = 0; t < 64 * 48; ++t)
            for (uint32_t k = 0; k < comps; ++k)
                ASSERT_EQ(ours[t * comps + k], pillow[t * pc + k]) << "texel " << t << " channel " << k;
    }
    std::remove(png.c_str());
}

}  // namespace
