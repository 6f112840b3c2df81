// Shared body of the BMP, TGA and PCX fuzz targets: whatever loads from memory is read to
// its last byte.
//
// Inputs whose header asks for more than 16 MiB of output are skipped so that a run spends
// its time parsing and decoding, not zeroing huge buffers; the side limits still apply.
#pragma once

#include "fuzz_input.h"

#include <cstdint>
#include <cstdlib>

inline uint32_t fuzz_u16(const uint8_t* data, size_t size, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 2; ++i)
        if (at + i < size) v |= uint32_t(data[at + i]) << (8 * i);
    return v;
}

inline int fuzz_load(const uint8_t* data, size_t size, uint64_t pixels_asked)
{
    if (pixels_asked * 4 > (16u << 20)) return 0;
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, components = 0, format = 0;
    const int result = fuzz_load_memory(data, size, pixels, w, h, components, format);
    if (result != IMAGE_OK) {
        if (pixels) std::abort();  // no buffer may be handed over on failure
        return 0;
    }
    if (!pixels || w == 0 || h == 0 || w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE ||
        components < 1 || components > 4)
        std::abort();
    // Touch the last byte so a short buffer shows under the sanitizer. Bytes with a DDS
    // signature go to the DDS loader, whose first level is DXT blocks.
    const uint32_t kind = image_kind(format);
    size_t bytes;
    if (kind != IMAGE_PLAIN) {
        bytes = size_t(dxt_level_bytes(w, h, kind));
    } else {
        bytes = (format & IMAGE_MIPMAPS) ? mip_chain_size(w, h, components)
                                         : size_t(w) * h * components;
    }
    volatile unsigned char last = pixels[bytes - 1];
    (void)last;
    std::free(pixels);
    return 0;
}
