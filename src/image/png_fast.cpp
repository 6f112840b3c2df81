// Our own PNG decoder for the files people have, giving the bytes libpng gives.
//
// It takes a file only when every chunk's CRC holds and the structure is one whose
// meaning to libpng is plain; anything else (an error, an odd chunk order, 16-bit
// samples with a gamma correction, gAMA beside sRGB or iCCP) is declined before any
// allocation, or after one with the memory given back, and libpng decides.
//
// Inflate: ISA-L streams the IDAT chunks (short ones joined first), batch by batch, and
// each batch of rows is unfiltered while it is still in cache; libdeflate, faster on
// highly compressed data (long matches) and on fixed-code blocks, takes the stream in one
// call. The filtered rows are inflated into the tail of the output buffer itself and
// unfiltered forwards into its head, so a plain file costs no second image-sized buffer;
// only interlaced files keep one filtered copy.
#include "image/bgr_rows.h"
#include "image/byte_reader.h"
#include "image/cpu.h"
#include "image/image.h"
#include "image/limits.h"
#include "image/png_decode.h"
#include "image/png_unfilter.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace {

uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

bool chunk_is(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// libpng refuses longer ancillary chunks outright (its default chunk allocation limit).
constexpr uint32_t LIBPNG_CHUNK_MAX = 8000000;
// Highly compressed streams go to libdeflate: filtered size at least this many times
// the compressed size. Measured on libpng-written RGB from flat colour to noise: ISA-L
// is faster below a ratio of about 4.5 (photographs: 25 against 37 ms at 2048 x 2048),
// libdeflate above it (flat colour: 0.9 against 5.1 ms).
constexpr uint64_t DEFLATE_RATIO = 5;

struct Facts {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    bool interlaced = false;
    const unsigned char* palette = nullptr;
    unsigned paletteEntries = 0;
    const unsigned char* trns = nullptr;
    unsigned trnsLength = 0;
    bool hasGamma = false;
    uint32_t gamma = 0;
    size_t firstIdat = 0;  // offset of the first IDAT chunk's length field
    uint64_t idatBytes = 0;
    unsigned idatChunks = 0;
};

unsigned channels_of(int colour_type)
{
    switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

bool valid_depth(int colour_type, int depth)
{
    switch (colour_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

uint64_t row_bytes(uint64_t width, int bit_depth, int colour_type)
{
    return (width * channels_of(colour_type) * unsigned(bit_depth) + 7) / 8;
}

// The seven Adam7 passes: first column and row, column and row steps.
const unsigned ADAM7_PASSES[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32_t pass_extent(uint32_t size, unsigned first, unsigned step)
{
    return size > first ? (size - first + step - 1) / step : 0;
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
    bool seenTrns = false, seenChrm = false, seenSrgbOrIccp = false;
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

bool check_gama(const ChunkWalk& w, Facts& f, const unsigned char* data, uint32_t length)
{
    // Once a colour-space chunk has been read libpng may ignore or reject it.
    if (f.hasGamma || w.seenPlte || w.seenIdat || w.seenChrm || w.seenSrgbOrIccp) return false;
    if (length != 4) return false;
    f.gamma = be32(data);
    // From 128.0 up, libpng's png_set_gamma reads the value as fixed point.
    if (f.gamma < 16 || f.gamma >= 12800000) return false;
    f.hasGamma = true;
    return true;
}

// A chunk after IHDR that is neither IDAT nor IEND.
bool check_other(ChunkWalk& w, Facts& f, const unsigned char* type, const unsigned char* data,
                 uint32_t length)
{
    if (chunk_is(type, "IHDR")) return false;
    if (chunk_is(type, "PLTE")) return check_plte(w, f, data, length);
    if (chunk_is(type, "tRNS")) return check_trns(w, f, data, length);
    if (chunk_is(type, "gAMA")) return check_gama(w, f, data, length);
    if (chunk_is(type, "cHRM")) {
        w.seenChrm = true;
    } else if (chunk_is(type, "sRGB") || chunk_is(type, "iCCP")) {
        w.seenSrgbOrIccp = true;
    } else if ((type[0] & 0x20) == 0) {
        return false;  // an unknown critical chunk
    }
    return true;
}

// Walks every chunk up to IEND. False for anything the fast path leaves to libpng.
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
    if (f.hasGamma && w.seenSrgbOrIccp) return false;
    return w.seenIdat && (f.colourType != 3 || f.palette);
}

// ---- libpng's gamma arithmetic, step for step ---------------------------------------

bool gamma_significant(double fixed) { return fixed < 100000 - 5000 || fixed > 100000 + 5000; }

// The 8-bit table libpng builds for screen gamma 2.2, or false when it builds none.
bool gamma_table(uint32_t fileGamma, unsigned char table[256])
{
    const double screen = 220000;
    const double test = std::floor(screen * double(fileGamma) / 100000 + .5);
    if (test <= 2147483647. && !gamma_significant(test)) return false;
    double r = 1E15 / double(fileGamma);
    r /= screen;
    r = std::floor(r + .5);
    const double correction = r;  // always in range for file gammas of 16 and above
    for (int i = 0; i < 256; ++i) {
        if (!gamma_significant(correction) || i == 0 || i == 255) {
            table[i] = uint8_t(i);
        } else {
            table[i] = uint8_t(std::floor(255 * std::pow(i / 255., correction * .00001) + .5));
        }
    }
    return true;
}

// ---- rows to output pixels ------------------------------------------------------------

enum class Convert {
    COPY,      // 8-bit RGB or RGBA as it stands: unfiltered straight into the output
    LUT,       // palette or grey up to 8 bits: one table entry per sample
    GA8,       // grey and alpha
    COLOUR8,   // RGB or RGBA with a gamma table
    RGB8_KEY,  // RGB with a tRNS colour, to RGBA
    HIGH16,    // 16-bit samples: the high byte, grey widened, a tRNS key compared in full
};

struct Plan {
    Convert kind = Convert::COPY;
    unsigned components = 3;  // out
    unsigned bpp = 1;         // filter stride
    uint64_t rowbytes = 0;    // filtered row, without the filter byte
    bool gamma = false;
    bool plainGrey = false;     // 8-bit grey, no tRNS, no gamma: bytes tripled
    bool smallPalette = false;  // 8-bit indices into at most 16 entries
    unsigned char table[256];
    uint32_t lut[256];  // LUT entries, R G B A in memory order
};

uint32_t rgba_word(unsigned r, unsigned g, unsigned b, unsigned a)
{
    const unsigned char px[4] = {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    uint32_t w;
    std::memcpy(&w, px, 4);
    return w;
}

bool make_plan(const Facts& f, Plan& plan)
{
    const bool alpha = f.colourType == 4 || f.colourType == 6 || f.trns;
    plan.components = alpha ? 4 : 3;
    plan.rowbytes = row_bytes(f.width, f.bitDepth, f.colourType);
    const unsigned bits = channels_of(f.colourType) * unsigned(f.bitDepth);
    plan.bpp = bits < 8 ? 1 : bits / 8;
    plan.gamma = f.hasGamma && gamma_table(f.gamma, plan.table);
    if (!plan.gamma)
        for (int i = 0; i < 256; ++i) plan.table[i] = uint8_t(i);

    if (f.bitDepth == 16) {
        if (plan.gamma) return false;  // libpng's 16-to-8 gamma tables round their own way
        plan.kind = Convert::HIGH16;
        return true;
    }
    switch (f.colourType) {
    case 0: {
        plan.kind = Convert::LUT;
        plan.plainGrey = f.bitDepth == 8 && !f.trns && !plan.gamma;
        const unsigned top = (1u << f.bitDepth) - 1;
        const unsigned key = f.trns ? be16(f.trns) & top : 256;
        for (unsigned v = 0; v <= top; ++v) {
            const unsigned grey = plan.table[v * (255 / top)];
            plan.lut[v] = rgba_word(grey, grey, grey, v == key ? 0 : 255);
        }
        std::fill(plan.lut + top + 1, plan.lut + 256, 0u);  // read whole by the SIMD lookup
        break;
    }
    case 3:
        plan.kind = Convert::LUT;
        plan.smallPalette = f.bitDepth == 8 && f.paletteEntries <= 16;
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned a = i < f.trnsLength ? f.trns[i] : 255;
            if (i < f.paletteEntries) {
                const unsigned char* c = f.palette + 3 * i;
                plan.lut[i] = rgba_word(plan.table[c[0]], plan.table[c[1]], plan.table[c[2]], a);
            } else {
                plan.lut[i] = rgba_word(0, 0, 0, a);
            }
        }
        break;
    case 4: plan.kind = Convert::GA8; break;
    case 2: plan.kind = f.trns ? Convert::RGB8_KEY : plan.gamma ? Convert::COLOUR8 : Convert::COPY; break;
    case 6: plan.kind = plan.gamma ? Convert::COLOUR8 : Convert::COPY; break;
    default: return false;
    }
    return true;
}

void grey_to_rgb_portable(const unsigned char* src, unsigned char* dst, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x) dst[3 * size_t(x)] = dst[3 * size_t(x) + 1] = dst[3 * size_t(x) + 2] = src[x];
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void grey_to_rgb_ssse3(const unsigned char* src, unsigned char* dst, uint32_t width)
{
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        __m128i* o = reinterpret_cast<__m128i*>(dst + 3 * size_t(x));
        _mm_storeu_si128(o, _mm_shuffle_epi8(g, m0));
        _mm_storeu_si128(o + 1, _mm_shuffle_epi8(g, m1));
        _mm_storeu_si128(o + 2, _mm_shuffle_epi8(g, m2));
    }
    grey_to_rgb_portable(src + x, dst + 3 * size_t(x), width - x);
}

// Up to 16 palette entries: each channel's table in one register, sixteen indices
// looked up at a time and the channels interleaved. Blocks with a larger index (possible
// in a broken file) go through the full table.
__attribute__((target("ssse3"))) void small_palette_ssse3(const unsigned char* src, unsigned char* dst, uint32_t width,
                                                          const uint32_t* lut, unsigned components)
{
    alignas(16) unsigned char channel[4][16];
    for (unsigned i = 0; i < 16; ++i)
        for (unsigned c = 0; c < 4; ++c) channel[c][i] = reinterpret_cast<const unsigned char*>(&lut[i])[c];
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(channel[0]));
    const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(channel[1]));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(channel[2]));
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(channel[3]));
    const __m128i fifteen = _mm_set1_epi8(15);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, fifteen), fifteen)) != 0xffff) {
            for (uint32_t i = x; i < x + 16; ++i) std::memcpy(dst + size_t(i) * components, &lut[src[i]], components);
            continue;
        }
        const __m128i rv = _mm_shuffle_epi8(r, v), gv = _mm_shuffle_epi8(g, v), bv = _mm_shuffle_epi8(b, v);
        if (components == 4) {
            const __m128i av = _mm_shuffle_epi8(a, v);
            const __m128i rg_lo = _mm_unpacklo_epi8(rv, gv), rg_hi = _mm_unpackhi_epi8(rv, gv);
            const __m128i ba_lo = _mm_unpacklo_epi8(bv, av), ba_hi = _mm_unpackhi_epi8(bv, av);
            __m128i* o = reinterpret_cast<__m128i*>(dst + 4 * size_t(x));
            _mm_storeu_si128(o, _mm_unpacklo_epi16(rg_lo, ba_lo));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rg_lo, ba_lo));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rg_hi, ba_hi));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rg_hi, ba_hi));
        } else {
            bgr_rows_detail::interleave_rgb_ssse3(dst + 3 * size_t(x), rv, gv, bv);
        }
    }
    for (; x < width; ++x) std::memcpy(dst + size_t(x) * components, &lut[src[x]], components);
}
#endif

