// TGA loader: colour-mapped, true-colour and grey images, uncompressed or run-length.
//
// 8-bit colour-mapped and grey images give 3 components, 24 bits 3, 16 and 32 bits 4
// (16-bit grey is grey with alpha).
// The file is read whole and parsed through ByteReader; the colour map of any length is
// skipped to reach the pixel data, and entries beyond 256 are never stored. The
// descriptor's top-to-bottom and right-to-left bits are honoured. Pixels the data does not
// reach stay zero: data too short to cover the picture gets its output from calloc and
// writes only what it holds, so a tiny file claiming a huge picture costs little memory.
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

constexpr size_t HEADER_BYTES = 18;

enum TgaKind : uint32_t { TGA_MAPPED = 1, TGA_TRUECOLOUR = 2, TGA_GREY = 3 };

// 5-5-5 colour expanded by shifting only, so full intensity is 248.
inline void rgb555(uint32_t v, unsigned char* dst)
{
    dst[0] = uint8_t(((v >> 10) & 31) << 3);
    dst[1] = uint8_t(((v >> 5) & 31) << 3);
    dst[2] = uint8_t((v & 31) << 3);
}

// One pixel type per stored depth: In stored bytes become Out delivered bytes; row()
// converts whole rows so the pixel loops carry no format branch.
struct Mapped {
    static constexpr size_t In = 1, Out = 3;
    static void row(unsigned char* dst, const unsigned char* src, size_t n,
                    const unsigned char* map)
    {
        for (size_t x = 0; x < n; ++x, dst += 3) {
            const unsigned char* c = map + 3 * src[x];
            dst[0] = c[0];
            dst[1] = c[1];
            dst[2] = c[2];
        }
    }
};

struct Grey {
    static constexpr size_t In = 1, Out = 3;
    static void row(unsigned char* dst, const unsigned char* src, size_t n, const unsigned char*)
    {
        for (size_t x = 0; x < n; ++x, dst += 3) dst[0] = dst[1] = dst[2] = src[x];
    }
};

// Grey with alpha, delivered as a grey PNG with alpha is: the grey repeated as RGB.
struct GreyAlpha {
    static constexpr size_t In = 2, Out = 4;
    static void row(unsigned char* dst, const unsigned char* src, size_t n, const unsigned char*)
    {
        for (size_t x = 0; x < n; ++x, src += 2, dst += 4) {
            dst[0] = dst[1] = dst[2] = src[0];
            dst[3] = src[1];
        }
    }
};

struct Rgb16 {
    static constexpr size_t In = 2, Out = 4;
    static void row(unsigned char* dst, const unsigned char* src, size_t n, const unsigned char*)
    {
        for (size_t x = 0; x < n; ++x, src += 2, dst += 4) {
            const uint32_t v = le16(src);
            rgb555(v, dst);
            dst[3] = (v & 0x8000) ? 255 : 0;
        }
    }
};

struct Bgr {
    static constexpr size_t In = 3, Out = 3;
    static void row(unsigned char* dst, const unsigned char* src, size_t n, const unsigned char*)
    {
        bgr_to_rgb(dst, src, n);
    }
};

struct Bgra {
    static constexpr size_t In = 4, Out = 4;
    static void row(unsigned char* dst, const unsigned char* src, size_t n, const unsigned char*)
    {
        bgra_to_rgba(dst, src, n);
    }
};

// Where stored row r lands in the output.
struct Rows {
    unsigned char* out;
    uint32_t width, height;
    size_t outRow;
    bool topDown;
    unsigned char* at(uint32_t r) const
    {
        return out + size_t(topDown ? r : height - 1 - r) * outRow;
    }
};

// Zeroes everything from stored pixel `from` (row-major over the stored rows) on.
void clear_from(const Rows& rows, uint64_t from)
{
    uint32_t r = uint32_t(from / rows.width);
    if (r >= rows.height) return;
    const size_t px = rows.outRow / rows.width;
    const uint32_t x = uint32_t(from % rows.width);
    std::memset(rows.at(r) + x * px, 0, (rows.width - x) * px);
    for (++r; r < rows.height; ++r) std::memset(rows.at(r), 0, rows.outRow);
}

