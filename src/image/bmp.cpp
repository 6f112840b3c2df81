// BMP loader: 1-, 2-, 4- and 8-bit palettes (4 and 8 bits also run-length coded), 16- and
// 32-bit pixels with default or explicit channel masks, and 24-bit pixels. A 32-bit file
// with an alpha mask gives RGBA; everything else RGB.
//
// The file is read whole and parsed through ByteReader, so no header value can lead a
// read outside the file. The file's own header size, colour-table length, pixel-data offset and
// row order are honoured; OS/2 1.x headers (3-byte colour entries) are read too. Pixels the
// data does not reach stay zero and, the output coming from calloc then, are never written.
// Other depths and compressions (OS/2 Huffman and RLE24, embedded JPEG or PNG) are
// IMAGE_UNSUPPORTED.
#include "image/bgr_rows.h"
#include "image/byte_reader.h"
#include "image/file_bytes.h"
#include "image/decode.h"
#include "image/failure.h"
#include <spotlights/image.h>
#include "image/limits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t FILE_HEADER_BYTES = 14;
constexpr size_t CORE_HEADER_BYTES = 12;  // OS/2 1.x BITMAPCOREHEADER
constexpr size_t INFO_HEADER_BYTES = 40;  // BITMAPINFOHEADER
constexpr size_t OS2_V2_HEADER_BYTES = 64; // where compression 3 and 4 mean Huffman and RLE24
constexpr uint32_t COMPRESSION_RGB = 0;
constexpr uint32_t COMPRESSION_RLE8 = 1;
constexpr uint32_t COMPRESSION_RLE4 = 2;
constexpr uint32_t COMPRESSION_BIT_FIELDS = 3;
constexpr uint32_t COMPRESSION_ALPHA_BIT_FIELDS = 6;

struct BmpHeader {
    size_t headerBytes = 0;
    int64_t width = 0;
    int64_t height = 0;  // negative: rows stored top-down
    uint32_t bits = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    size_t dataOffset = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha (16 and 32 bits only)
};

bool has_masks(const BmpHeader& h)
{
    return h.compression == COMPRESSION_BIT_FIELDS || h.compression == COMPRESSION_ALPHA_BIT_FIELDS;
}

// Fields past the end of a short information header count as zero, as for OS/2 2.x headers
// that stop after 16 bytes. Masks follow a 40-byte header and sit inside the larger ones.
BmpHeader read_header(const ByteReader& in)
{
    BmpHeader h;
    h.dataOffset = in.u32(10);
    h.headerBytes = in.u32(14);
    if (h.headerBytes == CORE_HEADER_BYTES) {
        h.width = in.u16(18);
        h.height = in.u16(20);
        h.bits = in.u16(24);
        return h;
    }
    const size_t end = FILE_HEADER_BYTES + h.headerBytes;
    auto field32 = [&](size_t at) { return at + 4 <= end ? in.u32(at) : 0u; };
    auto field16 = [&](size_t at) { return at + 2 <= end ? in.u16(at) : 0u; };
    h.width = int32_t(field32(18));
    h.height = int32_t(field32(22));
    h.bits = field16(28);
    h.compression = field32(30);
    h.coloursUsed = field32(46);
    if (has_masks(h)) {
        const bool after = h.headerBytes == INFO_HEADER_BYTES;
        for (int i = 0; i < 3; ++i) h.masks[i] = after ? in.u32(54 + 4 * i) : field32(54 + 4 * i);
        // The alpha mask is the fourth of the masks after the header only for the
        // ALPHABITFIELDS coding; from the 56-byte header on it is a header field.
        if (h.compression == COMPRESSION_ALPHA_BIT_FIELDS && h.headerBytes < 56) h.masks[3] = in.u32(66);
        else h.masks[3] = field32(66);
    } else if (h.bits == 16) {
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x03E0;
        h.masks[2] = 0x001F;
    } else if (h.bits == 32) {
        h.masks[0] = 0xFF0000;
        h.masks[1] = 0x00FF00;
        h.masks[2] = 0x0000FF;
    }
    return h;
}

