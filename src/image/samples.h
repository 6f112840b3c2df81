// Loaded images at other sample types than 8 bits: component conversion at 16 bits and in
// floats, and the widening of a load to the sample type the caller asked for.
#pragma once

#include <cstdint>

// Pixels of every image (layer, face) a buffer of this format holds, with their chains.
uint64_t pixel_count(uint32_t width, uint32_t height, uint32_t format);

// Blocks of any kind to plain pixels, one DXT image through decompress_dxt (as it always
// has gone), sets and other kinds through decompress_blocks; their refusals say why. Plain
// pixels stay as they are.
int decompress_any_blocks(unsigned char*& pixels, uint32_t& width, uint32_t& height, uint32_t& components,
                          uint32_t& format);

// "N bytes with W components, above the limit of M": a conversion the limits refuse.
int components_refusal(uint64_t bytes, uint32_t wanted);

// `count` pixels of `components` samples of `sampleBytes` (1, 2 or 4) as `wanted`
// components (1 to 4), in a buffer of their own that replaces `pixels`: grey =
// (77 R + 150 G + 29 B) / 256, alpha full when added, dropped when not asked for. The
// limits are the caller's to have checked.
int replace_components(uint32_t wanted, unsigned char*& pixels, uint32_t& components, uint64_t count,
                       uint32_t sampleBytes);

// Gives a plain 16-bit or float image `wanted` components (1 to 4), as load_image_ex does
// for 8-bit samples: grey = (77 R + 150 G + 29 B) / 256, alpha full when added.
int convert_wide_components(uint32_t wanted, unsigned char*& pixels, uint32_t width, uint32_t height,
                            uint32_t& components, uint32_t format);

// Widens a loaded image to `wanted` (IMAGE_SAMPLES_16 or IMAGE_SAMPLES_FLOAT), decompressing
// DXT data first; samples already at the type stay as they are. Never narrows: a load
// gives at most the type asked for.
int widen_samples(uint32_t wanted, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                  uint32_t& components, uint32_t& format);
