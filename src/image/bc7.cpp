// BC7 blocks: eight modes of one to three subsets, each with its endpoint precision,
// p-bits, index widths, optional channel rotation and index selection.
//
// Endpoints widen to 8 bits by repeating their top bits; texels interpolate as
// ((64 - w) e0 + w e1 + 32) >> 6. A first byte of zero (no mode bit) is reserved and
// gives transparent black.
#include "image/bc.h"
#include "image/bc_partitions.h"

#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

struct Bc7Mode {
    uint8_t subsets;
    uint8_t partitionBits;
    uint8_t rotationBits;
    uint8_t selectionBits;
    uint8_t colourBits;
    uint8_t alphaBits;
    uint8_t endpointPBits;  // one per endpoint
    uint8_t sharedPBits;    // one per subset
    uint8_t indexBits;
    uint8_t index2Bits;
};

constexpr Bc7Mode MODES[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
    {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
    {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

inline int widen(uint32_t v, uint32_t bits) { return int(v << (8 - bits) | v >> (2 * bits - 8)); }

inline const uint8_t* weights(uint32_t bits)
{
    return bits == 2 ? BC_WEIGHTS_2 : bits == 3 ? BC_WEIGHTS_3 : BC_WEIGHTS_4;
}

inline int mix(int e0, int e1, int w) { return ((64 - w) * e0 + w * e1 + 32) >> 6; }

#ifdef __SSE2__
// The texels two at a time in 16-bit lanes: e0 x 64 + w (e1 - e0) + 32, shifted down by 6,
// is the weighted mix exactly, and never leaves 0..16352.
template <typename Subset>
inline void mix_texels(uint32_t subsets, const int endpoints[6][4], Subset subset, const uint8_t* colourWeights,
                       const uint32_t* colourIndex, const uint8_t* alphaWeights, const uint32_t* alphaIndex,
                       uint32_t alphaLane, unsigned char out[64])
{
    __m128i base[3], step[3];
    for (uint32_t s = 0; s < subsets; ++s) {
        const int* e0 = endpoints[2 * s];
        const int* e1 = endpoints[2 * s + 1];
        base[s] = _mm_setr_epi16(short(e0[0] * 64 + 32), short(e0[1] * 64 + 32), short(e0[2] * 64 + 32),
                                 short(e0[3] * 64 + 32), 0, 0, 0, 0);
        step[s] = _mm_setr_epi16(short(e1[0] - e0[0]), short(e1[1] - e0[1]), short(e1[2] - e0[2]),
                                 short(e1[3] - e0[3]), 0, 0, 0, 0);
    }
    for (uint32_t i = 0; i < 16; i += 4) {
        __m128i halves[2];
        for (uint32_t h = 0; h < 2; ++h) {
            const uint32_t a = i + 2 * h, b = a + 1;
            const __m128i bases = _mm_unpacklo_epi64(base[subset(a)], base[subset(b)]);
            const __m128i steps = _mm_unpacklo_epi64(step[subset(a)], step[subset(b)]);
            // Each texel's colour weight in three lanes, its alpha weight in alphaLane.
            const uint32_t shift = 16 * alphaLane;
            const uint64_t colourLanes = ~(uint64_t(0xFFFF) << shift) & 0x0001000100010001ull;
            const uint64_t wa = colourWeights[colourIndex[a]] * colourLanes | uint64_t(alphaWeights[alphaIndex[a]]) << shift;
            const uint64_t wb = colourWeights[colourIndex[b]] * colourLanes | uint64_t(alphaWeights[alphaIndex[b]]) << shift;
            const __m128i w = _mm_set_epi64x((long long)wb, (long long)wa);
            halves[h] = _mm_srli_epi16(_mm_add_epi16(bases, _mm_mullo_epi16(w, steps)), 6);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packus_epi16(halves[0], halves[1]));
    }
}
#endif

// One mode's block; the mode is a constant so its loops unroll and its fields fold.
// It stays one function: its phases (endpoints, p-bits, indices, the mix) read one bit
// cursor in the block's own order, and the constant mode folds through all of them.
template <uint32_t MODE>
void decode_mode(const unsigned char* block, unsigned char out[64])
{
    constexpr uint32_t modeNumber = MODE;
    constexpr Bc7Mode m = MODES[MODE];
    BcBits bits(block);
    bits.take(modeNumber + 1);
    const uint32_t partition = bits.take(m.partitionBits);
    const uint32_t rotation = bits.take(m.rotationBits);
    const uint32_t selection = bits.take(m.selectionBits);

    // Endpoint e of subset s is endpoints[2 s + e], channels R, G, B, A. The p-bits follow
    // the endpoints; read first, each endpoint widens as it is cut, with no array of raw
    // fields in between (stored piecemeal and read back as a vector, it stalls the loads).
    const uint32_t ends = 2u * m.subsets;
    const uint32_t withP = m.endpointPBits | m.sharedPBits;
    uint32_t pbit[6] = {};
    if (withP) {
        const uint64_t p = uint64_t(bits.bits >> (bits.at + ends * (3 * m.colourBits + m.alphaBits)));
        for (uint32_t e = 0; e < ends; ++e) pbit[e] = uint32_t(p >> (m.endpointPBits ? e : e / 2)) & 1;
    }
    int endpoints[6][4];
    // Each channel's endpoints fit one 64-bit word.
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t n = c < 3 ? m.colourBits : m.alphaBits;
        uint64_t word = bits.peek64();
        for (uint32_t e = 0; e < ends; ++e, word >>= n)
            endpoints[e][c] = n ? widen(uint32_t(word & ((1u << n) - 1)) << withP | pbit[e] * withP, n + withP) : 255;
        bits.at += ends * n;
    }
    bits.at += m.endpointPBits ? ends : m.sharedPBits ? m.subsets : 0;

    // Two subsets: bit i of the partition's mask; three: a byte per texel.
    const uint32_t subsetMask = m.subsets == 2 ? BC_PARTITIONS_2[partition] : 0;
    const uint8_t* subsetBytes = m.subsets == 3 ? BC_PARTITIONS_3[partition] : nullptr;
    uint32_t anchor1 = 16, anchor2 = 16;
    if (m.subsets == 2) {
        anchor1 = BC_ANCHOR_2[partition];
    } else if (m.subsets == 3) {
        anchor1 = BC_ANCHOR_3_1[partition];
        anchor2 = BC_ANCHOR_3_2[partition];
    }
    auto subset = [&](uint32_t i) -> uint32_t {
        return m.subsets == 3 ? subsetBytes[i] : m.subsets == 2 ? subsetMask >> i & 1 : 0;
    };
    uint32_t index[16], index2[16] = {};
    // Each set of indices fits one 64-bit word; a zero put back at the top of each
    // anchor's field leaves fields of one width.
    uint64_t word = spread(bits.peek64(), (m.indexBits - 1));
    // Lower field first, so the higher one's place counts the zero put in below it.
    const uint32_t first = anchor1 < anchor2 ? anchor1 : anchor2, second = anchor1 < anchor2 ? anchor2 : anchor1;
    if (first < 16) word = spread(word, first * m.indexBits + m.indexBits - 1);
    if (second < 16) word = spread(word, second * m.indexBits + m.indexBits - 1);
    bits.at += 16 * m.indexBits - 1 - (anchor1 < 16) - (anchor2 < 16);
    for (uint32_t i = 0; i < 16; ++i) index[i] = uint32_t(word >> (i * m.indexBits)) & ((1u << m.indexBits) - 1);
    if (m.index2Bits) {
        word = spread(bits.peek64(), m.index2Bits - 1);
        for (uint32_t i = 0; i < 16; ++i)
            index2[i] = uint32_t(word >> (i * m.index2Bits)) & ((1u << m.index2Bits) - 1);
    }

    // Colour and alpha indices: the second set, when there is one, is alpha's unless the
    // selection bit swaps them.
    const uint8_t* colourWeights = weights(m.indexBits);
    const uint8_t* alphaWeights = weights(m.index2Bits ? m.index2Bits : m.indexBits);
    const uint32_t* colourIndex = index;
    const uint32_t* alphaIndex = m.index2Bits ? index2 : index;
    if (selection) {
        colourWeights = weights(m.index2Bits);
        alphaWeights = weights(m.indexBits);
        colourIndex = index2;
        alphaIndex = index;
    }
#ifdef __SSE2__
    if (bc_fast_path_allowed()) {
        // A rotation swaps alpha with a colour channel after the mix: the same as mixing the
        // swapped endpoints with the alpha weights in that channel's lane.
        uint32_t alphaLane = 3;
        if (rotation) {
            alphaLane = rotation - 1;
            for (uint32_t e = 0; e < ends; ++e) std::swap(endpoints[e][3], endpoints[e][alphaLane]);
        }
        mix_texels(m.subsets, endpoints, subset, colourWeights, colourIndex, alphaWeights, alphaIndex, alphaLane, out);
        return;
    }
#endif
    for (uint32_t i = 0; i < 16; ++i) {
        const int* e0 = endpoints[2 * subset(i)];
        const int* e1 = endpoints[2 * subset(i) + 1];
        const int wc = colourWeights[colourIndex[i]];
        const int wa = alphaWeights[alphaIndex[i]];
        int texel[4] = {mix(e0[0], e1[0], wc), mix(e0[1], e1[1], wc), mix(e0[2], e1[2], wc),
                        mix(e0[3], e1[3], wa)};
        if (rotation) {
            const int t = texel[3];
            texel[3] = texel[rotation - 1];
            texel[rotation - 1] = t;
        }
        for (int c = 0; c < 4; ++c) out[4 * i + c] = (unsigned char)texel[c];
    }
}

}  // namespace

void bc7_block(const unsigned char* block, unsigned char out[64])
{
    switch (block[0] ? __builtin_ctz(block[0]) : 8) {
    case 0: decode_mode<0>(block, out); break;
    case 1: decode_mode<1>(block, out); break;
    case 2: decode_mode<2>(block, out); break;
    case 3: decode_mode<3>(block, out); break;
    case 4: decode_mode<4>(block, out); break;
    case 5: decode_mode<5>(block, out); break;
    case 6: decode_mode<6>(block, out); break;
    case 7: decode_mode<7>(block, out); break;
    default: std::memset(out, 0, 64); break;
    }
}
