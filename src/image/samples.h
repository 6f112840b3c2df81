// Loaded images at other sample types than 8 bits: component conversion at 16 bits and in
// floats, and the widening of a load to the sample type the caller asked for.
#pragma once

#include <cstdint>

// `count` 8-bit pixels of `from` components as `to` components (1 to 4): grey =
// (77 R + 150 G + 29 B) >> 8, alpha 255 when added, dropped when not asked for.
void convert_pixels_8(unsigned char* dst, uint32_t to, const unsigned char* src, uint32_t from, uint64_t count);

// Gives a plain 16-bit or float image `wanted` components (1 to 4), as load_image_ex does
// for 8-bit samples: grey = (77 R + 150 G + 29 B) / 256, alpha full when added.
int convert_wide_components(uint32_t wanted, unsigned char*& pixels, uint32_t width, uint32_t height,
                            uint32_t& components, uint32_t format);

// Widens a loaded image to `wanted` (IMAGE_SAMPLES_16 or IMAGE_SAMPLES_FLOAT), decompressing
// DXT data first; samples already at the type stay as they are. Never narrows: a load
// gives at most the type asked for.
int widen_samples(uint32_t wanted, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                  uint32_t& components, uint32_t& format);
