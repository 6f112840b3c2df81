// libFuzzer target for load_jpeg: under the default limits, then under small ones, where
// whatever loads must fit them with its file; and from memory turned by its Exif block.
#include "fuzz_input.h"
#include "image/image.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr uint32_t kSmallSide = 1024;
constexpr uint64_t kSmallBytes = 2u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzz_write_input("jpeg", data, size);
    if (!path) return 0;

    fuzz_load_and_touch(load_jpeg, path);

    // Turned as its Exif block says, through the same decoder from memory.
    {
        ImageLoadOptions options;
        options.exif_orientation = true;
        options.strict = (size & 1) != 0;
        unsigned char* pixels = nullptr;
        uint32_t width = 0, height = 0, components = 0, format = 0;
        if (load_image_memory(data, size, options, pixels, width, height, components, format) == IMAGE_OK) {
            // Touch the last byte, so a short buffer shows under the sanitizer.
            if (!pixels || width == 0 || height == 0) std::abort();
            volatile unsigned char last = pixels[size_t(width) * height * components - 1];
            (void)last;
            std::free(pixels);
        } else if (pixels) {
            std::abort();
        }
    }

    image_set_limits(kSmallSide, kSmallBytes);
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    const int result = load_jpeg(path, pixels, width, height, components, format);
    image_set_limits(0, 0);
    if (result != IMAGE_OK) {
        if (pixels) std::abort();
        return 0;
    }
    if (width > kSmallSide || height > kSmallSide ||
        uint64_t(width) * height * components + size > kSmallBytes)
        std::abort();
    std::free(pixels);
    return 0;
}
