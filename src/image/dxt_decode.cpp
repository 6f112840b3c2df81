// DXT1/DXT3/DXT5 block decoding into plain pixels, one level at a time: the decoders of
// the block-kind table's DXT rows (dxt.cpp).
//
// Arithmetic is exact integer: 5-6-5 expansion by shifts (or, as drivers do, by
// replicating the high bits into the low ones), palette entries
// (2a + b + 1) / 3 and (a + b + 1) / 2, DXT5 alpha truncating divisions by 7 and 5.
// Whole interior tiles take a straight path; edge tiles are clipped to the level.
#include "image/dxt_decode.h"

#include "image/byte_reader.h"
#include "image/cpu.h"
#include "image/eight_values_ssse3.h"

#include "spotlights/image.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace {

// Selects a where mask is all ones, b where it is zero; keeps random blocks free of
// mispredicted branches.
inline uint32_t pick(uint32_t mask, uint32_t a, uint32_t b) { return (a & mask) | (b & ~mask); }

// Four palette entries packed as R | G << 8 | B << 16 | A << 24. For DXT1 alpha is 255
// except on the transparent entry (black, alpha 0); for DXT3/DXT5 it is 0, to be ORed in.
template <uint32_t BITS, bool REPLICATE>
inline uint32_t expand(uint32_t field)
{
    const uint32_t shifted = field << (8 - BITS);
    return REPLICATE ? shifted | field >> (2 * BITS - 8) : shifted;
}

template <uint32_t KIND, bool REPLICATE>
inline void colour_table(const unsigned char* block, uint32_t* table)
{
    const uint32_t c0 = le16(block);
    const uint32_t c1 = le16(block + 2);
    const uint32_t r0 = expand<5, REPLICATE>(c0 >> 11), g0 = expand<6, REPLICATE>((c0 >> 5) & 63),
                   b0 = expand<5, REPLICATE>(c0 & 31);
    const uint32_t r1 = expand<5, REPLICATE>(c1 >> 11), g1 = expand<6, REPLICATE>((c1 >> 5) & 63),
                   b1 = expand<5, REPLICATE>(c1 & 31);
    const uint32_t opaque = KIND == IMAGE_DXT1 ? 0xFF000000u : 0;
    table[0] = r0 | g0 << 8 | b0 << 16 | opaque;
    table[1] = r1 | g1 << 8 | b1 << 16 | opaque;
    const uint32_t third0 = (2 * r0 + r1 + 1) / 3 | (2 * g0 + g1 + 1) / 3 << 8 |
                            (2 * b0 + b1 + 1) / 3 << 16 | opaque;
    const uint32_t third1 = (r0 + 2 * r1 + 1) / 3 | (g0 + 2 * g1 + 1) / 3 << 8 |
                            (b0 + 2 * b1 + 1) / 3 << 16 | opaque;
    if (KIND != IMAGE_DXT1) {
        table[2] = third0;
        table[3] = third1;
        return;
    }
    const uint32_t half = (r0 + r1 + 1) / 2 | (g0 + g1 + 1) / 2 << 8 | (b0 + b1 + 1) / 2 << 16 | opaque;
    const uint32_t four = 0u - uint32_t(c0 > c1);
    table[2] = pick(four, third0, half);
    table[3] = pick(four, third1, 0);
}

// The eight DXT5 alpha values, already shifted into the top byte of a pixel.
inline void dxt5_alpha_table(const unsigned char* block, uint32_t* table)
{
    const uint32_t a0 = block[0], a1 = block[1];
    const uint32_t eight = 0u - uint32_t(a0 > a1);
    table[0] = a0 << 24;
    table[1] = a1 << 24;
    for (uint32_t k = 2; k < 6; ++k)
        table[k] = pick(eight, ((8 - k) * a0 + (k - 1) * a1) / 7, ((6 - k) * a0 + (k - 1) * a1) / 5) << 24;
    table[6] = pick(eight, (2 * a0 + 5 * a1) / 7, 0) << 24;
    table[7] = pick(eight, (a0 + 6 * a1) / 7, 255) << 24;
}

inline void put_pixel(unsigned char* dst, uint32_t value, uint32_t components)
{
    dst[0] = (unsigned char)value;
    dst[1] = (unsigned char)(value >> 8);
    dst[2] = (unsigned char)(value >> 16);
    if (components == 4) dst[3] = (unsigned char)(value >> 24);
}

