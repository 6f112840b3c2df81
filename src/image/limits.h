// The one size rule every loader applies before it allocates, under the calling thread's
// limits (image_set_limits): both sides 1 to image_max_side(), and the output buffer plus
// what the load holds besides it (the file, working rows, tables) at most
// image_max_bytes().
#pragma once

#include <cstdint>

bool image_sides_allowed(uint64_t width, uint64_t height);
bool image_bytes_allowed(uint64_t bytes, uint64_t otherBytes = 0);

// Both parts for a plain buffer of width x height x components.
bool image_size_allowed(uint32_t width, uint32_t height, uint32_t components, uint64_t otherBytes = 0);

// IMAGE_UNSUPPORTED with "<name>: 19000 pixels wide, above the limit of 16384" (or high,
// or "a side of 0 pixels") for sides the calling thread's limits refuse.
int image_fail_sides(const char* name, uint64_t width, uint64_t height);
// IMAGE_UNSUPPORTED with "<name>: needs N bytes, above the limit of M".
int image_fail_bytes(const char* name, uint64_t bytes);

// The reason for a size image_size_allowed refuses, as IMAGE_UNSUPPORTED.
int image_size_refusal(const char* name, uint32_t width, uint32_t height, uint32_t components,
                       uint64_t otherBytes = 0);