using GreyFn = void (*)(const unsigned char*, unsigned char*, uint32_t);

#if defined(__x86_64__) || defined(__i386__)
const GreyFn grey_to_rgb = cpu_has_ssse3() ? grey_to_rgb_ssse3 : grey_to_rgb_portable;
#else
const GreyFn grey_to_rgb = grey_to_rgb_portable;
#endif

// `n` samples of D bits, most significant first, to one byte each.
template <unsigned D>
void unpack_samples(const unsigned char* in, unsigned char* out, uint32_t n)
{
    constexpr unsigned perByte = 8 / D, mask = (1u << D) - 1;
    uint32_t x = 0;
    for (; x + perByte <= n; x += perByte, ++in)
        for (unsigned i = 0; i < perByte; ++i) out[x + i] = (*in >> (8 - D * (i + 1))) & mask;
    for (unsigned i = 0; x < n; ++i, ++x) out[x] = (*in >> (8 - D * (i + 1))) & mask;
}

// One byte per pixel through the LUT; the last pixel written exactly, since what follows
// `dst` may be the next row's input.
void lut_pixels(const uint32_t* lut, bool small, const unsigned char* src, unsigned char* dst, uint32_t width,
                unsigned components)
{
#if defined(__x86_64__) || defined(__i386__)
    if (small && cpu_has_ssse3()) {
        small_palette_ssse3(src, dst, width, lut, components);
        return;
    }
#else
    (void)small;
#endif
    if (components == 4) {
        for (uint32_t x = 0; x < width; ++x) std::memcpy(dst + 4 * size_t(x), &lut[src[x]], 4);
    } else {
        // Four bytes stored per pixel, the fourth overwritten by the next pixel.
        const uint32_t last = width - 1;
        for (uint32_t x = 0; x < last; ++x) std::memcpy(dst + 3 * size_t(x), &lut[src[x]], 4);
        std::memcpy(dst + 3 * size_t(last), &lut[src[last]], 3);
    }
}

