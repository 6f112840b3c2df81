// DDS loading from small files written by the test: header fields, buffer sizes and
// format words, truncated data, refused headers, and decompression of what was loaded.
#include "image/dds.h"
#include "image/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Stores v low byte first by shifting, so the file is the same on any host byte order. The vector
// must already hold at + 4 bytes, because operator[] does not grow it.
void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = (unsigned char)(v >> (8 * i));
}

// Magic and header; the block data follows at offset 128.
Bytes dds_header(const char* fourcc, uint32_t w, uint32_t h, uint32_t mips)
{
    // Fields not set below stay zero. Height comes before width in the header, at 12 and 16, so
    // swapping the two would show only in the non-square cases.
    Bytes b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    // The header's own size, which leaves out the four magic bytes: 4 + 124 = 128.
    put32(b, 4, 124);
    put32(b, 12, h);
    put32(b, 16, w);
    put32(b, 28, mips);
    // Copies exactly four bytes and no terminator, so a code made of zero bytes works too.
    std::memcpy(b.data() + 84, fourcc, 4);
    return b;
}

// Block data whose byte i is (i * 7 + 1) & 255, so misplaced bytes show.
void append_data(Bytes& file, size_t n)
{
    // The first zero byte comes at i = 73 (511 + 1 = 512), so in shorter data a lost byte cannot
    // pass for the zero fill.
    for (size_t i = 0; i < n; ++i)
        file.push_back((unsigned char)(i * 7 + 1));
}

// Gives each test one scratch path. The process id in the name keeps test processes that run at
// the same time from overwriting each other's file.
class DdsFile : public testing::Test {
protected:
    std::string path_ = testing::TempDir() + "dds_load_test_" + std::to_string(getpid()) + ".dds";

    // The ASSERT macros need a void function and return from this helper alone; after a failed
    // write the calling test still goes on.
    void write(const Bytes& bytes)
    {
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    // Runs after a failed assertion as well. The result of remove is ignored because some tests
    // never create the file.
    void TearDown() override { std::remove(path_.c_str()); }
};

TEST_F(DdsFile, BufferSizeAndFormatWord)
{
    struct Case {
        const char* name;
        const char* fourcc;
        uint32_t w, h, mips;
        uint32_t components, format;
        size_t bytes;
    };
    // The low bits of the format word give the block kind and the top bit marks a mip chain. For
    // 256 x 256 DXT1 the levels take 4096 + 1024 + 256 + 64 + 16 + 4 + 1 + 1 + 1 = 5463 blocks of
    // 8 bytes, which is 43704.
    const Case cases[] = {
        {"dxt1 chain from 256", "DXT1", 256, 256, 9, 3, 0x80000001u, 43704},
        {"dxt5 chain from 256", "DXT5", 256, 256, 9, 4, 0x80000003u, 87408},
        {"dxt3 chain from 4", "DXT3", 4, 4, 3, 4, 0x80000002u, 48},
        {"count 2 still means the whole chain", "DXT1", 4, 4, 2, 3, 0x80000001u, 24},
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
        ASSERT_EQ(load_dds(path_.c_str(), pixels, w, h, components, format), IMAGE_OK);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(components, c.components);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(std::memcmp(pixels, file.data() + 128, c.bytes), 0);
        // The buffer belongs to the caller and is released with free, once per case.
        std::free(pixels);
    }
}

TEST_F(DdsFile, ShortDataIsKeptAndTheRestIsZero)
{
    struct Case {
        const char* name;
        uint32_t mips;
        size_t present, bytes;
    };
    // A single 8 x 8 DXT1 level gets width x height = 64 bytes although its four blocks fill just
    // 32. File bytes beyond the blocks are therefore expected in the buffer too, up to 64.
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
        ASSERT_EQ(load_dds(path_.c_str(), pixels, w, h, components, format), IMAGE_OK);
        EXPECT_EQ(std::memcmp(pixels, file.data() + 128, c.present), 0);
        // Starts right after the last byte the file supplied; in the chain case that is bytes 50
        // to 55.
        for (size_t i = c.present; i < c.bytes; ++i)
            ASSERT_EQ(pixels[i], 0) << "byte " << i;
        std::free(pixels);
    }
}

TEST_F(DdsFile, RefusedFiles)
{
    struct Case {
        const char* name;
        Bytes file;
        // Shows how far the loader got: a wrong magic leaves 0, an unknown code gives 4, and a
        // DXT1 file with a refused side gives 3, so the code is handled before the sides are
        // checked.
        uint32_t components;  // written before the refusal, 0 when not
    };
    Bytes bad_magic = dds_header("DXT1", 4, 4, 0);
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
        // The address of a local serves as a sentinel: a refusal must leave the caller's pointer
        // alone, neither replaced nor set to null. There is nothing to free here, and format
        // starts at 77 so that any write to it shows.
        unsigned char marker = 0;
        unsigned char* pixels = &marker;
        uint32_t w = 0, h = 0, components = 0, format = 77;
        EXPECT_EQ(load_dds(path_.c_str(), pixels, w, h, components, format), IMAGE_UNSUPPORTED);
        EXPECT_EQ(pixels, &marker);
        EXPECT_EQ(format, 77u);
        EXPECT_EQ(components, c.components);
    }
}

TEST_F(DdsFile, MissingFileCannotOpen)
{
    unsigned char marker = 0;
    unsigned char* pixels = &marker;
    uint32_t w = 0, h = 0, components = 0, format = 0;
    // The joined string is a temporary that lives until the end of the full expression, so c_str()
    // stays valid during the call.
    EXPECT_EQ(load_dds((path_ + ".missing").c_str(), pixels, w, h, components, format),
              IMAGE_CANNOT_OPEN);
    EXPECT_EQ(pixels, &marker);
}

TEST_F(DdsFile, DispatchedByExtensionAnyCase)
{
    // Three levels, 4 x 4, 2 x 2 and 1 x 1, take one 16-byte DXT5 block each, hence the 48 bytes
    // below.
    Bytes file = dds_header("DXT5", 4, 4, 3);
    append_data(file, 48);
    // The fixture removes path_ and not this second file, so the test deletes it itself at the
    // end.
    const std::string upper = path_ + ".DDS";
    FILE* f = std::fopen(upper.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, components = 0, format = 0;
    // Goes through load_image, which has to pick the DDS loader from the upper-case ending.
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
    // Mixes sides below one block, sides that are not multiples of 4, non-square chains and whole
    // blocks, with and without mip levels.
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
        ASSERT_EQ(load_dds(path_.c_str(), pixels, w, h, components, format), IMAGE_OK);
        // Saved before the call because decompression rewrites format: the block kind is cleared
        // and the chain flag must survive.
        const uint32_t chain = format & IMAGE_MIPMAPS;
        ASSERT_EQ(decompress_dxt(pixels, w, h, components, format), IMAGE_OK);
        EXPECT_EQ(format, chain);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // Past the first block everything decodes from zeroed blocks: black.
        const size_t size = mip_chain_size(w, h, components);
        // Looks at the first component of the very last pixel, which lies in the smallest level. A
        // lone block is left out, since its colour need not be black: the two DXT1 bytes 1 and 8
        // form 0x0801, whose red field is 1.
        if (chain || c.w > 4 || c.h > 4) {
            EXPECT_EQ(pixels[size - components], 0);
        }
        std::free(pixels);
    }
}

}  // namespace
