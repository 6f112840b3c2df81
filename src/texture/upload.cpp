// Texture upload with mipmaps: power-of-two resampling, compressed or decompressed
// DXT data, stored or generated mip chains, and the 2x2 box filter for plain texels
// and for normal maps.
//
// GL is reached only through the TextureUploadGl it is handed. Every size product is
// computed in size_t, so sides up to IMAGE_MAX_SIDE never overflow.
#include "texture/upload.h"

#include <cstddef>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include "image/cpu.h"
#include "image/dxt.h"
#include "image/filters.h"
#include "image/levels.h"
#include <spotlights/image.h>
#include "image/limits.h"
#include "image/normals_sse2.h"
#include "core/vector3.h"
#include "texture/block_formats.h"

namespace {

size_t plain_level_bytes(uint32_t width, uint32_t height, uint32_t components)
{
    return size_t(width) * height * components;
}

// The internal format of plain texels as they go up: four bytes a texel once spread, the
// 16-bit formats the demo takes for DXT it decoded (the depth of DXT colours), else the
// one the caller asked for.
GLenum plain_internal_format(const TextureUploadGl& gl, GLenum asked, uint32_t components, bool decodedDxt,
                             bool spread)
{
    if (spread) return gl.srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    if (decodedDxt && gl.demoFormats) return components == 4 ? GL_RGBA4 : GL_RGB5;
    return asked;
}

bool mipmapping(GLenum minFilter) { return minFilter != GL_NEAREST && minFilter != GL_LINEAR; }

// 2x2 rounded byte mean; dx/dy are 0 along a side of 1, so each texel counts twice.
// One output row where both neighbours exist; a fixed texel size lets the compiler
// unroll and vectorise the channels.
template <uint32_t N>
void halve_plain_row(unsigned char* dst, const unsigned char* a, const unsigned char* c,
                     uint32_t outWidth)
{
    for (uint32_t x = 0; x < outWidth; ++x, a += 2 * N, c += 2 * N, dst += N) {
        for (uint32_t k = 0; k < N; ++k) {
            dst[k] = (unsigned char)((a[k] + a[k + N] + c[k] + c[k + N] + 2) >> 2);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Rounded means of two 3-byte texel pairs of rows p and q, in the first six 16-bit lanes.
__attribute__((target("ssse3"))) inline __m128i mean_of_two_rgb(const unsigned char* p,
                                                                const unsigned char* q)
{
    const __m128i left = _mm_setr_epi8(0, -1, 1, -1, 2, -1, 6, -1, 7, -1, 8, -1, -1, -1, -1, -1);
    const __m128i right = _mm_setr_epi8(3, -1, 4, -1, 5, -1, 9, -1, 10, -1, 11, -1, -1, -1, -1, -1);
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i sum = _mm_add_epi16(_mm_shuffle_epi8(x, left), _mm_shuffle_epi8(x, right));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_shuffle_epi8(y, left), _mm_shuffle_epi8(y, right)));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

// The 3-byte row with SSSE3, four output texels a step: each 16-byte load holds two
// pairs of source texels, shuffled apart into left and right 16-bit lanes. Returns how
// many texels it wrote; it reads no byte past the texels it averages plus 4, so it stops
// five short of the row's end.
__attribute__((target("ssse3"))) uint32_t halve_rgb_row_ssse3(unsigned char* dst,
                                                              const unsigned char* a,
                                                              const unsigned char* c,
                                                              uint32_t outWidth)
{
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    uint32_t x = 0;
    for (; x + 5 <= outWidth; x += 4, a += 24, c += 24, dst += 12) {
        const __m128i means = _mm_packus_epi16(mean_of_two_rgb(a, c), mean_of_two_rgb(a + 12, c + 12));
        const __m128i bytes = _mm_shuffle_epi8(means, pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bytes);
        const int last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
        std::memcpy(dst + 8, &last, 4);
    }
    return x;
}
#endif

void halve_plain(unsigned char* dst, const unsigned char* src, uint32_t outWidth,
                 uint32_t outHeight, uint32_t components, size_t dx, size_t dy, size_t srcStride)
{
    const size_t rowBytes = size_t(outWidth) * components;
    for (uint32_t j = 0; j < outHeight; ++j) {
        const unsigned char* a = src + size_t(j) * 2 * srcStride;
        const unsigned char* c = a + dy;
        if (dx == components) {
            // The common case: both neighbours exist.
            switch (components) {
            case 1: halve_plain_row<1>(dst, a, c, outWidth); break;
            case 2: halve_plain_row<2>(dst, a, c, outWidth); break;
            case 3: {
                uint32_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
                if (cpu_has_ssse3()) done = halve_rgb_row_ssse3(dst, a, c, outWidth);
#endif
                halve_plain_row<3>(dst + size_t(done) * 3, a + size_t(done) * 6,
                                   c + size_t(done) * 6, outWidth - done);
                break;
            }
            case 4: halve_plain_row<4>(dst, a, c, outWidth); break;
            default:
                for (size_t o = 0, i = 0; o < rowBytes; o += components, i += 2 * components) {
                    for (uint32_t k = 0; k < components; ++k) {
                        dst[o + k] = (unsigned char)((a[i + k] + a[i + k + components] +
                                                      c[i + k] + c[i + k + components] + 2) >> 2);
                    }
                }
            }
        } else {
            for (size_t o = 0; o < rowBytes; ++o) {
                dst[o] = (unsigned char)((2 * a[o] + 2 * c[o] + 2) >> 2);
            }
        }
        dst += rowBytes;
    }
}

// Normalised mean of four encoded normals. s = sum of the four bytes - 510 is the sum
// of the decoded components scaled by 127.5.
inline void halve_normal_texel(unsigned char* dst, const unsigned char* a, const unsigned char* c, size_t dx)
{
    int32_t s0 = a[0] + a[dx + 0] + c[0] + c[dx + 0] - 510;
    int32_t s1 = a[1] + a[dx + 1] + c[1] + c[dx + 1] - 510;
    int32_t s2 = a[2] + a[dx + 2] + c[2] + c[dx + 2] - 510;
    float q = float(int64_t(s0) * s0 + int64_t(s1) * s1 + int64_t(s2) * s2);
    if (q == 0.0f) {
        // The four directions cancel: there is no mean direction to keep.
        dst[0] = a[0];
        dst[1] = a[1];
        dst[2] = a[2];
        return;
    }
    double r = fast_rsqrt(q);
    dst[0] = (unsigned char)((s0 * r + 1.0) * 127.5);
    dst[1] = (unsigned char)((s1 * r + 1.0) * 127.5);
    dst[2] = (unsigned char)((s2 * r + 1.0) * 127.5);
}

void halve_normals(unsigned char* dst, const unsigned char* src, uint32_t outWidth,
                   uint32_t outHeight, uint32_t components, size_t dx, size_t dy,
                   size_t srcStride)
{
    const size_t step = dx ? 2 * size_t(components) : components;
    for (uint32_t j = 0; j < outHeight; ++j) {
        const unsigned char* a = src + size_t(j) * 2 * srcStride;
        const unsigned char* c = a + dy;
        // The vector loop takes blocks of two texels side by side.
        const size_t done = dx ? halve_normals_sse2(dst, a, c, outWidth) : 0;
        a += done * step;
        c += done * step;
        dst += done * 3;
        for (size_t i = done; i < outWidth; ++i, a += step, c += step, dst += 3)
            halve_normal_texel(dst, a, c, dx);
    }
}

} // namespace

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Sixteen texels a step: three 16-byte loads hold them, each output vector takes the
// twelve bytes of four texels and spreads them over sixteen with the alpha bytes set.
// Returns how many texels it wrote; it reads no byte past them.
__attribute__((target("ssse3"))) size_t rgb_to_rgba_ssse3(unsigned char* dst,
                                                          const unsigned char* src,
                                                          size_t texels)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    size_t i = 0;
    for (; i + 16 <= texels; i += 16, src += 48, dst += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i quads[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(c, b, 8),
                                  _mm_srli_si128(c, 4)};
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k),
                             _mm_or_si128(_mm_shuffle_epi8(quads[k], spread), alpha));
        }
    }
    return i;
}

} // namespace
#endif

