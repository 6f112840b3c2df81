// BMP loader cases on tiny files built in memory: row order and padding, colour tables,
// packed indices, RLE8 and RLE4 escapes, channel masks, other header layouts, truncated
// data and the refusals.
#include "support/fixture.h"

#include <gtest/gtest.h>

namespace {

struct BmpFile {
    int32_t width = 1;
    int32_t height = 1;
    uint32_t bits = 24;
    uint32_t compression = 0;
    Bytes palette;             // 4 bytes per entry: blue, green, red, reserved
    uint32_t coloursUsed = 0;
    Bytes data;
    int64_t offset = -1;       // -1: right after the colour table
    uint32_t headerBytes = 40;
    // Channel masks: inside a header of 52 bytes or more, otherwise right after it.
    std::vector<uint32_t> masks;
};

Bytes make_bmp(const BmpFile& s)
{
    Bytes b(14 + s.headerBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 14, s.headerBytes);
    put32(b, 18, uint32_t(s.width));
    put32(b, 22, uint32_t(s.height));
    put16(b, 26, 1);
    put16(b, 28, s.bits);
    put32(b, 30, s.compression);
    put32(b, 46, s.coloursUsed);
    b.resize(14 + s.headerBytes);
    for (size_t i = 0; i < s.masks.size(); ++i) {
        if (s.headerBytes >= 52) {
            if (54 + 4 * i + 4 <= b.size()) put32(b, 54 + 4 * i, s.masks[i]);
        } else {
            put32(b, b.size(), s.masks[i]);
        }
    }
    append(b, s.palette);
    const uint32_t offset = s.offset < 0 ? uint32_t(b.size()) : uint32_t(s.offset);
    put32(b, 10, offset);
    b.resize(offset, 0);
    append(b, s.data);
    put32(b, 2, uint32_t(b.size()));
    return b;
}

// Entry i is (i, 2i, 3i) in red, green, blue, so every index shows in the output.
Bytes ramp_palette(size_t entries)
{
    Bytes p;
    for (size_t i = 0; i < entries; ++i) {
        p.push_back(uint8_t(3 * i));
        p.push_back(uint8_t(2 * i));
        p.push_back(uint8_t(i));
        p.push_back(0);
    }
    return p;
}

Bytes ramp(std::initializer_list<int> indices)
{
    Bytes out;
    for (int i : indices) {
        out.push_back(uint8_t(i));
        out.push_back(uint8_t(2 * i));
        out.push_back(uint8_t(3 * i));
    }
    return out;
}

struct BmpCase {
    const char* name;
    BmpFile file;
    uint32_t width, height;
    Bytes expected;
    uint32_t components = 3;
};

class BmpDecode : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpDecode, DeliversTopDownPixels)
{
    const BmpCase& c = GetParam();
    const Loaded r = load_bytes(load_bmp, make_bmp(c.file));
    ASSERT_EQ(r.result, IMAGE_OK);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.components, c.components);
    EXPECT_EQ(r.format, IMAGE_PLAIN);
    EXPECT_EQ(r.pixels, c.expected);
}

BmpFile rgb24(int32_t w, int32_t h, Bytes data)
{
    BmpFile s;
    s.width = w;
    s.height = h;
    s.data = std::move(data);
    return s;
}

BmpFile pal8(int32_t w, int32_t h, uint32_t compression, Bytes data, size_t entries = 16)
{
    BmpFile s;
    s.width = w;
    s.height = h;
    s.bits = 8;
    s.compression = compression;
    s.palette = ramp_palette(entries);
    s.coloursUsed = uint32_t(entries);
    s.data = std::move(data);
    return s;
}

// Packed indices: `bits` 1, 2 or 4, the palette's first entries ramped.
BmpFile packed(uint32_t bits, int32_t w, int32_t h, uint32_t compression, Bytes data,
               size_t entries = 16)
{
    BmpFile s = pal8(w, h, compression, std::move(data), entries);
    s.bits = bits;
    return s;
}

