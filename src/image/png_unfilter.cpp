// PNG row unfiltering: a portable loop for every filter and pixel size, SSE2 loops for
// Up and Average, SSSE3 loops for Sub and Paeth, chosen once at run time.
//
// Sub is a running sum with a stride of one pixel, so sixteen bytes at a time can be
// summed in log steps and carried on from the previous sixteen; Average and Paeth depend
// on the pixel just decoded, so their vector loops take one whole pixel per step, of two
// or four rows at once.
#include "image/cpu.h"
#include "image/png_unfilter.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define PNG_UNFILTER_X86 1
#endif

namespace {

// ---- portable -------------------------------------------------------------------------

void none_portable(const uint8_t* src, uint8_t* dst, size_t n)
{
    if (dst != src) std::memmove(dst, src, n);
}

void sub_portable(unsigned bpp, const uint8_t* src, uint8_t* dst, size_t n)
{
    size_t i = 0;
    for (; i < bpp && i < n; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = uint8_t(src[i] + dst[i - bpp]);
}

void up_portable(const uint8_t* src, const uint8_t* prev, uint8_t* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(src[i] + prev[i]);
}

void avg_portable(unsigned bpp, const uint8_t* src, const uint8_t* prev, uint8_t* dst, size_t n)
{
    size_t i = 0;
    if (!prev) {
        for (; i < bpp && i < n; ++i) dst[i] = src[i];
        for (; i < n; ++i) dst[i] = uint8_t(src[i] + (dst[i - bpp] >> 1));
        return;
    }
    for (; i < bpp && i < n; ++i) dst[i] = uint8_t(src[i] + (prev[i] >> 1));
    for (; i < n; ++i) dst[i] = uint8_t(src[i] + ((dst[i - bpp] + prev[i]) >> 1));
}

inline uint8_t paeth_predict(int a, int b, int c)
{
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int pcs = b + a - 2 * c;
    const int pc = pcs < 0 ? -pcs : pcs;
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

void paeth_portable(unsigned bpp, const uint8_t* src, const uint8_t* prev, uint8_t* dst, size_t n)
{
    if (!prev) {  // above and upper left are zero: the predictor is the left byte
        sub_portable(bpp, src, dst, n);
        return;
    }
    size_t i = 0;
    for (; i < bpp && i < n; ++i) dst[i] = uint8_t(src[i] + prev[i]);
    for (; i < n; ++i) dst[i] = uint8_t(src[i] + paeth_predict(dst[i - bpp], prev[i], prev[i - bpp]));
}

bool unfilter_portable(int filter, unsigned bpp, const uint8_t* src, const uint8_t* prev, uint8_t* dst,
                       size_t n)
{
    switch (filter) {
    case PNG_FILTER_NONE: none_portable(src, dst, n); return true;
    case PNG_FILTER_SUB: sub_portable(bpp, src, dst, n); return true;
    case PNG_FILTER_UP:
        if (prev) up_portable(src, prev, dst, n);
        else none_portable(src, dst, n);
        return true;
    case PNG_FILTER_AVG: avg_portable(bpp, src, prev, dst, n); return true;
    case PNG_FILTER_PAETH: paeth_portable(bpp, src, prev, dst, n); return true;
    default: return false;
    }
}

#if defined(PNG_UNFILTER_X86)

// ---- SSE2 / SSSE3 ---------------------------------------------------------------------

// Exactly one pixel, assembled in registers: a partial copy through memory would stall
// on store forwarding once per pixel.
template <unsigned B>
inline __m128i load_pixel(const uint8_t* p)
{
    static_assert(B == 1 || B == 2 || B == 3 || B == 4 || B == 6 || B == 8, "pixel size");
    if constexpr (B == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    if constexpr (B == 1) return _mm_cvtsi32_si128(p[0]);
    if constexpr (B == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    }
    uint32_t lo;
    if constexpr (B == 3) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        lo = uint32_t(v) | uint32_t(p[2]) << 16;
    } else {
        std::memcpy(&lo, p, 4);
    }
    if constexpr (B == 6) {
        uint16_t hi;
        std::memcpy(&hi, p + 4, 2);
        return _mm_cvtsi64_si128(int64_t(uint64_t(lo) | uint64_t(hi) << 32));
    }
    return _mm_cvtsi32_si128(int(lo));
}

template <unsigned B>
inline void store_pixel(uint8_t* p, __m128i v)
{
    if constexpr (B == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else if constexpr (B == 6) {
        const uint64_t x = uint64_t(_mm_cvtsi128_si64(v));
        const uint32_t lo = uint32_t(x);
        const uint16_t hi = uint16_t(x >> 32);
        std::memcpy(p, &lo, 4);
        std::memcpy(p + 4, &hi, 2);
    } else {
        const uint32_t x = uint32_t(_mm_cvtsi128_si32(v));
        if constexpr (B == 1) {
            p[0] = uint8_t(x);
        } else if constexpr (B == 2) {
            const uint16_t lo = uint16_t(x);
            std::memcpy(p, &lo, 2);
        } else if constexpr (B == 4) {
            std::memcpy(p, &x, 4);
        } else {
            const uint16_t lo = uint16_t(x);
            std::memcpy(p, &lo, 2);
            p[2] = uint8_t(x >> 16);
        }
    }
}

void up_sse2(const uint8_t* src, const uint8_t* prev, uint8_t* dst, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(s, p));
    }
    for (; i < n; ++i) dst[i] = uint8_t(src[i] + prev[i]);
}

// Lane j takes lane 16 - B + j % B of the previous output: the pixel each lane continues.
template <unsigned B>
__attribute__((target("ssse3"))) inline __m128i carry_pattern()
{
    alignas(16) uint8_t lanes[16];
    for (unsigned j = 0; j < 16; ++j) lanes[j] = uint8_t(16 - B + j % B);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// Sixteen bytes of Sub output: the running sum of `v` with a stride of one pixel, in log
// steps, carried on from `last`, the sixteen output bytes before them.
template <unsigned B>
__attribute__((target("ssse3"))) inline __m128i sub_block(__m128i v, __m128i last, __m128i pattern)
{
    v = _mm_add_epi8(v, _mm_slli_si128(v, B));
    if constexpr (2 * B < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * B));
    if constexpr (4 * B < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 4 * B));
    if constexpr (8 * B < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 8 * B));
    return _mm_add_epi8(v, _mm_shuffle_epi8(last, pattern));
}