// Rows of 1-, 2- or 4-bit samples: unpacked a stretch at a time, so the lookup runs as
// for 8-bit indices (at most 16 entries, the SIMD one where present).
void lut_packed_row(const Plan& plan, int depth, const unsigned char* src, unsigned char* dst, uint32_t width)
{
    constexpr uint32_t STRETCH = 4096;  // a multiple of 8: each stretch starts on a byte
    unsigned char index[STRETCH];
    for (uint32_t x0 = 0; x0 < width; x0 += STRETCH) {
        const uint32_t n = std::min(STRETCH, width - x0);
        const unsigned char* in = src + size_t(x0) * unsigned(depth) / 8;
        switch (depth) {
        case 1: unpack_samples<1>(in, index, n); break;
        case 2: unpack_samples<2>(in, index, n); break;
        default: unpack_samples<4>(in, index, n); break;
        }
        lut_pixels(plan.lut, true, index, dst + size_t(x0) * plan.components, n, plan.components);
    }
}

void convert_row(const Plan& plan, const Facts& f, const unsigned char* src, unsigned char* dst, uint32_t width)
{
    const unsigned char* t = plan.table;
    switch (plan.kind) {
    case Convert::COPY: std::memcpy(dst, src, size_t(width) * plan.components); break;
    case Convert::LUT:
        if (plan.plainGrey) {
            grey_to_rgb(src, dst, width);
        } else if (f.bitDepth < 8) {
            lut_packed_row(plan, f.bitDepth, src, dst, width);
        } else {
            lut_pixels(plan.lut, plan.smallPalette, src, dst, width, plan.components);
        }
        break;
    case Convert::GA8:
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char g = t[src[2 * x]];
            unsigned char* o = dst + 4 * size_t(x);
            o[0] = o[1] = o[2] = g;
            o[3] = src[2 * x + 1];
        }
        break;
    case Convert::COLOUR8:
        for (size_t i = 0; i < size_t(width) * plan.components; ++i)
            dst[i] = plan.components == 4 && i % 4 == 3 ? src[i] : t[src[i]];
        break;
    case Convert::RGB8_KEY: {
        const unsigned kr = f.trns[1], kg = f.trns[3], kb = f.trns[5];
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* s = src + 3 * size_t(x);
            unsigned char* o = dst + 4 * size_t(x);
            o[0] = t[s[0]];
            o[1] = t[s[1]];
            o[2] = t[s[2]];
            o[3] = s[0] == kr && s[1] == kg && s[2] == kb ? 0 : 255;
        }
        break;
    }
    case Convert::HIGH16: {
        const unsigned channels = channels_of(f.colourType);
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* s = src + 2 * channels * size_t(x);
            unsigned char* o = dst + plan.components * size_t(x);
            switch (f.colourType) {
            case 0:
                o[0] = o[1] = o[2] = s[0];
                if (f.trns) o[3] = std::memcmp(s, f.trns, 2) == 0 ? 0 : 255;
                break;
            case 4:
                o[0] = o[1] = o[2] = s[0];
                o[3] = s[2];
                break;
            case 2:
                o[0] = s[0];
                o[1] = s[2];
                o[2] = s[4];
                if (f.trns) o[3] = std::memcmp(s, f.trns, 6) == 0 ? 0 : 255;
                break;
            default:
                o[0] = s[0];
                o[1] = s[2];
                o[2] = s[4];
                o[3] = s[6];
                break;
            }
        }
        break;
    }
    }
}

