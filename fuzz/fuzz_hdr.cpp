// libFuzzer target for the Radiance HDR loader: each input is loaded from memory at 8 bits,
// 16 bits and in floats, and read to its last byte; a failed load must hand nothing over.
// The byte limit is lowered so that headers claiming large pictures are refused quickly
// instead of zeroing them; the limit checks themselves are the unit tests'.
#include "fuzz_input.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    image_set_limits(0, 64u << 20);
    for (uint32_t samples : {uint32_t(IMAGE_SAMPLES_8), uint32_t(IMAGE_SAMPLES_16), uint32_t(IMAGE_SAMPLES_FLOAT)}) {
        ImageLoadOptions options;
        options.samples = samples;
        ImageBuffer image;
        if (load_image_memory(data, size, options, image) != IMAGE_OK) {
            if (image.pixels) std::abort();
            continue;
        }
        if (image_samples(image.format) != samples) std::abort();
        volatile unsigned char last = image.pixels[image.level_bytes() - 1];
        (void)last;
    }
    return 0;
}
