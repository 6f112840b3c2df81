// PCX loader cases on tiny files built in memory: monochrome, 256-colour and three-plane files,
// run-length codes, padded scan lines, the window origin, truncation and refusals.
#include "support/fixture.h"

#include <gtest/gtest.h>

namespace {

struct PcxFile {
    uint8_t bits = 8;
    uint8_t planes = 1;
    uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int lineBytes = -1;  // -1: the width rounded up to even
    Bytes data;
    bool palette = true;  // 256-colour palette at the end, entry i = (i, 255 - i, 2i)
};

Bytes make_pcx(const PcxFile& s)
{
    Bytes b;
    b.reserve(128 + s.data.size() + 769);
    b.resize(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = s.bits;
    put16(b, 4, s.xmin);
    put16(b, 6, s.ymin);
    put16(b, 8, s.xmax);
    put16(b, 10, s.ymax);
    b[65] = s.planes;
    const uint32_t width = uint32_t(s.xmax - s.xmin + 1);
    put16(b, 66, s.lineBytes < 0 ? (width + 1) & ~1u : uint32_t(s.lineBytes));
    append(b, s.data);
    if (s.palette) {
        b.push_back(12);
        for (int i = 0; i < 256; ++i) {
            b.push_back(uint8_t(i));
            b.push_back(uint8_t(255 - i));
            b.push_back(uint8_t(2 * i));
        }
    }
    return b;
}

PcxFile pal(uint16_t w, uint16_t h, Bytes data)
{
    PcxFile s;
    s.xmax = uint16_t(w - 1);
    s.ymax = uint16_t(h - 1);
    s.data = std::move(data);
    return s;
}

PcxFile mono(uint16_t w, uint16_t h, Bytes data)
{
    PcxFile s = pal(w, h, std::move(data));
    s.bits = 1;
    s.palette = false;
    s.lineBytes = ((w + 7) / 8 + 1) & ~1;
    return s;
}

// Monochrome pixels: set bits white, clear bits black.
Bytes white_if(std::initializer_list<int> bits)
{
    Bytes out;
    for (int b : bits) out.insert(out.end(), 3, uint8_t(b ? 255 : 0));
    return out;
}

PcxFile rgb(uint16_t w, uint16_t h, Bytes data)
{
    PcxFile s = pal(w, h, std::move(data));
    s.planes = 3;
    s.palette = false;
    return s;
}

Bytes colours(std::initializer_list<int> indices)
{
    Bytes out;
    for (int i : indices) {
        out.push_back(uint8_t(i));
        out.push_back(uint8_t(255 - i));
        out.push_back(uint8_t(2 * i));
    }
    return out;
}

struct PcxCase {
    const char* name;
    PcxFile file;
    uint32_t width, height;
    Bytes expected;
};

class PcxDecode : public ::testing::TestWithParam<PcxCase> {};

TEST_P(PcxDecode, DeliversRgbTopRowFirst)
{
    const PcxCase& c = GetParam();
    const Loaded r = load_bytes(load_pcx, make_pcx(c.file));
    ASSERT_EQ(r.result, IMAGE_OK);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.components, 3u);
    EXPECT_EQ(r.format, IMAGE_PLAIN);
    EXPECT_EQ(r.pixels, c.expected);
}

PcxFile with_lines(PcxFile s, int lineBytes)
{
    s.lineBytes = lineBytes;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PcxDecode,
    ::testing::Values(
        PcxCase{"pal_literals_and_run", pal(2, 2, {5, 0xC1, 200, 0xC2, 7}), 2, 2,
                colours({5, 200, 7, 7})},
        // A value of 192 or more must come as a run of one.
        PcxCase{"pal_run_of_high_value", pal(2, 1, {0xC1, 0xC0, 0xC1, 0xFF}), 2, 1,
                colours({0xC0, 0xFF})},
        // Odd width: each line carries one pad byte, which is not a pixel.
        PcxCase{"pal_odd_width_padding", pal(3, 2, {1, 2, 3, 0x11, 4, 5, 6, 0x11}), 3, 2,
                colours({1, 2, 3, 4, 5, 6})},
        PcxCase{"pal_wide_lines", with_lines(pal(1, 2, {1, 0, 0, 0, 2, 0, 0, 0}), 4), 1, 2,
                colours({1, 2})},
        // A run may carry over into the next line, pad byte included.
        PcxCase{"pal_run_over_line_end", pal(1, 2, {0xC3, 9, 0x11}), 1, 2, colours({9, 9})},
        // 0xC3 0x80 gives three 0x80; 0xC0 and its byte give nothing.
        PcxCase{"rgb_run_codes",
                with_lines(rgb(3, 1, {0xC3, 0x80, 0xC0, 0x11, 1, 2, 3, 4, 5, 6}), 3), 3, 1,
                {0x80, 1, 4, 0x80, 2, 5, 0x80, 3, 6}},
        PcxCase{"rgb_planes_with_padding",
                rgb(1, 2, {10, 0, 20, 0, 30, 0, 11, 0, 21, 0, 31, 0}), 1, 2,
                {10, 20, 30, 11, 21, 31}},
        // The width is the window Xmax - Xmin + 1.
        PcxCase{"window_origin",
                [] { PcxFile s = pal(1, 1, {4, 5}); s.xmin = 10; s.xmax = 11; s.ymin = 3;
                     s.ymax = 3; return s; }(), 2, 1, colours({4, 5})},
        // Data that ends early: the rest stays zero.
        PcxCase{"rgb_truncated_in_plane", rgb(2, 1, {1, 2, 3}), 2, 1, {1, 3, 0, 2, 0, 0}},
        PcxCase{"run_count_at_end", rgb(1, 1, {7, 0xC5}), 1, 1, {7, 0, 0}},
        // Leftmost pixel in the top bit; the pad bits and pad byte are no pixels.
        PcxCase{"mono_bits_msb_first", mono(10, 2, {0xA5, 0x40, 0xC1, 0xFF, 0x80}),
                10, 2, white_if({1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0})},
        // A header palette does not colour a monochrome picture.
        PcxCase{"mono_ignores_palette", [] { PcxFile s = mono(2, 1, {0x80, 0});
                                             s.palette = true; return s; }(),
                2, 1, white_if({1, 0})},
        PcxCase{"mono_truncated", mono(9, 2, {0xC1, 0xFF}), 9, 2,
                white_if({1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}),
    [](const ::testing::TestParamInfo<PcxCase>& info) { return std::string(info.param.name); });

// Encodes `stream` with runs of up to 63; bytes of 192 or more always go as a run. With
// `cross_lines` the runs ignore scan-line ends, as some writers do.
Bytes encode_runs(const Bytes& stream, size_t line, bool cross_lines)
{
    Bytes out;
    for (size_t i = 0; i < stream.size();) {
        size_t limit = cross_lines ? stream.size() : (i / line + 1) * line;
        size_t run = 1;
        while (i + run < limit && run < 63 && stream[i + run] == stream[i]) ++run;
        if (run > 1 || stream[i] >= 0xC0) out.push_back(uint8_t(0xC0 | run));
        out.push_back(stream[i]);
        i += run;
    }
    return out;
}

// Wide lines of noise, runs and bytes of 192 or more, so the decoder's word-at-a-time
// path meets count bytes at every position of a word and runs at line ends.
TEST(Pcx, WideImagesRoundTrip)
{
    uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (uint32_t width : {1u, 7u, 64u, 75u, 200u, 301u}) {
        for (uint8_t planes : {uint8_t(1), uint8_t(3)}) {
            for (bool cross : {false, true}) {
                SCOPED_TRACE(std::to_string(width) + " wide, " + std::to_string(planes) +
                             " planes" + (cross ? ", runs across lines" : ""));
                const uint32_t height = 9;
                const size_t line = (width + 1) & ~1u;
                Bytes stream(line * planes * height);
                for (size_t i = 0; i < stream.size();) {
                    const uint32_t r = next();
                    const size_t len = (r >> 8) % 4 == 0 ? 1 + (r >> 12) % 90 : 1;
                    const uint8_t v = (r >> 20) % 3 == 0 ? uint8_t(0xC0 + (r >> 24) % 64)
                                                         : uint8_t(r >> 24);
                    for (size_t k = 0; k < len && i < stream.size(); ++k) stream[i++] = v;
                }
                PcxFile s = pal(uint16_t(width), uint16_t(height),
                                encode_runs(stream, line * planes, cross));
                s.planes = planes;
                s.palette = planes == 1;
                const Loaded r = load_bytes(load_pcx, make_pcx(s));
                ASSERT_EQ(r.result, IMAGE_OK);
                Bytes want;
                for (uint32_t y = 0; y < height; ++y) {
                    const uint8_t* l = &stream[y * line * planes];
                    for (uint32_t x = 0; x < width; ++x) {
                        if (planes == 1) {
                            append(want, colours({l[x]}));
                        } else {
                            want.push_back(l[x]);
                            want.push_back(l[line + x]);
                            want.push_back(l[2 * line + x]);
                        }
                    }
                }
                EXPECT_EQ(r.pixels, want);
            }
        }
    }
}

// Code streams no careful encoder writes as well as the ones they do: counts of 0 and 1
// before any value, long stretches of bytes of 192 and up, runs across lines, a count as
// the last byte, data ending mid-picture. Decoded as the format reads, byte by byte.
TEST(Pcx, ArbitraryCodeStreamsDecodeAsTheFormatReads)
{
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const uint32_t width = 157, height = 11;
    const size_t line = (width + 1) & ~1u, picture = line * 3 * height;
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Mostly single escapes, as photographs give; a longer run now and then.
        const uint32_t mix = next() >> 24;
        Bytes codes;
        while (codes.size() < picture * 2 / 3 + (mix % 4 == 0 ? picture : 0)) {
            const uint32_t r = next();
            const unsigned kind = (r >> 8) % 16;
            const uint8_t value = (r >> 16) % 4 == 0 ? uint8_t(r >> 24) : uint8_t(0xC0 | r >> 26);
            if (kind < 6) {
                codes.push_back(uint8_t(r >> 24) & 0xBF);             // a literal below 192
            } else if (kind < 13) {
                codes.insert(codes.end(), {0xC1, value});            // an escape
            } else if (kind == 13) {
                codes.insert(codes.end(), {0xC0, value});            // a run of nothing
            } else {
                codes.insert(codes.end(), {uint8_t(0xC0 + (r >> 20) % 64), value});
            }
        }
        if (trial % 5 == 4) codes.push_back(0xC7);  // a count with no value
        Bytes flat;
        for (size_t i = 0; i < codes.size() && flat.size() < picture; ++i) {
            if (codes[i] < 0xC0) {
                flat.push_back(codes[i]);
            } else if (i + 1 < codes.size()) {
                flat.insert(flat.end(), codes[i] - 0xC0u, codes[i + 1]);
                ++i;
            }
        }
        flat.resize(picture, 0);
        PcxFile s = rgb(uint16_t(width), uint16_t(height), codes);
        const Loaded r = load_bytes(load_pcx, make_pcx(s));
        ASSERT_EQ(r.result, IMAGE_OK);
        Bytes want;
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* l = &flat[y * line * 3];
            for (uint32_t x = 0; x < width; ++x) want.insert(want.end(), {l[x], l[line + x], l[2 * line + x]});
        }
        ASSERT_EQ(r.pixels, want);
    }
}

TEST(Pcx, SidesFromTheWindow)
{
    const Loaded r = load_bytes(load_pcx, make_pcx(pal(640, 480, {})));
    ASSERT_EQ(r.result, IMAGE_OK);
    EXPECT_EQ(r.width, 640u);
    EXPECT_EQ(r.height, 480u);
}

// The palette is the last 768 bytes; with a short file there is none and nothing reads
// before the start of the data.
TEST(Pcx, FileShorterThanPalette)
{
    PcxFile s = pal(2, 1, {3, 4});
    s.palette = false;
    const Loaded r = load_bytes(load_pcx, make_pcx(s));
    ASSERT_EQ(r.result, IMAGE_OK);
    EXPECT_EQ(r.pixels, Bytes(6, 0));
}

struct Refusal {
    const char* name;
    PcxFile file;
};

class PcxRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PcxRefusal, IsUnsupported)
{
    const Loaded r = load_bytes(load_pcx, make_pcx(GetParam().file));
    EXPECT_EQ(r.result, IMAGE_UNSUPPORTED);
    EXPECT_FALSE(r.handedOver);
}