// ---- inflate --------------------------------------------------------------------------

// The IDAT chunks as one stream, read a chunk at a time; stays on the last one.
struct IdatCursor {
    const unsigned char* file;
    size_t at;  // the current chunk's length field
    const unsigned char* data() const { return file + at + 8; }
    uint32_t length() const { return be32(file + at); }
    bool next()
    {
        const size_t after = at + size_t(length()) + 12;
        if (!chunk_is(file + after + 4, "IDAT")) return false;  // read_chunks saw IEND follow
        at = after;
        return true;
    }
};

// The zlib header: deflate, no preset dictionary. A window smaller than 32 KiB is only
// taken when the whole stream fits in it, since libdeflate and ISA-L do not enforce it.
// `fixedCodes` tells whether the first block uses the fixed Huffman codes.
bool zlib_header_ok(const unsigned char* file, const Facts& f, uint64_t outBytes, bool& fixedCodes)
{
    unsigned char head[3];
    unsigned got = 0;
    IdatCursor c{file, f.firstIdat};
    for (;;) {
        for (uint32_t i = 0; i < c.length() && got < 3; ++i) head[got++] = c.data()[i];
        if (got == 3 || !c.next()) break;
    }
    if (got < 3) return false;
    const unsigned cmf = head[0], flg = head[1];
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20)) return false;
    fixedCodes = ((head[2] >> 1) & 3) == 1;
    return (cmf >> 4) == 7 || outBytes <= (uint64_t(1) << ((cmf >> 4) + 8));
}

