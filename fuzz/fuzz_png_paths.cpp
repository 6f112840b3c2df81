// libFuzzer target: the PNG fast path (with libpng behind it) against libpng alone, for
// loads at 8 bits and loads keeping 16-bit samples. Any difference in result code, sides,
// components, sample size or bytes aborts.
//
// An input that starts with the PNG signature is a file: its chunk CRCs are recomputed
// unless its last byte is odd, so that mutations reach the decoders. Any other input
// describes an image: a few header bytes (sides, colour type, depth, interlacing, tRNS,
// gAMA, palette size, IDAT split) and then the filtered rows, compressed here with a
// valid zlib stream, so that the unfiltering and conversions see arbitrary rows. With the
// runs flag the rows are runs of one pixel's bytes, as in drawings, whose streams are long
// matches at the distance of one pixel, and with the drawn flag too the runs are the
// pixels, filtered as an encoder filters them; with the large flag the image is eight times as
// tall, so that its stream goes to the other inflater. With the colour flag a set of
// colour-space chunks (sRGB, cHRM, iCCP, some broken) stands before or after the gAMA.
#include "image/png_decode.h"
#include "image/png_unfilter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void put_chunk(Bytes& out, const char* type, const unsigned char* data, size_t n)
{
    put32(out, uint32_t(n));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + n);
    put32(out, uint32_t(crc32(0, &out[start], uInt(out.size() - start))));
}