PcxFile depth(uint8_t bits, uint8_t planes)
{
    PcxFile s = pal(2, 2, {});
    s.bits = bits;
    s.planes = planes;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PcxRefusal,
    ::testing::Values(
        Refusal{"bits1_planes4", depth(1, 4)},
        // Eight pixels a line byte: 2 bytes per line cannot hold 17.
        Refusal{"mono_lines_shorter_than_width", with_lines(mono(17, 1, {}), 2)},
        Refusal{"bits4_planes2", depth(4, 2)}, Refusal{"bits8_planes4", depth(8, 4)},
        Refusal{"bits8_planes2", depth(8, 2)}, Refusal{"bits24_planes1", depth(24, 1)},
        Refusal{"lines_shorter_than_width", with_lines(pal(4, 1, {}), 3)},
        Refusal{"lines_zero", with_lines(pal(4, 1, {}), 0)},
        Refusal{"window_inverted",
                [] { PcxFile s = pal(1, 1, {}); s.xmin = 5; s.xmax = 4; s.lineBytes = 2;
                     return s; }()},
        Refusal{"width_over_limit", with_lines(pal(16385, 1, {}), 16386)},
        Refusal{"height_over_limit", pal(1, 16385, {})}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Pcx, EmptyFileIsUnsupported)
{
    EXPECT_EQ(load_bytes(load_pcx, Bytes{}).result, IMAGE_UNSUPPORTED);
}

TEST(Pcx, MissingFileTouchesNothing)
{
    unsigned char* pixels = nullptr;
    uint32_t w = 11, h = 12, c = 13, f = 14;
    EXPECT_EQ(load_pcx("no_such_file_here.pcx", pixels, w, h, c, f), IMAGE_CANNOT_OPEN);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w + h + c + f, 50u);
}

}  // namespace
