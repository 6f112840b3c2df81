// The PNG fast path against libpng, the reference, at 8 bits and keeping 16-bit samples:
// the same result code, sides, components and bytes for every PNG suite file, for a table
// of generated variants, for sets and orders of colour-space chunks (gAMA, sRGB, cHRM,
// iCCP, broken ones among them), for other encoders' 16-bit files and for broken ones;
// the cases the fast path must take; alpha kept beside bKGD; and the thread's limits
// obeyed by both paths.
#include <spotlights/image.h>
#include "image/png_decode.h"
#include "image/png_unfilter.h"
#include "support/decoded.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <ostream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using scratch::Decoded;

const std::string SUITE = std::string(TESTSUITES_DIR) + "/pngsuite/png";

struct Outcome {
    int result = -1;
    uint32_t width = 0, height = 0, components = 0, sampleBytes = 0;
    Bytes pixels;
};

using Decoder = int (*)(const unsigned char*, size_t, PngPixels&);

Outcome run(Decoder decoder, const Bytes& file)
{
    Outcome o;
    PngPixels px;
    o.result = decoder(file.data(), file.size(), px);
    if (o.result == IMAGE_OK) {
        o.width = px.width;
        o.height = px.height;
        o.components = px.components;
        o.sampleBytes = px.sampleBytes;
        o.pixels.assign(px.pixels, px.pixels + size_t(px.width) * px.height * px.components * px.sampleBytes);
    } else if (px.pixels) {
        ADD_FAILURE() << "pixels handed over on failure";
    }
    std::free(px.pixels);
    return o;
}

// The reference, the fast path alone and the pair, for loads at 8 bits or keeping 16.
struct Decoders {
    Decoder reference, fast, both;
};
const Decoders AT_8 = {png_decode_libpng, png_decode_fast, png_decode};
const Decoders AT_16 = {png_decode_libpng16, png_decode_fast16, png_decode16};

// Both paths on one file; true when the fast path took the file itself.
bool expect_same(const Bytes& file, const Decoders& d = AT_8)
{
    const Outcome want = run(d.reference, file);
    bool took = false;
    for (PngUnfilterLoops loops : {PNG_UNFILTER_BEST, PNG_UNFILTER_PORTABLE}) {
        png_unfilter_use(loops);
        const Outcome fast = run(d.fast, file);
        const Outcome got = run(d.both, file);
        took = fast.result != PNG_FAST_DECLINED;
        if (took) {
            EXPECT_EQ(fast.result, IMAGE_OK) << "the fast path fails only by declining";
        }
        EXPECT_EQ(got.result, want.result) << image_result_name(got.result);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.components, want.components);
        EXPECT_EQ(got.sampleBytes, want.sampleBytes);
        const auto diff = std::mismatch(got.pixels.begin(), got.pixels.end(), want.pixels.begin(), want.pixels.end());
        EXPECT_TRUE(diff.first == got.pixels.end() && diff.second == want.pixels.end())
            << "first differing byte " << (diff.first - got.pixels.begin()) << " of " << want.pixels.size()
            << (loops == PNG_UNFILTER_PORTABLE ? " (portable loops)" : "");
    }
    png_unfilter_use(PNG_UNFILTER_BEST);
    return took;
}

// ---- a small encoder with every knob the variants need ---------------------------------

void put32(Bytes& out, uint32_t v)
{
    // Most significant byte first, as PNG stores its integers: 33 becomes 0, 0, 0, 33.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Writes length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data, hence `start` is taken after the length. `type` must have at least four characters;
// empty data is fine and gives a 12-byte chunk.
void put_chunk(Bytes& out, const char* type, const Bytes& data)
{
    put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, &out[start], uInt(out.size() - start))));
}

// Scrambles a number into noise by shifts and multiplications modulo 2^32. It keeps no state, so
// the same input gives the same sample again; encode relies on this when it recreates the first
// pixel for the tRNS key.
uint32_t mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    return h ^ (h >> 16);
}

// The Paeth predictor: whichever of left, above and upper left is nearest to a + b - c. Ties go to
// a, then b, and the decoder must break them the same way. For a = 10, b = 20, c = 15 the estimate
// is 15, the distances are 5, 5 and 0, and c wins.
int paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

struct Variant {
    std::string name;
    uint32_t width = 33, height = 5;
    int depth = 8, colour = 2;
    bool interlace = false;
    int filter = -1;           // 0..4, or -1 for a different one on each row
    std::vector<int> filter_cycle;  // when set, row y's filter is filter_cycle[y % size]
    size_t idat_piece = 0;     // split the stream into chunks of this size (0: one chunk)
    bool empty_idats = false;  // zero-length IDAT chunks first and between
    bool trailing = false;     // bytes after IEND
    bool trns = false;
    uint32_t gamma = 0;        // gAMA value, 0 for none
    unsigned palette = 0;      // palette entries (0: all the depth allows)
    bool smooth = false;       // neighbouring samples close, as in photographs
    bool runs = false;         // runs of one pixel and pairs of equal rows, as in drawings
    int level = 6;
    // More chunks: after IHDR, after PLTE (an RGB file gets a suggested palette) or after IDAT.
    enum Place { AFTER_IHDR, AFTER_PLTE, AFTER_IDAT };
    struct Extra {
        Place place;
        std::string type;
        Bytes data;
    };
    std::vector<Extra> extra;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing parameter
// instead of dumping the bytes of the struct.
void PrintTo(const Variant& s, std::ostream* os) { *os << s.name; }

void put_extra(Bytes& out, const Variant& s, Variant::Place place)
{
    for (const auto& e : s.extra)
        if (e.place == place) put_chunk(out, e.type.c_str(), e.data);
}

bool has_extra(const Variant& s, Variant::Place place)
{
    return std::any_of(s.extra.begin(), s.extra.end(), [&](const Variant::Extra& e) { return e.place == place; });
}

// Samples per pixel by PNG colour type: 2 is RGB, 4 grey with alpha, 6 RGBA; grey (0) and palette
// (3) have one.
unsigned channels(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// Raw scanlines of one (sub)image with its filter bytes.
Bytes filtered_rows(const Variant& s, uint32_t w, uint32_t h, uint32_t seed)
{
    const unsigned bits = channels(s.colour) * unsigned(s.depth);
    const size_t rb = (size_t(w) * bits + 7) / 8;
    const unsigned bpp = bits < 8 ? 1 : bits / 8;
    const unsigned top = s.depth >= 8 ? 255 : (1u << s.depth) - 1;
    Bytes out, prev(rb, 0), row(rb);
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < w; ++x) {
            for (unsigned c = 0; c < channels(s.colour) * (s.depth == 16 ? 2 : 1); ++c) {
                // Runs of 1 to 59 pixels, their lengths changing every second row, so the
                // stream holds long matches at the distance of one pixel and of one row.
                const uint32_t run = 1 + (y / 2 * 7 + seed) % 59;
                uint32_t v = s.runs ? mix(seed * 7919u + y / 2 * 131u + x / run * 17u + c)
                                    : mix(seed * 7919u + y * 131u + x * 17u + c);
                if (s.smooth) v = (x * 3 + y * 5 + c * 40 + (v & 7)) & 255;
                if (s.colour == 3 && s.depth == 8 && s.palette) {
                    row[x] = static_cast<unsigned char>(v % (s.palette + 1));  // a few out of range
                } else if (s.depth >= 8) {
                    row[(size_t(x) * bits) / 8 + c] = static_cast<unsigned char>(v);
                } else {
                    unsigned sample = v % (top + 1);
                    if (s.colour == 3 && s.palette) sample = v % (s.palette + 2);  // some out of range
                    sample &= top;
                    const size_t bit = size_t(x) * bits;
                    row[bit / 8] |= static_cast<unsigned char>(sample << (8 - s.depth - bit % 8));
                }
            }
        }
        const int filter = !s.filter_cycle.empty() ? s.filter_cycle[y % s.filter_cycle.size()]
                           : s.filter >= 0         ? s.filter
                                                   : int((y + seed) % 5);
        out.push_back(static_cast<unsigned char>(filter));
        for (size_t i = 0; i < rb; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            const int predict = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
            out.push_back(static_cast<unsigned char>(row[i] - predict));
        }
        prev = row;
    }
    return out;
}

