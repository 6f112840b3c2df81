// BC6H blocks: fourteen modes of one or two regions of RGB half floats, unsigned or
// signed, endpoints stored as a base and deltas in mode-specific bit orders.
//
// Each mode's header is a list of runs of endpoint bits in stream order; a run whose
// first bit is above its last is stored highest bit first. Unquantising and the final
// scale to half floats follow the format's integer rules. The four reserved modes give
// black.
#include "image/bc.h"
#include "image/bc_partitions.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Endpoint fields: w, x of region 0, y, z of region 1, per channel; D the partition.
enum Field : uint8_t { RW, GW, BW, RX, GX, BX, RY, GY, BY, RZ, GZ, BZ, D, END };

struct Run {
    uint8_t field, first, last;
};

struct Bc6Mode {
    uint8_t code;          // the mode field's value
    uint8_t codeBits;      // 2 or 5
    uint8_t endpointBits;  // precision of w (and of every endpoint)
    uint8_t deltaBits[3];  // of x, y, z per channel; equal to endpointBits when not deltas
    bool transformed;      // x, y, z are deltas from w
    bool twoRegions;
    Run runs[28];
};

constexpr Bc6Mode MODES[14] = {
    {0, 2, 10, {5, 5, 5}, true, true,
     {{GY, 4, 4}, {BY, 4, 4}, {BZ, 4, 4}, {RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 4},
      {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4}, {BZ, 1, 1},
      {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}, {END, 0, 0}}},
    {1, 2, 7, {6, 6, 6}, true, true,
     {{GY, 5, 5}, {GZ, 4, 5}, {RW, 0, 6}, {BZ, 0, 1}, {BY, 4, 4}, {GW, 0, 6}, {BY, 5, 5},
      {BZ, 2, 2}, {GY, 4, 4}, {BW, 0, 6}, {BZ, 3, 3}, {BZ, 5, 5}, {BZ, 4, 4}, {RX, 0, 5},
      {GY, 0, 3}, {GX, 0, 5}, {GZ, 0, 3}, {BX, 0, 5}, {BY, 0, 3}, {RY, 0, 5}, {RZ, 0, 5},
      {D, 0, 4}, {END, 0, 0}}},
    {2, 5, 11, {5, 4, 4}, true, true,
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 4}, {RW, 10, 10}, {GY, 0, 3}, {GX, 0, 3},
      {GW, 10, 10}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 3}, {BW, 10, 10}, {BZ, 1, 1}, {BY, 0, 3},
      {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}, {END, 0, 0}}},
    {6, 5, 11, {4, 5, 4}, true, true,
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 3}, {RW, 10, 10}, {GZ, 4, 4}, {GY, 0, 3},
      {GX, 0, 4}, {GW, 10, 10}, {GZ, 0, 3}, {BX, 0, 3}, {BW, 10, 10}, {BZ, 1, 1}, {BY, 0, 3},
      {RY, 0, 3}, {BZ, 0, 0}, {BZ, 2, 2}, {RZ, 0, 3}, {GY, 4, 4}, {BZ, 3, 3}, {D, 0, 4},
      {END, 0, 0}}},
    {10, 5, 11, {4, 4, 5}, true, true,
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 3}, {RW, 10, 10}, {BY, 4, 4}, {GY, 0, 3},
      {GX, 0, 3}, {GW, 10, 10}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4}, {BW, 10, 10}, {BY, 0, 3},
      {RY, 0, 3}, {BZ, 1, 2}, {RZ, 0, 3}, {BZ, 4, 4}, {BZ, 3, 3}, {D, 0, 4}, {END, 0, 0}}},
    {14, 5, 9, {5, 5, 5}, true, true,
     {{RW, 0, 8}, {BY, 4, 4}, {GW, 0, 8}, {GY, 4, 4}, {BW, 0, 8}, {BZ, 4, 4}, {RX, 0, 4},
      {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4}, {BZ, 1, 1},
      {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}, {END, 0, 0}}},
    {18, 5, 8, {6, 5, 5}, true, true,
     {{RW, 0, 7}, {GZ, 4, 4}, {BY, 4, 4}, {GW, 0, 7}, {BZ, 2, 2}, {GY, 4, 4}, {BW, 0, 7},
      {BZ, 3, 4}, {RX, 0, 5}, {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4},
      {BZ, 1, 1}, {BY, 0, 3}, {RY, 0, 5}, {RZ, 0, 5}, {D, 0, 4}, {END, 0, 0}}},
    {22, 5, 8, {5, 6, 5}, true, true,
     {{RW, 0, 7}, {BZ, 0, 0}, {BY, 4, 4}, {GW, 0, 7}, {GY, 5, 5}, {GY, 4, 4}, {BW, 0, 7},
      {GZ, 5, 5}, {BZ, 4, 4}, {RX, 0, 4}, {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 5}, {GZ, 0, 3},
      {BX, 0, 4}, {BZ, 1, 1}, {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3},
      {D, 0, 4}, {END, 0, 0}}},
    {26, 5, 8, {5, 5, 6}, true, true,
     {{RW, 0, 7}, {BZ, 1, 1}, {BY, 4, 4}, {GW, 0, 7}, {BY, 5, 5}, {GY, 4, 4}, {BW, 0, 7},
      {BZ, 5, 5}, {BZ, 4, 4}, {RX, 0, 4}, {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0},
      {GZ, 0, 3}, {BX, 0, 5}, {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3},
      {D, 0, 4}, {END, 0, 0}}},
    {30, 5, 6, {6, 6, 6}, false, true,
     {{RW, 0, 5}, {GZ, 4, 4}, {BZ, 0, 1}, {BY, 4, 4}, {GW, 0, 5}, {GY, 5, 5}, {BY, 5, 5},
      {BZ, 2, 2}, {GY, 4, 4}, {BW, 0, 5}, {GZ, 5, 5}, {BZ, 3, 3}, {BZ, 5, 5}, {BZ, 4, 4},
      {RX, 0, 5}, {GY, 0, 3}, {GX, 0, 5}, {GZ, 0, 3}, {BX, 0, 5}, {BY, 0, 3}, {RY, 0, 5},
      {RZ, 0, 5}, {D, 0, 4}, {END, 0, 0}}},
    {3, 5, 10, {10, 10, 10}, false, false,
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 9}, {GX, 0, 9}, {BX, 0, 9}, {END, 0, 0}}},
    {7, 5, 11, {9, 9, 9}, true, false,
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 8}, {RW, 10, 10}, {GX, 0, 8}, {GW, 10, 10},
      {BX, 0, 8}, {BW, 10, 10}, {END, 0, 0}}},
    {11, 5, 12, {8, 8, 8}, true, false,
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 7}, {RW, 11, 10}, {GX, 0, 7}, {GW, 11, 10},
      {BX, 0, 7}, {BW, 11, 10}, {END, 0, 0}}},
    {15, 5, 16, {4, 4, 4}, true, false,
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 3}, {RW, 15, 10}, {GX, 0, 3}, {GW, 15, 10},
      {BX, 0, 3}, {BW, 15, 10}, {END, 0, 0}}},
};

