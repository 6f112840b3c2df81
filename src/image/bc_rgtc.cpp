// BC4 and BC5 (RGTC) blocks: one or two channels of eight-value palettes, as DXT5 alpha.
//
// The palette divides in integers and truncates toward zero, as Mesa's and Pillow's
// decoders do; signed endpoints are the stored bytes, and a -128 that comes out reads as
// -127, the one value of -1.
#include "image/bc.h"

#include <cstring>

namespace {

inline uint64_t le48(const unsigned char* p)
{
    return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 |
           uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40;
}

template <typename T>
void palette(int e0, int e1, T lo, T hi, int* out)
{
    out[0] = e0;
    out[1] = e1;
    if (e0 > e1) {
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
        for (int& v : values)
            if (v < -127) v = -127;
    } else {
        palette(int(block[0]), int(block[1]), 0, 255, values);
    }
    uint64_t bits = le48(block + 2);
    for (int k = 0; k < 16; ++k, bits >>= 3) out[k] = (unsigned char)(values[bits & 7] & 0xFF);
}