// Four RGB pixels (low three bytes of each value) as 12 bytes, in three stores.
inline void put_rgb_row(unsigned char* dst, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3)
{
    const uint32_t w0 = (p0 & 0xFFFFFFu) | p1 << 24;
    const uint32_t w1 = (p1 & 0xFFFFFFu) >> 8 | p2 << 16;
    const uint32_t w2 = (p2 & 0xFFFFFFu) >> 16 | p3 << 8;
    std::memcpy(dst, &w0, 4);
    std::memcpy(dst + 4, &w1, 4);
    std::memcpy(dst + 8, &w2, 4);
}

// Colour of every pixel of a block, alpha included, in block order k = 4 * row + column.
template <uint32_t KIND, uint32_t COMPONENTS, bool REPLICATE>
inline void block_pixels(const unsigned char* block, uint32_t* px)
{
    constexpr uint32_t colourAt = KIND == IMAGE_DXT1 ? 0 : 8;
    uint32_t table[4];
    colour_table<KIND, REPLICATE>(block + colourAt, table);
    uint32_t indices = le32(block + colourAt + 4);
    if (KIND == IMAGE_DXT1 || COMPONENTS == 3) {
        for (int k = 0; k < 16; ++k, indices >>= 2)
            px[k] = table[indices & 3];
    } else if (KIND == IMAGE_DXT3) {
        uint64_t bits = le64(block);
        for (int k = 0; k < 16; ++k, indices >>= 2, bits >>= 4)
            px[k] = table[indices & 3] | expand<4, REPLICATE>(uint32_t(bits & 15)) << 24;
    } else {
        uint32_t alpha[8];
        dxt5_alpha_table(block, alpha);
        uint64_t bits = le48(block + 2);
        for (int k = 0; k < 16; ++k, indices >>= 2, bits >>= 3)
            px[k] = table[indices & 3] | alpha[bits & 7];
    }
}