const Bc6Mode* find_mode(uint32_t low5)
{
    const uint32_t low2 = low5 & 3;
    for (const Bc6Mode& m : MODES)
        if ((m.codeBits == 2 && low2 < 2 && m.code == low2) || (m.codeBits == 5 && low2 >= 2 && m.code == low5))
            return &m;
    return nullptr;
}

inline int sign_extend(uint32_t v, uint32_t bits)
{
    const uint32_t sign = 1u << (bits - 1);
    return int((v ^ sign) - sign);
}

int unquantize(int v, uint32_t bits, bool sf16)
{
    if (!sf16) {
        if (bits >= 15) return v;
        if (v == 0) return 0;
        if (v == (1 << bits) - 1) return 0xFFFF;
        return ((v << 16) + 0x8000) >> bits;
    }
    if (bits >= 16) return v;
    const bool negative = v < 0;
    const int magnitude = negative ? -v : v;
    int q;
    if (magnitude == 0) q = 0;
    else if (magnitude >= (1 << (bits - 1)) - 1) q = 0x7FFF;
    else q = ((magnitude << 15) + 0x4000) >> (bits - 1);
    return negative ? -q : q;
}

uint16_t finish(int v, bool sf16)
{
    if (!sf16) return uint16_t((v * 31) >> 6);
    if (v < 0) return uint16_t(0x8000 | (((-v) * 31) >> 5));
    return uint16_t((v * 31) >> 5);
}

// Half float, clamped to 0..1, times 255 truncated: exact in integers, as the product of
// an 11-bit mantissa and 255 is.
struct HalfToByte {
    unsigned char v[0x3C01];
    constexpr HalfToByte() : v()
    {
        for (uint32_t h = 0; h <= 0x3C00; ++h) {
            const uint32_t exponent = h >> 10, mantissa = h & 0x3FF;
            // value = significand x 2^(shift), significand of 11 bits (subnormals 10).
            const uint64_t significand = exponent ? (mantissa | 0x400) : mantissa;
            const int shift = exponent ? int(exponent) - 25 : -24;
            const uint64_t scaled = significand * 255;
            v[h] = (unsigned char)(shift >= 0 ? scaled << shift : scaled >> -shift);
        }
    }
};
constexpr HalfToByte HALF_TO_BYTE;

