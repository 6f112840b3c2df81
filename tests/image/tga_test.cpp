// TGA loader cases on tiny files built in memory: the four depths, colour maps of every
// entry size, grey images, run-length packets, row and column order, truncation and
// refusals.
#include "support/fixture.h"

#include <gtest/gtest.h>

namespace {

// Describes small TGA files field by field, turns the descriptions into bytes in memory and checks
// what load_tga makes of them. A description starts from the defaults here, is shaped by
// truecolour or mapped, and can pass through wrappers that take it by value and return a changed
// copy, so they nest inside a table entry. make_tga then writes it out in file order. One table
// holds files that must decode, with their expected pixels, another holds files that must be
// refused, and two single tests check the output arguments after a failure.
struct TgaFile {
    uint8_t type = 2;
    uint8_t depth = 24;
    // Signed so that a case can ask for a negative side; make_tga stores the same 16 bits, so -3
    // goes into the header as 0xFFFD.
    int16_t width = 1;
    int16_t height = 1;
    uint8_t descriptor = 0;
    // At most 255 bytes, as the header keeps the length in a single byte.
    Bytes id;
    uint8_t mapType = 0;
    uint16_t mapFirst = 0;
    // Count of stored entries, written as given. Nothing ties it to the size of map, so a case
    // that sets one must keep the other in step.
    uint16_t mapLength = 0;
    uint8_t mapBits = 0;
    Bytes map;
    Bytes data;
};

// The 18 header bytes start as zero, so those not set here, such as the image origin in bytes 8 to
// 11, stay zero. The fields are not checked against each other, which lets a case carry less data
// than its sides call for or a depth the loader refuses.
Bytes make_tga(const TgaFile& s)
{
    Bytes b(18, 0);
    b[0] = uint8_t(s.id.size());
    b[1] = s.mapType;
    b[2] = s.type;
    put16(b, 3, s.mapFirst);
    put16(b, 5, s.mapLength);
    b[7] = s.mapBits;
    put16(b, 12, uint16_t(s.width));
    put16(b, 14, uint16_t(s.height));
    b[16] = s.depth;
    b[17] = s.descriptor;
    b.reserve(b.size() + s.id.size() + s.map.size() + s.data.size());  // quiets GCC 12 at -O3
    // The format fixes this order: a reader skips b[0] bytes of id to reach the map, and the map
    // to reach the pixels.
    append(b, s.id);
    append(b, s.map);
    append(b, s.data);
    return b;
}

// Leaves type at 2, uncompressed true colour. The grey cases start from here too and then set type
// to 3 or 11.
TgaFile truecolour(uint8_t depth, int16_t w, int16_t h, Bytes data)
{
    TgaFile s;
    s.depth = depth;
    s.width = w;
    s.height = h;
    s.data = std::move(data);
    return s;
}

TgaFile rle(TgaFile s)
{
    // Bit 3 marks run-length data, so type 1 becomes 9 and type 2 becomes 10. Nothing is encoded
    // here: data must already be made of packets.
    s.type = uint8_t(s.type | 8);
    return s;
}

TgaFile top_down(TgaFile s)
{
    // Overwrites the whole descriptor, so if this is nested with oriented, the outermost call
    // decides.
    s.descriptor = 0x20;
    return s;
}

// Descriptor bits 4 (right-to-left) and 5 (top-to-bottom).
TgaFile oriented(TgaFile s, uint8_t bits)
{
    s.descriptor = bits;
    return s;
}

// Colour-mapped with `entries` 24-bit entries, entry i = blue i, green 2i, red 3i.
TgaFile mapped(int16_t w, int16_t h, Bytes data, uint16_t entries = 4, uint16_t first = 0)
{
    TgaFile s;
    s.type = 1;
    s.depth = 8;
    s.width = w;
    s.height = h;
    s.mapType = 1;
    // The map stores no entries for indices below first: with first 5 and two entries, pixel
    // values 5 and 6 select them.
    s.mapFirst = first;
    s.mapLength = entries;
    s.mapBits = 24;
    for (uint32_t i = 0; i < entries; ++i) {
        // Stored blue first, and wrapped to a byte. Entry 255 is therefore 255, 254, 253 (510 and
        // 765 less multiples of 256), which the 300-entry case expects back in red, green, blue
        // order.
        s.map.push_back(uint8_t(i));
        s.map.push_back(uint8_t(2 * i));
        s.map.push_back(uint8_t(3 * i));
    }
    s.data = std::move(data);
    return s;
}

// The sides and components are what the loader must report, kept apart from the fields in file.
// expected is packed without row padding, top row first, in RGB or RGBA order.
struct TgaCase {
    const char* name;
    TgaFile file;
    uint32_t width, height, components;
    Bytes expected;
};

class TgaDecode : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaDecode, DeliversTopDownPixels)
{
    const TgaCase& c = GetParam();
    const Loaded r = load_bytes(load_tga, make_tga(c.file));
    // Stops the case here on a failed load, so that the pixels are compared only after a success.
    ASSERT_EQ(r.result, IMAGE_OK);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.components, c.components);
    EXPECT_EQ(r.format, IMAGE_PLAIN);
    EXPECT_EQ(r.pixels, c.expected);
}

