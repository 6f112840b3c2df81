// Every fuzz input is loaded straight from memory, as load_image_memory reads it: the
// content's signature picks the loader.
#pragma once

#include <spotlights/image.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

inline int fuzz_load_memory(const uint8_t* data, size_t size, unsigned char*& pixels, uint32_t& width,
                            uint32_t& height, uint32_t& components, uint32_t& format)
{
    return load_image_memory(data, size, ImageLoadOptions{}, pixels, width, height, components, format);
}

// Loads the bytes and reads what loads, so a short buffer shows up under the sanitizer; a
// failed load must not hand over a buffer.
inline void fuzz_load_and_touch(const uint8_t* data, size_t size)
{
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    // Null data of any size is refused, never read.
    if (load_image_memory(nullptr, size + 1, ImageLoadOptions{}, pixels, width, height, components,
                          format) != IMAGE_UNSUPPORTED ||
        pixels || image_info_memory(nullptr, size + 1, width, height, components, format) != IMAGE_UNSUPPORTED)
        std::abort();
    if (fuzz_load_memory(data, size, pixels, width, height, components, format) != IMAGE_OK) {
        if (pixels) std::abort();
        return;
    }
    if (image_kind(format) != IMAGE_PLAIN) {
        std::free(pixels);
        return;
    }
    const size_t bytes = (format & IMAGE_MIPMAPS) ? mip_chain_size(width, height, components)
                                                  : size_t(width) * height * components;
    // A small file the signature sends elsewhere (TGA) may claim a huge picture: past
    // 1 MiB only the two ends are read.
    volatile unsigned sum = 0;
    if (bytes <= (1u << 20)) {
        for (size_t i = 0; i < bytes; ++i) sum = sum + pixels[i];
    } else {
        sum = pixels[0] + pixels[bytes - 1];
    }
    std::free(pixels);
}