inline unsigned char half_to_byte(uint16_t h)
{
    if (h & 0x8000) return 0;
    return h >= 0x3C00 ? 255 : HALF_TO_BYTE.v[h];
}

#ifdef __SSE2__
// A texel's red, green and blue in 32-bit lanes (the fourth lane is spare), mixed from
// a region's endpoint pairs: lanes e0, e1 of each channel, unsigned ones less 32768 so
// that one multiply-add of (64 - w, w) is the weighted sum, exactly, and the bias is put
// back before the shift.
template <bool SF16>
inline __m128i mix_texel(__m128i pairs, uint32_t w)
{
    const __m128i weights = _mm_set1_epi32(int(w * 0xFFFF + 64));
    const __m128i sum = _mm_madd_epi16(pairs, weights);
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(SF16 ? 32 : 32768 * 64 + 32)), 6);
}

// The final scale of mixed values to half-float magnitudes, and the sign lanes (all ones
// where negative; none unsigned).
template <bool SF16>
inline __m128i finish_magnitude(__m128i v, __m128i& sign)
{
    if (!SF16) {
        sign = _mm_setzero_si128();
        return _mm_srli_epi32(_mm_sub_epi32(_mm_slli_epi32(v, 5), v), 6);
    }
    sign = _mm_srai_epi32(v, 31);
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
    return _mm_srli_epi32(_mm_sub_epi32(_mm_slli_epi32(magnitude, 5), magnitude), 5);
}

// Half-float magnitudes to the plain bytes: as floats (the bits moved to a float's
// place and the exponent's bias made up by one multiply, exact for subnormals too),
// clamped to 1, times 255 truncated, 0 where negative.
inline __m128i magnitude_bytes(__m128i magnitude, __m128i sign)
{
    const __m128 value = _mm_mul_ps(_mm_castsi128_ps(_mm_slli_epi32(magnitude, 13)),
                                    _mm_castsi128_ps(_mm_set1_epi32(0x77800000)));
    const __m128 scaled = _mm_mul_ps(_mm_min_ps(value, _mm_set1_ps(1.0f)), _mm_set1_ps(255.0f));
    return _mm_andnot_si128(sign, _mm_cvttps_epi32(scaled));
}

// The 16 texels, four at a time: halves (three per texel) or plain bytes (three per texel).
template <bool SF16, bool PLAIN>
void mix_texels(const int e[2][2][3], uint32_t regions, uint16_t regionBits, const uint8_t* weights,
                const uint32_t index[16], void* out)
{
    const int bias = SF16 ? 0 : 32768;
    __m128i pairs[2];
    for (uint32_t r = 0; r < regions; ++r)
        pairs[r] = _mm_setr_epi16(short(e[r][0][0] - bias), short(e[r][1][0] - bias), short(e[r][0][1] - bias),
                                  short(e[r][1][1] - bias), short(e[r][0][2] - bias), short(e[r][1][2] - bias),
                                  0, 0);
    alignas(16) uint32_t lanes[4 * 16 + 4];
    for (uint32_t i = 0; i < 16; ++i) {
        __m128i sign;
        const __m128i magnitude =
            finish_magnitude<SF16>(mix_texel<SF16>(pairs[regionBits >> i & 1], weights[index[i]]), sign);
        __m128i texel;
        if (PLAIN) texel = magnitude_bytes(magnitude, sign);
        else texel = _mm_or_si128(magnitude, _mm_and_si128(sign, _mm_set1_epi32(0x8000)));
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4 * i), texel);
    }
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t c = 0; c < 3; ++c) {
            if (PLAIN) static_cast<unsigned char*>(out)[3 * i + c] = (unsigned char)lanes[4 * i + c];
            else static_cast<uint16_t*>(out)[3 * i + c] = uint16_t(lanes[4 * i + c]);
        }
}
#endif