Bytes encode(const Variant& s)
{
    Bytes raw;
    if (!s.interlace) {
        raw = filtered_rows(s, s.width, s.height, 1);
    } else {
        static const unsigned pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (unsigned p = 0; p < 7; ++p) {
            const uint32_t w = s.width > pass[p][0] ? (s.width - pass[p][0] + pass[p][2] - 1) / pass[p][2] : 0;
            const uint32_t h = s.height > pass[p][1] ? (s.height - pass[p][1] + pass[p][3] - 1) / pass[p][3] : 0;
            if (w && h) {
                const Bytes rows = filtered_rows(s, w, h, p + 2);
                raw.insert(raw.end(), rows.begin(), rows.end());
            }
        }
    }
    uLongf zn = compressBound(uLong(raw.size()));
    Bytes z(zn);
    compress2(z.data(), &zn, raw.data(), uLong(raw.size()), s.level);
    z.resize(zn);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put32(ihdr, s.width);
    put32(ihdr, s.height);
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(s.depth), static_cast<unsigned char>(s.colour), 0, 0,
                             static_cast<unsigned char>(s.interlace)});
    put_chunk(out, "IHDR", ihdr);
    if (s.gamma) {
        Bytes g;
        put32(g, s.gamma);
        put_chunk(out, "gAMA", g);
    }
    put_extra(out, s, Variant::AFTER_IHDR);
    put_chunk(out, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'});
    if (s.colour == 3 || has_extra(s, Variant::AFTER_PLTE)) {
        const unsigned entries = s.colour != 3 ? 16 : s.palette ? s.palette : 1u << s.depth;
        Bytes plte;
        for (unsigned i = 0; i < entries * 3; ++i) plte.push_back(static_cast<unsigned char>(mix(i + 99)));
        put_chunk(out, "PLTE", plte);
    }
    put_extra(out, s, Variant::AFTER_PLTE);
    if (s.trns) {
        Bytes t;
        if (s.colour == 3) {
            for (unsigned i = 0; i < (s.palette ? s.palette : 1u << s.depth) / 2 + 1; ++i)
                t.push_back(static_cast<unsigned char>(i * 37));
        } else {
            // The key is the first pixel of the first row, so some pixels match it.
            const Bytes rows = filtered_rows(s, s.width, 1, s.interlace ? 2 : 1);
            const unsigned n = s.colour == 2 ? 3 : 1;
            for (unsigned c = 0; c < n; ++c) {
                if (s.depth == 16) {
                    t.insert(t.end(), {rows[1 + 2 * c], rows[2 + 2 * c]});
                } else if (s.depth == 8) {
                    t.insert(t.end(), {0, rows[1 + c]});
                } else {
                    t.insert(t.end(), {0, static_cast<unsigned char>(rows[1] >> (8 - s.depth))});
                }
            }
        }
        put_chunk(out, "tRNS", t);
    }
    if (s.empty_idats) put_chunk(out, "IDAT", {});
    const size_t piece = s.idat_piece ? s.idat_piece : z.size();
    for (size_t at = 0; at < z.size(); at += piece) {
        put_chunk(out, "IDAT", Bytes(z.begin() + long(at), z.begin() + long(std::min(z.size(), at + piece))));
        if (s.empty_idats) put_chunk(out, "IDAT", {});
    }
    put_extra(out, s, Variant::AFTER_IDAT);
    put_chunk(out, "tIME", {7, 234, 12, 22, 5, 0, 0});
    put_chunk(out, "IEND", {});
    if (s.trailing) out.insert(out.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    return out;
}

std::vector<Variant> variants()
{
    std::vector<Variant> all;
    const int combos[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                             {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    for (const auto& c : combos) {
        for (int filter = -1; filter <= 4; ++filter) {
            for (uint32_t width : {1u, 7u, 61u}) {
                for (bool interlace : {false, true}) {
                    Variant s;
                    s.colour = c[0];
                    s.depth = c[1];
                    s.filter = filter;
                    s.width = width;
                    s.height = width == 1 ? 9 : 6;
                    s.interlace = interlace;
                    s.trns = c[0] != 4 && c[0] != 6 && (width + unsigned(filter)) % 2 == 0;
                    s.smooth = filter == -1 && width == 61;
                    s.name = "type" + std::to_string(c[0]) + "_depth" + std::to_string(c[1]) + "_filter" +
                             (filter < 0 ? std::string("Mixed") : std::to_string(filter)) + "_w" + std::to_string(width) + (interlace ? "_adam7" : "") +
                             (s.trns ? "_trns" : "");
                    all.push_back(s);
                }
            }
        }
    }
    auto add = [&](const char* name, auto change) {
        Variant s;
        s.name = name;
        change(s);
        all.push_back(s);
    };
    add("rgb_idat_in_7_byte_chunks", [](Variant& s) { s.idat_piece = 7; });
    // Streams above the size libdeflate takes whole, through ISA-L's chunk joining.
    add("large_rgb_idat_in_100_byte_chunks", [](Variant& s) { s.width = 256; s.height = 200; s.idat_piece = 100; });
    add("large_rgba_idat_in_9_byte_chunks", [](Variant& s) { s.colour = 6; s.width = 190; s.height = 190; s.idat_piece = 9; });
    add("large_grey_alpha_zero_length_idats", [](Variant& s) { s.colour = 4; s.width = 300; s.height = 250; s.empty_idats = true; s.idat_piece = 5000; });
    add("large_palette_idat_in_40000_byte_chunks", [](Variant& s) { s.colour = 3; s.palette = 200; s.width = 400; s.height = 400; s.idat_piece = 40000; });
    add("rgba_idat_in_1_byte_chunks", [](Variant& s) { s.colour = 6; s.idat_piece = 1; });
    add("zero_length_idats_between", [](Variant& s) { s.empty_idats = true; s.idat_piece = 50; });
    add("zero_length_idat_first", [](Variant& s) { s.empty_idats = true; });
    add("trailing_data_after_iend", [](Variant& s) { s.trailing = true; });
    add("one_pixel", [](Variant& s) { s.width = s.height = 1; });
    add("one_pixel_adam7", [](Variant& s) { s.width = s.height = 1; s.interlace = true; });
    add("tall_1_px_column", [](Variant& s) { s.width = 1; s.height = 300; s.colour = 6; });
    add("wide_rgb", [](Variant& s) { s.width = 3001; s.height = 3; s.smooth = true; });
    add("rows_over_16_KiB_rgb", [](Variant& s) { s.width = 6000; s.height = 7; });
    add("rows_over_16_KiB_rgba16_paeth", [](Variant& s) { s.width = 2100; s.height = 5; s.colour = 6; s.depth = 16; s.filter = 4; });
    // Sub-byte rows are unpacked in stretches of 4096 pixels: widths across those seams.
    add("rows_over_4096_px_grey_1_bit", [](Variant& s) { s.width = 8195; s.height = 4; s.colour = 0; s.depth = 1; });
    add("rows_over_4096_px_grey_2_bit_trns", [](Variant& s) { s.width = 4097; s.height = 4; s.colour = 0; s.depth = 2; s.trns = true; });
    add("rows_over_4096_px_palette_4_bit", [](Variant& s) { s.width = 4095 + 4096; s.height = 3; s.colour = 3; s.depth = 4; });
    add("rows_over_4096_px_palette_1_bit_adam7", [](Variant& s) { s.width = 4101; s.height = 9; s.colour = 3; s.depth = 1; s.interlace = true; });
    add("big_smooth_rgb", [](Variant& s) { s.width = 300; s.height = 200; s.smooth = true; });
    add("big_smooth_rgba_adam7", [](Variant& s) { s.width = 257; s.height = 131; s.colour = 6; s.smooth = true; s.interlace = true; });
    add("stored_blocks", [](Variant& s) { s.level = 0; s.width = 200; s.height = 90; });
    add("palette_short_with_indices_out_of_range", [](Variant& s) { s.colour = 3; s.depth = 4; s.palette = 5; });
    add("palette_short_8_bit_trns", [](Variant& s) { s.colour = 3; s.palette = 40; s.trns = true; });
    add("palette_6_entries", [](Variant& s) { s.colour = 3; s.palette = 6; s.width = 61; });
    add("palette_16_entries_trns", [](Variant& s) { s.colour = 3; s.palette = 16; s.trns = true; s.width = 70; });
    add("palette_15_entries_flat", [](Variant& s) { s.colour = 3; s.palette = 15; s.width = 64; s.smooth = true; });
    // Average rows of 3- and 4-byte pixels go four at a time, the rows' ends a pixel at a
    // time: widths around where the 16-byte moves start, a height that leaves rows over,
    // rows across two inflate batches, and through the row buffers (tRNS key, Adam7).
    for (int colour : {2, 6}) {
        for (uint32_t width : {2u, 3u, 4u, 5u, 8u, 9u, 10u, 11u, 12u, 13u}) {
            Variant s;
            s.colour = colour;
            s.filter = 3;
            s.width = width;
            s.height = 11;
            s.name = std::string(colour == 2 ? "rgb" : "rgba") + "_average_rows_w" + std::to_string(width);
            all.push_back(s);
        }
    }
    add("rgb_average_rows_across_batches", [](Variant& s) { s.width = 40; s.height = 1203; s.filter = 3; s.smooth = true; });
    // Rows without a filter taken as they lie, above and below filtered rows, in batches
    // of the streamed inflate and up to the last rows, whose output would reach them.
    add("palette_mixed_filters_across_batches", [](Variant& s) { s.colour = 3; s.palette = 200; s.width = 300; s.height = 600; });
    add("palette_trns_mixed_filters_across_batches", [](Variant& s) { s.colour = 3; s.palette = 100; s.trns = true; s.width = 333; s.height = 501; });
    add("grey_mixed_filters_across_batches", [](Variant& s) { s.colour = 0; s.width = 700; s.height = 250; });
    // Every filter below a row without one, in each conversion a row goes through.
    const struct {
        const char* name;
        int colour, depth;
        bool trns;
        uint32_t gamma;
        bool interlace;
    } unfiltered[] = {{"gamma_rgb", 2, 8, false, 100000, false},    {"gamma_rgba", 6, 8, false, 250000, false},
                      {"rgb_key", 2, 8, true, 0, false},           {"palette_trns", 3, 8, true, 0, false},
                      {"palette_2_bit", 3, 2, false, 0, false},    {"grey_alpha", 4, 8, false, 0, false},
                      {"grey_trns", 0, 8, true, 0, false},         {"rgb_16", 2, 16, false, 0, false},
                      {"gamma_rgb_adam7", 2, 8, false, 100000, true}};
    for (const auto& u : unfiltered) {
        Variant s;
        s.colour = u.colour;
        s.depth = u.depth;
        s.trns = u.trns;
        s.gamma = u.gamma;
        s.interlace = u.interlace;
        s.width = 37;
        s.height = 19;
        s.filter_cycle = {0, 2, 0, 3, 0, 4, 0, 0, 1};
        s.name = std::string("unfiltered_above_each_filter_") + u.name;
        all.push_back(s);
    }
    add("rgb_average_rows_key", [](Variant& s) { s.width = 45; s.height = 23; s.filter = 3; s.trns = true; });
    add("rgba_average_rows_adam7", [](Variant& s) { s.width = 97; s.height = 70; s.filter = 3; s.colour = 6; s.interlace = true; });
    // Drawings: runs of one pixel in every colour type, filter and pixel size, palettes above
    // 16 entries (a run of one index fills sixteen pixels at a time), widths around those
    // blocks and rows long enough for runs across them.
    const struct {
        const char* name;
        int colour, depth;
        unsigned palette;
        bool trns;
    } drawn[] = {{"palette_200", 3, 8, 200, false}, {"palette_40_trns", 3, 8, 40, true}, {"palette_256", 3, 8, 0, false},
                 {"palette_4_bit", 3, 4, 0, false}, {"grey_alpha", 4, 8, 0, false}, {"rgba", 6, 8, 0, false},
                 {"rgb", 2, 8, 0, false}, {"rgb_key", 2, 8, 0, true}, {"grey", 0, 8, 0, false},
                 {"grey_alpha_16", 4, 16, 0, false}};
    for (const auto& d : drawn) {
        for (int filter = -1; filter <= 4; ++filter) {
            for (uint32_t width : {15u, 16u, 17u, 33u, 130u}) {
                Variant s;
                s.colour = d.colour;
                s.depth = d.depth;
                s.palette = d.palette;
                s.trns = d.trns;
                s.filter = filter;
                s.width = width;
                s.height = 12;
                s.runs = true;
                s.interlace = width == 33;
                s.name = std::string("runs_") + d.name + "_filter" + (filter < 0 ? std::string("Mixed") : std::to_string(filter)) +
                         "_w" + std::to_string(width) + (s.interlace ? "_adam7" : "");
                all.push_back(s);
            }
        }
    }
    // Average and Paeth rows of 2-, 3- and 4-byte pixels below rows of runs, which take
    // the row above's runs sixteen bytes at a time and a pixel at a time past each break,
    // and two Paeth rows one at a time where the row above is mostly runs: widths around
    // the 16-byte blocks, an odd height for a row left over.
    for (int colour : {4, 2, 6}) {
        for (int filter : {3, 4}) {
            for (uint32_t width : {1u, 2u, 5u, 6u, 8u, 9u, 11u, 16u, 17u, 23u, 40u, 257u, 1001u}) {
                Variant s;
                s.colour = colour;
                s.filter = filter;
                s.width = width;
                s.height = 13;
                s.runs = true;
                s.name = std::string("runs_below_") + (colour == 4 ? "grey_alpha" : colour == 2 ? "rgb" : "rgba") +
                         (filter == 3 ? "_average" : "_paeth") + "_w" + std::to_string(width);
                all.push_back(s);
            }
        }
    }
    add("runs_palette_200_big", [](Variant& s) { s.colour = 3; s.palette = 200; s.width = 744; s.height = 300; s.runs = true; s.filter = 0; });
    add("runs_grey_alpha_big", [](Variant& s) { s.colour = 4; s.width = 612; s.height = 200; s.runs = true; });
    add("runs_rgb_paeth_screen_wide", [](Variant& s) { s.width = 1920; s.height = 60; s.runs = true; s.filter = 4; });
    add("runs_grey_alpha_paeth_big", [](Variant& s) { s.colour = 4; s.width = 1600; s.height = 61; s.runs = true; s.filter = 4; });
    add("runs_rgba_big_level_9", [](Variant& s) { s.colour = 6; s.width = 800; s.height = 150; s.runs = true; s.level = 9; });
    add("gamma_1_0_rgb", [](Variant& s) { s.gamma = 100000; });
    add("gamma_0_7_grey_2_bit", [](Variant& s) { s.gamma = 70000; s.colour = 0; s.depth = 2; s.trns = true; });
    add("gamma_0_25_palette", [](Variant& s) { s.gamma = 25000; s.colour = 3; s.depth = 8; s.trns = true; });
    add("gamma_1_0_grey_alpha", [](Variant& s) { s.gamma = 100000; s.colour = 4; });
    add("gamma_2_5_rgba", [](Variant& s) { s.gamma = 250000; s.colour = 6; });
    add("gamma_1_0_rgb_key", [](Variant& s) { s.gamma = 100000; s.trns = true; });
    add("gamma_insignificant_rgb", [](Variant& s) { s.gamma = 45455; });
    add("gamma_insignificant_16_bit", [](Variant& s) { s.gamma = 45455; s.depth = 16; s.colour = 6; });
    add("gamma_16_bit", [](Variant& s) { s.gamma = 100000; s.depth = 16; });
    // 16-bit rows kept whole: every colour type through ISA-L's batches, the SIMD loops'
    // tails (widths off their 4- and 8-pixel blocks), keys and Adam7.
    add("large_rgba16_smooth_idat_in_1000_byte_chunks", [](Variant& s) { s.colour = 6; s.depth = 16; s.width = 301; s.height = 200; s.smooth = true; s.idat_piece = 1000; });
    add("large_rgb16_mixed", [](Variant& s) { s.colour = 2; s.depth = 16; s.width = 255; s.height = 180; });
    add("large_rgb16_key", [](Variant& s) { s.colour = 2; s.depth = 16; s.width = 203; s.height = 170; s.trns = true; s.smooth = true; });
    add("large_grey16_smooth", [](Variant& s) { s.colour = 0; s.depth = 16; s.width = 517; s.height = 300; s.smooth = true; });
    add("large_grey16_key_adam7", [](Variant& s) { s.colour = 0; s.depth = 16; s.width = 389; s.height = 250; s.trns = true; s.smooth = true; s.interlace = true; });
    add("large_grey_alpha16_runs", [](Variant& s) { s.colour = 4; s.depth = 16; s.width = 403; s.height = 220; s.runs = true; });
    add("large_rgba16_average_adam7", [](Variant& s) { s.colour = 6; s.depth = 16; s.width = 257; s.height = 131; s.filter = 3; s.smooth = true; s.interlace = true; });
    add("gamma_1_0_grey_alpha_16_bit", [](Variant& s) { s.gamma = 100000; s.depth = 16; s.colour = 4; });
    return all;
}

// Files the fast path leaves to libpng on purpose.
bool fast_path_declines(const Variant& s) { return s.gamma == 100000 && s.depth == 16; }

class PngPathsVariant : public testing::TestWithParam<Variant> {};

TEST_P(PngPathsVariant, BothPathsAgreeAndTheFastPathTakesIt)
{
    const Variant& s = GetParam();
    const Bytes file = encode(s);
    const bool took = expect_same(file);
    EXPECT_EQ(took, !fast_path_declines(s)) << "fast path " << (took ? "took" : "declined") << " the file";
    // A load keeping 16-bit samples ignores gAMA, so the fast path takes every such file.
    if (s.depth == 16) {
        EXPECT_TRUE(expect_same(file, AT_16)) << "fast path declined the file keeping 16 bits";
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, PngPathsVariant, testing::ValuesIn(variants()),
                         [](const testing::TestParamInfo<Variant>& info) { return info.param.name; });

// ---- colour-space chunks: the gamma libpng reports --------------------------------------

// A small ICC profile libpng's checks accept: the header, a tag table and two tags.
Bytes icc_profile(const char* space)
{
    Bytes desc = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 5, 't', 'e', 's', 't', 0, 0, 0, 0};
    Bytes noise;
    for (uint32_t i = 0; i < 200; ++i) noise.push_back(static_cast<unsigned char>(mix(i)));
    const uint32_t tags = 2, first = 128 + 4 + 12 * tags;
    Bytes p;
    put32(p, first + uint32_t(desc.size() + noise.size()));
    p.insert(p.end(), {'n', 'o', 'n', 'e', 2, 0x10, 0, 0, 'm', 'n', 't', 'r'});
    p.insert(p.end(), space, space + 4);
    p.insert(p.end(), {'X', 'Y', 'Z', ' '});
    p.resize(36, 0);
    p.insert(p.end(), {'a', 'c', 's', 'p', 'A', 'P', 'P', 'L'});
    p.resize(68, 0);  // flags, device, attributes, rendering intent 0
    for (uint32_t v : {63190u, 65536u, 54061u}) put32(p, v);  // D50
    p.resize(128, 0);
    put32(p, tags);
    p.insert(p.end(), {'d', 'e', 's', 'c'});
    put32(p, first);
    put32(p, uint32_t(desc.size()));
    p.insert(p.end(), {'z', 'z', 'z', 'z'});
    put32(p, first + uint32_t(desc.size()));
    put32(p, uint32_t(noise.size()));
    p.insert(p.end(), desc.begin(), desc.end());
    p.insert(p.end(), noise.begin(), noise.end());
    return p;
}

Bytes iccp_chunk(const Bytes& profile)
{
    uLongf zn = compressBound(uLong(profile.size()));
    Bytes z(zn);
    compress2(z.data(), &zn, profile.data(), uLong(profile.size()), 9);
    z.resize(zn);
    Bytes data = {'I', 'C', 'C', 0, 0};
    data.insert(data.end(), z.begin(), z.end());
    return data;
}

Bytes be32_bytes(std::initializer_list<uint32_t> values)
{
    Bytes out;
    for (uint32_t v : values) put32(out, v);
    return out;
}

// One colour-space chunk by name; "gAMA" carries the gamma under test.
Variant::Extra colour_chunk(Variant::Place place, const std::string& name, uint32_t gamma, int colour)
{
    const bool grey = colour == 0 || colour == 4;
    if (name == "gAMA") return {place, "gAMA", be32_bytes({gamma})};
    if (name == "gAMA_1_0") return {place, "gAMA", be32_bytes({100000})};
    if (name == "gAMA_0") return {place, "gAMA", be32_bytes({0})};
    if (name == "gAMA_3_bytes") return {place, "gAMA", {0, 1, 0x86}};
    if (name == "sRGB") return {place, "sRGB", {0}};
    if (name == "sRGB_intent_5") return {place, "sRGB", {5}};
    if (name == "sRGB_2_bytes") return {place, "sRGB", {0, 0}};
    if (name == "cHRM") return {place, "cHRM", be32_bytes({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})};
    if (name == "cHRM_adobe") return {place, "cHRM", be32_bytes({31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000})};
    if (name == "cHRM_zero") return {place, "cHRM", Bytes(32, 0)};
    if (name == "cHRM_out_of_range") return {place, "cHRM", be32_bytes({0x80000000u, 32900, 64000, 33000, 30000, 60000, 15000, 6000})};
    if (name == "iCCP") return {place, "iCCP", iccp_chunk(icc_profile(grey ? "GRAY" : "RGB "))};
    if (name == "iCCP_wrong_space") return {place, "iCCP", iccp_chunk(icc_profile(grey ? "RGB " : "GRAY"))};
    if (name == "iCCP_not_a_profile") {
        Bytes noise;
        for (uint32_t i = 0; i < 400; ++i) noise.push_back(static_cast<unsigned char>(mix(i + 5)));
        return {place, "iCCP", iccp_chunk(noise)};
    }
    if (name == "iCCP_bad_zlib") {
        Bytes data = {'I', 'C', 'C', 0, 0, 0x78, 0x9c};
        data.resize(120, 0xff);  // no valid deflate block
        return {place, "iCCP", data};
    }
    if (name == "iCCP_short") return {place, "iCCP", {'I', 'C', 'C', 0, 0, 0x78, 0x9c, 3, 0, 0, 0, 0, 1}};
    // libpng looks into an iCCP chunk of 92 bytes or more.
    if (name == "iCCP_91_bytes" || name == "iCCP_92_bytes") {
        Bytes data = {'I', 'C', 'C', 0, 0, 0x78, 0x9c};
        data.resize(name == "iCCP_91_bytes" ? 91 : 92, 0x55);
        return {place, "iCCP", data};
    }
    ADD_FAILURE() << "no chunk " << name;
    return {place, "tEXt", {'x', 0, 'y'}};
}

// The gamma values under test: sRGB's, one libpng leaves uncorrected, one just past the
// point where it corrects (yet close enough to sRGB's to stand beside an sRGB chunk), and
// two far ones.
const uint32_t GAMMAS[] = {45455, 45000, 47800, 100000, 250000};

bool corrects(uint32_t gamma) { return gamma != 45455 && gamma != 45000; }

struct ColourCase {
    const char* name;
    // Chunk names in file order; "PLTE" and "IDAT" mark where the chunks after them go.
    std::vector<std::string> chunks;
    // The gamma values at which the fast path leaves the file to libpng.
    std::vector<uint32_t> declined;
};

const std::vector<uint32_t> CORRECTING = {47800, 100000, 250000};

const ColourCase COLOUR_CASES[] = {
    // What encoders write: libpng's png_set_sRGB_gAMA_and_cHRM, Windows and Photoshop,
    // ImageMagick, Pillow and GIMP with a profile.
    {"gama_srgb_chrm", {"gAMA", "sRGB", "cHRM"}, {}},
    {"srgb_gama", {"sRGB", "gAMA"}, {}},
    {"srgb_gama_chrm", {"sRGB", "gAMA", "cHRM"}, {}},
    {"chrm_srgb_gama", {"cHRM", "sRGB", "gAMA"}, {}},
    {"gama_chrm", {"gAMA", "cHRM"}, {}},
    {"chrm_gama", {"cHRM", "gAMA"}, {}},
    {"srgb", {"sRGB"}, {}},
    {"iccp", {"iCCP"}, {}},
    {"iccp_chrm", {"iCCP", "cHRM"}, {}},
    {"iccp_srgb_gama", {"iCCP", "sRGB", "gAMA"}, {47800}},
    // sRGB with others: a second one, a bad one, one after PLTE or after IDAT.
    {"two_srgb_then_gama", {"sRGB", "sRGB", "gAMA"}, {}},
    {"gama_then_two_srgb", {"gAMA", "sRGB", "sRGB"}, {}},
    {"srgb_bad_intent_then_gama", {"sRGB_intent_5", "gAMA"}, {}},
    {"gama_then_srgb_bad_intent", {"gAMA", "sRGB_intent_5"}, {}},
    {"gama_then_srgb_of_2_bytes", {"gAMA", "sRGB_2_bytes"}, {}},
    {"gama_plte_srgb", {"gAMA", "PLTE", "sRGB"}, {}},
    {"plte_gama", {"PLTE", "gAMA"}, {}},
    {"gama_idat_srgb", {"gAMA", "IDAT", "sRGB", "iCCP"}, {}},
    {"srgb_gama_twice", {"sRGB", "gAMA", "gAMA_1_0"}, {}},
    // gAMA with itself.
    {"gama_twice", {"gAMA", "gAMA_1_0"}, {}},
    {"gama_0_then_gama", {"gAMA_0", "gAMA"}, {}},
    {"gama_of_3_bytes_then_gama", {"gAMA_3_bytes", "gAMA"}, {}},
    // cHRM other than sRGB's: libpng may find it invalid or inconsistent.
    {"gama_then_chrm_adobe", {"gAMA", "cHRM_adobe"}, {}},
    {"chrm_adobe_then_gama", {"cHRM_adobe", "gAMA"}, CORRECTING},
    {"chrm_zero_then_gama", {"cHRM_zero", "gAMA"}, CORRECTING},
    {"gama_then_chrm_zero", {"gAMA", "cHRM_zero"}, {}},
    {"chrm_out_of_range_then_gama", {"cHRM_out_of_range", "gAMA"}, {}},
    {"two_chrm_then_gama", {"cHRM", "cHRM", "gAMA"}, {}},
    {"srgb_chrm_adobe_gama", {"sRGB", "cHRM_adobe", "gAMA"}, {47800}},
    // iCCP: taken, rejected or recognised as sRGB by libpng alone.
    {"iccp_then_gama", {"iCCP", "gAMA"}, CORRECTING},
    {"gama_then_iccp", {"gAMA", "iCCP"}, CORRECTING},
    {"iccp_wrong_space_then_gama", {"iCCP_wrong_space", "gAMA"}, CORRECTING},
    {"gama_then_iccp_not_a_profile", {"gAMA", "iCCP_not_a_profile"}, CORRECTING},
    {"iccp_bad_zlib_then_gama", {"iCCP_bad_zlib", "gAMA"}, CORRECTING},
    {"iccp_of_91_bytes_then_gama", {"iCCP_91_bytes", "gAMA"}, {}},
    {"iccp_of_92_bytes_then_gama", {"iCCP_92_bytes", "gAMA"}, CORRECTING},
    {"srgb_then_short_iccp_then_gama", {"sRGB", "iCCP_short", "gAMA"}, {}},
    {"srgb_then_iccp_of_91_bytes_then_gama", {"sRGB", "iCCP_91_bytes", "gAMA"}, {}},
    {"iccp_short_then_gama", {"iCCP_short", "gAMA"}, {}},
    {"iccp_then_srgb", {"iCCP", "sRGB"}, {}},
    {"srgb_then_iccp_then_gama", {"sRGB", "iCCP", "gAMA"}, {}},
    {"gama_srgb_iccp", {"gAMA", "sRGB", "iCCP"}, {}},
    {"gama_iccp_srgb", {"gAMA", "iCCP", "sRGB"}, CORRECTING},
    {"iccp_twice_then_gama", {"iCCP", "iCCP", "gAMA"}, CORRECTING},
};

struct ColourVariant {
    std::string name;
    Variant variant;
    bool declined;  // at 8 bits
};

void PrintTo(const ColourVariant& c, std::ostream* os) { *os << c.name; }

std::vector<ColourVariant> colour_variants()
{
    std::vector<ColourVariant> all;
    const int kinds[][2] = {{0, 8}, {2, 8}, {3, 8}, {4, 8}, {6, 8}, {0, 2}, {2, 16}, {6, 16}};
    for (const ColourCase& c : COLOUR_CASES) {
        const bool needsGamma = std::find(c.chunks.begin(), c.chunks.end(), "gAMA") != c.chunks.end();
        for (const auto& k : kinds) {
            const bool plte = std::find(c.chunks.begin(), c.chunks.end(), "PLTE") != c.chunks.end();
            if (plte && (k[0] == 0 || k[0] == 4)) continue;  // libpng refuses a palette in a grey file
            for (uint32_t gamma : GAMMAS) {
                if (!needsGamma && gamma != GAMMAS[0]) continue;
                ColourVariant v;
                Variant& s = v.variant;
                s.colour = k[0];
                s.depth = k[1];
                s.width = 19;
                s.height = 7;
                s.trns = k[0] == 3;
                Variant::Place place = Variant::AFTER_IHDR;
                for (const std::string& name : c.chunks) {
                    if (name == "PLTE") place = Variant::AFTER_PLTE;
                    else if (name == "IDAT") place = Variant::AFTER_IDAT;
                    else s.extra.push_back(colour_chunk(place, name, gamma, k[0]));
                }
                v.declined = std::find(c.declined.begin(), c.declined.end(), gamma) != c.declined.end();
                // 16-bit samples cut to 8 with a correction stay with libpng.
                if (k[1] == 16 && corrects(gamma) && needsGamma) v.declined = true;
                v.name = std::string(c.name) + "_type" + std::to_string(k[0]) + "_depth" + std::to_string(k[1]) +
                         (needsGamma ? "_gamma" + std::to_string(gamma) : "");
                s.name = v.name;
                all.push_back(v);
            }
        }
    }
    return all;
}

class PngPathsColourSpace : public testing::TestWithParam<ColourVariant> {};

TEST_P(PngPathsColourSpace, BothPathsAgreeAndTheFastPathTakesWhatItCanProve)
{
    const ColourVariant& c = GetParam();
    const Bytes file = encode(c.variant);
    const bool took = expect_same(file);
    if (c.variant.depth != 16 || !c.declined) {
        EXPECT_EQ(took, !c.declined) << "fast path " << (took ? "took" : "declined") << " the file";
    }
    // Kept 16-bit samples take no gamma, whatever the chunks say; a load asking for them
    // reads shallower files as a load at 8 bits does.
    const bool took16 = expect_same(file, AT_16);
    if (c.variant.depth == 16) {
        EXPECT_TRUE(took16) << "fast path declined the file keeping 16 bits";
    } else {
        EXPECT_EQ(took16, took);
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, PngPathsColourSpace, testing::ValuesIn(colour_variants()),
                         [](const testing::TestParamInfo<ColourVariant>& info) { return info.param.name; });

// ---- the PNG suite, valid and corrupt ----------------------------------------------------

std::vector<std::string> suite_files()
{
    // A directory that cannot be opened gives an empty list and hence no suite cases; the lower
    // bound on basic files in FastPathTakesThePlainFiles then fails.
    std::vector<std::string> names;
    if (DIR* d = opendir(SUITE.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test excludes a file called just ".png", whose test name would be empty
            // once the ending is cut off.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps the order of the tests the same from one machine to
    // another.
    std::sort(names.begin(), names.end());
    return names;
}

class PngPathsSuite : public testing::TestWithParam<std::string> {};

TEST_P(PngPathsSuite, BothPathsAgree)
{
    const Bytes file = scratch::read_file(SUITE + "/" + GetParam());
    ASSERT_FALSE(file.empty());
    expect_same(file);
    expect_same(file, AT_16);
}

INSTANTIATE_TEST_SUITE_P(Suite, PngPathsSuite, testing::ValuesIn(suite_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.substr(0, info.param.size() - 4);
                         });

TEST(PngPathsSuite, FastPathTakesThePlainFiles)
{
    // Every basic file up to 8 bits, plain and interlaced, and the 16-bit ones without
    // a gamma correction.
    int taken = 0, basic = 0;
    // Calls the fast path directly, because png_decode would hide a refusal behind libpng. The
    // 16-bit files may be declined without an error here and count just towards the total.
    for (const std::string& name : suite_files()) {
        if (name.compare(0, 3, "bas") != 0) continue;
        ++basic;
        const Bytes file = scratch::read_file(SUITE + "/" + name);
        PngPixels px;
        const int r = png_decode_fast(file.data(), file.size(), px);
        std::free(px.pixels);
        taken += r == IMAGE_OK;
        const bool gamma16 = name.find("16") != std::string::npos;  // the suite gives them gAMA 1.0
        if (!gamma16) {
            EXPECT_EQ(r, IMAGE_OK) << name;
        }
    }
    EXPECT_GE(basic, 30);
    EXPECT_GE(taken, 22);
}

TEST(PngPathsSuite, FastPathTakesEveryPlainFileKeeping16Bits)
{
    // gAMA plays no part in a load keeping 16-bit samples.
    for (const std::string& name : suite_files()) {
        if (name.compare(0, 3, "bas") != 0 && name.compare(0, 2, "tb") != 0) continue;
        const Bytes file = scratch::read_file(SUITE + "/" + name);
        PngPixels px;
        EXPECT_EQ(png_decode_fast16(file.data(), file.size(), px), IMAGE_OK) << name;
        EXPECT_EQ(px.sampleBytes, name.find("16") != std::string::npos ? 2u : 1u) << name;
        std::free(px.pixels);
    }
}

// Files other encoders wrote at 16 bits, 40 x 24: ImageMagick RGBA, RGB (Adam7) and grey
// and alpha beside gAMA, cHRM and bKGD; Pillow grey with a tRNS key.
TEST(PngPathsWriters, SixteenBitFilesKeepTheirSamples)
{
    const struct {
        const char* name;
        uint32_t components;
    } files[] = {{"imagemagick_rgba16.png", 4}, {"imagemagick_rgb16_adam7.png", 3},
                 {"imagemagick_grey_alpha16.png", 4}, {"pillow_grey16_trns.png", 4}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const Bytes file = scratch::read_file(std::string(TEST_SOURCE_DIR) + "/" + f.name);
        ASSERT_FALSE(file.empty());
        EXPECT_TRUE(expect_same(file, AT_16)) << "fast path declined the file";
        const Outcome got = run(png_decode16, file);
        EXPECT_EQ(got.components, f.components);
        EXPECT_EQ(got.sampleBytes, 2u);
        expect_same(file);
    }
}

// ---- broken files: refused alike --------------------------------------------------------

Bytes with_idat_byte_flipped(Bytes file, bool from_end, bool fix_crc)
{
    for (size_t p = 8; p + 12 <= file.size();) {
        const uint32_t length = uint32_t(file[p]) << 24 | uint32_t(file[p + 1]) << 16 | uint32_t(file[p + 2]) << 8 | file[p + 3];
        if (std::memcmp(&file[p + 4], "IDAT", 4) == 0 && length > 0) {
            // Flips the lowest bit of either the middle data byte or the last one. encode writes a
            // single IDAT by default, so the last byte belongs to the Adler-32 that closes the
            // zlib stream.
            file[from_end ? p + 8 + length - 1 : p + 8 + length / 2] ^= 0x01;
            // With the CRC recomputed over type and data the damage passes the chunk check and is
            // left for the zlib checksum to find; without it the CRC itself is wrong.
            if (fix_crc) {
                const uint32_t crc = uint32_t(crc32(0, &file[p + 4], uInt(length + 4)));
                for (int i = 0; i < 4; ++i) file[p + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
            }
            return file;
        }
        p += 12 + length;
    }
    return file;
}

TEST(PngPathsBroken, AreRefusedAlike)
{
    Variant base;
    base.width = 40;
    base.height = 20;
    const Bytes good = encode(base);
    // An IEND chunk has no data, so it is exactly the last 12 bytes.
    Bytes no_iend(good.begin(), good.end() - 12);
    Bytes truncated(good.begin(), good.begin() + long(good.size() / 2));
    Bytes bad_ihdr_crc = good;
    // Signature 8, length and type 8, IHDR data 13: offset 29 is the first byte of the CRC.
    bad_ihdr_crc[8 + 8 + 13] ^= 0x80;
    Variant too_short = base;  // rows missing from the stream
    const Bytes short_stream = [&] {
        Variant s = base;
        s.height = 10;
        Bytes f = encode(s);
        // Offset 23 is the lowest byte of the height, enough for a value below 256. The CRC over
        // the 17 bytes of type and data is then renewed, so that the missing rows are the sole
        // fault.
        f[8 + 8 + 7] = 20;  // IHDR says 20 rows; the stream holds 10
        const uint32_t crc = uint32_t(crc32(0, &f[12], 17));
        for (int i = 0; i < 4; ++i) f[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
        return f;
    }();
    struct Case {
        const char* name;
        Bytes file;
        int result;
    } cases[] = {
        {"bad_idat_crc", with_idat_byte_flipped(good, false, false), IMAGE_DECODE_FAILED},
        {"bad_adler32", with_idat_byte_flipped(good, true, true), IMAGE_DECODE_FAILED},
        {"bad_ihdr_crc", bad_ihdr_crc, IMAGE_DECODE_FAILED},
        {"no_iend", no_iend, IMAGE_DECODE_FAILED},
        {"truncated", truncated, IMAGE_DECODE_FAILED},
        {"stream_short_of_rows", short_stream, IMAGE_DECODE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // expect_same proves agreement alone; the fixed result code rules out both paths being
        // wrong in the same way.
        const Outcome got = run(png_decode, c.file);
        EXPECT_EQ(got.result, c.result) << image_result_name(got.result);
        expect_same(c.file);
    }

    // With the Adler-32 alone in a last IDAT chunk, libpng meets it after the last row
    // and only warns; the fast path, which checks it, leaves the file to libpng.
    Bytes split(good.begin(), good.begin() + 33);  // signature and IHDR
    for (size_t p = 33; p + 12 <= good.size();) {
        const uint32_t length = uint32_t(good[p]) << 24 | uint32_t(good[p + 1]) << 16 | uint32_t(good[p + 2]) << 8 | good[p + 3];
        const std::string type(reinterpret_cast<const char*>(&good[p + 4]), 4);
        Bytes data(good.begin() + long(p) + 8, good.begin() + long(p) + 8 + length);
        if (type == "IDAT") {
            // Damages the checksum, then gives its four bytes a chunk of their own. put_chunk
            // computes new CRCs, so both chunks are valid as chunks.
            data.back() ^= 0x01;
            put_chunk(split, "IDAT", Bytes(data.begin(), data.end() - 4));
            put_chunk(split, "IDAT", Bytes(data.end() - 4, data.end()));
        } else {
            put_chunk(split, type.c_str(), data);
        }
        p += 12 + length;
    }
    PngPixels px;
    EXPECT_EQ(png_decode_fast(split.data(), split.size(), px), PNG_FAST_DECLINED);
    std::free(px.pixels);
    expect_same(split);
}

// ---- alpha beside bKGD ---------------------------------------------------------------

// ImageMagick's default RGBA output carries gAMA, cHRM, bKGD, tIME and tEXt chunks. The
// fixture came from 24 x 16 pixels R = 10x, G = 16y, B = 7xy + x, A = 10x + 5y + 3.
TEST(PngAlpha, ImageMagickRgbaKeepsItsAlpha)
{
    Decoded got;
    scratch::decode_with(load_png, std::string(TEST_SOURCE_DIR) + "/imagemagick_rgba.png", got);
    ASSERT_EQ(got.result, IMAGE_OK);
    ASSERT_EQ(got.width, 24u);
    ASSERT_EQ(got.height, 16u);
    ASSERT_EQ(got.components, 4u);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 24; ++x) {
            const unsigned char* px = got.pixels + (size_t(y) * 24 + x) * 4;
            // The formulas are taken modulo 256, as the casts do: at x = 23, y = 15 blue is 2438
            // and becomes 134, and alpha is 308 and becomes 52.
            const unsigned char want[4] = {static_cast<unsigned char>(x * 10), static_cast<unsigned char>(y * 16),
                                           static_cast<unsigned char>(x * y * 7 + x),
                                           static_cast<unsigned char>(x * 10 + y * 5 + 3)};
            ASSERT_EQ(std::memcmp(px, want, 4), 0) << "pixel " << x << "," << y;
        }
    }
    expect_same(scratch::read_file(std::string(TEST_SOURCE_DIR) + "/imagemagick_rgba.png"));
}

// ---- the thread's limits --------------------------------------------------------------

struct LimitsGuard {
    // Zeros bring back the defaults. Doing it in a destructor covers early returns as well;
    // otherwise the limits would stay on the thread for the tests that follow.
    ~LimitsGuard() { image_set_limits(0, 0); }
};

TEST(PngLimits, BothPathsRefuseWhatTheThreadDoesNotAllow)
{
    LimitsGuard restore;
    Variant s;
    s.width = 200;
    s.height = 100;
    const Bytes file = encode(s);  // 60000 bytes of output
    struct Case {
        const char* name;
        uint32_t side;
        uint64_t bytes;
        int result;
    } cases[] = {
        {"defaults", 0, 0, IMAGE_OK},
        {"side_below_width", 199, 0, IMAGE_UNSUPPORTED},
        {"side_at_width", 200, 0, IMAGE_OK},
        {"bytes_below_output", 0, 59999, IMAGE_UNSUPPORTED},
        // The output fits, but not with the file and the decoder's own memory beside it.
        {"bytes_at_output", 0, 60000, IMAGE_UNSUPPORTED},
        {"bytes_with_room", 0, 2u << 20, IMAGE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero leaves that limit at its default, so a case tests one limit at a time. The side
        // limit is inclusive: 200 admits a width of 200, 199 does not.
        image_set_limits(c.side, c.bytes);
        EXPECT_EQ(run(png_decode_libpng, file).result, c.result);
        EXPECT_EQ(run(png_decode, file).result, c.result);
    }
}

TEST(PngLimits, BothPathsKeeping16BitsRefuseWhatTheThreadDoesNotAllow)
{
    LimitsGuard restore;
    Variant s;
    s.width = 200;
    s.height = 100;
    s.depth = 16;
    const Bytes file = encode(s);  // 120000 bytes of output
    struct Case {
        const char* name;
        uint64_t bytes;
        int result;
    } cases[] = {
        {"defaults", 0, IMAGE_OK},
        {"bytes_at_8_bit_output", 60000, IMAGE_UNSUPPORTED},
        {"bytes_below_output", 119999, IMAGE_UNSUPPORTED},
        {"bytes_with_room", 2u << 20, IMAGE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_set_limits(0, c.bytes);
        EXPECT_EQ(run(png_decode_libpng16, file).result, c.result);
        EXPECT_EQ(run(png_decode16, file).result, c.result);
    }
}

TEST(PngLimits, HugeHeaderIsRefusedFromTheHeader)
{
    LimitsGuard restore;
    // A 16384 x 16384 RGBA header over a tiny stream: under a 64 MiB limit both paths
    // refuse from the header alone.
    Variant s;
    s.width = s.height = 8;
    Bytes file = encode(s);
    const unsigned char side[4] = {0, 0, 0x40, 0};
    // Width is at offset 16 and height at 20; 0x4000 is 16384. With the three bytes a pixel of the
    // default colour type the output would be 768 MiB.
    std::memcpy(&file[16], side, 4);
    std::memcpy(&file[20], side, 4);
    // The CRC has to match the new sides, or the file would be refused as damaged, with
    // IMAGE_DECODE_FAILED, before the limit was tested.
    const uint32_t crc = uint32_t(crc32(0, &file[12], 17));
    for (int i = 0; i < 4; ++i) file[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    image_set_limits(0, 64u << 20);
    EXPECT_EQ(run(png_decode, file).result, IMAGE_UNSUPPORTED);
    EXPECT_EQ(run(png_decode_libpng, file).result, IMAGE_UNSUPPORTED);
}

}  // namespace