// A mask must be one run of bits inside the pixel.
bool mask_ok(uint32_t mask, uint32_t bits)
{
    if (bits < 32 && (mask >> bits) != 0) return false;
    if (mask == 0) return true;
    const uint32_t run = mask >> __builtin_ctz(mask);
    return (run & (run + 1)) == 0;
}

bool known_coding(const BmpHeader& h)
{
    switch (h.bits) {
    case 1:
    case 2:
        return h.compression == COMPRESSION_RGB;
    case 4:
        return h.compression == COMPRESSION_RGB || h.compression == COMPRESSION_RLE4;
    case 8:
        return h.compression == COMPRESSION_RGB || h.compression == COMPRESSION_RLE8;
    case 24:
        return h.compression == COMPRESSION_RGB;
    case 16:
    case 32:
        break;
    default:
        return false;
    }
    if (h.compression == COMPRESSION_RGB) return true;
    // Masks sit after a 40-byte header or inside a Windows header of 52 bytes or more.
    if (!has_masks(h) || h.headerBytes == OS2_V2_HEADER_BYTES ||
        (h.headerBytes != INFO_HEADER_BYTES && h.headerBytes < 52))
        return false;
    for (uint32_t m : h.masks)
        if (!mask_ok(m, h.bits)) return false;
    return (h.masks[0] | h.masks[1] | h.masks[2]) != 0;
}

// Colour table as 256 RGB triples; entries the file does not hold stay black, so a bad
// index never reads outside the table.
void read_palette(const ByteReader& in, const BmpHeader& h, unsigned char* rgb)
{
    std::memset(rgb, 0, 256 * 3);
    const bool core = h.headerBytes == CORE_HEADER_BYTES;
    const size_t entry = core ? 3 : 4;
    const size_t start = FILE_HEADER_BYTES + h.headerBytes;
    const size_t full = size_t(1) << h.bits;
    size_t count = (core || h.coloursUsed == 0 || h.coloursUsed > 256) ? full : h.coloursUsed;
    // The table never reaches into the pixel data.
    if (h.dataOffset >= start && (h.dataOffset - start) / entry < count)
        count = (h.dataOffset - start) / entry;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = start + i * entry;
        rgb[3 * i + 0] = in.u8(at + 2);
        rgb[3 * i + 1] = in.u8(at + 1);
        rgb[3 * i + 2] = in.u8(at + 0);
    }
}

struct Output {
    unsigned char* pixels;
    uint32_t width, height, components;
    bool bottomUp;
    unsigned char* row(uint32_t storedRow) const
    {
        const uint32_t y = bottomUp ? height - 1 - storedRow : storedRow;
        return pixels + size_t(y) * width * components;
    }
};

size_t stride_of(uint32_t width, uint32_t bits)
{
    return ((uint64_t(width) * bits + 31) / 32) * 4;
}

// True when the file holds every stored row in full, so no output pixel stays unwritten.
bool covers_all(const ByteReader& in, size_t offset, uint32_t width, uint32_t height,
                uint32_t bits)
{
    const size_t last = offset + size_t(height - 1) * stride_of(width, bits);
    return in.left(last) >= (uint64_t(width) * bits + 7) / 8;
}

// Uncompressed rows, each padded to 4 bytes; `convert` turns n stored pixels starting at
// a byte into output pixels. Writes only the pixels the file holds.
template <class Convert>
void decode_rows(const ByteReader& in, size_t offset, uint32_t bits, const Output& out,
                 Convert convert)
{
    const size_t stride = stride_of(out.width, bits);
    for (uint32_t r = 0; r < out.height; ++r) {
        const size_t at = offset + r * stride;
        const uint64_t avail = uint64_t(in.left(at)) * 8 / bits;
        const uint32_t n = avail < out.width ? uint32_t(avail) : out.width;
        if (n > 0) convert(out.row(r), in.data + at, n);
        if (n < out.width) break;
    }
}

// decode_rows over the part of a file not read yet, a piece of rows at a time: each piece is
// read into a buffer that stays in cache while its rows are converted, so the file's bytes
// cross memory once instead of being read whole and then converted. Gives the stored rows
// written in full (fewer than all when the file shrank meanwhile), or -1 when no buffer
// can be had.
constexpr size_t PIECE_BYTES = 256 << 10;

