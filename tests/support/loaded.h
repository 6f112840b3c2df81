// What one load through a loader gave, kept after its buffer is gone: the result, every
// out-parameter, whether a buffer was handed over, a copy of its bytes and the reason.
#pragma once

#include <spotlights/image.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using Loader = int (*)(const char*, unsigned char*&, uint32_t&, uint32_t&, uint32_t&, uint32_t&);

struct Loaded {
    int result = -1;
    std::vector<uint8_t> pixels;
    bool handedOver = false;
    // 0xDEAD until the loader writes them, so a side it forgot to set shows.
    uint32_t width = 0xDEAD, height = 0xDEAD, components = 0xDEAD, format = 0xDEAD;
    std::string reason;
};

// Loads through `loader`; on IMAGE_OK copies the plain pixels (width x height x components
// bytes) and frees the buffer, so a short buffer shows under the sanitizer. DXT data is
// not copied. A buffer handed over on a failure is left to the leak check.
inline Loaded load_with(Loader loader, const std::string& path)
{
    Loaded r;
    unsigned char* pixels = nullptr;
    r.result = loader(path.c_str(), pixels, r.width, r.height, r.components, r.format);
    r.reason = image_failure_reason();
    r.handedOver = pixels != nullptr;
    if (r.result == IMAGE_OK && pixels) {
        if (image_kind(r.format) == IMAGE_PLAIN)
            r.pixels.assign(pixels, pixels + size_t(r.width) * r.height * r.components);
        std::free(pixels);
    }
    return r;
}