// Inflates the whole stream into `out` (exactly `n` bytes) with libdeflate.
bool inflate_deflate(const unsigned char* file, const Facts& f, unsigned char* out, size_t n)
{
    IdatCursor c{file, f.firstIdat};
    const unsigned char* in = c.data();
    unsigned char* joined = nullptr;
    if (f.idatChunks > 1) {
        joined = static_cast<unsigned char*>(std::malloc(size_t(f.idatBytes) + 1));
        if (!joined) return false;
        size_t at = 0;
        do {
            std::memcpy(joined + at, c.data(), c.length());
            at += c.length();
        } while (c.next());
        in = joined;
    }
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const bool ok = d && libdeflate_zlib_decompress(d, in, size_t(f.idatBytes), out, n, nullptr) == LIBDEFLATE_SUCCESS;
    libdeflate_free_decompressor(d);
    std::free(joined);
    return ok;
}

// ISA-L saves its 32 KiB window each time its input runs out, which at the 8 KiB chunks
// zlib-based writers (ImageMagick) make costs more than copying the compressed bytes once:
// chunks shorter than the window are joined in a staging block, longer ones read in place.
constexpr uint32_t ISAL_IN_PLACE = 32 << 10;
constexpr size_t ISAL_STAGE_BYTES = 128 << 10;
constexpr size_t ISAL_BATCH_BYTES = 128 << 10;

// ISA-L over the IDAT chunks, `out` filled a range at a time.
class IsalStream {
public:
    IsalStream(const unsigned char* file, const Facts& f) : m_cursor{file, f.firstIdat} {}
    ~IsalStream() { std::free(m_state); }

    bool start()
    {
        m_state = static_cast<inflate_state*>(std::malloc(sizeof(inflate_state) + ISAL_STAGE_BYTES));
        if (!m_state) return false;
        m_stage = reinterpret_cast<unsigned char*>(m_state) + sizeof(inflate_state);
        isal_inflate_init(m_state);
        m_state->crc_flag = ISAL_ZLIB;
        feed();
        return true;
    }

    // Fills exactly [out, out + n).
    bool fill(unsigned char* out, size_t n)
    {
        m_state->next_out = out;
        m_state->avail_out = uint32_t(n);
        while (m_state->avail_out > 0)
            if (m_state->block_state == ISAL_BLOCK_FINISH || !step()) return false;  // not enough data
        return true;
    }

