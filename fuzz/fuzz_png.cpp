// libFuzzer target for PNG bytes through load_image_memory.
//
// Most inputs get their chunk CRCs recomputed first, so mutations reach the decoder
// instead of stopping at libpng's CRC check; inputs whose last byte is odd keep theirs.
#include "fuzz_input.h"
#include <spotlights/image.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void fix_crcs(std::vector<unsigned char>& png)
{
    for (size_t p = 8; p + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[p]) << 24 | uint32_t(png[p + 1]) << 16 |
                                uint32_t(png[p + 2]) << 8 | png[p + 3];
        if (length > png.size() - p - 12) break;
        const uLong crc = crc32(0, &png[p + 4], uInt(length + 4));
        unsigned char* out = &png[p + 8 + length];
        out[0] = static_cast<unsigned char>(crc >> 24);
        out[1] = static_cast<unsigned char>(crc >> 16);
        out[2] = static_cast<unsigned char>(crc >> 8);
        out[3] = static_cast<unsigned char>(crc);
        p += 12 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> bytes(data, data + size);
    if (size > 0 && (data[size - 1] & 1) == 0) fix_crcs(bytes);

    fuzz_load_and_touch(bytes.data(), bytes.size());
    return 0;
}
