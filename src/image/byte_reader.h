// Bounds-checked reading of little-endian fields from a file held in memory, the whole-file
// view the simple loaders parse from, and the size limits they apply before allocating.
//
// Every ByteReader read past the end gives 0, so a truncated header reads as zeros and
// never outside the data. FileBytes maps the file read-only (falling back to one fread into
// a malloc buffer), so the pixel data is read once, straight from the page cache.
#pragma once

#include "image/image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The bytes of a whole file, released when the object goes away.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { release(); }

    // IMAGE_CANNOT_OPEN when the file cannot be opened, IMAGE_UNSUPPORTED for a file above
    // IMAGE_MAX_BYTES, IMAGE_DECODE_FAILED when no buffer can be had. An empty file gives
    // IMAGE_OK with size 0.
    int open(const char* path)
    {
        release();
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return IMAGE_CANNOT_OPEN;
        struct stat st {};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return IMAGE_CANNOT_OPEN;
        }
        if (uint64_t(st.st_size) > IMAGE_MAX_BYTES) {
            ::close(fd);
            return IMAGE_UNSUPPORTED;
        }
        const size_t length = size_t(st.st_size);
        int result = IMAGE_OK;
        if (length > 0 && S_ISREG(st.st_mode)) {
            void* m = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (m != MAP_FAILED) {
                mapped_ = m;
                reader_ = {static_cast<const unsigned char*>(m), length};
            } else {
                result = read_all(fd, length);
            }
        } else if (length > 0) {
            result = read_all(fd, length);
        }
        ::close(fd);
        return result;
    }

    const ByteReader& reader() const { return reader_; }

private:
    int read_all(int fd, size_t length)
    {
        unsigned char* buffer = static_cast<unsigned char*>(std::malloc(length));
        if (!buffer) return IMAGE_DECODE_FAILED;
        size_t got = 0;
        while (got < length) {
            const ssize_t n = ::read(fd, buffer + got, length - got);
            if (n <= 0) break;  // a file that shrank meanwhile is simply shorter
            got += size_t(n);
        }
        owned_ = buffer;
        reader_ = {buffer, got};
        return IMAGE_OK;
    }

    void release()
    {
        if (mapped_) munmap(mapped_, reader_.size);
        std::free(owned_);
        mapped_ = nullptr;
        owned_ = nullptr;
        reader_ = {};
    }

    void* mapped_ = nullptr;
    unsigned char* owned_ = nullptr;
    ByteReader reader_;
};

// True when width x height x components fits the library's limits: both sides 1 to
// IMAGE_MAX_SIDE and the buffer at most IMAGE_MAX_BYTES.
inline bool image_size_allowed(uint32_t width, uint32_t height, uint32_t components)
{
    if (width == 0 || height == 0 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE)
        return false;
    return uint64_t(width) * height * components <= IMAGE_MAX_BYTES;
}
