// Radiance HDR reader under the loaders: the header (its format and resolution lines) and
// the pixels as 8-bit, 16-bit or float RGB samples.
#pragma once

#include "image/decode.h"

#include <cstddef>
#include <cstdint>

struct HdrHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    // The file stores `scanlines` runs of `scanlineLength` pixels: rows when yMajor,
    // columns otherwise; each axis runs up or down the picture as the line says.
    bool yMajor = true;
    uint32_t scanlines = 0;
    uint32_t scanlineLength = 0;
    bool slowIncreasing = true;   // scanlines go top to bottom (rows) or left to right (columns)
    bool fastIncreasing = true;   // pixels go left to right (in rows) or top to bottom (in columns)
    size_t dataAt = 0;            // first byte after the resolution line
};

// IMAGE_OK with the header, or IMAGE_UNSUPPORTED with the reason set.
int hdr_read_header(const ByteReader& in, HdrHeader& header);

// The picture as 3-component RGB of `sampleBytes` bytes a sample: 1 (stb_image's 8-bit
// curve), 2 (the same curve on 0 to 65535) or 4 (the linear floats).
int decode_hdr_samples(const ImageInput& input, uint32_t sampleBytes, unsigned char*& pixels,
                       uint32_t& width, uint32_t& height, uint32_t& components);

int decode_hdr(const ImageInput& input, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format);
