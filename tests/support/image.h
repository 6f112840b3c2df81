// A picture as the image library hands it over and takes it back: a malloc'd buffer,
// its sides, components and format word. The value owns the buffer and frees whatever
// it holds at the end, so a function that replaces the buffer may be handed `pixels`.
#pragma once

#include "image/image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace support {

struct Image {
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = IMAGE_PLAIN;

    Image() = default;
    // A malloc'd copy of `bytes`; one byte at least, so an empty picture has a buffer.
    Image(uint32_t w, uint32_t h, uint32_t c, const std::vector<unsigned char>& bytes,
          uint32_t f = IMAGE_PLAIN)
        : width(w), height(h), components(c), format(f)
    {
        pixels = static_cast<unsigned char*>(std::malloc(bytes.size() ? bytes.size() : 1));
        if (!bytes.empty()) std::memcpy(pixels, bytes.data(), bytes.size());
    }
    ~Image() { std::free(pixels); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // The plain pixels, width x height x components bytes.
    std::vector<unsigned char> bytes() const
    {
        return std::vector<unsigned char>(pixels, pixels + size_t(width) * height * components);
    }
};

}  // namespace support