template <class Convert>
int64_t decode_rows_from_file(FileBytes& file, size_t offset, uint32_t bits, const Output& out, Convert convert)
{
    const size_t stride = stride_of(out.width, bits);
    const uint32_t perPiece = uint32_t(std::max<size_t>(1, PIECE_BYTES / stride));
    const size_t pieceRows = std::min<size_t>(perPiece, out.height);
    unsigned char* piece = static_cast<unsigned char*>(std::malloc(pieceRows * stride));
    if (!piece) return -1;
    uint32_t done = 0;
    for (uint32_t r = 0; r < out.height; r += perPiece) {
        const uint32_t count = std::min<uint32_t>(perPiece, out.height - r);
        const size_t got = file.copy_out(offset + size_t(r) * stride, piece, size_t(count) * stride);
        // Rows r .. r + count - 1 of the image are rows 0 .. count - 1 of the piece; a row
        // the data ends in gets the pixels it holds, as decode_rows gives them.
        const ByteReader bytes{piece, got};
        uint32_t k = 0;
        for (; k < count; ++k) {
            const uint64_t avail = uint64_t(bytes.left(size_t(k) * stride)) * 8 / bits;
            const uint32_t n = avail < out.width ? uint32_t(avail) : out.width;
            if (n > 0) convert(out.row(r + k), piece + size_t(k) * stride, n);
            if (n < out.width) break;
        }
        done = r + k;
        if (k < count) break;
    }
    std::free(piece);
    return done;
}

void put_rgb(unsigned char* dst, const unsigned char* c)
{
    dst[0] = c[0];
    dst[1] = c[1];
    dst[2] = c[2];
}

// 1-, 2- and 4-bit indices, leftmost pixel in the high bits of each byte.
void decode_packed(const ByteReader& in, size_t offset, uint32_t bits, const unsigned char* rgb,
                   const Output& out)
{
    decode_rows(in, offset, bits, out,
                [bits, rgb](unsigned char* dst, const unsigned char* src, uint32_t n) {
                    const uint32_t perByte = 8 / bits;
                    const uint32_t mask = (1u << bits) - 1;
                    for (uint32_t x = 0; x < n; ++x, dst += 3) {
                        const uint32_t shift = 8 - bits * (x % perByte + 1);
                        put_rgb(dst, rgb + 3 * ((src[x / perByte] >> shift) & mask));
                    }
                });
}

// One channel of a masked pixel, scaled to 8 bits: rounded from narrower fields (5 bits:
// v * 255 / 31), the top 8 bits of wider ones.
struct Channel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    unsigned char table[256] = {};

    explicit Channel(uint32_t m) : mask(m)
    {
        if (m == 0) return;
        const uint32_t low = uint32_t(__builtin_ctz(m));
        const uint32_t n = uint32_t(__builtin_popcount(m));
        if (n > 8) {
            shift = low + n - 8;
            for (uint32_t k = 0; k < 256; ++k) table[k] = uint8_t(k);
            return;
        }
        shift = low;
        const uint32_t top = (1u << n) - 1;
        for (uint32_t k = 0; k <= top; ++k) table[k] = uint8_t((k * 255 + top / 2) / top);
    }
    uint8_t operator()(uint32_t v) const { return table[(v & mask) >> shift]; }
};

template <uint32_t Bytes>
void decode_masked(const ByteReader& in, size_t offset, const uint32_t* masks, const Output& out)
{
    const Channel r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
    const bool alpha = out.components == 4;
    decode_rows(in, offset, Bytes * 8, out,
                [&](unsigned char* dst, const unsigned char* src, uint32_t n) {
                    for (uint32_t x = 0; x < n; ++x, src += Bytes) {
                        const uint32_t v = Bytes == 4 ? le32(src) : le16(src);
                        dst[0] = r(v);
                        dst[1] = g(v);
                        dst[2] = b(v);
                        if (alpha) {
                            dst[3] = a(v);
                            dst += 4;
                        } else {
                            dst += 3;
                        }
                    }
                });
}

