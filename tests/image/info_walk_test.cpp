// image_info on files whose headers sit behind large records or in front of much data, and
// on a FIFO that never ends: it gives what image_info_memory gives for the same bytes, and
// reads no more of them than the header needs.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "support/image_files.h"
#include "support/peak_memory.h"

#include <spotlights/image.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace api;

namespace {

constexpr size_t MIB = size_t(1) << 20;

void put_be32(Bytes& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (24 - 8 * k)));
}

// The PNG with `count` tEXt chunks of `each` bytes before its first IDAT.
Bytes png_behind_text(size_t count, size_t each)
{
    const Bytes png = png_of(24, 16, 3);
    Bytes chunk;
    put_be32(chunk, uint32_t(each));
    for (char ch : {'t', 'E', 'X', 't'}) chunk.push_back(uint8_t(ch));
    chunk.push_back('k');
    chunk.push_back(0);
    chunk.resize(8 + each, 'x');
    put_be32(chunk, 0);  // a wrong CRC, which libpng forgives an ancillary chunk
    Bytes b(png.begin(), png.begin() + 33);  // signature and IHDR
    for (size_t k = 0; k < count; ++k) b.insert(b.end(), chunk.begin(), chunk.end());
    b.insert(b.end(), png.begin() + 33, png.end());
    return b;
}

// The JPEG with `count` APP1 segments of the largest size right after its SOI.
Bytes jpeg_behind_app_segments(size_t count)
{
    const Bytes jpeg = jpeg_of(40, 24, 3);
    Bytes segment = {0xFF, 0xE1, 0xFF, 0xFF};
    segment.resize(2 + 0xFFFF, 0x55);
    Bytes b(jpeg.begin(), jpeg.begin() + 2);
    for (size_t k = 0; k < count; ++k) b.insert(b.end(), segment.begin(), segment.end());
    b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
    return b;
}

// The GIF with a comment of `bytes` before its image.
Bytes gif_behind_comment(size_t bytes)
{
    const Bytes gif = gif_file(true);
    const size_t screen = 13 + 12;  // header, screen and the four-colour table
    Bytes b(gif.begin(), gif.begin() + long(screen));
    b.push_back('!');
    b.push_back(0xFE);
    for (size_t left = bytes; left > 0;) {
        const size_t n = left < 255 ? left : 255;
        b.push_back(uint8_t(n));
        b.insert(b.end(), n, 'c');
        left -= n;
    }
    b.push_back(0);
    b.insert(b.end(), gif.begin() + long(screen), gif.end());
    return b;
}

// A BMP header claiming `width` x `height` at 24 bits, its file made `size` bytes long
// without writing them (a hole reads as zeros).
bool write_sparse_bmp(const std::string& path, uint32_t width, uint32_t height, off_t size)
{
    Bytes b = bmp_of(int(width), 1);
    b.resize(54);
    for (int k = 0; k < 4; ++k) b[22 + k] = uint8_t(height >> (8 * k));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok && truncate(path.c_str(), size) == 0;
}

struct Info {
    int code = -1;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    std::string reason;
};

Info info_of_file(const std::string& path)
{
    Info i;
    i.code = image_info(path.c_str(), i.width, i.height, i.components, i.format);
    i.reason = image_failure_reason();
    return i;
}

Info info_of_memory(const Bytes& bytes)
{
    Info i;
    i.code = image_info_memory(bytes.data(), bytes.size(), i.width, i.height, i.components, i.format);
    i.reason = image_failure_reason();
    return i;
}

}  // namespace

// Each header sits behind 32 MiB of records a header does not need: the file's info is
// the memory's, and costs a small part of the file.
TEST(InfoWalk, HeaderBehindLargeRecordsIsFoundCheaply)
{
    struct Case {
        const char* name;
        std::function<Bytes()> bytes;
        uint32_t width, height, components;
    } cases[] = {
        {"behind.png", [] { return png_behind_text(32, MIB); }, 24, 16, 3},
        {"behind.jpg", [] { return jpeg_behind_app_segments(32 * MIB / 0xFFFF); }, 40, 24, 3},
        {"behind.gif", [] { return gif_behind_comment(32 * MIB); }, 2, 2, 4},
    };
    const bool measurable = peak_growth_is_measurable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.bytes();
        Scratch file(bytes, c.name);
        const Info memory = info_of_memory(bytes);
        ASSERT_EQ(memory.code, IMAGE_OK) << memory.reason;
        EXPECT_EQ(memory.width, c.width);
        EXPECT_EQ(memory.height, c.height);
        EXPECT_EQ(memory.components, c.components);
        const Info got = info_of_file(file.path);
        ASSERT_EQ(got.code, IMAGE_OK) << got.reason;
        EXPECT_EQ(got.width, memory.width);
        EXPECT_EQ(got.height, memory.height);
        EXPECT_EQ(got.components, memory.components);
        EXPECT_EQ(got.format, memory.format);
        if (!measurable) continue;
        const long growth = child_peak_growth_kb([&] {
            uint32_t w, h, comps, fmt;
            return image_info(file.path.c_str(), w, h, comps, fmt) == IMAGE_OK;
        });
        ASSERT_GE(growth, 0);
        EXPECT_LT(growth, 4 * 1024) << "peak grew by " << growth << " KiB";
    }
}

