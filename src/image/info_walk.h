// What image_info reads of a file: the bytes a format's header reader needs, gathered
// piece by piece, so a large file or an endless stream costs no more than its header.
// A walk keeps the records the reader looks at and passes over the rest (a JPEG's APP
// segments, a PNG's text chunks, a GIF's comments), reading a stream only as far as that.
#pragma once

#include "image/file_bytes.h"

#include <cstddef>
#include <cstdint>

// The kept bytes, at most INFO_KEPT_MOST of them.
class InfoBytes {
public:
    InfoBytes() = default;
    InfoBytes(const InfoBytes&) = delete;
    InfoBytes& operator=(const InfoBytes&) = delete;
    ~InfoBytes() { std::free(m_data); }

    ByteReader reader() const { return {m_data, m_size}; }
    size_t size() const { return m_size; }
    // Appends up to `count` bytes of the file from `at` on; `got` says how many there were.
    int keep(FileBytes& file, size_t at, size_t count, size_t& got);
    int keep(FileBytes& file, size_t at, size_t count)
    {
        size_t got = 0;
        return keep(file, at, count, got);
    }
    int keep_byte(uint8_t byte);

private:
    unsigned char* m_data = nullptr;
    size_t m_size = 0, m_capacity = 0;
};

// The most an info call keeps of a header: a TGA's largest colour map and a few more.
constexpr size_t INFO_KEPT_MOST = size_t(1) << 20;

using InfoWalk = int (*)(FileBytes& file, InfoBytes& kept);

int png_info_walk(FileBytes& file, InfoBytes& kept);
int jpeg_info_walk(FileBytes& file, InfoBytes& kept);
int gif_info_walk(FileBytes& file, InfoBytes& kept);