template <unsigned B>
__attribute__((target("ssse3"))) void sub_ssse3(const uint8_t* src, uint8_t* dst, size_t n)
{
    const __m128i pattern = carry_pattern<B>();
    __m128i last = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        last = sub_block<B>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), last, pattern);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), last);
    }
    size_t j = i;
    for (; j < n && j < B; ++j) dst[j] = src[j];
    for (; j < n; ++j) dst[j] = uint8_t(src[j] + dst[j - B]);
}

template <unsigned B>
void avg_sse2(const uint8_t* src, const uint8_t* prev, uint8_t* dst, size_t n)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    size_t i = 0;
    for (; i + B <= n; i += B) {
        const __m128i b = load_pixel<B>(prev + i);
        // avg_epu8 rounds up; the filter rounds down.
        const __m128i floor_avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(load_pixel<B>(src + i), floor_avg);
        store_pixel<B>(dst + i, a);
    }
}

// Paeth on 16-bit lanes whose high bytes are zero: the new bytes from x and their
// neighbours a (left), b (above) and c (above left). Each pixel waits for the one before,
// so the steps from a to the result are kept few: two selects instead of three masks.
__attribute__((target("ssse3"))) inline __m128i paeth_add(__m128i x, __m128i a, __m128i b, __m128i c)
{
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = _mm_abs_epi16(bc);
    const __m128i pb = _mm_abs_epi16(ac);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(ac, bc));
    // Ties go to a, then b, then c, as the standard orders them.
    const __m128i c_not_b = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(c_not_b, b), _mm_and_si128(c_not_b, c));
    const __m128i not_a = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i pred = _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
    // A byte add wraps as the filter does and leaves the high bytes zero.
    return _mm_add_epi8(pred, x);
}

