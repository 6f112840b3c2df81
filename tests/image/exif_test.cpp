// The Exif Orientation reader on blocks built here, hostile ones included, and the row
// placement of the eight orientations on a tiny picture.
#include "image/exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One directory entry. It is written as 12 bytes: tag 2, type 2, count 4 and value 4.
struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

// "Exif\0\0", a TIFF header in either byte order and IFD0 at `ifd` with the entries.
Bytes exif_block(bool big_endian, const std::vector<Entry>& entries, uint32_t ifd = 8,
                 int declared_count = -1)
{
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    // Appends the low bytes of v in the block's own byte order. 0x0112 in two bytes becomes 01 12
    // in big-endian and 12 01 in little-endian.
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(uint8_t(v >> (8 * (big_endian ? bytes - 1 - i : i))));
    };
    b.push_back(big_endian ? 'M' : 'I');
    b.push_back(big_endian ? 'M' : 'I');
    put(42, 2);
    // The offset counts from the TIFF header, which starts at byte 6. The default 8 therefore puts
    // the directory at byte 14, right behind the header, and 40 makes the loop below pad up to
    // byte 46.
    put(ifd, 4);
    while (b.size() < 6 + size_t(ifd)) b.push_back(0);
    // A negative count means the true number of entries. Any other value is written as it is, so a
    // block can claim more entries than it holds.
    put(declared_count < 0 ? uint32_t(entries.size()) : uint32_t(declared_count), 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        // A SHORT sits in the first two bytes of the value field.
        if (e.type == 3) {
            // In big-endian a value of 8 must be stored as 00 08 00 00. Written as one four-byte
            // number it would be 00 00 00 08, and its first two bytes would read as 0.
            put(e.value, 2);
            put(0, 2);
        } else {
            put(e.value, 4);
        }
    }
    put(0, 4);  // no next IFD
    return b;
}

// An unrelated entry placed ahead of the orientation, so the reader has to step over it to find
// the right tag.
const Entry WIDTH{0x0100, 3, 1, 640};

// Expected orientation is 1, the picture as stored, for each block whose orientation is absent or
// cannot be used.
struct BlockCase {
    const char* name;
    Bytes block;
    uint32_t orientation;
};

class ExifBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ExifBlock, GivesItsOrientation)
{
    const BlockCase& c = GetParam();
    EXPECT_EQ(exif_orientation(c.block.data(), c.block.size()), c.orientation);
}

Bytes cut(Bytes b, size_t size)
{
    b.resize(size);
    return b;
}

// Byte 8 is the low byte of the number 42 only in a little-endian block. In a big-endian one it
// would be the high byte.
Bytes with_magic(Bytes b, uint8_t low)
{
    b[8] = low;
    return b;
}

