// Image filters that replace a pixel buffer: the window filter, the normal-map kernel, grey
// conversion and resampling are declared in the public header; this adds the interpolation
// they share. Integer fixed-point arithmetic throughout.
#pragma once

#include <cstdint>

#include "spotlights/image.h"

// Fixed-point cubic through p1 (t = 0) towards p2 (t = 128), t in 0..127; not clamped,
// so it overshoots at edges: (0, 255, 255, 0, 64) is 318. 64-bit intermediates.
int32_t cubic_interpolate(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t);
