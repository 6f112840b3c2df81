// libFuzzer target: PCX bytes through load_image_memory.
#include "fuzz_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inclusive bounds: 0 to 9 gives 10, while 5 to 0 wraps to 4294967292.
    const uint32_t w = fuzz_u16(data, size, 8) - fuzz_u16(data, size, 4) + 1;
    const uint32_t h = fuzz_u16(data, size, 10) - fuzz_u16(data, size, 6) + 1;
    // Oversized or wrapped sides count as 0, so fuzz_load still passes them to the loader.
    const uint64_t asked = (w <= IMAGE_MAX_SIDE && h <= IMAGE_MAX_SIDE) ? uint64_t(w) * h : 0;
    return fuzz_load(data, size, asked);
}