// True when the data holds every stored pixel, so none stays unwritten.
template <class Px>
bool covers_all(const ByteReader& in, size_t at, const Rows& rows)
{
    return in.left(at) / Px::In >= uint64_t(rows.width) * rows.height;
}

// True when the packets could reach every pixel: at most 128 pixels per packet of one
// header byte and one stored pixel.
template <class Px>
bool may_cover_rle(const ByteReader& in, size_t at, const Rows& rows)
{
    return (uint64_t(in.left(at)) + Px::In) / (1 + Px::In) * 128 >=
           uint64_t(rows.width) * rows.height;
}

// Each decoder writes only the pixels the data holds and returns how many stored pixels it
// reached, row after row.
// Stored rows [from, from + count), whose data starts at `at` in `in`.
template <class Px>
uint64_t decode_plain_rows(const ByteReader& in, size_t at, const Rows& rows, const unsigned char* map,
                           uint32_t from, uint32_t count)
{
    const unsigned char* src = in.data + at;
    const uint64_t start = uint64_t(from) * rows.width;
    const uint64_t whole = start + in.left(at) / Px::In;
    for (uint32_t r = from; r < from + count; ++r) {
        const uint64_t first = uint64_t(r) * rows.width;
        if (first >= whole) return first;
        const size_t n = whole - first < rows.width ? size_t(whole - first) : rows.width;
        Px::row(rows.at(r), src + (first - start) * Px::In, n, map);
        if (n < rows.width) return first + n;
    }
    return uint64_t(from + count) * rows.width;
}

template <class Px>
uint64_t decode_plain(const ByteReader& in, size_t at, const Rows& rows, const unsigned char* map)
{
    return decode_plain_rows<Px>(in, at, rows, map, 0, rows.height);
}

// The same from the part of a file not read yet, a piece of rows at a time: each piece is
// read into a buffer that stays in cache while its rows are converted, so the file's bytes
// cross memory once instead of being read whole and then converted. Gives what
// decode_plain gives over the whole file, or 0 with `failed` set when no buffer can be had.
constexpr size_t PIECE_BYTES = 256 << 10;

template <class Px>
uint64_t decode_plain_file(FileBytes& file, size_t at, const Rows& rows, const unsigned char* map, bool& failed)
{
    const size_t rowBytes = size_t(rows.width) * Px::In;
    // Pixels that keep their size are read into wide rows and converted there.
    if constexpr (Px::In == Px::Out) {
        failed = false;
        if (rowBytes >= ROWS_IN_PLACE_FROM)
            return convert_rows_in_place(
                file, at, rowBytes, rows.width, Px::In, rows.height, [&](uint32_t r) { return rows.at(r); },
                [&](unsigned char* p, size_t n) { Px::row(p, p, n, map); });
    }
    const uint32_t perPiece = uint32_t(std::max<size_t>(1, PIECE_BYTES / rowBytes));
    const size_t pieceRows = std::min<size_t>(perPiece, rows.height);
    unsigned char* piece = static_cast<unsigned char*>(std::malloc(pieceRows * rowBytes));
    failed = !piece;
    uint64_t reached = 0;
    for (uint32_t r = 0; piece && r < rows.height; r += perPiece) {
        const uint32_t count = std::min<uint32_t>(perPiece, rows.height - r);
        const size_t got = file.copy_out(at + size_t(r) * rowBytes, piece, size_t(count) * rowBytes);
        reached = decode_plain_rows<Px>(ByteReader{piece, got}, 0, rows, map, r, count);
        if (reached < uint64_t(r + count) * rows.width) break;
    }
    std::free(piece);
    return reached;
}

