// BMP and TGA encoders over the buffer convention, and their file output. The whole
// file is built in memory first, so a write either fails before the target is touched
// or fails at the system's write, whose errno the caller reports.
#include "image/image_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

bool valid(const unsigned char* pixels, uint32_t width, uint32_t height, uint32_t components,
           uint32_t maxSide)
{
    return pixels && width >= 1 && height >= 1 && width <= maxSide && height <= maxSide &&
           components >= 1 && components <= 4;
}

// One pixel as the files store it: grey as is, colour as B, G, R and then A when the
// picture has alpha (grey with alpha spread to all three colours).
size_t store_pixel(const unsigned char* p, uint32_t components, uint8_t* out)
{
    switch (components) {
    case 1: out[0] = p[0]; return 1;
    case 2: out[0] = out[1] = out[2] = p[0]; out[3] = p[1]; return 4;
    case 3: out[0] = p[2]; out[1] = p[1]; out[2] = p[0]; return 3;
    default: out[0] = p[2]; out[1] = p[1]; out[2] = p[0]; out[3] = p[3]; return 4;
    }
}

uint32_t storedBytes(uint32_t components)
{
    return components == 1 ? 1 : components == 3 ? 3 : 4;
}

// One row of stored pixels, zero-padded to `padded` bytes.
void append_row(std::vector<uint8_t>& b, const unsigned char* row, uint32_t width,
                uint32_t components, size_t padded)
{
    size_t at = b.size();
    b.resize(at + padded, 0);
    for (uint32_t x = 0; x < width; ++x)
        at += store_pixel(row + size_t(x) * components, components, &b[at]);
}

constexpr size_t BMP_FILE_HEADER = 14;
constexpr size_t BMP_INFO_HEADER = 40;
constexpr size_t BMP_V4_HEADER = 108;

bool write_all(const char* path, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) {
        errno = EINVAL;
        return false;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += size_t(n);
    }
    int error = done == bytes.size() ? 0 : errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return true;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
    errno = error;
    return false;
}

}  // namespace

std::vector<uint8_t> encode_bmp(const unsigned char* pixels, uint32_t width, uint32_t height,
                                uint32_t components)
{
    std::vector<uint8_t> b;
    if (!valid(pixels, width, height, components, 16384)) return b;
    const bool alpha = components == 2 || components == 4;
    const uint32_t bits = storedBytes(components) * 8;
    const size_t info = alpha ? BMP_V4_HEADER : BMP_INFO_HEADER;
    const size_t palette = components == 1 ? 256 * 4 : 0;
    const size_t offset = BMP_FILE_HEADER + info + palette;
    const size_t stride = (size_t(width) * storedBytes(components) + 3) & ~size_t(3);
    b.assign(offset, 0);
    b.reserve(offset + stride * height);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(offset + stride * height));
    put32(b, 10, uint32_t(offset));
    put32(b, 14, uint32_t(info));
    put32(b, 18, width);
    put32(b, 22, height);  // positive: bottom row first
    put16(b, 26, 1);
    put16(b, 28, bits);
    put32(b, 30, alpha ? 3 : 0);  // BI_BITFIELDS with the V4 header's four masks, or BI_RGB
    put32(b, 34, uint32_t(stride * height));
    put32(b, 38, 2835);  // 72 dpi
    put32(b, 42, 2835);
    if (components == 1) put32(b, 46, 256);
    if (alpha) {
        put32(b, 54, 0x00FF0000);
        put32(b, 58, 0x0000FF00);
        put32(b, 62, 0x000000FF);
        put32(b, 66, 0xFF000000);
        put32(b, 70, 0x73524742);  // 'sRGB'
    }
    for (uint32_t i = 0; i < palette / 4; ++i) {
        const size_t at = BMP_FILE_HEADER + info + i * 4;
        b[at] = b[at + 1] = b[at + 2] = uint8_t(i);
    }
    const size_t row_bytes = size_t(width) * components;
    for (uint32_t y = height; y-- > 0;)
        append_row(b, pixels + y * row_bytes, width, components, stride);
    return b;
}

std::vector<uint8_t> encode_tga(const unsigned char* pixels, uint32_t width, uint32_t height,
                                uint32_t components)
{
    std::vector<uint8_t> b;
    if (!valid(pixels, width, height, components, 65535)) return b;
    const bool alpha = components == 2 || components == 4;
    b.assign(18, 0);
    b[2] = components == 1 ? 3 : 2;  // uncompressed grey or true colour
    put16(b, 12, width);
    put16(b, 14, height);
    b[16] = uint8_t(storedBytes(components) * 8);
    b[17] = uint8_t(0x20 | (alpha ? 8 : 0));  // top row first; alpha bits
    const size_t row_bytes = size_t(width) * components;
    b.reserve(18 + size_t(width) * height * storedBytes(components));
    for (uint32_t y = 0; y < height; ++y)
        append_row(b, pixels + y * row_bytes, width, components,
                   size_t(width) * storedBytes(components));
    return b;
}

bool write_bmp(const char* path, const unsigned char* pixels, uint32_t width, uint32_t height,
               uint32_t components)
{
    return write_all(path, encode_bmp(pixels, width, height, components));
}

bool write_tga(const char* path, const unsigned char* pixels, uint32_t width, uint32_t height,
               uint32_t components)
{
    return write_all(path, encode_tga(pixels, width, height, components));
}