// One Paeth group: the B bytes from `i` on, given the B bytes before them in a and c
// (16-bit lanes). Returns the new a.
template <unsigned B>
__attribute__((target("ssse3"))) inline __m128i paeth_group(const uint8_t* src, const uint8_t* prev, uint8_t* dst, size_t i, __m128i a, __m128i c,
                           __m128i& b_out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_unpacklo_epi8(load_pixel<B>(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(load_pixel<B>(src + i), zero);
    const __m128i out = paeth_add(x, a, b, c);
    store_pixel<B>(dst + i, _mm_packus_epi16(out, out));
    b_out = b;
    return out;
}

// Where the row above repeats itself one pixel on (b == c in every lane), Paeth predicts
// from the left byte alone, which is Sub: such runs, common in flat art, take the
// vector prefix sum sixteen bytes at a time.
template <unsigned B>
__attribute__((target("ssse3"))) void paeth_ssse3(const uint8_t* src, const uint8_t* prev, uint8_t* dst, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pattern = carry_pattern<B>();
    __m128i a = zero, c = zero, b;
    size_t i = 0;
    for (; i < 16 && i + B <= n; i += B) {
        a = paeth_group<B>(src, prev, dst, i, a, c, b);
        c = b;
    }
    while (i + 16 <= n) {
        const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        const __m128i above_left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - B));
        const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(above, above_left)));
        if (same == 0xffff) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i - 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), sub_block<B>(v, last, pattern));
            i += 16;
            a = _mm_unpacklo_epi8(load_pixel<B>(dst + i - B), zero);
            c = _mm_unpacklo_epi8(load_pixel<B>(prev + i - B), zero);
        } else {
            // A pixel at a time only up to the last byte that breaks the run: a run may
            // start right after it.
            const unsigned last_break = 31u - unsigned(__builtin_clz(~same & 0xffffu));
            for (const size_t end = i + last_break + 1; i < end && i + B <= n; i += B) {
                a = paeth_group<B>(src, prev, dst, i, a, c, b);
                c = b;
            }
        }
    }
    for (; i + B <= n; i += B) {
        a = paeth_group<B>(src, prev, dst, i, a, c, b);
        c = b;
    }
    for (; i < n; ++i) dst[i] = uint8_t(src[i] + paeth_predict(dst[i - B], prev[i], prev[i - B]));
}

// Average or Paeth on 16-bit lanes: the new byte from x and its three neighbours.
template <int F>
__attribute__((target("ssse3"))) inline __m128i predict_add(__m128i x, __m128i a, __m128i b, __m128i c)
{
    if constexpr (F == PNG_FILTER_AVG) {
        return _mm_add_epi8(_mm_srli_epi16(_mm_add_epi16(a, b), 1), x);
    } else {
        return paeth_add(x, a, b, c);
    }
}

// Row 1 runs one pixel behind row 0, taking row 0's last two outputs from registers.
template <unsigned B, int F0, int F1>
__attribute__((target("ssse3"))) void pair_ssse3(const uint8_t* s0, const uint8_t* p0, uint8_t* d0, const uint8_t* s1, uint8_t* d1, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, c0 = zero, a1 = zero, c1 = zero;
    const size_t groups = n / B;
    for (size_t g = 0; g < groups; ++g) {
        const size_t i = g * B;
        const __m128i b0 = _mm_unpacklo_epi8(load_pixel<B>(p0 + i), zero);
        const __m128i out0 = predict_add<F0>(_mm_unpacklo_epi8(load_pixel<B>(s0 + i), zero), a0, b0, c0);
        store_pixel<B>(d0 + i, _mm_packus_epi16(out0, out0));
        if (g) {
            a1 = predict_add<F1>(_mm_unpacklo_epi8(load_pixel<B>(s1 + i - B), zero), a1, a0, c1);
            store_pixel<B>(d1 + i - B, _mm_packus_epi16(a1, a1));
            c1 = a0;
        }
        c0 = b0;
        a0 = out0;
    }
    if (groups) {
        const size_t i = (groups - 1) * B;
        a1 = predict_add<F1>(_mm_unpacklo_epi8(load_pixel<B>(s1 + i), zero), a1, a0, c1);
        store_pixel<B>(d1 + i, _mm_packus_epi16(a1, a1));
    }
}

