// Layouts that Pillow and ImageMagick write and that are rare elsewhere (1-bit PCX, grey
// with alpha TGA, CMYK and YCCK JPEG), made at test time from one picture and each
// compared with Pillow's decode of the same file. Skipped when a tool is missing.
#include "image/dxt.h"
#include "spotlights/image.h"
#include "support/external_tools.h"
#include "support/loaded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ftw.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// A photograph-like picture: smooth gradients, noise and a hard edge, as binary PPM.
Bytes source_ppm(int w, int h)
{
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    uint32_t noise = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const bool edge = x > w / 2 && y > h / 3;
            b.push_back(uint8_t(x * 255 / w));
            b.push_back(uint8_t(edge ? 230 : y * 200 / h + (noise >> 28)));
            b.push_back(uint8_t((x * y) % 97 + (noise >> 29)));
        }
    return b;
}

struct Writer {
    const char* name;
    const char* suffix;
    // "pillow": Python run with `im`, the source opened, and `out`; "convert": the options
    // ImageMagick applies before writing.
    bool pillow;
    const char* how;
    const char* pillow_mode;  // what Pillow's decode is converted to
    uint32_t components;
    int tolerance;
    const char* edit = "";     // Python run on `b`, the written file's bytes, before the load
    const char* prepare = "";  // Python run on Pillow's `im` before it is converted
    uint32_t shown_width = 0, shown_height = 0;  // 0: the source's
};

// Pillow fills the screen outside a GIF's first image with index 0, or the transparent
// index; the expected picture is Pillow's image on the background colour instead, or
// on clear black with a transparent index.
const char* const ON_BACKGROUND =
    "box = im.tile[0][1]; bg = im.info.get(\"background\", 0); pal = im.getpalette()\n"
    "m = \"RGBA\" if \"transparency\" in im.info else \"RGB\"\n"
    "frame = im.convert(m).crop(box)\n"
    "c = (0, 0, 0, 0) if m == \"RGBA\" else tuple(pal[3 * bg:3 * bg + 3])\n"
    "im = Image.new(m, im.size, c); im.paste(frame, box[:2])";

// Pillow's own CMYK conversion rounds like ours, so the JPEG cases match exactly; the
// tolerance only covers another libjpeg build on the machine.
const Writer WRITERS[] = {
    {"pcx_1bit_pillow", ".pcx", true, "im.convert(\"1\").save(out)", "\"RGB\"", 3, 0},
    {"tga_grey_alpha_pillow", ".tga", true,
     "a = im.convert(\"L\"); a.putalpha(im.getchannel(\"R\")); a.save(out)", "\"RGBA\"", 4, 0},
    {"tga_grey_alpha_rle_pillow", ".tga", true,
     "a = im.convert(\"L\"); a.putalpha(im.getchannel(\"B\")); a.save(out, compression=\"tga_rle\")",
     "\"RGBA\"", 4, 0},
    {"jpeg_cmyk_pillow", ".jpg", true, "im.convert(\"CMYK\").save(out, quality=90)", "\"RGB\"", 3, 2},
    {"jpeg_cmyk_pillow_progressive", ".jpg", true,
     "im.convert(\"CMYK\").save(out, quality=90, progressive=True)", "\"RGB\"", 3, 2},
    // ImageMagick stores CMYK as YCCK.
    {"jpeg_ycck_imagemagick", ".jpg", false, "-colorspace CMYK -quality 90", "\"RGB\"", 3, 2},
    {"jpeg_ycck_imagemagick_progressive", ".jpg", false,
     "-colorspace CMYK -quality 90 -interlace JPEG", "\"RGB\"", 3, 2},
    // A first image smaller than the screen and placed off its corner.
    {"gif_offset_imagemagick", ".gif", false, "-colors 16 -page 150x60+7+5", "\"RGB\"", 3, 0, "", ON_BACKGROUND, 150, 60},
    {"gif_offset_background_3", ".gif", false, "-colors 16 -page 150x60+7+5", "\"RGB\"", 3, 0,
     "b[11] = 3", ON_BACKGROUND, 150, 60},
    {"gif_offset_transparent", ".gif", false,
     "-colors 15 -alpha set -region 6x4+1+1 -alpha transparent +region -page 150x60+7+5",
     "\"RGBA\"", 4, 0, "b[11] = 3", ON_BACKGROUND, 150, 60},
};

