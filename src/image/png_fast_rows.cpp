// Rows to output pixels for our own PNG decoder: libpng's gamma arithmetic step for step,
// palette and grey lookups (SSSE3, and AVX2 for grey+alpha, where the CPU has them), the
// 16-bit high bytes, and 16-bit samples kept in the machine's byte order, each giving the
// bytes libpng's transformations give.
#include "image/bgr_rows.h"
#include "image/cpu.h"
#include "image/png_fast.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace png_fast {

namespace {

// ---- libpng's gamma arithmetic, step for step ---------------------------------------

bool gamma_significant(double fixed) { return fixed < 100000 - 5000 || fixed > 100000 + 5000; }

constexpr double SCREEN_GAMMA = 220000;

// The 8-bit table libpng builds for screen gamma 2.2, or false when it builds none.
bool gamma_table(uint32_t fileGamma, unsigned char table[256])
{
    if (!gamma_corrects(fileGamma)) return false;
    const double screen = SCREEN_GAMMA;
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

uint32_t rgba_word(unsigned r, unsigned g, unsigned b, unsigned a)
{
    const unsigned char px[4] = {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    uint32_t w;
    std::memcpy(&w, px, 4);
    return w;
}

}  // namespace

bool gamma_corrects(uint32_t fileGamma)
{
    const double test = std::floor(SCREEN_GAMMA * double(fileGamma) / 100000 + .5);
    return test > 2147483647. || gamma_significant(test);
}

bool make_plan(const Facts& f, bool keep16, Plan& plan)
{
    if (!f.gammaKnown && !(keep16 && f.bitDepth == 16)) return false;  // kept 16-bit samples take no gamma
    const bool alpha = f.colourType == 4 || f.colourType == 6 || f.trns;
    plan.components = alpha ? 4 : 3;
    plan.rowbytes = row_bytes(f.width, f.bitDepth, f.colourType);
    const unsigned bits = channels_of(f.colourType) * unsigned(f.bitDepth);
    plan.bpp = bits < 8 ? 1 : bits / 8;
    plan.gamma = f.hasGamma && gamma_table(f.gamma, plan.table);
    if (!plan.gamma)
        for (int i = 0; i < 256; ++i) plan.table[i] = uint8_t(i);

    if (f.bitDepth == 16 && keep16) {
        plan.kind = Convert::KEEP16;
        plan.sampleBytes = 2;
        return true;
    }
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
        // tRNS is never longer than the palette (read_chunks declines the file).
        for (unsigned i = 0; i < f.paletteEntries; ++i) {
            const unsigned a = i < f.trnsLength ? f.trns[i] : 255;
            const unsigned char* c = f.palette + 3 * i;
            plan.lut[i] = rgba_word(plan.table[c[0]], plan.table[c[1]], plan.table[c[2]], a);
        }
        std::fill(plan.lut + f.paletteEntries, plan.lut + 256, rgba_word(0, 0, 0, 255));
        break;
    case 4: plan.kind = Convert::GA8; break;
    case 2: plan.kind = f.trns ? Convert::RGB8_KEY : plan.gamma ? Convert::COLOUR8 : Convert::COPY; break;
    case 6: plan.kind = plan.gamma ? Convert::COLOUR8 : Convert::COPY; break;
    default: return false;
    }
    return true;
}

namespace {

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

void grey_alpha_portable(const unsigned char* src, unsigned char* dst, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x) {
        unsigned char* o = dst + 4 * size_t(x);
        o[0] = o[1] = o[2] = src[2 * x];
        o[3] = src[2 * x + 1];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight grey and alpha pairs to eight RGBA pixels in two shuffles.
__attribute__((target("ssse3"))) void grey_alpha_ssse3(const unsigned char* src, unsigned char* dst, uint32_t width)
{
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6, 6, 7);
    const __m128i m1 = _mm_setr_epi8(8, 8, 8, 9, 10, 10, 10, 11, 12, 12, 12, 13, 14, 14, 14, 15);
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * size_t(x)));
        __m128i* o = reinterpret_cast<__m128i*>(dst + 4 * size_t(x));
        _mm_storeu_si128(o, _mm_shuffle_epi8(v, m0));
        _mm_storeu_si128(o + 1, _mm_shuffle_epi8(v, m1));
    }
    grey_alpha_portable(src + 2 * size_t(x), dst + 4 * size_t(x), width - x);
}

