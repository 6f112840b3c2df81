// SSSE3 pieces shared by the DXT and RGTC decoders: both store a channel as two endpoint
// bytes and sixteen 3-bit indices into an eight-value palette (DXT5 alpha, BC4, BC5).
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <cstdint>

// Selects a where mask is all ones, b where it is zero.
inline __m128i pick_vector(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The 16 texel values of one channel in block order, as palette's bytes: the eight
// values as weighted sums of the endpoints in 16-bit lanes, divided toward zero by 7
// (multiply-high by 9363) or 5 (by 13108), exact up to 7 x 255; then a byte shuffle by
// the 3-bit indices. SNORM reads the endpoints as signed bytes and keeps -128 at -127.
template <bool SNORM>
__attribute__((target("ssse3"))) inline __m128i eight_value_texels(const unsigned char* block)
{
    const int e0 = SNORM ? int(int8_t(block[0])) : int(block[0]);
    const int e1 = SNORM ? int(int8_t(block[1])) : int(block[1]);
    const __m128i eight = _mm_set1_epi16(short(-int(e0 > e1)));
    const __m128i w0 = pick_vector(eight, _mm_setr_epi16(7, 0, 6, 5, 4, 3, 2, 1), _mm_setr_epi16(5, 0, 4, 3, 2, 1, 0, 0));
    const __m128i w1 = pick_vector(eight, _mm_setr_epi16(0, 7, 1, 2, 3, 4, 5, 6), _mm_setr_epi16(0, 5, 1, 2, 3, 4, 0, 0));
    const __m128i divide = pick_vector(eight, _mm_set1_epi16(9363), _mm_set1_epi16(13108));
    const __m128i ends = _mm_andnot_si128(eight, SNORM ? _mm_setr_epi16(0, 0, 0, 0, 0, 0, -127, 127)
                                                       : _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 255));
    const __m128i sums = _mm_add_epi16(_mm_mullo_epi16(_mm_set1_epi16(short(e0)), w0),
                                       _mm_mullo_epi16(_mm_set1_epi16(short(e1)), w1));
    __m128i palette;
    if (SNORM) {
        const __m128i q = _mm_sign_epi16(_mm_mulhi_epu16(_mm_abs_epi16(sums), divide), sums);
        palette = _mm_packs_epi16(_mm_max_epi16(_mm_add_epi16(q, ends), _mm_set1_epi16(-127)), _mm_setzero_si128());
    } else {
        palette = _mm_packus_epi16(_mm_add_epi16(_mm_mulhi_epu16(sums, divide), ends), _mm_setzero_si128());
    }
    // Texel k's 3 bits start at bit 16 + 3k: the two bytes around them into a 16-bit lane,
    // the field multiplied up to bits 8..10 and shifted down. Eight bytes read: the block's.
    const __m128i bits = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block));
    const __m128i first = _mm_shuffle_epi8(bits, _mm_setr_epi8(2, 3, 2, 3, 2, 3, 3, 4, 3, 4, 3, 4, 4, 5, 4, 5));
    const __m128i second = _mm_shuffle_epi8(bits, _mm_setr_epi8(5, 6, 5, 6, 5, 6, 6, 7, 6, 7, 6, 7, 7, 8, 7, 8));
    const __m128i up = _mm_setr_epi16(256, 32, 4, 128, 16, 2, 64, 8);
    const __m128i seven = _mm_set1_epi16(7);
    const __m128i lo = _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(first, up), 8), seven);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(second, up), 8), seven);
    return _mm_shuffle_epi8(palette, _mm_packus_epi16(lo, hi));
}
#endif
