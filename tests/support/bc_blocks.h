// Random BC4/BC5/BC6H/BC7 blocks that visit every mode: any 16 bytes are a block, and
// the mode bits of block k are set to mode k modulo the mode count (reserved ones
// included), so a few dozen blocks reach every layout.
#pragma once

#include "image/bc.h"

#include <cstdint>
#include <random>
#include <vector>

// The BC6H mode fields: ten two-region modes, four one-region ones, four reserved.
inline constexpr uint8_t BC6H_MODE_CODES[] = {0,  1,  2,  6,  10, 14, 18, 22, 26,
                                              30, 3,  7,  11, 15, 19, 23, 27, 31};
inline bool bc6h_reserved(uint8_t code) { return code >= 19 && (code & 3) == 3; }

// The BC6H mode field of a block, or its BC7 mode number (8 for reserved).
inline uint32_t bc6h_mode_code(const unsigned char* block)
{
    return (block[0] & 3) < 2 ? (block[0] & 3) : (block[0] & 31);
}
inline uint32_t bc7_mode(const unsigned char* block)
{
    uint32_t m = 0;
    while (m < 8 && !(block[0] >> m & 1)) ++m;
    return m;
}

inline std::vector<unsigned char> bc_random_blocks(BcFormat format, size_t blocks, uint32_t seed)
{
    std::mt19937 rng(seed);
    const size_t bytes = bc_block_bytes(format);
    std::vector<unsigned char> data(blocks * bytes);
    for (unsigned char& b : data) b = (unsigned char)(rng() >> 24);
    for (size_t k = 0; k < blocks; ++k) {
        unsigned char& first = data[k * bytes];
        if (format == BC7_UNORM) {
            const uint32_t mode = uint32_t(k % 9);
            first = mode < 8 ? (unsigned char)((first & ~((2u << mode) - 1)) | (1u << mode)) : 0;
        } else if (format == BC6H_UF16 || format == BC6H_SF16) {
            const uint8_t code = BC6H_MODE_CODES[k % sizeof BC6H_MODE_CODES];
            first = (unsigned char)(code < 2 ? (first & ~3u) | code : (first & ~31u) | code);
        }
    }
    return data;
}

// Builds a block from fields written lowest bit first, as the block formats read them.
struct BcBlockWriter {
    unsigned char bytes[16] = {};
    uint32_t at = 0;
    BcBlockWriter& put(uint32_t value, uint32_t bits)
    {
        for (uint32_t b = 0; b < bits; ++b, ++at)
            if (value >> b & 1) bytes[at / 8] |= (unsigned char)(1u << (at % 8));
        return *this;
    }
    // The bits of `value` from `high` down to `low`, highest first.
    BcBlockWriter& put_reversed(uint32_t value, uint32_t high, uint32_t low)
    {
        for (uint32_t b = high + 1; b-- > low;) put(value >> b & 1, 1);
        return *this;
    }
};

// Half float bits to a float, exactly.
inline float bc_half_to_float(uint16_t h)
{
    const int exponent = (h >> 10) & 31, mantissa = h & 1023;
    float v;
    if (exponent == 31) v = mantissa ? __builtin_nanf("") : __builtin_inff();
    else if (exponent) v = __builtin_ldexpf(float(1024 + mantissa), exponent - 25);
    else v = __builtin_ldexpf(float(mantissa), -24);
    return (h & 0x8000) ? -v : v;
}
