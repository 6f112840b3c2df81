// The chunk walk of our own PNG decoder: every chunk's frame and CRC, the order rules
// libpng applies, and the facts the decode needs. Anything libpng would read another
// way is declined here, before any allocation.
#include "image/png_fast.h"

#include <libdeflate.h>

namespace png_fast {

namespace {

// libpng refuses longer ancillary chunks outright (its default chunk allocation limit).
constexpr uint32_t LIBPNG_CHUNK_MAX = 8000000;

bool valid_depth(int colourType, int depth)
{
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// libpng's own ceiling on one IDAT chunk: the image's size plus deflate's overhead, or
// its chunk limit where that is larger.
bool idat_length_ok(const Facts& f, uint32_t length)
{
    if (length <= LIBPNG_CHUNK_MAX) return true;
    const uint64_t rowFactor = uint64_t(f.width) * channels_of(f.colourType) * (f.bitDepth > 8 ? 2 : 1) + 1 +
                                (f.interlaced ? 6 : 0);
    uint64_t limit = uint64_t(f.height) * rowFactor;
    const uint64_t capped = rowFactor > 32566 ? 32566 : rowFactor;
    limit += 6 + 5 * (limit / capped + 1);
    return length <= limit;
}

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The chunk at p: its length within the file, a type of four letters and a matching CRC.
bool chunk_frame_ok(const unsigned char* d, size_t size, size_t p, uint32_t& length)
{
    if (size - p < 12) return false;  // no IEND
    length = be32(d + p);
    if (length > 0x7fffffffu || length > size - p - 12) return false;
    const unsigned char* type = d + p + 4;
    for (int i = 0; i < 4; ++i)
        if (!is_letter(type[i])) return false;
    return libdeflate_crc32(0, type, size_t(length) + 4) == be32(type + 4 + length);
}

// What the walk has met so far, for the order rules libpng applies.
struct ChunkWalk {
    bool seenIhdr = false, seenPlte = false, seenIdat = false, idatClosed = false;
    bool seenTrns = false;
    ColourSpace colour;
};

bool check_ihdr(const unsigned char* type, const unsigned char* data, uint32_t length, Facts& f)
{
    if (!chunk_is(type, "IHDR") || length != 13) return false;
    f.width = be32(data);
    f.height = be32(data + 4);
    f.bitDepth = data[8];
    f.colourType = data[9];
    if (f.width == 0 || f.height == 0 || f.width > 0x7fffffffu || f.height > 0x7fffffffu) return false;
    if (!valid_depth(f.colourType, f.bitDepth)) return false;
    if (data[10] != 0 || data[11] != 0 || data[12] > 1) return false;
    f.interlaced = data[12] == 1;
    return true;
}

// `at` is the chunk's offset in the file.
bool check_idat(ChunkWalk& w, Facts& f, size_t at, uint32_t length)
{
    if (w.idatClosed || !idat_length_ok(f, length)) return false;
    if (f.colourType == 3 && !w.seenPlte) return false;
    if (!w.seenIdat) f.firstIdat = at;
    w.seenIdat = true;
    f.idatBytes += length;
    ++f.idatChunks;
    return true;
}

bool check_plte(ChunkWalk& w, Facts& f, const unsigned char* data, uint32_t length)
{
    // libpng cancels an earlier tRNS and ignores a palette in a grey file.
    if (w.seenPlte || w.seenIdat || w.seenTrns) return false;
    if (f.colourType == 0 || f.colourType == 4) return false;
    if (length == 0 || length % 3 != 0 || length > 768) return false;
    w.seenPlte = true;
    if (f.colourType == 3) {
        f.palette = data;
        f.paletteEntries = length / 3;
        const unsigned most = 1u << f.bitDepth;
        if (f.paletteEntries > most) f.paletteEntries = most;
    }
    return true;
}

bool check_trns(ChunkWalk& w, Facts& f, const unsigned char* data, uint32_t length)
{
    if (w.seenTrns || w.seenIdat) return false;
    w.seenTrns = true;
    if (f.colourType == 0 && length != 2) return false;
    if (f.colourType == 2 && length != 6) return false;
    if (f.colourType == 3 && (!w.seenPlte || length == 0 || length > f.paletteEntries)) return false;
    if (f.colourType == 4 || f.colourType == 6) return false;
    f.trns = data;
    f.trnsLength = length;
    return true;
}

// A chunk after IHDR that is neither IDAT nor IEND.
bool check_other(ChunkWalk& w, Facts& f, const unsigned char* type, const unsigned char* data,
                 uint32_t length)
{
    if (chunk_is(type, "IHDR")) return false;
    if (chunk_is(type, "PLTE")) return check_plte(w, f, data, length);
    if (chunk_is(type, "tRNS")) return check_trns(w, f, data, length);
    if ((type[0] & 0x20) == 0) return false;  // an unknown critical chunk
    if (!w.seenPlte && !w.seenIdat) w.colour.chunk(type, data, length);
    return true;
}

}  // namespace

unsigned channels_of(int colourType)
{
    switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

uint64_t row_bytes(uint64_t width, int bitDepth, int colourType)
{
    return (width * channels_of(colourType) * unsigned(bitDepth) + 7) / 8;
}

uint64_t filtered_bytes(const Facts& f)
{
    if (!f.interlaced) return uint64_t(f.height) * (row_bytes(f.width, f.bitDepth, f.colourType) + 1);
    uint64_t total = 0;
    for (const auto& p : ADAM7_PASSES) {
        const uint32_t w = pass_extent(f.width, p[0], p[2]), h = pass_extent(f.height, p[1], p[3]);
        if (w && h) total += uint64_t(h) * (row_bytes(w, f.bitDepth, f.colourType) + 1);
    }
    return total;
}

bool read_chunks(const unsigned char* d, size_t size, Facts& f)
{
    ChunkWalk w;
    size_t p = 8;
    for (;;) {
        uint32_t length = 0;
        if (!chunk_frame_ok(d, size, p, length)) return false;
        const unsigned char* type = d + p + 4;
        const unsigned char* data = d + p + 8;
        const bool idat = chunk_is(type, "IDAT");
        if (!idat && length > LIBPNG_CHUNK_MAX) return false;
        if (!w.seenIhdr) {
            if (!check_ihdr(type, data, length, f)) return false;
            w.seenIhdr = true;
        } else if (idat) {
            if (!check_idat(w, f, p, length)) return false;
        } else {
            if (w.seenIdat) w.idatClosed = true;
            if (chunk_is(type, "IEND")) {
                if (!w.seenIdat || length != 0) return false;
                break;
            }
            if (!check_other(w, f, type, data, length)) return false;
        }
        p += size_t(length) + 12;
    }
    uint32_t gamma = 0;
    f.gammaKnown = w.colour.gamma(gamma);
    f.hasGamma = f.gammaKnown && gamma != 0;
    f.gamma = gamma;
    return w.seenIdat && (f.colourType != 3 || f.palette);
}

}  // namespace png_fast
