// DXT block encoding and the completion of a DDS mip chain that stops short of 1 x 1.
#pragma once

#include <cstdint>

// Encodes width x height RGBA pixels into ceil(w/4) x ceil(h/4) blocks of `kind`
// (IMAGE_DXT1/3/5; anything else writes nothing). DXT1 ignores alpha.
void encode_dxt_level(unsigned char* dst, const unsigned char* rgba, uint32_t width,
                      uint32_t height, uint32_t kind);

// Working memory complete_dxt_chain takes for a chain whose first `stored` levels exist.
uint64_t dxt_chain_completion_bytes(uint32_t width, uint32_t height, uint32_t stored);

// `chain` holds a whole chain's blocks down to 1 x 1, of which the first `stored` levels
// (1 or more) are filled: fills the rest, each level the 2x2 box filter of the decode of
// the one above, encoded as `kind`. False when the working memory cannot be had.
bool complete_dxt_chain(unsigned char* chain, uint32_t width, uint32_t height, uint32_t kind,
                        uint32_t stored);
