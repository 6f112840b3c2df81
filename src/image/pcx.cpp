// PCX loader: 256-colour (one 8-bit plane) and true-colour (three 8-bit planes) files,
// delivered as 3-component RGB, top row first.
//
// The file is read whole and parsed through ByteReader. Scan lines are the header's
// bytes-per-line long per plane (rows are padded to an even length), and a run may carry
// over into the next line. Pixels the data does not reach stay zero.
#include "image/byte_reader.h"
#include "image/image.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kDataAt = 128;
constexpr size_t kPaletteBytes = 768;

// Run-length state carried from one scan line to the next.
struct RleStream {
    const ByteReader& in;
    size_t at;
    uint32_t run = 0;
    uint8_t value = 0;

    // Fills `line` with up to `n` decoded bytes and returns how many it produced.
    size_t fill(unsigned char* line, size_t n)
    {
        size_t done = 0;
        while (done < n) {
            if (run > 0) {
                size_t k = run < n - done ? run : n - done;
                std::memset(line + done, value, k);
                done += k;
                run -= uint32_t(k);
                continue;
            }
            if (at >= in.size) break;
            const uint8_t b = in.data[at++];
            if (b < 192) {
                line[done++] = b;
            } else {
                // A count byte at the very end has no value; it produces nothing.
                if (at >= in.size) break;
                run = b - 192u;
                value = in.data[at++];
            }
        }
        return done;
    }
};

}  // namespace

int load_pcx(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format)
{
    unsigned char* file = nullptr;
    size_t size = 0;
    const int read = read_whole_file(path, file, size);
    if (read != IMAGE_OK) return read;
    const ByteReader in{file, size};

    const uint32_t bits = in.u8(3);
    const uint32_t xmin = in.u16(4);
    const uint32_t ymin = in.u16(6);
    const uint32_t xmax = in.u16(8);
    const uint32_t ymax = in.u16(10);
    const uint32_t planes = in.u8(65);
    const uint32_t line_bytes = in.u16(66);
    // The window is inclusive at both ends; an inverted one wraps far above the limit.
    width = xmax - xmin + 1;
    height = ymax - ymin + 1;
    components = 3;
    format = IMAGE_PLAIN;

    if (bits != 8 || (planes != 1 && planes != 3) || line_bytes < width ||
        !image_size_allowed(width, height, 3)) {
        std::free(file);
        return IMAGE_UNSUPPORTED;
    }

    const size_t line_size = size_t(line_bytes) * planes;
    unsigned char* out = static_cast<unsigned char*>(std::calloc(size_t(width) * height, 3));
    unsigned char* line = static_cast<unsigned char*>(std::malloc(line_size));
    if (!out || !line) {
        std::free(out);
        std::free(line);
        std::free(file);
        return IMAGE_DECODE_FAILED;
    }

    unsigned char palette[kPaletteBytes];
    std::memset(palette, 0, sizeof palette);
    if (planes == 1 && size >= kPaletteBytes) std::memcpy(palette, file + size - kPaletteBytes, kPaletteBytes);

    RleStream rle{in, kDataAt};
    unsigned char* dst = out;
    for (uint32_t y = 0; y < height; ++y, dst += size_t(width) * 3) {
        const size_t got = rle.fill(line, line_size);
        if (planes == 1) {
            const size_t n = got < width ? got : width;
            for (size_t x = 0; x < n; ++x) {
                const unsigned char* c = palette + 3 * line[x];
                dst[3 * x + 0] = c[0];
                dst[3 * x + 1] = c[1];
                dst[3 * x + 2] = c[2];
            }
        } else {
            // Bytes the data did not reach read as zero.
            std::memset(line + got, 0, line_size - got);
            const unsigned char* r = line;
            const unsigned char* g = line + line_bytes;
            const unsigned char* b = line + 2 * size_t(line_bytes);
            for (uint32_t x = 0; x < width; ++x) {
                dst[3 * x + 0] = r[x];
                dst[3 * x + 1] = g[x];
                dst[3 * x + 2] = b[x];
            }
        }
        if (got < line_size) break;
    }

    std::free(line);
    std::free(file);
    pixels = out;
    return IMAGE_OK;
}
