// BC4 and BC5 (RGTC) blocks: one or two channels of eight-value palettes, as DXT5 alpha.
//
// The palette divides in integers and truncates toward zero, as Mesa's and Pillow's
// decoders do; signed endpoints are the stored bytes, and a -128 that comes out reads as
// -127, the one value of -1.
#include "image/bc.h"

#include "image/byte_reader.h"
#include "image/cpu.h"

#include <cstring>

namespace {

// Builds the eight values that a texel's 3-bit index picks from. The order of the endpoints
// chooses the layout: e0 > e1 gives six blends between them, while e0 <= e1, equality included,
// gives four blends plus the fixed lo and hi. The comparison is on ints the caller has already
// sign-extended where needed.
template <typename T>
void palette(int e0, int e1, T lo, T hi, int* out)
{
    out[0] = e0;
    out[1] = e1;
    if (e0 > e1) {
        // The two factors add up to 7, so blends run from near e0 to near e1: with e0 = 10 and e1
        // = 3, out[2] is (6 x 10 + 3) / 7 = 9 and out[7] is (10 + 6 x 3) / 7 = 4.
        for (int k = 2; k < 8; ++k) out[k] = ((8 - k) * e0 + (k - 1) * e1) / 7;
    } else {
        for (int k = 2; k < 6; ++k) out[k] = ((6 - k) * e0 + (k - 1) * e1) / 5;
        out[6] = lo;
        out[7] = hi;
    }
}

}  // namespace