// One level; KIND and COMPONENTS are constants so the per-pixel work folds away.
template <uint32_t KIND, uint32_t COMPONENTS, bool REPLICATE>
void decode_level(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height)
{
    constexpr uint32_t blockBytes = KIND == IMAGE_DXT1 ? 8 : 16;
    const size_t row_bytes = size_t(width) * COMPONENTS;
    const unsigned char* block = src;
    uint32_t px[16];
    for (uint32_t y = 0; y < height; y += 4) {
        const uint32_t rows = height - y < 4 ? height - y : 4;
        unsigned char* tileRow = dst + size_t(y) * row_bytes;
        for (uint32_t x = 0; x < width; x += 4, block += blockBytes) {
            const uint32_t cols = width - x < 4 ? width - x : 4;
            block_pixels<KIND, COMPONENTS, REPLICATE>(block, px);
            unsigned char* out = tileRow + size_t(x) * COMPONENTS;
            if (rows == 4 && cols == 4) {
                for (uint32_t i = 0; i < 4; ++i, out += row_bytes) {
                    if (COMPONENTS == 4)
                        std::memcpy(out, px + 4 * i, 16);
                    else
                        put_rgb_row(out, px[4 * i], px[4 * i + 1], px[4 * i + 2], px[4 * i + 3]);
                }
                continue;
            }
            // Clipped tile: a pixel keeps the index and alpha bits of its own block position.
            for (uint32_t i = 0; i < rows; ++i, out += row_bytes)
                for (uint32_t j = 0; j < cols; ++j)
                    put_pixel(out + COMPONENTS * j, px[4 * i + j], COMPONENTS);
        }
    }
    src = block;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DXT_FAST_PATH 1

// Shuffle controls that turn one row byte of colour indices (2 bits per pixel) into the
// byte positions of the four pixels in a 16-byte palette: 4 bytes per pixel, or 3.
struct RowControls {
    alignas(16) unsigned char rgba[256][16];
    alignas(16) unsigned char rgb[256][16];
    constexpr RowControls() : rgba(), rgb()
    {
        for (int r = 0; r < 256; ++r) {
            for (int j = 0; j < 4; ++j) {
                const int entry = 4 * ((r >> (2 * j)) & 3);
                for (int b = 0; b < 4; ++b)
                    rgba[r][4 * j + b] = (unsigned char)(entry + b);
                for (int b = 0; b < 3; ++b)
                    rgb[r][3 * j + b] = (unsigned char)(entry + b);
            }
            for (int b = 12; b < 16; ++b)
                rgb[r][b] = 0x80;
        }
    }
};
constexpr RowControls ROW_CONTROLS;

// The palette of colour_table as 16 bytes, worked out in 16-bit lanes: the 5-6-5 fields
// are moved into place by multiplying, and the divisions by 3 are a multiply-high by
// 21846, exact for every sum up to 3 * 255 + 1.
template <uint32_t KIND, bool REPLICATE>
__attribute__((target("ssse3"))) inline __m128i palette_vector(const unsigned char* block)
{
    const uint32_t c0 = le16(block);
    const uint32_t c1 = le16(block + 2);
    // Lanes R, G, B, 0 of entry 0, then of entry 1.
    const __m128i c = _mm_setr_epi16(short(c0), short(c0), short(c0), 0, short(c1), short(c1), short(c1), 0);
    const __m128i fields = _mm_and_si128(c, _mm_setr_epi16(short(0xF800), 0x07E0, 0x001F, 0,
                                                           short(0xF800), 0x07E0, 0x001F, 0));
    const __m128i high = _mm_mullo_epi16(fields, _mm_setr_epi16(1, 1, 2048, 0, 1, 1, 2048, 0));
    __m128i e01 = _mm_mulhi_epu16(high, _mm_setr_epi16(256, 8192, 256, 0, 256, 8192, 256, 0));
    // The high bits again below them: e >> 5 for the 5-bit fields, e >> 6 for green.
    if (REPLICATE)
        e01 = _mm_or_si128(e01, _mm_mulhi_epu16(e01, _mm_setr_epi16(2048, 1024, 2048, 0, 2048, 1024, 2048, 0)));
    const __m128i e10 = _mm_shuffle_epi32(e01, _MM_SHUFFLE(1, 0, 3, 2));
    // 2 e0 + e1 + 1 in the low half, e0 + 2 e1 + 1 in the high half.
    const __m128i sums = _mm_add_epi16(_mm_add_epi16(e01, e01), _mm_add_epi16(e10, _mm_set1_epi16(1)));
    const __m128i thirds = _mm_mulhi_epu16(sums, _mm_set1_epi16(21846));
    if (KIND != IMAGE_DXT1) return _mm_packus_epi16(e01, thirds);
    // Three-colour blocks: the rounded half, then transparent black.
    const uint32_t four = 0u - uint32_t(c0 > c1);
    const __m128i half = _mm_unpacklo_epi64(_mm_avg_epu16(e01, e10), _mm_setzero_si128());
    const __m128i e23 = pick_vector(_mm_set1_epi32(int(four)), thirds, half);
    const __m128i alpha = _mm_setr_epi32(int(0xFF000000u), int(0xFF000000u), int(0xFF000000u),
                                         int(four & 0xFF000000u));
    return _mm_or_si128(_mm_packus_epi16(e01, e23), alpha);
}

// Alpha bytes of the 16 pixels in block order.
template <bool REPLICATE>
__attribute__((target("ssse3"))) inline __m128i dxt3_alpha_vector(const unsigned char* block)
{
    const __m128i bits = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block));
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i even = _mm_and_si128(bits, low);
    const __m128i odd = _mm_and_si128(_mm_srli_epi16(bits, 4), low);
    const __m128i nibbles = _mm_unpacklo_epi8(even, odd);
    const __m128i shifted = _mm_slli_epi16(nibbles, 4);
    return REPLICATE ? _mm_or_si128(shifted, nibbles) : shifted;
}

