// libFuzzer target: TGA bytes through load_image_memory.
#include "fuzz_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint64_t w = fuzz_u16(data, size, 12);
    const uint64_t h = fuzz_u16(data, size, 14);
    // Negative sides are refused before allocation, so only positive ones count.
    const uint64_t asked = (w < 0x8000 && h < 0x8000) ? w * h : 0;
    return fuzz_load(data, size, asked);
}
