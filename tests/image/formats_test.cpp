// The table of file formats against the loaders: every suffix a row lists loads a file of
// that format, every row's signature names its own sample and no earlier row steals it,
// and a stream of the sample passes the stream test.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "support/image_files.h"
#include "support/ktx_files.h"
#include "support/scratch.h"

#include "image/formats.h"

#include <spotlights/image.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <string>

using namespace api;

namespace {

// A small whole file of each format, by the row's name. A row without one fails below.
const std::map<std::string, std::function<Bytes()>> SAMPLES = {
    {"PNG", [] { return png_of(5, 3, 3); }},
    {"JPEG", [] { return jpeg_of(9, 7, 3); }},
    {"GIF", [] { return gif_file(false); }},
    {"DDS", [] { return dds_of("DXT1", 8, 4, false); }},
    {"KTX", [] {
         Ktx1Header h;
         h.glType = 0x1401;  // GL_UNSIGNED_BYTE
         h.glFormat = 0x1907;  // GL_RGB
         h.width = 1;
         h.height = 1;
         return ktx1_file(h, {{{1, 2, 3, 0}}});
     }},
    {"KTX2", [] {
         Ktx2Header h;
         h.vkFormat = 37;  // R8G8B8A8_UNORM
         h.width = 1;
         h.height = 1;
         return ktx2_file(h, {{{1, 2, 3, 4}}});
     }},
    {"BMP", [] { return bmp_of(5, 3); }},
    {"HDR", [] {
         const char text[] = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n";
         Bytes b(text, text + sizeof text - 1);
         for (uint8_t v : {128, 64, 32, 129, 255, 0, 0, 128}) b.push_back(v);
         return b;
     }},
    {"PCX", [] { return pcx_file(); }},
    {"TGA", [] { return tga_of(5, 3, 3); }},
};

std::string scratch_name(const char* suffix) { return scratch::path(std::string("sample") + suffix); }

std::string upper(const char* text)
{
    std::string s = text;
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(ImageFormats, EveryRowNamesItsOwnFilesBySuffixAndContent)
{
    for (size_t i = 0; i < IMAGE_FORMAT_COUNT; ++i) {
        const ImageFormat& row = IMAGE_FORMATS[i];
        SCOPED_TRACE(row.name);
        const auto sample = SAMPLES.find(row.name);
        ASSERT_NE(sample, SAMPLES.end()) << "no sample file for this format";
        const Bytes bytes = sample->second();
        const ByteReader reader{bytes.data(), bytes.size()};
        EXPECT_EQ(image_format_by_content(reader), &row);
        EXPECT_EQ(image_stream_head_check(reader), IMAGE_OK);
        ASSERT_NE(row.suffixes[0], nullptr);
        for (const char* suffix : row.suffixes) {
            if (!suffix) continue;
            for (const std::string& written : {std::string(suffix), upper(suffix)}) {
                SCOPED_TRACE(written);
                EXPECT_EQ(image_format_by_suffix(("dir.x/name" + written).c_str()), &row);
                const std::string path = scratch_name(written.c_str());
                ASSERT_TRUE(scratch::write_file(path, bytes));
                ImageBuffer image;
                EXPECT_EQ(load_image_ex(path.c_str(), ImageLoadOptions{}, image), IMAGE_OK)
                    << image_failure_reason();
                std::remove(path.c_str());
            }
        }
    }
}

TEST(ImageFormats, SuffixesBelongToOneRowAndNeedTheirDot)
{
    std::map<std::string, const char*> owner;
    for (size_t i = 0; i < IMAGE_FORMAT_COUNT; ++i)
        for (const char* suffix : IMAGE_FORMATS[i].suffixes) {
            if (!suffix) continue;
            EXPECT_EQ(suffix[0], '.') << suffix;
            EXPECT_TRUE(owner.emplace(suffix, IMAGE_FORMATS[i].name).second)
                << suffix << " in " << IMAGE_FORMATS[i].name << " and " << owner[suffix];
        }
    for (const char* path : {"png", "name.", "name.pngx", "x.png/name", "name.p"})
        EXPECT_EQ(image_format_by_suffix(path), nullptr) << path;
}

TEST(ImageFormats, PerFormatLoaderRefusesAnotherFormatsSignature)
{
    // The checks the decoders no longer make themselves: a PNG handed to each loader that
    // has a signature of its own is refused by that loader's reason, whatever the suffix.
    const Bytes png = png_of(5, 3, 3);
    const struct {
        int (*load)(const char*, unsigned char*&, uint32_t&, uint32_t&, uint32_t&, uint32_t&);
        const Bytes bytes;
        const char* reason;
    } cases[] = {
        {load_png, jpeg_of(9, 7, 3), "PNG: not a PNG file (starts with FF D8 FF"},
        {load_bmp, png, "BMP: not a BMP file (starts with 89 50 4E 47)"},
        {load_dds, png, "DDS: not a DDS file (starts with 89 50 4E 47)"},
        {load_png, Bytes{0x89, 'P', 'N'}, "PNG: not a PNG file (starts with 89 50 4E)"},
    };
    const std::string path = scratch_name(".bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_TRUE(scratch::write_file(path, c.bytes));
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, n = 0, format = 0;
        EXPECT_EQ(c.load(path.c_str(), pixels, w, h, n, format), IMAGE_UNSUPPORTED);
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(std::strncmp(image_failure_reason(), c.reason, std::strlen(c.reason)), 0)
            << image_failure_reason();
    }
    std::remove(path.c_str());
}
