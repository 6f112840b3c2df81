// SSE2 loops for the two normal-map operations: Sobel normals of a height map and the
// normalised mean of 2x2 normals for mip levels. Each writes exactly the bytes of its
// portable loop (height_to_normal, and the mip filter's per-texel loop); SSE2 is part of
// every x86-64 processor, so nothing is chosen at run time. Elsewhere they do nothing.
#pragma once

#include <cstddef>

// Which loops the normal-map operations use: the vector ones where built, or the
// portable ones (tests compare the two).
enum NormalLoops { NORMAL_LOOPS_BEST, NORMAL_LOOPS_PORTABLE };
void normal_loops_use(NormalLoops loops);
bool normal_vector_loops();

// Normals of `count` consecutive pixels of a 1-byte height map into 3 bytes each.
// `up`, `mid` and `down` point at the left neighbour of the first pixel in the rows
// above, at and below it, each with count + 2 bytes. Returns how many pixels it did,
// from the first, a multiple of 8; the caller does the rest.
size_t sobel_normals_sse2(unsigned char* out, const unsigned char* up, const unsigned char* mid,
                          const unsigned char* down, size_t count);

// Mip texels of a 3-byte normal map: texel j from the 2x2 block at bytes 6j of rows
// `a` and `c`, both at least 6 * count bytes. Returns how many it did, from the first;
// the caller does the rest.
size_t halve_normals_sse2(unsigned char* dst, const unsigned char* a, const unsigned char* c,
                          size_t count);
