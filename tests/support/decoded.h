// One decode through a loader for the PNG and JPEG tests, checking on the way that a
// failed load clears the caller's pixel pointer.
#pragma once

#include <spotlights/image.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace scratch {

struct Decoded : ImageBuffer {
    int result = -1;
    Decoded() { format = 99; }
};

using Loader = int (*)(const char*, unsigned char*&, uint32_t&, uint32_t&, uint32_t&, uint32_t&);

inline void decode_with(Loader loader, const std::string& file, Decoded& d)
{
    d.pixels = reinterpret_cast<unsigned char*>(&d);  // must come back null on failure
    d.result = loader(file.c_str(), d.pixels, d.width, d.height, d.components, d.format);
    if (d.result != IMAGE_OK && d.pixels == reinterpret_cast<unsigned char*>(&d)) {
        ADD_FAILURE() << "pixels not cleared on failure";
        d.pixels = nullptr;
    }
}

}  // namespace scratch
