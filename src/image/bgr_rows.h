// Row converters to the library's red-first pixel order: 3-byte BGR to RGB, 4-byte BGRA to
// RGBA or, dropping the fourth byte, to RGB (BMP and TGA rows), and three separate planes to
// interleaved RGB (PCX lines).
//
// The conversions to 3 bytes use SSSE3 byte shuffles when the processor has them, otherwise
// plain byte moves. Source and destination must not overlap, except that bgr_to_rgb and
// bgra_to_rgba also convert in place (the same pointer for both).
#pragma once

#include "image/cpu.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define BGR_ROWS_X86 1
#endif

namespace bgr_rows_detail {

inline void bgr_to_rgb_plain(unsigned char* dst, const unsigned char* src, size_t n)
{
    for (size_t x = 0; x < n; ++x, src += 3, dst += 3) {
        const unsigned char b = src[0], g = src[1], r = src[2];
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
    }
}

#if BGR_ROWS_X86
__attribute__((target("ssse3"))) inline void bgr_to_rgb_ssse3(unsigned char* dst,
                                                              const unsigned char* src,
                                                              size_t n)
{
    // Swaps bytes 0 and 2 of five 3-byte pixels; byte 15 (the next pixel's first) is
    // copied unchanged and rewritten by the next step.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    for (; 3 * x + 16 <= 3 * n; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, order));
    }
    bgr_to_rgb_plain(dst + 3 * x, src + 3 * x, n - x);
}

// The same in place, sixteen pixels a step: each step's three loads cover exactly the bytes
// its three stores write, since a load that overlaps an earlier step's store only in part
// waits for that store to reach the cache. Pixels 5 and 10 straddle the registers.
__attribute__((target("ssse3"))) inline void bgr_to_rgb_in_place_ssse3(unsigned char* p, size_t n)
{
    const __m128i a0 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1);
    const __m128i a1 = _mm_setr_epi8(-1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(0, -1, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, -1, 15);
    const __m128i c1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1);
    const __m128i b2 = _mm_setr_epi8(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i c2 = _mm_setr_epi8(-1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(p + 3 * x);
        const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1), c = _mm_loadu_si128(q + 2);
        _mm_storeu_si128(q, _mm_or_si128(_mm_shuffle_epi8(a, a0), _mm_shuffle_epi8(b, b0)));
        _mm_storeu_si128(q + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, a1), _mm_shuffle_epi8(b, b1)),
                                             _mm_shuffle_epi8(c, c1)));
        _mm_storeu_si128(q + 2, _mm_or_si128(_mm_shuffle_epi8(b, b2), _mm_shuffle_epi8(c, c2)));
    }
    bgr_to_rgb_plain(p + 3 * x, p + 3 * x, n - x);
}
#endif

inline void bgrx_to_rgb_plain(unsigned char* dst, const unsigned char* src, size_t n)
{
    for (size_t x = 0; x < n; ++x, src += 4, dst += 3) {
        const unsigned char b = src[0], g = src[1], r = src[2];
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
    }
}

#if BGR_ROWS_X86
// Four pixels per step into the low 12 bytes of a 16-byte store; the 4 bytes past them are
// rewritten by the next step, so the loop stops while a whole store still fits.
__attribute__((target("ssse3"))) inline void bgrx_to_rgb_ssse3(unsigned char* dst,
                                                               const unsigned char* src,
                                                               size_t n)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    size_t x = 0;
    for (; x + 6 <= n; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, order));
    }
    bgrx_to_rgb_plain(dst + 3 * x, src + 4 * x, n - x);
}
#endif

inline void planes_to_rgb_plain(unsigned char* dst, const unsigned char* r,
                                const unsigned char* g, const unsigned char* b, size_t n)
{
    for (size_t x = 0; x < n; ++x, dst += 3) {
        dst[0] = r[x];
        dst[1] = g[x];
        dst[2] = b[x];
    }
}

