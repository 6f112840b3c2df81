// The encoders of the DXT1, DXT3 and DXT5 rows of the block-kind table (dxt.h), for the
// mip levels a DDS file leaves out, and the 2x2 box filter the chain completion uses.
#pragma once

#include <cstdint>

// One block of the kind from 16 RGBA pixels (4 rows of 4).
void encode_dxt1_block(unsigned char* block, const unsigned char* rgba);
void encode_dxt3_block(unsigned char* block, const unsigned char* rgba);
void encode_dxt5_block(unsigned char* block, const unsigned char* rgba);

// The next level of w x h RGBA pixels into `dst`: the 2x2 rounded mean; a side of 1 counts
// each pixel twice, an odd side drops its last pixel.
void halve_rgba(unsigned char* dst, const unsigned char* src, uint32_t w, uint32_t h);
