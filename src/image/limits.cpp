// Per-thread loader limits, so one caller can ask for less without affecting another.
#include "image/image.h"

namespace {

thread_local uint32_t g_max_side = IMAGE_MAX_SIDE;
thread_local uint64_t g_max_bytes = IMAGE_MAX_BYTES;

}  // namespace

void image_set_limits(uint32_t max_side, uint64_t max_bytes)
{
    g_max_side = (max_side == 0 || max_side > IMAGE_MAX_SIDE) ? IMAGE_MAX_SIDE : max_side;
    g_max_bytes = (max_bytes == 0 || max_bytes > IMAGE_MAX_BYTES) ? IMAGE_MAX_BYTES : max_bytes;
}

uint32_t image_max_side() { return g_max_side; }
uint64_t image_max_bytes() { return g_max_bytes; }