void fix_crcs(Bytes& png)
{
    for (size_t p = 8; p + 12 <= png.size();) {
        const uint32_t length = be32(&png[p]);
        if (length > png.size() - p - 12) break;
        const uLong crc = crc32(0, &png[p + 4], uInt(length + 4));
        for (int i = 0; i < 4; ++i) png[p + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
        p += 12 + length;
    }
}

// Colour-space chunks libpng weighs against gAMA: a set picked by `pick`; an ICC profile
// is the given bytes compressed, behind a length that may be right.
void put_colour_chunks(Bytes& out, uint8_t pick, const uint8_t* bytes, size_t given)
{
    static const uint32_t SRGB_CHRM[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    static const uint32_t OTHER_CHRM[8] = {31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000};
    const unsigned char intent[1] = {static_cast<unsigned char>(pick & 8 ? 5 : 0)};
    auto chrm = [&](const uint32_t* v) {
        Bytes c;
        for (int i = 0; i < 8; ++i) put32(c, v[i]);
        put_chunk(out, "cHRM", c.data(), c.size());
    };
    auto iccp = [&] {
        Bytes profile;
        put32(profile, uint32_t(std::min<size_t>(given, 600) + (pick & 16 ? 4 : 0)));
        profile.insert(profile.end(), bytes, bytes + std::min<size_t>(given, 600));
        uLongf zn = compressBound(uLong(profile.size()));
        Bytes chunk = {'I', 'C', 'C', 0, 0};
        chunk.resize(5 + zn);
        compress2(chunk.data() + 5, &zn, profile.data(), uLong(profile.size()), 6);
        chunk.resize(5 + zn);
        put_chunk(out, "iCCP", chunk.data(), chunk.size());
    };
    switch (pick % 8) {
    case 0: put_chunk(out, "sRGB", intent, 1); break;
    case 1: put_chunk(out, "sRGB", intent, 1); chrm(SRGB_CHRM); break;
    case 2: chrm(SRGB_CHRM); put_chunk(out, "sRGB", intent, 1); break;
    case 3: chrm(OTHER_CHRM); break;
    case 4: iccp(); break;
    case 5: iccp(); put_chunk(out, "sRGB", intent, 1); break;
    case 6: put_chunk(out, "sRGB", intent, 1); put_chunk(out, "sRGB", intent, 1); break;
    default: chrm(SRGB_CHRM); chrm(OTHER_CHRM); break;
    }
}

// The described image as a PNG file.
Bytes synthesise(const uint8_t* data, size_t size)
{
    if (size < 10) return {};
    static const int combos[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                    {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    // The large flag makes images tall enough for streams that go to ISA-L.
    const uint32_t width = 1 + data[0] % 96, height = (1 + data[1] % 48) * (data[3] & 32 ? 8 : 1);
    const int colour = combos[data[2] % 15][0], depth = combos[data[2] % 15][1];
    const bool interlace = data[3] & 1, trns = data[3] & 2, gamma = data[3] & 4, short_stream = data[3] & 8;
    const bool runs = data[3] & 16;  // data[3] & 32: large, above
    // With runs, the runs are the pixels and the rows are filtered from them, as an encoder
    // does: Average and Paeth rows below rows of runs.
    const bool drawn = runs && (data[3] & 64);
    // data[9] picks the colour-space chunks and where they stand.
    const bool colourChunks = data[3] & 128, colourFirst = data[9] & 32;
    const unsigned gamma_value = 20000 + unsigned(data[4]) * 1000;
    const unsigned entries = 1 + data[5];
    const size_t piece = 1 + size_t(data[6]) * 4;
    const unsigned char* key = data + 7;  // three bytes
    const uint8_t* rows = data + 10;
    const size_t given = size - 10;

    static const unsigned pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    auto filtered = [&](uint32_t w, uint32_t h) { return uint64_t(h) * ((uint64_t(w) * channels * depth + 7) / 8 + 1); };
    uint64_t need = 0;
    if (!interlace) {
        need = filtered(width, height);
    } else {
        for (const auto& p : pass) {
            const uint32_t w = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
            const uint32_t h = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
            if (w && h) need += filtered(w, h);
        }
    }
    // The given bytes repeat to fill the image; filter bytes mostly stay valid.
    Bytes raw(size_t(need) - (short_stream ? size_t(need) / 3 : 0));
    if (!runs) {
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = given ? rows[i % given] : 0;
    } else {
        // Each given byte is a run's length; the pixel repeated is the bytes after it. Every
        // row keeps a filter byte of 0 to 4.
        const size_t unit = std::max<size_t>(1, (size_t(channels) * depth + 7) / 8);
        for (size_t i = 0, k = 0; i < raw.size(); k += 1 + unit) {
            const size_t count = 1 + (given ? rows[k % given] : 0) % 200;
            for (size_t n = 0; n < count * unit && i < raw.size(); ++n, ++i)
                raw[i] = given ? rows[(k + 1 + n % unit) % given] : 0;
        }
        size_t at = 0;
        const unsigned bpp = std::max(1u, channels * unsigned(depth) / 8);
        auto mark = [&](uint32_t w, uint32_t h) {
            const size_t rb = (size_t(w) * channels * depth + 7) / 8 + 1;
            Bytes above(rb, 0), row(rb);
            for (uint32_t y = 0; y < h && at < raw.size(); ++y, at += rb) {
                raw[at] %= 5;
                if (!drawn || raw.size() - at < rb) continue;
                std::copy(&raw[at], &raw[at] + rb, row.begin());
                for (size_t i = 1; i < rb; ++i) {
                    const int a = i > bpp ? row[i - bpp] : 0, b = above[i], c = i > bpp ? above[i - bpp] : 0;
                    const int e = a + b - c, pa = std::abs(e - a), pb = std::abs(e - b), pc = std::abs(e - c);
                    const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    const int predict[5] = {0, a, b, (a + b) / 2, paeth};
                    raw[at + i] = static_cast<unsigned char>(row[i] - predict[raw[at]]);
                }
                above = row;
            }
        };
        if (!interlace) {
            mark(width, height);
        } else {
            for (const auto& p : pass) {
                const uint32_t w = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
                const uint32_t h = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
                if (w && h) mark(w, h);
            }
        }
    }

    uLongf zn = compressBound(uLong(raw.size()));
    Bytes z(zn);
    compress2(z.data(), &zn, raw.data(), uLong(raw.size()), data[4] % 10);
    z.resize(zn);

    Bytes out(SIGNATURE, SIGNATURE + 8);
    Bytes ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(colour), 0, 0,
                             static_cast<unsigned char>(interlace)});
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    if (colourChunks && colourFirst) put_colour_chunks(out, data[9], rows, given);
    if (gamma) {
        Bytes g;
        put32(g, gamma_value);
        put_chunk(out, "gAMA", g.data(), g.size());
    }
    if (colourChunks && !colourFirst) put_colour_chunks(out, data[9], rows, given);
    if (colour == 3 || (colour == 2 && entries > 200)) {
        Bytes plte;
        for (unsigned i = 0; i < entries * 3; ++i) plte.push_back(static_cast<unsigned char>(i * 89 + data[5]));
        put_chunk(out, "PLTE", plte.data(), plte.size());
    }
    if (trns) {
        Bytes t;
        if (colour == 3) {
            for (unsigned i = 0; i < 1 + key[0] % entries; ++i) t.push_back(static_cast<unsigned char>(i * 53));
        } else if (colour == 0) {
            t = {key[1], key[0]};
        } else if (colour == 2) {
            t = {key[1], key[0], key[2], key[1], key[0], key[2]};
        }
        put_chunk(out, "tRNS", t.data(), t.size());
    }
    for (size_t at = 0; at < z.size(); at += piece)
        put_chunk(out, "IDAT", z.data() + at, std::min(piece, z.size() - at));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

struct Outcome {
    int result;
    PngPixels px;
    ~Outcome() { std::free(px.pixels); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes file;
    if (size >= 8 && std::memcmp(data, SIGNATURE, 8) == 0) {
        file.assign(data, data + size);
        if ((data[size - 1] & 1) == 0) fix_crcs(file);
    } else {
        file = synthesise(data, size);
        if (file.empty()) return 0;
    }
    png_unfilter_use(size % 3 == 0 ? PNG_UNFILTER_PORTABLE : PNG_UNFILTER_BEST);

    // Loads at 8 bits and loads keeping 16-bit samples.
    using Decoder = int (*)(const unsigned char*, size_t, PngPixels&);
    const struct {
        Decoder both, reference;
    } paths[] = {{png_decode, png_decode_libpng}, {png_decode16, png_decode_libpng16}};
    for (const auto& path : paths) {
        Outcome both{0, {}}, reference{0, {}};
        both.result = path.both(file.data(), file.size(), both.px);
        reference.result = path.reference(file.data(), file.size(), reference.px);
        if (both.result != reference.result) std::abort();
        if (both.result != 0) {
            if (both.px.pixels || reference.px.pixels) std::abort();  // no buffer on failure
            continue;
        }
        if (both.px.width != reference.px.width || both.px.height != reference.px.height ||
            both.px.components != reference.px.components || both.px.sampleBytes != reference.px.sampleBytes)
            std::abort();
        const size_t bytes = size_t(both.px.width) * both.px.height * both.px.components * both.px.sampleBytes;
        if (std::memcmp(both.px.pixels, reference.px.pixels, bytes) != 0) std::abort();
    }
    return 0;
}