bool write_bytes(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A scratch folder per test, removed with everything in it afterwards.
class RealWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "real_writers_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_base = dir;
    }
    void TearDown() override
    {
        nftw(m_base.c_str(), [](const char* file, const struct stat*, int, FTW*) { return std::remove(file); },
             16, FTW_DEPTH | FTW_PHYS);
    }
    // The source picture, w x h, as a file in the folder.
    std::string source_file(int w, int h)
    {
        const std::string path = m_base + "/source.ppm";
        EXPECT_TRUE(write_bytes(path, source_ppm(w, h)));
        return path;
    }
    std::string m_base;
};

TEST_F(RealWriters, RareLayoutsMatchPillow)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string python = pillow_python();
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";

    const std::string& base = m_base;
    // Odd sides: partial bytes of 1-bit rows, partial JPEG blocks and MCUs.
    for (const int w : {61, 128}) {
        const int h = w == 61 ? 37 : 9;
        const std::string source = source_file(w, h);
        for (const Writer& v : WRITERS) {
            const std::string out = base + "/" + v.name + "_" + std::to_string(w) + v.suffix;
            SCOPED_TRACE(out);
            const std::string command =
                v.pillow ? python + " -c 'import sys\nfrom PIL import Image\n"
                                    "im = Image.open(sys.argv[1]); out = sys.argv[2]\n" +
                               v.how + "' " + source + " " + out
                         : convert + " " + source + " " + v.how + " " + out + " 2>/dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            if (*v.edit) {
                const std::string edit = python + " -c 'import sys\n"
                                         "b = bytearray(open(sys.argv[1], \"rb\").read())\n" +
                                         std::string(v.edit) +
                                         "\nopen(sys.argv[1], \"wb\").write(b)' " + out;
                ASSERT_EQ(std::system(edit.c_str()), 0) << edit;
            }

            Bytes expected;
            int expected_components = 0;
            ASSERT_TRUE(pillow_decode(python, out, v.prepare, v.pillow_mode, expected, expected_components));
            unsigned char* pixels = nullptr;
            uint32_t gw = 0, gh = 0, gc = 0, gf = 0;
            ASSERT_EQ(load_image(out.c_str(), pixels, gw, gh, gc, gf), IMAGE_OK);
            const Bytes got(pixels, pixels + size_t(gw) * gh * gc);
            std::free(pixels);
            EXPECT_EQ(gw, v.shown_width ? v.shown_width : uint32_t(w));
            EXPECT_EQ(gh, v.shown_height ? v.shown_height : uint32_t(h));
            EXPECT_EQ(gf, IMAGE_PLAIN);
            ASSERT_EQ(gc, v.components);
            ASSERT_EQ(int(gc), expected_components);
            ASSERT_EQ(got.size(), expected.size());
            int worst = 0;
            for (size_t i = 0; i < got.size(); ++i)
                worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
            EXPECT_LE(worst, v.tolerance);
            std::remove(out.c_str());
        }
    }
}

