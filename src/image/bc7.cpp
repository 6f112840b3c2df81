// BC7 blocks: eight modes of one to three subsets, each with its endpoint precision,
// p-bits, index widths, optional channel rotation and index selection.
//
// Endpoints widen to 8 bits by repeating their top bits; texels interpolate as
// ((64 - w) e0 + w e1 + 32) >> 6. A first byte of zero (no mode bit) is reserved and
// gives transparent black.
#include "image/bc.h"
#include "image/bc_partitions.h"

#include <cstring>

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

// One mode's block; the mode is a constant so its loops unroll and its fields fold.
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

    // Endpoint e of subset s is endpoints[2 s + e], channels R, G, B, A.
    uint32_t raw[6][4] = {};
    const uint32_t ends = 2u * m.subsets;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t e = 0; e < ends; ++e) raw[e][c] = bits.take(m.colourBits);
    for (uint32_t e = 0; e < ends && m.alphaBits; ++e) raw[e][3] = bits.take(m.alphaBits);
    uint32_t pbit[6] = {};
    if (m.endpointPBits)
        for (uint32_t e = 0; e < ends; ++e) pbit[e] = bits.take(1);
    if (m.sharedPBits)
        for (uint32_t s = 0; s < m.subsets; ++s) pbit[2 * s] = pbit[2 * s + 1] = bits.take(1);
    const uint32_t withP = m.endpointPBits | m.sharedPBits;
    int endpoints[6][4];
    for (uint32_t e = 0; e < ends; ++e) {
        for (uint32_t c = 0; c < 3; ++c)
            endpoints[e][c] = widen(raw[e][c] << withP | pbit[e] * withP, m.colourBits + withP);
        endpoints[e][3] = m.alphaBits ? widen(raw[e][3] << withP | pbit[e] * withP, m.alphaBits + withP) : 255;
    }

    uint8_t subset[16] = {};
    uint32_t anchor1 = 16, anchor2 = 16;
    if (m.subsets == 2) {
        for (int i = 0; i < 16; ++i) subset[i] = uint8_t(BC_PARTITIONS_2[partition] >> i & 1);
        anchor1 = BC_ANCHOR_2[partition];
    } else if (m.subsets == 3) {
        std::memcpy(subset, BC_PARTITIONS_3[partition], 16);
        anchor1 = BC_ANCHOR_3_1[partition];
        anchor2 = BC_ANCHOR_3_2[partition];
    }
    uint32_t index[16], index2[16] = {};
    for (uint32_t i = 0; i < 16; ++i) {
        const bool anchor = i == 0 || i == anchor1 || i == anchor2;
        index[i] = bits.take(m.indexBits - anchor);
    }
    for (uint32_t i = 0; i < 16 && m.index2Bits; ++i) index2[i] = bits.take(m.index2Bits - (i == 0));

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
    for (uint32_t i = 0; i < 16; ++i) {
        const int* e0 = endpoints[2 * subset[i]];
        const int* e1 = endpoints[2 * subset[i] + 1];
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