// Average rows of 3- or 4-byte pixels two at a time in one register: row 0's pixel in the
// low half, row 1's (one pixel behind) in the high half, so that one set of operations
// serves both and the above of row 1 is row 0's output of the step before.
template <unsigned B>
void avg_pair_sse2(const uint8_t* s0, const uint8_t* p0, uint8_t* d0, const uint8_t* s1, uint8_t* d1, size_t n)
{
    static_assert(B <= 4, "a pixel per half register");
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_set1_epi16(0xff);
    const auto wide = [&](__m128i v) { return _mm_unpacklo_epi8(v, zero); };
    const auto step = [&](__m128i o, __m128i b_low, __m128i x) {
        const __m128i b = _mm_unpacklo_epi64(b_low, o);
        return _mm_and_si128(_mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(o, b), 1), x), bytes);
    };
    const size_t groups = n / B;
    if (groups == 0) return;
    // Row 0's first pixel; row 1's first left neighbour is zero.
    __m128i o = _mm_move_epi64(step(zero, wide(load_pixel<B>(p0)), wide(load_pixel<B>(s0))));
    store_pixel<B>(d0, _mm_packus_epi16(o, o));
    // Before each row's last pixel, 3-byte pixels move as 4 bytes: the extra byte is the
    // next pixel's, rides in a lane of its own and is written again in the next step.
    const auto load4 = [](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(int(v));
    };
    const auto store4 = [](uint8_t* p, __m128i v) {
        const uint32_t x = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(p, &x, 4);
    };
    size_t g = 1;
    for (; g + 1 < groups; ++g) {
        const size_t i = g * B;
        const __m128i x = _mm_unpacklo_epi64(wide(load4(s0 + i)), wide(load4(s1 + i - B)));
        o = step(o, wide(load4(p0 + i)), x);
        const __m128i out = _mm_packus_epi16(o, o);
        store4(d0 + i, out);
        store4(d1 + i - B, _mm_srli_si128(out, 4));
    }
    for (; g < groups; ++g) {
        const size_t i = g * B;
        const __m128i x = _mm_unpacklo_epi64(wide(load_pixel<B>(s0 + i)), wide(load_pixel<B>(s1 + i - B)));
        o = step(o, wide(load_pixel<B>(p0 + i)), x);
        const __m128i out = _mm_packus_epi16(o, o);
        store_pixel<B>(d0 + i, out);
        store_pixel<B>(d1 + i - B, _mm_srli_si128(out, 4));
    }
    o = step(o, zero, _mm_unpacklo_epi64(zero, wide(load_pixel<B>(s1 + (groups - 1) * B))));
    store_pixel<B>(d1 + (groups - 1) * B, _mm_srli_si128(_mm_packus_epi16(o, o), 4));
}

// Average rows of 3- or 4-byte pixels four at a time, a 32-bit lane per row: row r runs r
// pixels behind row 0, so the pixel above row r's next one is the output row r - 1 has
// just made, one lane down in the same register, and one shift feeds every row its above.
// The rows' first and last pixels go one step at a time through memory; between them
// each row moves four pixels per 16-byte load and store, turned between rows and steps
// with 4 x 4 transposes of the lanes. A 3-byte pixel rides in a 4-byte lane whose fourth
// byte is left over; the stores' last four bytes belong to the row's next pixel and are
// written again later.
// One step of four rows: `o` holds each row's last output, row r in lane r, and `above`
// row 0's above in its top lane.
__attribute__((target("ssse3"))) inline __m128i avg_quad_step(__m128i o, __m128i x, __m128i above)
{
    const __m128i b = _mm_alignr_epi8(o, above, 12);
    // avg_epu8 rounds up; the filter rounds down.
    return _mm_add_epi8(x, _mm_sub_epi8(_mm_avg_epu8(o, b), _mm_and_si128(_mm_xor_si128(o, b), _mm_set1_epi8(1))));
}

// Step t through memory, for the pixels near the rows' ends.
template <unsigned B>
__attribute__((target("ssse3"))) inline __m128i avg_quad_single(__m128i o, size_t t, size_t groups,
                                                                const uint8_t* const src[4], const uint8_t* prev0,
                                                                uint8_t* const dst[4])
{
    alignas(16) uint8_t x[16] = {}, above[16] = {}, out[16];
    for (unsigned r = 0; r < 4; ++r)
        if (t >= r && t - r < groups) std::memcpy(x + 4 * r, src[r] + B * (t - r), B);
    if (t < groups) std::memcpy(above + 12, prev0 + B * t, B);
    o = avg_quad_step(o, _mm_load_si128(reinterpret_cast<const __m128i*>(x)),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(above)));
    _mm_store_si128(reinterpret_cast<__m128i*>(out), o);
    for (unsigned r = 0; r < 4; ++r)
        if (t >= r && t - r < groups) std::memcpy(dst[r] + B * (t - r), out + 4 * r, B);
    return o;
}