void decode_rgb32(const ByteReader& in, size_t offset, const BmpHeader& h, const Output& out)
{
    const uint32_t* m = h.masks;
    const bool bgr = m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF;
    if (bgr && out.components == 3) {
        decode_rows(in, offset, 32, out,
                    [](unsigned char* dst, const unsigned char* src, uint32_t n) {
                        bgrx_to_rgb(dst, src, n);
                    });
    } else if (bgr && m[3] == 0xFF000000u) {
        decode_rows(in, offset, 32, out,
                    [](unsigned char* dst, const unsigned char* src, uint32_t n) {
                        bgra_to_rgba(dst, src, n);
                    });
    } else {
        decode_masked<4>(in, offset, m, out);
    }
}

// Run-length data writes along the stored rows. Up to 7 pixels past a row end (what a
// writer that encodes rows padded to 4 bytes leaves, as ImageMagick's 8-bit files do) are
// held back: an end of line right after them drops them, anything else writes them on from
// the next row's start, and more of them make a run that continues over the row end.
// End of line moves to the next row only when the current one is partly written, so files
// that encode every row in full and end it with (0, 0) read the same either way. Delta
// (0, 2, dx, dy) skips pixels, which stay zero. Decoding stops at the last pixel.
// Nibbles: RLE4, where a run alternates the two indices of its byte and an absolute run
// holds two indices per byte, high nibble first.
template <bool Nibbles>
class RleDecoder {
public:
    RleDecoder(const ByteReader& in, const unsigned char* rgb, const Output& out)
        : m_in(in), m_rgb(rgb), m_out(out)
    {
    }

    void decode(size_t at)
    {
        const uint32_t width = m_out.width, height = m_out.height;
        while (m_y < height && m_in.left(at) >= 2) {
            const uint8_t n = m_in.u8(at);
            const uint8_t c = m_in.u8(at + 1);
            at += 2;
            m_wrapping = false;
            if (n > 0) {
                for (uint32_t i = 0; i < n && m_y < height; ++i)
                    put(Nibbles ? ((i & 1) ? c & 15u : c >> 4) : c);
            } else if (c == 0) {
                if (m_rowFull) {
                    m_held = 0;
                    next_row();
                } else if (m_x != 0) {
                    next_row();
                }
            } else if (c == 1) {
                m_ended = true;
                break;
            } else if (c == 2) {
                if (m_in.left(at) < 2) break;
                if (m_rowFull) end_row();
                if (m_y >= height) break;
                const uint64_t pos = uint64_t(m_y) * width + m_x + uint64_t(m_in.u8(at + 1)) * width +
                                     m_in.u8(at);
                at += 2;
                if (pos >= uint64_t(width) * height) {
                    m_ended = true;
                    break;
                }
                m_y = uint32_t(pos / width);
                m_x = uint32_t(pos % width);
            } else {
                const size_t bytes = Nibbles ? (c + 1u) / 2 : c;
                const size_t avail = m_in.left(at);
                const size_t count = Nibbles ? (bytes <= avail ? c : 2 * avail)
                                             : (c < avail ? c : avail);
                for (size_t i = 0; i < count && m_y < height; ++i) {
                    const uint8_t v = m_in.data[at + (Nibbles ? i / 2 : i)];
                    put(Nibbles ? ((i & 1) ? v & 15u : v >> 4) : v);
                }
                // Absolute runs are padded to a 16-bit boundary of the pixel data.
                at += bytes + (bytes & 1);
            }
        }
        if (m_rowFull) end_row();
    }

    // True when the data ran out before the end-of-bitmap code and the last row.
    bool cut_short() const { return !m_ended && m_y < m_out.height; }
    uint32_t rows_reached() const { return m_y; }

private:
    static constexpr uint32_t MAX_HELD = 7;

    void put(uint32_t index)
    {
        if (m_rowFull && m_wrapping) next_row();
        if (!m_rowFull) {
            if (m_y >= m_out.height) return;
            put_rgb(m_out.row(m_y) + size_t(m_x) * 3, m_rgb + 3 * index);
            if (++m_x == m_out.width) m_rowFull = true;
            return;
        }
        m_heldIndex[m_held++] = uint8_t(index);
        if (m_held > MAX_HELD) {
            // Too many for padding: this code runs on over the row end.
            m_wrapping = true;
            end_row();
        }
    }

