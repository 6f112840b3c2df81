// TGA loader: colour-mapped, true-colour and grey images, uncompressed or run-length.
//
// 8-bit colour-mapped and grey images give 3 components, 24 bits 3, 16 and 32 bits 4.
// The file is read whole and parsed through ByteReader; the colour map of any length is
// skipped to reach the pixel data, and entries beyond 256 are never stored. The
// descriptor's top-to-bottom bit is honoured. Pixels the data does not reach stay zero.
#include "image/byte_reader.h"
#include "image/image.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 18;

enum TgaKind : uint32_t { TGA_MAPPED = 1, TGA_TRUECOLOUR = 2, TGA_GREY = 3 };

// 5-5-5 colour expanded by shifting only, so full intensity is 248.
inline void rgb555(uint32_t v, unsigned char* dst)
{
    dst[0] = uint8_t(((v >> 10) & 31) << 3);
    dst[1] = uint8_t(((v >> 5) & 31) << 3);
    dst[2] = uint8_t((v & 31) << 3);
}

// One whole-row converter per stored depth, so the pixel loops carry no format branch.
void row_mapped(unsigned char* dst, const unsigned char* src, uint32_t n, const unsigned char* map)
{
    for (uint32_t x = 0; x < n; ++x, dst += 3) {
        const unsigned char* c = map + 3 * src[x];
        dst[0] = c[0];
        dst[1] = c[1];
        dst[2] = c[2];
    }
}

void row_grey(unsigned char* dst, const unsigned char* src, uint32_t n, const unsigned char*)
{
    for (uint32_t x = 0; x < n; ++x, dst += 3) dst[0] = dst[1] = dst[2] = src[x];
}

void row_16(unsigned char* dst, const unsigned char* src, uint32_t n, const unsigned char*)
{
    for (uint32_t x = 0; x < n; ++x, src += 2, dst += 4) {
        const uint32_t v = uint32_t(src[0]) | uint32_t(src[1]) << 8;
        rgb555(v, dst);
        dst[3] = (v & 0x8000) ? 255 : 0;
    }
}

