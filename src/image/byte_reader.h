// Bounds-checked reading of little-endian fields from a file held in memory, and the
// one-read loading of a whole file that the simple loaders parse from.
//
// Every read past the end gives 0, so a truncated header reads as zeros and never
// outside the data. Header-only; no allocation except in read_whole_file.
#pragma once

#include "image/image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct ByteReader {
    const unsigned char* data = nullptr;
    size_t size = 0;

    uint8_t u8(size_t at) const { return at < size ? data[at] : 0; }
    uint16_t u16(size_t at) const { return uint16_t(u8(at) | u8(at + 1) << 8); }
    uint32_t u32(size_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }
    int16_t s16(size_t at) const { return int16_t(u16(at)); }
    int32_t s32(size_t at) const { return int32_t(u32(at)); }
    // Bytes present from `at` on, 0 when `at` is at or past the end.
    size_t left(size_t at) const { return at < size ? size - at : 0; }
};

// Reads the whole file with one fread into a malloc buffer the caller frees.
// IMAGE_CANNOT_OPEN when it cannot be opened, IMAGE_UNSUPPORTED for a file above
// IMAGE_MAX_BYTES, IMAGE_DECODE_FAILED when the buffer cannot be allocated. An empty file
// gives IMAGE_OK with a null buffer and size 0.
inline int read_whole_file(const char* path, unsigned char*& data, size_t& size)
{
    data = nullptr;
    size = 0;
    FILE* file = std::fopen(path, "rb");
    if (!file) return IMAGE_CANNOT_OPEN;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return IMAGE_CANNOT_OPEN;
    }
    if (uint64_t(length) > IMAGE_MAX_BYTES) {
        std::fclose(file);
        return IMAGE_UNSUPPORTED;
    }
    if (length == 0) {
        std::fclose(file);
        return IMAGE_OK;
    }
    data = static_cast<unsigned char*>(std::malloc(size_t(length)));
    if (!data) {
        std::fclose(file);
        return IMAGE_DECODE_FAILED;
    }
    // A file that shrank meanwhile is simply shorter.
    size = std::fread(data, 1, size_t(length), file);
    std::fclose(file);
    return IMAGE_OK;
}

// True when width x height x components fits the library's limits: both sides 1 to
// IMAGE_MAX_SIDE and the buffer at most IMAGE_MAX_BYTES.
inline bool image_size_allowed(uint32_t width, uint32_t height, uint32_t components)
{
    if (width == 0 || height == 0 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE)
        return false;
    return uint64_t(width) * height * components <= IMAGE_MAX_BYTES;
}