void rgb_to_rgba_portable(unsigned char* dst, const unsigned char* src, size_t texels)
{
    for (size_t i = 0; i < texels; ++i, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

void rgb_to_rgba(unsigned char* dst, const unsigned char* src, size_t texels)
{
    size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_ssse3()) done = rgb_to_rgba_ssse3(dst, src, texels);
#endif
    rgb_to_rgba_portable(dst + 4 * done, src + 3 * done, texels - done);
}

uint32_t fitted_side(uint32_t side, uint32_t maxSide)
{
    uint32_t pot = nearest_power_of_two(side);
    if (maxSide != 0) {
        while (pot > maxSide && pot > 1) pot /= 2;
    }
    return pot;
}

bool driver_takes_blocks(const TextureUploadGl& gl, uint32_t kind, uint32_t components)
{
    // A driver that advertises the extension without exporting the entry point is
    // treated as one without it: the data is decompressed instead.
    const GlBlockFormat* f = gl_block_format(kind);
    if (!f || !(gl.*f->offered) || gl.CompressedTexImage2D == nullptr) return false;
    // Only a kind with a format of its own for 3 components needs it listed.
    return gl.dxt1Rgb || f->rgb == f->rgba || components != 3;
}

uint32_t nearest_power_of_two(uint32_t n)
{
    if (n <= 1) return 1;
    if (n >= 0x80000000u) return 0x80000000u;
    uint32_t high = 0x80000000u;
    while (!(n & high)) high >>= 1;
    return (n & (high >> 1)) ? high << 1 : high;
}

const SrgbTables& srgb_tables()
{
    static const SrgbTables tables = [] {
        SrgbTables t;
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            t.toLinear[i] = uint16_t(linear * 65535.0 + 0.5);
        }
        for (int v = 0; v < 65536; ++v) {
            const double linear = v / 65535.0;
            const double c = linear <= 0.0031308 ? linear * 12.92
                                                 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
            t.toSrgb[v] = (unsigned char)(c * 255.0 + 0.5);
        }
        return t;
    }();
    return tables;
}

