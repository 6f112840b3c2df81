// The block kinds of the format word (IMAGE_DXT1, ...), one table row each, and what works
// on blocks of any kind through it: level sizes, decoding a level or a whole buffer,
// encoding a level and completing a chain stored short of 1 x 1. A new kind is a row here
// and its decoder (and encoder, where the library makes levels of it).
//
// decompress_dxt expands 5-6-5 colours by shifting only (full intensity is 248, 252, 248)
// and rounds its palette in integers, so its bytes differ slightly from other decoders;
// the texture library asks for the drivers' expansion instead.
// No GL here; the texture library's own table names the GL formats of each kind.
#pragma once

#include "image/dxt_decode.h"

#include "spotlights/image.h"

#include <cstddef>
#include <cstdint>

// One level of blocks into width x height x components bytes (see dxt_decode.h).
using BlockDecoder = void (*)(unsigned char* dst, const unsigned char*& src, uint32_t width,
                              uint32_t height, uint32_t components, DxtExpansion expansion);
// One block from 16 RGBA pixels (4 rows of 4, 64 bytes).
using BlockEncoder = void (*)(unsigned char* block, const unsigned char* rgba);

struct BlockKind {
    uint32_t kind;           // IMAGE_DXT1, ...
    const char* name;        // as reasons name it: "DXT1"
    uint32_t fourCC[2];      // the DDS pixel format's four-character codes, 0 for none
    uint32_t dxgi[2];        // a DDS DX10 header's DXGI formats, plain and sRGB; 0 for none
    uint32_t blockBytes;     // bytes of one 4 x 4 block
    uint32_t components;     // what a load delivers the blocks as decoding to
    BlockDecoder decode;
    BlockEncoder encode;     // null: the library makes no levels of this kind
};

extern const BlockKind BLOCK_KINDS[];
extern const size_t BLOCK_KIND_COUNT;

// The row of a kind, or null for one the table does not know (IMAGE_PLAIN included).
const BlockKind* block_kind(uint32_t kind);
// The row a DDS four-character code or DXGI format names, or null.
const BlockKind* block_kind_by_four_cc(uint32_t code);
const BlockKind* block_kind_by_dxgi(uint32_t code);

// Decodes one level of blocks of `kind` into `dst`, which must hold width x height x
// components bytes, and moves `src` past the ceil(w/4) x ceil(h/4) blocks read; `src` must
// hold them. Tiles at the right and bottom edges are clipped to the level.
// components 4 writes alpha, 3 writes none (DXT1's transparent entry is then black).
// Any other kind or component count writes nothing and leaves `src` where it was.
void decode_dxt_level(unsigned char* dst, const unsigned char*& src, uint32_t width,
                      uint32_t height, uint32_t components, uint32_t kind,
                      DxtExpansion expansion = DXT_SHIFT);

// decompress_dxt with the expansion given.
int decompress_dxt_as(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                      uint32_t& components, uint32_t& format, DxtExpansion expansion);

// Bytes of a DXT buffer as load_dds hands it over. A chain runs down to 1 x 1 whatever the
// file's stored count says. A single level is width x height bytes (the spare half of a
// DXT1 level stays zero) unless its sides are not whole blocks; then it is exactly its
// blocks.
uint64_t dxt_buffer_bytes(uint32_t width, uint32_t height, uint32_t kind, bool chain);

// Encodes width x height RGBA pixels into ceil(w/4) x ceil(h/4) blocks of `kind`
// (a kind without an encoder writes nothing). DXT1 ignores alpha.
void encode_dxt_level(unsigned char* dst, const unsigned char* rgba, uint32_t width,
                      uint32_t height, uint32_t kind);

// Working memory complete_dxt_chain takes for a chain whose first `stored` levels exist.
uint64_t dxt_chain_completion_bytes(uint32_t width, uint32_t height, uint32_t stored);

// `chain` holds a whole chain's blocks down to 1 x 1, of which the first `stored` levels
// (1 or more) are filled: fills the rest, each level the 2x2 box filter of the decode of
// the one above, encoded as `kind`. False when the working memory cannot be had or the
// kind has no encoder.
bool complete_dxt_chain(unsigned char* chain, uint32_t width, uint32_t height, uint32_t kind,
                        uint32_t stored);
