// load_image_memory and image_info against file loads of the same bytes, for every format.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "support/image_files.h"

#include <spotlights/image.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace api;

namespace {

struct Source {
    const char* name;   // also the scratch file's name, suffix included
    // Held as a function so that a file is read or encoded when the test calls it, not while the
    // table is being built.
    std::function<Bytes()> bytes;
};

// Each entry becomes one test of EveryFormat. The files differ in format, channel count and
// storage (palette, interlaced, run-length, mip chain), so a new layout needs just a new line
// here.
const Source SOURCES[] = {
    {"dxt5_chain.dds", [] { return read_file(texture("font2.dds")); }},
    {"dxt1_chain.dds", [] { return read_file(texture("Wood.dds")); }},
    {"rgba.png", [] { return read_file(texture("Corona2.png")); }},
    {"grey.png", [] { return read_file(pngsuite("basn0g08.png")); }},
    {"palette_trns.png", [] { return read_file(pngsuite("tbbn3p08.png")); }},
    {"interlaced.png", [] { return read_file(pngsuite("basi2c08.png")); }},
    {"colour.jpg", [] { return read_file(texture("metalvent2.jpg")); }},
    {"grey.jpg", [] { return jpeg_of(9, 7, 1); }},
    {"palette.bmp", [] { return read_file(bmpsuite("pal8.bmp")); }},
    {"rle4.bmp", [] { return read_file(bmpsuite("pal4rle.bmp")); }},
    {"rgb.bmp", [] { return read_file(bmpsuite("rgb24.bmp")); }},
    {"rgb.tga", [] { return tga_of(5, 3, 3); }},
    {"rgba.tga", [] { return tga_of(5, 3, 4); }},
    {"grey.tga", [] { return tga_of(4, 4, 1); }},
    {"palette.pcx", [] { return pcx_file(); }},
    {"opaque.gif", [] { return gif_file(false); }},
    {"transparent.gif", [] { return gif_file(true); }},
};

// Works from the size, components and format that a load returned, so it means something only
// after a success. A plain 9 x 7 grey image gives 9 * 7 * 1 = 63 bytes; with the mipmap flag the
// whole chain is counted instead.
size_t buffer_bytes(const Result& r)
{
    if (image_kind(r.format) != IMAGE_PLAIN) return 0;  // compared by the caller's size
    return (r.format & IMAGE_MIPMAPS) ? mip_chain_size(r.width, r.height, r.components)
                                      : size_t(r.width) * r.height * r.components;
}

// Takes over the pixel buffer: copies it into the result on success and frees it either way, so
// the caller must not touch the pointer again. The caller must pass a byte count no larger than
// the buffer, since nothing here can check it. The reason is read here because a later load
// replaces it.
Result loaded(int code, unsigned char* pixels, Result r, size_t bytes)
{
    r.code = code;
    r.reason = image_failure_reason();
    if (code == IMAGE_OK && pixels) r.pixels.assign(pixels, pixels + bytes);
    std::free(pixels);
    return r;
}

}  // namespace

class EveryFormat : public ::testing::TestWithParam<Source> {};

// The plain file load is the reference. The memory load, load_image_ex with default options and
// both info calls are then held against its size, components and format, and the two other loads
// against its pixels as well.
TEST_P(EveryFormat, MemoryGivesTheFileLoadsBytesAndInfoAgrees)
{
    const Bytes bytes = GetParam().bytes();
    ASSERT_FALSE(bytes.empty());
    Scratch file(bytes, GetParam().name);

    // The DXT buffer's size is the file's data: everything after the 128-byte header.
    const size_t dxt_bytes = bytes.size() - 128;
    Result f;
    unsigned char* fp = nullptr;
    f.code = load_image(file.path.c_str(), fp, f.width, f.height, f.components, f.format);
    ASSERT_EQ(f.code, IMAGE_OK) << image_failure_reason();
    // Must be checked before any other library call, because each load sets the reason anew.
    EXPECT_STREQ(image_failure_reason(), "");
    // A nonzero kind means the blocks were handed over still compressed, where width * height *
    // components says nothing about the length, so the file's own data size is used. Every other
    // format is measured from what the load returned.
    const size_t size = image_kind(f.format) ? dxt_bytes : buffer_bytes(f);
    f = loaded(f.code, fp, f, size);

    Result m;
    unsigned char* mp = nullptr;
    m.code = load_image_memory(bytes.data(), bytes.size(), ImageLoadOptions{}, mp, m.width,
                               m.height, m.components, m.format);
    // Copies the same number of bytes as the file load did, so the vectors compared below differ
    // only if the pixels do.
    m = loaded(m.code, mp, m, size);
    EXPECT_EQ(m.code, IMAGE_OK) << m.reason;
    EXPECT_EQ(m.reason, "");
    EXPECT_EQ(m.width, f.width);
    EXPECT_EQ(m.height, f.height);
    EXPECT_EQ(m.components, f.components);
    EXPECT_EQ(m.format, f.format);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message rather than pixel
    // values.
    EXPECT_TRUE(m.pixels == f.pixels) << "memory and file loads differ";

    // Default options are load_image itself.
    const ImageLoadOptions defaults;
    Result e;
    unsigned char* ep = nullptr;
    e.code = load_image_ex(file.path.c_str(), defaults, ep, e.width, e.height, e.components, e.format);
    e = loaded(e.code, ep, e, size);
    EXPECT_EQ(e.code, IMAGE_OK);
    EXPECT_EQ(e.format, f.format);
    EXPECT_TRUE(e.pixels == f.pixels);

    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "image_info_memory" : "image_info");
        // Zeroed on each pass, so values left by image_info cannot make image_info_memory look
        // right.
        uint32_t w = 0, h = 0, c = 0, fmt = 0;
        const int code = memory ? image_info_memory(bytes.data(), bytes.size(), w, h, c, fmt)
                                : image_info(file.path.c_str(), w, h, c, fmt);
        EXPECT_EQ(code, IMAGE_OK) << image_failure_reason();
        EXPECT_EQ(w, f.width);
        EXPECT_EQ(h, f.height);
        EXPECT_EQ(c, f.components);
        EXPECT_EQ(fmt, f.format);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(SOURCES),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, and no duplicates: "dxt5_chain.dds" becomes "dxt5_chain_dds".
                             // Two entries that differ only in punctuation would clash.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// A failed memory load hands nothing over and leaves the caller's pointer and says why.
