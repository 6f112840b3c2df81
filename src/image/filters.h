// Image filters that replace a pixel buffer: a window filter driven by a kernel (with the
// height-map-to-normal kernel), grey conversion and resampling.
//
// Every operation takes the buffer and its sides by reference, builds its result in a new
// malloc buffer and frees the old one. When a request is refused or memory runs out the
// image is left exactly as it was. Integer fixed-point arithmetic throughout.
#pragma once

#include <cstdint>

// Writes output pixels for one window at `out` and returns how many it wrote.
// `window` holds (left + 1 + right) x (top + 1 + bottom) source pixels, top row first.
using FilterKernel = uint32_t (*)(unsigned char* out, const unsigned char* window, int32_t user);

enum : uint32_t {
    BORDER_CLAMP = 0,  // outside coordinates take the nearest edge pixel
    BORDER_WRAP = 1,   // outside coordinates wrap around to the other side
};

enum : uint32_t {
    RESIZE_NEAREST = 0,
    RESIZE_BILINEAR = 1,  // 8-bit fractions; the last row blends 1/256 of the row above
    RESIZE_CUBIC = 2,     // 7-bit fractions, cubic convolution with a = -1, clamped;
                          // positions outside the image repeat the edge pixel
};

// Calls `kernel` once per source pixel in row order and replaces the image by the
// newWidth x newHeight x newComponents bytes the kernels wrote. A kernel must not write
// past the output: calls stop once it is full, and output no kernel reached is zero.
// Borders other than BORDER_WRAP clamp. Nothing happens for a zero side or component count,
// a buffer above IMAGE_MAX_BYTES, or a failed allocation.
void filter_image(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                  uint32_t& components, FilterKernel kernel, uint32_t left, uint32_t top,
                  uint32_t right, uint32_t bottom, uint32_t border, uint32_t newWidth,
                  uint32_t newHeight, uint32_t newComponents, int32_t user);

// Kernel for a 3 x 3 window of a 1-component height map: one 3-byte normal
// (x from the left-minus-right slope, y from upper-minus-lower, z up), returns 1.
// A flat window gives (127, 127, 255). `user` is ignored.
uint32_t height_to_normal(unsigned char* out, const unsigned char* window, int32_t user);

// Replaces a 3- or 4-component image by its luminance (77 R + 151 G + 28 B + 128) >> 8,
// one component. IMAGE_TOO_FEW_COMPONENTS for 1 or 2 components, IMAGE_DECODE_FAILED when
// the new buffer cannot be allocated; both leave the image untouched.
int convert_to_grey(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                    uint32_t& components);

// Resamples to newWidth x newHeight with the same components; first and last output rows
// and columns land on the first and last source ones. A new side of 1 samples source
// position 0. Modes other than RESIZE_NEAREST and RESIZE_CUBIC resample bilinearly.
// Nothing happens for a zero side or component count, a side above IMAGE_MAX_SIDE,
// a buffer above IMAGE_MAX_BYTES, or a failed allocation.
void resize_image(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                  uint32_t& components, uint32_t newWidth, uint32_t newHeight, uint32_t mode);

// Fixed-point cubic through p1 (t = 0) towards p2 (t = 128), t in 0..127; not clamped,
// so it overshoots at edges: (0, 255, 255, 0, 64) is 318. 64-bit intermediates.
int32_t cubic_interpolate(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t);