// Four pixels to four 32-bit lanes and back.
template <unsigned B>
__attribute__((target("ssse3"))) inline __m128i load_lanes(const uint8_t* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (B == 3) return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    return v;
}

template <unsigned B>
__attribute__((target("ssse3"))) inline void store_lanes(uint8_t* p, __m128i v)
{
    if constexpr (B == 3) v = _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline void transpose_lanes(__m128i& v0, __m128i& v1, __m128i& v2, __m128i& v3)
{
    const __m128i lo01 = _mm_unpacklo_epi32(v0, v1), lo23 = _mm_unpacklo_epi32(v2, v3);
    const __m128i hi01 = _mm_unpackhi_epi32(v0, v1), hi23 = _mm_unpackhi_epi32(v2, v3);
    v0 = _mm_unpacklo_epi64(lo01, lo23);
    v1 = _mm_unpackhi_epi64(lo01, lo23);
    v2 = _mm_unpacklo_epi64(hi01, hi23);
    v3 = _mm_unpackhi_epi64(hi01, hi23);
}

// Average rows of 3- or 4-byte pixels four at a time, a 32-bit lane per row: row r runs r
// pixels behind row 0, so the pixel above row r's next one is the output row r - 1 has
// just made, one lane down in the same register, and one shift feeds every row its above.
// The rows' first and last pixels go a step at a time through memory; between them each
// row moves four pixels per 16-byte load and store, turned between rows and steps by
// transposing the lanes. A 3-byte pixel rides in a 4-byte lane whose fourth byte is left
// over; a store's last four bytes belong to the row's next pixel and are written again.
template <unsigned B>
__attribute__((target("ssse3"))) void avg_quad_ssse3(const uint8_t* const src[4], const uint8_t* prev0,
                                                     uint8_t* const dst[4], size_t n)
{
    static_assert(B == 3 || B == 4, "a pixel per 32-bit lane");
    const size_t groups = n / B;
    __m128i o = _mm_setzero_si128();
    size_t t = 0;
    for (; t < 3; ++t) o = avg_quad_single<B>(o, t, groups, src, prev0, dst);
    // Steps t to t + 3; row 0's loads reach furthest.
    for (; B * t + 16 <= n; t += 4) {
        __m128i x0 = load_lanes<B>(src[0] + B * t), x1 = load_lanes<B>(src[1] + B * (t - 1));
        __m128i x2 = load_lanes<B>(src[2] + B * (t - 2)), x3 = load_lanes<B>(src[3] + B * (t - 3));
        const __m128i above = load_lanes<B>(prev0 + B * t);
        transpose_lanes(x0, x1, x2, x3);
        x0 = o = avg_quad_step(o, x0, _mm_slli_si128(above, 12));
        x1 = o = avg_quad_step(o, x1, _mm_slli_si128(above, 8));
        x2 = o = avg_quad_step(o, x2, _mm_slli_si128(above, 4));
        x3 = o = avg_quad_step(o, x3, above);
        transpose_lanes(x0, x1, x2, x3);
        store_lanes<B>(dst[0] + B * t, x0);
        store_lanes<B>(dst[1] + B * (t - 1), x1);
        store_lanes<B>(dst[2] + B * (t - 2), x2);
        store_lanes<B>(dst[3] + B * (t - 3), x3);
    }
    for (; t < groups + 3; ++t) o = avg_quad_single<B>(o, t, groups, src, prev0, dst);
}

// One-byte pixels: both rows' chains in general registers, where a vector lane per byte
// would spend most of its time moving the byte in and out. Row 1 runs one byte behind.
template <int F>
inline unsigned predict_byte(unsigned a, unsigned b, unsigned c)
{
    if constexpr (F == PNG_FILTER_AVG) {
        (void)c;
        return (a + b) >> 1;
    } else {
        return paeth_predict(int(a), int(b), int(c));
    }
}

// A single row of them, the left byte kept in a register.
void avg_bytes(const uint8_t* src, const uint8_t* prev, uint8_t* dst, size_t n)
{
    unsigned a = 0;
    for (size_t i = 0; i < n; ++i) {
        a = uint8_t(src[i] + ((a + prev[i]) >> 1));
        dst[i] = uint8_t(a);
    }
}

template <int F0, int F1>
void pair_bytes(const uint8_t* s0, const uint8_t* p0, uint8_t* d0, const uint8_t* s1, uint8_t* d1, size_t n)
{
    if (n == 0) return;
    unsigned c0 = p0[0];
    unsigned a0 = uint8_t(s0[0] + predict_byte<F0>(0, c0, 0));
    d0[0] = uint8_t(a0);
    unsigned a1 = 0, c1 = 0;
    for (size_t i = 1; i < n; ++i) {
        const unsigned b0 = p0[i];
        const unsigned x0 = uint8_t(s0[i] + predict_byte<F0>(a0, b0, c0));
        a1 = uint8_t(s1[i - 1] + predict_byte<F1>(a1, a0, c1));
        d0[i] = uint8_t(x0);
        d1[i - 1] = uint8_t(a1);
        c1 = a0;
        c0 = b0;
        a0 = x0;
    }
    d1[n - 1] = uint8_t(s1[n - 1] + predict_byte<F1>(a1, a0, c1));
}

// Whether at least half of a row's 16-byte blocks repeat the bytes one pixel before them:
// the blocks a lone Paeth row below takes sixteen bytes at a time, which pays more than
// the overlap of two rows' chains a pixel at a time.
template <unsigned B>
bool mostly_runs(const uint8_t* row, size_t n)
{
    size_t blocks = 0, runs = 0;
    for (size_t i = 16; i + 16 <= n; i += 16, ++blocks) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - B));
        runs += _mm_movemask_epi8(_mm_cmpeq_epi8(v, left)) == 0xffff;
    }
    return blocks && 2 * runs >= blocks;
}

