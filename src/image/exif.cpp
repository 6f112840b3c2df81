// Exif Orientation: a bounded read of IFD0 and the row placement of the eight transforms.
#include "image/exif.h"

#include <cstring>

namespace {

// Finds how a JPEG's picture must be turned and puts its rows there. The segment walk hands the
// first Exif payload to the directory reader, which trusts no offset or count until it has been
// compared with the segment size. Every malformed case ends in 1, the untouched picture. The row
// placement is independent of the parsing and takes one stored row at a time, in any order.
constexpr uint32_t ORIENTATION_TAG = 0x0112;
constexpr uint32_t TYPE_SHORT = 3;
constexpr size_t ENTRY_BYTES = 12;

struct Tiff {
    const unsigned char* data;
    size_t size;
    bool big_endian;

    // Reads without a bounds check: the caller must have shown that at + 1, or at + 3 for u32,
    // lies inside size.
    uint32_t u16(size_t at) const
    {
        const uint32_t a = data[at], b = data[at + 1];
        return big_endian ? a << 8 | b : b << 8 | a;
    }
    uint32_t u32(size_t at) const
    {
        const uint32_t a = u16(at), b = u16(at + 2);
        return big_endian ? a << 16 | b : b << 16 | a;
    }
};

}  // namespace

uint32_t exif_orientation(const unsigned char* app1, size_t size)
{
    // Six signature bytes plus the eight-byte TIFF header, so the reads at offsets 0 to 7 below
    // stay inside.
    if (!app1 || size < 6 + 8 || std::memcmp(app1, "Exif\0\0", 6) != 0) return 1;
    Tiff t{app1 + 6, size - 6, false};
    if (t.data[0] == 'M' && t.data[1] == 'M') t.big_endian = true;
    else if (!(t.data[0] == 'I' && t.data[1] == 'I')) return 1;
    if (t.u16(2) != 42) return 1;
    // Offsets count from the byte-order mark, not from the signature. Held in 64 bits, the sums
    // below cannot wrap.
    const uint64_t ifd = t.u32(4);
    if (ifd + 2 > t.size) return 1;
    const uint64_t count = t.u16(size_t(ifd));
    // An entry count that runs past the segment makes the whole directory suspect.
    if (ifd + 2 + count * ENTRY_BYTES > t.size) return 1;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t e = size_t(ifd + 2 + i * ENTRY_BYTES);
        if (t.u16(e) != ORIENTATION_TAG) continue;
        if (t.u16(e + 2) != TYPE_SHORT || t.u32(e + 4) != 1) return 1;
        // A single SHORT sits in the first two bytes of the four-byte value field, in either byte
        // order.
        const uint32_t value = t.u16(e + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

uint32_t jpeg_exif_orientation(const unsigned char* jpeg, size_t size)
{
    if (!jpeg || size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 1;
    size_t at = 2;
    while (at + 4 <= size) {
        if (jpeg[at] != 0xFF) return 1;
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // the scan or the end: no Exif
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker: with at = 2 and length 16, the
        // payload is 14 bytes from 6 and the next marker is at 20.
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > size) return 1;
        if (marker == 0xE1 && length - 2 >= 6 && std::memcmp(jpeg + at + 4, "Exif\0\0", 6) == 0)
            return exif_orientation(jpeg + at + 4, length - 2);
        at += 2 + length;
    }
    return 1;
}

void place_oriented_row(unsigned char* dst, const unsigned char* row, uint32_t y,
                        uint32_t width, uint32_t height, uint32_t components,
                        uint32_t orientation)
{
    const ptrdiff_t w = width, h = height, c = components;
    // A 3 x 2 picture with orientation 6 is shown 2 wide: row 0 gets start 1 and step 2, filling
    // pixels 1, 3 and 5, the right column downwards.
    ptrdiff_t start = 0, step = 1;  // in pixels of the shown picture
    switch (orientation) {
    case 2: start = y * w + w - 1; step = -1; break;               // mirrored left-right
    case 3: start = (h - 1 - y) * w + w - 1; step = -1; break;     // turned 180
    case 4: start = (h - 1 - y) * w; break;                        // mirrored top-bottom
    case 5: start = y; step = h; break;                            // transposed
    case 6: start = h - 1 - y; step = h; break;                    // turned 90 clockwise
    case 7: start = (w - 1) * h + h - 1 - y; step = -h; break;     // transversed
    case 8: start = (w - 1) * h + y; step = -h; break;             // turned 90 anticlockwise
    default: std::memcpy(dst + size_t(y) * size_t(w * c), row, size_t(w * c)); return;
    }
    unsigned char* p = dst + start * c;
    const ptrdiff_t stride = step * c;
    for (ptrdiff_t x = 0; x < w; ++x, row += c, p += stride) std::memcpy(p, row, size_t(c));
}