// 16- or 32-bit pixels, with masks (compression 3 or 6) or without (compression 0).
BmpFile masked(uint32_t bits, int32_t w, int32_t h, uint32_t compression, Bytes data,
               std::vector<uint32_t> masks = {}, uint32_t headerBytes = 40)
{
    BmpFile s = rgb24(w, h, std::move(data));
    s.bits = bits;
    s.compression = compression;
    s.masks = std::move(masks);
    s.headerBytes = headerBytes;
    return s;
}

// A 5-bit field scaled to 8 bits as the BMP suite's references do.
constexpr uint8_t five(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

BmpFile with_offset(BmpFile s, int64_t offset)
{
    s.offset = offset;
    return s;
}

BmpFile os2_core(BmpFile s)
{
    // 12-byte header: 16-bit width and height, 3-byte colour entries.
    s.headerBytes = 12;
    Bytes p;
    for (size_t i = 0; i + 3 < s.palette.size(); i += 4)
        p.insert(p.end(), s.palette.begin() + long(i), s.palette.begin() + long(i) + 3);
    s.palette = p;
    return s;
}

Bytes make_core_bmp(const BmpFile& s)
{
    Bytes b = make_bmp(s);
    // The core header keeps 16-bit width, height, planes and bits at 18..25.
    put16(b, 18, uint32_t(s.width));
    put16(b, 20, uint32_t(s.height));
    put16(b, 22, 1);
    put16(b, 24, s.bits);
    return b;
}

const Bytes BLUE_THEN_RED = {255, 0, 0, 0, 0, 255, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpDecode,
    ::testing::Values(
        // First stored pixel (blue) is the start of the last output row.
        BmpCase{"rgb24_bottom_up", rgb24(1, 2, {255, 0, 0, 0, 0, 0, 255, 0}), 1, 2,
                {255, 0, 0, 0, 0, 255}},
        // 3 pixels take 9 bytes plus 3 fill bytes.
        BmpCase{"rgb24_width3_padding",
                rgb24(3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE,
                             11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE}),
                3, 2, {13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        BmpCase{"rgb24_top_down", rgb24(1, -2, {255, 0, 0, 0, 0, 0, 255, 0}), 1, 2,
                {0, 0, 255, 255, 0, 0}},
        BmpCase{"rgb24_data_offset_honoured",
                with_offset(rgb24(1, 1, {10, 20, 30, 0}), 56), 1, 1, {30, 20, 10}},
        BmpCase{"rgb24_ignores_colour_table",
                [] { BmpFile s = rgb24(1, 1, {10, 20, 30, 0}); s.palette = ramp_palette(4);
                     s.coloursUsed = 4; return s; }(), 1, 1, {30, 20, 10}},
        // One index byte per pixel, rows padded to 4.
        BmpCase{"pal8_width3", pal8(3, 2, 0, {1, 2, 3, 0xFF, 4, 5, 6, 0xFF}), 3, 2,
                ramp({4, 5, 6, 1, 2, 3})},
        BmpCase{"pal8_full_table_at_1078",
                pal8(2, 1, 0, {200, 255, 0, 0}, 256), 2, 1, ramp({200, 255})},
        // Indices past the colours used are black, not whatever follows the table.
        BmpCase{"pal8_index_past_table", pal8(2, 1, 0, {1, 9, 0, 0}, 2), 2, 1,
                {1, 2, 3, 0, 0, 0}},
        BmpCase{"pal8_colours_used_zero_means_256",
                [] { BmpFile s = pal8(1, 1, 0, {100, 0, 0, 0}, 256); s.coloursUsed = 0;
                     return s; }(), 1, 1, ramp({100})},
        BmpCase{"pal8_top_down", pal8(1, -2, 0, {1, 0, 0, 0, 2, 0, 0, 0}), 1, 2, ramp({1, 2})},
        BmpCase{"rle8_run_and_end", pal8(3, 1, 1, {3, 5, 0, 1}), 3, 1, ramp({5, 5, 5})},
        // Absolute run of 3 is padded to an even length, a run of 4 is not.
        BmpCase{"rle8_absolute_odd_padded",
                pal8(4, 1, 1, {0, 3, 1, 2, 3, 0xEE, 1, 4, 0, 1}), 4, 1, ramp({1, 2, 3, 4})},
        BmpCase{"rle8_absolute_even_unpadded",
                pal8(5, 1, 1, {0, 4, 1, 2, 3, 4, 1, 5, 0, 1}), 5, 1, ramp({1, 2, 3, 4, 5})},
        // Rows are stored bottom-up; a run crosses into the next stored row.
        BmpCase{"rle8_run_over_row_end", pal8(2, 2, 1, {3, 7, 1, 8, 0, 1}), 2, 2,
                ramp({7, 8, 7, 7})},
        // Pixels just past a row end and then end of line are row padding: dropped.
        BmpCase{"rle8_padded_rows",
                pal8(3, 2, 1, {3, 5, 1, 9, 0, 0, 3, 6, 2, 9, 0, 0, 0, 1}), 3, 2,
                ramp({6, 6, 6, 5, 5, 5})},
        BmpCase{"rle4_padded_rows",
                packed(4, 3, 2, 2, {3, 0x55, 5, 0x99, 0, 0, 3, 0x66, 0, 0, 0, 1}), 3, 2,
                ramp({6, 6, 6, 5, 5, 5})},
        // More than 7 pixels past the row end: a run over rows, as without the padding rule.
        BmpCase{"rle8_long_run_over_rows", pal8(2, 6, 1, {10, 4, 0, 0, 0, 1}), 2, 6,
                ramp({0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4})},
        // Held pixels that no end of line follows go on over the rows.
        BmpCase{"rle8_held_then_end", pal8(2, 4, 1, {9, 4, 0, 1}), 2, 4,
                ramp({4, 4, 4, 4, 4, 4, 4, 4})},
        // End of line in mid-row leaves the rest zero; at a row start it does nothing.
        BmpCase{"rle8_end_of_line",
                pal8(3, 2, 1, {1, 4, 0, 0, 0, 0, 3, 6, 0, 0, 0, 1}), 3, 2,
                {6, 12, 18, 6, 12, 18, 6, 12, 18, 4, 8, 12, 0, 0, 0, 0, 0, 0}},
        // Delta (0, 2, dx, dy) moves right by dx and up by dy stored rows; skipped stays 0.
        BmpCase{"rle8_delta", pal8(3, 2, 1, {1, 1, 0, 2, 1, 1, 1, 2, 0, 1}), 3, 2,
                {0, 0, 0, 0, 0, 0, 2, 4, 6, 1, 2, 3, 0, 0, 0, 0, 0, 0}},
        // More pixels than the image holds: decoding stops at the last one.
        BmpCase{"rle8_overlong_run", pal8(2, 1, 1, {255, 3, 0, 6, 1, 2, 3, 4, 5, 6}), 2, 1,
                ramp({3, 3})},
        BmpCase{"rle8_delta_past_end", pal8(2, 1, 1, {1, 2, 0, 2, 9, 9, 1, 3}), 2, 1,
                {2, 4, 6, 0, 0, 0}},
        // Data that ends early: what is there, the rest zero.
        BmpCase{"rle8_no_end_marker", pal8(2, 2, 1, {1, 2}), 2, 2,
                {0, 0, 0, 0, 0, 0, 2, 4, 6, 0, 0, 0}},
        BmpCase{"rle8_absolute_cut_short", pal8(3, 1, 1, {0, 5, 1, 2}), 3, 1,
                {1, 2, 3, 2, 4, 6, 0, 0, 0}},
        BmpCase{"rgb24_truncated_mid_row", rgb24(2, 2, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9}), 2, 2,
                {9, 8, 7, 0, 0, 0, 3, 2, 1, 6, 5, 4}},
        BmpCase{"pal8_truncated_rows", pal8(1, 3, 0, {1, 0, 0, 0}), 1, 3,
                {0, 0, 0, 0, 0, 0, 1, 2, 3}},
        // A 16-byte OS/2 2.x header: fields past it read as zero (uncompressed).
        BmpCase{"pal8_short_info_header",
                [] { BmpFile s = pal8(1, 1, 0, {3, 0, 0, 0}, 4); s.headerBytes = 16;
                     return s; }(), 1, 1, ramp({3})},
        BmpCase{"pal8_v5_header",
                [] { BmpFile s = pal8(1, 1, 0, {3, 0, 0, 0}, 4); s.headerBytes = 124;
                     return s; }(), 1, 1, ramp({3})},
        // Leftmost pixel in the high bits; 9 pixels of 1 bit take 2 bytes, padded to 4.
        BmpCase{"pal1_width9",
                packed(1, 9, 2, 0, {0xA5, 0x80, 0xEE, 0xEE, 0x0F, 0x00, 0xEE, 0xEE}, 2), 9, 2,
                ramp({0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1})},
        // No colours-used count: 2^bits entries, here 2 and then the pixel data.
        BmpCase{"pal1_table_of_two",
                [] { BmpFile s = packed(1, 2, 1, 0, {0x40, 0, 0, 0}, 2); s.coloursUsed = 0;
                     return s; }(), 2, 1, ramp({0, 1})},
        BmpCase{"pal2", packed(2, 5, 1, 0, {0x1B, 0xC0, 0, 0}, 4), 5, 1,
                ramp({0, 1, 2, 3, 3})},
        BmpCase{"pal4_width3", packed(4, 3, 2, 0, {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0}), 3, 2,
                ramp({4, 5, 6, 1, 2, 3})},
        BmpCase{"pal4_top_down", packed(4, 1, -2, 0, {0x70, 0, 0, 0, 0x90, 0, 0, 0}), 1, 2,
                ramp({7, 9})},
        // An RLE4 run alternates the two nibbles of its byte.
        BmpCase{"rle4_run", packed(4, 5, 1, 2, {5, 0x12, 0, 1}), 5, 1, ramp({1, 2, 1, 2, 1})},
        // Absolute runs: 3 nibbles take 2 bytes (no pad), 5 take 3 bytes and one pad byte.
        BmpCase{"rle4_absolute_two_bytes", packed(4, 4, 1, 2, {0, 3, 0x12, 0x30, 1, 0x40, 0, 1}),
                4, 1, ramp({1, 2, 3, 4})},
        BmpCase{"rle4_absolute_padded",
                packed(4, 6, 1, 2, {0, 5, 0x12, 0x34, 0x50, 0xEE, 1, 0x60, 0, 1}), 6, 1,
                ramp({1, 2, 3, 4, 5, 6})},
        BmpCase{"rle4_end_of_line_and_delta",
                packed(4, 3, 2, 2, {1, 0x40, 0, 0, 0, 2, 1, 0, 1, 0x50, 0, 1}), 3, 2,
                {0, 0, 0, 5, 10, 15, 0, 0, 0, 4, 8, 12, 0, 0, 0, 0, 0, 0}},
        BmpCase{"rle4_absolute_cut_short", packed(4, 4, 1, 2, {0, 4, 0x12}), 4, 1,
                {1, 2, 3, 2, 4, 6, 0, 0, 0, 0, 0, 0}},
        // 16 bits without masks: 5-5-5, top bit unused.
        BmpCase{"rgb16_555", masked(16, 2, 1, 0, {0x1F, 0x7C, 0xE0, 0x83}), 2, 1,
                {255, 0, 255, 0, 255, 0}},
        BmpCase{"rgb16_555_channels", masked(16, 1, 1, 0, {0x43, 0x0C, 0, 0}), 1, 1,
                {five(3), five(2), five(3)}},
        BmpCase{"rgb16_565_bitfields",
                masked(16, 2, 1, 3, {0x00, 0xF8, 0xE0, 0x07}, {0xF800, 0x07E0, 0x001F}), 2, 1,
                {255, 0, 0, 0, 255, 0}},
        BmpCase{"rgb16_565_green_rounds",
                masked(16, 1, 1, 3, {0x20, 0x00, 0, 0}, {0xF800, 0x07E0, 0x001F}), 1, 1,
                {0, 4, 0}},
        // Masks inside a V5 header; narrow fields are rounded (3 bits: 2 -> 73).
        BmpCase{"rgb16_masks_in_v5_header",
                masked(16, 1, 1, 3, {0x25, 0, 0, 0}, {0x30, 0x0E, 0x01, 0}, 124), 1, 1,
                {170, 73, 255}},
        // 32 bits without masks: blue, green, red and an unused byte.
        BmpCase{"rgb32_plain_ignores_fourth_byte",
                masked(32, 2, 1, 0, {1, 2, 3, 0x80, 4, 5, 6, 0x00}), 2, 1, {3, 2, 1, 6, 5, 4}},
        BmpCase{"rgb32_bitfields_xbgr",
                masked(32, 1, 1, 3, {0xAA, 10, 20, 30}, {0xFF000000u, 0xFF0000, 0xFF00}), 1, 1,
                {30, 20, 10}},
        // Fields wider than 8 bits give their top 8 bits (red: 10-bit 3 gives 0).
        BmpCase{"rgb32_wide_fields",
                masked(32, 1, 1, 3, {0xFF, 0xFF, 0x3F, 0x00},
                       {0x3FF00000, 0x000FFC00, 0x000003FF}), 1, 1, {0, 255, 255}},
        // A zero alpha mask in a V5 header: no alpha, 3 components.
        BmpCase{"rgb32_v5_zero_alpha_mask",
                masked(32, 1, 1, 3, {1, 2, 3, 4}, {0xFF0000, 0xFF00, 0xFF, 0}, 124), 1, 1,
                {3, 2, 1}},
        BmpCase{"rgba32_v5_bitfields",
                masked(32, 2, 1, 3, {1, 2, 3, 4, 5, 6, 7, 8},
                       {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, 124), 2, 1,
                {3, 2, 1, 4, 7, 6, 5, 8}, 4},
        BmpCase{"rgba32_v3_header_alpha_in_low_byte",
                masked(32, 1, 1, 3, {40, 10, 20, 30},
                       {0xFF000000u, 0xFF0000, 0xFF00, 0xFF}, 56), 1, 1, {30, 20, 10, 40}, 4},
        // ALPHABITFIELDS after a 40-byte header: four masks follow it.
        BmpCase{"rgba32_alphabitfields",
                masked(32, 1, 1, 6, {1, 2, 3, 4}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}), 1, 1,
                {3, 2, 1, 4}, 4},
        BmpCase{"rgba32_narrow_alpha",
                masked(32, 1, 1, 3, {0, 0, 0, 0x40}, {0xFF0000, 0xFF00, 0xFF, 0xC0000000u}, 124),
                1, 1, {0, 0, 0, 85}, 4},
        BmpCase{"rgba32_truncated_mid_row",
                masked(32, 2, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                       {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, 108), 2, 2,
                {11, 10, 9, 12, 0, 0, 0, 0, 3, 2, 1, 4, 7, 6, 5, 8}, 4},
        BmpCase{"rgb16_truncated_rows", masked(16, 1, 3, 0, {0xFF, 0x7F, 0, 0}), 1, 3,
                {0, 0, 0, 0, 0, 0, 255, 255, 255}}),
    [](const ::testing::TestParamInfo<BmpCase>& info) { return std::string(info.param.name); });

// Pixels the data never reaches stay zero even where index 0 is not black.
TEST(Bmp, DataOffsetPastTheEndGivesZeroPixels)
{
    BmpFile s = pal8(2, 1, 0, {});
    s.palette[0] = s.palette[1] = s.palette[2] = 255;
    Bytes b = make_bmp(s);
    put32(b, 10, 4000);
    const Loaded r = load_bytes(load_bmp, b);
    ASSERT_EQ(r.result, IMAGE_OK);
    EXPECT_EQ(r.pixels, Bytes(6, 0));
}

TEST(Bmp, ReadsOs2CoreHeaderWithThreeByteEntries)
{
    BmpFile s = os2_core(pal8(2, 1, 0, {1, 5, 0, 0}, 8));
    const Loaded r = load_bytes(load_bmp, make_core_bmp(s));
    ASSERT_EQ(r.result, IMAGE_OK);
    EXPECT_EQ(r.width, 2u);
    EXPECT_EQ(r.height, 1u);
    EXPECT_EQ(r.pixels, ramp({1, 5}));
}

struct Refusal {
    const char* name;
    Bytes file;
    int result;
};

class BmpRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BmpRefusal, HandsOverNothing)
{
    const Loaded r = load_bytes(load_bmp, GetParam().file);
    EXPECT_EQ(r.result, GetParam().result);
    EXPECT_FALSE(r.handedOver);
}

BmpFile depth(uint32_t bits, uint32_t compression = 0)
{
    BmpFile s = rgb24(1, 1, {0, 0, 0, 0});
    s.bits = bits;
    s.compression = compression;
    return s;
}

Bytes signature(const char* two)
{
    Bytes b = make_bmp(rgb24(1, 1, {0, 0, 0, 0}));
    b[0] = uint8_t(two[0]);
    b[1] = uint8_t(two[1]);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BmpRefusal,
    ::testing::Values(
        Refusal{"depth0_embedded_jpeg", make_bmp(depth(0, 4)), IMAGE_UNSUPPORTED},
        Refusal{"depth0_embedded_png", make_bmp(depth(0, 5)), IMAGE_UNSUPPORTED},
        Refusal{"depth3", make_bmp(depth(3)), IMAGE_UNSUPPORTED},
        Refusal{"depth48", make_bmp(depth(48)), IMAGE_UNSUPPORTED},
        Refusal{"depth64", make_bmp(depth(64)), IMAGE_UNSUPPORTED},
        Refusal{"pal1_rle", make_bmp(depth(1, 1)), IMAGE_UNSUPPORTED},
        Refusal{"pal4_rle8", make_bmp(depth(4, 1)), IMAGE_UNSUPPORTED},
        Refusal{"pal4_bitfields", make_bmp(depth(4, 3)), IMAGE_UNSUPPORTED},
        Refusal{"rgb16_rle8", make_bmp(depth(16, 1)), IMAGE_UNSUPPORTED},
        Refusal{"rgb32_rle4", make_bmp(depth(32, 2)), IMAGE_UNSUPPORTED},
        // In an OS/2 2.x header compression 3 is Huffman coding, not masks.
        Refusal{"os2v2_huffman",
                make_bmp(masked(16, 1, 1, 3, {0, 0}, {0xF800, 0x7E0, 0x1F}, 64)),
                IMAGE_UNSUPPORTED},
        // A header size that holds no masks and has none after it.
        Refusal{"bitfields_header_48",
                make_bmp(masked(16, 1, 1, 3, {0, 0}, {0xF800, 0x7E0, 0x1F}, 48)),
                IMAGE_UNSUPPORTED},
        Refusal{"bitfields_split_mask",
                make_bmp(masked(16, 1, 1, 3, {0, 0}, {0xF00F, 0x7E0, 0x1F})), IMAGE_UNSUPPORTED},
        Refusal{"bitfields_mask_past_16_bits",
                make_bmp(masked(16, 1, 1, 3, {0, 0}, {0x1F0000, 0x7E0, 0x1F})),
                IMAGE_UNSUPPORTED},
        Refusal{"bitfields_no_colour",
                make_bmp(masked(32, 1, 1, 3, {0, 0, 0, 0}, {0, 0, 0})), IMAGE_UNSUPPORTED},
        Refusal{"rgb24_bitfields", make_bmp(depth(24, 3)), IMAGE_UNSUPPORTED},
        Refusal{"rgb24_rle24", make_bmp(depth(24, 4)), IMAGE_UNSUPPORTED},
        Refusal{"pal8_rle4", make_bmp(depth(8, 2)), IMAGE_UNSUPPORTED},
        Refusal{"pal8_jpeg", make_bmp(depth(8, 4)), IMAGE_UNSUPPORTED},
        // The low half of this compression is 0; the field as a whole names no coding.
        Refusal{"pal8_compression_high_half", make_bmp(depth(8, 0x10000)), IMAGE_UNSUPPORTED},
        Refusal{"width_zero", make_bmp(rgb24(0, 1, {})), IMAGE_UNSUPPORTED},
        Refusal{"height_zero", make_bmp(rgb24(1, 0, {})), IMAGE_UNSUPPORTED},
        Refusal{"width_negative", make_bmp(rgb24(-1, 1, {0, 0, 0, 0})), IMAGE_UNSUPPORTED},
        Refusal{"width_over_limit", make_bmp(rgb24(16385, 1, {})), IMAGE_UNSUPPORTED},
        Refusal{"height_over_limit", make_bmp(rgb24(1, -16385, {})), IMAGE_UNSUPPORTED},
        // Low 16 bits 1 x 1; the whole fields are 65537 x 65537.
        Refusal{"sides_above_16_bits", make_bmp(rgb24(65537, 65537, {})), IMAGE_UNSUPPORTED},
        Refusal{"height_most_negative", make_bmp(rgb24(1, INT32_MIN, {})), IMAGE_UNSUPPORTED},
        Refusal{"signature_BA", signature("BA"), IMAGE_UNSUPPORTED},
        Refusal{"signature_png", signature("\x89P"), IMAGE_UNSUPPORTED},
        Refusal{"header_size_8", [] { BmpFile s = rgb24(1, 1, {0, 0, 0, 0}); s.headerBytes = 8;
                                      return make_bmp(s); }(), IMAGE_UNSUPPORTED},
        Refusal{"header_size_huge", [] { Bytes b = make_bmp(rgb24(1, 1, {0, 0, 0, 0}));
                                         put32(b, 14, 0xFFFFFFF0u); return b; }(),
                IMAGE_UNSUPPORTED},
        Refusal{"offset_inside_header", [] { Bytes b = make_bmp(rgb24(1, 1, {0, 0, 0, 0}));
                                             put32(b, 10, 20); return b; }(),
                IMAGE_UNSUPPORTED},
        Refusal{"empty_file", Bytes{}, IMAGE_UNSUPPORTED},
        Refusal{"only_signature", Bytes{'B', 'M'}, IMAGE_UNSUPPORTED}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Bmp, OtherDepthStillReportsTheHeader)
{
    BmpFile s = depth(64);
    s.width = 7;
    s.height = 5;
    const Loaded r = load_bytes(load_bmp, make_bmp(s));
    EXPECT_EQ(r.result, IMAGE_UNSUPPORTED);
    EXPECT_EQ(r.width, 7u);
    EXPECT_EQ(r.height, 5u);
    EXPECT_EQ(r.components, 3u);
    EXPECT_EQ(r.format, IMAGE_PLAIN);
}

TEST(Bmp, MissingFileTouchesNothing)
{
    unsigned char sentinel = 0;
    unsigned char* pixels = &sentinel;
    uint32_t w = 11, h = 12, c = 13, f = 14;
    EXPECT_EQ(load_bmp("no_such_file_here.bmp", pixels, w, h, c, f), IMAGE_CANNOT_OPEN);
    EXPECT_EQ(pixels, &sentinel);
    EXPECT_EQ(w, 11u);
    EXPECT_EQ(h, 12u);
    EXPECT_EQ(c, 13u);
    EXPECT_EQ(f, 14u);
}

}  // namespace