template <unsigned B>
bool pair_x86(int f0, int f1, const uint8_t* s0, const uint8_t* p0, uint8_t* d0, const uint8_t* s1, uint8_t* d1,
              size_t n)
{
    if (n % B) return false;
    if constexpr (B >= 2 && B <= 4)
        if (f0 == PNG_FILTER_PAETH && f1 == PNG_FILTER_PAETH && mostly_runs<B>(p0, n)) return false;
    if (f0 == PNG_FILTER_AVG && f1 == PNG_FILTER_AVG) {
        if constexpr (B == 1) {
            pair_bytes<PNG_FILTER_AVG, PNG_FILTER_AVG>(s0, p0, d0, s1, d1, n);
            return true;
        } else if constexpr (B <= 4) {
            avg_pair_sse2<B>(s0, p0, d0, s1, d1, n);
            return true;
        }
    }
    if (f0 == PNG_FILTER_AVG && f1 == PNG_FILTER_AVG) pair_ssse3<B, PNG_FILTER_AVG, PNG_FILTER_AVG>(s0, p0, d0, s1, d1, n);
    else if (f0 == PNG_FILTER_AVG) pair_ssse3<B, PNG_FILTER_AVG, PNG_FILTER_PAETH>(s0, p0, d0, s1, d1, n);
    else if (f1 == PNG_FILTER_AVG) pair_ssse3<B, PNG_FILTER_PAETH, PNG_FILTER_AVG>(s0, p0, d0, s1, d1, n);
    else pair_ssse3<B, PNG_FILTER_PAETH, PNG_FILTER_PAETH>(s0, p0, d0, s1, d1, n);
    return true;
}