// Packets may run across row ends; they never write past the last pixel, and a packet cut
// short by the end of the data ends decoding.
template <class Px>
uint64_t decode_rle(const ByteReader& in, size_t at, const Rows& rows, const unsigned char* map)
{
    const unsigned char* p = in.data + (at < in.size ? at : in.size);
    const unsigned char* const end = in.data + in.size;
    uint32_t r = 0, x = 0;
    unsigned char* dst = rows.at(0);
    // Moves n pixels on along the stored rows (n never passes the row end).
    auto advance = [&](size_t n) {
        dst += n * Px::Out;
        x += uint32_t(n);
        if (x == rows.width) {
            x = 0;
            if (++r < rows.height) dst = rows.at(r);
        }
    };
    while (r < rows.height && p < end) {
        const uint8_t head = *p++;
        size_t n = (head & 0x7Fu) + 1;
        if (head & 0x80) {
            if (size_t(end - p) < Px::In) break;
            unsigned char px[4] = {0, 0, 0, 0};
            Px::row(px, p, 1, map);
            p += Px::In;
            while (n > 0 && r < rows.height) {
                const size_t seg = n < rows.width - x ? n : rows.width - x;
                for (size_t i = 0; i < seg; ++i) std::memcpy(dst + i * Px::Out, px, Px::Out);
                advance(seg);
                n -= seg;
            }
        } else {
            const size_t whole = size_t(end - p) / Px::In;
            const bool cut = n > whole;
            if (cut) n = whole;
            while (n > 0 && r < rows.height) {
                const size_t seg = n < rows.width - x ? n : rows.width - x;
                Px::row(dst, p, seg, map);
                p += seg * Px::In;
                advance(seg);
                n -= seg;
            }
            if (cut) break;
        }
    }
    return uint64_t(r) * rows.width + x;
}

// Reverses the pixel order of the first `count` stored rows (right-to-left files).
void mirror_rows(const Rows& rows, uint32_t count, size_t px)
{
    for (uint32_t r = 0; r < count; ++r) {
        unsigned char* left = rows.at(r);
        unsigned char* right = left + (rows.width - 1) * px;
        for (; left < right; left += px, right -= px) {
            unsigned char t[4];
            std::memcpy(t, left, px);
            std::memcpy(left, right, px);
            std::memcpy(right, t, px);
        }
    }
}

struct Decoder {
    uint64_t (*decode)(const ByteReader&, size_t, const Rows&, const unsigned char*);
    bool (*mayCover)(const ByteReader&, size_t, const Rows&);
    // Uncompressed data from a file read only in part; null for run-length data.
    uint64_t (*decodeFile)(FileBytes&, size_t, const Rows&, const unsigned char*, bool&);
    size_t in;  // stored bytes a pixel
};

template <class Px>
Decoder pick(bool rle)
{
    return rle ? Decoder{decode_rle<Px>, may_cover_rle<Px>, nullptr, Px::In}
               : Decoder{decode_plain<Px>, covers_all<Px>, decode_plain_file<Px>, Px::In};
}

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

// The pixel decoder of an image type and depth; one without functions for the others.
Decoder decoder_for(uint32_t depth, uint32_t kind, bool rle)
{
    if (depth == 8 && kind == TGA_MAPPED) return pick<Mapped>(rle);
    if (depth == 8 && kind == TGA_GREY) return pick<Grey>(rle);
    if (depth == 16 && kind == TGA_GREY) return pick<GreyAlpha>(rle);
    if (depth == 16 && kind == TGA_TRUECOLOUR) return pick<Rgb16>(rle);
    if (depth == 24 && kind == TGA_TRUECOLOUR) return pick<Bgr>(rle);
    if (depth == 32 && kind == TGA_TRUECOLOUR) return pick<Bgra>(rle);
    return Decoder{nullptr, nullptr, nullptr, 0};
}

}  // namespace

