// The header walks of PNG, JPEG and GIF for image_info. Each keeps, in file order, the
// records its format's decoder reads in info mode, and stops where that decoder stops
// (the first IDAT, the first scan's header, the first image's code size). Where a file
// ends early a walk keeps what there is and the decoder judges it, as a load would.
#include "image/info_walk.h"

#include <cstring>

int InfoBytes::keep(FileBytes& file, size_t at, size_t count, size_t& got)
{
    got = 0;
    if (count > INFO_KEPT_MOST - m_size)
        return image_fail(IMAGE_UNSUPPORTED, "header records above the limit of %zu bytes", INFO_KEPT_MOST);
    if (m_size + count > m_capacity) {
        size_t grown = m_capacity ? m_capacity : 4096;
        while (grown < m_size + count) grown *= 2;
        unsigned char* p = static_cast<unsigned char*>(std::realloc(m_data, grown));
        if (!p) return image_fail(IMAGE_DECODE_FAILED, "out of memory for the header");
        m_data = p;
        m_capacity = grown;
    }
    const int result = file.fetch(at, m_data + m_size, count, got);
    m_size += got;
    return result;
}

int InfoBytes::keep_byte(uint8_t byte)
{
    if (m_size == m_capacity) {
        const size_t grown = m_capacity ? m_capacity * 2 : 4096;
        unsigned char* p = static_cast<unsigned char*>(std::realloc(m_data, grown));
        if (!p) return image_fail(IMAGE_DECODE_FAILED, "out of memory for the header");
        m_data = p;
        m_capacity = grown;
    }
    m_data[m_size++] = byte;
    return IMAGE_OK;
}

namespace {

// Bytes of the file at `at` into `out` without keeping them; false where fewer were there.
bool peek(FileBytes& file, size_t at, unsigned char* out, size_t count, int& result)
{
    size_t got = 0;
    result = file.fetch(at, out, count, got);
    return result == IMAGE_OK && got == count;
}

uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The ancillary chunks that change what libpng delivers; the rest are passed over.
bool png_chunk_kept(const unsigned char* type)
{
    if (!(type[0] & 0x20)) return true;  // critical: libpng refuses the unknown ones
    for (const char* kept : {"tRNS", "bKGD", "gAMA", "sRGB", "cHRM", "sBIT"})
        if (std::memcmp(type, kept, 4) == 0) return true;
    return false;
}

}  // namespace

int png_info_walk(FileBytes& file, InfoBytes& kept)
{
    int result = kept.keep(file, 0, 8);
    size_t at = 8;
    unsigned char head[8];
    while (result == IMAGE_OK) {
        if (!peek(file, at, head, 8, result)) return result == IMAGE_OK ? kept.keep(file, at, 8) : result;
        const uint64_t length = be32(head);
        // A name that is not four letters is libpng's to refuse; endless zeros stop here.
        bool letters = true;
        for (int k = 4; k < 8; ++k)
            letters = letters && ((head[k] | 0x20) >= 'a' && (head[k] | 0x20) <= 'z');
        if (!letters) return kept.keep(file, at, 8);
        // libpng stops at the first IDAT's length and name.
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0)
            return kept.keep(file, at, 8);
        if (png_chunk_kept(head + 4)) result = kept.keep(file, at, size_t(12 + length));
        at += size_t(12 + length);
    }
    return result;
}

namespace {

// Where the next marker's code byte is, from `at`, as libjpeg finds it: bytes before an
// 0xFF are passed over (libjpeg warns of them), as are fill bytes and a stuffed 0xFF 0x00.
// False at the end of the file.
bool next_jpeg_marker(FileBytes& file, size_t& at, int& result)
{
    unsigned char chunk[4096];
    bool afterFF = false;
    for (;;) {
        size_t got = 0;
        result = file.fetch(at, chunk, sizeof chunk, got);
        if (result != IMAGE_OK || got == 0) return false;
        for (size_t k = 0; k < got; ++k, ++at) {
            if (!afterFF) {
                afterFF = chunk[k] == 0xFF;
                continue;
            }
            if (chunk[k] == 0xFF) continue;
            if (chunk[k] != 0) return true;
            afterFF = false;
        }
    }
}

}  // namespace

