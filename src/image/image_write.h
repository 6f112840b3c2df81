// The image library's write side: plain 8-bit pixels as BMP or TGA files, for imgtool.
// Internal, not installed; PNG files are written by png_writer.h.
#pragma once

#include <cstdint>
#include <vector>

// pixels holds height rows of width * components bytes (1 L, 2 LA, 3 RGB, 4 RGBA), top
// row first. Grey becomes an 8-bit grey file, RGB 24 bits, anything with alpha 32 bits.
// Empty for sizes or component counts the formats cannot hold.
std::vector<uint8_t> encode_bmp(const unsigned char* pixels, uint32_t width, uint32_t height,
                                uint32_t components);
std::vector<uint8_t> encode_tga(const unsigned char* pixels, uint32_t width, uint32_t height,
                                uint32_t components);

// Encode and write to path, creating or truncating it. False on failure with errno set
// (EINVAL for pixels the format cannot hold); a write that fails part-way removes the
// regular file it left.
bool write_bmp(const char* path, const unsigned char* pixels, uint32_t width, uint32_t height,
               uint32_t components);
bool write_tga(const char* path, const unsigned char* pixels, uint32_t width, uint32_t height,
               uint32_t components);
