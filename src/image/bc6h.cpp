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

// One mode's block; the mode is a constant so its runs and loops fold.
template <uint32_t INDEX, bool SF16>
void decode_mode(const unsigned char* block, uint16_t out[48])
{
    constexpr bool sf16 = SF16;
    static constexpr Bc6Mode MODE = MODES[INDEX];
    constexpr const Bc6Mode* m = &MODE;
    BcBits bits(block);
    bits.take(m->codeBits);
    uint32_t field[D + 1] = {};
    for (const Run* r = m->runs; r->field != END; ++r) {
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
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t index = bits.take(indexBits - (i == 0 || i == anchor));
        const uint32_t region = m->twoRegions ? (BC_PARTITIONS_2[partition] >> i & 1) : 0;
        const int w = weights[index];
        for (uint32_t c = 0; c < 3; ++c) {
            const int v = ((64 - w) * e[region][0][c] + w * e[region][1][c] + 32) >> 6;
            out[3 * i + c] = finish(v, sf16);
        }
    }
}

template <bool SF16>
void decode_block(const unsigned char* block, uint16_t out[48])
{
    const Bc6Mode* m = find_mode(block[0] & 31);
    switch (m ? uint32_t(m - MODES) : 14u) {
    case 0: decode_mode<0, SF16>(block, out); break;
    case 1: decode_mode<1, SF16>(block, out); break;
    case 2: decode_mode<2, SF16>(block, out); break;
    case 3: decode_mode<3, SF16>(block, out); break;
    case 4: decode_mode<4, SF16>(block, out); break;
    case 5: decode_mode<5, SF16>(block, out); break;
    case 6: decode_mode<6, SF16>(block, out); break;
    case 7: decode_mode<7, SF16>(block, out); break;
    case 8: decode_mode<8, SF16>(block, out); break;
    case 9: decode_mode<9, SF16>(block, out); break;
    case 10: decode_mode<10, SF16>(block, out); break;
    case 11: decode_mode<11, SF16>(block, out); break;
    case 12: decode_mode<12, SF16>(block, out); break;
    case 13: decode_mode<13, SF16>(block, out); break;
    default: std::memset(out, 0, 48 * sizeof(uint16_t)); break;
    }
}

}  // namespace

void bc6h_block(const unsigned char* block, bool sf16, uint16_t out[48])
{
    if (sf16) decode_block<true>(block, out);
    else decode_block<false>(block, out);
}
