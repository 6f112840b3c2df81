// libFuzzer target for load_jpeg.
#include "fuzz_input.h"
#include "image/image.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzz_write_input("jpeg", data, size);
    if (!path) return 0;

    fuzz_load_and_touch(load_jpeg, path);
    return 0;
}
