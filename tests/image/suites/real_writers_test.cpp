// Layouts that Pillow and ImageMagick write and that are rare elsewhere (1-bit PCX, grey
// with alpha TGA, CMYK and YCCK JPEG), made at test time from one picture and each
// compared with Pillow's decode of the same file. Skipped when a tool is missing.
#include "spotlights/image.h"
#include "support/external_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
const char* const kOnBackground =
    "box = im.tile[0][1]; bg = im.info.get(\"background\", 0); pal = im.getpalette()\n"
    "m = \"RGBA\" if \"transparency\" in im.info else \"RGB\"\n"
    "frame = im.convert(m).crop(box)\n"
    "c = (0, 0, 0, 0) if m == \"RGBA\" else tuple(pal[3 * bg:3 * bg + 3])\n"
    "im = Image.new(m, im.size, c); im.paste(frame, box[:2])";

// Pillow's own CMYK conversion rounds like ours, so the JPEG cases match exactly; the
// tolerance only covers another libjpeg build on the machine.
const Writer kWriters[] = {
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
    {"gif_offset_imagemagick", ".gif", false, "-colors 16 -page 150x60+7+5", "\"RGB\"", 3, 0, "", kOnBackground, 150, 60},
    {"gif_offset_background_3", ".gif", false, "-colors 16 -page 150x60+7+5", "\"RGB\"", 3, 0,
     "b[11] = 3", kOnBackground, 150, 60},
    {"gif_offset_transparent", ".gif", false,
     "-colors 15 -alpha set -region 6x4+1+1 -alpha transparent +region -page 150x60+7+5",
     "\"RGBA\"", 4, 0, "b[11] = 3", kOnBackground, 150, 60},
};

bool write_bytes(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

TEST(RealWriters, RareLayoutsMatchPillow)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string python = pillow_python();
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";

    char dir[] = "real_writers_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    // Odd sides: partial bytes of 1-bit rows, partial JPEG blocks and MCUs.
    for (const int w : {61, 128}) {
        const int h = w == 61 ? 37 : 9;
        const std::string source = base + "/source.ppm";
        ASSERT_TRUE(write_bytes(source, source_ppm(w, h)));
        for (const Writer& v : kWriters) {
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
        std::remove(source.c_str());
    }
    rmdir(dir);
}

// Pillow writes the Exif block (little-endian as Pillow does, or big-endian built here),
// and ImageOps.exif_transpose is the independent turn.
TEST(RealWriters, ExifOrientationMatchesPillowTranspose)
{
    const std::string python = pillow_python();
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
    char dir[] = "real_exif_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    const std::string source = base + "/source.ppm";
    ASSERT_TRUE(write_bytes(source, source_ppm(45, 29)));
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
    std::remove(source.c_str());
    rmdir(dir);
}

}  // namespace
