// BMP loader: 8-bit (uncompressed or RLE8) and 24-bit files, delivered as 3-component RGB.
//
// The file is mapped whole and parsed through ByteReader, so no header value can lead a
// read outside the file. The file's own header size, colour-table length, pixel-data offset and
// row order are honoured; OS/2 1.x headers (3-byte colour entries) are read too. Pixels the
// data does not reach stay zero. Other depths and compressions are IMAGE_UNSUPPORTED.
#include "image/bgr_rows.h"
#include "image/byte_reader.h"
#include "image/image.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kCoreHeaderBytes = 12;  // OS/2 1.x BITMAPCOREHEADER
constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;

struct BmpHeader {
    size_t header_bytes = 0;
    int64_t width = 0;
    int64_t height = 0;  // negative: rows stored top-down
    uint32_t bits = 0;
    uint32_t compression = 0;
    uint32_t colours_used = 0;
    size_t data_offset = 0;
};

// Fields past the end of a short information header count as zero, as for OS/2 2.x headers
// that stop after 16 bytes.
BmpHeader read_header(const ByteReader& in)
{
    BmpHeader h;
    h.data_offset = in.u32(10);
    h.header_bytes = in.u32(14);
    if (h.header_bytes == kCoreHeaderBytes) {
        h.width = in.u16(18);
        h.height = in.u16(20);
        h.bits = in.u16(24);
        return h;
    }
    const size_t end = kFileHeaderBytes + h.header_bytes;
    auto field32 = [&](size_t at) { return at + 4 <= end ? in.u32(at) : 0u; };
    auto field16 = [&](size_t at) { return at + 2 <= end ? in.u16(at) : 0u; };
    h.width = int32_t(field32(18));
    h.height = int32_t(field32(22));
    h.bits = field16(28);
    h.compression = field32(30);
    h.colours_used = field32(46);
    return h;
}

// Colour table as 256 RGB triples; entries the file does not hold stay black, so a bad
// index never reads outside the table.
void read_palette(const ByteReader& in, const BmpHeader& h, unsigned char* rgb)
{
    std::memset(rgb, 0, 256 * 3);
    const bool core = h.header_bytes == kCoreHeaderBytes;
    const size_t entry = core ? 3 : 4;
    const size_t start = kFileHeaderBytes + h.header_bytes;
    size_t count = (core || h.colours_used == 0 || h.colours_used > 256) ? 256 : h.colours_used;
    // The table never reaches into the pixel data.
    if (h.data_offset >= start && (h.data_offset - start) / entry < count)
        count = (h.data_offset - start) / entry;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = start + i * entry;
        rgb[3 * i + 0] = in.u8(at + 2);
        rgb[3 * i + 1] = in.u8(at + 1);
        rgb[3 * i + 2] = in.u8(at + 0);
    }
}

unsigned char* output_row(unsigned char* out, uint32_t width, uint32_t height, bool bottom_up,
                          uint32_t stored_row)
{
    const uint32_t y = bottom_up ? height - 1 - stored_row : stored_row;
    return out + size_t(y) * width * 3;
}

// Uncompressed rows, each padded to 4 bytes; `convert` turns n stored pixels into RGB.
// Rows or pixels the file does not reach are zeroed, so the output needs no clearing first.
template <size_t StoredBytes, class Convert>
void decode_rows(const ByteReader& in, size_t offset, uint32_t width, uint32_t height,
                 bool bottom_up, unsigned char* out, Convert convert)
{
    const size_t stride = (size_t(width) * StoredBytes + 3) & ~size_t(3);
    uint32_t r = 0;
    for (; r < height; ++r) {
        const size_t at = offset + r * stride;
        const size_t avail = in.left(at) / StoredBytes;
        const uint32_t n = avail < width ? uint32_t(avail) : width;
        unsigned char* dst = output_row(out, width, height, bottom_up, r);
        if (n > 0) convert(dst, in.data + at, n);
        if (n < width) {
            std::memset(dst + size_t(n) * 3, 0, size_t(width - n) * 3);
            ++r;
            break;
        }
    }
    for (; r < height; ++r)
        std::memset(output_row(out, width, height, bottom_up, r), 0, size_t(width) * 3);
}

void decode_rgb24(const ByteReader& in, size_t offset, uint32_t width, uint32_t height,
                  bool bottom_up, unsigned char* out)
{
    decode_rows<3>(in, offset, width, height, bottom_up, out,
                   [](unsigned char* dst, const unsigned char* src, uint32_t n) {
                       bgr_to_rgb(dst, src, n);
                   });
}

