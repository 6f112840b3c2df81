// libFuzzer target: BMP bytes through load_image_memory.
#include "fuzz_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool core = fuzz_u16(data, size, 14) == 12;
    uint64_t w = fuzz_u16(data, size, 18);
    uint64_t h = core ? fuzz_u16(data, size, 20) : fuzz_u16(data, size, 22);
    if (!core) {
        // 32-bit signed fields; only sides within the limit matter here.
        if (fuzz_u16(data, size, 20) != 0) w = 0;
        const uint32_t high = fuzz_u16(data, size, 24);
        if (high == 0xFFFF) h = 65536 - h;
        else if (high != 0) h = 0;
    }
    return fuzz_load(data, size, w * h);
}