    // After the last row: the stream must end, its Adler-32 verified, with no more output.
    bool finish()
    {
        unsigned char spare[16];
        while (m_state->block_state != ISAL_BLOCK_FINISH) {
            m_state->next_out = spare;
            m_state->avail_out = sizeof spare;
            if (!step() || m_state->avail_out != sizeof spare) return false;  // too much data
        }
        return true;
    }

private:
    // The input from the cursor's chunk on: a long chunk where it lies, else it and the
    // short ones after it that fit, joined. Leaves the cursor on the last chunk taken.
    void feed()
    {
        if (m_cursor.length() >= ISAL_IN_PLACE) {
            m_state->next_in = const_cast<unsigned char*>(m_cursor.data());
            m_state->avail_in = m_cursor.length();
            return;
        }
        size_t got = 0;
        for (;;) {
            std::memcpy(m_stage + got, m_cursor.data(), m_cursor.length());
            got += m_cursor.length();
            IdatCursor ahead = m_cursor;
            if (!ahead.next() || ahead.length() >= ISAL_IN_PLACE || ahead.length() > ISAL_STAGE_BYTES - got) break;
            m_cursor = ahead;
        }
        m_state->next_in = m_stage;
        m_state->avail_in = uint32_t(got);
    }

    // One call of isal_inflate, moving on to the next chunks when the input is used up.
    // False on an error, or when nothing moves with no input left.
    bool step()
    {
        while (m_state->avail_in == 0 && m_cursor.next()) feed();
        const uint32_t in = m_state->avail_in, out = m_state->avail_out;
        const int block = m_state->block_state;
        if (isal_inflate(m_state) != ISAL_DECOMP_OK) return false;
        return in != m_state->avail_in || out != m_state->avail_out || block != m_state->block_state;
    }

    IdatCursor m_cursor;
    inflate_state* m_state = nullptr;  // followed by the staging block
    unsigned char* m_stage = nullptr;
};

// ---- decoding ---------------------------------------------------------------------------

struct Buffers {
    unsigned char* out = nullptr;
    unsigned char* filtered = nullptr;
    unsigned char* rows = nullptr;
    ~Buffers()
    {
        std::free(out);
        std::free(filtered);
        std::free(rows);
    }
};

// Row buffers for files whose rows are converted on the way out: the row above and up to
// four rows being unfiltered (two where pixels are too wide for rows of four).
struct RowBuffers {
    unsigned char* row[5] = {};  // row[0]: the row above
};

// How many row buffers a file with `bpp` bytes per pixel needs.
unsigned row_buffer_count(unsigned bpp) { return bpp == 3 || bpp == 4 ? 5 : 3; }

RowBuffers row_buffers(unsigned char* block, size_t rb, unsigned bpp)
{
    RowBuffers r;
    for (unsigned k = 0; k < row_buffer_count(bpp); ++k) r.row[k] = block + k * (rb + 16);
    return r;
}

// Unfilters `count` rows of `rb` bytes starting with row `first`: into `out` in place
// when `inPlace` (COPY), else through the row buffers, each row handed to emit(y, row).
// Rows of Average or Paeth go four or two at a time where they follow each other.
template <typename Emit>
bool unfilter_rows(unsigned bpp, size_t rb, const unsigned char* filtered, bool inPlace, unsigned char* out,
                   size_t outRow, RowBuffers& r, uint32_t first, uint32_t count, Emit emit)
{
    const uint32_t end = first + count;
    const unsigned most = inPlace || r.row[4] ? 4 : 2;
    for (uint32_t y = first; y < end;) {
        const unsigned rows = std::min(most, end - y);
        int filters[4];
        const unsigned char* src[4];
        unsigned char* dst[4];
        for (unsigned k = 0; k < rows; ++k) {
            const unsigned char* row = filtered + size_t(y + k) * (rb + 1);
            filters[k] = row[0];
            src[k] = row + 1;
            dst[k] = inPlace ? out + size_t(y + k) * outRow : r.row[1 + k];
        }
        const unsigned char* prev = y == 0 ? nullptr : inPlace ? dst[0] - outRow : r.row[0];
        unsigned done = 1;
        if (rows == 4 && png_unfilter_quad(filters, bpp, src, prev, dst, rb)) {
            done = 4;
        } else if (rows >= 2 && png_unfilter_pair(filters[0], filters[1], bpp, src[0], prev, dst[0], src[1], dst[1], rb)) {
            done = 2;
        } else if (!png_unfilter_row(filters[0], bpp, src[0], prev, dst[0], rb)) {
            return false;
        }
        if (!inPlace) {
            for (unsigned k = 0; k < done; ++k) emit(y + k, dst[k]);
            std::swap(r.row[0], r.row[done]);  // the last row done is the next one's above
        }
        y += done;
    }
    return true;
}

