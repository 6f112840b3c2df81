// DXT (S3TC) block decoding for buffers that load_dds delivers, and what load_dds adds
// beside the common loader signature.
//
// decompress_dxt expands 5-6-5 colours by shifting only (full intensity is 248, 252, 248)
// and rounds its palette in integers, so its bytes differ slightly from other decoders;
// the texture library asks for the drivers' expansion instead.
// No GL here; the upload decides whether blocks go to the driver or through here.
#pragma once

#include <cstdint>

#include "spotlights/image.h"

// How 5- and 6-bit colours and DXT3's 4-bit alpha become bytes: by shifting (31 gives 248,
// decompress_dxt's rule) or by replicating their high bits below them (31 gives 255), as
// GL drivers do.
enum DxtExpansion : uint32_t { DXT_SHIFT = 0, DXT_REPLICATE = 1 };

// Decodes one level of blocks of `kind` (IMAGE_DXT1/3/5) into `dst`, which must hold
// width x height x components bytes, and moves `src` past the ceil(w/4) x ceil(h/4) blocks
// read; `src` must hold them. Tiles at the right and bottom edges are clipped to the level.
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

// Test seam: false makes decode_dxt_level use its portable loop instead of the SSSE3 one
// (both write the same bytes). Returns whether the SSSE3 loop exists on this machine.
bool dxt_allow_fast_path(bool allow);