// Markers as libjpeg finds them: after stray bytes, fill bytes and a stuffed zero, and
// after a segment whose length is below 2. The file's info is the memory's.
TEST(InfoWalk, JpegMarkersAreFoundAsLibjpegFindsThem)
{
    const Bytes jpeg = jpeg_of(40, 24, 3);
    const auto after_soi = [&](const Bytes& inserted) {
        Bytes b(jpeg.begin(), jpeg.begin() + 2);
        b.insert(b.end(), inserted.begin(), inserted.end());
        b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
        return b;
    };
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"stray bytes", after_soi({0x12, 0x34, 0x56})},
        {"fill bytes", after_soi({0xFF, 0xFF, 0xFF})},
        {"stuffed zero", after_soi({0xFF, 0x00, 0x77})},
        {"APP0 of length 0", after_soi({0xFF, 0xE0, 0x00, 0x00})},
        {"APP1 of length 1", after_soi({0xFF, 0xE1, 0x00, 0x01})},
        {"comment", after_soi({0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch file(c.bytes, "markers.jpg");
        const Info memory = info_of_memory(c.bytes);
        const Info got = info_of_file(file.path);
        EXPECT_EQ(got.code, memory.code) << got.reason << " / " << memory.reason;
        EXPECT_EQ(got.width, memory.width);
        EXPECT_EQ(got.height, memory.height);
        EXPECT_EQ(got.components, memory.components);
    }
}

// A 96 MiB BMP is read as far as its headers.
TEST(InfoWalk, LargeFileIsReadAsFarAsItsHeader)
{
    const std::string path = "info_walk_" + std::to_string(getpid()) + "_large.bmp";
    ASSERT_TRUE(write_sparse_bmp(path, 4096, 8192, off_t(96) * MIB + 54));
    const Info got = info_of_file(path);
    EXPECT_EQ(got.code, IMAGE_OK) << got.reason;
    EXPECT_EQ(got.width, 4096u);
    EXPECT_EQ(got.height, 8192u);
    EXPECT_EQ(got.components, 3u);
    if (peak_growth_is_measurable()) {
        const long growth = child_peak_growth_kb([&] {
            uint32_t w, h, comps, fmt;
            return image_info(path.c_str(), w, h, comps, fmt) == IMAGE_OK;
        });
        EXPECT_GE(growth, 0);
        EXPECT_LT(growth, 4 * 1024) << "peak grew by " << growth << " KiB";
    }
    std::remove(path.c_str());
}

// A FIFO whose writer sends a header and then zeros for as long as anyone reads: the info
// call reads the header and stops, within a few MiB.
TEST(InfoWalk, EndlessStreamIsReadAsFarAsItsHeader)
{
    std::signal(SIGPIPE, SIG_IGN);
    const Bytes png = png_of(24, 16, 3);
    struct Case {
        const char* name;
        Bytes head;
        uint32_t width, height;
    } cases[] = {
        // Signature, IHDR and the first IDAT's length and name, its data never ending.
        {"png", Bytes(png.begin(), png.begin() + 41), 24, 16},
        // 4 MiB of APP segments before the frame header, then the rest of the file and zeros.
        {"jpeg behind APP segments", jpeg_behind_app_segments(64), 40, 24},
    };
    const std::string fifo = "info_walk_" + std::to_string(getpid()) + ".fifo";
    // Runs `read` on the FIFO while a writer sends `head` and then zeros until the reader
    // closes its end (EPIPE).
    const auto with_writer = [&](const Bytes& head, const std::function<void()>& read) {
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            const Bytes zeros(65536, 0);
            bool ok = ::write(fd, head.data(), head.size()) == ssize_t(head.size());
            while (ok) ok = ::write(fd, zeros.data(), zeros.size()) > 0;
            ::close(fd);
        });
        read();
        writer.join();
        std::remove(fifo.c_str());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Info got;
        with_writer(c.head, [&] { got = info_of_file(fifo); });
        EXPECT_EQ(got.code, IMAGE_OK) << got.reason;
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        if (!peak_growth_is_measurable()) continue;
        long growth = -1;
        with_writer(c.head, [&] {
            growth = child_peak_growth_kb([&] {
                uint32_t w, h, comps, fmt;
                return image_info(fifo.c_str(), w, h, comps, fmt) == IMAGE_OK && w == c.width && h == c.height;
            });
        });
        EXPECT_GE(growth, 0) << "the child's info call failed";
        EXPECT_LT(growth, 8 * 1024) << "peak grew by " << growth << " KiB";
    }
}