    void next_row()
    {
        m_x = 0;
        ++m_y;
        m_rowFull = false;
    }

    // Leaves a full row: the pixels held past its end go on from the next row's start, and
    // over further row ends.
    void end_row()
    {
        uint8_t held[MAX_HELD + 1];
        const uint32_t count = m_held;
        std::memcpy(held, m_heldIndex, count);
        m_held = 0;
        m_wrapping = true;
        next_row();
        for (uint32_t i = 0; i < count && m_y < m_out.height; ++i) put(held[i]);
    }

    const ByteReader& m_in;
    const unsigned char* m_rgb;
    const Output& m_out;
    uint32_t m_x = 0, m_y = 0;
    bool m_rowFull = false;
    bool m_wrapping = false;  // the current code continues over row ends
    uint8_t m_heldIndex[MAX_HELD + 1] = {};
    uint32_t m_held = 0;
    bool m_ended = false;  // an end-of-bitmap code, or a move past the last pixel
};

// Stored rows the uncompressed data holds in full.
uint32_t rows_held(const ByteReader& in, size_t offset, uint32_t width, uint32_t height,
                   uint32_t bits)
{
    const uint64_t row_bytes = (uint64_t(width) * bits + 7) / 8, left = in.left(offset);
    if (left < row_bytes) return 0;
    const uint64_t rows = (left - row_bytes) / stride_of(width, bits) + 1;
    return rows < height ? uint32_t(rows) : height;
}

void warn_rows(const char* name, uint32_t rows, uint32_t height)
{
    image_warn("%s: data ends after row %u of %u; the rest is black", name, rows, height);
}

// Pixels of 1 to 8 bits through the palette, run-length coded or not.
void decode_indexed(const ByteReader& in, size_t at, const BmpHeader& h, const Output& out)
{
    unsigned char rgb[256 * 3];
    read_palette(in, h, rgb);
    if (h.compression == COMPRESSION_RLE8 || h.compression == COMPRESSION_RLE4) {
        RleDecoder<false> rle8(in, rgb, out);
        RleDecoder<true> rle4(in, rgb, out);
        const bool cut = h.compression == COMPRESSION_RLE8 ? (rle8.decode(at), rle8.cut_short())
                                                : (rle4.decode(at), rle4.cut_short());
        if (cut)
            warn_rows("BMP", h.compression == COMPRESSION_RLE8 ? rle8.rows_reached() : rle4.rows_reached(),
                      out.height);
    } else if (h.bits == 8) {
        decode_rows(in, at, 8, out,
                    [&rgb](unsigned char* dst, const unsigned char* src, uint32_t n) {
                        for (uint32_t x = 0; x < n; ++x, dst += 3)
                            put_rgb(dst, rgb + 3 * src[x]);
                    });
    } else {
        decode_packed(in, at, h.bits, rgb, out);
    }
}

// IMAGE_OK for a header of a size, coding and width the loader reads, else the refusal.
int check_header(const BmpHeader& h)
{
    const bool knownHeader = h.headerBytes == CORE_HEADER_BYTES ||
                              (h.headerBytes >= 16 && h.headerBytes <= 124);
    if (!knownHeader)
        return image_fail(IMAGE_UNSUPPORTED, "BMP: information header of %zu bytes is not read", h.headerBytes);
    if (!known_coding(h)) {
        if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 &&
            h.bits != 32)
            return image_fail(IMAGE_UNSUPPORTED, "BMP: %u-bit pixels are not read", h.bits);
        return image_fail(IMAGE_UNSUPPORTED, "BMP: compression %u with %u-bit pixels is not read",
                          h.compression, h.bits);
    }
    if (h.width <= 0) return image_fail(IMAGE_UNSUPPORTED, "BMP: width of %lld", static_cast<long long>(h.width));
    return IMAGE_OK;
}

}  // namespace