namespace {

std::atomic<bool> g_vectorLoops{true};

// Rounded x * a / 255 for bytes, exactly, without a division.
inline uint32_t times_alpha(uint32_t x, uint32_t a)
{
    const uint32_t t = x * a + 128;
    return (t + (t >> 8)) >> 8;
}

template <uint32_t N, bool SRGB>
void premultiply_texels(unsigned char* __restrict texels, size_t count)
{
    const SrgbTables& t = srgb_tables();
    for (size_t i = 0; i < count; ++i, texels += N) {
        const uint32_t a = texels[N - 1];
        for (uint32_t k = 0; k + 1 < N; ++k) {
            texels[k] = SRGB ? t.toSrgb[(uint32_t(t.toLinear[texels[k]]) * a + 127) / 255]
                             : (unsigned char)times_alpha(texels[k], a);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four RGBA texels a step: each 16-bit lane times its texel's alpha, rounded by
// times_alpha's rule, the alpha bytes kept. Returns how many texels it did.
__attribute__((target("ssse3"))) size_t premultiply_rgba_ssse3(unsigned char* texels, size_t count)
{
    const __m128i alphaLow = _mm_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    const __m128i alphaHigh = _mm_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
    const __m128i alphaBytes = _mm_set1_epi32(int(0xff000000u));
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    size_t i = 0;
    for (; i + 4 <= count; i += 4, texels += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels));
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), _mm_shuffle_epi8(v, alphaLow)), half);
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), _mm_shuffle_epi8(v, alphaHigh)), half);
        lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
        const __m128i out = _mm_or_si128(_mm_andnot_si128(alphaBytes, _mm_packus_epi16(lo, hi)),
                                         _mm_and_si128(alphaBytes, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(texels), out);
    }
    return i;
}

#define AVX512_BYTES __attribute__((target("avx512f,avx512bw,avx512vbmi")))

bool cpu_has_avx512vbmi()
{
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return yes;
}

// GCC 12's AVX-512 intrinsics seed their results with deliberately undefined vectors.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The SSSE3 loop's operations on sixteen texels a step.
AVX512_BYTES size_t premultiply_rgba_avx512(unsigned char* texels, size_t count)
{
    const __m512i alphaLow = _mm512_broadcast_i32x4(_mm_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1));
    const __m512i alphaHigh =
        _mm512_broadcast_i32x4(_mm_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1));
    const __mmask64 alphaBytes = 0x8888888888888888ull;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i half = _mm512_set1_epi16(128);
    size_t i = 0;
    for (; i + 16 <= count; i += 16, texels += 64) {
        const __m512i v = _mm512_loadu_si512(texels);
        __m512i lo = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(v, zero), _mm512_shuffle_epi8(v, alphaLow)), half);
        __m512i hi = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(v, zero), _mm512_shuffle_epi8(v, alphaHigh)), half);
        lo = _mm512_srli_epi16(_mm512_add_epi16(lo, _mm512_srli_epi16(lo, 8)), 8);
        hi = _mm512_srli_epi16(_mm512_add_epi16(hi, _mm512_srli_epi16(hi, 8)), 8);
        _mm512_storeu_si512(texels, _mm512_mask_blend_epi8(alphaBytes, _mm512_packus_epi16(lo, hi), v));
    }
    return i;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

} // namespace

void premultiply_alpha(unsigned char* texels, size_t count, uint32_t components, bool srgb)
{
    if (components == 4) {
        size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (!srgb && g_vectorLoops.load(std::memory_order_relaxed) && cpu_has_avx512vbmi())
            done = premultiply_rgba_avx512(texels, count);
        if (!srgb && cpu_has_ssse3()) done += premultiply_rgba_ssse3(texels + 4 * done, count - done);
#endif
        texels += done * 4;
        count -= done;
        srgb ? premultiply_texels<4, true>(texels, count) : premultiply_texels<4, false>(texels, count);
    } else if (components == 2) {
        srgb ? premultiply_texels<2, true>(texels, count) : premultiply_texels<2, false>(texels, count);
    }
}