// Sixteen pairs at a time: the same two shuffles in both halves of a register, whose
// halves are then put in the pixels' order.
__attribute__((target("avx2"))) void grey_alpha_avx2(const unsigned char* src, unsigned char* dst, uint32_t width)
{
    const __m256i m0 = _mm256_setr_epi8(0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6, 6, 7, 0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4,
                                        5, 6, 6, 6, 7);
    const __m256i m1 = _mm256_setr_epi8(8, 8, 8, 9, 10, 10, 10, 11, 12, 12, 12, 13, 14, 14, 14, 15, 8, 8, 8, 9, 10, 10,
                                        10, 11, 12, 12, 12, 13, 14, 14, 14, 15);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * size_t(x)));
        const __m256i first = _mm256_shuffle_epi8(v, m0);   // pixels 0-3 and 8-11
        const __m256i second = _mm256_shuffle_epi8(v, m1);  // pixels 4-7 and 12-15
        __m256i* o = reinterpret_cast<__m256i*>(dst + 4 * size_t(x));
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(first, second, 0x31));
    }
    grey_alpha_ssse3(src + 2 * size_t(x), dst + 4 * size_t(x), width - x);
}

#endif

#if defined(__SSE2__)
// A palette of more than 16 entries. Drawings hold long runs of one index, which become
// fills of one pixel: sixteen indices at a time are compared with their first, and a
// block of one index is stored as whole registers of its pixel. Other blocks go through
// the table a pixel at a time. Writes nothing past the row.
void large_palette_sse2(const unsigned char* src, unsigned char* dst, uint32_t width, const uint32_t* lut,
                        unsigned components)
{
    uint32_t x = 0;
    if (components == 4) {
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
            __m128i* o = reinterpret_cast<__m128i*>(dst + 4 * size_t(x));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(src[x])))) == 0xffff) {
                const __m128i p = _mm_set1_epi32(int(lut[src[x]]));
                _mm_storeu_si128(o, p);
                _mm_storeu_si128(o + 1, p);
                _mm_storeu_si128(o + 2, p);
                _mm_storeu_si128(o + 3, p);
            } else {
                // Offsets from the block's start: constant displacements, no index arithmetic.
                const unsigned char* s = src + x;
                unsigned char* d = dst + 4 * size_t(x);
                for (unsigned i = 0; i < 16; ++i) std::memcpy(d + 4 * i, &lut[s[i]], 4);
            }
        }
        for (; x < width; ++x) std::memcpy(dst + 4 * size_t(x), &lut[src[x]], 4);
        return;
    }
    // Three bytes a pixel: sixteen pixels are three registers, kept for the run's index.
    // A block's pixels are stored four bytes each, the fourth overwritten by the next
    // pixel, so blocks stop short of the row's last pixel, which is written exactly.
    int runIndex = -1;
    __m128i run[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (; x + 16 < width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        __m128i* o = reinterpret_cast<__m128i*>(dst + 3 * size_t(x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(src[x])))) == 0xffff) {
            if (runIndex != src[x]) {
                runIndex = src[x];
                alignas(16) unsigned char pixels[52];
                for (unsigned i = 0; i < 16; ++i) std::memcpy(pixels + 3 * i, &lut[runIndex], 4);
                for (unsigned k = 0; k < 3; ++k) run[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(pixels) + k);
            }
            _mm_storeu_si128(o, run[0]);
            _mm_storeu_si128(o + 1, run[1]);
            _mm_storeu_si128(o + 2, run[2]);
        } else {
            const unsigned char* s = src + x;
            unsigned char* d = dst + 3 * size_t(x);
            for (unsigned i = 0; i < 16; ++i) std::memcpy(d + 3 * i, &lut[s[i]], 4);
        }
    }
    const uint32_t last = width - 1;
    for (; x < last; ++x) std::memcpy(dst + 3 * size_t(x), &lut[src[x]], 4);
    std::memcpy(dst + 3 * size_t(last), &lut[src[last]], 3);
}
#endif