int decode_tga(const ImageInput& input, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    const ByteReader& in = input.bytes;

    const uint32_t idLength = in.u8(0);
    const uint32_t mapType = in.u8(1);
    const uint32_t type = in.u8(2);
    const uint32_t mapFirst = in.u16(3);
    const uint32_t mapLength = in.u16(5);
    const uint32_t mapBits = in.u8(7);
    const uint32_t depth = in.u8(16);
    const uint32_t descriptor = in.u8(17);
    // Sign-extended, so a negative side is far above the limit.
    width = uint32_t(int32_t(in.s16(12)));
    height = uint32_t(int32_t(in.s16(14)));
    format = IMAGE_PLAIN;

    const uint32_t kind = type & 7;
    const bool rle = (type & 8) != 0;
    const Decoder decode = decoder_for(depth, kind, rle);
    if (depth == 8 || depth == 16 || depth == 24 || depth == 32)
        components = (depth == 16 || depth == 32) ? 4 : 3;

    unsigned char map[256 * 3];
    const size_t mapAt = HEADER_BYTES + idLength;
    const size_t mapBytes = size_t(mapLength) * ((mapBits + 7) / 8);
    const bool mapOk = kind != TGA_MAPPED ||
                        (mapType == 1 &&
                         read_colour_map(in, mapAt, mapFirst, mapLength, mapBits, map));
    if (!decode.decode || (type & ~0xBu) != 0)
        return image_fail(IMAGE_UNSUPPORTED, "TGA: image type %u with %u-bit pixels is not read", type, depth);
    if (!mapOk) {
        if (mapType != 1) return image_fail(IMAGE_UNSUPPORTED, "TGA: colour-mapped image without a colour map");
        return image_fail(IMAGE_UNSUPPORTED, "TGA: %u-bit colour map entries are not read", mapBits);
    }
    const uint64_t fileBytes = input.file ? input.file->size() : in.size;
    if (!image_size_allowed(width, height, components, fileBytes))
        return image_size_refusal("TGA", width, height, components, fileBytes);
    if (input.infoOnly) return IMAGE_OK;

    // Data that cannot reach every pixel gets cleared output and writes only what it holds;
    // other data that stops early has the rest zeroed.
    const size_t outRow = size_t(width) * components;
    Rows rows{nullptr, width, height, outRow, (descriptor & 0x20) != 0};
    const size_t at = mapAt + mapBytes;
    // A file load has read the headers and the colour map; uncompressed pixels come from
    // the file in pieces, run-length data is read whole first.
    FileBytes* const file = input.file && input.file->reader().size < input.file->size() ? input.file : nullptr;
    if (file && !decode.decodeFile) {
        const int read = file->read_rest();
        if (read != IMAGE_OK) return read;
    }
    const bool pieces = file && decode.decodeFile;
    const ByteReader& data = file && !pieces ? file->reader() : in;
    const bool mayCover = pieces ? (file->size() > at ? file->size() - at : 0) / decode.in >= uint64_t(width) * height
                                  : decode.mayCover(data, at, rows);
    rows.out = static_cast<unsigned char*>(mayCover ? std::malloc(outRow * height)
                                                     : std::calloc(outRow * height, 1));
    if (!rows.out) return image_fail(IMAGE_DECODE_FAILED, "TGA: out of memory for %zu bytes", outRow * height);
    bool failed = false;
    const uint64_t reached = pieces ? decode.decodeFile(*file, at, rows, map, failed) : decode.decode(data, at, rows, map);
    if (failed) {
        std::free(rows.out);
        return image_fail(IMAGE_DECODE_FAILED, "TGA: out of memory for %zu bytes", PIECE_BYTES);
    }
    if (mayCover) clear_from(rows, reached);
    if (reached < uint64_t(width) * height)
        image_warn("TGA: data ends after row %u of %u; the rest is black",
                   uint32_t(reached / width), height);
    if (descriptor & 0x10)
        mirror_rows(rows, uint32_t((reached + width - 1) / width), components);
    pixels = rows.out;
    return IMAGE_OK;
}