namespace {

// The 2x2 mean in linear light: colour bytes through the tables, alpha (the fourth byte)
// as plain bytes. N fixed lets the compiler unroll the channels.
template <uint32_t N>
void halve_srgb_row(unsigned char* __restrict dst, const unsigned char* __restrict a,
                    const unsigned char* __restrict c, uint32_t count, size_t dx)
{
    const SrgbTables& t = srgb_tables();
    const uint16_t* __restrict linear = t.toLinear;
    const unsigned char* __restrict encode = t.toSrgb;
    for (uint32_t i = 0; i < count; ++i, a += 2 * N, c += 2 * N, dst += N) {
        const uint32_t r = uint32_t(linear[a[0]]) + linear[a[dx]] + linear[c[0]] + linear[c[dx]];
        const uint32_t g = uint32_t(linear[a[1]]) + linear[a[dx + 1]] + linear[c[1]] + linear[c[dx + 1]];
        const uint32_t b = uint32_t(linear[a[2]]) + linear[a[dx + 2]] + linear[c[2]] + linear[c[dx + 2]];
        dst[0] = encode[(r + 2) >> 2];
        dst[1] = encode[(g + 2) >> 2];
        dst[2] = encode[(b + 2) >> 2];
        if (N == 4) dst[3] = (unsigned char)((a[3] + a[dx + 3] + c[3] + c[dx + 3] + 2) >> 2);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// GCC 12's AVX-512 intrinsics seed their results with deliberately undefined vectors.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// toLinear split into its low bytes and its high bytes with the top bit flipped, so that
// a byte pair read as a signed 16-bit lane is the linear value minus 32768.
struct SplitLinear {
    unsigned char low[256], high[256];
};

const SplitLinear& split_linear()
{
    static const SplitLinear split = [] {
        SplitLinear s;
        const SrgbTables& t = srgb_tables();
        for (int i = 0; i < 256; ++i) {
            s.low[i] = (unsigned char)(t.toLinear[i] & 0xff);
            s.high[i] = (unsigned char)((t.toLinear[i] >> 8) ^ 0x80);
        }
        return s;
    }();
    return split;
}

struct LinearLanes {
    __m512i low[4], high[4];
};

// A 256-entry byte table read for 64 indices: two 128-entry permutes, the index's top
// bit picking between them.
AVX512_BYTES inline __m512i byte_table(const __m512i* part, __m512i index, __mmask64 top)
{
    return _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(part[0], index, part[1]),
                                  _mm512_permutex2var_epi8(part[2], index, part[3]));
}

// Linear sums of horizontal texel pairs, less 65536, in 32-bit lanes: `pairs` holds the
// bytes of each 128-bit lane's two texel pairs channel by channel (R R G G B B A A), so
// `first` gets each lane's first pair's four channel sums and `second` its second's.
AVX512_BYTES inline void linear_pair_sums(const LinearLanes& lanes, __m512i pairs, __m512i& first,
                                         __m512i& second)
{
    const __mmask64 top = _mm512_movepi8_mask(pairs);
    const __m512i low = byte_table(lanes.low, pairs, top);
    const __m512i high = byte_table(lanes.high, pairs, top);
    const __m512i ones = _mm512_set1_epi16(1);
    first = _mm512_madd_epi16(_mm512_unpacklo_epi8(low, high), ones);
    second = _mm512_madd_epi16(_mm512_unpackhi_epi8(low, high), ones);
}

// The bytes of 16 texels of N bytes in the order linear_pair_sums takes: each 128-bit
// lane holds the channels of two horizontal pairs, R R G G B B A A (three-byte texels
// repeat their blue where alpha would be).
template <uint32_t N>
AVX512_BYTES inline __m512i pair_order()
{
    alignas(64) unsigned char order[64];
    for (int lane = 0; lane < 4; ++lane)
        for (int pair = 0; pair < 2; ++pair)
            for (int k = 0; k < 4; ++k)
                for (int t = 0; t < 2; ++t) {
                    const int texel = 4 * lane + 2 * pair + t;
                    order[16 * lane + 8 * pair + 2 * k + t] = (unsigned char)(texel * N + (k < 3 ? k : N - 1));
                }
    return _mm512_load_si512(order);
}

// 16 texels of N bytes from p, reading no byte past them.
template <uint32_t N>
AVX512_BYTES inline __m512i load_texels(const unsigned char* p)
{
    if (N == 4) return _mm512_loadu_si512(p);
    return _mm512_inserti32x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 2);
}

// toSrgb as small tables: in each of three ranges of the 16-bit linear value v, a bucket
// of v's top bits gives the sRGB byte at the bucket's start and the offset in the
// bucket after which it is one more (255: never). The ranges are cut so that no bucket
// holds two steps; the tables are checked against toSrgb for every v when built, and
// the vector loop is not used should any v differ.
struct SrgbBuckets {
    unsigned char start[3][256], last[3][256];
    bool exact;
};
const uint32_t kBucketShift[3] = {4, 6, 8};
const uint32_t kRangeStart[3] = {0, 4096, 16384};

const SrgbBuckets& srgb_buckets()
{
    static const SrgbBuckets buckets = [] {
        SrgbBuckets b{};
        const unsigned char* encode = srgb_tables().toSrgb;
        b.exact = true;
        for (int r = 0; r < 3; ++r)
            for (uint32_t k = 0; k < 256; ++k) {
                const uint32_t first = k << kBucketShift[r], width = 1u << kBucketShift[r];
                b.start[r][k] = first < 65536 ? encode[first] : 0;
                b.last[r][k] = 255;
                for (uint32_t o = 1; o < width && first + o < 65536; ++o) {
                    if (encode[first + o] != encode[first]) {
                        b.last[r][k] = (unsigned char)(o - 1);
                        break;
                    }
                }
            }
        for (uint32_t v = 0; v < 65536; ++v) {
            const int r = v >= kRangeStart[2] ? 2 : v >= kRangeStart[1] ? 1 : 0;
            const uint32_t k = v >> kBucketShift[r], o = v & ((1u << kBucketShift[r]) - 1);
            if (encode[v] != b.start[r][k] + (o > b.last[r][k] ? 1 : 0)) b.exact = false;
        }
        return b;
    }();
    return buckets;
}

struct BucketLanes {
    __m512i start[3][4], last[3][4];
};

// sRGB bytes of 64 linear values, the 16-bit lanes of v0 then of v1.
AVX512_BYTES inline __m512i srgb_bytes(const BucketLanes& lanes, __m512i v0, __m512i v1)
{
    const __m512i shift4 = _mm512_set1_epi16(4), shift6 = _mm512_set1_epi16(6), shift8 = _mm512_set1_epi16(8);
    const __m512i range1 = _mm512_set1_epi16(short(kRangeStart[1])), range2 = _mm512_set1_epi16(short(kRangeStart[2]));
    __mmask32 in1[2], in2[2];
    __m256i key[2], offset[2];
    const __m512i v[2] = {v0, v1};
    for (int h = 0; h < 2; ++h) {
        in1[h] = _mm512_cmpge_epu16_mask(v[h], range1);
        in2[h] = _mm512_cmpge_epu16_mask(v[h], range2);
        const __m512i shift = _mm512_mask_mov_epi16(_mm512_mask_mov_epi16(shift4, in1[h], shift6), in2[h], shift8);
        const __m512i k = _mm512_srlv_epi16(v[h], shift);
        key[h] = _mm512_cvtepi16_epi8(k);
        offset[h] = _mm512_cvtepi16_epi8(_mm512_sub_epi16(v[h], _mm512_sllv_epi16(k, shift)));
    }
    const __m512i keys = _mm512_inserti64x4(_mm512_castsi256_si512(key[0]), key[1], 1);
    const __m512i offsets = _mm512_inserti64x4(_mm512_castsi256_si512(offset[0]), offset[1], 1);
    const __mmask64 range[3] = {0, __mmask64(in1[0]) | __mmask64(in1[1]) << 32,
                                __mmask64(in2[0]) | __mmask64(in2[1]) << 32};
    const __mmask64 top = _mm512_movepi8_mask(keys);
    __m512i start = byte_table(lanes.start[0], keys, top), last = byte_table(lanes.last[0], keys, top);
    for (int r = 1; r < 3; ++r) {
        start = _mm512_mask_mov_epi8(start, range[r], byte_table(lanes.start[r], keys, top));
        last = _mm512_mask_mov_epi8(last, range[r], byte_table(lanes.last[r], keys, top));
    }
    return _mm512_mask_sub_epi8(start, _mm512_cmpgt_epu8_mask(offsets, last), start, _mm512_set1_epi8(-1));
}

// Linear-light indices (16-bit lanes) of eight output texels from 16 texels of N bytes
// of rows a and c, with the texels' plain byte means for alpha.
struct EightTexels {
    __m512i index;
    __m256i plain;
};

template <uint32_t N>
AVX512_BYTES inline EightTexels eight_texels(const LinearLanes& lanes, __m512i order, const unsigned char* a,
                                             const unsigned char* c)
{
    // Undoes the two 32768 offsets of each row and rounds, as (sum + 2) >> 2.
    const __m512i unbias = _mm512_set1_epi32(2 * 65536 + 2);
    const __m512i pa = _mm512_permutexvar_epi8(order, load_texels<N>(a));
    const __m512i pc = _mm512_permutexvar_epi8(order, load_texels<N>(c));
    __m512i a0, a1, c0, c1;
    linear_pair_sums(lanes, pa, a0, a1);
    linear_pair_sums(lanes, pc, c0, c1);
    EightTexels e;
    e.index = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm512_cvtepi32_epi16(_mm512_srli_epi32(_mm512_add_epi32(_mm512_add_epi32(a0, c0), unbias), 2))),
        _mm512_cvtepi32_epi16(_mm512_srli_epi32(_mm512_add_epi32(_mm512_add_epi32(a1, c1), unbias), 2)), 1);
    e.plain = _mm256_setzero_si256();
    if (N == 4) {
        const __m512i ones = _mm512_set1_epi8(1), two = _mm512_set1_epi16(2), zero = _mm512_setzero_si512();
        const __m512i plain = _mm512_srli_epi16(
            _mm512_add_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(pa, ones), _mm512_maddubs_epi16(pc, ones)), two), 2);
        e.plain = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm512_cvtepi32_epi8(_mm512_unpacklo_epi16(plain, zero))),
                                          _mm512_cvtepi32_epi8(_mm512_unpackhi_epi16(plain, zero)), 1);
    }
    return e;
}

