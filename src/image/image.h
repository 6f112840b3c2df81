// Image files to pixel buffers: result codes, the format word and the loaders.
//
// Buffer convention: rows top to bottom, no row padding, `components` bytes per pixel
// (1 L, 2 LA, 3 RGB, 4 RGBA). The buffer comes from malloc and belongs to the caller
// on IMAGE_OK; on any other result no buffer is handed over.
#pragma once

#include <cstdint>

enum : uint32_t {
    IMAGE_PLAIN = 0,
    IMAGE_DXT1 = 1,
    IMAGE_DXT3 = 2,
    IMAGE_DXT5 = 3,
    IMAGE_MIPMAPS = 0x80000000u,
};

// Low 31 bits of the format word.
inline uint32_t image_kind(uint32_t format) { return format & ~IMAGE_MIPMAPS; }

enum : int {
    IMAGE_OK = 0,
    IMAGE_CANNOT_OPEN = 1,
    IMAGE_UNSUPPORTED = 2,
    IMAGE_DECODE_FAILED = 3,
    IMAGE_TOO_FEW_COMPONENTS = 4,
};

// Ceilings of the limits applied to every file before anything is allocated.
constexpr uint32_t IMAGE_MAX_SIDE = 16384;
constexpr uint64_t IMAGE_MAX_BYTES = uint64_t(1) << 30;

// The limits the loaders obey on the calling thread: the longest side and the most bytes
// one load may allocate in all (file data, output and decoder memory together). They start
// at the ceilings; values above a ceiling, or 0, mean the ceiling.
void image_set_limits(uint32_t max_side, uint64_t max_bytes);
uint32_t image_max_side();
uint64_t image_max_bytes();

// Name of a result code ("IMAGE_OK", ...), for messages.
const char* image_result_name(int result);

int load_image(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format);

int load_tga(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
int load_pcx(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
int load_bmp(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
int load_jpeg(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
              uint32_t& components, uint32_t& format);
int load_png(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
int load_gif(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
int load_dds(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
