// image_info on files whose headers sit behind large records or in front of much data, and
// on a FIFO that never ends: it gives what image_info_memory gives for the same bytes, and
// reads no more of them than the header needs.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "support/image_files.h"
#include "support/ktx_files.h"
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

// A BMP header claiming `width` x `height` at 24 bits.
Bytes bmp_header(uint32_t width, uint32_t height)
{
    Bytes b = bmp_of(int(width), 1);
    b.resize(54);
    for (int k = 0; k < 4; ++k) b[22 + k] = uint8_t(height >> (8 * k));
    return b;
}

// A KTX 1 header and level size field for one side x side level of RGBA bytes, the
// level's data not written.
Bytes ktx1_rgba_head(uint32_t side)
{
    Ktx1Header h;
    h.glType = 0x1401;  // GL_UNSIGNED_BYTE
    h.glFormat = h.glBaseInternalFormat = 0x1908;  // GL_RGBA
    h.glInternalFormat = 0x8058;  // GL_RGBA8
    h.width = h.height = side;
    Bytes b = ktx1_file(h, {});
    b.resize(68);
    ktx_put32(b, 64, side * side * 4);
    return b;
}

// A KTX 2 header, level index and descriptor for one side x side level of R8G8B8A8,
// stored as it is or supercompressed into `packed` bytes, up to where the level's data
// starts; the data is not written.
Bytes ktx2_rgba_head(uint32_t side, KtxScheme scheme, uint64_t packed)
{
    Ktx2Header h;
    h.vkFormat = 37;  // VK_FORMAT_R8G8B8A8_UNORM
    h.width = h.height = side;
    h.scheme = scheme;
    Bytes b = ktx2_file(h, {KtxLevel{}});
    const uint64_t plain = uint64_t(side) * side * 4;
    ktx_put64(b, 80 + 8, scheme == KTX2_NONE ? plain : packed);
    ktx_put64(b, 80 + 16, scheme == KTX2_NONE ? 0 : plain);
    return b;
}

// `head`, its file made `size` bytes long without writing the rest (a hole reads as zeros).
bool write_sparse(const std::string& path, const Bytes& head, off_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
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

// Large files are read as far as their headers: a 96 MiB BMP, 64 MiB KTX and KTX2 files
// (a KTX 2 level supercompressed too, whose place is checked against the file's length).
TEST(InfoWalk, LargeFileIsReadAsFarAsItsHeader)
{
    const Bytes ktx2 = ktx2_rgba_head(4096, KTX2_NONE, 0);
    const Bytes ktx2Zstd = ktx2_rgba_head(4096, KTX2_ZSTD, 32 * MIB);
    struct Case {
        const char* suffix;
        Bytes head;
        off_t size;
        uint32_t width, height, components;
    } cases[] = {
        {".bmp", bmp_header(4096, 8192), off_t(96) * MIB + 54, 4096, 8192, 3},
        {".ktx", ktx1_rgba_head(4096), off_t(64) * MIB + 68, 4096, 4096, 4},
        {".ktx2", ktx2, off_t(ktx2.size() + 64 * MIB), 4096, 4096, 4},
        {".ktx2", ktx2Zstd, off_t(ktx2Zstd.size() + 32 * MIB), 4096, 4096, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        const std::string path = "info_walk_" + std::to_string(getpid()) + "_large" + c.suffix;
        ASSERT_TRUE(write_sparse(path, c.head, c.size));
        const Info got = info_of_file(path);
        EXPECT_EQ(got.code, IMAGE_OK) << got.reason;
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.components, c.components);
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
}

// A KTX file's info reads its level fields from the file, not from the header it holds:
// a wrong size field or a level past the end is refused from a file as from memory, and
// a good file gives the same answer both ways.
TEST(InfoWalk, KtxFileInfoChecksTheLevelsAsMemoryInfoDoes)
{
    Ktx1Header k1;
    k1.glInternalFormat = 0x83F0;  // DXT1 RGB
    k1.width = k1.height = 8;
    k1.levels = 4;
    std::vector<KtxLevel> chain = {{KtxBytes(32, 0x11)}, {KtxBytes(8, 0x22)}, {KtxBytes(8, 0x33)},
                                   {KtxBytes(8, 0x44)}};
    const Bytes ktx1 = ktx1_file(k1, chain);
    Bytes wrongField = ktx1;
    ktx_put32(wrongField, 64 + 4 + 32, 16);  // level 1 states 16 bytes
    // The same wrong field behind 8 KiB of key/value data, beyond the first bytes read.
    Bytes behindKeys = wrongField;
    ktx_put32(behindKeys, 60, 8192);
    behindKeys.insert(behindKeys.begin() + 64, 8192, 0);

    Ktx2Header k2;
    k2.vkFormat = 131;  // BC1 RGB
    k2.width = k2.height = 8;
    k2.scheme = KTX2_ZSTD;
    const Bytes ktx2 = ktx2_file(k2, {{KtxBytes(32, 0x55)}});
    Bytes pastEnd = ktx2;
    ktx_put64(pastEnd, 80, pastEnd.size() - 4);  // the level starts 4 bytes before the end
    k2.vkFormat = 0;
    k2.dfdColourModel = 166;  // UASTC, named by the descriptor alone
    const Bytes uastc = ktx2_file(k2, {{KtxBytes(32, 0x55)}});

    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        int code;
    } cases[] = {
        {"chain", "chain.ktx", ktx1, IMAGE_OK},
        {"wrong level size", "wrong.ktx", wrongField, IMAGE_UNSUPPORTED},
        {"wrong level size behind key/value data", "behind_keys.ktx", behindKeys, IMAGE_UNSUPPORTED},
        {"zstd", "zstd.ktx2", ktx2, IMAGE_OK},
        {"level past the end", "past_end.ktx2", pastEnd, IMAGE_DECODE_FAILED},
        {"uastc", "uastc.ktx2", uastc, IMAGE_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Info memory = info_of_memory(c.bytes);
        EXPECT_EQ(memory.code, c.code) << memory.reason;
        Scratch file(c.bytes, c.file);
        const Info got = info_of_file(file.path);
        EXPECT_EQ(got.code, memory.code) << got.reason;
        EXPECT_EQ(got.reason, memory.reason);
        EXPECT_EQ(got.width, memory.width);
        EXPECT_EQ(got.height, memory.height);
        EXPECT_EQ(got.components, memory.components);
        EXPECT_EQ(got.format, memory.format);
    }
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
        // Headers and level indexes, the level data never ending.
        {"ktx", ktx1_rgba_head(4096), 4096, 4096},
        {"ktx2", ktx2_rgba_head(4096, KTX2_NONE, 0), 4096, 4096},
        // Whether the level lies inside the stream is not known until its end.
        {"ktx2 zstd", ktx2_rgba_head(4096, KTX2_ZSTD, 32 * MIB), 4096, 4096},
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