// Where output texel t's channel k sits among srgb_bytes' 64 results: each group of
// eight texels gives its even texels' four bytes, then its odd texels'.
template <uint32_t N>
AVX512_BYTES inline __m512i output_order()
{
    alignas(64) unsigned char order[64] = {};
    for (uint32_t t = 0; t < 16; ++t)
        for (uint32_t k = 0; k < N; ++k) {
            const uint32_t block = 2 * (t / 8) + (t % 2);
            order[t * N + k] = (unsigned char)(16 * block + 4 * (t % 8 / 2) + k);
        }
    return _mm512_load_si512(order);
}

// Sixteen output texels of N bytes a step, the portable loop's arithmetic in vector
// lanes: both tables read by byte permutes, the sums in 32 bits, alpha as plain byte
// means. Returns how many texels it wrote; it reads the 32 N bytes of rows a and c under
// each step, no more.
template <uint32_t N>
AVX512_BYTES uint32_t halve_srgb_avx512(unsigned char* __restrict dst, const unsigned char* a,
                                        const unsigned char* c, uint32_t count)
{
    const SrgbBuckets& buckets = srgb_buckets();
    if (!buckets.exact) return 0;
    const SplitLinear& split = split_linear();
    LinearLanes lanes;
    BucketLanes bucketLanes;
    for (int p = 0; p < 4; ++p) {
        lanes.low[p] = _mm512_loadu_si512(split.low + 64 * p);
        lanes.high[p] = _mm512_loadu_si512(split.high + 64 * p);
        for (int r = 0; r < 3; ++r) {
            bucketLanes.start[r][p] = _mm512_loadu_si512(buckets.start[r] + 64 * p);
            bucketLanes.last[r][p] = _mm512_loadu_si512(buckets.last[r] + 64 * p);
        }
    }
    const __m512i order = pair_order<N>();
    const __m512i outOrder = output_order<N>();
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16, a += 32 * N, c += 32 * N, dst += 16 * N) {
        const EightTexels e0 = eight_texels<N>(lanes, order, a, c);
        const EightTexels e1 = eight_texels<N>(lanes, order, a + 16 * N, c + 16 * N);
        __m512i bytes = srgb_bytes(bucketLanes, e0.index, e1.index);
        if (N == 4) {
            const __m512i plain = _mm512_inserti64x4(_mm512_castsi256_si512(e0.plain), e1.plain, 1);
            bytes = _mm512_mask_blend_epi8(0x8888888888888888ull, bytes, plain);
        }
        bytes = _mm512_permutexvar_epi8(outOrder, bytes);
        if (N == 4) {
            _mm512_storeu_si512(dst, bytes);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm512_castsi512_si256(bytes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm512_extracti32x4_epi32(bytes, 2));
        }
    }
    return i;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

