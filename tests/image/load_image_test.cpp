// load_image dispatch: the loader is chosen by the text after the last '.' of the path,
// compared whole and without regard to letter case; the content decides when there is no
// known suffix or the suffix's loader refuses another format's signature.
#include "support/fixture.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <jpeglib.h>

namespace {

void collect(void* context, void* data, int size)
{
    Bytes* out = static_cast<Bytes*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

const Bytes PIXELS(7 * 3, 128);

Bytes bmp_file()
{
    Bytes b;
    stbi_write_bmp_to_func(collect, &b, 2, 1, 3, PIXELS.data());
    return b;
}

Bytes tga_file()
{
    Bytes b;
    stbi_write_tga_to_func(collect, &b, 3, 1, 3, PIXELS.data());
    return b;
}

Bytes png_file()
{
    Bytes b;
    stbi_write_png_to_func(collect, &b, 6, 1, 3, PIXELS.data(), 6 * 3);
    return b;
}

// Through libjpeg itself: stb's JPEG writer shifts signed values past their range.
Bytes jpeg_file()
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = 5;
    cinfo.image_height = 1;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW row = const_cast<JSAMPROW>(PIXELS.data());
    jpeg_write_scanlines(&cinfo, &row, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes b(mem, mem + size);
    std::free(mem);
    return b;
}

Bytes pcx_file()
{
    Bytes b(128, 0);
    b[0] = 10;
    b[3] = 8;
    put16(b, 8, 3);  // Xmax: 4 wide
    b[65] = 1;
    put16(b, 66, 4);
    append(b, {1, 2, 3, 4});
    return b;
}

// One white pixel, the smallest common GIF.
Bytes gif_file()
{
    return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 255, 255, 0, 0, 0,
            0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};
}

// DXT5, 4 x 4 with its two smaller levels.
Bytes dds_file()
{
    Bytes b = {'D', 'D', 'S', ' '};
    b.resize(128, 0);
    put32(b, 4, 124);
    put32(b, 8, 0x000A1007);
    put32(b, 12, 4);
    put32(b, 16, 4);
    put32(b, 28, 3);
    put32(b, 76, 32);
    put32(b, 80, 4);
    b[84] = 'D';
    b[85] = 'X';
    b[86] = 'T';
    b[87] = '5';
    b.resize(128 + 3 * 16, 0);
    return b;
}

Bytes text_file()
{
    const char text[] = "not a picture at all\n";
    return Bytes(text, text + sizeof text - 1);
}

Bytes empty_file() { return {}; }

struct Dispatch {
    const char* path;
    Bytes (*content)();
    int result;
    uint32_t width;  // checked on IMAGE_OK
};

class LoadImageDispatch : public ::testing::TestWithParam<Dispatch> {};

TEST_P(LoadImageDispatch, PicksTheLoaderBySuffix)
{
    const Dispatch& d = GetParam();
    {
        FILE* f = std::fopen(d.path, "wb");
        ASSERT_NE(f, nullptr);
        const Bytes b = d.content();
        if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    const Loaded r = load_with(load_image, d.path);
    std::remove(d.path);
    EXPECT_EQ(r.result, d.result);
    if (d.result == IMAGE_OK) EXPECT_EQ(r.width, d.width);
    else EXPECT_FALSE(r.handedOver);
}

INSTANTIATE_TEST_SUITE_P(
    Suffixes, LoadImageDispatch,
    ::testing::Values(Dispatch{"WALL.BMP", bmp_file, IMAGE_OK, 2},
                      Dispatch{"wall.bmp", bmp_file, IMAGE_OK, 2},
                      Dispatch{"x.TgA", tga_file, IMAGE_OK, 3},
                      Dispatch{"x.pcx", pcx_file, IMAGE_OK, 4},
                      Dispatch{"photo.jpg", jpeg_file, IMAGE_OK, 5},
                      Dispatch{"photo.JPEG", jpeg_file, IMAGE_OK, 5},
                      Dispatch{"x.Png", png_file, IMAGE_OK, 6},
                      Dispatch{"x.gif", gif_file, IMAGE_OK, 1},
                      Dispatch{"x.DDS", dds_file, IMAGE_OK, 4},
                      Dispatch{"photo.jfif", jpeg_file, IMAGE_OK, 5},
                      Dispatch{"photo.JPE", jpeg_file, IMAGE_OK, 5},
                      // The TGA loader refuses a PNG named .tga; its signature then decides.
                      Dispatch{"png_named.tga", png_file, IMAGE_OK, 6},
                      Dispatch{"jpeg_named.png", jpeg_file, IMAGE_OK, 5},
                      Dispatch{"gif_named.bmp", gif_file, IMAGE_OK, 1},
                      // The DDS loader reads only the headers first; the content's loader the whole file.
                      Dispatch{"jpeg_named.dds", jpeg_file, IMAGE_OK, 5},
                      // Without a known suffix the content decides, TGA last.
                      Dispatch{"noextension", bmp_file, IMAGE_OK, 2},
                      Dispatch{"picture.png.bak", png_file, IMAGE_OK, 6},
                      Dispatch{"x.tga2", tga_file, IMAGE_OK, 3},
                      Dispatch{"x.bm", bmp_file, IMAGE_OK, 2},
                      Dispatch{"trailing_dot.", bmp_file, IMAGE_OK, 2},
                      Dispatch{"dds_without_suffix", dds_file, IMAGE_OK, 4},
                      Dispatch{"notes.txt", text_file, IMAGE_UNSUPPORTED, 0},
                      Dispatch{"empty.png", empty_file, IMAGE_UNSUPPORTED, 0},
                      Dispatch{"empty", empty_file, IMAGE_UNSUPPORTED, 0}),
    [](const ::testing::TestParamInfo<Dispatch>& info) {
        std::string n = info.param.path;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(LoadImage, DdsChainKeepsItsFormatWord)
{
    ScratchFile file(dds_file(), ".dds");
    const Loaded r = load_with(load_image, file.path);
    ASSERT_EQ(r.result, IMAGE_OK);
    EXPECT_EQ(r.components, 4u);
    EXPECT_EQ(r.format, 0x80000003u);
}

// A path that names nothing is IMAGE_CANNOT_OPEN whatever its suffix, and its
// out-parameters stay as they were.
TEST(LoadImage, MissingFileIsCannotOpenWhateverItsName)
{
    const char* paths[] = {"..\\Textures\\stone", "../Textures/stone", "dir.tga/file",
                           "dir.bmp\\file", ".", ""};
    for (const char* p : paths) {
        unsigned char sentinel = 0;
        unsigned char* pixels = &sentinel;
        uint32_t w = 1, h = 2, c = 3, f = 4;
        EXPECT_EQ(load_image(p, pixels, w, h, c, f), IMAGE_CANNOT_OPEN) << p;
        EXPECT_EQ(pixels, &sentinel) << p;
        EXPECT_EQ(w + h + c + f, 10u) << p;
    }
}

TEST(LoadImage, MissingFileLeavesThePointer)
{
    unsigned char sentinel = 0;
    unsigned char* pixels = &sentinel;
    uint32_t w = 1, h = 2, c = 3, f = 4;
    EXPECT_EQ(load_image("no_such_texture.tga", pixels, w, h, c, f), IMAGE_CANNOT_OPEN);
    EXPECT_EQ(pixels, &sentinel);
}

// The path is opened as it is given: on Linux a backslash is part of a file name.
TEST(LoadImage, BackslashIsPartOfTheName)
{
    mkdir("dispatch_dir", 0755);
    {
        ScratchFile moved(bmp_file(), ".bmp");
        ASSERT_EQ(std::rename(moved.path.c_str(), "dispatch_dir\\wall.bmp"), 0);
    }
    const Loaded named = load_with(load_image, "dispatch_dir\\wall.bmp");
    const Loaded elsewhere = load_with(load_image, "dispatch_dir/wall.bmp");
    std::remove("dispatch_dir\\wall.bmp");
    rmdir("dispatch_dir");
    EXPECT_EQ(named.result, IMAGE_OK);
    EXPECT_EQ(named.width, 2u);
    EXPECT_EQ(elsewhere.result, IMAGE_CANNOT_OPEN);
}

// ---- what the path is, decided the same way for every format ---------------------------

struct Format {
    const char* suffix;
    Bytes (*content)();
    uint32_t width;
};

const Format FORMATS[] = {
    {".tga", tga_file, 3}, {".pcx", pcx_file, 4}, {".bmp", bmp_file, 2}, {".jpg", jpeg_file, 5},
    {".jpeg", jpeg_file, 5}, {".png", png_file, 6}, {".gif", gif_file, 1}, {".dds", dds_file, 4},
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.suffix; }

class LoadImageInput : public ::testing::TestWithParam<Format> {
protected:
    std::string name(const char* stem) const
    {
        return std::string(stem) + "_" + std::to_string(getpid()) + GetParam().suffix;
    }
};

// The result and whether the caller's pointer and out-parameters were left alone.
struct Refusal {
    int result;
    bool untouched;
};

Refusal refuse(const std::string& path)
{
    unsigned char sentinel = 0;
    unsigned char* pixels = &sentinel;
    uint32_t w = 1, h = 2, c = 3, f = 4;
    const int result = load_image(path.c_str(), pixels, w, h, c, f);
    if (pixels != &sentinel && pixels) std::free(pixels);
    return {result, pixels == &sentinel};
}

TEST_P(LoadImageInput, DirectoryCannotBeOpened)
{
    const std::string dir = name("dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const Refusal r = refuse(dir);
    rmdir(dir.c_str());
    EXPECT_EQ(r.result, IMAGE_CANNOT_OPEN) << image_result_name(r.result);
    EXPECT_TRUE(r.untouched);
}

TEST_P(LoadImageInput, MissingFileCannotBeOpened)
{
    const Refusal r = refuse(name("missing"));
    EXPECT_EQ(r.result, IMAGE_CANNOT_OPEN) << image_result_name(r.result);
    EXPECT_TRUE(r.untouched);
}

// A FIFO has no size to ask for; it is read to its end and decoded like the same bytes
// in a regular file. The writer gives up after a few seconds, so a loader that never
// opens the FIFO fails the test instead of hanging it.
TEST_P(LoadImageInput, FifoIsReadAsAStream)
{
    std::signal(SIGPIPE, SIG_IGN);  // a loader that stops reading early must not kill us
    const std::string fifo = name("fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Bytes bytes = GetParam().content();
    std::atomic<bool> loaded{false};
    std::atomic<bool> opened{false};
    std::thread writer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int fd = -1;
        // Non-blocking open succeeds only once a reader has the FIFO open.
        while (fd < 0 && !loaded && std::chrono::steady_clock::now() < deadline) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd < 0) {
            // Unblock a loader still waiting in open() so the test can end.
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
            return;
        }
        opened = true;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += size_t(n);
        }
        close(fd);
    });
    const Loaded r = load_with(load_image, fifo);
    loaded = true;
    writer.join();
    unlink(fifo.c_str());
    EXPECT_TRUE(opened) << "the loader never opened the FIFO";
    ASSERT_EQ(r.result, IMAGE_OK) << image_result_name(r.result);
    EXPECT_EQ(r.width, GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(EverySuffix, LoadImageInput, ::testing::ValuesIn(FORMATS),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             return std::string(info.param.suffix + 1);
                         });

}  // namespace
