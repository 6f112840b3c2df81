// The integer hash the benchmark pictures take their noise from, so that every input is
// the same from run to run.
#pragma once

#include <cstdint>

inline uint32_t mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    return h ^ (h >> 16);
}
