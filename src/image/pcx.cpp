// PCX loader: monochrome (one 1-bit plane), 256-colour (one 8-bit plane) and true-colour
// (three 8-bit planes) files, delivered as 3-component RGB, top row first.
//
// The file is read whole and parsed through ByteReader. Scan lines are the header's
// bytes-per-line long per plane (rows are padded to an even length), and a run may carry
// over into the next line. Pixels the data does not reach stay zero: data too short to cover
// the picture gets its output from calloc and writes only what it holds, so a tiny file
// claiming a huge picture costs little memory.
#include "image/bgr_rows.h"
#include "image/byte_reader.h"
#include "image/decode.h"
#include "image/failure.h"
#include <spotlights/image.h>
#include "image/limits.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t DATA_AT = 128;
constexpr size_t PALETTE_BYTES = 768;

// Run-length state carried from one scan line to the next.
class RleStream {
public:
    RleStream(const ByteReader& in, size_t at)
        : m_p(in.data + (at < in.size ? at : in.size)), m_end(in.data + in.size)
    {
    }

    // Fills `line` with up to `n` decoded bytes and returns how many it produced.
    size_t fill(unsigned char* line, size_t n)
    {
        unsigned char* d = line;
        unsigned char* const dend = line + n;
        const unsigned char* p = m_p;
        const unsigned char* const end = m_end;
        if (m_run > 0) {
            const size_t k = m_run < n ? m_run : n;
            std::memset(d, m_value, k);
            d += k;
            m_run -= uint32_t(k);
        }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // While eight bytes, a code and the longest run fit: take the literal bytes before
        // the first count byte (both top bits set) eight at a time, then that one run.
        // Short runs are one 8-byte store; bytes stored past the new end are rewritten.
        while (end - p >= 10 && dend - d >= 72) {
            uint64_t word = 0;
            std::memcpy(&word, p, 8);
            const uint64_t counts = word & (word << 1) & 0x8080808080808080ull;
            std::memcpy(d, &word, 8);
            if (counts == 0) {
                p += 8;
                d += 8;
                continue;
            }
            const unsigned literals = unsigned(__builtin_ctzll(counts)) >> 3;
            p += literals;
            d += literals;
            const uint32_t count = p[0] - 192u;
            const uint8_t v = p[1];
            p += 2;
            if (count <= 8) {
                const uint64_t pattern = v * 0x0101010101010101ull;
                std::memcpy(d, &pattern, 8);
            } else {
                std::memset(d, v, count);
            }
            d += count;
        }
#endif
        while (d < dend && p < end) {
            const uint8_t b = *p++;
            if (b < 192) {
                *d++ = b;
                continue;
            }
            // A count byte at the very end has no value; it produces nothing.
            if (p >= end) break;
            const uint8_t v = *p++;
            const size_t count = b - 192u;
            const size_t k = count < size_t(dend - d) ? count : size_t(dend - d);
            std::memset(d, v, k);
            d += k;
            if (k < count) {
                m_run = uint32_t(count - k);
                m_value = v;
            }
        }
        m_p = p;
        return size_t(d - line);
    }

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
    uint32_t m_run = 0;
    uint8_t m_value = 0;
};

// How one decoded line becomes a row of RGB pixels.
struct LineLayout {
    bool mono;
    uint32_t planes;
    uint32_t lineBytes;
    size_t lineSize;
    uint32_t width;
    const unsigned char* palette;
    bool mayCover;  // the output is not zero already: what the data misses is cleared
};

