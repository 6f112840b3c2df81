// DDS loader: the DXT1/DXT3/DXT5 blocks of one level or a whole mip chain, unchanged.
//
// Reads the 4-byte magic, the 124-byte header and then the block data with one fread
// straight into the output buffer. Sizes are checked against IMAGE_MAX_SIDE and
// IMAGE_MAX_BYTES before anything is allocated; data missing at the end is left zero.
#include "image/dds.h"

#include "image/image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 124;
// Offsets inside the header, i.e. file offset minus the 4-byte magic.
constexpr size_t kHeightAt = 8;
constexpr size_t kWidthAt = 12;
constexpr size_t kMipCountAt = 24;
constexpr size_t kFourCcAt = 80;

uint32_t header_word(const unsigned char* header, size_t at)
{
    return uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 |
           uint32_t(header[at + 2]) << 16 | uint32_t(header[at + 3]) << 24;
}

// Bytes the loader hands over. A chain runs down to 1 x 1 whatever the stored count says.
// A single level is width x height bytes (the spare half of a DXT1 level stays zero)
// unless its sides are not whole blocks; then it is exactly its blocks.
uint64_t dds_data_bytes(uint32_t width, uint32_t height, uint32_t kind, bool chain)
{
    if (!chain) {
        if (width % 4 == 0 && height % 4 == 0) return uint64_t(width) * height;
        return dxt_level_bytes(width, height, kind);
    }
    uint64_t total = 0;
    uint32_t w = width, h = height;
    while (w > 1 || h > 1) {
        total += dxt_level_bytes(w, h, kind);
        if (w > 1) w /= 2;
        if (h > 1) h /= 2;
    }
    return total + dxt_level_bytes(1, 1, kind);
}

}  // namespace

int load_dds(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return IMAGE_CANNOT_OPEN;

    unsigned char magic[4] = {0, 0, 0, 0};
    if (std::fread(magic, 1, 4, file) != 4 || std::memcmp(magic, "DDS ", 4) != 0) {
        std::fclose(file);
        return IMAGE_UNSUPPORTED;
    }
    // A short header reads as zeros, which the checks below refuse or treat as no chain.
    unsigned char header[kHeaderBytes] = {0};
    const size_t header_read = std::fread(header, 1, kHeaderBytes, file);
    (void)header_read;

    const unsigned char* code = header + kFourCcAt;
    uint32_t kind = 0;
    if (std::memcmp(code, "DXT1", 4) == 0) kind = IMAGE_DXT1;
    else if (std::memcmp(code, "DXT3", 4) == 0) kind = IMAGE_DXT3;
    else if (std::memcmp(code, "DXT5", 4) == 0) kind = IMAGE_DXT5;
    width = header_word(header, kWidthAt);
    height = header_word(header, kHeightAt);
    components = kind == IMAGE_DXT1 ? 3 : 4;
    if (kind == 0 || width == 0 || height == 0 || width > IMAGE_MAX_SIDE ||
        height > IMAGE_MAX_SIDE) {
        std::fclose(file);
        return IMAGE_UNSUPPORTED;
    }

    const bool chain = header_word(header, kMipCountAt) >= 2;
    const uint64_t size = dds_data_bytes(width, height, kind, chain);
    if (size > IMAGE_MAX_BYTES) {
        std::fclose(file);
        return IMAGE_UNSUPPORTED;
    }
    unsigned char* data = static_cast<unsigned char*>(std::malloc(size_t(size)));
    if (!data) {
        std::fclose(file);
        return IMAGE_DECODE_FAILED;
    }
    const size_t got = std::fread(data, 1, size_t(size), file);
    std::fclose(file);
    std::memset(data + got, 0, size_t(size) - got);

    pixels = data;
    format = kind | (chain ? uint32_t(IMAGE_MIPMAPS) : 0u);
    return IMAGE_OK;
}
