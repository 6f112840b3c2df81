// DDS loading from small files written by the test: header fields, buffer sizes and
// format words, uncompressed layouts, truncated data, refused headers and their reasons,
// set limits and the memory a file claiming a large picture costs, decompression of what
// was loaded, and ImageMagick's files against Pillow.
#include "image/dxt.h"
#include <spotlights/image.h>
#include "support/dds_files.h"
#include "support/external_tools.h"
#include "support/peak_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Joins the four bytes at offset 88 into the little-endian bit count of the pixel format. 24 there
// means three stored bytes per pixel. A file that ends before byte 92 gives 0, so no byte past its
// end is read.
uint32_t header_bits(const Bytes& file)
{
    // Each byte is widened before its shift. As a plain int, a byte of 128 or more shifted by 24
    // would run into the sign bit.
    return file.size() < 92 ? 0 : uint32_t(file[88]) | uint32_t(file[89]) << 8 | uint32_t(file[90]) << 16 |
                                       uint32_t(file[91]) << 24;
}

// Each case writes a header and patterned data, loads it, and checks the reported sides, channel
// count and format word. The blocks must arrive exactly as they stood in the file.
TEST_F(DdsFile, BufferSizeAndFormatWord)
{
    // The low bits of the format are 1, 2 or 3 for DXT1, DXT3 or DXT5, and the top bit is set when
    // the file brings a chain. The last field is how many bytes from the file must be found at the
    // start of the buffer.
    struct Case {
        const char* name;
        const char* fourcc;
        uint32_t w, h, mips;
        uint32_t components, format;
        size_t bytes;
    };
    // The 256 chain has 4096 + 1024 + 256 + 64 + 16 + 4 + 1 + 1 + 1 = 5463 blocks, which is 43704
    // bytes at 8 per block and 87408 at 16. A single DXT1 level with whole-block sides is
    // different: 8 x 4 is two blocks, or 16 bytes, yet the loader delivers 32. With 6 x 6 it is
    // the four blocks alone, also 32.
    const Case cases[] = {
        {"dxt1 chain from 256", "DXT1", 256, 256, 9, 3, 0x80000001u, 43704},
        {"dxt5 chain from 256", "DXT5", 256, 256, 9, 4, 0x80000003u, 87408},
        {"dxt3 chain from 4", "DXT3", 4, 4, 3, 4, 0x80000002u, 48},
        // The buffer holds the whole chain; the file's first two levels, the last one made.
        {"count 2 of 3 levels", "DXT1", 4, 4, 2, 3, 0x80000001u, 16},
        {"a count beyond the chain is the whole chain", "DXT1", 4, 4, 0xFFFFFFFFu, 3, 0x80000001u, 24},
        {"non-square chain", "DXT5", 8, 2, 4, 4, 0x80000003u, 80},  // 2 + 1 + 1 + 1 blocks
        {"dxt5 single level, count 0", "DXT5", 64, 64, 0, 4, 3, 4096},
        {"dxt5 single level, count 1", "DXT5", 64, 64, 1, 4, 3, 4096},
        {"dxt1 single level is width x height bytes", "DXT1", 8, 4, 1, 3, 1, 32},
        // Sides that are not whole blocks: exactly the blocks.
        {"dxt1 6 x 6", "DXT1", 6, 6, 0, 3, 1, 32},
        {"dxt5 2 x 2", "DXT5", 2, 2, 0, 4, 3, 16},
        {"dxt1 1 x 1", "DXT1", 1, 1, 1, 3, 1, 8},
        {"dxt3 5 x 3", "DXT3", 5, 3, 0, 4, 2, 32},
        {"largest side", "DXT1", IMAGE_MAX_SIDE, 4, 0, 3, 1, size_t(IMAGE_MAX_SIDE) * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = dds_header(c.fourcc, c.w, c.h, c.mips);
        append_data(file, c.bytes + 40);  // extra bytes past the data are not read
        write(file);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, components = 0, format = 0;
        // This has to be an ASSERT, because the comparison below reads through the pointer that
        // only a successful load sets.
        ASSERT_EQ(load_dds(m_path.c_str(), pixels, w, h, components, format), IMAGE_OK);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(components, c.components);
        EXPECT_EQ(format, c.format);
        // The data starts at 128, after the 4 bytes of magic and the 124 of header. Comparing all
        // the expected bytes also reads that far into the loaded buffer, so a buffer allocated too
        // small shows up in a sanitizer build.
        EXPECT_EQ(std::memcmp(pixels, file.data() + 128, c.bytes), 0);
        // The buffer belongs to the caller after a successful load and is released with free, not
        // delete.
        std::free(pixels);
    }
}

// A file that ends early is still accepted. What it holds is kept in place and the remainder of
// the buffer must be zero, so that no uninitialised memory reaches the caller.
TEST_F(DdsFile, ShortDataIsKeptAndTheRestIsZero)
{
    struct Case {
        const char* name;
        uint32_t mips;
        size_t present, bytes;
    };
    // All cases are 8 x 8 DXT1. A single level is delivered as 64 bytes, and the chain as 56, of
    // which the last case has 50. That cut falls two bytes into the last block, so bytes 50 to 55
    // must be zero.
    const Case cases[] = {
        {"no data at all", 0, 0, 64},
        {"half a block", 0, 4, 64},
        {"all but one byte", 0, 63, 64},
        {"chain cut in its last level", 4, 50, 56},  // 32 + 8 + 8 + 8 for 8 x 8 DXT1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = dds_header("DXT1", 8, 8, c.mips);
        append_data(file, c.present);
        write(file);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, components = 0, format = 0;
        ASSERT_EQ(load_dds(m_path.c_str(), pixels, w, h, components, format), IMAGE_OK);
        // With no data present the length is 0 and the source pointer is one past the end of the
        // file bytes, which is valid as long as nothing is read through it.
        EXPECT_EQ(std::memcmp(pixels, file.data() + 128, c.present), 0);
        for (size_t i = c.present; i < c.bytes; ++i)
            ASSERT_EQ(pixels[i], 0) << "byte " << i;
        std::free(pixels);
    }
}

// A refusal must leave the pixel pointer and the format word as the caller had them. The channel
// count is the exception: once the magic has matched it is written before the refusal, as 3 for
// the DXT1 code and as 4 for other codes.
TEST_F(DdsFile, RefusedFiles)
{
    struct Case {
        const char* name;
        Bytes file;
        uint32_t components;  // written before the refusal, 0 when not
    };
    Bytes bad_magic = dds_header("DXT1", 4, 4, 0);
    // The magic is four bytes, the letters and a space, so a wrong fourth byte has to be refused
    // as well.
    bad_magic[3] = 'X';
    Bytes lower_magic = dds_header("DXT1", 4, 4, 0);
    lower_magic[0] = 'd';
    Bytes short_header = dds_header("DXT5", 4, 4, 0);
    short_header.resize(60);  // ends before the four-character code
    const Case cases[] = {
        {"wrong magic", bad_magic, 0},
        {"lower-case magic", lower_magic, 0},
        {"magic cut short", Bytes{'D', 'D', 'S'}, 0},
        {"empty file", Bytes{}, 0},
        {"dxt2", dds_header("DXT2", 4, 4, 0), 4},
        {"dxt4", dds_header("DXT4", 4, 4, 0), 4},
        {"lower-case code", dds_header("dxt1", 4, 4, 0), 4},
        {"no code", dds_header("\0\0\0\0", 4, 4, 0), 4},
        {"header cut before the code", short_header, 4},
        {"zero width", dds_header("DXT1", 0, 4, 0), 3},
        {"zero height", dds_header("DXT5", 4, 0, 9), 4},
        {"width above the limit", dds_header("DXT1", IMAGE_MAX_SIDE + 1, 4, 0), 3},
        {"height above the limit", dds_header("DXT5", 4, IMAGE_MAX_SIDE * 2, 9), 4},
        {"huge sides", dds_header("DXT5", 0xFFFFFFFFu, 0xFFFFFFFFu, 0), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        append_data(file, 64);
        write(file);
        // The address of a local stands in for a pointer the caller already holds. If the loader
        // cleared or replaced it, the comparison below would fail. It must not be freed here.
        unsigned char marker = 0;
        unsigned char* pixels = &marker;
        // 77 is none of the format words these tests expect, so finding it afterwards shows that
        // the loader wrote nothing there.
        uint32_t w = 0, h = 0, components = 0, format = 77;
        EXPECT_EQ(load_dds(m_path.c_str(), pixels, w, h, components, format), IMAGE_UNSUPPORTED);
        EXPECT_EQ(pixels, &marker);
        EXPECT_EQ(format, 77u);
        EXPECT_EQ(components, c.components);
    }
}

// A path that does not exist has its own result, distinct from the one for a file whose content is
// refused, and it too leaves the pixel pointer alone.
TEST_F(DdsFile, MissingFileCannotOpen)
{
    unsigned char marker = 0;
    unsigned char* pixels = &marker;
    uint32_t w = 0, h = 0, components = 0, format = 0;
    EXPECT_EQ(load_dds((m_path + ".missing").c_str(), pixels, w, h, components, format),
              IMAGE_CANNOT_OPEN);
    EXPECT_EQ(pixels, &marker);
}

// Goes through load_image instead of load_dds, so the upper-case extension alone has to lead to
// the DDS loader. The file is written by hand because the fixture's write puts its data at m_path,
// which lacks that extension.
TEST_F(DdsFile, DispatchedByExtensionAnyCase)
{
    Bytes file = dds_header("DXT5", 4, 4, 3);
    // Three levels, 4 x 4, 2 x 2 and 1 x 1, take one 16-byte DXT5 block each, hence 48 bytes.
    append_data(file, 48);
    const std::string upper = m_path + ".DDS";
    FILE* f = std::fopen(upper.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    // Closing flushes the buffered bytes, so it has to come before the load.
    std::fclose(f);
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, components = 0, format = 0;
    // EXPECT lets the test go on after a failure, so that the extra file is still removed. The
    // free is harmless then, since the pointer started as null.
    EXPECT_EQ(load_image(upper.c_str(), pixels, w, h, components, format), IMAGE_OK);
    EXPECT_EQ(components, 4u);
    EXPECT_EQ(format, 0x80000003u);
    std::free(pixels);
    std::remove(upper.c_str());
}

// Whatever the loader accepts, decompression reads only inside the loaded buffer
// (the sanitizer build checks the reads) and fills every level.
TEST_F(DdsFile, LoadedFilesDecompress)
{
    struct Case {
        const char* fourcc;
        uint32_t w, h, mips;
    };
    // The sides are chosen to leave partly used blocks and chains where one side reaches 1 before
    // the other. 1 x 9 halves to 1 x 4, 1 x 2 and 1 x 1. 7 x 3 has only three levels, fewer than
    // the 5 its header claims.
    const Case cases[] = {
        {"DXT1", 1, 1, 0}, {"DXT1", 6, 6, 0}, {"DXT3", 2, 2, 0}, {"DXT5", 5, 3, 0},
        {"DXT5", 7, 3, 5}, {"DXT1", 1, 9, 4}, {"DXT3", 16, 16, 5}, {"DXT1", 8, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fourcc << " " << c.w << "x" << c.h << " mips " << c.mips);
        Bytes file = dds_header(c.fourcc, c.w, c.h, c.mips);
        append_data(file, 2);  // short: only colour 0 of the first DXT1 block is there
        write(file);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, components = 0, format = 0;
        ASSERT_EQ(load_dds(m_path.c_str(), pixels, w, h, components, format), IMAGE_OK);
        // The chain bit is taken before decompression, which rewrites the format word in place.
        // Afterwards that bit must be all that is left of it.
        const uint32_t chain = format & IMAGE_MIPMAPS;
        ASSERT_EQ(decompress_dxt(pixels, w, h, components, format), IMAGE_OK);
        EXPECT_EQ(format, chain);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // Past the first block everything decodes from zeroed blocks: black.
        const size_t size = mip_chain_size(w, h, components);
        // A single level of at most 4 x 4 is one block, and its colour comes from the two data
        // bytes, so black cannot be expected there. In the other cases the last pixel lies in a
        // later, zeroed block. The index is that of the pixel's first channel.
        if (chain || c.w > 4 || c.h > 4) {
            EXPECT_EQ(pixels[size - components], 0);
        }
        std::free(pixels);
    }
}

// ---- uncompressed files ----

TEST_F(DdsFile, UncompressedLayouts)
{
    struct Case {
        const char* name;
        uint32_t w, h, mips, flags, bits;
        std::array<uint32_t, 4> masks;
        uint32_t components;
        std::array<size_t, 4> offset;   // stored byte of red, green, blue, alpha
        uint32_t format;
        size_t pixels;                   // delivered, all levels
    };
    // Alpha is delivered only when the flag and a mask are both there. The cases with one of the
    // two missing expect 3 channels, although each pixel takes 4 bytes in the file.
    const uint32_t rgb = FLAG_RGB, rgba = FLAG_RGB | FLAG_ALPHA;
    const Case cases[] = {
        {"24-bit BGR, as ImageMagick writes it", 5, 3, 1, rgb, 24, MASKS_BGR, 3, {2, 1, 0, 0}, IMAGE_PLAIN, 15},
        {"24-bit RGB", 5, 3, 0, rgb, 24, MASKS_RGB, 3, {0, 1, 2, 0}, IMAGE_PLAIN, 15},
        {"32-bit BGRA", 3, 5, 1, rgba, 32, MASKS_BGRA, 4, {2, 1, 0, 3}, IMAGE_PLAIN, 15},
        {"32-bit RGBA", 3, 5, 1, rgba, 32, MASKS_RGBA, 4, {0, 1, 2, 3}, IMAGE_PLAIN, 15},
        {"32-bit with alpha first", 2, 2, 1, rgba, 32, MASKS_ARGB, 4, {1, 2, 3, 0}, IMAGE_PLAIN, 4},
        {"32-bit BGRX: no alpha flag", 3, 2, 1, rgb, 32, MASKS_BGRA, 3, {2, 1, 0, 0}, IMAGE_PLAIN, 6},
        {"alpha flag without an alpha mask", 3, 2, 1, rgba, 32, MASKS_BGR, 3, {2, 1, 0, 0}, IMAGE_PLAIN, 6},
        {"whole chain", 4, 2, 3, rgba, 32, MASKS_BGRA, 4, {2, 1, 0, 3}, IMAGE_PLAIN | IMAGE_MIPMAPS, 8 + 2 + 1},
        {"count above the levels", 4, 2, 9, rgb, 24, MASKS_BGR, 3, {2, 1, 0, 0}, IMAGE_PLAIN | IMAGE_MIPMAPS, 11},
        {"chain of 1 x 7", 1, 7, 3, rgb, 24, MASKS_RGB, 3, {0, 1, 2, 0}, IMAGE_PLAIN | IMAGE_MIPMAPS, 7 + 3 + 1},
        // Two of the four levels: the first level alone, the upload makes the rest.
        {"chain stopping short", 8, 8, 2, rgb, 24, MASKS_BGR, 3, {2, 1, 0, 0}, IMAGE_PLAIN, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = rgb_header(c.w, c.h, c.mips, c.flags, c.bits, c.masks);
        // The stride in the file can differ from the stride in the buffer. For 32-bit BGRX, red of
        // pixel 1 is read from file byte 128 + 4 + 2 = 134 and must be at pixels[3].
        const size_t stored = c.bits / 8;
        append_data(file, c.pixels * stored + 40);  // bytes past the data are not read
        write(file);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, components = 0, format = 0;
        ASSERT_EQ(load_dds(m_path.c_str(), pixels, w, h, components, format), IMAGE_OK);
        // A successful load must leave an empty reason, so that text from an earlier refusal is
        // not taken for this file's.
        EXPECT_STREQ(image_failure_reason(), "");
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // The channel count is the stride of the comparison below, so a wrong one has to stop the
        // test before the buffer is indexed with it.
        ASSERT_EQ(components, c.components);
        EXPECT_EQ(format, c.format);
        for (size_t i = 0; i < c.pixels; ++i)
            for (size_t k = 0; k < c.components; ++k)
                ASSERT_EQ(pixels[i * c.components + k], file[128 + i * stored + c.offset[k]])
                    << "pixel " << i << " channel " << k;
        std::free(pixels);
    }
}

// Conversion works on whole pixels. When the data ends inside a pixel, its leftover bytes are
// dropped and that pixel is zero like those after it.
TEST_F(DdsFile, UncompressedShortDataKeepsWholePixels)
{
    struct Case {
        const char* name;
        uint32_t mips, flags, bits;
        std::array<uint32_t, 4> masks;
        uint32_t components;
        size_t present, kept, bytes;   // file data bytes, delivered bytes from it, all delivered
    };
    // Every picture is 4 x 4. With 24 bits, 20 bytes hold six whole pixels, so 18 are kept, 2 are
    // dropped, and the rest up to 48 is zero. The RGBA-sized chain is 64 + 16 + 4 = 84 bytes, and
    // 72 of them reach two pixels into the second level.
    const Case cases[] = {
        {"converted: a pixel cut in two is left out", 0, FLAG_RGB, 24, MASKS_BGR, 3, 20, 18, 48},
        {"no data", 0, FLAG_RGB, 24, MASKS_BGR, 3, 0, 0, 48},
        {"stored as delivered", 0, FLAG_RGB | FLAG_ALPHA, 32, MASKS_RGBA, 4, 24, 24, 64},
        {"chain cut in its second level", 3, FLAG_RGB | FLAG_ALPHA, 32, MASKS_BGRA, 4, 72, 72, 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = rgb_header(4, 4, c.mips, c.flags, c.bits, c.masks);
        append_data(file, c.present);
        write(file);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, components = 0, format = 0;
        ASSERT_EQ(load_dds(m_path.c_str(), pixels, w, h, components, format), IMAGE_OK);
        ASSERT_EQ(components, c.components);
        // Checks that the last kept pixel was really delivered, which relies on the test data not
        // being zero at that place. With nothing kept, the index kept - 1 would wrap round to a
        // huge value.
        if (c.kept > 0) {
            EXPECT_NE(pixels[c.kept - 1], 0);
        }
        for (size_t i = c.kept; i < c.bytes; ++i) ASSERT_EQ(pixels[i], 0) << "byte " << i;
        std::free(pixels);
    }
}

// Besides the refusal itself, the text from image_failure_reason must start its message with the
// DDS prefix somewhere and contain the part named by the case. Only a part is compared, so the
// wording around it may change freely.
TEST_F(DdsFile, RefusalsSayWhy)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;   // a part of image_failure_reason()
    };
    Bytes dx10 = dds_header("DX10", 4, 4, 0);
    // Byte 80 holds the pixel format flags. The header helper leaves the four-character-code flag
    // out, so it is set here. The same DX10 code is also tried without it, and both must name
    // DX10.
    put32(dx10, 80, FLAG_FOUR_CC);
    Bytes dxt2 = dds_header("DXT2", 4, 4, 0);
    put32(dxt2, 80, FLAG_FOUR_CC);
    Bytes cube = rgb_header(4, 4, 0, FLAG_RGB, 24, MASKS_BGR);
    // Byte 112 is the second capability word. The loader counts the face bits in it, and the
    // message must give that count.
    put32(cube, 112, 0x200 | 0x400 | 0x800);  // two of the six faces
    Bytes volume = rgb_header(4, 4, 0, FLAG_RGB, 24, MASKS_BGR);
    put32(volume, 112, 0x200000);
    Bytes bad_magic = dds_header("DXT1", 4, 4, 0);
    bad_magic[0] = 'X';
    // The layouts refused here break one rule: each channel needs a whole byte of its own inside
    // the pixel. 5-6-5 has no whole bytes, two equal masks share one, and the ARGB masks put blue
    // in a fourth byte that a 24-bit pixel lacks. The side and byte limits are spelled out in the
    // expected texts, so changing IMAGE_MAX_SIDE means changing those texts too.
    const Case cases[] = {
        {"DX10 header", dx10, "DX10"},
        {"DX10 code without the flag", dds_header("DX10", 4, 4, 0), "DX10"},
        {"another block format", dxt2, "block format"},
        {"16-bit 5-6-5", rgb_header(4, 4, 0, FLAG_RGB, 16, {0xF800, 0x7E0, 0x1F, 0}), "layout"},
        {"8-bit", rgb_header(4, 4, 0, FLAG_RGB, 8, {0xE0, 0x1C, 0x3, 0}), "layout"},
        {"two channels in one byte", rgb_header(4, 4, 0, FLAG_RGB, 24, {0xFF, 0xFF, 0xFF00, 0}), "layout"},
        {"a mask of 4 bits", rgb_header(4, 4, 0, FLAG_RGB, 24, {0xF, 0xFF00, 0xFF0000, 0}), "layout"},
        {"a mask beyond 24 bits", rgb_header(4, 4, 0, FLAG_RGB, 24, MASKS_ARGB), "layout"},
        {"alpha sharing a byte", rgb_header(4, 4, 0, FLAG_RGB | FLAG_ALPHA, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF}),
         "layout"},
        {"luminance", rgb_header(4, 4, 0, FLAG_LUMINANCE, 8, {0xFF, 0, 0, 0}), "layout"},
        {"no pixel format at all", dds_header("\0\0\0\0", 4, 4, 0), "layout"},
        {"partial cube map", cube, "partial cube map (2 of 6 faces)"},
        {"volume", volume, "volume"},
        {"uncompressed of width 0", rgb_header(0, 4, 0, FLAG_RGB, 24, MASKS_BGR), "a side of 0 pixels"},
        {"uncompressed above the side limit", rgb_header(4, IMAGE_MAX_SIDE + 1, 0, FLAG_RGB, 24, MASKS_BGR),
         "16385 pixels high, above the limit of 16384"},
        // 16384 x 16384 x 4 is exactly 1 GiB; with its conversion buffer it is over.
        {"uncompressed above the byte limit", rgb_header(IMAGE_MAX_SIDE, IMAGE_MAX_SIDE, 0, FLAG_RGB | FLAG_ALPHA,
                                                         32, MASKS_BGRA), "bytes, above the limit of 1073741824"},
        {"wrong magic", bad_magic, "not a DDS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        append_data(file, 64);
        write(file);
        unsigned char marker = 0;
        unsigned char* pixels = &marker;
        uint32_t w = 0, h = 0, components = 0, format = 77;
        EXPECT_EQ(load_dds(m_path.c_str(), pixels, w, h, components, format), IMAGE_UNSUPPORTED);
        EXPECT_EQ(pixels, &marker);
        EXPECT_EQ(format, 77u);
        // strstr gives null when the part is not found, and the full reason is then printed with
        // the failure.
        EXPECT_NE(std::strstr(image_failure_reason(), "DDS: "), nullptr) << image_failure_reason();
        EXPECT_NE(std::strstr(image_failure_reason(), c.reason), nullptr) << image_failure_reason();
    }
}

// On Linux, fopen can open a directory for reading and only the reads fail. The loader has to
// notice this and answer as for a file it cannot open, not as for one with bad content.
TEST_F(DdsFile, DirectoryCannotBeOpened)
{
    const std::string dir = m_path + ".d.dds";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, components = 0, format = 0;
    EXPECT_EQ(load_dds(dir.c_str(), pixels, w, h, components, format), IMAGE_CANNOT_OPEN);
    EXPECT_EQ(pixels, nullptr);
    rmdir(dir.c_str());
}

// ---- limits a caller sets, and memory a file costs ----

TEST_F(DdsFile, SetLimitsRefuseBeforeAllocating)
{
    struct Case {
        const char* name;
        Bytes file;
        // A 0 here or in max_bytes does not restrict, which lets each case test one limit alone.
        uint32_t maxSide;
        uint64_t max_bytes;
        int result;
    };
    // 8 x 8: DXT1 level 64 bytes, DXT1 chain 32 + 8 + 8 + 8; BGR 192 bytes converted
    // through a buffer of 192, RGBA 256 bytes read as they are.
    const Case cases[] = {
        {"DXT side at the limit", dds_header("DXT1", 8, 8, 0), 8, 0, IMAGE_OK},
        {"DXT side above the limit", dds_header("DXT1", 8, 8, 0), 7, 0, IMAGE_UNSUPPORTED},
        {"DXT level just fits", dds_header("DXT1", 8, 8, 0), 0, 64, IMAGE_OK},
        {"DXT level one byte over", dds_header("DXT1", 8, 8, 0), 0, 63, IMAGE_UNSUPPORTED},
        {"DXT chain just fits", dds_header("DXT1", 8, 8, 4), 0, 56, IMAGE_OK},
        {"DXT chain one byte over", dds_header("DXT1", 8, 8, 4), 0, 55, IMAGE_UNSUPPORTED},
        {"BGR side above the limit", rgb_header(8, 8, 0, FLAG_RGB, 24, MASKS_BGR), 4, 0, IMAGE_UNSUPPORTED},
        {"BGR with its buffer just fits", rgb_header(8, 8, 0, FLAG_RGB, 24, MASKS_BGR), 0, 384, IMAGE_OK},
        {"BGR with its buffer one byte over", rgb_header(8, 8, 0, FLAG_RGB, 24, MASKS_BGR), 0, 383, IMAGE_UNSUPPORTED},
        {"RGBA just fits", rgb_header(8, 8, 0, FLAG_RGB | FLAG_ALPHA, 32, MASKS_RGBA), 0, 256, IMAGE_OK},
        {"RGBA one byte over", rgb_header(8, 8, 0, FLAG_RGB | FLAG_ALPHA, 32, MASKS_RGBA), 0, 255, IMAGE_UNSUPPORTED},
        {"RGBA chain one byte over", rgb_header(8, 8, 4, FLAG_RGB | FLAG_ALPHA, 32, MASKS_RGBA), 0, 339, IMAGE_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        // More than the 340 bytes the largest case needs, so no result depends on short data.
        append_data(file, 400);
        write(file);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, components = 0, format = 0;
        // The limits outlive the call. They are put back right after the load and before any
        // check, so that neither the next case nor another test runs under them.
        image_set_limits(c.maxSide, c.max_bytes);
        const int result = load_dds(m_path.c_str(), pixels, w, h, components, format);
        image_set_limits(0, 0);
        EXPECT_EQ(result, c.result);
        // A refused load leaves the pointer null, and freeing null does nothing.
        std::free(pixels);
    }
}

// A short file must not cost the memory its header claims. The buffer may be reserved at full
// size, but pages that are never written do not count as resident.
TEST_F(DdsFile, TinyFileClaimingAHugePictureTouchesLittle)
{
    if (!peak_growth_is_measurable()) GTEST_SKIP() << "peak resident size cannot be measured here";
    struct Case {
        const char* name;
        Bytes file;   // each claims 256 MiB or more and holds 128 bytes of header and 4 of data
    } cases[] = {
        {"DXT5 16384 x 16384", dds_header("DXT5", 16384, 16384, 0)},
        {"DXT1 chain from 16384 x 16384", dds_header("DXT1", 16384, 16384, 15)},
        {"BGRA 8192 x 8192", rgb_header(8192, 8192, 0, FLAG_RGB | FLAG_ALPHA, 32, MASKS_BGRA)},
        {"RGBA 8192 x 8192", rgb_header(8192, 8192, 0, FLAG_RGB | FLAG_ALPHA, 32, MASKS_RGBA)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        append_data(file, 4);
        write(file);
        // The load is measured in a child process, so the peak of earlier tests does not hide its
        // growth. A negative result means that the child did not load the file.
        const long growth = load_peak_growth_kb(load_dds, m_path);
        ASSERT_GE(growth, 0) << "the child failed to load";
        // The bound is 8 MiB, while DXT5 at 16384 x 16384 claims 256 MiB. Writing zeros over the
        // whole buffer, or converting pixels the file does not have, would exceed it by far.
        EXPECT_LT(growth, 8 * 1024) << "peak grew by " << growth << " KiB";
    }
}

// ---- files ImageMagick writes, against Pillow ----

Bytes read_file(const std::string& path)
{
    Bytes bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    unsigned char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

// A failed ASSERT returns from this helper only and not from the test that called it, though the
// test is still marked as failed.
void write_file(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// What Pillow makes of one file.
struct PillowImage {
    // The channel count is the length of Pillow's mode name: RGB gives 3, RGBA gives 4.
    int components = 0, width = 0, height = 0;
    Bytes pixels;
};

// Pillow's decode of each file; false when Pillow fails.
bool pillow_decode(const std::string& python, const std::vector<std::string>& files,
                   std::vector<PillowImage>& images)
{
    // The script stands between single quotes for the shell, so it may use only double quotes
    // itself. The file names follow unquoted and are split at spaces, so the paths must not
    // contain any. The script writes the raw pixels next to each file and prints one line per
    // file, such as 3 64 32.
    std::string command = python + " -c '"
        "import sys\n"
        "from PIL import Image\n"
        "for name in sys.argv[1:]:\n"
        "    im = Image.open(name)\n"
        "    open(name + \".pillow\", \"wb\").write(im.tobytes())\n"
        "    print(len(im.mode), im.size[0], im.size[1])\n"
        "'";
    for (const std::string& f : files) command += " " + f;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    images.clear();
    for (PillowImage i; std::fscanf(p, "%d %d %d", &i.components, &i.width, &i.height) == 3;)
        images.push_back(i);
    // pclose comes first in the condition so that it runs in every case. It waits for Python to
    // end, after which the pixel files are complete and can be read. Fewer lines than files counts
    // as a failure too.
    if (pclose(p) != 0 || images.size() != files.size()) return false;
    for (size_t k = 0; k < files.size(); ++k) images[k].pixels = read_file(files[k] + ".pillow");
    return true;
}

// A picture with smooth and noisy parts, as binary PPM, or PAM with a varying alpha.
Bytes source_picture(int w, int h, bool alpha)
{
    const std::string head = alpha ? "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                                         "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                                   : "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    // A fixed seed gives the same picture on every run. The multiplication wraps, which is well
    // defined for unsigned values.
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            b.push_back((unsigned char)(x * 255 / w));
            b.push_back((unsigned char)(y * 255 / h));
            // The top four bits of the noise add 0 to 15, and the cast wraps modulo 256. At x =
            // 63, y = 0 with noise 15 the sum 267 becomes 11, which gives the picture some hard
            // edges.
            b.push_back((unsigned char)((x ^ y) * 4 + (noise >> 28)));
            if (alpha) b.push_back((unsigned char)((x + y) * 255 / (w + h)));
        }
    return b;
}

// ImageMagick writes a DDS file, the loader reads it, and DXT data is decompressed. The file is
// then cut into one file per level for Pillow, and the two decodes are compared channel by
// channel. Without either tool the test is skipped.
TEST_F(DdsFile, ImageMagickVariantsMatchPillow)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string python = pillow_python();
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
    const std::string dir = m_path + ".im";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string opaque = dir + "/opaque.ppm", alpha = dir + "/alpha.pam", odd = dir + "/odd.ppm";
    write_file(opaque, source_picture(64, 32, false));
    write_file(alpha, source_picture(64, 32, true));
    write_file(odd, source_picture(37, 21, false));

    struct Case {
        const char* name;
        const char* compression;
        const std::string* source;
        bool mips;
        uint32_t components, format;
        // DXT decoders differ: ours widens 5-6-5 by shifting (31 gives 248, Pillow 255).
        int colour_tolerance, alpha_tolerance;
    };
    const Case cases[] = {
        {"none, 24-bit", "none", &opaque, false, 3, IMAGE_PLAIN, 0, 0},
        {"none, 24-bit, mips", "none", &opaque, true, 3, IMAGE_PLAIN | IMAGE_MIPMAPS, 0, 0},
        {"none, 32-bit", "none", &alpha, false, 4, IMAGE_PLAIN, 0, 0},
        {"none, 32-bit, mips", "none", &alpha, true, 4, IMAGE_PLAIN | IMAGE_MIPMAPS, 0, 0},
        {"none, odd sides", "none", &odd, false, 3, IMAGE_PLAIN, 0, 0},
        {"dxt1", "dxt1", &opaque, false, 3, IMAGE_DXT1, 8, 0},
        {"dxt1, mips", "dxt1", &opaque, true, 3, IMAGE_DXT1 | IMAGE_MIPMAPS, 8, 0},
        {"dxt1, odd sides", "dxt1", &odd, false, 3, IMAGE_DXT1, 8, 0},
        {"dxt5", "dxt5", &alpha, false, 4, IMAGE_DXT5, 8, 2},
        {"dxt5, mips", "dxt5", &alpha, true, 4, IMAGE_DXT5 | IMAGE_MIPMAPS, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index names its file. This works only because c is a reference into the
        // array; with a copy the subtraction would be meaningless.
        const std::string out = dir + "/" + std::to_string(&c - cases) + ".dds";
        // Leaving the define out lets ImageMagick write its chain, and a count of 0 suppresses it.
        const std::string command = convert + " " + *c.source + " -define dds:compression=" + c.compression +
                                    (c.mips ? "" : " -define dds:mipmaps=0") + " " + out + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Bytes file = read_file(out);
        // The header is read and copied below, so its 128 bytes have to be there.
        ASSERT_GE(file.size(), 128u);

        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, components = 0, format = 0;
        ASSERT_EQ(load_dds(out.c_str(), pixels, w, h, components, format), IMAGE_OK);
        EXPECT_EQ(components, c.components);
        ASSERT_EQ(format, c.format);
        if (image_kind(format) != IMAGE_PLAIN) {
            ASSERT_EQ(decompress_dxt(pixels, w, h, components, format), IMAGE_OK);
        }

        // Each stored level as a file of its own, for Pillow, which reads only the first.
        const uint32_t kind = image_kind(c.format);
        const uint32_t stored = kind != IMAGE_PLAIN ? 0 : header_bits(file) / 8;
        std::vector<std::string> levels;
        std::vector<std::array<uint32_t, 2>> sides;
        size_t at = 128;
        // Each side halves on its own and stops at 1, so 64 x 32 passes through 2 x 1 to 1 x 1 in
        // seven levels.
        for (uint32_t lw = w, lh = h;; lw = lw > 1 ? lw / 2 : 1, lh = lh > 1 ? lh / 2 : 1) {
            // DXT levels are counted in blocks, with part blocks rounded up: 37 x 21 is 10 x 6
            // blocks, or 480 bytes of DXT1. Uncompressed levels have no padding between rows.
            const size_t n = kind != IMAGE_PLAIN ? size_t(dxt_level_bytes(lw, lh, kind)) : size_t(lw) * lh * stored;
            // Checked before the copy, since iterators beyond the end of the file would be
            // undefined.
            ASSERT_LE(at + n, file.size());
            // The first level keeps ImageMagick's header, so Pillow reads its sides there.
            Bytes level(file.begin(), file.begin() + 128);
            if (!levels.empty()) {
                // The height comes before the width in a DDS header.
                put32(level, 12, lh);
                put32(level, 16, lw);
            }
            // Each new file holds one level, so the count it took over from ImageMagick is set to
            // 1.
            put32(level, 28, 1);
            level.insert(level.end(), file.begin() + long(at), file.begin() + long(at + n));
            levels.push_back(out + "." + std::to_string(levels.size()));
            write_file(levels.back(), level);
            sides.push_back({lw, lh});
            at += n;
            if (!c.mips || (lw == 1 && lh == 1)) break;
        }
        if (c.mips) {
            EXPECT_EQ(at, file.size()) << "the chain is the rest of the file";
        }

        std::vector<PillowImage> expected;
        ASSERT_TRUE(pillow_decode(python, levels, expected));
        // The loaded levels lie back to back in one buffer, whereas Pillow's are separate. This is
        // where the current level starts in ours.
        size_t offset = 0;
        for (size_t k = 0; k < levels.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "level " << k);
            const size_t count = size_t(sides[k][0]) * sides[k][1];
            // Pillow may decode DXT1 to four channels where the loader gives three. Its pixels are
            // therefore stepped through with its own count, and the counts have to agree only for
            // uncompressed files.
            const int theirs = expected[k].components;
            ASSERT_EQ(expected[k].width, int(sides[k][0]));
            ASSERT_EQ(expected[k].height, int(sides[k][1]));
            ASSERT_EQ(expected[k].pixels.size(), count * size_t(theirs));
            if (kind == IMAGE_PLAIN) {
                ASSERT_EQ(theirs, int(components));
            }
            int worst_colour = 0, worst_alpha = 0;
            for (size_t i = 0; i < count; ++i)
                for (size_t ch = 0; ch < components; ++ch) {
                    const int d = std::abs(int(pixels[offset + i * components + ch]) - int(expected[k].pixels[i * theirs + ch]));
                    // With three channels this never picks alpha, so the worst alpha stays 0 and
                    // passes its check.
                    int& worst = ch == 3 ? worst_alpha : worst_colour;
                    worst = std::max(worst, d);
                }
            EXPECT_LE(worst_colour, c.colour_tolerance);
            EXPECT_LE(worst_alpha, c.alpha_tolerance);
            offset += count * components;
        }
        std::free(pixels);
        // Everything written into the directory has to go, because rmdir removes only an empty
        // one.
        for (const std::string& l : levels) {
            std::remove(l.c_str());
            std::remove((l + ".pillow").c_str());
        }
        std::remove(out.c_str());
    }
    for (const std::string* s : {&opaque, &alpha, &odd}) std::remove(s->c_str());
    rmdir(dir.c_str());
}

}  // namespace