// Pillow writes the Exif block (little-endian as Pillow does, or big-endian built here),
// and ImageOps.exif_transpose is the independent turn.
TEST_F(RealWriters, ExifOrientationMatchesPillowTranspose)
{
    const std::string python = pillow_python();
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
    const std::string& base = m_base;
    const std::string source = source_file(45, 29);
    struct Size {
        int w, h;
        bool big_endian;
    };
    // A camera's 4032 x 3024 once, turned as a portrait shot is.
    const Size sizes[] = {{45, 29, false}, {45, 29, true}, {4032, 3024, false}};
    for (const Size& s : sizes) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            if (s.w > 100 && orientation != 6) continue;
            const std::string out = base + "/o" + std::to_string(orientation) + ".jpg";
            SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << (s.big_endian ? ", MM" : ", II")
                                            << ", orientation " << orientation);
            const std::string command = python + " -c 'import sys, struct\n"
                "from PIL import Image\n"
                "im = Image.open(sys.argv[1]).resize((" + std::to_string(s.w) + ", " + std::to_string(s.h) + "))\n"
                "o = " + std::to_string(orientation) + "\n"
                "if " + (s.big_endian ? "True" : "False") + ":\n"
                "    ifd = struct.pack(\">H\", 2) + struct.pack(\">HHIHH\", 0x010F, 2, 4, 0x4142, 0x4300)"
                " + struct.pack(\">HHIHH\", 0x0112, 3, 1, o, 0) + struct.pack(\">I\", 0)\n"
                "    exif = b\"Exif\\0\\0MM\\0\\x2a\" + struct.pack(\">I\", 8) + ifd\n"
                "else:\n"
                "    e = Image.Exif(); e[0x0112] = o; exif = e.tobytes()\n"
                "im.save(sys.argv[2], quality=92, exif=exif)' " + source + " " + out;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;

            Bytes expected;
            int expected_components = 0;
            ASSERT_TRUE(pillow_decode(python, out, "from PIL import ImageOps\nim = ImageOps.exif_transpose(im)",
                                      "\"RGB\"", expected, expected_components));
            const bool swapped = orientation >= 5;
            ImageLoadOptions options;
            options.exif_orientation = true;
            unsigned char* pixels = nullptr;
            uint32_t gw = 0, gh = 0, gc = 0, gf = 0;
            ASSERT_EQ(load_image_ex(out.c_str(), options, pixels, gw, gh, gc, gf), IMAGE_OK);
            const Bytes got(pixels, pixels + size_t(gw) * gh * gc);
            std::free(pixels);
            EXPECT_EQ(gw, uint32_t(swapped ? s.h : s.w));
            EXPECT_EQ(gh, uint32_t(swapped ? s.w : s.h));
            ASSERT_EQ(gc, 3u);
            EXPECT_TRUE(got == expected) << "pixels differ from Pillow's turned picture";

            // Off by default: the picture as stored.
            ASSERT_EQ(load_image(out.c_str(), pixels, gw, gh, gc, gf), IMAGE_OK);
            std::free(pixels);
            EXPECT_EQ(gw, uint32_t(s.w));
            EXPECT_EQ(gh, uint32_t(s.h));
            std::remove(out.c_str());
        }
    }
}

// Decoded RGBA levels of a loaded DXT chain, largest first.
std::vector<Bytes> decoded_levels(const unsigned char* blocks, uint32_t w, uint32_t h, uint32_t kind)
{
    std::vector<Bytes> levels;
    for (;; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) {
        Bytes level(size_t(w) * h * 4);
        decode_dxt_level(level.data(), blocks, w, h, 4, kind);
        levels.push_back(std::move(level));
        if (w == 1 && h == 1) break;
    }
    return levels;
}

int worst_of(const Bytes& a, const Bytes& b, bool alpha)
{
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (alpha || i % 4 != 3) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

double mean_of(const Bytes& a, const Bytes& b, bool alpha)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (alpha || i % 4 != 3) {
            sum += std::abs(int(a[i]) - int(b[i]));
            ++n;
        }
    return n ? sum / double(n) : 0.0;
}

// 2x2 rounded mean of a square RGBA level.
Bytes halved_rgba(const Bytes& p, uint32_t side)
{
    const uint32_t half = side > 1 ? side / 2 : 1;
    Bytes out(size_t(half) * half * 4);
    for (uint32_t y = 0; y < half; ++y)
        for (uint32_t x = 0; x < half; ++x)
            for (uint32_t c = 0; c < 4; ++c) {
                const size_t a = (size_t(2 * y) * side + 2 * x) * 4 + c;
                out[(size_t(y) * half + x) * 4 + c] =
                    uint8_t((p[a] + p[a + 4] + p[a + side * 4] + p[a + side * 4 + 4] + 2) / 4);
            }
    return out;
}

// ImageMagick's -define dds:mipmaps=N writes N + 1 levels of a 64 x 64 picture: the stored
// levels must be the complete file's, and the made ones close to its levels.
TEST_F(RealWriters, PartialDdsChainsAreCompleted)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string& base = m_base;
    const std::string source = source_file(64, 64);
    for (const char* compression : {"dxt1", "dxt5"}) {
        auto write_dds = [&](int mipmaps) {
            const std::string out = base + "/" + compression + "_" + std::to_string(mipmaps) + ".dds";
            const std::string command = convert + " " + source + " -define dds:compression=" + compression +
                                        " -define dds:mipmaps=" + std::to_string(mipmaps) + " " + out;
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
            return out;
        };
        const std::string complete = write_dds(6);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, c = 0, f = 0;
        ASSERT_EQ(load_image(complete.c_str(), pixels, w, h, c, f), IMAGE_OK);
        const uint32_t kind = image_kind(f);
        const std::vector<Bytes> theirs = decoded_levels(pixels, w, h, kind);
        std::free(pixels);
        ASSERT_EQ(theirs.size(), 7u);
        for (int mipmaps = 0; mipmaps <= 6; ++mipmaps) {
            SCOPED_TRACE(testing::Message() << compression << ", " << mipmaps + 1 << " levels stored");
            const std::string partial = write_dds(mipmaps);
            ASSERT_EQ(load_image(partial.c_str(), pixels, w, h, c, f), IMAGE_OK);
            EXPECT_STREQ(image_failure_reason(), "");
            EXPECT_EQ(f, kind | (mipmaps > 0 ? uint32_t(IMAGE_MIPMAPS) : 0u));
            const std::vector<Bytes> ours = mipmaps > 0 ? decoded_levels(pixels, w, h, kind)
                                                        : std::vector<Bytes>{};
            std::free(pixels);
            if (mipmaps == 0) continue;  // one level: no chain, as before
            ASSERT_EQ(ours.size(), 7u);
            for (size_t k = 0; k < ours.size(); ++k) {
                const int d = worst_of(ours[k], theirs[k], kind != IMAGE_DXT1);
                if (k <= size_t(mipmaps)) {
                    EXPECT_EQ(d, 0) << "stored level " << k;
                } else {
                    // Another filter (from the level above, not from the picture) and another
                    // encoder than ImageMagick's: close on average.
                    EXPECT_LE(mean_of(ours[k], theirs[k], kind != IMAGE_DXT1), 16.0) << "made level " << k;
                    // And the box filter of the level above, as near as four colours on a
                    // line come to a block of unrelated ones (the smallest levels).
                    const uint32_t side = 64u >> (k - 1);
                    EXPECT_LE(mean_of(ours[k], halved_rgba(ours[k - 1], side), kind != IMAGE_DXT1), 24.0)
                        << "made level " << k;
                }
            }
            std::remove(partial.c_str());
        }
        std::remove(complete.c_str());
    }
}

// A legacy file's DX10 twin: code "DX10" and the extended header before the same data.
Bytes dx10_twin(const Bytes& legacy, uint32_t dxgi, uint32_t dimension = 3, uint32_t misc = 0,
                uint32_t array = 1)
{
    Bytes b(legacy.begin(), legacy.begin() + 128);
    std::memcpy(&b[84], "DX10", 4);
    b[80] = 0x4;  // DDPF_FOURCC
    for (uint32_t v : {dxgi, dimension, misc, array, 0u})
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
    b.insert(b.end(), legacy.begin() + 128, legacy.end());
    return b;
}

Bytes read_bytes(const std::string& path)
{
    Bytes b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(uint8_t(c));
        std::fclose(f);
    }
    return b;
}

// A load from memory with every level's bytes, DXT blocks as stored.
Loaded load_memory(const Bytes& file)
{
    Loaded r;
    unsigned char* pixels = nullptr;
    r.result = load_image_memory(file.data(), file.size(), ImageLoadOptions{}, pixels, r.width,
                                 r.height, r.components, r.format);
    r.reason = image_failure_reason();
    r.handedOver = pixels != nullptr;
    if (r.result == IMAGE_OK) {
        const uint32_t kind = image_kind(r.format);
        const bool chain = (r.format & IMAGE_MIPMAPS) != 0;
        size_t n = 0;
        for (uint32_t w = r.width, h = r.height;; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) {
            n += kind ? size_t(dxt_level_bytes(w, h, kind)) : size_t(w) * h * r.components;
            if (!chain || (w == 1 && h == 1)) break;
        }
        r.pixels.assign(pixels, pixels + n);
        std::free(pixels);
    }
    return r;
}

// ImageMagick's legacy files against their DX10 twins, and the DX10 layouts refused.
TEST_F(RealWriters, Dx10TwinsLoadAsTheLegacyFiles)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string& base = m_base;
    const std::string source = source_file(40, 24);
    const char* const twins[] = {
        "-define dds:compression=dxt1",
        "-define dds:compression=dxt1 -define dds:mipmaps=0",
        "-alpha set -define dds:compression=dxt3",
        "-alpha set -define dds:compression=dxt5",
        "-alpha set -define dds:compression=none",  // stored B, G, R, A
    };
    Bytes dxt1;
    for (const char* options : twins) {
        SCOPED_TRACE(options);
        const std::string out = base + "/legacy.dds";
        const std::string command = convert + " " + source + " " + options + " " + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Bytes legacy = read_bytes(out);
        ASSERT_GE(legacy.size(), 128u);
        if (dxt1.empty()) dxt1 = legacy;
        // The DXGI twins of the file's own code, plain and sRGB.
        const std::string code(legacy.begin() + 84, legacy.begin() + 88);
        const uint32_t dxgi = code == "DXT1" ? 71 : code == "DXT3" ? 74 : code == "DXT5" ? 77 : 87;
        const uint32_t srgb = dxgi == 87 ? 91 : dxgi + 1;
        const Loaded want = load_memory(legacy);
        ASSERT_EQ(want.result, IMAGE_OK) << want.reason;
        for (const uint32_t format : {dxgi, srgb}) {
            const Loaded got = load_memory(dx10_twin(legacy, format));
            ASSERT_EQ(got.result, IMAGE_OK) << got.reason;
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_EQ(got.components, want.components);
            EXPECT_EQ(got.format, want.format);
            EXPECT_TRUE(got.pixels == want.pixels) << "DXGI format " << format;
        }
        std::remove(out.c_str());
    }
    // R8G8B8A8: the same pixels stored red first.
    {
        Bytes bgra;
        const std::string out = base + "/bgra.dds";
        const std::string command = convert + " " + source + " -alpha set -define dds:compression=none -define dds:mipmaps=0 " + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        bgra = read_bytes(out);
        Bytes rgba = bgra;
        for (size_t at = 128; at + 4 <= rgba.size(); at += 4) std::swap(rgba[at], rgba[at + 2]);
        const Loaded want = load_memory(bgra), got = load_memory(dx10_twin(rgba, 28));
        ASSERT_EQ(got.result, IMAGE_OK) << got.reason;
        EXPECT_TRUE(got.pixels == want.pixels);
        std::remove(out.c_str());
    }
    const struct {
        const char* name;
        Bytes file;
        const char* reason;
    } refused[] = {
        {"10-bit channels", dx10_twin(dxt1, 24), "R10G10B10A2_UNORM"},
        {"5-6-5", dx10_twin(dxt1, 85), "B5G6R5_UNORM"},
        {"16-bit channels", dx10_twin(dxt1, 11), "R16G16B16A16_UNORM"},
        {"unknown format", dx10_twin(dxt1, 1234), "1234"},
        {"array of 0", dx10_twin(dxt1, 71, 3, 0, 0), "array size"},
        {"volume", dx10_twin(dxt1, 71, 4), "3D texture of BC1_UNORM"},
        {"header cut short", Bytes(dxt1.begin(), dxt1.begin() + 128), "DX10"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        Bytes file = r.file;
        if (std::string(r.name) == "header cut short") std::memcpy(&file[84], "DX10", 4);
        const Loaded got = load_memory(file);
        EXPECT_EQ(got.result, IMAGE_UNSUPPORTED);
        EXPECT_NE(got.reason.find(r.reason), std::string::npos) << got.reason;
    }
    // The BC kinds come decoded, a cube map or an array as its first image, which the file
    // written for one image holds (the other images' data is missing, with a warning).
    const struct {
        const char* name;
        Bytes file;
        uint32_t format;
    } read[] = {
        {"BC7", dx10_twin(dxt1, 98), IMAGE_PLAIN},
        {"BC4", dx10_twin(dxt1, 80), IMAGE_PLAIN},
        {"half floats", dx10_twin(dxt1, 10), IMAGE_PLAIN},
        {"cube map", dx10_twin(dxt1, 71, 3, 0x4), IMAGE_DXT1},
        {"array of 6", dx10_twin(dxt1, 71, 3, 0, 6), IMAGE_DXT1},
    };
    for (const auto& r : read) {
        const Loaded got = load_memory(r.file);
        EXPECT_EQ(got.result, IMAGE_OK) << r.name << ": " << got.reason;
        EXPECT_EQ(image_kind(got.format), r.format) << r.name;
    }
}