TEST(LoadImageMemory, RefusalsLeaveThePointerAndGiveAReason)
{
    // The first four letters are the bytes 68 65 6C 6C, which the expected reason quotes.
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    const Bytes png = png_of(4, 4, 3);
    // Forty bytes keep the 8-byte signature, the 25-byte header chunk and 7 bytes of the next
    // chunk. The file is thus still recognised as a PNG and fails in decoding, not for want of a
    // signature.
    const Bytes truncated_png(png.begin(), png.begin() + 40);
    struct Case {
        const char* name;
        const void* data;
        size_t size;
        ImageLoadOptions options;
        int code;
        const char* reason;   // a part of image_failure_reason()
    };
    ImageLoadOptions five;
    five.components = 5;
    const Case cases[] = {
        {"null data", nullptr, 10, {}, IMAGE_UNSUPPORTED, "no data"},
        {"zero size", png.data(), 0, {}, IMAGE_UNSUPPORTED, "no data"},
        {"no signature", text.data(), text.size(), {}, IMAGE_UNSUPPORTED, "starts with 68 65 6C 6C"},
        {"truncated PNG", truncated_png.data(), truncated_png.size(), {}, IMAGE_DECODE_FAILED, "PNG"},
        {"five components", png.data(), png.size(), five, IMAGE_UNSUPPORTED, "5 components"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pointer to this local shows whether a refused load wrote to the caller's pointer: null
        // would not do, as a load that reset it to null would go unnoticed. It is a stack address,
        // so it must never be freed.
        unsigned char sentinel = 0;
        unsigned char* pixels = &sentinel;
        uint32_t w = 0, h = 0, comps = 0, fmt = 0;
        EXPECT_EQ(load_image_memory(c.data, c.size, c.options, pixels, w, h, comps, fmt), c.code);
        EXPECT_EQ(pixels, &sentinel);
        EXPECT_NE(std::strstr(image_failure_reason(), c.reason), nullptr) << image_failure_reason();
    }
    // A success afterwards clears the reason.
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, comps = 0, fmt = 0;
    // The loop above ended with a refusal, so a reason is set at this point and the empty string
    // below can come only from this success.
    ASSERT_EQ(load_image_memory(png.data(), png.size(), {}, pixels, w, h, comps, fmt), IMAGE_OK);
    std::free(pixels);
    EXPECT_STREQ(image_failure_reason(), "");
}

// Files whose pixels lie beyond what a file load reads first (TGA, BMP and uncompressed DDS
// read them from the file in pieces): the file load gives the memory load's code, reason
// and pixels, whole, cut inside a row or pixel, and in every row order and channel order.
namespace {

struct LongFile {
    const char* name;
    std::function<Bytes()> bytes;
};

// Writes the TGA uncompressed, then changes the stated row and pixel order without moving any
// pixel. The loader therefore has to do the turning itself.
Bytes plain_tga(int w, int h, int c, uint8_t descriptor)
{
    // A global switch of stb_image_write. With run-length coding off, each row takes exactly w * c
    // bytes, which the cut positions in LONG_FILES rely on. It is turned on again straight after
    // for the other TGA writers.
    stbi_write_tga_with_rle = 0;
    Bytes b = tga_of(w, h, c);
    stbi_write_tga_with_rle = 1;
    // Byte 17 is the image descriptor. The low four bits give the alpha depth and are kept; 0x20
    // marks rows stored top first and 0x10 pixels stored right to left. An RGBA file with 0x08
    // here becomes 0x28 for top-down.
    b[17] = uint8_t((b[17] & 0x0f) | descriptor);
    return b;
}

// A BMP with a negative height stores its top row first, so 480 becomes -480 at offset 22 and the
// rows stay where they are. The argument is a copy, and memcpy avoids reading an int through an
// unaligned address.
Bytes top_down(Bytes bmp)
{
    int32_t height = 0;
    std::memcpy(&height, &bmp[22], 4);
    height = -height;
    std::memcpy(&bmp[22], &height, 4);
    return bmp;
}

// An uncompressed DDS of `bits` per pixel with the given red, green, blue and alpha masks.
Bytes plain_dds(uint32_t w, uint32_t h, uint32_t bits, const uint32_t masks[4])
{
    Bytes b(128, 0);
    // DDS fields are little-endian whatever the host: a width of 641 (0x281) is written as 81 02
    // 00 00.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
    };
    std::memcpy(b.data(), "DDS ", 4);
    put32(4, 124);
    put32(8, 0x100F);
    put32(12, h);
    put32(16, w);
    put32(76, 32);
    // 0x40 declares RGB masks and the added 0x01 declares alpha, so a zero alpha mask yields a
    // file that claims no alpha even at 32 bits per pixel.
    put32(80, masks[3] ? 0x41 : 0x40);
    put32(88, bits);
    for (int k = 0; k < 4; ++k) put32(92 + 4 * k, masks[k]);
    // The pixels are one run of bytes with no row padding: 641 x 479 at 24 bits is 921117 bytes.
    const Bytes data = gradient(int(w * h * bits / 8), 1, 1);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Masks are listed red, green, blue, alpha and apply to a little-endian pixel, so the lowest mask
// is the first byte in the file. Here that is blue, then green, red and alpha.
const uint32_t BGRA_MASKS[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000u};
const uint32_t RGBA_MASKS[4] = {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000u};
const uint32_t BGR_MASKS[4] = {0xff0000, 0x00ff00, 0x0000ff, 0};
const uint32_t XRGB_MASKS[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
// The first byte is green, then red, then blue, so swapping the outer two channels is not enough
// to get RGB.
const uint32_t GBR_MASKS[4] = {0x00ff00, 0x0000ff, 0xff0000, 0};
const uint32_t ABGR_MASKS[4] = {0xff000000u, 0x00ff0000, 0x0000ff00, 0x000000ff};

// Keeps the first bytes of the file. The length must be below the file's size, as resize would
// otherwise append zeros.
Bytes cut(Bytes b, size_t keep)
{
    b.resize(keep);
    return b;
}

// Cut positions are header (18 bytes for TGA, 54 for BMP, 128 for DDS), whole rows, then a
// remainder. A 641-pixel RGB BMP row is 1923 bytes padded to 1924, so 54 + 1924 * 300 + 1923 keeps
// all pixels of the last row and loses only its padding byte.
const LongFile LONG_FILES[] = {
    // 1.2 MB, so several pieces, the last one short.
    {"rgba_bottom_up.tga", [] { return plain_tga(640, 480, 4, 0x00); }},
    {"rgba_top_down.tga", [] { return plain_tga(640, 480, 4, 0x20); }},
    {"rgb_right_to_left.tga", [] { return plain_tga(641, 479, 3, 0x10); }},
    {"rgba_cut_in_a_row.tga", [] { return cut(plain_tga(640, 480, 4, 0x20), 18 + 640 * 4 * 300 + 77); }},
    {"rgb_cut_at_a_piece.tga", [] { return cut(plain_tga(640, 480, 3, 0x00), 18 + (256 << 10)); }},
    {"rgb_bottom_up_cut_in_a_pixel.tga", [] { return cut(plain_tga(641, 479, 3, 0x00), 18 + 641 * 3 * 300 + 3 * 17 + 2); }},
    // Rows of 4 KiB and more go from the file into their place and are turned there.
    {"rgba_wide_bottom_up.tga", [] { return plain_tga(1100, 300, 4, 0x00); }},
    {"rgb_wide_top_down.tga", [] { return plain_tga(1501, 250, 3, 0x20); }},
    {"rgb_wide_right_to_left.tga", [] { return plain_tga(1400, 200, 3, 0x10); }},
    {"rgba_wide_cut_in_a_pixel.tga", [] { return cut(plain_tga(1100, 300, 4, 0x00), 18 + 4400 * 250 + 4 * 9 + 3); }},
    {"rgb_wide_cut_in_a_row.tga", [] { return cut(plain_tga(1501, 250, 3, 0x20), 18 + 4503 * 100 + 1000); }},
    // Rows of a few bytes, thousands of them to a piece.
    {"rgba_narrow_bottom_up.tga", [] { return plain_tga(5, 16000, 4, 0x00); }},
    {"rgb_narrow_top_down.tga", [] { return plain_tga(7, 15000, 3, 0x20); }},
    {"rgb_bottom_up.bmp", [] { return bmp_of(641, 479); }},
    {"rgb_top_down.bmp", [] { return top_down(bmp_of(640, 480)); }},
    {"rgb_cut_in_a_row.bmp", [] { return cut(bmp_of(641, 479), 54 + 1924 * 200 + 5); }},
    {"rgb_cut_at_a_piece.bmp", [] { return cut(top_down(bmp_of(640, 480)), 54 + (256 << 10)); }},
    {"rgb_cut_in_the_padding.bmp", [] { return cut(bmp_of(641, 479), 54 + 1924 * 300 + 1923); }},
    {"rgb_wide_bottom_up.bmp", [] { return bmp_of(1401, 300); }},
    {"rgb_wide_top_down.bmp", [] { return top_down(bmp_of(1402, 301)); }},
    {"rgb_wide_cut_in_a_pixel.bmp", [] { return cut(bmp_of(1403, 300), 54 + 4212 * 250 + 3 * 700 + 1); }},
    {"rgb_wide_cut_in_the_padding.bmp", [] { return cut(top_down(bmp_of(1401, 300)), 54 + 4204 * 200 + 4203); }},
    {"rgb_narrow_padded.bmp", [] { return bmp_of(5, 16000); }},
    {"rgb_narrow_padded_top_down.bmp", [] { return top_down(bmp_of(6, 15000)); }},
    {"bgra.dds", [] { return plain_dds(640, 480, 32, BGRA_MASKS); }},
    {"rgba_as_stored.dds", [] { return plain_dds(640, 480, 32, RGBA_MASKS); }},
    {"bgr.dds", [] { return plain_dds(641, 479, 24, BGR_MASKS); }},
    {"xrgb.dds", [] { return plain_dds(600, 400, 32, XRGB_MASKS); }},
    {"bgra_cut_in_a_pixel.dds", [] { return cut(plain_dds(640, 480, 32, BGRA_MASKS), 128 + 4 * 100003 + 2); }},
    {"bgr_cut_at_a_step.dds", [] { return cut(plain_dds(641, 479, 24, BGR_MASKS), 128 + 3 * 65536); }},
    {"rgba_as_stored_cut.dds", [] { return cut(plain_dds(640, 480, 32, RGBA_MASKS), 128 + 777777); }},
    {"gbr.dds", [] { return plain_dds(641, 479, 24, GBR_MASKS); }},
    {"abgr_cut_in_a_pixel.dds", [] { return cut(plain_dds(640, 480, 32, ABGR_MASKS), 128 + 4 * 200001 + 3); }},
};

}  // namespace

class LongFiles : public ::testing::TestWithParam<LongFile> {};

// Here the memory load is the reference, and it must succeed even for the cut files.
TEST_P(LongFiles, FileLoadGivesTheMemoryLoadsResult)
{
    const Bytes bytes = GetParam().bytes();
    Scratch file(bytes, GetParam().name);
    Result f, m;
    unsigned char* fp = nullptr;
    f.code = load_image(file.path.c_str(), fp, f.width, f.height, f.components, f.format);
    // Saved before the memory load, which sets its own reason.
    f.reason = image_failure_reason();
    unsigned char* mp = nullptr;
    m.code = load_image_memory(bytes.data(), bytes.size(), ImageLoadOptions{}, mp, m.width, m.height,
                               m.components, m.format);
    m.reason = image_failure_reason();
    ASSERT_EQ(m.code, IMAGE_OK) << m.reason;
    EXPECT_EQ(f.code, m.code);
    EXPECT_EQ(f.reason, m.reason);
    ASSERT_EQ(f.width, m.width);
    ASSERT_EQ(f.height, m.height);
    ASSERT_EQ(f.components, m.components);
    // Safe to use for both buffers only because the sizes and components were asserted equal
    // first. The product fits because the files in LONG_FILES are plain, single-level images.
    const size_t size = size_t(m.width) * m.height * m.components;
    ASSERT_TRUE(fp && mp);
    // Covers the whole image, including the part past a cut, so both loads must leave the same
    // bytes where the file had none.
    EXPECT_EQ(std::memcmp(fp, mp, size), 0) << "file and memory loads differ";
    std::free(fp);
    std::free(mp);
}

INSTANTIATE_TEST_SUITE_P(Pieces, LongFiles, ::testing::ValuesIn(LONG_FILES),
                         [](const ::testing::TestParamInfo<LongFile>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });
