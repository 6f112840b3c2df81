// Tests of the GIF reader: the LZW decoder against a plain reference on good and
// damaged streams, files from giflib and ImageMagick against giflib's own decoder and
// Pillow, small hand-made files for placement, colour tables, GIF89a extensions and
// transparency, limits and bad input, and the memory a file claiming a large picture costs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/gif_fixtures.h"
#include "image/app_alloc.h"
#include "image/gif.h"
#include <spotlights/image.h>
#include "support/loaded.h"
#include "support/lzw_reference.h"
#include "support/external_tools.h"
#include "support/peak_memory.h"

using giffix::Bytes;

namespace {

// Goes through a real file, as load_gif takes a path. If the file cannot be written, the caller
// gets a default Loaded. For each refused file it also checks that no pixels were handed over.
Loaded load_bytes(const std::string& name, const Bytes& file)
{
    const std::string p = giffix::path(name);
    if (!giffix::write_file(p, file)) return Loaded();
    const Loaded out = load_with(load_gif, p);
    if (out.result != IMAGE_OK) {
        EXPECT_FALSE(out.handedOver) << name;
    }
    return out;
}

// Colour k of table `seed` as giffix::put_table writes it.
Bytes colour(int k, int seed)
{
    // The same formula as the tables in the test files, so expected colours need no decoding. Seed
    // 0 stands for the global table and 1 for a local one: entry 1 is 17, 197, 65 in the first and
    // 18, 198, 66 in the second. Large k wraps around in each byte.
    return {uint8_t(10 + k * 7 + seed), uint8_t(200 - k * 3 + seed), uint8_t(60 + k * 5 + seed)};
}

// What a pixel shows when its index has no table entry, or when there is no table.
const Bytes BLACK = {0, 0, 0};

// Only for pictures of 3 components; pixel_of below handles those with alpha.
Bytes pixel(const Loaded& l, uint32_t x, uint32_t y)
{
    // The product is taken in size_t, so a large picture cannot overflow 32 bits.
    const size_t at = (size_t(y) * l.width + x) * 3;
    return Bytes(l.pixels.begin() + long(at), l.pixels.begin() + long(at + 3));
}

// Built from the vector's own pointer and length, starting at position 0. Callers keep the bytes
// in a named variable for as long as they use the cursor.
ByteCursor open_memory(const Bytes& bytes) { return ByteCursor{{bytes.data(), bytes.size()}, 0}; }

// Pixel (x, y) of a loaded picture with its own component count.
Bytes pixel_of(const Loaded& l, uint32_t x, uint32_t y)
{
    const size_t at = (size_t(y) * l.width + x) * l.components;
    return Bytes(l.pixels.begin() + long(at), l.pixels.begin() + long(at + l.components));
}

Bytes with_alpha(const Bytes& rgb, uint8_t alpha)
{
    Bytes out = rgb;
    out.push_back(alpha);
    return out;
}

void put_bytes(Bytes& file, const Bytes& more) { file.insert(file.end(), more.begin(), more.end()); }

// The left side is taken by value, so chaining the constant blocks below builds a new sequence and
// leaves them unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    put_bytes(a, b);
    return a;
}

// Graphic control extension: packed byte (bit 0 = transparent index given), delay, index.
Bytes control_block(uint8_t packed, uint8_t index, uint8_t length = 4)
{
    // A length other than 4 makes a block of unusual size on purpose. With 3 the transparent index
    // is missing, and with 6 two zero bytes follow it; the length byte agrees with the bytes
    // written in both cases.
    Bytes b = {'!', 0xF9, length};
    const Bytes fields = {packed, 10, 0, index};
    for (uint8_t k = 0; k < length; ++k) b.push_back(k < 4 ? fields[k] : 0);
    b.push_back(0);
    return b;
}

// One sub-block of 3 characters, then the zero that ends the extension.
const Bytes COMMENT = {'!', 0xFE, 3, 'a', 'b', 'c', 0};
// The NETSCAPE2.0 application block with a repeat count of 0.
const Bytes LOOPING = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
// A 12-byte header followed by a text sub-block. Plain text is itself something to draw, so it
// uses up a control block that stands before it.
const Bytes PLAIN_TEXT = {'!', 0x01, 12, 0, 0, 0, 0, 4, 0, 1, 0, 1, 1, 0, 1, 2, 'h', 'i', 0};

// ---- LZW decoder ----

TEST(GifLzw, KnownCodeStreams)
{
    // Minimum code size 2; codes clear, 1, 6, end at 3 bits: code 6 is the previous
    // string followed by its own first pixel.
    struct Case {
        const char* name;
        // Splitting the same three pixels differently must give the same bytes.
        std::vector<int> rows;   // row lengths decoded one after another
        Bytes expected;          // all rows concatenated
    } cases[] = {
        {"one row of 3", {3}, {1, 1, 1}},
        {"rows of 2 and 1 carry a pending pixel", {2, 1}, {1, 1, 1}},
        {"rows of 1, 1, 1", {1, 1, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        // Codes are packed from the lowest bit up. 0x8C gives 4 (clear) and 1, its top two bits
        // join the lowest bit of 0x0B to make 6, and the next three bits are 5 (end). The leading
        // 2s are the code size and the block length.
        Bytes stream = {0x02, 0x02, 0x8C, 0x0B, 0x00, ';'};
        ByteCursor f = open_memory(stream);
        auto* lzw = static_cast<GifLzw*>(gif_zero_alloc(sizeof(GifLzw)));
        gif_lzw_init(f, lzw);
        Bytes got;
        for (int length : c.rows) {
            // With rows of 2 and 1, code 6 yields two pixels but only one fits the first row. The
            // decoder has to hold the other until the next call.
            Bytes row(size_t(length), 0);
            gif_lzw_decode_row(f, lzw, row.data(), length);
            got.insert(got.end(), row.begin(), row.end());
        }
        EXPECT_EQ(got, c.expected) << c.name;
        // Draining passes over the rest of the image's blocks, including the zero terminator, so
        // the cursor stands on the next block of the file.
        gif_lzw_drain(f, lzw);
        EXPECT_EQ(f.next(), ';') << c.name << ": drain stops after the terminator";
        gif_lzw_free(lzw);
    }
}

TEST(GifLzw, EndCodeAndAbandonedRows)
{
    struct Case {
        const char* name;
        // For a minimum code size of 2, code 4 is clear and 5 is end; the first string slot is 6.
        std::vector<int> codes;
        int length;
        Bytes expected;
        // The decoder's return value: false means the row was given up before its end.
        bool completed;
    } cases[] = {
        // An end code with one pixel left finishes the row, that pixel staying 0.
        {"end code on the last pixel", {4, 3, 2, 5}, 3, {3, 2, 0}, true},
        {"end code earlier abandons", {4, 3, 5}, 3, {3, 0, 0}, false},
        // Code 7 is two beyond the slot being defined (6).
        {"code not yet defined", {4, 3, 7, 1}, 3, {3, 0, 0}, false},
    };
    for (const Case& c : cases) {
        giffix::CodeWriter w(2);
        for (int code : c.codes) w.put(code);
        // The minimum code size comes ahead of the sub-blocks, as it does in a file.
        Bytes stream{2};
        const Bytes blocks = giffix::sub_blocks(w.finish());
        stream.insert(stream.end(), blocks.begin(), blocks.end());
        ByteCursor f = open_memory(stream);
        auto* lzw = static_cast<GifLzw*>(gif_zero_alloc(sizeof(GifLzw)));
        gif_lzw_init(f, lzw);
        // The row starts as zeros, so zeros at the end of an expected row are pixels the decoder
        // did not write.
        Bytes row(size_t(c.length), 0);
        EXPECT_EQ(gif_lzw_decode_row(f, lzw, row.data(), c.length), c.completed) << c.name;
        EXPECT_EQ(row, c.expected) << c.name;
        gif_lzw_free(lzw);
    }
}

TEST(GifLzw, CodeWidthGrowsAfterSlot511)
{
    // Minimum code size 8: 9-bit codes up to the one defining slot 511, 10 bits after.
    Bytes stream = {8, 0};
    // The stream is a code size and an empty block, so there is no data at all. Missing bits read
    // as zero, and code 0 is a valid literal, which lets the table grow without a long stream.
    ByteCursor f = open_memory(stream);
    auto* lzw = static_cast<GifLzw*>(gif_zero_alloc(sizeof(GifLzw)));
    gif_lzw_init(f, lzw);
    EXPECT_EQ(lzw->codeWidth, 9);
    // The k-th code after a clear defines slot 256 + k and leaves next code at 258 + k.
    for (int k = 1; k < 255; ++k) gif_lzw_read_code(f, lzw);
    // After 254 codes the next code is 258 + 254 = 512, and the width has not changed yet.
    EXPECT_EQ(lzw->nextCode, 512);
    EXPECT_EQ(lzw->codeWidth, 9) << "up to the code before the one defining slot 511";
    // The 255th code defines slot 256 + 255 = 511, the last one 9 bits can name, so the width must
    // grow right after it. One code earlier or later and the rest of the stream would be misread.
    gif_lzw_read_code(f, lzw);
    EXPECT_EQ(lzw->nextCode, 513);
    EXPECT_EQ(lzw->codeWidth, 10);
    gif_lzw_free(lzw);
}

// The fast decoder must give the reference's bytes on every row, good stream or not,
// and leave the same state behind.
void expect_same_as_reference(const Bytes& stream, std::mt19937& rng, int max_row, const std::string& what)
{
    // The reference and the fast decoder read equal copies of the stream, side by side, one row at
    // a time.
    lzwref::Decoder ref;
    ref.init(stream);
    Bytes copy = stream;
    ByteCursor f = open_memory(copy);
    auto* lzw = static_cast<GifLzw*>(gif_zero_alloc(sizeof(GifLzw)));
    gif_lzw_init(f, lzw);
    std::uniform_int_distribution<int> row_length(1, max_row);
    // Up to 400 rows from the same state, so an error that only shows after an abandoned row or a
    // carried string still has rows left in which to appear.
    for (int r = 0; r < 400; ++r) {
        const int length = row_length(rng);
        // Both rows start as zeros, so pixels left unwritten by an abandoned row compare equal,
        // and a stray write by one decoder shows.
        Bytes expected(size_t(length), 0), got(size_t(length), 0);
        const bool ref_done = ref.decode_row(expected.data(), length);
        const bool done = gif_lzw_decode_row(f, lzw, got.data(), length);
        // Pixels are compared before the check for the end of data, so they must match on each row
        // reached, even when the state is no longer compared.
        ASSERT_EQ(got, expected) << what << ", row " << r << " of length " << length;
        // From here on only zero codes remain, and the state no longer shows.
        if (ref.endOfData && ref.bits == 0 && ref.pending == 0) break;
        ASSERT_EQ(done, ref_done) << what << ", row " << r;
        // A difference in pending pixels or table state might not show until many rows later.
        // Comparing the state after each row ties a failure to the row that caused it.
        ASSERT_EQ(lzw->pending, ref.pending) << what << ", row " << r;
        ASSERT_EQ(lzw->previousCode, ref.previous) << what << ", row " << r;
        ASSERT_EQ(lzw->nextCode, ref.next) << what << ", row " << r;
    }
    gif_lzw_free(lzw);
}

Bytes random_indices(std::mt19937& rng, size_t count, int colours, int run)
{
    Bytes out;
    // Longer runs make the encoder build longer strings, which is what stresses strings that cross
    // row ends.
    std::uniform_int_distribution<int> pick(0, colours - 1), len(1, run);
    while (out.size() < count) {
        const int v = pick(rng);
        // The size is tested inside the run as well, so the last run is cut short and exactly
        // count indices come out.
        for (int n = len(rng); n > 0 && out.size() < count; --n) out.push_back(uint8_t(v));
    }
    return out;
}

// Codes that look like LZW output but now and then name an undefined entry, end or
// clear early, or let the table run full: rows get abandoned with pixels pending.
Bytes random_code_stream(std::mt19937& rng, int minCodeSize, int count)
{
    giffix::CodeWriter w(minCodeSize);
    // Clear is the first code above the literals and end is clear + 1, so strings start at clear +
    // 2.
    const int clear = 1 << minCodeSize;
    std::uniform_int_distribution<int> percent(0, 99);
    w.put(clear);
    for (int n = 0; n < count; ++n) {
        const int roll = percent(rng);
        // The writer's next value runs two ahead of the last complete string, hence the 2. Codes
        // have at most 12 bits, so 4095 is the highest slot.
        const int defined_top = std::min(w.next - 2, 4095);
        if (roll < 3) {
            w.put(clear);
        } else if (roll < 6) {
            w.put(clear + 1);
        } else if (roll < 9) {
            // Picks the slot being defined, which is still legal, or one of the two after it,
            // which are not. The cap keeps the value within the current code width.
            w.put(std::min(w.next - 1 + int(rng() % 3), (1 << w.width) - 1));
        } else if (roll < 40 || defined_top < clear + 2) {
            // Also taken right after a clear, when no string exists yet and only literals can be
            // named.
            w.put(int(rng() % unsigned(clear)));
        } else {
            // Mostly recent, long strings.
            const int span = defined_top - (clear + 2) + 1;
            // Reaches back over at most the 48 to 107 newest strings, depending on the roll, and
            // never below the first slot. With clear at 4 and a top of 8, the span is 3 and the
            // choice is among 6, 7 and 8.
            w.put(defined_top - int(rng() % unsigned(std::min(span, 8 + roll))));
        }
        // Once the table is full, a clear follows with a chance of one in five per round, so the
        // decoder usually has to go on for a few codes with a table that can take no more entries.
        if (w.next > 4100 && percent(rng) < 20) w.put(clear);
    }
    Bytes stream{uint8_t(minCodeSize)};
    const Bytes blocks = giffix::sub_blocks(w.finish());
    stream.insert(stream.end(), blocks.begin(), blocks.end());
    return stream;
}

TEST(GifLzw, MatchesReferenceOnGoodAndDamagedStreams)
{
    // A fixed seed makes each run use the same streams, so a failing trial number can be repeated.
    std::mt19937 rng(1234);
    struct Kind {
        const char* name;
        // A colours value of 0 selects the made-up code streams, and random_bytes overrides the
        // rest with raw data. Flips is the number of bits damaged in a stream giflib wrote, and
        // max_row the longest row asked for.
        int depth, colours, run, flips, max_row;
        bool random_bytes;
    } kinds[] = {
        {"giflib stream, short rows", 2, 4, 6, 0, 7, false},
        {"giflib stream, long strings", 1, 2, 40, 0, 60, false},
        {"giflib stream, 256 colours", 8, 256, 3, 0, 300, false},
        {"giflib stream with flipped bits", 2, 3, 8, 6, 9, false},
        {"giflib stream with flipped bits, long rows", 4, 16, 20, 3, 200, false},
        {"codes with errors, 2-bit pixels", 2, 0, 0, 0, 6, false},
        {"codes with errors, 1-bit pixels, long rows", 1, 0, 0, 0, 40, false},
        {"codes with errors, 8-bit pixels", 8, 0, 0, 0, 12, false},
        {"random bytes", 2, 4, 1, 0, 5, true},
        {"random bytes, 8-bit codes", 8, 256, 1, 0, 40, true},
    };
    for (const Kind& k : kinds) {
        for (int trial = 0; trial < 40; ++trial) {
            Bytes stream;
            if (k.random_bytes) {
                std::uniform_int_distribution<int> byte(0, 255);
                Bytes data(600);
                for (auto& b : data) b = uint8_t(byte(rng));
                stream.push_back(uint8_t(k.depth));
                // Block lengths go from 1 in the first trial to 235 in the last, so codes split
                // across block borders at many different places.
                const Bytes blocks = giffix::sub_blocks(data, 1 + size_t(trial) * 6);
                stream.insert(stream.end(), blocks.begin(), blocks.end());
            } else if (k.colours == 0) {
                stream = random_code_stream(rng, k.depth, 3000);
            } else {
                const int w = 64, h = 48;
                const Bytes indices = random_indices(rng, size_t(w * h), k.colours, k.run);
                stream = giffix::image_data_of(giffix::giflib_encode(w, h, k.depth, indices, false));
                ASSERT_FALSE(stream.empty()) << k.name;
                // The range leaves out the code size byte, the first block length and the final
                // byte. Block lengths further in can still be hit, which shifts everything after
                // them.
                std::uniform_int_distribution<size_t> where(2, stream.size() - 2);
                // Each flip changes one bit; two flips may land on the same byte.
                for (int n = 0; n < k.flips; ++n) stream[where(rng)] ^= uint8_t(1u << (rng() % 8));
            }
            expect_same_as_reference(stream, rng, k.max_row, std::string(k.name) + " #" + std::to_string(trial));
        }
    }
}

// ---- whole files against giflib ----

void expect_same_as_giflib(const std::string& name, const Bytes& file)
{
    ASSERT_FALSE(file.empty()) << name;
    Bytes expected;
    int w = 0, h = 0;
    // giflib's result serves as the expected value, including the picture's size.
    ASSERT_TRUE(giffix::giflib_decode(file, expected, w, h)) << name;
    const Loaded got = load_bytes(name + ".gif", file);
    ASSERT_EQ(got.result, IMAGE_OK) << name;
    EXPECT_EQ(got.width, uint32_t(w)) << name;
    EXPECT_EQ(got.height, uint32_t(h)) << name;
    EXPECT_EQ(got.components, 3u) << name;
    EXPECT_EQ(got.format, IMAGE_PLAIN) << name;
    // Compared as a plain truth value, so that a mismatch does not print two whole pictures.
    EXPECT_TRUE(got.pixels == expected) << name << ": pixels differ from giflib's";
}

TEST(GifFiles, GiflibWrittenFilesDecodeAsGiflibDecodesThem)
{
    std::mt19937 rng(99);
    struct Case {
        const char* name;
        // Depth sets the number of colours as a power of two, and run the longest stretch of one
        // index. A run of 1 draws each index separately, which compresses worst.
        int width, height, depth, run;
        bool interlaced;
    } cases[] = {
        {"two colours", 37, 21, 1, 5, false},
        {"256 colours", 120, 90, 8, 2, false},
        {"interlaced", 33, 29, 4, 3, true},
        {"interlaced, 3 rows", 7, 3, 2, 2, true},
        // Noise: well over 4096 codes, so the table fills before each clear code.
        {"long noise image", 256, 256, 8, 1, false},
        {"one pixel", 1, 1, 1, 1, false},
        {"one column", 1, 300, 2, 50, false},
    };
    for (const Case& c : cases) {
        // Exactly width times height indices, each below 1 << depth, so that none lies outside the
        // colour table.
        const Bytes indices = random_indices(rng, size_t(c.width) * size_t(c.height), 1 << c.depth, c.run);
        expect_same_as_giflib(c.name, giffix::giflib_encode(c.width, c.height, c.depth, indices, c.interlaced));
    }
}

TEST(GifFiles, ImageMagickWrittenFilesDecodeAsGiflibDecodesThem)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // A colourful PPM source: gradients with noise, so palettes fill up.
    const int w = 200, h = 150;
    Bytes ppm;
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ppm.insert(ppm.end(), head.begin(), head.end());
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Red follows x and green follows y, and neither exceeds 255. The third channel
            // reaches about 463 before noise and wraps, which adds sharp edges to the picture.
            ppm.push_back(uint8_t(x + int(rng() % 24)));
            ppm.push_back(uint8_t(y + int(rng() % 24)));
            ppm.push_back(uint8_t((x * y) / 64 + int(rng() % 24)));
        }
    const std::string source = giffix::path("source.ppm");
    ASSERT_TRUE(giffix::write_file(source, ppm));
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {
        {"im-256-colours", "-colors 256"},
        {"im-interlaced", "-colors 64 -interlace GIF"},
        {"im-two-colours", "+dither -colors 2"},
        {"im-noise", "+dither -colors 256 -resize 400x300!"},
    };
    for (const Case& c : cases) {
        // GIF87a: ImageMagick's GIF89a output opens with a graphic control extension,
        // which makes a second item.
        const std::string out = giffix::path(std::string(c.name) + ".src.gif");
        const std::string command = convert + " " + source + " " + c.options + " GIF87:" + out + " 2>/dev/null";
        // A failing convert stops the test here, so an old or missing output file is not compared.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        expect_same_as_giflib(c.name, giffix::read_file(out));
    }
}

// ---- hand-made files ----

TEST(GifFiles, PlacementAndColourTables)
{
    // A 4 x 3 screen with a 2 x 1 image at (1, 1) using indices 1 and 3.
    const Bytes data = giffix::literal_image_data(2, {1, 3});
    // A depth of 0 leaves that table out. The expectations list only the screen pixels that matter
    // to a case; the first has its image at (1, 1), so its two pixels are at offsets 5 and 6.
    struct Case {
        const char* name;
        int global_depth, local_depth;
        int left, top;
        std::vector<std::pair<int, Bytes>> expect;   // screen offset (y*4+x) -> colour
    } cases[] = {
        // The screen around the image shows the background colour, global entry 0 here.
        {"global table at an offset", 2, 0, 1, 1, {{5, colour(1, 0)}, {6, colour(3, 0)}, {0, colour(0, 0)}, {4, colour(0, 0)}, {7, colour(0, 0)}}},
        {"local table wins over the global one", 2, 2, 1, 1, {{5, colour(1, 1)}, {6, colour(3, 1)}}},
        {"local table without a global one", 0, 2, 0, 0, {{0, colour(1, 1)}, {1, colour(3, 1)}, {5, BLACK}}},
        {"no table at all is black", 0, 0, 1, 1, {{5, BLACK}, {6, BLACK}}},
        // Index 3 is beyond a 2-colour table.
        {"index beyond the table", 1, 0, 1, 1, {{5, colour(1, 0)}, {6, BLACK}}},
        {"cut off at the right edge", 2, 0, 3, 2, {{11, colour(1, 0)}, {10, colour(0, 0)}}},
        {"entirely off the screen", 2, 0, 9, 9, {{0, colour(0, 0)}, {11, colour(0, 0)}}},
    };
    for (const Case& c : cases) {
        Bytes file = giffix::header("GIF89a", 4, 3, c.global_depth);
        giffix::put_image(file, c.left, c.top, 2, 1, c.local_depth, false, data);
        file.push_back(';');
        const Loaded got = load_bytes(std::string(c.name) + ".gif", file);
        ASSERT_EQ(got.result, IMAGE_OK) << c.name;
        ASSERT_EQ(got.width, 4u) << c.name;
        ASSERT_EQ(got.height, 3u) << c.name;
        // Offsets turn back into coordinates on the 4-wide screen: 11 is column 3, row 2. In the
        // case cut off at the right edge, that is the only pixel of the image that is visible.
        for (const auto& e : c.expect)
            EXPECT_EQ(pixel(got, uint32_t(e.first % 4), uint32_t(e.first / 4)), e.second)
                << c.name << " at screen pixel " << e.first;
    }
}

// Four pixels of 3 bytes with no padding between rows: a row here is 6 bytes, which any alignment
// to 4 would change.
TEST(GifFiles, SmallImageGivesTwelveBytes)
{
    Bytes file = giffix::header("GIF87a", 2, 2, 2);
    giffix::put_image(file, 0, 0, 2, 2, 0, false, giffix::literal_image_data(2, {0, 1, 2, 3}));
    file.push_back(';');
    const Loaded got = load_bytes("twelve.gif", file);
    ASSERT_EQ(got.result, IMAGE_OK);
    Bytes expected;
    for (int k = 0; k < 4; ++k) {
        const Bytes c = colour(k, 0);
        expected.insert(expected.end(), c.begin(), c.end());
    }
    EXPECT_EQ(got.pixels, expected);
}

TEST(GifFiles, InterlacedRowsLandInNaturalOrder)
{
    // Height 10: rows arrive as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9; arrival k carries index k.
    const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    Bytes indices;
    // Each row has one pixel, and its index is the row's place in the data. The colour found at a
    // screen row therefore tells which arrival was put there.
    for (int k = 0; k < 10; ++k) indices.push_back(uint8_t(k));
    Bytes file = giffix::header("GIF89a", 1, 10, 4);
    giffix::put_image(file, 0, 0, 1, 10, 0, true, giffix::literal_image_data(4, indices));
    file.push_back(';');
    const Loaded got = load_bytes("interlace10.gif", file);
    ASSERT_EQ(got.result, IMAGE_OK);
    // The fourth arrival, index 3, must be found at row 2, for example.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(pixel(got, 0, uint32_t(order[k])), colour(k, 0)) << "arrival " << k;
}

TEST(GifFiles, TruncatedDataDecodesWhatIsThere)
{
    // All pixels use index 2, so a pixel that was decoded differs from one that was filled in with
    // index 0.
    Bytes indices(16, 2);
    Bytes file = giffix::header("GIF89a", 4, 4, 2);
    giffix::put_image(file, 0, 0, 4, 4, 0, false, giffix::literal_image_data(2, indices));
    // Literal codes here are 3 bits; cut after about half the pixels' codes.
    const size_t image_data = file.size() - giffix::literal_image_data(2, indices).size();
    // The data's offset is found by subtracting its length, as it comes last and no trailer has
    // been added.
    const Bytes whole = file;
    // Keeping 5 bytes leaves the code size, the block length and 24 bits, at most 8 codes for 16
    // pixels. Keeping 2 leaves no codes, and keeping 0 loses even the code size. Each still loads.
    for (size_t keep : {image_data + 5, image_data + 2, image_data}) {
        const Bytes cut(whole.begin(), whole.begin() + long(keep));
        const Loaded got = load_bytes("truncated.gif", cut);
        ASSERT_EQ(got.result, IMAGE_OK) << "kept " << keep;
        // What is missing reads as zeros: index 0.
        EXPECT_EQ(pixel(got, 3, 3), colour(0, 0)) << "kept " << keep;
    }
    const Bytes cut(whole.begin(), whole.begin() + long(image_data + 5));
    EXPECT_EQ(pixel(load_bytes("truncated.gif", cut), 0, 0), colour(2, 0)) << "the first pixels are there";
}

// Largest single allocation the reader asks the tracking allocator for.
size_t g_largest = 0;
void* tracking_malloc(size_t size)
{
    // Recorded before the call, so a huge request counts even if malloc refuses it.
    g_largest = std::max(g_largest, size);
    return std::malloc(size);
}
void* tracking_realloc(void* block, size_t size)
{
    // This is the whole new size of the block and not the amount added, so growth in small steps
    // is seen as well.
    g_largest = std::max(g_largest, size);
    return std::realloc(block, size);
}

TEST(GifFiles, RejectedFiles)
{
    const Bytes one_pixel = giffix::literal_image_data(2, {1});
    // The first pair of sides belongs to the screen and the second to the image, so a case can
    // break one and keep the other valid. The data codes a single pixel whatever the sides claim.
    auto image_file = [&](const char* signature, int sw, int sh, int iw, int ih, const Bytes& data) {
        Bytes f = giffix::header(signature, sw, sh, 2);
        giffix::put_image(f, 0, 0, iw, ih, 0, false, data);
        f.push_back(';');
        return f;
    };
    Bytes code_size_12 = one_pixel;
    // The first byte of image data is the minimum code size.
    code_size_12[0] = 12;
    Bytes no_image = giffix::header("GIF89a", 1, 1, 2);
    no_image.push_back(';');
    Bytes only_extensions = giffix::header("GIF89a", 1, 1, 2);
    only_extensions.insert(only_extensions.end(), {'!', 0xF9, 4, 1, 0, 0, 0, 0, '!', 0xFE, 1, 'x', 0, ';'});
    // Only the first image counts: a bad first image is not made good by a later one.
    auto then_good_image = [&](Bytes f) {
        // The trailer is removed first; left in place, it would end the file before the added
        // image.
        f.pop_back();
        giffix::put_image(f, 0, 0, 1, 1, 0, false, one_pixel);
        f.push_back(';');
        return f;
    };

    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"no image", no_image},
        {"extensions but no image", only_extensions},
        {"bad signature", image_file("GIX89a", 1, 1, 1, 1, one_pixel)},
        {"empty file", {}},
        {"minimum code size 12", image_file("GIF89a", 1, 1, 1, 1, code_size_12)},
        {"screen wider than the limit", image_file("GIF89a", 16385, 1, 1, 1, one_pixel)},
        {"screen of 65535 x 65535", image_file("GIF89a", 65535, 65535, 1, 1, one_pixel)},
        {"image taller than the limit", image_file("GIF89a", 1, 1, 1, 16385, one_pixel)},
        {"image of 65535 x 65535", image_file("GIF89a", 1, 1, 65535, 65535, one_pixel)},
        {"screen of width 0", image_file("GIF89a", 0, 1, 1, 1, one_pixel)},
        {"image of height 0", image_file("GIF89a", 1, 1, 1, 0, one_pixel)},
        {"image of height 0, then a good one", then_good_image(image_file("GIF89a", 1, 1, 1, 0, one_pixel))},
        {"code size 12, then a good image", then_good_image(image_file("GIF89a", 1, 1, 1, 1, code_size_12))},
        {"image too large, then a good one", then_good_image(image_file("GIF89a", 1, 1, 16385, 1, one_pixel))},
        // RGBA output of 1 GiB leaves nothing for the decoder.
        {"screen and image of 16384 x 16384 with transparency", [&] {
             // The picture alone takes 16384 * 16384 * 4 bytes, which is 1 GiB, though each side
             // is within the limit. Without the transparent index it would need a quarter less.
             Bytes f = giffix::header("GIF89a", 16384, 16384, 2);
             put_bytes(f, control_block(1, 0));
             giffix::put_image(f, 0, 0, 16384, 16384, 0, false, one_pixel);
             f.push_back(';');
             return f;
         }()},
    };
    const AppAllocHooks hooks = {tracking_malloc, tracking_realloc};
    // The hooks apply to the whole process, so they are taken out again once the loop is done.
    app_set_alloc_hooks(&hooks);
    for (const Case& c : cases) {
        // Reset for each case, so that one case's largest request does not count against the next.
        g_largest = 0;
        EXPECT_EQ(load_bytes(std::string(c.name) + ".gif", c.file).result, IMAGE_UNSUPPORTED) << c.name;
        // The bound of 1 MiB shows that the sizes in the file are checked before memory is
        // requested for them.
        EXPECT_LT(g_largest, size_t(1) << 20) << c.name << ": nothing large is allocated";
    }
    app_set_alloc_hooks(nullptr);

    // An address used only as a marker, to be compared and never read through or freed. A failed
    // load must leave the caller's pointer exactly as it was.
    unsigned char* untouched = reinterpret_cast<unsigned char*>(&g_largest);
    uint32_t w = 0, h = 0, c = 0, f = 0;
    EXPECT_EQ(load_gif(giffix::path("missing.gif").c_str(), untouched, w, h, c, f), IMAGE_CANNOT_OPEN);
    EXPECT_EQ(untouched, reinterpret_cast<unsigned char*>(&g_largest));
}

TEST(GifFiles, WidestScreenIsAccepted)
{
    // A side of 16384 is within the limits: a 1 x 1 image on the background colour.
    Bytes file = giffix::header("GIF89a", 16384, 8, 2);
    // Placed in the last row, so a wrong row length would move the pixel far from where it is
    // looked for.
    giffix::put_image(file, 5, 7, 1, 1, 0, false, giffix::literal_image_data(2, {2}));
    file.push_back(';');
    const std::string p = giffix::path("largest.gif");
    ASSERT_TRUE(giffix::write_file(p, file));
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, c = 0, f = 0;
    ASSERT_EQ(load_gif(p.c_str(), pixels, w, h, c, f), IMAGE_OK);
    EXPECT_EQ(w, 16384u);
    EXPECT_EQ(h, 8u);
    // Rows are 16384 * 3 bytes long, which puts this pixel at byte 344079.
    const unsigned char* at = pixels + (size_t(7) * 16384 + 5) * 3;
    EXPECT_EQ(Bytes(at, at + 3), colour(2, 0));
    EXPECT_EQ(Bytes(pixels, pixels + 3), colour(0, 0));
    std::free(pixels);
}

// ---- GIF89a: extensions, transparency, the first image ----

TEST(GifFiles, Gif89aExtensionsAndTheFirstImage)
{
    // A 4 x 3 screen with a 2 x 1 image at (1, 1) using indices 1 and 3; screen pixel 5 is
    // index 1, pixel 6 index 3, pixels 0 and 4 lie outside the image.
    const Bytes data = giffix::literal_image_data(2, {1, 3});
    // Data for a second image of 2 x 2, used to show that what comes after the first image does
    // not affect the result.
    const Bytes other = giffix::literal_image_data(2, {2, 2, 2, 2});
    Bytes code_size_12 = other;
    code_size_12[0] = 12;
    const Bytes c1 = colour(1, 0), c3 = colour(3, 0);
    // Screen outside the image, once there is an alpha channel. A transparent pixel inside the
    // image is different: it keeps its table colour with alpha 0.
    const Bytes clear = {0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes before;              // blocks before the image
        Bytes after;               // blocks after it, before the trailer
        // This becomes 4 when the control block that applies to the first image sets the
        // transparency flag, even if its index is used by no pixel.
        uint32_t components;
        std::vector<std::pair<int, Bytes>> expect;
    } cases[] = {
        {"comment, looping block, control without transparency", COMMENT + LOOPING + control_block(0, 0), {},
         3, {{5, c1}, {6, c3}, {0, colour(0, 0)}}},
        {"transparent index 3", LOOPING + control_block(1, 3), {},
         4, {{5, with_alpha(c1, 255)}, {6, with_alpha(c3, 0)}, {0, clear}, {4, clear}, {11, clear}}},
        {"transparent index beyond the table", control_block(1, 9), {},
         4, {{5, with_alpha(c1, 255)}, {6, with_alpha(c3, 255)}, {0, clear}}},
        {"index given without the flag", control_block(0, 3), {}, 3, {{6, c3}}},
        {"control block too short", control_block(1, 3, 3), {}, 3, {{6, c3}}},
        {"control block longer than 4", control_block(1, 3, 6), {}, 4, {{6, with_alpha(c3, 0)}}},
        {"two controls: the last one counts", control_block(1, 3) + control_block(1, 1), {},
         4, {{5, with_alpha(c1, 0)}, {6, with_alpha(c3, 255)}}},
        {"plain text takes the control for itself", control_block(1, 3) + PLAIN_TEXT, {}, 3, {{6, c3}}},
        {"control before a later image only", {}, control_block(1, 1), 3, {{5, c1}}},
        {"animation: later frames are not read", LOOPING + control_block(0, 0),
         control_block(0, 0) + Bytes{',', 0, 0, 0, 0, 2, 0, 2, 0, 0} + other, 3, {{0, colour(0, 0)}, {5, c1}}},
        {"a broken later frame is not read", {}, Bytes{',', 0, 0, 0, 0, 2, 0, 2, 0, 0} + code_size_12,
         3, {{5, c1}, {6, c3}}},
        {"a huge later frame is not read", {}, Bytes{',', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0} + other,
         3, {{5, c1}}},
        {"garbage after the image", {}, Bytes{0x13, 0x37, 0xEE}, 3, {{5, c1}, {6, c3}}},
    };
    for (const Case& c : cases) {
        Bytes file = giffix::header("GIF89a", 4, 3, 2);
        put_bytes(file, c.before);
        // The image is the same in each case, so differences in the result come from the blocks
        // around it.
        giffix::put_image(file, 1, 1, 2, 1, 0, false, data);
        put_bytes(file, c.after);
        file.push_back(';');
        const Loaded got = load_bytes("gif89a.gif", file);
        ASSERT_EQ(got.result, IMAGE_OK) << c.name;
        EXPECT_EQ(got.width, 4u) << c.name;
        EXPECT_EQ(got.height, 3u) << c.name;
        EXPECT_EQ(got.format, IMAGE_PLAIN) << c.name;
        // Fatal, because pixel_of uses the component count to find a pixel.
        ASSERT_EQ(got.components, c.components) << c.name;
        for (const auto& e : c.expect)
            EXPECT_EQ(pixel_of(got, uint32_t(e.first % 4), uint32_t(e.first / 4)), e.second)
                << c.name << " at screen pixel " << e.first;
    }
}

TEST(GifFiles, RowsTheDataNeverReachesAreIndexZero)
{
    // A 4 x 16 image whose data stops after its first rows: the rest is index 0.
    Bytes data = giffix::literal_image_data(2, {2, 2, 2, 2, 2});
    data.resize(3);   // code size, block length, one byte: clear and one pixel
    struct Case {
        // Without a table the colours are black, but the transparent index still decides the
        // alpha: unreached pixels are index 0, so they are clear only when index 0 is the
        // transparent one.
        const char* name;
        int global_depth;
        Bytes control;
        Bytes last;   // pixel (3, 3)
    } cases[] = {
        {"opaque", 2, {}, colour(0, 0)},
        {"index 0 transparent", 2, control_block(1, 0), with_alpha(colour(0, 0), 0)},
        {"another index transparent", 2, control_block(1, 2), with_alpha(colour(0, 0), 255)},
        {"no colour table", 0, {}, BLACK},
        {"no colour table, index 0 transparent", 0, control_block(1, 0), Bytes{0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes file = giffix::header("GIF89a", 4, 16, c.global_depth);
        put_bytes(file, c.control);
        // No trailer follows, so the file simply ends in the middle of the data.
        giffix::put_image(file, 0, 0, 4, 16, 0, false, data);
        const Loaded got = load_bytes("unreached.gif", file);
        ASSERT_EQ(got.result, IMAGE_OK) << c.name;
        EXPECT_EQ(pixel_of(got, 3, 15), c.last) << c.name;
        // The first row's missing pixels and the rows below are filled alike, so the second row is
        // checked as well as the last.
        EXPECT_EQ(pixel_of(got, 0, 1), c.last) << c.name;
        if (c.global_depth > 0) {
            // The one pixel that was coded has index 2. Only its colour is compared, as its alpha
            // is 0 in the case where that index is transparent.
            EXPECT_EQ(Bytes(got.pixels.begin(), got.pixels.begin() + 3), colour(2, 0)) << c.name;
        }
    }
}

// ---- limits a caller sets, and memory a file costs ----

struct LimitsReset {
    // Restores the defaults in a destructor, so a test that stops early does not leave its limits
    // to the tests after it.
    ~LimitsReset() { image_set_limits(0, 0); }
};

TEST(GifLimits, SetLimitsRefuseBeforeAllocating)
{
    // A 64 x 64 screen filled by one image; with a transparent index the output has 4
    // components. One load needs the output, a row and the decoder's state.
    const Bytes data = giffix::literal_image_data(2, Bytes(64 * 64, 1));
    // Transparency adds the control block and nothing else, so the two files differ only in the
    // components their output needs.
    auto file = [&](bool transparent) {
        Bytes f = giffix::header("GIF89a", 64, 64, 2);
        if (transparent) put_bytes(f, control_block(1, 0));
        giffix::put_image(f, 0, 0, 64, 64, 0, false, data);
        f.push_back(';');
        return f;
    };
    // A row, the decoder and its row history.
    const uint64_t rows_and_decoder = 64 + sizeof(GifLzw) + 65 * 8;
    // A limit of 0 means the default, so each case sets only the one it is about. The output is 64
    // * 64 * 3 = 12288 bytes for RGB and 16384 for RGBA. The cases on either side of the exact sum
    // fix the bound to the byte.
    struct Case {
        const char* name;
        bool transparent;
        uint32_t maxSide;
        uint64_t max_bytes;
        int result;
    } cases[] = {
        {"side at the limit", false, 64, 0, IMAGE_OK},
        {"side above the limit", false, 63, 0, IMAGE_UNSUPPORTED},
        {"bytes just enough", false, 0, 64 * 64 * 3 + rows_and_decoder, IMAGE_OK},
        {"one byte short", false, 0, 64 * 64 * 3 + rows_and_decoder - 1, IMAGE_UNSUPPORTED},
        {"the output alone fits", false, 0, 64 * 64 * 3, IMAGE_UNSUPPORTED},
        {"RGBA: just enough", true, 0, 64 * 64 * 4 + rows_and_decoder, IMAGE_OK},
        {"RGBA: what RGB would need", true, 0, 64 * 64 * 3 + rows_and_decoder, IMAGE_UNSUPPORTED},
    };
    LimitsReset reset;
    const AppAllocHooks hooks = {tracking_malloc, tracking_realloc};
    for (const Case& c : cases) {
        // The limits are set for the whole process and replaced on each round; the LimitsReset
        // above restores them at the end.
        image_set_limits(c.maxSide, c.max_bytes);
        app_set_alloc_hooks(&hooks);
        g_largest = 0;
        const Loaded got = load_bytes("limits.gif", file(c.transparent));
        // Taken out straight after the load, before the checks run.
        app_set_alloc_hooks(nullptr);
        EXPECT_EQ(got.result, c.result) << c.name;
        if (c.result != IMAGE_OK) {
            // The decoder's state is itself smaller than the picture's needs, so a larger request
            // than this would mean work had begun before the refusal.
            EXPECT_LT(g_largest, sizeof(GifLzw)) << c.name << ": refused before the decoder was set up";
        }
    }
}

TEST(GifLimits, TinyFileClaimingAHugePictureTouchesLittle)
{
    if (!peak_growth_is_measurable()) GTEST_SKIP() << "peak resident size cannot be measured here";
    // Without a colour table: 768 MiB of output for RGB at 16384 x 16384, 512 MiB for RGBA
    // at 16384 x 8192, from files of some 40 bytes whose data ends after one pixel.
    struct Case {
        const char* name;
        int height;
        // Index 0 is transparent in the RGBA case, so unreached pixels are four zero bytes there
        // and three in the RGB case. A picture made of zeros need not be written row by row.
        Bytes control;
    } cases[] = {{"RGB", 16384, {}}, {"RGBA", 8192, control_block(1, 0)}};
    for (const Case& c : cases) {
        Bytes file = giffix::header("GIF89a", 16384, c.height, 0);
        put_bytes(file, c.control);
        giffix::put_image(file, 0, 0, 16384, c.height, 0, false, giffix::literal_image_data(2, {1}));
        file.push_back(';');
        const std::string claiming = giffix::path("claiming.gif");
        ASSERT_TRUE(giffix::write_file(claiming, file));
        // Measured in a child process, apart from whatever memory earlier tests have used here.
        const long growth = load_peak_growth_kb(load_gif, claiming);
        ASSERT_GE(growth, 0) << c.name << ": the child failed to load";
        // About 1% of the RGB output, so filling even a small part of the picture would be
        // noticed.
        EXPECT_LT(growth, 8 * 1024) << c.name << ": peak grew by " << growth << " KiB";
    }
}

// ---- files ImageMagick writes, against Pillow ----

TEST(GifFiles, ImageMagickVariantsMatchPillow)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string python = pillow_python();
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
    const int w = 120, h = 90;
    Bytes ppm;
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ppm.insert(ppm.end(), head.begin(), head.end());
    std::mt19937 rng(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Red and green stay below 256 on this 120 x 90 picture, while the third channel can
            // pass it and wrap.
            ppm.push_back(uint8_t(2 * x + int(rng() % 16)));
            ppm.push_back(uint8_t(2 * y + int(rng() % 16)));
            ppm.push_back(uint8_t((x * y) / 40 + int(rng() % 16)));
        }
    const std::string source = giffix::path("variants.ppm");
    ASSERT_TRUE(giffix::write_file(source, ppm));
    struct Case {
        const char* name;
        const char* arguments;   // %s is the source
        uint32_t components;
    } cases[] = {
        {"default", "%s -colors 256", 3},
        {"gif87a", "%s -colors 128", 3},   // written with the GIF87: prefix below
        {"interlaced", "%s -colors 64 -interlace GIF", 3},
        {"transparency", "%s -alpha set -region 40x30+20+10 -alpha transparent +region -colors 63", 4},
        {"animated", "-delay 10 %s ( %s -negate ) ( %s -flip ) -loop 0", 3},
    };
    for (const Case& c : cases) {
        std::string arguments = c.arguments;
        // The source may be named more than once, as in the animated case, which derives three
        // frames from it. The loop ends when no placeholder is left.
        for (size_t at; (at = arguments.find("%s")) != std::string::npos;) arguments.replace(at, 2, source);
        // Inserting the backslash moves the parenthesis one place on, so the search skips both
        // characters.
        for (size_t at = 0; (at = arguments.find_first_of("()", at)) != std::string::npos; at += 2)
            arguments.insert(at, "\\");
        const std::string out = giffix::path(std::string(c.name) + ".gif");
        const std::string prefix = std::string(c.name) == "gif87a" ? "GIF87:" : "";
        const std::string command = convert + " " + arguments + " " + prefix + out + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Bytes file = giffix::read_file(out);
        // The signature is read from the first 6 bytes, so the length has to be checked first.
        ASSERT_GT(file.size(), 6u) << c.name;
        // Confirms which version ImageMagick really wrote, so that the gif87a case does test that
        // format.
        EXPECT_EQ(std::string(file.begin(), file.begin() + 6), prefix.empty() ? "GIF89a" : "GIF87a") << c.name;
        Bytes expected;
        int expected_components = 0;
        // The first frame: RGBA when the file gives it a transparent index, else RGB.
        ASSERT_TRUE(pillow_decode(python, out, "im.seek(0)",
                                  "\"RGBA\" if \"transparency\" in im.info else \"RGB\"",
                                  expected, expected_components)) << c.name;
        unsigned char* pixels = nullptr;
        uint32_t width = 0, height = 0, components = 0, format = 0;
        ASSERT_EQ(load_gif(out.c_str(), pixels, width, height, components, format), IMAGE_OK) << c.name;
        EXPECT_EQ(width, uint32_t(w)) << c.name;
        EXPECT_EQ(height, uint32_t(h)) << c.name;
        EXPECT_EQ(components, c.components) << c.name;
        // The component count must agree with Pillow's reading of the file as well as with the
        // table above; the table alone could be wrong about what ImageMagick wrote.
        EXPECT_EQ(int(components), expected_components) << c.name;
        // The pixels are copied so that load_gif's block can be freed before the comparison.
        const Bytes got(pixels, pixels + size_t(width) * height * components);
        std::free(pixels);
        EXPECT_TRUE(got == expected) << c.name << ": pixels differ from Pillow's";
    }
}

TEST(GifFiles, DirectoryCannotBeOpened)
{
    const std::string d = giffix::path("folder.gif");
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, c = 0, f = 0;
    EXPECT_EQ(load_gif(d.c_str(), pixels, w, h, c, f), IMAGE_CANNOT_OPEN);
    EXPECT_EQ(pixels, nullptr);
    // mkdir above fails if the folder is still there, so it is removed at the end.
    rmdir(d.c_str());
}

// ---- the document tree ----

TEST(GifDocument, ItemsInFileOrder)
{
    Bytes file = giffix::header("GIF89a", 3, 2, 1);
    // Two sub-blocks, of 3 and 2 bytes, which the reader must keep apart.
    const Bytes comment = {'!', 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0};
    file.insert(file.end(), comment.begin(), comment.end());
    // A zero-width image still has its data passed over.
    giffix::put_image(file, 0, 0, 0, 4, 0, false, giffix::literal_image_data(2, {1, 1, 1}));
    // This image is interlaced and has its own table of 2 entries. With two rows, the first comes
    // in the first pass and the second in the last, so stored order and screen order are the same.
    giffix::put_image(file, 1, 0, 2, 2, 1, true, giffix::literal_image_data(2, {0, 1, 1, 0}));
    file.push_back(';');
    const std::string p = giffix::path("document.gif");
    ASSERT_TRUE(giffix::write_file(p, file));
    int result = -1;
    GifDocument* d = gif_load_document(p.c_str(), result);
    ASSERT_EQ(result, IMAGE_OK);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->signature, "GIF89a");
    EXPECT_EQ(d->screen->width, 3);
    EXPECT_EQ(d->screen->height, 2);
    EXPECT_EQ(d->screen->hasGlobalTable, 1);
    EXPECT_EQ(d->screen->colourResolution, 8);
    EXPECT_EQ(d->screen->table->count, 2);
    EXPECT_EQ(d->screen->table->colours[1].red, colour(1, 0)[0]);
    EXPECT_EQ(d->screen->table->colours[1].alpha, 0);
    // Fatal, because the items are indexed below. They are the comment and both images, the empty
    // one included.
    ASSERT_EQ(d->itemCount, 3);
    EXPECT_EQ(d->items[0]->introducer, '!');
    ASSERT_NE(d->items[0]->extension, nullptr);
    EXPECT_EQ(d->items[0]->extension->label, 0xFE);
    ASSERT_EQ(d->items[0]->extension->count, 2);
    EXPECT_EQ(d->items[0]->extension->blocks[0]->length, 3);
    // The second byte of the second sub-block, which shows that the data was split where the file
    // splits it.
    EXPECT_EQ(d->items[0]->extension->blocks[1]->data[1], 'e');
    EXPECT_EQ(d->items[1]->introducer, ',');
    // The empty image keeps its place in the list but has no rows, so code that walks the items
    // has to allow for a null here.
    EXPECT_EQ(d->items[1]->image->rows, nullptr);
    const GifImage* image = d->items[2]->image;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->left, 1);
    EXPECT_EQ(image->interlaced, 1);
    EXPECT_EQ(image->hasLocalTable, 1);
    EXPECT_EQ(image->table->count, 2);
    // Rows hold table indices, one byte a pixel, and not colours.
    EXPECT_EQ(Bytes(image->rows[0], image->rows[0] + 2), (Bytes{0, 1}));
    EXPECT_EQ(Bytes(image->rows[1], image->rows[1] + 2), (Bytes{1, 0}));
    gif_free_document(d);

    Bytes not_gif = {'P', 'N', 'G'};
    ASSERT_TRUE(giffix::write_file(p, not_gif));
    // Three bytes are too few even for the signature. A refusal returns null and gives its cause
    // in result.
    EXPECT_EQ(gif_load_document(p.c_str(), result), nullptr);
    EXPECT_EQ(result, IMAGE_UNSUPPORTED);
    EXPECT_EQ(gif_load_document(giffix::path("missing.gif").c_str(), result), nullptr);
    EXPECT_EQ(result, IMAGE_CANNOT_OPEN);
}

TEST(GifDocument, RecordsComeFromTheTrackingAllocator)
{
    Bytes file = giffix::header("GIF89a", 2, 2, 1);
    giffix::put_image(file, 0, 0, 2, 2, 0, false, giffix::literal_image_data(2, {1, 0, 0, 1}));
    file.push_back(';');
    const std::string p = giffix::path("counted.gif");
    ASSERT_TRUE(giffix::write_file(p, file));
    // The counters run on through the whole process, so the test compares with their values just
    // before the load.
    const int32_t allocs = app_alloc_calls, reallocs = app_realloc_calls, frees = app_free_calls;
    int result = -1;
    GifDocument* d = gif_load_document(p.c_str(), result);
    ASSERT_NE(d, nullptr);
    EXPECT_GT(app_alloc_calls, allocs);
    EXPECT_GT(app_realloc_calls, reallocs) << "the item array grows by reallocation";
    gif_free_document(d);
    // Checks only that records are released through the same allocator, not that each one is.
    EXPECT_GT(app_free_calls, frees);
}

TEST(GifDocument, ControlExtensionIsAnItemAndMarksTheNextImage)
{
    Bytes file = giffix::header("GIF89a", 2, 1, 1);
    put_bytes(file, COMMENT + control_block(1, 1));
    giffix::put_image(file, 0, 0, 2, 1, 0, false, giffix::literal_image_data(2, {0, 1}));
    giffix::put_image(file, 0, 0, 2, 1, 0, false, giffix::literal_image_data(2, {1, 0}));
    file.push_back(';');
    const std::string p = giffix::path("control.gif");
    ASSERT_TRUE(giffix::write_file(p, file));
    int result = -1;
    GifDocument* d = gif_load_document(p.c_str(), result);
    ASSERT_NE(d, nullptr);
    // The comment, the control block and the two images each make an item.
    ASSERT_EQ(d->itemCount, 4);
    EXPECT_EQ(d->items[1]->extension->label, GIF_LABEL_GRAPHIC_CONTROL);
    EXPECT_EQ(d->items[2]->image->hasTransparency, 1);
    EXPECT_EQ(d->items[2]->image->transparentIndex, 1);
    // The second image uses the same indices in the other order but has no control block of its
    // own, so its index 1 is opaque.
    EXPECT_EQ(d->items[3]->image->hasTransparency, 0) << "a control applies to one image";
    gif_free_document(d);

    // Loading keeps only the first image, as colours.
    d = gif_load_document(p.c_str(), result, true);
    ASSERT_NE(d, nullptr);
    // The comment, the control block and the second image are left out, yet the control's
    // transparency still reaches the image that is kept.
    ASSERT_EQ(d->itemCount, 1);
    EXPECT_EQ(d->items[0]->image->hasTransparency, 1);
    // The indices are turned into colours in output, so no rows are kept beside them.
    EXPECT_EQ(d->items[0]->image->rows, nullptr);
    ASSERT_NE(d->output, nullptr);
    ASSERT_EQ(d->outputComponents, 4);
    // Two pixels of 4 bytes: index 0 is opaque, and index 1, the transparent one, keeps its colour
    // with alpha 0.
    EXPECT_EQ(Bytes(d->output, d->output + 8), with_alpha(colour(0, 0), 255) + with_alpha(colour(1, 0), 0));
    gif_free_document(d);
}

}  // namespace