// Files of each format cut short: a default load warns and still delivers, a strict load
// fails with that warning as its reason and hands nothing over; the whole file does
// neither. PNG refuses a cut file either way.
TEST_F(RealWriters, TruncatedFilesWarnAndFailStrictLoads)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string& base = m_base;
    const std::string source = source_file(97, 61);
    const struct {
        const char* name;
        const char* options;  // ImageMagick's, before the output
        const char* coder;    // prefix of the output name
        const char* suffix;
    } formats[] = {
        {"bmp", "-type truecolor", "", ".bmp"},
        {"bmp_rle8", "-colors 200 -compress RLE", "BMP3:", ".bmp"},
        {"tga", "", "", ".tga"},
        {"tga_rle", "-compress RLE", "", ".tga"},
        {"pcx", "-colors 200 -type palette", "", ".pcx"},
        {"pcx_rgb", "-type truecolor", "", ".pcx"},
        {"gif", "-colors 64", "", ".gif"},
        {"gif_interlaced", "-colors 64 -interlace GIF", "", ".gif"},
        {"jpeg", "-quality 90", "", ".jpg"},
        {"jpeg_progressive", "-quality 90 -interlace JPEG", "", ".jpg"},
        {"dds_dxt1_chain", "-define dds:compression=dxt1", "", ".dds"},
        {"dds_plain", "-define dds:compression=none -define dds:mipmaps=0", "", ".dds"},
        {"png", "", "", ".png"},
    };
    for (const auto& f : formats) {
        const std::string whole = base + "/" + f.name + f.suffix;
        const std::string command = convert + " " + source + " " + f.options + " " + f.coder + whole;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Bytes file = read_bytes(whole);
        const bool png = std::string(f.suffix) == ".png";
        for (const double kept : {1.0, 0.4, 0.75, 0.97}) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << kept * 100 << " % kept");
            const size_t size = size_t(double(file.size()) * kept);
            // A 256-colour PCX keeps its palette in the last 769 bytes; a cut there leaves the
            // pixels whole and their colours wrong, which nothing in the file tells.
            if (std::string(f.name) == "pcx" && size + 769 > file.size() && kept < 1.0) continue;
            const Bytes cut(file.begin(), file.begin() + long(size));
            const std::string path = base + "/cut" + f.suffix;
            ASSERT_TRUE(write_bytes(path, cut));
            unsigned char* pixels = nullptr;
            uint32_t w = 0, h = 0, c = 0, fmt = 0;
            const int loose = load_image(path.c_str(), pixels, w, h, c, fmt);
            const std::string warning = image_failure_reason();
            std::free(pixels);
            ImageLoadOptions strict;
            strict.strict = true;
            pixels = nullptr;
            const int strict_result = load_image_ex(path.c_str(), strict, pixels, w, h, c, fmt);
            const std::string reason = image_failure_reason();
            if (kept == 1.0) {
                EXPECT_EQ(loose, IMAGE_OK);
                EXPECT_EQ(warning, "");
                EXPECT_EQ(strict_result, IMAGE_OK);
                std::free(pixels);
                continue;
            }
            if (png) {
                EXPECT_EQ(loose, IMAGE_DECODE_FAILED);
                EXPECT_EQ(strict_result, IMAGE_DECODE_FAILED);
                continue;
            }
            EXPECT_EQ(loose, IMAGE_OK) << warning;
            EXPECT_NE(warning.find("data ends"), std::string::npos) << warning;
            EXPECT_EQ(strict_result, IMAGE_DECODE_FAILED);
            EXPECT_EQ(pixels, nullptr);
            EXPECT_EQ(reason, warning);
        }
    }
}

}  // namespace
