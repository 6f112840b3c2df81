// libFuzzer target for what a load gives beyond 8-bit pixels: each input's colour
// information with its ICC profile (PNG chunks, JPEG markers, DDS headers, ICC tags), and
// the input loaded at 16 bits and in floats, read to the last byte. A failed call must
// hand nothing over. The byte limit is lowered so that large pictures are refused quickly.
#include "fuzz_input.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    image_set_limits(0, 64u << 20);
    ImageColour colour;
    if (image_colour_info_memory(data, size, true, colour) == IMAGE_OK && colour.icc_profile) {
        volatile unsigned char last = colour.icc_profile[colour.icc_profile_size - 1];
        (void)last;
    }
    if (colour.icc_profile && !colour.has_icc_profile) std::abort();
    for (uint32_t samples : {uint32_t(IMAGE_SAMPLES_16), uint32_t(IMAGE_SAMPLES_FLOAT)}) {
        ImageLoadOptions options;
        options.samples = samples;
        options.colour = &colour;
        ImageBuffer image;
        if (load_image_memory(data, size, options, image) != IMAGE_OK) {
            if (image.pixels) std::abort();
            continue;
        }
        if (image_samples(image.format) != samples || image_kind(image.format) != IMAGE_PLAIN) std::abort();
        const size_t bytes = image.level_bytes() * image_count(image.format);
        volatile unsigned char last = image.pixels[bytes - 1];
        (void)last;
    }
    return 0;
}