template <uint32_t N>
void halve_srgb_rows(unsigned char* dst, const unsigned char* src, uint32_t outWidth,
                     uint32_t outHeight, size_t dx, size_t dy, size_t srcStride)
{
#if defined(__x86_64__) || defined(__i386__)
    const bool vector = dx == N && g_vectorLoops.load(std::memory_order_relaxed) && cpu_has_avx512vbmi();
#else
    const bool vector = false;
#endif
    for (uint32_t j = 0; j < outHeight; ++j) {
        const unsigned char* a = src + size_t(j) * 2 * srcStride;
        const unsigned char* c = a + dy;
        uint32_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (vector) done = halve_srgb_avx512<N>(dst, a, c, outWidth);
#endif
        halve_srgb_row<N>(dst + size_t(done) * N, a + size_t(done) * 2 * N, c + size_t(done) * 2 * N,
                          outWidth - done, dx);
        dst += size_t(outWidth) * N;
    }
}

} // namespace

void texel_vector_loops_use(bool allowed) { g_vectorLoops.store(allowed, std::memory_order_relaxed); }

void halve_image(unsigned char* dst, const unsigned char* src, uint32_t width, uint32_t height,
                 uint32_t components, uint32_t flags)
{
    if (!dst || !src || width == 0 || height == 0 || components == 0) return;
    // GL's next level: the sides halved and rounded down, so an odd side's last column
    // or row is not averaged in.
    const uint32_t outWidth = width > 1 ? width / 2 : 1;
    const uint32_t outHeight = height > 1 ? height / 2 : 1;
    const size_t srcStride = size_t(width) * components;
    const size_t dx = width > 1 ? components : 0;
    const size_t dy = height > 1 ? srcStride : 0;
    // Normal maps are 3-byte texels; any other count is averaged as plain bytes.
    if ((flags & TEXTURE_NORMAL_MAP) && components == 3) {
        halve_normals(dst, src, outWidth, outHeight, components, dx, dy, srcStride);
    } else if ((flags & TEXTURE_SRGB) && (components == 3 || components == 4)) {
        if (components == 4) {
            halve_srgb_rows<4>(dst, src, outWidth, outHeight, dx, dy, srcStride);
        } else {
            halve_srgb_rows<3>(dst, src, outWidth, outHeight, dx, dy, srcStride);
        }
    } else {
        halve_plain(dst, src, outWidth, outHeight, components, dx, dy, srcStride);
    }
}

namespace {

thread_local std::string t_uploadFailure;

bool fail(const char* reason)
{
    t_uploadFailure = reason;
    return false;
}

size_t level_bytes(uint32_t width, uint32_t height, uint32_t kind, uint32_t texelBytes)
{
    return kind != IMAGE_PLAIN ? size_t(dxt_level_bytes(width, height, kind))
                               : plain_level_bytes(width, height, texelBytes);
}

} // namespace

uint64_t image_buffer_bytes(uint32_t width, uint32_t height, uint32_t components, uint32_t format)
{
    const uint32_t kind = image_kind(format);
    const uint32_t levels = (format & IMAGE_MIPMAPS) ? level_count(width, height) : 1;
    uint64_t bytes = 0;
    for (uint32_t l = 0; l < levels; ++l, width = next_level(width), height = next_level(height)) {
        bytes += level_bytes(width, height, kind, components);
    }
    return kind == IMAGE_PLAIN ? bytes * image_sample_bytes(format) : bytes;
}

namespace {

// Points the levels of `t` at consecutive levels of `data`, from level `first` on.
void lay_out(PreparedTexture& t, unsigned char* data, uint32_t first, uint32_t count,
             uint32_t kind, uint32_t texelBytes)
{
    uint32_t width = t.width, height = t.height;
    for (uint32_t l = 0; l < first; ++l) {
        width = next_level(width);
        height = next_level(height);
    }
    for (uint32_t l = first; l < count; ++l) {
        const size_t bytes = level_bytes(width, height, kind, texelBytes);
        t.levels[l] = {width, height, data, bytes};
        data += bytes;
        width = next_level(width);
        height = next_level(height);
    }
    t.count = count;
}

unsigned char* allocate(size_t bytes) { return static_cast<unsigned char*>(std::malloc(bytes)); }

// Levels 1 and on, each halved from the one above, into one buffer behind level 0's
// pointer; false (level 0 alone) when the buffer cannot be had.
bool build_levels(PreparedTexture& t, uint32_t texelBytes, uint32_t flags)
{
    const uint32_t full = level_count(t.width, t.height);
    if (full == 1) return true;
    size_t bytes = 0;
    for (uint32_t w = next_level(t.width), h = next_level(t.height), l = 1; l < full;
         ++l, w = next_level(w), h = next_level(h)) {
        bytes += plain_level_bytes(w, h, texelBytes);
    }
    unsigned char* work = allocate(bytes);
    if (!work) return false;
    t.owned[1] = work;
    lay_out(t, work, 1, full, IMAGE_PLAIN, texelBytes);
    for (uint32_t l = 1; l < full; ++l) {
        const PreparedLevel& above = t.levels[l - 1];
        halve_image(const_cast<unsigned char*>(t.levels[l].texels), above.texels, above.width,
                    above.height, texelBytes, flags);
    }
    return true;
}

// Every level of a plain chain spread from 3 bytes a texel to 4, into one new buffer.
bool spread_levels(PreparedTexture& t)
{
    size_t bytes = 0;
    for (uint32_t l = 0; l < t.count; ++l) bytes += size_t(t.levels[l].width) * t.levels[l].height * 4;
    unsigned char* rgba = allocate(bytes);
    if (!rgba) return false;
    unsigned char* at = rgba;
    for (uint32_t l = 0; l < t.count; ++l) {
        PreparedLevel& level = t.levels[l];
        const size_t texels = size_t(level.width) * level.height;
        rgb_to_rgba(at, level.texels, texels);
        level.texels = at;
        level.bytes = texels * 4;
        at += texels * 4;
    }
    std::free(t.owned[0]);
    std::free(t.owned[1]);
    t.owned[0] = rgba;
    t.owned[1] = nullptr;
    return true;
}

} // namespace

