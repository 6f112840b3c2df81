// SSE2 normal-map loops. Both do in vector lanes the very operations of their portable
// loops, in the same order and precision (double where those use double), so every
// byte matches; the only freedom taken is in moving bytes between lanes.
#include "image/normals_sse2.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define NORMALS_SSE2 1
#endif

namespace {
bool g_vector = true;
}  // namespace

void normal_loops_use(NormalLoops loops) { g_vector = loops == NORMAL_LOOPS_BEST; }

bool normal_vector_loops()
{
#ifdef NORMALS_SSE2
    return g_vector;
#else
    return false;
#endif
}

#ifdef NORMALS_SSE2
namespace {

inline __m128i load8_wide(const unsigned char* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Four 3-byte pixels, one in the low 24 bits of each 32-bit lane (top byte zero), as
// 12 packed bytes at the bottom of the register; the rest is zero.
inline __m128i pack_pixels(__m128i words)
{
    const __m128i low24 = _mm_set_epi32(0, 0x00ffffff, 0, 0x00ffffff);
    // In each 64-bit half: the low pixel, and the high one moved down against it.
    const __m128i t = _mm_or_si128(_mm_and_si128(words, low24), _mm_andnot_si128(low24, _mm_srli_epi64(words, 8)));
    return _mm_or_si128(_mm_move_epi64(t), _mm_slli_si128(_mm_srli_si128(t, 8), 6));
}

inline __m128i pixel_words(__m128i x, __m128i y, __m128i z, bool low)
{
    const __m128i xy = _mm_or_si128(x, _mm_slli_epi16(y, 8));
    return low ? _mm_unpacklo_epi16(xy, z) : _mm_unpackhi_epi16(xy, z);
}

// trunc(1044480 / sqrt(q)) for the four 32-bit q, in double as height_to_normal does.
inline __m128i sobel_k(__m128i q)
{
    const __m128d scale = _mm_set1_pd(1044480.0);
    const __m128i k01 = _mm_cvttpd_epi32(_mm_div_pd(scale, _mm_sqrt_pd(_mm_cvtepi32_pd(q))));
    const __m128i k23 = _mm_cvttpd_epi32(_mm_div_pd(scale, _mm_sqrt_pd(_mm_cvtepi32_pd(_mm_srli_si128(q, 8)))));
    return _mm_unpacklo_epi64(k01, k23);
}

// (k g + 1044480) >> 13 for eight 16-bit k and g, the product taken whole in 32 bits.
inline __m128i sobel_channel(__m128i k, __m128i g)
{
    const __m128i bias = _mm_set1_epi32(1044480);
    const __m128i lo = _mm_mullo_epi16(k, g), hi = _mm_mulhi_epi16(k, g);
    const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), bias), 13);
    const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), bias), 13);
    return _mm_packs_epi32(a, b);
}

}  // namespace

size_t sobel_normals_sse2(unsigned char* out, const unsigned char* up, const unsigned char* mid,
                          const unsigned char* down, size_t count)
{
    if (!g_vector) return 0;
    const __m128i z2 = _mm_set1_epi32(65536);
    const __m128i z_round = _mm_set1_epi16(4080);
    size_t x = 0;
    for (; x + 8 <= count; x += 8, out += 24) {
        const __m128i u0 = load8_wide(up + x), u1 = load8_wide(up + x + 1), u2 = load8_wide(up + x + 2);
        const __m128i m0 = load8_wide(mid + x), m2 = load8_wide(mid + x + 2);
        const __m128i d0 = load8_wide(down + x), d1 = load8_wide(down + x + 1), d2 = load8_wide(down + x + 2);
        // |gx|, |gy| <= 1020: 16-bit lanes hold them, and madd their squared length.
        const __m128i gx = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(u0, d0), _mm_slli_epi16(m0, 1)),
                                         _mm_add_epi16(_mm_add_epi16(u2, d2), _mm_slli_epi16(m2, 1)));
        const __m128i gy = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(u0, u2), _mm_slli_epi16(u1, 1)),
                                         _mm_add_epi16(_mm_add_epi16(d0, d2), _mm_slli_epi16(d1, 1)));
        const __m128i glo = _mm_unpacklo_epi16(gx, gy), ghi = _mm_unpackhi_epi16(gx, gy);
        const __m128i k = _mm_packs_epi32(sobel_k(_mm_add_epi32(_mm_madd_epi16(glo, glo), z2)),
                                          sobel_k(_mm_add_epi32(_mm_madd_epi16(ghi, ghi), z2)));
        const __m128i nx = sobel_channel(k, gx), ny = sobel_channel(k, gy);
        const __m128i nz = _mm_srli_epi16(_mm_add_epi16(k, z_round), 5);
        const __m128i first = pack_pixels(pixel_words(nx, ny, nz, true));
        const __m128i second = pack_pixels(pixel_words(nx, ny, nz, false));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(first, _mm_slli_si128(second, 12)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(second, 4));
    }
    return x;
}