using GreyFn = void (*)(const unsigned char*, unsigned char*, uint32_t);

#if defined(__x86_64__) || defined(__i386__)
const GreyFn grey_to_rgb = cpu_has_ssse3() ? grey_to_rgb_ssse3 : grey_to_rgb_portable;
const GreyFn grey_alpha_to_rgba = cpu_has_avx2()    ? grey_alpha_avx2
                                  : cpu_has_ssse3() ? grey_alpha_ssse3
                                                    : grey_alpha_portable;
#else
const GreyFn grey_to_rgb = grey_to_rgb_portable;
const GreyFn grey_alpha_to_rgba = grey_alpha_portable;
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
#if defined(__SSE2__)
    large_palette_sse2(src, dst, width, lut, components);
#else
    if (components == 4) {
        for (uint32_t x = 0; x < width; ++x) std::memcpy(dst + 4 * size_t(x), &lut[src[x]], 4);
    } else {
        // Four bytes stored per pixel, the fourth overwritten by the next pixel.
        const uint32_t last = width - 1;
        for (uint32_t x = 0; x < last; ++x) std::memcpy(dst + 3 * size_t(x), &lut[src[x]], 4);
        std::memcpy(dst + 3 * size_t(last), &lut[src[last]], 3);
    }
#endif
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

// ---- 16-bit samples kept: the file's big-endian samples to the machine's order ------------

void put16(unsigned char* o, unsigned v)
{
    const uint16_t sample = uint16_t(v);
    std::memcpy(o, &sample, 2);
}

void swap16_portable(const unsigned char* src, unsigned char* dst, size_t samples)
{
    for (size_t i = 0; i < samples; ++i) put16(dst + 2 * i, be16(src + 2 * i));
}

void grey16_to_rgb_portable(const unsigned char* src, unsigned char* dst, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x) {
        const unsigned g = be16(src + 2 * size_t(x));
        unsigned char* o = dst + 6 * size_t(x);
        put16(o, g);
        put16(o + 2, g);
        put16(o + 4, g);
    }
}

void grey_alpha16_portable(const unsigned char* src, unsigned char* dst, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x) {
        const unsigned g = be16(src + 4 * size_t(x)), a = be16(src + 4 * size_t(x) + 2);
        unsigned char* o = dst + 8 * size_t(x);
        put16(o, g);
        put16(o + 2, g);
        put16(o + 4, g);
        put16(o + 6, a);
    }
}

// Grey or RGB (`channels`) with a tRNS key, compared in full, to RGBA.
void key16_to_rgba(const unsigned char* src, unsigned char* dst, uint32_t width, unsigned channels,
                   const unsigned char* key)
{
    for (uint32_t x = 0; x < width; ++x) {
        const unsigned char* s = src + 2 * channels * size_t(x);
        unsigned char* o = dst + 8 * size_t(x);
        for (unsigned c = 0; c < 3; ++c) put16(o + 2 * c, be16(s + (channels == 3 ? 2 * c : 0)));
        put16(o + 6, std::memcmp(s, key, 2 * channels) == 0 ? 0 : 65535);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// x86 is little-endian: each sample's two bytes exchanged, sixteen bytes at a time.
__attribute__((target("ssse3"))) void swap16_ssse3(const unsigned char* src, unsigned char* dst, size_t samples)
{
    const __m128i m = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_shuffle_epi8(v, m));
    }
    swap16_portable(src + 2 * i, dst + 2 * i, samples - i);
}