void bc4_block(const unsigned char* block, bool snorm, unsigned char out[16])
{
    int values[8];
    if (snorm) {
        palette(int(int8_t(block[0])), int(int8_t(block[1])), -127, 127, values);
        // Clamping comes after the palette is built, so an endpoint of -128 still picks the layout
        // and enters the blends as -128.
        for (int& v : values)
            if (v < -127) v = -127;
    } else {
        palette(int(block[0]), int(block[1]), 0, 255, values);
    }
    // Sixteen 3-bit indices make 48 bits; texel 0 has the lowest three.
    uint64_t bits = le48(block + 2);
    // The mask keeps a negative value's two's complement byte: -127 is stored as 129.
    for (int k = 0; k < 16; ++k, bits >>= 3) out[k] = (unsigned char)(values[bits & 7] & 0xFF);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "image/eight_values_ssse3.h"

namespace {

// Signed bytes -127..127 to (v / 127 + 1) x 127.5 rounded, which is v + 127 + (v >= 0).
__attribute__((target("ssse3"))) inline __m128i signed_to_unsigned(__m128i v)
{
    // The xor adds 128 and the compare adds -1 for negatives: -127 gives 0, -1 gives 126, 0 gives
    // 128, 127 gives 255. An input of -128 would wrap round to 255, so it must not occur here.
    return _mm_add_epi8(_mm_xor_si128(v, _mm_set1_epi8(char(0x80))), _mm_cmplt_epi8(v, _mm_setzero_si128()));
}

// Row i of a tile: TEXEL x 4 bytes at the start of rows[i].
template <BcFormat F, bool NATIVE>
__attribute__((target("ssse3"))) inline void rgtc_rows(const unsigned char* block, __m128i rows[4])
{
    constexpr bool snorm = F == BC4_SNORM || F == BC5_SNORM;
    __m128i red = eight_value_texels<snorm>(block);
    if (snorm && !NATIVE) red = signed_to_unsigned(red);
    if (F == BC4_UNORM || F == BC4_SNORM) {
        // Each shift brings the next four texels to the front; bytes past the first four of a row
        // are not part of it.
        rows[0] = red;
        rows[1] = _mm_srli_si128(red, 4);
        rows[2] = _mm_srli_si128(red, 8);
        rows[3] = _mm_srli_si128(red, 12);
        return;
    }
    __m128i green = eight_value_texels<snorm>(block + 8);
    if (snorm && !NATIVE) green = signed_to_unsigned(green);
    // Red and green alternate: low holds texels 0 to 7, which are rows 0 and 1, and high holds
    // rows 2 and 3.
    const __m128i low = _mm_unpacklo_epi8(red, green), high = _mm_unpackhi_epi8(red, green);
    if (NATIVE) {
        rows[0] = low;
        rows[1] = _mm_srli_si128(low, 8);
        rows[2] = high;
        rows[3] = _mm_srli_si128(high, 8);
        return;
    }
    // Red, green, then the blue of 0: 0 unsigned, 128 in the signed encoding.
    const __m128i even = _mm_setr_epi8(0, 1, -128, 2, 3, -128, 4, 5, -128, 6, 7, -128, -128, -128, -128, -128);
    // A shuffle index with its top bit set writes zero, which leaves every third byte free for
    // blue to be or-ed in.
    const __m128i odd = _mm_setr_epi8(8, 9, -128, 10, 11, -128, 12, 13, -128, 14, 15, -128, -128, -128, -128, -128);
    // Byte -128 is 128 unsigned, the same value signed_to_unsigned gives for 0.
    const __m128i blue = snorm ? _mm_setr_epi8(0, 0, -128, 0, 0, -128, 0, 0, -128, 0, 0, -128, 0, 0, 0, 0)
                               : _mm_setzero_si128();
    rows[0] = _mm_or_si128(_mm_shuffle_epi8(low, even), blue);
    rows[1] = _mm_or_si128(_mm_shuffle_epi8(low, odd), blue);
    rows[2] = _mm_or_si128(_mm_shuffle_epi8(high, even), blue);
    rows[3] = _mm_or_si128(_mm_shuffle_epi8(high, odd), blue);
}

// Decodes a whole level into tightly packed rows, block by block from left to right and top to
// bottom. Sizes that are not multiples of 4 still use whole blocks: a 5 x 5 level reads four.
template <BcFormat F, bool NATIVE>
__attribute__((target("ssse3"))) void rgtc_level(unsigned char* dst, const unsigned char*& src, uint32_t width,
                                                 uint32_t height)
{
    constexpr bool two = F == BC5_UNORM || F == BC5_SNORM;
    constexpr uint32_t texel = two ? (NATIVE ? 2 : 3) : 1, blockBytes = two ? 16 : 8, rowBytes = 4 * texel;
    const size_t stride = size_t(width) * texel;
    const unsigned char* block = src;
    for (uint32_t y = 0; y < height; y += 4) {
        const uint32_t rows = height - y < 4 ? height - y : 4;
        unsigned char* tileRow = dst + size_t(y) * stride;
        for (uint32_t x = 0; x < width; x += 4, block += blockBytes) {
            const uint32_t cols = width - x < 4 ? width - x : 4;
            __m128i v[4];
            rgtc_rows<F, NATIVE>(block, v);
            unsigned char* out = tileRow + size_t(x) * texel;
            if (rows == 4 && cols == 4) {
                // Stores of exactly a row's bytes: a wider one would reach past the level.
                for (uint32_t i = 0; i < 4; ++i, out += stride) {
                    if (rowBytes == 4) {
                        const uint32_t word = uint32_t(_mm_cvtsi128_si32(v[i]));
                        std::memcpy(out, &word, 4);
                    } else {
                        // Rows here are 8 or 12 bytes; the 12-byte kind adds its last four
                        // separately.
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v[i]);
                        if (rowBytes == 12) {
                            const uint32_t tail = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v[i], 8)));
                            std::memcpy(out + 8, &tail, 4);
                        }
                    }
                }
                continue;
            }
            // A tile cut by the right or bottom edge goes through a buffer, so only its visible
            // part is copied: at width 6 with 3-byte texels, the second tile writes 6 bytes per
            // row.
            alignas(16) unsigned char tile[4][16];
            for (uint32_t i = 0; i < 4; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(tile[i]), v[i]);
            for (uint32_t i = 0; i < rows; ++i, out += stride) std::memcpy(out, tile[i], size_t(cols) * texel);
        }
    }
    // The caller's pointer moves past every block read, ready for whatever follows this level.
    src = block;
}

}  // namespace

// Returns false with dst and src untouched when the processor lacks SSSE3 or the format is not BC4
// or BC5, so the caller can decode another way. The processor check must precede the calls, whose
// code uses SSSE3 instructions.
bool rgtc_level_fast(BcFormat format, bool native, unsigned char* dst, const unsigned char*& src, uint32_t width,
                     uint32_t height)
{
    if (!cpu_has_ssse3()) return false;
    switch (format) {
    case BC4_UNORM: native ? rgtc_level<BC4_UNORM, true>(dst, src, width, height) : rgtc_level<BC4_UNORM, false>(dst, src, width, height); return true;
    case BC4_SNORM: native ? rgtc_level<BC4_SNORM, true>(dst, src, width, height) : rgtc_level<BC4_SNORM, false>(dst, src, width, height); return true;
    case BC5_UNORM: native ? rgtc_level<BC5_UNORM, true>(dst, src, width, height) : rgtc_level<BC5_UNORM, false>(dst, src, width, height); return true;
    case BC5_SNORM: native ? rgtc_level<BC5_SNORM, true>(dst, src, width, height) : rgtc_level<BC5_SNORM, false>(dst, src, width, height); return true;
    default: return false;
    }
}
#else
bool rgtc_level_fast(BcFormat, bool, unsigned char*, const unsigned char*&, uint32_t, uint32_t) { return false; }
#endif