void row_24(unsigned char* dst, const unsigned char* src, uint32_t n, const unsigned char*)
{
    for (uint32_t x = 0; x < n; ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

void row_32(unsigned char* dst, const unsigned char* src, uint32_t n, const unsigned char*)
{
    for (uint32_t x = 0; x < n; ++x, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = src[3];
    }
}

using RowConverter = void (*)(unsigned char*, const unsigned char*, uint32_t,
                              const unsigned char*);

// Stores colour map entries as RGB triples at their pixel index (first entry + k).
// False for an entry size this loader does not read.
bool read_colour_map(const ByteReader& in, size_t at, uint32_t first, uint32_t length,
                     uint32_t bits, unsigned char* map)
{
    std::memset(map, 0, 256 * 3);
    if (bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
    const size_t entry = (bits + 7) / 8;
    for (uint32_t k = 0; k < length && first + k < 256; ++k) {
        const size_t e = at + size_t(k) * entry;
        unsigned char* dst = map + 3 * (first + k);
        if (entry == 2) {
            rgb555(in.u16(e), dst);
        } else {
            dst[0] = in.u8(e + 2);
            dst[1] = in.u8(e + 1);
            dst[2] = in.u8(e + 0);
        }
    }
    return true;
}

// Unpacks run-length packets into `stored` (count pixels of `bpp` bytes) and returns the
// number of pixels produced; packets never write past the last pixel.
uint64_t unpack_rle(const ByteReader& in, size_t at, unsigned char* stored, uint64_t count,
                    size_t bpp)
{
    uint64_t done = 0;
    while (done < count && at < in.size) {
        const uint8_t head = in.data[at++];
        uint64_t n = (head & 0x7F) + 1u;
        if (n > count - done) n = count - done;
        unsigned char* dst = stored + done * bpp;
        if (head & 0x80) {
            if (in.left(at) < bpp) break;
            const unsigned char* px = in.data + at;
            at += bpp;
            for (uint64_t i = 0; i < n; ++i, dst += bpp) std::memcpy(dst, px, bpp);
            done += n;
        } else {
            const uint64_t whole = in.left(at) / bpp;
            if (n > whole) n = whole;
            std::memcpy(dst, in.data + at, size_t(n * bpp));
            at += size_t(n * bpp);
            done += n;
            if (n < (head & 0x7Fu) + 1u) break;
        }
    }
    return done;
}

}  // namespace

int load_tga(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format)
{
    unsigned char* file = nullptr;
    size_t size = 0;
    const int read = read_whole_file(path, file, size);
    if (read != IMAGE_OK) return read;
    const ByteReader in{file, size};

    const uint32_t id_length = in.u8(0);
    const uint32_t map_type = in.u8(1);
    const uint32_t type = in.u8(2);
    const uint32_t map_first = in.u16(3);
    const uint32_t map_length = in.u16(5);
    const uint32_t map_bits = in.u8(7);
    const uint32_t depth = in.u8(16);
    const uint32_t descriptor = in.u8(17);
    // Sign-extended, so a negative side is far above the limit.
    width = uint32_t(int32_t(in.s16(12)));
    height = uint32_t(int32_t(in.s16(14)));
    format = IMAGE_PLAIN;

    const uint32_t kind = type & 7;
    const bool rle = (type & 8) != 0;
    size_t bpp = 0;
    RowConverter convert = nullptr;
    if (depth == 8 && kind == TGA_MAPPED) convert = row_mapped;
    else if (depth == 8 && kind == TGA_GREY) convert = row_grey;
    else if (depth == 16 && kind == TGA_TRUECOLOUR) convert = row_16;
    else if (depth == 24 && kind == TGA_TRUECOLOUR) convert = row_24;
    else if (depth == 32 && kind == TGA_TRUECOLOUR) convert = row_32;
    if (depth == 8 || depth == 16 || depth == 24 || depth == 32) {
        bpp = depth / 8;
        components = (depth == 16 || depth == 32) ? 4 : 3;
    }

    unsigned char map[256 * 3];
    const size_t map_at = kHeaderBytes + id_length;
    const size_t map_bytes = size_t(map_length) * ((map_bits + 7) / 8);
    const bool map_ok = kind != TGA_MAPPED ||
                        (map_type == 1 &&
                         read_colour_map(in, map_at, map_first, map_length, map_bits, map));
    if (!convert || (type & ~0xBu) != 0 || !map_ok ||
        !image_size_allowed(width, height, uint32_t(bpp > components ? bpp : components))) {
        std::free(file);
        return IMAGE_UNSUPPORTED;
    }

    const size_t data_at = map_at + map_bytes;
    const uint64_t count = uint64_t(width) * height;
    unsigned char* out = static_cast<unsigned char*>(std::calloc(size_t(count), components));
    if (!out) {
        std::free(file);
        return IMAGE_DECODE_FAILED;
    }

    // Uncompressed data is converted straight from the file; run-length data is unpacked
    // into a stored-pixel buffer first.
    unsigned char* stored = nullptr;
    const unsigned char* src = in.data + (data_at < size ? data_at : size);
    uint64_t produced = in.left(data_at) / bpp;
    if (produced > count) produced = count;
    if (rle) {
        stored = static_cast<unsigned char*>(std::malloc(size_t(count * bpp)));
        if (!stored) {
            std::free(out);
            std::free(file);
            return IMAGE_DECODE_FAILED;
        }
        produced = unpack_rle(in, data_at, stored, count, bpp);
        src = stored;
    }

    const bool top_down = (descriptor & 0x20) != 0;
    const size_t out_row = size_t(width) * components;
    for (uint32_t r = 0; r < height && uint64_t(r) * width < produced; ++r) {
        const uint64_t left = produced - uint64_t(r) * width;
        const uint32_t n = left < width ? uint32_t(left) : width;
        const uint32_t y = top_down ? r : height - 1 - r;
        convert(out + y * out_row, src + size_t(r) * width * bpp, n, map);
    }

    std::free(stored);
    std::free(file);
    pixels = out;
    return IMAGE_OK;
}
