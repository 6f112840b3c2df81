// A test's picture: an ImageBuffer made from a list of bytes, and its plain bytes back.
// The buffer is the ImageBuffer's, so a function that replaces it may be handed `pixels`.
#pragma once

#include <spotlights/image.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace support {

struct Image : ImageBuffer {
    Image() = default;
    // A malloc'd copy of `bytes`; one byte at least, so an empty picture has a buffer.
    Image(uint32_t w, uint32_t h, uint32_t c, const std::vector<unsigned char>& bytes,
          uint32_t f = IMAGE_PLAIN)
        : ImageBuffer(static_cast<unsigned char*>(std::malloc(bytes.size() ? bytes.size() : 1)),
                      w, h, c, f)
    {
        if (!bytes.empty()) std::memcpy(pixels, bytes.data(), bytes.size());
    }

    // The plain pixels, width x height x components bytes.
    std::vector<unsigned char> bytes() const
    {
        return std::vector<unsigned char>(pixels, pixels + level_bytes());
    }
};

}  // namespace support
