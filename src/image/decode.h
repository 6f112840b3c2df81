// The per-format decoders under the loaders: each reads one format from bytes in memory.
// load_x(path) reads the file whole (a stream to its end) and hands it to decode_x;
// load_image_memory hands the caller's bytes to the same decoder. Each is reached through
// its row of formats.h, which has checked the format's signature where the row names one;
// no decoder checks it again.
#pragma once

#include "image/file_bytes.h"

struct ImageInput {
    ByteReader bytes;
    // The file read for this load, null for the caller's memory. Its first bytes are
    // `bytes`; for a decoder that asked for only those (DDS), it copies out or reads in
    // the rest.
    FileBytes* file = nullptr;
    // Stop where the output would be allocated, with the out-parameters a load gives.
    bool infoOnly = false;
    // ImageLoadOptions::exif_orientation and ::strict, for the decoders that honour them.
    bool exif_orientation = false;
    bool strict = false;
    // ImageLoadOptions::samples: the decoders that read deeper data give up to that type.
    uint32_t samples = IMAGE_SAMPLES_8;
    // ImageLoadOptions::blocks and ::all_layers, for the texture containers.
    bool blocks = false;
    bool allLayers = false;
    // ImageLoadOptions::threads: the decoders that can split their work may use as many.
    uint32_t threads = 1;
};

using ImageDecoder = int (*)(const ImageInput& in, unsigned char*& pixels, uint32_t& width,
                             uint32_t& height, uint32_t& components, uint32_t& format);

int decode_tga(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format);
int decode_pcx(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format);
int decode_bmp(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format);
int decode_jpeg(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                uint32_t& components, uint32_t& format);
int decode_png(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format);
int decode_gif(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format);
int decode_dds(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format);
int decode_ktx(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format);
int decode_ktx2(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                uint32_t& components, uint32_t& format);