// 3 x 2, bottom row stored first.
const Bytes BGR3X2 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
// The second stored row comes out first and each triple is reversed, so the stored 11, 12, 13
// leads as 13, 12, 11.
const Bytes RGB3X2 = {13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7};

// mapLength stays as it was, so map must hold that many entries of the new size. A 15-bit entry
// takes two bytes like a 16-bit one, so two entries need four bytes.
TgaFile with_map_entries(TgaFile s, uint8_t bits, Bytes map)
{
    s.mapBits = bits;
    s.map = std::move(map);
    return s;
}

TgaFile with_id(TgaFile s, size_t n)
{
    // A filler that appears in no expected picture, so an id read as map or pixels would show.
    s.id.assign(n, 0xEE);
    return s;
}

// In a run-length packet the top bit of the first byte means repeat and the low seven bits hold
// the count less one: 0x83 repeats one pixel 4 times, 0x01 is followed by 2 literal pixels. Only
// whole pixels count when data runs out: literal 0x02 promises 3 pixels, but 5 bytes at 24 bits
// give one, and the other two stay zero. In rgb16_channels the bytes 0x21, 0x84 form 0x8421, which
// is 1 in each 5-bit channel, hence 8, with the attribute bit set.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TgaDecode,
    ::testing::Values(
        // Attribute bit gives alpha 255; 5-bit values are shifted only, so full is 248.
        TgaCase{"rgb16_attribute_and_full", truecolour(16, 2, 1, {0x00, 0x80, 0xFF, 0x7F}), 2,
                1, 4, {0, 0, 0, 255, 248, 248, 248, 0}},
        TgaCase{"rgb16_channels", truecolour(16, 1, 1, {0x21, 0x84}), 1, 1, 4,
                {1 << 3, 1 << 3, 1 << 3, 255}},
        TgaCase{"rgb24_bottom_up", truecolour(24, 3, 2, BGR3X2), 3, 2, 3, RGB3X2},
        TgaCase{"rgb24_top_down_bit", top_down(truecolour(24, 1, 2, {1, 2, 3, 4, 5, 6})), 1, 2,
                3, {3, 2, 1, 6, 5, 4}},
        // The four orientations of one stored picture.
        TgaCase{"orientation_bottom_left", oriented(truecolour(24, 3, 2, BGR3X2), 0x00), 3, 2, 3,
                RGB3X2},
        TgaCase{"orientation_bottom_right", oriented(truecolour(24, 3, 2, BGR3X2), 0x10), 3, 2,
                3, {19, 18, 17, 16, 15, 14, 13, 12, 11, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        TgaCase{"orientation_top_left", oriented(truecolour(24, 3, 2, BGR3X2), 0x20), 3, 2, 3,
                {3, 2, 1, 6, 5, 4, 9, 8, 7, 13, 12, 11, 16, 15, 14, 19, 18, 17}},
        TgaCase{"orientation_top_right", oriented(truecolour(24, 3, 2, BGR3X2), 0x30), 3, 2, 3,
                {9, 8, 7, 6, 5, 4, 3, 2, 1, 19, 18, 17, 16, 15, 14, 13, 12, 11}},
        // Alpha moves with its pixel; a middle pixel stays.
        TgaCase{"rgba32_right_to_left",
                oriented(truecolour(32, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0x10), 3, 1,
                4, {11, 10, 9, 12, 7, 6, 5, 8, 3, 2, 1, 4}},
        // A row the data ends in is mirrored whole: its missing pixels are on the left.
        TgaCase{"rle_right_to_left_ends_early",
                oriented(rle(truecolour(24, 3, 2, {0x01, 1, 2, 3, 4, 5, 6})), 0x10), 3, 2, 3,
                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 4, 3, 2, 1}},
        TgaCase{"mapped_rle_top_right",
                oriented(rle(mapped(3, 2, {0x02, 1, 2, 3, 0x82, 0})), 0x30), 3, 2, 3,
                {9, 6, 3, 6, 4, 2, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        TgaCase{"rgb32_bgra", truecolour(32, 1, 1, {10, 20, 30, 40}), 1, 1, 4, {30, 20, 10, 40}},
        // Packets run across the row end: a repeat of 4, then a literal of 2.
        TgaCase{"rgb24_rle_over_rows",
                rle(truecolour(24, 3, 2, {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9})), 3, 2, 3,
                {3, 2, 1, 6, 5, 4, 9, 8, 7, 3, 2, 1, 3, 2, 1, 3, 2, 1}},
        TgaCase{"rgb32_rle_top_down",
                top_down(rle(truecolour(32, 2, 1, {0x81, 1, 2, 3, 4}))), 2, 1, 4,
                {3, 2, 1, 4, 3, 2, 1, 4}},
        TgaCase{"rle_overlong_packet_stops",
                rle(truecolour(24, 2, 1, {0xFF, 1, 2, 3, 0x85, 9, 9, 9})), 2, 1, 3,
                {3, 2, 1, 3, 2, 1}},
        TgaCase{"rle_ends_early", rle(truecolour(24, 2, 2, {0x00, 1, 2, 3})), 2, 2, 3,
                {0, 0, 0, 0, 0, 0, 3, 2, 1, 0, 0, 0}},
        // Too little data for the picture: the rest is left as calloc gave it.
        TgaCase{"rle_far_too_short", rle(truecolour(24, 200, 1, {0x81, 1, 2, 3})), 200, 1, 3,
                [] { Bytes b = {3, 2, 1, 3, 2, 1}; b.resize(600, 0); return b; }()},
        TgaCase{"rle_literal_cut_short", rle(truecolour(24, 3, 1, {0x02, 1, 2, 3, 4, 5})), 3, 1,
                3, {3, 2, 1, 0, 0, 0, 0, 0, 0}},
        TgaCase{"rgb24_truncated", truecolour(24, 2, 2, {1, 2, 3, 4, 5, 6, 7}), 2, 2, 3,
                {0, 0, 0, 0, 0, 0, 3, 2, 1, 6, 5, 4}},
        TgaCase{"mapped_24bit_entries", mapped(2, 1, {1, 3}), 2, 1, 3, {3, 2, 1, 9, 6, 3}},
        TgaCase{"mapped_after_image_id", with_id(mapped(2, 1, {1, 3}), 10), 2, 1, 3,
                {3, 2, 1, 9, 6, 3}},
        // Entries above 256 are skipped on the way to the pixel data.
        TgaCase{"mapped_300_entries", mapped(2, 1, {255, 1}, 300), 2, 1, 3,
                {uint8_t(765), uint8_t(510), 255, 3, 2, 1}},
        // The first-entry field says which index the first stored entry has.
        TgaCase{"mapped_first_entry", mapped(2, 1, {5, 6}, 2, 5), 2, 1, 3, {0, 0, 0, 3, 2, 1}},
        TgaCase{"mapped_16bit_entries",
                with_map_entries(mapped(2, 1, {0, 1}, 2), 16, {0x00, 0x7C, 0x1F, 0x00}), 2, 1, 3,
                {248, 0, 0, 0, 0, 248}},
        TgaCase{"mapped_15bit_entries",
                with_map_entries(mapped(1, 1, {1}, 2), 15, {0, 0, 0xE0, 0x03}), 1, 1, 3,
                {0, 248, 0}},
        TgaCase{"mapped_32bit_entries",
                with_map_entries(mapped(1, 1, {1}, 2), 32, {0, 0, 0, 0, 10, 20, 30, 40}), 1, 1,
                3, {30, 20, 10}},
        TgaCase{"mapped_rle", rle(mapped(3, 1, {0x82, 2})), 3, 1, 3,
                {6, 4, 2, 6, 4, 2, 6, 4, 2}},
        // Pixels past the data stay zero, not the colour of index 0.
        TgaCase{"mapped_truncated",
                with_map_entries(mapped(2, 1, {1}, 2), 24, {9, 9, 9, 1, 2, 3}), 2, 1, 3,
                {3, 2, 1, 0, 0, 0}},
        TgaCase{"grey", [] { TgaFile s = truecolour(8, 2, 1, {7, 200}); s.type = 3;
                             return s; }(), 2, 1, 3, {7, 7, 7, 200, 200, 200}},
        TgaCase{"grey_rle", [] { TgaFile s = truecolour(8, 3, 1, {0x82, 9}); s.type = 11;
                                 // Type 11 is grey with run lengths; 0x82 repeats the single byte
                                 // 9 for three pixels, each widened to three equal components.
                                 return s; }(), 3, 1, 3, {9, 9, 9, 9, 9, 9, 9, 9, 9}},
        // Grey then alpha in each stored pixel.
        TgaCase{"grey_alpha", [] { TgaFile s = truecolour(16, 2, 1, {7, 200, 90, 0}); s.type = 3;
                                   // The type decides how 16 bits are read: as type 2 the same
                                   // depth would mean 5-bit colours.
                                   return s; }(), 2, 1, 4, {7, 7, 7, 200, 90, 90, 90, 0}},
        TgaCase{"grey_alpha_rle_top_down",
                [] { TgaFile s = top_down(truecolour(16, 3, 2, {0x81, 5, 6, 0x01, 7, 8, 9, 10,
                                                               0x81, 1, 2}));
                     // The literal packet 0x01 crosses the row end: 7, 8 is the last pixel of the
                     // top row and 9, 10 the first of the next.
                     s.type = 11; return s; }(), 3, 2, 4,
                {5, 5, 5, 6, 5, 5, 5, 6, 7, 7, 7, 8, 9, 9, 9, 10, 1, 1, 1, 2, 1, 1, 1, 2}},
        // A colour map in a true-colour file is skipped.
        TgaCase{"rgb24_with_map", [] { TgaFile s = truecolour(24, 1, 1, {1, 2, 3});
                                       // Three entries of 24 bits make the 9 bytes assigned to the
                                       // map, so the pixel starts exactly where the header says.
                                       s.mapType = 1; s.mapLength = 3; s.mapBits = 24;
                                       s.map.assign(9, 0xEE); return s; }(),
                1, 1, 3, {3, 2, 1}}),
    [](const ::testing::TestParamInfo<TgaCase>& info) { return std::string(info.param.name); });

// Holds finished bytes rather than a TgaFile, so that files shorter than a header can be listed
// too.
struct Refusal {
    const char* name;
    Bytes file;
};

class TgaRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TgaRefusal, IsUnsupported)
{
    const Loaded r = load_bytes(load_tga, GetParam().file);
    EXPECT_EQ(r.result, IMAGE_UNSUPPORTED);
    EXPECT_FALSE(r.handedOver);
}

// Four bytes of data cover one pixel at each depth used with it, the largest being 24 bits, so
// these files are not short of pixel data.
Bytes with_type(uint8_t type, uint8_t depth)
{
    TgaFile s = truecolour(depth, 1, 1, Bytes(4, 0));
    s.type = type;
    return make_tga(s);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TgaRefusal,
    ::testing::Values(
        Refusal{"depth15", make_tga(truecolour(15, 1, 1, {0, 0}))},
        Refusal{"depth0", make_tga(truecolour(0, 1, 1, {}))},
        Refusal{"depth64", make_tga(truecolour(64, 1, 1, Bytes(8, 0)))},
        Refusal{"type_no_image", with_type(0, 24)},
        Refusal{"type_huffman", with_type(32, 8)},
        Refusal{"type_truecolour_8bit", with_type(2, 8)},
        Refusal{"type_mapped_16bit", with_type(1, 16)},
        Refusal{"type_grey_24bit", with_type(3, 24)},
        Refusal{"mapped_without_map", [] { TgaFile s = mapped(1, 1, {0}); s.mapType = 0;
                                           // The map bytes and their length stay in the file; only
                                           // the map type byte says there is none.
                                           return make_tga(s); }()},
        Refusal{"map_entry_8bit", make_tga(with_map_entries(mapped(1, 1, {0}, 2), 8, {1, 2}))},
        Refusal{"width_negative", make_tga(truecolour(24, -1, 1, {0, 0, 0}))},
        Refusal{"width_zero", make_tga(truecolour(24, 0, 1, {}))},
        Refusal{"height_zero", make_tga(truecolour(24, 1, 0, {}))},
        Refusal{"empty_file", Bytes{}},
        Refusal{"header_cut", Bytes{0, 0, 2, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The side 0xFFFD must arrive as 4294967293 and not as 65533, and both sides are reported even
// though the file is refused.
TEST(Tga, NegativeSideIsSignExtended)
{
    const Loaded r = load_bytes(load_tga, make_tga(truecolour(24, 2, -3, {})));
    EXPECT_EQ(r.result, IMAGE_UNSUPPORTED);
    EXPECT_EQ(r.width, 2u);
    EXPECT_EQ(r.height, uint32_t(-3));
}

TEST(Tga, MissingFileTouchesNothing)
{
    unsigned char* pixels = nullptr;
    uint32_t w = 11, h = 12, c = 13, f = 14;
    EXPECT_EQ(load_tga("no_such_file_here.tga", pixels, w, h, c, f), IMAGE_CANNOT_OPEN);
    EXPECT_EQ(pixels, nullptr);
    // The four start values add up to 50, so the sum shows whether an output was written when the
    // file could not be opened.
    EXPECT_EQ(w + h + c + f, 50u);
}

}  // namespace
