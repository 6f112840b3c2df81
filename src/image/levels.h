// The sides of a mip chain: each level halves each side that is still above 1, down to
// and including 1 x 1. The one rule for every chain the libraries build, load or upload.
#pragma once

#include <cstdint>

// The side of the next level down.
constexpr uint32_t next_level(uint32_t side) { return side > 1 ? side / 2 : 1; }

// Levels of a whole chain from width x height down to 1 x 1 (1 for a 1 x 1 image).
constexpr uint32_t level_count(uint32_t width, uint32_t height)
{
    uint32_t levels = 1;
    for (uint32_t side = width > height ? width : height; side > 1; side /= 2) ++levels;
    return levels;
}