PreparedTexture::~PreparedTexture()
{
    std::free(owned[0]);
    std::free(owned[1]);
}

const char* upload_failure_reason() { return t_uploadFailure.c_str(); }

std::string limit_refusal(uint64_t bytes)
{
    return "texture: needs " + std::to_string(bytes) + " bytes, above the limit of " +
           std::to_string(image_max_bytes());
}

uint32_t texture_side(const TextureUploadGl& gl, uint32_t side)
{
    if (!gl.keepSides) return fitted_side(side, gl.maxSide);
    if (gl.maxSide != 0) {
        while (side > gl.maxSide) side = next_level(side);
    }
    return side;
}

bool plan_upload(const TextureUploadGl& gl, uint32_t width, uint32_t height, uint32_t components,
                 uint32_t format, GLenum minFilter, UploadPlan& plan)
{
    const uint32_t kind = image_kind(format);
    if (width == 0 || height == 0 || components == 0) return false;
    if (kind != IMAGE_PLAIN && !block_kind(kind)) return false;
    plan = UploadPlan();
    plan.width = texture_side(gl, width);
    plan.height = texture_side(gl, height);
    plan.resample = plan.width != width || plan.height != height;
    // Blocks cannot be resampled, so DXT data with other sides is decompressed first.
    plan.decompress = kind != IMAGE_PLAIN && (plan.resample || !driver_takes_blocks(gl, kind, components));
    const bool plain = kind == IMAGE_PLAIN || plan.decompress;
    const bool storedChain = (format & IMAGE_MIPMAPS) != 0 && !plan.resample;
    plan.spread = plain && gl.rgbAsRgba && components == 3;
    plan.generate = plain && !storedChain && mipmapping(minFilter) &&
                    (plan.width > 1 || plan.height > 1);

    // What is held at once, step by step: the arriving buffer beside the decompressed
    // chain, that beside its resampled level 0, then the levels as they go to the driver
    // beside what they are made from.
    uint64_t held = image_buffer_bytes(width, height, components, format);
    uint64_t peak = held;
    if (plan.decompress) {
        const uint64_t decoded = mip_chain_size(width, height, components);
        peak = held + decoded;
        held = decoded;
    }
    const uint64_t level0 = uint64_t(plan.width) * plan.height * components;
    if (plan.resample) {
        peak = held + level0 > peak ? held + level0 : peak;
        held = level0;
    }
    const uint64_t texels = uint64_t(plan.width) * plan.height;
    uint64_t made = 0;
    if (plan.generate) made += mip_chain_size(plan.width, plan.height, components) - level0;
    if (plan.spread) {
        made += plan.generate || storedChain ? mip_chain_size(plan.width, plan.height, 4) : texels * 4;
    }
    plan.peakBytes = held + made > peak ? held + made : peak;
    return true;
}

GLenum pixel_format_for(uint32_t components, bool demoFormats, bool redGreen)
{
    switch (components) {
    case 1: return redGreen ? GL_RED : GL_LUMINANCE;
    case 2:
        if (demoFormats) return GL_DUDV_ATI;  // the demo's are DU/DV maps
        return redGreen ? GL_RG : GL_LUMINANCE_ALPHA;
    case 4: return GL_RGBA;
    default: return GL_RGB;
    }
}

GLenum sized_internal_format(const TextureUploadGl& gl, uint32_t components)
{
    switch (components) {
    case 1: return gl.redGreen ? GL_R8 : GL_LUMINANCE8;
    case 2: return gl.redGreen ? GL_RG8 : GL_LUMINANCE8_ALPHA8;
    case 4: return gl.srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    default: return gl.srgb ? GL_SRGB8 : GL_RGB8;
    }
}

