// The partition tables BC6H and BC7 share: which subset each texel of a block belongs to,
// and each subset's anchor texel, whose index is stored one bit short.
#pragma once

#include <cstdint>
#include <cstring>

// Two subsets: bit i set puts texel i in subset 1. BC6H uses the first 32.
extern const uint16_t BC_PARTITIONS_2[64];
// Three subsets: the subset of each texel.
extern const uint8_t BC_PARTITIONS_3[64][16];
// Anchor of subset 1 of the two-subset partitions; of subsets 1 and 2 of the three.
extern const uint8_t BC_ANCHOR_2[64];
extern const uint8_t BC_ANCHOR_3_1[64];
extern const uint8_t BC_ANCHOR_3_2[64];

// Interpolation weights in 64ths for 2-, 3- and 4-bit indices.
extern const uint8_t BC_WEIGHTS_2[4];
extern const uint8_t BC_WEIGHTS_3[8];
extern const uint8_t BC_WEIGHTS_4[16];

// A 128-bit block read from its lowest bit up.
struct BcBits {
    unsigned __int128 bits;
    uint32_t at = 0;

    explicit BcBits(const unsigned char* block) : bits(0)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(&bits, block, 16);
#else
        for (int k = 15; k >= 0; --k) bits = bits << 8 | block[k];
#endif
    }
    // The next 64 bits without taking them.
    uint64_t peek64() const { return uint64_t(bits >> at); }
    // The next `n` bits (0 to 32), lowest first.
    uint32_t take(uint32_t n)
    {
        const uint32_t v = uint32_t(uint64_t(bits >> at) & ((uint64_t(1) << n) - 1));
        at += n;
        return v;
    }
};

// `word` with a zero bit put in at `at`, the bits from there up moved one higher: the
// anchors' indices, stored a bit short, widened to the others' width.
inline uint64_t spread(uint64_t word, uint32_t at)
{
    const uint64_t low = (uint64_t(1) << at) - 1;
    return (word & low) | (word & ~low) << 1;
}
