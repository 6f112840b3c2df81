// The decoders of the DXT1, DXT3 and DXT5 rows of the block-kind table (dxt.h): one level
// of blocks into plain pixels, with SSSE3 loops where the CPU has them and portable ones
// everywhere else; both write the same bytes.
#pragma once

#include <cstdint>

// How 5- and 6-bit colours and DXT3's 4-bit alpha become bytes: by shifting (31 gives 248,
// decompress_dxt's rule) or by replicating their high bits below them (31 gives 255), as
// GL drivers do.
enum DxtExpansion : uint32_t { DXT_SHIFT = 0, DXT_REPLICATE = 1 };

// One level of ceil(w/4) x ceil(h/4) blocks from `src` into `dst` (width x height x
// components bytes), `src` moved past them; components 3 or 4, anything else writes
// nothing and leaves `src` where it was.
void decode_dxt1_level(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height,
                       uint32_t components, DxtExpansion expansion);
void decode_dxt3_level(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height,
                       uint32_t components, DxtExpansion expansion);
void decode_dxt5_level(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height,
                       uint32_t components, DxtExpansion expansion);

// Test seam: false makes the decoders use their portable loops instead of the SSSE3 ones
// (both write the same bytes). Returns whether the SSSE3 loops exist on this machine.
bool dxt_allow_fast_path(bool allow);