// One mode's block, as halves or (PLAIN) as the plain bytes; the mode is a constant so
// its runs and loops fold.
template <uint32_t INDEX, bool SF16, bool PLAIN>
void decode_mode(const unsigned char* block, void* out)
{
    constexpr bool sf16 = SF16;
    static constexpr Bc6Mode MODE = MODES[INDEX];
    constexpr const Bc6Mode* m = &MODE;
    BcBits bits(block);
    bits.take(m->codeBits);
    uint32_t field[D + 1] = {};
#pragma GCC unroll 32
    for (uint32_t k = 0; k < 28; ++k) {
        const Run* r = &m->runs[k];
        if (r->field == END) break;
        if (r->first <= r->last) {
            field[r->field] |= bits.take(uint32_t(r->last - r->first + 1)) << r->first;
        } else {
            for (uint32_t b = r->first + 1; b-- > r->last;) field[r->field] |= bits.take(1) << b;
        }
    }

    // Endpoints [region][end][channel] as signed integers of endpointBits.
    const uint32_t eb = m->endpointBits;
    const uint32_t mask = (1u << eb) - 1;
    int e[2][2][3];
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t w = field[RW + c];
        const uint32_t others[3] = {field[RX + c], field[RY + c], field[RZ + c]};
        const int base = sf16 ? sign_extend(w, eb) : int(w);
        int values[4] = {base, 0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            if (m->transformed) {
                const int delta = sign_extend(others[k], m->deltaBits[c]);
                const uint32_t sum = uint32_t(int(w) + delta) & mask;
                values[k + 1] = sf16 ? sign_extend(sum, eb) : int(sum);
            } else {
                values[k + 1] = sf16 ? sign_extend(others[k], eb) : int(others[k]);
            }
        }
        for (int k = 0; k < 4; ++k) e[k / 2][k % 2][c] = unquantize(values[k], eb, sf16);
    }

    const uint32_t partition = field[D];
    const uint32_t anchor = m->twoRegions ? BC_ANCHOR_2[partition] : 16;
    const uint32_t indexBits = m->twoRegions ? 3 : 4;
    const uint8_t* weights = m->twoRegions ? BC_WEIGHTS_3 : BC_WEIGHTS_4;
#ifdef __SSE2__
    if (bc_fast_path_allowed()) {
        // The indices fill the block's top bits; a zero put back at the top of each
        // anchor's field leaves fields of one width.
        uint64_t word = spread(bits.peek64(), indexBits - 1);
        if (m->twoRegions) word = spread(word, anchor * indexBits + indexBits - 1);
        uint32_t index[16];
        for (uint32_t i = 0; i < 16; ++i) index[i] = uint32_t(word >> (i * indexBits)) & ((1u << indexBits) - 1);
        mix_texels<SF16, PLAIN>(e, m->twoRegions ? 2 : 1, m->twoRegions ? BC_PARTITIONS_2[partition] : 0,
                                weights, index, out);
        return;
    }
#endif
    uint16_t half[48];
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t index = bits.take(indexBits - (i == 0 || i == anchor));
        const uint32_t region = m->twoRegions ? (BC_PARTITIONS_2[partition] >> i & 1) : 0;
        const int w = weights[index];
        for (uint32_t c = 0; c < 3; ++c) {
            const int v = ((64 - w) * e[region][0][c] + w * e[region][1][c] + 32) >> 6;
            half[3 * i + c] = finish(v, sf16);
        }
    }
    if (PLAIN)
        for (int i = 0; i < 48; ++i) static_cast<unsigned char*>(out)[i] = half_to_byte(half[i]);
    else
        std::memcpy(out, half, sizeof half);
}

template <bool SF16, bool PLAIN>
void decode_block(const unsigned char* block, void* out)
{
    const Bc6Mode* m = find_mode(block[0] & 31);
    switch (m ? uint32_t(m - MODES) : 14u) {
    case 0: decode_mode<0, SF16, PLAIN>(block, out); break;
    case 1: decode_mode<1, SF16, PLAIN>(block, out); break;
    case 2: decode_mode<2, SF16, PLAIN>(block, out); break;
    case 3: decode_mode<3, SF16, PLAIN>(block, out); break;
    case 4: decode_mode<4, SF16, PLAIN>(block, out); break;
    case 5: decode_mode<5, SF16, PLAIN>(block, out); break;
    case 6: decode_mode<6, SF16, PLAIN>(block, out); break;
    case 7: decode_mode<7, SF16, PLAIN>(block, out); break;
    case 8: decode_mode<8, SF16, PLAIN>(block, out); break;
    case 9: decode_mode<9, SF16, PLAIN>(block, out); break;
    case 10: decode_mode<10, SF16, PLAIN>(block, out); break;
    case 11: decode_mode<11, SF16, PLAIN>(block, out); break;
    case 12: decode_mode<12, SF16, PLAIN>(block, out); break;
    case 13: decode_mode<13, SF16, PLAIN>(block, out); break;
    default: std::memset(out, 0, PLAIN ? 48 : 48 * sizeof(uint16_t)); break;
    }
}

}  // namespace

void bc6h_block(const unsigned char* block, bool sf16, uint16_t out[48])
{
    if (sf16) decode_block<true, false>(block, out);
    else decode_block<false, false>(block, out);
}

void bc6h_block_plain(const unsigned char* block, bool sf16, unsigned char out[48])
{
    if (sf16) decode_block<true, true>(block, out);
    else decode_block<false, true>(block, out);
}
