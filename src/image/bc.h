// BC4, BC5, BC6H and BC7 blocks (the RGTC and BPTC formats) to texels.
//
// Every 16 bytes are a block of 4 x 4 texels, reserved modes included: a reserved BC7
// mode gives transparent black, a reserved BC6H mode black. The values are those of the
// graphics APIs' decode, bit for bit. The level decoders write plain 8-bit pixels:
//   BC4: 1 component (red, read as grey), BC5: 3 (red, green and a blue of 0, since two
//   components mean grey and alpha to the library's callers), BC6H: 3, BC7: 4.
// Signed BC4/BC5 values v (-127..127, the stored -128 reads as -127) become the bytes
// of (v / 127 + 1) x 127.5 rounded, the library's normal-map encoding (0 reads 128).
// BC6H half floats are clamped to 0..1 and scaled by 255, truncated, as Pillow does.
// The native decoders keep what 8 bits cannot: signed bytes and half floats.
#pragma once

#include <cstddef>
#include <cstdint>

enum BcFormat : uint32_t {
    BC4_UNORM,
    BC4_SNORM,
    BC5_UNORM,
    BC5_SNORM,
    BC6H_UF16,
    BC6H_SF16,
    BC7_UNORM,
};

// Components of a format's plain pixels: 1, 3 or 4.
uint32_t bc_components(BcFormat format);
// Bytes of one block: 8 for BC4, 16 for the others.
uint32_t bc_block_bytes(BcFormat format);
// Bytes of one level of blocks: ceil(w / 4) x ceil(h / 4) blocks.
uint64_t bc_level_bytes(BcFormat format, uint32_t width, uint32_t height);

// One block's texels, row by row.
// BC4: one channel of 8-bit values; signed formats give two's-complement bytes.
void bc4_block(const unsigned char* block, bool snorm, unsigned char out[16]);
// BC6H: red, green and blue as half-float bit patterns.
void bc6h_block(const unsigned char* block, bool sf16, uint16_t out[48]);
// BC6H as plain bytes: each half clamped to 0..1 and scaled by 255, truncated.
void bc6h_block_plain(const unsigned char* block, bool sf16, unsigned char out[48]);
// BC7: red, green, blue and alpha.
void bc7_block(const unsigned char* block, unsigned char out[64]);

// Decodes one level of `format` into width x height plain pixels at `dst`
// (bc_components(format) bytes each, rows with no gap) and moves `src` past the
// bc_level_bytes it read, which it must hold. Edge tiles are clipped to the level.
void decode_bc_level(BcFormat format, unsigned char* dst, const unsigned char*& src,
                     uint32_t width, uint32_t height);

// The same level as a GPU holds it: BC4/BC5 as bytes (signed ones in two's complement,
// -127..127), BC6H as three half floats per texel (`dst` then takes 6 bytes a texel),
// BC7 as RGBA bytes.
void decode_bc_level_native(BcFormat format, void* dst, const unsigned char*& src,
                            uint32_t width, uint32_t height);

// The SSSE3 level loops of BC4/BC5 (plain, or native with `native`): false, touching
// nothing, where the processor has none or the format is another.
bool rgtc_level_fast(BcFormat format, bool native, unsigned char* dst, const unsigned char*& src,
                     uint32_t width, uint32_t height);
// Test seam: false makes the level decoders use their portable loops instead of the SSSE3
// ones (both write the same bytes). Returns whether the SSSE3 loops exist on this machine.
bool bc_allow_fast_path(bool allow);
// Whether the vector loops may run (the seam above); asked by the block decoders.
bool bc_fast_path_allowed();