size_t halve_normals_sse2(unsigned char* dst, const unsigned char* a, const unsigned char* c,
                          size_t count)
{
    if (!g_vector) return 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_set1_epi16(510);
    const __m128i magic = _mm_set1_epi32(0x5f3759df);
    const __m128d half = _mm_set1_pd(0.5), three_halves = _mm_set1_pd(1.5);
    const __m128d one = _mm_set1_pd(1.0), scale = _mm_set1_pd(127.5);
    size_t j = 0;
    for (; j + 4 <= count; j += 4, a += 24, c += 24, dst += 12) {
        // The 24 bytes of four 2x2 blocks: the two rows summed in 16-bit lanes, then each
        // lane i plus lane i + 3, the texel beside it.
        const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i rc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i ta = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 16));
        const __m128i tc = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 16));
        const __m128i w0 = _mm_add_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rc, zero));
        const __m128i w1 = _mm_add_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rc, zero));
        const __m128i w2 = _mm_add_epi16(_mm_unpacklo_epi8(ta, zero), _mm_unpacklo_epi8(tc, zero));
        const __m128i h0 = _mm_add_epi16(w0, _mm_or_si128(_mm_srli_si128(w0, 6), _mm_slli_si128(w1, 10)));
        const __m128i h1 = _mm_add_epi16(w1, _mm_or_si128(_mm_srli_si128(w1, 6), _mm_slli_si128(w2, 10)));
        const __m128i h2 = _mm_add_epi16(w2, _mm_srli_si128(w2, 6));
        // Block sums of the four texels by channel: lanes 0-3 x, 4-7 y, then z.
        __m128i xy = _mm_cvtsi32_si128(_mm_extract_epi16(h0, 0));
        xy = _mm_insert_epi16(xy, _mm_extract_epi16(h0, 6), 1);
        xy = _mm_insert_epi16(xy, _mm_extract_epi16(h1, 4), 2);
        xy = _mm_insert_epi16(xy, _mm_extract_epi16(h2, 2), 3);
        xy = _mm_insert_epi16(xy, _mm_extract_epi16(h0, 1), 4);
        xy = _mm_insert_epi16(xy, _mm_extract_epi16(h0, 7), 5);
        xy = _mm_insert_epi16(xy, _mm_extract_epi16(h1, 5), 6);
        xy = _mm_insert_epi16(xy, _mm_extract_epi16(h2, 3), 7);
        __m128i zz = _mm_cvtsi32_si128(_mm_extract_epi16(h0, 2));
        zz = _mm_insert_epi16(zz, _mm_extract_epi16(h1, 0), 1);
        zz = _mm_insert_epi16(zz, _mm_extract_epi16(h1, 6), 2);
        zz = _mm_insert_epi16(zz, _mm_extract_epi16(h2, 4), 3);
        xy = _mm_sub_epi16(xy, offset);
        zz = _mm_sub_epi16(zz, offset);
        const __m128i s[3] = {_mm_srai_epi32(_mm_unpacklo_epi16(xy, xy), 16),
                              _mm_srai_epi32(_mm_unpackhi_epi16(xy, xy), 16),
                              _mm_srai_epi32(_mm_unpacklo_epi16(zz, zz), 16)};
        // The squared length is a whole number below 2^24, exact in float however summed.
        const __m128 f0 = _mm_cvtepi32_ps(s[0]), f1 = _mm_cvtepi32_ps(s[1]), f2 = _mm_cvtepi32_ps(s[2]);
        const __m128 q = _mm_add_ps(_mm_add_ps(_mm_mul_ps(f0, f0), _mm_mul_ps(f1, f1)), _mm_mul_ps(f2, f2));
        const int cancelled = _mm_movemask_ps(_mm_cmpeq_ps(q, _mm_setzero_ps()));
        // fast_rsqrt: the bit-level guess, one Newton step in double, rounded to float.
        const __m128 y = _mm_castsi128_ps(_mm_sub_epi32(magic, _mm_srai_epi32(_mm_castps_si128(q), 1)));
        __m128d r[2];
        for (int h = 0; h < 2; ++h) {
            const __m128d xd = _mm_cvtps_pd(h ? _mm_movehl_ps(q, q) : q);
            const __m128d yd = _mm_cvtps_pd(h ? _mm_movehl_ps(y, y) : y);
            const __m128d t = _mm_sub_pd(three_halves, _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(half, xd), yd), yd));
            r[h] = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(yd, t)));
        }
        __m128i words = _mm_setzero_si128();
        for (int k = 0; k < 3; ++k) {
            __m128i v[2];
            for (int h = 0; h < 2; ++h) {
                const __m128d sd = _mm_cvtepi32_pd(h ? _mm_srli_si128(s[k], 8) : s[k]);
                v[h] = _mm_cvttpd_epi32(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(sd, r[h]), one), scale));
            }
            words = _mm_or_si128(words, _mm_slli_epi32(_mm_unpacklo_epi64(v[0], v[1]), 8 * k));
        }
        const __m128i bytes = pack_pixels(words);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bytes);
        const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
        std::memcpy(dst + 8, &tail, 4);
        // Four directions that cancel have no mean: the block's first texel stays.
        for (int l = 0; cancelled && l < 4; ++l)
            if (cancelled & (1 << l)) std::memcpy(dst + 3 * l, a + 6 * l, 3);
    }
    return j;
}

#else

size_t sobel_normals_sse2(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, size_t)
{
    return 0;
}

size_t halve_normals_sse2(unsigned char*, const unsigned char*, const unsigned char*, size_t) { return 0; }

#endif