int decode_bmp(const ImageInput& input, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    ByteReader in = input.bytes;

    const BmpHeader h = read_header(in);
    const uint64_t rows = h.height < 0 ? uint64_t(-h.height) : uint64_t(h.height);
    width = h.width < 0 || h.width > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(h.width);
    height = rows > UINT32_MAX ? UINT32_MAX : uint32_t(rows);
    const bool alpha = h.bits == 32 && h.masks[3] != 0;
    components = alpha ? 4 : 3;
    format = IMAGE_PLAIN;

    const int known = check_header(h);
    if (known != IMAGE_OK) return known;
    // A file load has read the headers and the palette so far.
    FileBytes* const file = input.file && input.file->reader().size < input.file->size() ? input.file : nullptr;
    // An info call holds the headers alone; the whole file counts, as for a load.
    const uint64_t fileBytes = input.file ? input.file->size() : in.size;
    if (!image_size_allowed(width, height, components, fileBytes))
        return image_size_refusal("BMP", width, height, components, fileBytes);
    if (h.dataOffset < FILE_HEADER_BYTES + h.headerBytes)
        return image_fail(IMAGE_UNSUPPORTED, "BMP: pixel data offset %zu lies inside the headers", h.dataOffset);
    if (input.infoOnly) return IMAGE_OK;

    // 24-bit rows come from the file in pieces; every other kind reads the file whole.
    const bool rle = h.compression == COMPRESSION_RLE8 || h.compression == COMPRESSION_RLE4;
    const bool pieces = file && h.bits == 24;
    if (file && !pieces) {
        const int read = file->read_rest();
        if (read != IMAGE_OK) return read;
        in = file->reader();
    }
    // How far the file reaches, for the tests that ask only that.
    const ByteReader extent{in.data, size_t(pieces ? fileBytes : in.size)};

    // Only output the data may leave unwritten starts cleared: run-length data, or rows
    // the file does not hold in full.
    const size_t bytes = size_t(width) * height * components;
    unsigned char* buffer = static_cast<unsigned char*>(
        rle || !covers_all(extent, h.dataOffset, width, height, h.bits) ? std::calloc(bytes, 1)
                                                                         : std::malloc(bytes));
    if (!buffer) return image_fail(IMAGE_DECODE_FAILED, "BMP: out of memory for %zu bytes", bytes);
    const Output out{buffer, width, height, components, h.height > 0};
    const size_t at = h.dataOffset;
    const auto bgr = [](unsigned char* dst, const unsigned char* src, uint32_t n) { bgr_to_rgb(dst, src, n); };
    if (pieces) {
        // Wide rows are read into their output rows and turned there, their padding dropped
        // on the way.
        const int64_t done =
            size_t(width) * 3 >= ROWS_IN_PLACE_FROM
                ? int64_t(convert_rows_in_place(
                              *file, at, stride_of(width, 24), width, 3, height,
                              [&](uint32_t r) { return out.row(r); },
                              [](unsigned char* p, size_t n) { bgr_to_rgb(p, p, n); }) /
                          width)
                : decode_rows_from_file(*file, at, 24, out, bgr);
        if (done < 0) {
            std::free(buffer);
            return image_fail(IMAGE_DECODE_FAILED, "BMP: out of memory for %zu bytes", PIECE_BYTES);
        }
        // A file cut short while it was read (the buffer was not cleared, since it held
        // every row when opened): the rows it no longer held are black.
        if (done < int64_t(height) && covers_all(extent, at, width, height, h.bits)) {
            for (uint32_t r = uint32_t(done); r < height; ++r) std::memset(out.row(r), 0, size_t(width) * components);
            warn_rows("BMP", uint32_t(done), height);
        }
    } else if (h.bits == 24) {
        decode_rows(in, at, 24, out, bgr);
    } else if (h.bits == 32) {
        decode_rgb32(in, at, h, out);
    } else if (h.bits == 16) {
        decode_masked<2>(in, at, h.masks, out);
    } else {
        decode_indexed(in, at, h, out);
    }
    if (!rle && !covers_all(extent, at, width, height, h.bits))
        warn_rows("BMP", rows_held(extent, at, width, height, h.bits), height);
    pixels = buffer;
    return IMAGE_OK;
}