template <uint32_t KIND, uint32_t COMPONENTS, bool REPLICATE>
__attribute__((target("ssse3"))) void decode_level_fast(unsigned char* dst, const unsigned char*& src,
                                                        uint32_t width, uint32_t height)
{
    constexpr uint32_t blockBytes = KIND == IMAGE_DXT1 ? 8 : 16;
    constexpr uint32_t colourAt = KIND == IMAGE_DXT1 ? 0 : 8;
    constexpr bool withAlpha = KIND != IMAGE_DXT1 && COMPONENTS == 4;
    const size_t row_bytes = size_t(width) * COMPONENTS;
    const unsigned char* block = src;
    alignas(16) uint32_t px[16];
    // Spreads alpha byte 4i + j of a block into the alpha position of pixel j of row i.
    const __m128i alpha_rows[4] = {
        _mm_setr_epi8(-128, -128, -128, 0, -128, -128, -128, 1, -128, -128, -128, 2, -128, -128, -128, 3),
        _mm_setr_epi8(-128, -128, -128, 4, -128, -128, -128, 5, -128, -128, -128, 6, -128, -128, -128, 7),
        _mm_setr_epi8(-128, -128, -128, 8, -128, -128, -128, 9, -128, -128, -128, 10, -128, -128, -128, 11),
        _mm_setr_epi8(-128, -128, -128, 12, -128, -128, -128, 13, -128, -128, -128, 14, -128, -128, -128, 15),
    };
    for (uint32_t y = 0; y < height; y += 4) {
        const uint32_t rows = height - y < 4 ? height - y : 4;
        unsigned char* tileRow = dst + size_t(y) * row_bytes;
        for (uint32_t x = 0; x < width; x += 4, block += blockBytes) {
            const uint32_t cols = width - x < 4 ? width - x : 4;
            const __m128i palette = palette_vector<KIND, REPLICATE>(block + colourAt);
            __m128i alpha = _mm_setzero_si128();
            if (KIND == IMAGE_DXT3 && withAlpha) alpha = dxt3_alpha_vector<REPLICATE>(block);
            if (KIND == IMAGE_DXT5 && withAlpha) alpha = eight_value_texels<false>(block);
            const unsigned char* indexRows = block + colourAt + 4;
            unsigned char* out = tileRow + size_t(x) * COMPONENTS;
            const bool whole = rows == 4 && cols == 4;
            for (uint32_t i = 0; i < 4; ++i) {
                const unsigned char r = indexRows[i];
                __m128i row;
                if (COMPONENTS == 4) {
                    row = _mm_shuffle_epi8(palette, _mm_load_si128(reinterpret_cast<const __m128i*>(ROW_CONTROLS.rgba[r])));
                    if (withAlpha) row = _mm_or_si128(row, _mm_shuffle_epi8(alpha, alpha_rows[i]));
                } else {
                    row = _mm_shuffle_epi8(palette, _mm_load_si128(reinterpret_cast<const __m128i*>(ROW_CONTROLS.rgb[r])));
                }
                if (!whole) {
                    _mm_store_si128(reinterpret_cast<__m128i*>(px + 4 * i), row);
                } else if (COMPONENTS == 4) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * row_bytes), row);
                } else {
                    // 12 bytes: a 16-byte store would reach into the next image row.
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * row_bytes), row);
                    const uint32_t tail = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(row, 8)));
                    std::memcpy(out + i * row_bytes + 8, &tail, 4);
                }
            }
            if (whole) continue;
            // Clipped tile; px holds rows of COMPONENTS-byte pixels here.
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(px);
            for (uint32_t i = 0; i < rows; ++i, out += row_bytes)
                std::memcpy(out, bytes + 16 * i, size_t(cols) * COMPONENTS);
        }
    }
    src = block;
}

bool fast_path_available() { return cpu_has_ssse3(); }
#else
bool fast_path_available() { return false; }
#endif

bool g_fastPathAllowed = true;

template <uint32_t KIND, uint32_t COMPONENTS, bool REPLICATE>
void decode(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height)
{
#ifdef DXT_FAST_PATH
    if (g_fastPathAllowed && fast_path_available()) {
        decode_level_fast<KIND, COMPONENTS, REPLICATE>(dst, src, width, height);
        return;
    }
#endif
    decode_level<KIND, COMPONENTS, REPLICATE>(dst, src, width, height);
}

template <uint32_t KIND, bool REPLICATE>
void decode_kind(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height,
                 uint32_t components)
{
    if (components == 3) decode<KIND, 3, REPLICATE>(dst, src, width, height);
    if (components == 4) decode<KIND, 4, REPLICATE>(dst, src, width, height);
}

bool little_endian()
{
    const uint32_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

template <uint32_t KIND>
void decode_level_of(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height,
                     uint32_t components, DxtExpansion expansion)
{
    // The 4-byte stores of the RGBA path assume little-endian byte order.
    if (components == 4 && !little_endian()) return;
    if (expansion == DXT_REPLICATE) {
        decode_kind<KIND, true>(dst, src, width, height, components);
    } else {
        decode_kind<KIND, false>(dst, src, width, height, components);
    }
}

}  // namespace

bool dxt_allow_fast_path(bool allow)
{
    g_fastPathAllowed = allow;
    return fast_path_available();
}

void decode_dxt1_level(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height,
                       uint32_t components, DxtExpansion expansion)
{
    decode_level_of<IMAGE_DXT1>(dst, src, width, height, components, expansion);
}

void decode_dxt3_level(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height,
                       uint32_t components, DxtExpansion expansion)
{
    decode_level_of<IMAGE_DXT3>(dst, src, width, height, components, expansion);
}

void decode_dxt5_level(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height,
                       uint32_t components, DxtExpansion expansion)
{
    decode_level_of<IMAGE_DXT5>(dst, src, width, height, components, expansion);
}
