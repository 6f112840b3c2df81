// libFuzzer target for load_jpeg.
#include "fuzz_input.h"
#include "image/image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzz_write_input("jpeg", data, size);
    if (!path) return 0;

    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    const int result = load_jpeg(path, pixels, width, height, components, format);
    if (result == IMAGE_OK) {
        // Touch every byte so a short buffer shows up under the sanitizer.
        volatile unsigned sum = 0;
        for (size_t i = 0; i < size_t(width) * height * components; ++i) sum = sum + pixels[i];
        std::free(pixels);
    } else if (pixels) {
        std::abort();  // a failed load must not hand over a buffer
    }
    return 0;
}