int decode_plain(const unsigned char* file, const Facts& f, const Plan& plan, bool useIsal, PngPixels& result)
{
    const size_t rb = size_t(plan.rowbytes);
    const size_t outRow = size_t(f.width) * plan.components;
    const size_t outSize = outRow * f.height;
    const size_t filteredSize = (rb + 1) * f.height;
    // The filtered rows lie at the tail, four rows further on than their outputs, so that
    // no output of four rows unfiltered together reaches the input of any of them.
    const bool copy = plan.kind == Convert::COPY;
    const size_t span = std::max(outSize, filteredSize + (copy ? 4 * rb : 0));
    Buffers b;
    b.out = static_cast<unsigned char*>(std::malloc(span + 16));
    if (!b.out) return PNG_FAST_DECLINED;
    unsigned char* filtered = b.out + (span - filteredSize);
    RowBuffers r;
    if (!copy) {
        b.rows = static_cast<unsigned char*>(std::malloc(row_buffer_count(plan.bpp) * (rb + 16)));
        if (!b.rows) return PNG_FAST_DECLINED;
        r = row_buffers(b.rows, rb, plan.bpp);
    }
    unsigned char* const out = b.out;
    const auto emit = [&](uint32_t y, const unsigned char* row) { convert_row(plan, f, row, out + size_t(y) * outRow, f.width); };

    if (useIsal) {
        IsalStream stream(file, f);
        if (!stream.start()) return PNG_FAST_DECLINED;
        // About 128 KiB, still in cache when unfiltered; ISA-L decodes a short range through
        // a buffer of its own and copies it out. A multiple of four, so that rows of Average
        // or Paeth always find their partners.
        const uint32_t batch = std::max(4u, uint32_t(ISAL_BATCH_BYTES / (rb + 1)) & ~3u);
        for (uint32_t y = 0; y < f.height; y += batch) {
            const uint32_t count = f.height - y < batch ? f.height - y : batch;
            if (!stream.fill(filtered + size_t(y) * (rb + 1), size_t(count) * (rb + 1))) return PNG_FAST_DECLINED;
            if (!unfilter_rows(plan.bpp, rb, filtered, copy, b.out, outRow, r, y, count, emit)) return PNG_FAST_DECLINED;
        }
        if (!stream.finish()) return PNG_FAST_DECLINED;
    } else {
        if (!inflate_deflate(file, f, filtered, filteredSize)) return PNG_FAST_DECLINED;
        if (!unfilter_rows(plan.bpp, rb, filtered, copy, b.out, outRow, r, 0, f.height, emit)) return PNG_FAST_DECLINED;
    }

    // Gives back the slack; a failed shrink keeps the larger block, which is as good.
    if (unsigned char* shrunk = static_cast<unsigned char*>(std::realloc(b.out, outSize))) b.out = shrunk;
    result.pixels = b.out;
    b.out = nullptr;
    return IMAGE_OK;
}

// One pass row's converted pixels to their places in the image: every step-th pixel.
template <unsigned C>
void scatter(const unsigned char* line, unsigned char* row, uint32_t count, unsigned step)
{
    for (uint32_t i = 0; i < count; ++i) std::memcpy(row + size_t(i) * step * C, line + size_t(i) * C, C);
}