bool prepare_upload(const TextureUploadGl& gl, unsigned char*& pixels, uint32_t& width,
                    uint32_t& height, uint32_t& components, uint32_t& format,
                    GLenum internalFormat, GLenum minFilter, uint32_t flags, PreparedTexture& out)
{
    t_uploadFailure.clear();
    // The layout of an unknown kind is unknown too, so nothing of it is read.
    const uint32_t given = image_kind(format);
    if (pixels && given != IMAGE_PLAIN && !block_kind(given)) {
        return fail(("block kind " + std::to_string(given) + " is not one the image library knows").c_str());
    }
    UploadPlan plan;
    if (!pixels || !plan_upload(gl, width, height, components, format, minFilter, plan)) {
        return fail("nothing to upload");
    }
    if (!image_bytes_allowed(plan.peakBytes, gl.heldBytes)) {
        t_uploadFailure = limit_refusal(plan.peakBytes + gl.heldBytes);
        return false;
    }
    uint32_t kind = image_kind(format);
    bool decodedDxt = false;
    if (plan.decompress && kind > IMAGE_DXT5) {
        // BC blocks decode to 8-bit texels of the kind's components.
        if (decompress_blocks(pixels, width, height, components, format) != IMAGE_OK) return fail("out of memory");
        kind = IMAGE_PLAIN;
    } else if (plan.decompress) {
        const DxtExpansion expansion = gl.driverDxtColours ? DXT_REPLICATE : DXT_SHIFT;
        if (decompress_dxt_as(pixels, width, height, components, format, expansion) != IMAGE_OK) {
            return fail("out of memory");
        }
        kind = IMAGE_PLAIN;
        decodedDxt = true;
    }
    if (plan.resample) {
        resize_image(pixels, width, height, components, plan.width, plan.height, RESIZE_BILINEAR);
        if (width != plan.width || height != plan.height) return fail("out of memory");
        // A stored chain belonged to the old sides; levels are generated again if needed.
        format &= ~IMAGE_MIPMAPS;
    }
    if (gl.srgb) flags |= TEXTURE_SRGB;

    out.width = width;
    out.height = height;
    out.full = level_count(width, height);
    out.mipmapping = mipmapping(minFilter);
    const bool storedChain = (format & IMAGE_MIPMAPS) != 0;
    out.owned[0] = pixels;
    pixels = nullptr;
    if (kind != IMAGE_PLAIN) {
        out.compressed = true;
        out.internalFormat = gl_block_internal_format(kind, components, gl.srgb);
        lay_out(out, out.owned[0], 0, storedChain ? out.full : 1, kind, 0);
        return true;
    }

    out.pixelFormat = pixel_format_for(components, gl.demoFormats, gl.redGreen);
    out.internalFormat = plain_internal_format(gl, internalFormat, components, decodedDxt, plan.spread);
    lay_out(out, out.owned[0], 0, storedChain ? out.full : 1, IMAGE_PLAIN, components);
    if (plan.spread && !(flags & TEXTURE_NORMAL_MAP) && plan.generate) {
        // Spread first, so the levels are built four bytes a texel, as they go up.
        if (spread_levels(out)) {
            build_levels(out, 4, flags);
            out.pixelFormat = GL_RGBA;
            return true;
        }
    }
    if (plan.generate) build_levels(out, components, flags);
    if (plan.spread) {
        // Without this buffer the driver spreads the texels itself: slower, the same
        // texture.
        if (spread_levels(out)) out.pixelFormat = GL_RGBA;
    }
    return true;
}

void send_levels(const TextureUploadGl& gl, GLenum target, const PreparedTexture& t)
{
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (uint32_t l = 0; l < t.count; ++l) {
        const PreparedLevel& level = t.levels[l];
        if (t.compressed) {
            gl.CompressedTexImage2D(target, GLint(l), t.internalFormat, GLsizei(level.width),
                                    GLsizei(level.height), 0, GLsizei(level.bytes), level.texels);
        } else {
            gl.TexImage2D(target, GLint(l), GLint(t.internalFormat), GLsizei(level.width),
                          GLsizei(level.height), 0, t.pixelFormat, t.pixelType, level.texels);
        }
    }
}

void end_chain(const TextureUploadGl& gl, GLenum target, const PreparedTexture& t)
{
    // Levels that stop above 1 x 1 would leave a mipmapping texture incomplete, which
    // samples as black: the chain ends where the data does.
    if (t.mipmapping && t.count < t.full) {
        gl.TexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(t.count) - 1);
    }
}

uint32_t upload_with_mipmaps(const TextureUploadGl& gl, GLenum target,
                             const unsigned char* pixels, uint32_t width, uint32_t height,
                             GLenum internalFormat, GLenum externalFormat, uint32_t components,
                             uint32_t flags)
{
    PreparedTexture t;
    t.width = width;
    t.height = height;
    t.full = level_count(width, height);
    t.internalFormat = internalFormat;
    t.pixelFormat = externalFormat;
    t.levels[0] = {width, height, pixels, plain_level_bytes(width, height, components)};
    t.count = 1;
    build_levels(t, components, flags);
    // Every level went up even before the chain was prepared whole; the calls are the same.
    for (uint32_t l = 0; l < t.count; ++l) {
        const PreparedLevel& level = t.levels[l];
        gl.TexImage2D(target, GLint(l), GLint(internalFormat), GLsizei(level.width),
                      GLsizei(level.height), 0, externalFormat, GL_UNSIGNED_BYTE, level.texels);
    }
    return t.count;
}

uint32_t upload_image(const TextureUploadGl& gl, GLenum target, unsigned char*& pixels,
                      uint32_t& width, uint32_t& height, uint32_t& components, uint32_t& format,
                      GLenum& internalFormat, GLenum minFilter, uint32_t flags)
{
    PreparedTexture t;
    if (!prepare_upload(gl, pixels, width, height, components, format, internalFormat,
                        minFilter, flags, t)) {
        return 0;
    }
    internalFormat = t.internalFormat;
    send_levels(gl, target, t);
    end_chain(gl, target, t);
    const uint32_t levels = t.count;
    // What the caller frees is what level 0 came from.
    pixels = t.owned[0];
    t.owned[0] = nullptr;
    return levels;
}

bool height_map_to_normals(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                           uint32_t& components, uint32_t format)
{
    // Blocks or a stored chain are not a height map the filter could read.
    if (!pixels || format != IMAGE_PLAIN) return false;
    if (components != 1 && components != 3) return false;
    if (components == 3 && convert_to_grey(pixels, width, height, components) != IMAGE_OK) {
        return false;
    }
    const uint32_t w = width;
    const uint32_t h = height;
    filter_image(pixels, width, height, components, height_to_normal, 1, 1, 1, 1, BORDER_CLAMP,
                 w, h, 3, 0);
    return components == 3;  // false: the filter could not allocate
}