// Eight grey samples to eight RGB pixels in three shuffles.
__attribute__((target("ssse3"))) void grey16_to_rgb_ssse3(const unsigned char* src, unsigned char* dst, uint32_t width)
{
    const __m128i m0 = _mm_setr_epi8(1, 0, 1, 0, 1, 0, 3, 2, 3, 2, 3, 2, 5, 4, 5, 4);
    const __m128i m1 = _mm_setr_epi8(5, 4, 7, 6, 7, 6, 7, 6, 9, 8, 9, 8, 9, 8, 11, 10);
    const __m128i m2 = _mm_setr_epi8(11, 10, 11, 10, 13, 12, 13, 12, 13, 12, 15, 14, 15, 14, 15, 14);
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * size_t(x)));
        __m128i* o = reinterpret_cast<__m128i*>(dst + 6 * size_t(x));
        _mm_storeu_si128(o, _mm_shuffle_epi8(g, m0));
        _mm_storeu_si128(o + 1, _mm_shuffle_epi8(g, m1));
        _mm_storeu_si128(o + 2, _mm_shuffle_epi8(g, m2));
    }
    grey16_to_rgb_portable(src + 2 * size_t(x), dst + 6 * size_t(x), width - x);
}

// Four grey and alpha pairs to four RGBA pixels in two shuffles.
__attribute__((target("ssse3"))) void grey_alpha16_ssse3(const unsigned char* src, unsigned char* dst, uint32_t width)
{
    const __m128i m0 = _mm_setr_epi8(1, 0, 1, 0, 1, 0, 3, 2, 5, 4, 5, 4, 5, 4, 7, 6);
    const __m128i m1 = _mm_setr_epi8(9, 8, 9, 8, 9, 8, 11, 10, 13, 12, 13, 12, 13, 12, 15, 14);
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * size_t(x)));
        __m128i* o = reinterpret_cast<__m128i*>(dst + 8 * size_t(x));
        _mm_storeu_si128(o, _mm_shuffle_epi8(v, m0));
        _mm_storeu_si128(o + 1, _mm_shuffle_epi8(v, m1));
    }
    grey_alpha16_portable(src + 4 * size_t(x), dst + 8 * size_t(x), width - x);
}
#endif

using Swap16Fn = void (*)(const unsigned char*, unsigned char*, size_t);

#if defined(__x86_64__) || defined(__i386__)
const Swap16Fn swap16 = cpu_has_ssse3() ? swap16_ssse3 : swap16_portable;
const GreyFn grey16_to_rgb = cpu_has_ssse3() ? grey16_to_rgb_ssse3 : grey16_to_rgb_portable;
const GreyFn grey_alpha16_to_rgba = cpu_has_ssse3() ? grey_alpha16_ssse3 : grey_alpha16_portable;
#else
const Swap16Fn swap16 = swap16_portable;
const GreyFn grey16_to_rgb = grey16_to_rgb_portable;
const GreyFn grey_alpha16_to_rgba = grey_alpha16_portable;
#endif

void keep16_row(const Facts& f, const unsigned char* src, unsigned char* dst, uint32_t width)
{
    switch (f.colourType) {
    case 0:
        if (f.trns) key16_to_rgba(src, dst, width, 1, f.trns);
        else grey16_to_rgb(src, dst, width);
        break;
    case 4: grey_alpha16_to_rgba(src, dst, width); break;
    case 2:
        if (f.trns) key16_to_rgba(src, dst, width, 3, f.trns);
        else swap16(src, dst, 3 * size_t(width));
        break;
    default: swap16(src, dst, 4 * size_t(width)); break;
    }
}

}  // namespace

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
        if (!plan.gamma) {
            grey_alpha_to_rgba(src, dst, width);
            break;
        }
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
    case Convert::KEEP16: keep16_row(f, src, dst, width); break;
    }
}

}  // namespace png_fast