void decode_pal8(const ByteReader& in, size_t offset, uint32_t width, uint32_t height,
                 bool bottom_up, const unsigned char* rgb, unsigned char* out)
{
    decode_rows<1>(in, offset, width, height, bottom_up, out,
                   [rgb](unsigned char* dst, const unsigned char* src, uint32_t n) {
                       for (uint32_t x = 0; x < n; ++x, dst += 3) {
                           const unsigned char* c = rgb + 3 * src[x];
                           dst[0] = c[0];
                           dst[1] = c[1];
                           dst[2] = c[2];
                       }
                   });
}

// RLE8 writes along the stored rows; a run may continue over a row end into the next row.
// End of line moves to the next row only when the current one is partly written, so files
// that encode every row in full and end it with (0, 0) read the same either way. Delta
// (0, 2, dx, dy) skips pixels, which stay zero. Decoding stops at the last pixel.
void decode_rle8(const ByteReader& in, size_t offset, uint32_t width, uint32_t height,
                 bool bottom_up, const unsigned char* rgb, unsigned char* out)
{
    uint32_t x = 0;
    uint32_t y = 0;
    size_t at = offset;
    auto put = [&](uint8_t index) {
        unsigned char* dst = output_row(out, width, height, bottom_up, y) + size_t(x) * 3;
        const unsigned char* c = rgb + 3 * index;
        dst[0] = c[0];
        dst[1] = c[1];
        dst[2] = c[2];
        if (++x == width) {
            x = 0;
            ++y;
        }
    };
    while (y < height && in.left(at) >= 2) {
        const uint8_t n = in.u8(at);
        const uint8_t c = in.u8(at + 1);
        at += 2;
        if (n > 0) {
            for (uint32_t i = 0; i < n && y < height; ++i) put(c);
        } else if (c == 0) {
            if (x != 0) {
                x = 0;
                ++y;
            }
        } else if (c == 1) {
            break;
        } else if (c == 2) {
            if (in.left(at) < 2) break;
            const uint64_t pos = uint64_t(y) * width + x + uint64_t(in.u8(at + 1)) * width +
                                 in.u8(at);
            at += 2;
            if (pos >= uint64_t(width) * height) break;
            y = uint32_t(pos / width);
            x = uint32_t(pos % width);
        } else {
            const size_t avail = in.left(at);
            const size_t count = c < avail ? c : avail;
            for (size_t i = 0; i < count && y < height; ++i) put(in.data[at + i]);
            // Absolute runs are padded to a 16-bit boundary of the pixel data.
            at += c + (c & 1);
        }
    }
}

}  // namespace

int load_bmp(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format)
{
    FileBytes file;
    const int opened = file.open(path);
    if (opened != IMAGE_OK) return opened;
    const ByteReader& in = file.reader();

    const BmpHeader h = read_header(in);
    const uint64_t rows = h.height < 0 ? uint64_t(-h.height) : uint64_t(h.height);
    width = h.width < 0 || h.width > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(h.width);
    height = rows > UINT32_MAX ? UINT32_MAX : uint32_t(rows);
    components = 3;
    format = IMAGE_PLAIN;

    const bool known_header = h.header_bytes == kCoreHeaderBytes ||
                              (h.header_bytes >= 16 && h.header_bytes <= 124);
    const bool known_coding = (h.bits == 24 && h.compression == kRgb) ||
                              (h.bits == 8 && (h.compression == kRgb || h.compression == kRle8));
    if (in.u8(0) != 'B' || in.u8(1) != 'M' || !known_header || !known_coding ||
        h.width <= 0 || !image_size_allowed(width, height, 3) ||
        h.data_offset < kFileHeaderBytes + h.header_bytes) {
        return IMAGE_UNSUPPORTED;
    }

    // Run-length data may skip pixels, so only its output starts cleared.
    const size_t bytes = size_t(width) * height * 3;
    unsigned char* out = static_cast<unsigned char*>(
        h.compression == kRle8 ? std::calloc(bytes, 1) : std::malloc(bytes));
    if (!out) return IMAGE_DECODE_FAILED;
    const bool bottom_up = h.height > 0;
    if (h.bits == 24) {
        decode_rgb24(in, h.data_offset, width, height, bottom_up, out);
    } else {
        unsigned char rgb[256 * 3];
        read_palette(in, h, rgb);
        if (h.compression == kRle8)
            decode_rle8(in, h.data_offset, width, height, bottom_up, rgb, out);
        else
            decode_pal8(in, h.data_offset, width, height, bottom_up, rgb, out);
    }
    pixels = out;
    return IMAGE_OK;
}