// The `got` bytes of `line` the data held, as a row of `dst`.
void convert_line(const LineLayout& l, unsigned char* line, size_t got, unsigned char* dst)
{
    if (l.mono) {
        // Black and white whatever the header palette says, as other readers show it.
        const size_t n = got * 8 < l.width ? got * 8 : l.width;
        for (size_t x = 0; x < n; ++x) {
            const uint8_t v = (line[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            dst[3 * x + 0] = dst[3 * x + 1] = dst[3 * x + 2] = v;
        }
        if (l.mayCover) std::memset(dst + 3 * n, 0, 3 * (l.width - n));
    } else if (l.planes == 1) {
        const size_t n = got < l.width ? got : l.width;
        for (size_t x = 0; x < n; ++x) {
            const unsigned char* c = l.palette + 3 * line[x];
            dst[3 * x + 0] = c[0];
            dst[3 * x + 1] = c[1];
            dst[3 * x + 2] = c[2];
        }
        if (l.mayCover) std::memset(dst + 3 * n, 0, 3 * (l.width - n));
    } else if (got > 0 || l.mayCover) {
        // Bytes the data did not reach read as zero.
        std::memset(line + got, 0, l.lineSize - got);
        planes_to_rgb(dst, line, line + l.lineBytes, line + 2 * size_t(l.lineBytes), l.width);
    }
}

}  // namespace

int decode_pcx(const ImageInput& input, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    const ByteReader& in = input.bytes;

    const uint32_t bits = in.u8(3);
    const uint32_t xmin = in.u16(4);
    const uint32_t ymin = in.u16(6);
    const uint32_t xmax = in.u16(8);
    const uint32_t ymax = in.u16(10);
    const uint32_t planes = in.u8(65);
    const uint32_t lineBytes = in.u16(66);
    // The window is inclusive at both ends; an inverted one wraps far above the limit.
    width = xmax - xmin + 1;
    height = ymax - ymin + 1;
    components = 3;
    format = IMAGE_PLAIN;

    // One bit per pixel (monochrome) packs eight pixels into a line byte, leftmost first.
    const bool mono = bits == 1 && planes == 1;
    const uint64_t linePixels = mono ? uint64_t(lineBytes) * 8 : lineBytes;
    const size_t lineSize = size_t(lineBytes) * planes;
    if (!(mono || (bits == 8 && (planes == 1 || planes == 3))))
        return image_fail(IMAGE_UNSUPPORTED, "PCX: %u bits in %u planes are not read", bits, planes);
    const uint64_t fileBytes = input.file ? input.file->size() : in.size;
    if (!image_size_allowed(width, height, 3, fileBytes + lineSize))
        return image_size_refusal("PCX", width, height, 3, fileBytes + lineSize);
    if (linePixels < width)
        return image_fail(IMAGE_UNSUPPORTED, "PCX: lines of %llu pixels, fewer than the width of %u",
                          static_cast<unsigned long long>(linePixels), width);
    if (input.infoOnly) return IMAGE_OK;

    // At most 63 bytes per two bytes of data.
    const bool mayCover =
        (uint64_t(in.left(DATA_AT)) + 1) / 2 * 63 >= uint64_t(height) * lineSize;
    const size_t outRow = size_t(width) * 3;
    unsigned char* out = static_cast<unsigned char*>(mayCover ? std::malloc(outRow * height)
                                                               : std::calloc(outRow * height, 1));
    unsigned char* line = static_cast<unsigned char*>(std::malloc(lineSize));
    if (!out || !line) {
        std::free(out);
        std::free(line);
        return image_fail(IMAGE_DECODE_FAILED, "PCX: out of memory for %zu bytes", outRow * height);
    }

    unsigned char palette[PALETTE_BYTES];
    std::memset(palette, 0, sizeof palette);
    if (!mono && planes == 1 && in.size >= PALETTE_BYTES)
        std::memcpy(palette, in.data + in.size - PALETTE_BYTES, PALETTE_BYTES);

    const LineLayout layout{mono, planes, lineBytes, lineSize, width, palette, mayCover};
    RleStream rle(in, DATA_AT);
    uint32_t y = 0;
    for (; y < height; ++y) {
        unsigned char* dst = out + y * outRow;
        const size_t got = rle.fill(line, lineSize);
        convert_line(layout, line, got, dst);
        if (got < lineSize) {
            // A missing pad byte at the very end loses no pixel.
            const size_t needed = mono ? (width + 7) / 8 : planes == 1 ? width : 2 * size_t(lineBytes) + width;
            if (got < needed || y + 1 < height)
                image_warn("PCX: data ends after row %u of %u; the rest is black", y, height);
            ++y;
            break;
        }
    }
    if (mayCover) std::memset(out + size_t(y) * outRow, 0, (height - y) * outRow);

    std::free(line);
    pixels = out;
    return IMAGE_OK;
}
