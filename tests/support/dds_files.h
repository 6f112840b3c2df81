// DDS files written by the tests: the header with its fields, uncompressed pixel formats
// and their masks, block data whose bytes show where they land, and a scratch file per
// process.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using Bytes = std::vector<unsigned char>;

inline void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = (unsigned char)(v >> (8 * i));
}

// Magic and header; the block data follows at offset 128.
inline Bytes dds_header(const char* fourcc, uint32_t w, uint32_t h, uint32_t mips)
{
    Bytes b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    put32(b, 4, 124);
    put32(b, 12, h);
    put32(b, 16, w);
    put32(b, 28, mips);
    std::memcpy(b.data() + 84, fourcc, 4);
    return b;
}

// Block data whose byte i is (i * 7 + 1) & 255, so misplaced bytes show.
inline void append_data(Bytes& file, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        file.push_back((unsigned char)(i * 7 + 1));
}

inline constexpr uint32_t FLAG_ALPHA = 0x1, FLAG_FOUR_CC = 0x4, FLAG_RGB = 0x40, FLAG_LUMINANCE = 0x20000;

// Header of an uncompressed file: pixel format flags, bit count and the four masks.
inline Bytes rgb_header(uint32_t w, uint32_t h, uint32_t mips, uint32_t flags, uint32_t bits,
                        std::array<uint32_t, 4> masks)
{
    Bytes b = dds_header("\0\0\0\0", w, h, mips);
    put32(b, 80, flags);
    put32(b, 88, bits);
    for (size_t k = 0; k < 4; ++k) put32(b, 92 + 4 * k, masks[k]);
    return b;
}

inline const std::array<uint32_t, 4> MASKS_BGR = {0xFF0000, 0xFF00, 0xFF, 0};
inline const std::array<uint32_t, 4> MASKS_RGB = {0xFF, 0xFF00, 0xFF0000, 0};
inline const std::array<uint32_t, 4> MASKS_BGRA = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
inline const std::array<uint32_t, 4> MASKS_RGBA = {0xFF, 0xFF00, 0xFF0000, 0xFF000000u};
inline const std::array<uint32_t, 4> MASKS_ARGB = {0xFF00, 0xFF0000, 0xFF000000u, 0xFF};

class DdsFile : public testing::Test {
protected:
    std::string m_path = testing::TempDir() + "dds_load_test_" + std::to_string(getpid()) + ".dds";

    void write(const Bytes& bytes)
    {
        FILE* f = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    void TearDown() override { std::remove(m_path.c_str()); }
};