int jpeg_info_walk(FileBytes& file, InfoBytes& kept)
{
    int result = kept.keep(file, 0, 2);
    size_t at = 2;
    unsigned char length[2];
    while (result == IMAGE_OK) {
        if (!next_jpeg_marker(file, at, result)) return result;
        unsigned char code = 0;
        if (!peek(file, at, &code, 1, result)) return result;
        // Markers without a segment: TEM, RSTn, SOI; EOI ends what libjpeg reads.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD9)) {
            result = kept.keep_byte(0xFF);
            if (result == IMAGE_OK) result = kept.keep(file, at, 1);
            if (code == 0xD9) return result;
            ++at;
            continue;
        }
        if (!peek(file, at + 1, length, 2, result)) {
            if (result == IMAGE_OK) result = kept.keep_byte(0xFF);
            return result == IMAGE_OK ? kept.keep(file, at, 3) : result;
        }
        // The code and the segment: its length counts itself; below 2 libjpeg reads on
        // right after the length.
        const size_t declared = size_t(length[0]) << 8 | length[1];
        const size_t span = 1 + (declared < 2 ? 2 : declared);
        // APPn and COM say nothing of the size or the components (JFIF's APP0 and Adobe's
        // APP14 choose the colour space libjpeg reads, so they stay).
        const bool passedOver = (code >= 0xE1 && code <= 0xED) || code == 0xEF || code == 0xFE;
        if (!passedOver) {
            result = kept.keep_byte(0xFF);
            if (result == IMAGE_OK) result = kept.keep(file, at, span);
        }
        // libjpeg's header reading ends with the first scan's header.
        if (code == 0xDA) return result;
        at += span;
    }
    return result;
}

namespace {

// Passes over a chain of data sub-blocks from `at`, keeping the first one when asked and
// the terminator; returns where the chain ends.
int gif_sub_blocks(FileBytes& file, InfoBytes& kept, size_t& at, bool keepFirst)
{
    int result = IMAGE_OK;
    bool first = true;
    unsigned char length = 0;
    while (peek(file, at, &length, 1, result) && length != 0) {
        if (first && keepFirst) result = kept.keep(file, at, 1 + size_t(length));
        if (result != IMAGE_OK) return result;
        first = false;
        at += 1 + size_t(length);
    }
    if (result != IMAGE_OK) return result;
    ++at;
    return kept.keep_byte(0);
}

size_t gif_table_bytes(uint8_t packed) { return (packed & 0x80) ? size_t(3) << ((packed & 7) + 1) : 0; }

}  // namespace

int gif_info_walk(FileBytes& file, InfoBytes& kept)
{
    unsigned char screen[13];
    int result = IMAGE_OK;
    if (!peek(file, 0, screen, 13, result)) return result == IMAGE_OK ? kept.keep(file, 0, 13) : result;
    size_t at = 13 + gif_table_bytes(screen[10]);
    result = kept.keep(file, 0, at);
    unsigned char record[10];
    while (result == IMAGE_OK) {
        if (!peek(file, at, record, 1, result)) return result;
        if (record[0] == '!') {
            // The decoder notes what an extension's first sub-block says (a transparent
            // index), nothing more.
            result = kept.keep(file, at, 2);
            at += 2;
            if (result == IMAGE_OK) result = gif_sub_blocks(file, kept, at, true);
            continue;
        }
        if (record[0] != ',') return kept.keep(file, at, 1);
        if (!peek(file, at, record, 10, result)) return result == IMAGE_OK ? kept.keep(file, at, 10) : result;
        const size_t header = 10 + gif_table_bytes(record[9]);
        // The descriptor, its table and the code size are what the decoder reads of the
        // first image; one with a side of 0 is passed over for the next.
        result = kept.keep(file, at, header + 1);
        at += header + 1;
        const bool empty = (record[5] == 0 && record[6] == 0) || (record[7] == 0 && record[8] == 0);
        if (!empty || result != IMAGE_OK) return result;
        result = gif_sub_blocks(file, kept, at, false);
    }
    return result;
}
