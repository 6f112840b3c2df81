// Bounds-checked reading of little-endian fields from a file held in memory; FileBytes
// (file_bytes.h) holds the file.
//
// Every ByteReader read past the end gives 0, so a truncated header reads as zeros and
// never outside the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Little-endian numbers from bytes already known to be there (a checked row or block);
// ByteReader reads the same numbers with every byte checked.
inline uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }
inline uint64_t le48(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le16(p + 4)) << 32; }
inline uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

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

// Reads a ByteReader front to back; past the end every byte is missing.
struct ByteCursor {
    ByteReader bytes;
    size_t at = 0;

    // The next byte, or -1 at the end.
    int next() { return at < bytes.size ? bytes.data[at++] : -1; }
    // The next two bytes as a little-endian number; 0 when fewer are left, which are
    // passed over.
    uint16_t u16()
    {
        if (bytes.left(at) < 2) {
            at += bytes.left(at);
            return 0;
        }
        at += 2;
        return bytes.u16(at - 2);
    }
    // Copies up to `count` bytes to `out` and returns how many there were.
    size_t read(void* out, size_t count)
    {
        const size_t n = count < bytes.left(at) ? count : bytes.left(at);
        if (n) std::memcpy(out, bytes.data + at, n);
        at += n;
        return n;
    }
};
