// DXT1/DXT3/DXT5 block decoding into plain pixels, one level or a whole chain.
//
// Arithmetic is exact integer: 5-6-5 expansion by shifts only, palette entries
// (2a + b + 1) / 3 and (a + b + 1) / 2, DXT5 alpha truncating divisions by 7 and 5.
// Whole interior tiles take a straight path; edge tiles are clipped to the level.
#include "image/dds.h"

#include "image/image.h"

#include <cstdlib>
#include <cstring>

namespace {

inline uint32_t read16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

inline uint32_t read32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t read48(const unsigned char* p)
{
    return uint64_t(read32(p)) | uint64_t(read16(p + 4)) << 32;
}

inline uint64_t read64(const unsigned char* p)
{
    return uint64_t(read32(p)) | uint64_t(read32(p + 4)) << 32;
}

// Four palette entries packed as R | G << 8 | B << 16 | A << 24, alpha 255 except
// DXT1's transparent entry, which has alpha 0 and black colour.
inline void colour_table(const unsigned char* block, bool four_colour_always, uint32_t* table)
{
    const uint32_t c0 = read16(block);
    const uint32_t c1 = read16(block + 2);
    const uint32_t r0 = (c0 >> 11) << 3, g0 = ((c0 >> 5) & 63) << 2, b0 = (c0 & 31) << 3;
    const uint32_t r1 = (c1 >> 11) << 3, g1 = ((c1 >> 5) & 63) << 2, b1 = (c1 & 31) << 3;
    const uint32_t opaque = 0xFF000000u;
    table[0] = r0 | g0 << 8 | b0 << 16 | opaque;
    table[1] = r1 | g1 << 8 | b1 << 16 | opaque;
    if (four_colour_always || c0 > c1) {
        table[2] = (2 * r0 + r1 + 1) / 3 | (2 * g0 + g1 + 1) / 3 << 8 |
                   (2 * b0 + b1 + 1) / 3 << 16 | opaque;
        table[3] = (r0 + 2 * r1 + 1) / 3 | (g0 + 2 * g1 + 1) / 3 << 8 |
                   (b0 + 2 * b1 + 1) / 3 << 16 | opaque;
    } else {
        table[2] = (r0 + r1 + 1) / 2 | (g0 + g1 + 1) / 2 << 8 | (b0 + b1 + 1) / 2 << 16 | opaque;
        table[3] = 0;
    }
}

// Alpha of the 16 pixels of a DXT3 or DXT5 block, pixel k = 4 * row + column.
inline void alpha_values(const unsigned char* block, uint32_t kind, uint32_t* alpha)
{
    if (kind == IMAGE_DXT3) {
        uint64_t bits = read64(block);
        for (int k = 0; k < 16; ++k, bits >>= 4)
            alpha[k] = uint32_t(bits & 15) << 4;
        return;
    }
    const uint32_t a0 = block[0], a1 = block[1];
    uint32_t table[8] = {a0, a1, 0, 0, 0, 0, 0, 255};
    if (a0 > a1) {
        for (uint32_t k = 2; k < 8; ++k)
            table[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
    } else {
        for (uint32_t k = 2; k < 6; ++k)
            table[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
    }
    uint64_t bits = read48(block + 2);
    for (int k = 0; k < 16; ++k, bits >>= 3)
        alpha[k] = table[bits & 7];
}

inline void put_pixel(unsigned char* dst, uint32_t value, uint32_t components)
{
    dst[0] = (unsigned char)value;
    dst[1] = (unsigned char)(value >> 8);
    dst[2] = (unsigned char)(value >> 16);
    if (components == 4) dst[3] = (unsigned char)(value >> 24);
}

// One level; KIND and COMPONENTS are constants so the per-pixel work folds away.
template <uint32_t KIND, uint32_t COMPONENTS>
void decode_level(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height)
{
    constexpr uint32_t block_bytes = KIND == IMAGE_DXT1 ? 8 : 16;
    constexpr uint32_t colour_at = KIND == IMAGE_DXT1 ? 0 : 8;
    const size_t row_bytes = size_t(width) * COMPONENTS;
    const unsigned char* block = src;
    uint32_t table[4] = {0, 0, 0, 0};
    uint32_t alpha[16] = {0};
    for (uint32_t y = 0; y < height; y += 4) {
        const uint32_t rows = height - y < 4 ? height - y : 4;
        unsigned char* tile_row = dst + size_t(y) * row_bytes;
        for (uint32_t x = 0; x < width; x += 4, block += block_bytes) {
            const uint32_t cols = width - x < 4 ? width - x : 4;
            colour_table(block + colour_at, KIND != IMAGE_DXT1, table);
            if (KIND != IMAGE_DXT1 && COMPONENTS == 4) alpha_values(block, KIND, alpha);
            uint32_t indices = read32(block + colour_at + 4);
            unsigned char* out = tile_row + size_t(x) * COMPONENTS;
            if (rows == 4 && cols == 4) {
                for (uint32_t i = 0; i < 4; ++i, out += row_bytes) {
                    for (uint32_t j = 0; j < 4; ++j, indices >>= 2) {
                        uint32_t value = table[indices & 3];
                        if (KIND != IMAGE_DXT1 && COMPONENTS == 4)
                            value = (value & 0x00FFFFFFu) | alpha[4 * i + j] << 24;
                        if (COMPONENTS == 4)
                            std::memcpy(out + 4 * j, &value, 4);
                        else
                            put_pixel(out + 3 * j, value, 3);
                    }
                }
                continue;
            }
            // Clipped tile: a pixel keeps the index and alpha bits of its own block position.
            for (uint32_t i = 0; i < rows; ++i, out += row_bytes) {
                for (uint32_t j = 0; j < cols; ++j) {
                    const uint32_t k = 4 * i + j;
                    uint32_t value = table[(indices >> (2 * k)) & 3];
                    if (KIND != IMAGE_DXT1 && COMPONENTS == 4)
                        value = (value & 0x00FFFFFFu) | alpha[k] << 24;
                    put_pixel(out + COMPONENTS * j, value, COMPONENTS);
                }
            }
        }
    }
    src = block;
}

bool little_endian()
{
    const uint32_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

}  // namespace

uint64_t dxt_level_bytes(uint32_t width, uint32_t height, uint32_t kind)
{
    const uint64_t block_bytes = kind == IMAGE_DXT1 ? 8 : (kind == IMAGE_DXT3 || kind == IMAGE_DXT5) ? 16 : 0;
    return ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4) * block_bytes;
}

uint32_t mip_chain_size(uint32_t width, uint32_t height, uint32_t components)
{
    uint64_t pixels = 1;  // the final 1 x 1 level
    uint64_t w = width, h = height;
    while (w > 1 || h > 1) {
        pixels += w * h;
        if (w > 1) w /= 2;
        if (h > 1) h /= 2;
    }
    // pixels < 2^64 / 2^32 here, so the product cannot wrap.
    const uint64_t bytes = pixels * components;
    return bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
}

void decode_dxt_level(unsigned char* dst, const unsigned char*& src, uint32_t width,
                      uint32_t height, uint32_t components, uint32_t kind)
{
    // The 4-byte stores of the RGBA path assume little-endian byte order.
    if (components == 4 && !little_endian()) components = 0;
    switch (kind * 8 + components) {
    case IMAGE_DXT1 * 8 + 3: decode_level<IMAGE_DXT1, 3>(dst, src, width, height); break;
    case IMAGE_DXT1 * 8 + 4: decode_level<IMAGE_DXT1, 4>(dst, src, width, height); break;
    case IMAGE_DXT3 * 8 + 3: decode_level<IMAGE_DXT3, 3>(dst, src, width, height); break;
    case IMAGE_DXT3 * 8 + 4: decode_level<IMAGE_DXT3, 4>(dst, src, width, height); break;
    case IMAGE_DXT5 * 8 + 3: decode_level<IMAGE_DXT5, 3>(dst, src, width, height); break;
    case IMAGE_DXT5 * 8 + 4: decode_level<IMAGE_DXT5, 4>(dst, src, width, height); break;
    default: break;
    }
}

int decompress_dxt(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                   uint32_t& components, uint32_t& format)
{
    const uint32_t kind = image_kind(format);
    const uint32_t chain = format & IMAGE_MIPMAPS;
    if (kind < IMAGE_DXT1 || kind > IMAGE_DXT5 || (components != 3 && components != 4))
        return IMAGE_UNSUPPORTED;
    if (width == 0 || height == 0 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE)
        return IMAGE_UNSUPPORTED;
    const uint64_t size = mip_chain_size(width, height, components);
    if (size > IMAGE_MAX_BYTES) return IMAGE_UNSUPPORTED;
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(size)));
    if (!out) return IMAGE_DECODE_FAILED;

    const unsigned char* src = pixels;
    unsigned char* level = out;
    uint32_t w = width, h = height;
    for (;;) {
        decode_dxt_level(level, src, w, h, components, kind);
        level += size_t(w) * h * components;
        if (!chain || (w == 1 && h == 1)) break;
        if (w > 1) w /= 2;
        if (h > 1) h /= 2;
    }
    // One level leaves the rest of the chain-sized buffer unwritten.
    std::memset(level, 0, size_t(out + size - level));

    std::free(pixels);
    pixels = out;
    format = chain;
    return IMAGE_OK;
}