#if BGR_ROWS_X86
// Sixteen red, green and blue bytes to 48 bytes of RGB at dst: each 16-byte third gathers
// its bytes from the three registers (-1 lanes give zero and are filled by another's).
__attribute__((target("ssse3"))) inline void interleave_rgb_ssse3(unsigned char* dst, __m128i vr,
                                                                  __m128i vg, __m128i vb)
{
    const __m128i r0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i b1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m128i b2 = _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    __m128i* out = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(out + 0, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(vr, r0), _mm_shuffle_epi8(vg, g0)),
                                           _mm_shuffle_epi8(vb, b0)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(vr, r1), _mm_shuffle_epi8(vg, g1)),
                                           _mm_shuffle_epi8(vb, b1)));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(vr, r2), _mm_shuffle_epi8(vg, g2)),
                                           _mm_shuffle_epi8(vb, b2)));
}

// Sixteen pixels per step.
__attribute__((target("ssse3"))) inline void planes_to_rgb_ssse3(unsigned char* dst,
                                                                 const unsigned char* r,
                                                                 const unsigned char* g,
                                                                 const unsigned char* b,
                                                                 size_t n)
{
    size_t x = 0;
    for (; x + 16 <= n; x += 16)
        interleave_rgb_ssse3(dst + 3 * x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
    planes_to_rgb_plain(dst + 3 * x, r + x, g + x, b + x, n - x);
}
#endif

}  // namespace bgr_rows_detail

// n pixels of blue, green, red to red, green, blue.
inline void bgr_to_rgb(unsigned char* dst, const unsigned char* src, size_t n)
{
#if BGR_ROWS_X86
    if (cpu_has_ssse3()) {
        if (dst == src) bgr_rows_detail::bgr_to_rgb_in_place_ssse3(dst, n);
        else bgr_rows_detail::bgr_to_rgb_ssse3(dst, src, n);
        return;
    }
#endif
    bgr_rows_detail::bgr_to_rgb_plain(dst, src, n);
}

// n pixels of blue, green, red and an unused byte to red, green, blue.
inline void bgrx_to_rgb(unsigned char* dst, const unsigned char* src, size_t n)
{
#if BGR_ROWS_X86
    if (cpu_has_ssse3()) {
        bgr_rows_detail::bgrx_to_rgb_ssse3(dst, src, n);
        return;
    }
#endif
    bgr_rows_detail::bgrx_to_rgb_plain(dst, src, n);
}

// n pixels from separate red, green and blue planes to red, green, blue.
inline void planes_to_rgb(unsigned char* dst, const unsigned char* r, const unsigned char* g,
                          const unsigned char* b, size_t n)
{
#if BGR_ROWS_X86
    if (cpu_has_ssse3()) {
        bgr_rows_detail::planes_to_rgb_ssse3(dst, r, g, b, n);
        return;
    }
#endif
    bgr_rows_detail::planes_to_rgb_plain(dst, r, g, b, n);
}

#if BGR_ROWS_X86
namespace bgr_rows_detail {

// Four pixels a shuffle; the rest a pixel at a time.
__attribute__((target("ssse3"))) inline void bgra_to_rgba_ssse3(unsigned char* dst, const unsigned char* src, size_t n)
{
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    size_t x = 0;
    for (; x + 4 <= n; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x)), swap));
    for (; x < n; ++x) {
        const unsigned char b = src[4 * x], g = src[4 * x + 1], r = src[4 * x + 2], a = src[4 * x + 3];
        dst[4 * x] = r;
        dst[4 * x + 1] = g;
        dst[4 * x + 2] = b;
        dst[4 * x + 3] = a;
    }
}

}  // namespace bgr_rows_detail
#endif

// n pixels of blue, green, red, alpha to red, green, blue, alpha. Whole 32-bit words, which
// the compiler turns into vector shifts and masks where it sees the rows do not overlap.
inline void bgra_to_rgba(unsigned char* dst, const unsigned char* src, size_t n)
{
#if BGR_ROWS_X86
    if (cpu_has_ssse3()) {
        bgr_rows_detail::bgra_to_rgba_ssse3(dst, src, n);
        return;
    }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (size_t x = 0; x < n; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, src + 4 * x, 4);
        // Blue in the low byte, red in bits 16..23.
        v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
        std::memcpy(dst + 4 * x, &v, 4);
    }
#else
    for (size_t x = 0; x < n; ++x, src += 4, dst += 4) {
        const unsigned char b = src[0], g = src[1], r = src[2], a = src[3];
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
        dst[3] = a;
    }
#endif
}