int decode_interlaced(const unsigned char* file, const Facts& f, const Plan& plan, bool useIsal,
                      uint64_t filteredSize, PngPixels& result)
{
    const size_t outRow = size_t(f.width) * plan.components;
    const size_t rbFull = size_t(plan.rowbytes);
    Buffers b;
    b.out = static_cast<unsigned char*>(std::malloc(outRow * f.height + 16));
    b.filtered = static_cast<unsigned char*>(std::malloc(size_t(filteredSize) + 16));
    const unsigned rowCount = row_buffer_count(plan.bpp);
    b.rows = static_cast<unsigned char*>(std::malloc(rowCount * (rbFull + 16) + outRow + 16));
    if (!b.out || !b.filtered || !b.rows) return PNG_FAST_DECLINED;

    if (useIsal) {
        IsalStream stream(file, f);
        if (!stream.start() || !stream.fill(b.filtered, size_t(filteredSize)) || !stream.finish())
            return PNG_FAST_DECLINED;
    } else if (!inflate_deflate(file, f, b.filtered, size_t(filteredSize))) {
        return PNG_FAST_DECLINED;
    }

    unsigned char* line = b.rows + rowCount * (rbFull + 16);
    const unsigned char* src = b.filtered;
    for (const auto& p : ADAM7_PASSES) {
        const uint32_t pw = pass_extent(f.width, p[0], p[2]), ph = pass_extent(f.height, p[1], p[3]);
        if (!pw || !ph) continue;
        const size_t rb = size_t(row_bytes(pw, f.bitDepth, f.colourType));
        RowBuffers r = row_buffers(b.rows, rbFull, plan.bpp);
        unsigned char* const out = b.out;
        const auto emit = [&](uint32_t j, const unsigned char* row) {
            const unsigned char* pixels = row;
            if (plan.kind != Convert::COPY) {
                convert_row(plan, f, row, line, pw);
                pixels = line;
            }
            unsigned char* to = out + size_t(p[1] + j * p[3]) * outRow + size_t(p[0]) * plan.components;
            if (plan.components == 4) scatter<4>(pixels, to, pw, p[2]);
            else scatter<3>(pixels, to, pw, p[2]);
        };
        if (!unfilter_rows(plan.bpp, rb, src, false, nullptr, 0, r, 0, ph, emit)) return PNG_FAST_DECLINED;
        src += size_t(ph) * (rb + 1);
    }
    result.pixels = b.out;
    b.out = nullptr;
    return IMAGE_OK;
}

}  // namespace

uint64_t png_working_bytes(uint32_t width, uint32_t height, int bit_depth, int colour_type, bool interlaced)
{
    // Row pointers (libpng) or output slack (ours), four rows of the widest form a row
    // takes, and the inflate state of either path.
    const uint64_t wideRow = uint64_t(width) * 8 + 64;
    uint64_t bytes = uint64_t(height) * 8 + 4 * wideRow + (uint64_t(256) << 10);
    Facts f;
    f.width = width;
    f.height = height;
    f.bitDepth = bit_depth;
    f.colourType = colour_type;
    f.interlaced = interlaced;
    const uint64_t filtered = filtered_bytes(f);
    if (interlaced) {
        bytes += filtered;
    } else {
        // Filtered rows larger than the output (16-bit samples) widen the output buffer
        // until the end of the load.
        const uint64_t span = filtered + row_bytes(width, bit_depth, colour_type);
        const uint64_t leastOutput = uint64_t(width) * height * (colour_type & 4 ? 4 : 3);
        if (span > leastOutput) bytes += span - leastOutput;
    }
    return bytes;
}

int png_decode_fast(const unsigned char* data, size_t size, PngPixels& result)
{
    result = PngPixels{};
    if (size < 8) return PNG_FAST_DECLINED;
    Facts f;
    if (!read_chunks(data, size, f)) return PNG_FAST_DECLINED;
    Plan plan;
    if (!make_plan(f, plan)) return PNG_FAST_DECLINED;

    const uint64_t working = png_working_bytes(f.width, f.height, f.bitDepth, f.colourType, f.interlaced);
    if (!image_size_allowed(f.width, f.height, plan.components, uint64_t(size) + working)) return PNG_FAST_DECLINED;
    const uint64_t filtered = filtered_bytes(f);
    bool fixedCodes = false;
    if (!zlib_header_ok(data, f, filtered, fixedCodes)) return PNG_FAST_DECLINED;

    // libdeflate for highly compressed streams, and for fixed-code streams (stb_image_write
    // makes one such block of nearly the image's size) when they lie in one chunk and need
    // no joining.
    const bool useDeflate = filtered >= DEFLATE_RATIO * f.idatBytes || (fixedCodes && f.idatChunks == 1);
    const bool useIsal = !useDeflate;
    const int r = f.interlaced ? decode_interlaced(data, f, plan, useIsal, filtered, result)
                               : decode_plain(data, f, plan, useIsal, result);
    if (r != IMAGE_OK) return r;
    result.width = f.width;
    result.height = f.height;
    result.components = plan.components;
    return IMAGE_OK;
}