// The entry_cut_short size keeps the first entry whole and 8 bytes of the second: its tag, type
// and count are there, but its value is gone. The case names become test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ExifBlock,
    ::testing::Values(
        BlockCase{"little_endian", exif_block(false, {WIDTH, {0x0112, 3, 1, 6}}), 6},
        BlockCase{"big_endian", exif_block(true, {WIDTH, {0x0112, 3, 1, 8}}), 8},
        BlockCase{"ifd_further_on", exif_block(true, {{0x0112, 3, 1, 3}}, 40), 3},
        BlockCase{"no_orientation", exif_block(false, {WIDTH}), 1},
        BlockCase{"value_above_8", exif_block(false, {{0x0112, 3, 1, 9}}), 1},
        BlockCase{"value_0", exif_block(false, {{0x0112, 3, 1, 0}}), 1},
        BlockCase{"type_long", exif_block(false, {{0x0112, 4, 1, 6}}), 1},
        BlockCase{"count_2", exif_block(false, {{0x0112, 3, 2, 6}}), 1},
        BlockCase{"not_exif", [] { Bytes b = exif_block(false, {{0x0112, 3, 1, 6}});
                                   b[0] = 'X'; return b; }(), 1},
        BlockCase{"wrong_byte_order_mark",
                  [] { Bytes b = exif_block(false, {{0x0112, 3, 1, 6}}); b[7] = 'M'; return b; }(), 1},
        BlockCase{"wrong_magic", with_magic(exif_block(false, {{0x0112, 3, 1, 6}}), 43), 1},
        BlockCase{"ifd_outside", [] { Bytes b = exif_block(false, {{0x0112, 3, 1, 6}});
                                      // Byte 13 is the top byte of the little-endian directory
                                      // offset, so 8 turns into 0xFF000008, far beyond the block.
                                      b[13] = 0xFF; return b; }(), 1},
        BlockCase{"count_runs_past_the_block",
                  exif_block(false, {WIDTH, {0x0112, 3, 1, 6}}, 8, 0xFFFF), 1},
        BlockCase{"entry_cut_short", cut(exif_block(false, {WIDTH, {0x0112, 3, 1, 6}}), 6 + 8 + 2 + 20), 1},
        BlockCase{"header_only", cut(exif_block(false, {}), 10), 1}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// A JPEG file's marker segments, up to the start of the scan.
Bytes segment(uint8_t marker, const Bytes& payload)
{
    // A JPEG segment length counts its own two bytes but not the marker. Five bytes of payload
    // give a length of 7 in a segment of 9 bytes.
    const size_t n = payload.size() + 2;
    // Sized up front: GCC 12 at -O2 misreads an insert after a braced list as overflowing it.
    Bytes b(4 + payload.size());
    b[0] = 0xFF;
    b[1] = marker;
    b[2] = uint8_t(n >> 8);
    b[3] = uint8_t(n);
    std::copy(payload.begin(), payload.end(), b.begin() + 4);
    return b;
}

Bytes jpeg_with(std::vector<Bytes> segments)
{
    Bytes b = {0xFF, 0xD8};
    for (const Bytes& s : segments) b.insert(b.end(), s.begin(), s.end());
    return b;
}

TEST(JpegExif, FirstExifSegmentBeforeTheScan)
{
    const Bytes turned = exif_block(false, {{0x0112, 3, 1, 6}});
    // XMP travels in the same APP1 marker as Exif, so the reader must check the identifier and go
    // on. The lone 0xFF after it in the case below is a fill byte, which JPEG allows before a
    // marker.
    const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
    const Bytes sos = {0xFF, 0xDA, 0, 2};
    // The cut case drops one byte: 2 for the start marker, 4 for the segment header and 32 of
    // payload make 38, and 37 are kept. The segment then claims more than the file has.
    struct Case {
        const char* name;
        Bytes file;
        uint32_t orientation;
    } cases[] = {
        {"after_app0", jpeg_with({segment(0xE0, {'J', 'F', 'I', 'F', 0}), segment(0xE1, turned)}), 6},
        {"after_xmp", jpeg_with({segment(0xE1, xmp), {0xFF}, segment(0xE1, turned)}), 6},
        {"second_exif_ignored",
         jpeg_with({segment(0xE1, exif_block(true, {{0x0112, 3, 1, 3}})), segment(0xE1, turned)}), 3},
        {"after_the_scan", jpeg_with({sos, segment(0xE1, turned)}), 1},
        {"segment_longer_than_file", cut(jpeg_with({segment(0xE1, turned)}), 2 + 4 + turned.size() - 1), 1},
        {"not_a_jpeg", Bytes(turned), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jpeg_exif_orientation(c.file.data(), c.file.size()), c.orientation);
    }
}

// 3 x 2 stored picture 1 2 3 / 4 5 6, as each orientation shows it.
TEST(Orientation, EveryValuePlacesRowsAsShown)
{
    const Bytes stored = {1, 2, 3, 4, 5, 6};
    // Indexed by orientation, pixels in reading order. From 5 on the shown picture is 2 wide and 3
    // high, so entry 6 reads 4 1 / 5 2 / 6 3, with the first stored row as the right-hand column.
    const Bytes shown[9] = {
        {1, 2, 3, 4, 5, 6},  // outside 1 to 8: as stored
        {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}, {6, 5, 4, 3, 2, 1}, {4, 5, 6, 1, 2, 3},
        {1, 4, 2, 5, 3, 6}, {4, 1, 5, 2, 6, 3}, {6, 3, 5, 2, 4, 1}, {3, 6, 2, 5, 1, 4},
    };
    for (uint32_t o = 0; o <= 8; ++o) {
        SCOPED_TRACE(o);
        EXPECT_EQ(orientation_swaps_sides(o), o >= 5);
        // Two bytes per pixel, so a pixel moves whole.
        Bytes out(12, 0xEE);
        // Rows go in one at a time by their stored number. The second byte of each pixel carries
        // its stored column, 0 to 2.
        for (uint32_t y = 0; y < 2; ++y) {
            const Bytes row = {stored[3 * y], 0, stored[3 * y + 1], 1, stored[3 * y + 2], 2};
            place_oriented_row(out.data(), row.data(), y, 3, 2, 2, o);
        }
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(out[2 * i], shown[o][i]) << "pixel " << i;
            // Recovers the stored column from the pixel's number: 5 gives (5 - 1) % 3 = 1. Pixels
            // whose two bytes were separated or swapped would fail here.
            EXPECT_EQ(out[2 * i + 1], (shown[o][i] - 1) % 3) << "pixel " << i;
        }
    }
}

}  // namespace
