// libFuzzer target for JPEG bytes through load_image_memory: under the default limits, then
// under small ones, where whatever loads must fit them with its file; turned by its Exif
// block; and on three threads, which must give the one-thread result (code, reason,
// bytes), restart markers or not.
#include "fuzz_input.h"
#include <spotlights/image.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t SMALL_SIDE = 1024;
constexpr uint64_t SMALL_BYTES = 2u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_load_and_touch(data, size);

    // Turned as its Exif block says, through the same decoder from memory.
    {
        ImageLoadOptions options;
        options.exif_orientation = true;
        options.strict = (size & 1) != 0;
        unsigned char* pixels = nullptr;
        uint32_t width = 0, height = 0, components = 0, format = 0;
        if (load_image_memory(data, size, options, pixels, width, height, components, format) == IMAGE_OK) {
            if (!pixels || width == 0 || height == 0) std::abort();
            // Touch the last byte of plain pixels, so a short buffer shows under the sanitizer.
            if (image_kind(format) == IMAGE_PLAIN && !(format & IMAGE_MIPMAPS)) {
                volatile unsigned char last = pixels[size_t(width) * height * components - 1];
                (void)last;
            }
            std::free(pixels);
        } else if (pixels) {
            std::abort();
        }
    }

    // On one thread and on three.
    {
        unsigned char* one = nullptr;
        unsigned char* three = nullptr;
        uint32_t w1 = 0, h1 = 0, c1 = 0, f1 = 0, w3 = 0, h3 = 0, c3 = 0, f3 = 0;
        const int r1 = load_image_memory(data, size, ImageLoadOptions{}, one, w1, h1, c1, f1);
        const std::string reason1 = image_failure_reason();
        ImageLoadOptions bands;
        bands.threads = 3;
        const int r3 = load_image_memory(data, size, bands, three, w3, h3, c3, f3);
        if (r1 != r3 || reason1 != image_failure_reason()) std::abort();
        if (r1 == IMAGE_OK) {
            if (w1 != w3 || h1 != h3 || c1 != c3 || f1 != f3) std::abort();
            if (image_kind(f1) == IMAGE_PLAIN && !(f1 & IMAGE_MIPMAPS) &&
                std::memcmp(one, three, size_t(w1) * h1 * c1) != 0)
                std::abort();
        }
        std::free(one);
        std::free(three);
    }

    image_set_limits(SMALL_SIDE, SMALL_BYTES);
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    const int result = fuzz_load_memory(data, size, pixels, width, height, components, format);
    image_set_limits(0, 0);
    if (result != IMAGE_OK) {
        if (pixels) std::abort();
        return 0;
    }
    // Other formats the signature picks count their memory their own way.
    const bool jpeg = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    if (jpeg && (width > SMALL_SIDE || height > SMALL_SIDE ||
                 uint64_t(width) * height * components + size > SMALL_BYTES))
        std::abort();
    std::free(pixels);
    return 0;
}