bool unfilter_x86(int filter, unsigned bpp, const uint8_t* src, const uint8_t* prev, uint8_t* dst, size_t n)
{
    switch (filter) {
    case PNG_FILTER_SUB:
        switch (bpp) {
        case 1: sub_ssse3<1>(src, dst, n); return true;
        case 2: sub_ssse3<2>(src, dst, n); return true;
        case 3: sub_ssse3<3>(src, dst, n); return true;
        case 4: sub_ssse3<4>(src, dst, n); return true;
        case 6: sub_ssse3<6>(src, dst, n); return true;
        case 8: sub_ssse3<8>(src, dst, n); return true;
        default: break;
        }
        break;
    case PNG_FILTER_UP:
        if (!prev) break;
        up_sse2(src, prev, dst, n);
        return true;
    case PNG_FILTER_AVG:
        if (!prev) break;
        switch (bpp) {
        case 1: avg_bytes(src, prev, dst, n); return true;
        case 2: avg_sse2<2>(src, prev, dst, n); return true;
        case 3: avg_sse2<3>(src, prev, dst, n); return true;
        case 4: avg_sse2<4>(src, prev, dst, n); return true;
        case 6: avg_sse2<6>(src, prev, dst, n); return true;
        case 8: avg_sse2<8>(src, prev, dst, n); return true;
        default: break;
        }
        break;
    case PNG_FILTER_PAETH:
        if (!prev) return unfilter_x86(PNG_FILTER_SUB, bpp, src, nullptr, dst, n);
        switch (bpp) {
        case 2: paeth_ssse3<2>(src, prev, dst, n); return true;
        case 3: paeth_ssse3<3>(src, prev, dst, n); return true;
        case 4: paeth_ssse3<4>(src, prev, dst, n); return true;
        case 6: paeth_ssse3<6>(src, prev, dst, n); return true;
        case 8: paeth_ssse3<8>(src, prev, dst, n); return true;
        default: break;
        }
        break;
    default: break;
    }
    return unfilter_portable(filter, bpp, src, prev, dst, n);
}

#endif

using UnfilterFn = bool (*)(int, unsigned, const uint8_t*, const uint8_t*, uint8_t*, size_t);

UnfilterFn best_loops()
{
#if defined(PNG_UNFILTER_X86)
    if (cpu_has_ssse3()) return unfilter_x86;
#endif
    return unfilter_portable;
}

UnfilterFn g_unfilter = best_loops();

bool g_pairs = g_unfilter != unfilter_portable;

}  // namespace

void png_unfilter_use(PngUnfilterLoops loops)
{
    g_unfilter = loops == PNG_UNFILTER_PORTABLE ? unfilter_portable : best_loops();
    g_pairs = g_unfilter != unfilter_portable;
}

bool png_unfilter_pair(int filter0, int filter1, unsigned bpp, const uint8_t* src0, const uint8_t* prev0,
                       uint8_t* dst0, const uint8_t* src1, uint8_t* dst1, size_t n)
{
#if defined(PNG_UNFILTER_X86)
    const auto sequential = [](int f) { return f == PNG_FILTER_AVG || f == PNG_FILTER_PAETH; };
    if (!g_pairs || !prev0 || !sequential(filter0) || !sequential(filter1)) return false;
    switch (bpp) {
    case 1: return pair_x86<1>(filter0, filter1, src0, prev0, dst0, src1, dst1, n);
    case 2: return pair_x86<2>(filter0, filter1, src0, prev0, dst0, src1, dst1, n);
    case 3: return pair_x86<3>(filter0, filter1, src0, prev0, dst0, src1, dst1, n);
    case 4: return pair_x86<4>(filter0, filter1, src0, prev0, dst0, src1, dst1, n);
    case 6: return pair_x86<6>(filter0, filter1, src0, prev0, dst0, src1, dst1, n);
    case 8: return pair_x86<8>(filter0, filter1, src0, prev0, dst0, src1, dst1, n);
    default: return false;
    }
#else
    (void)filter0, (void)filter1, (void)bpp, (void)src0, (void)prev0, (void)dst0, (void)src1, (void)dst1, (void)n;
    return false;
#endif
}

bool png_unfilter_quad(const int filters[4], unsigned bpp, const uint8_t* const src[4], const uint8_t* prev0,
                       uint8_t* const dst[4], size_t n)
{
#if defined(PNG_UNFILTER_X86)
    if (!g_pairs || !prev0 || (bpp != 3 && bpp != 4) || n % bpp) return false;
    for (int k = 0; k < 4; ++k)
        if (filters[k] != PNG_FILTER_AVG) return false;
    if (bpp == 3) avg_quad_ssse3<3>(src, prev0, dst, n);
    else avg_quad_ssse3<4>(src, prev0, dst, n);
    return true;
#else
    (void)filters, (void)bpp, (void)src, (void)prev0, (void)dst, (void)n;
    return false;
#endif
}

bool png_unfilter_row(int filter, unsigned bpp, const uint8_t* src, const uint8_t* prev, uint8_t* dst,
                      size_t n)
{
    return g_unfilter(filter, bpp, src, prev, dst, n);
}
