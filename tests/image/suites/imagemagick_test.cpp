// BMP and TGA files as ImageMagick writes them, made at test time and each compared with
// Pillow's decode of the same file, pixel for pixel. Skipped when convert or a python3 with
// Pillow is missing.
#include "support/fixture.h"
#include "support/external_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <unistd.h>

namespace {

// A file that can't be opened gives an empty result, as an empty file does; stored_bits then
// reports 0, which no variant expects, so the depth check fails.
Bytes read_file(const std::string& path)
{
    Bytes b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return b;
}

// A PAM source with gradients, noise and flat stretches (runs for the RLE writers), and a
// varying alpha.
Bytes source_pam(int w, int h)
{
    const std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // The samples follow the header directly, one byte each because MAXVAL is 255, in R, G, B, A
    // order from the top row down; 37 x 21 adds 3108 bytes.
    Bytes pam(head.begin(), head.end());
    // The fixed seed gives the same noise on every run, so a mismatch can be reproduced.
    std::mt19937 rng(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Cells of 9 x 4 pixels, flat where column plus row of the cell divides by 3. In the
            // top rows x 0 to 8 is flat, 9 to 26 is not, and 27 starts the next flat run.
            const bool flat = (x / 9 + y / 4) % 3 == 0;
            // The cast keeps the low 8 bits, so the ramp wraps: x = 43 gives 258, stored as 2 plus
            // up to 15 of noise.
            pam.push_back(uint8_t(flat ? 200 : x * 6 + int(rng() % 16)));
            pam.push_back(uint8_t(flat ? 40 : y * 11 + int(rng() % 16)));
            pam.push_back(uint8_t(flat ? 90 : (x * y) % 256));
            pam.push_back(uint8_t(flat ? 255 : (x * 17 + y * 5) % 256));
        }
    return pam;
}

struct Variant {
    const char* name;
    const char* options;  // ImageMagick options before the output
    const char* output;   // coder prefix and suffix
    uint32_t stored_bits; // depth in the written header, checked so each variant is what it says
};

const Variant VARIANTS[] = {
    {"bmp3_1bit", "-alpha off -monochrome", "BMP3:", 1},
    {"bmp3_4bit", "-alpha off -colors 16 -type palette", "BMP3:", 4},
    {"bmp3_8bit", "-alpha off -colors 200 -type palette", "BMP3:", 8},
    {"bmp3_24bit", "-alpha off -type truecolor", "BMP3:", 24},
    {"bmp3_32bit", "-define bmp3:alpha=true", "BMP3:", 32},
    {"bmp_1bit", "-alpha off -monochrome", "BMP:", 1},
    {"bmp_4bit", "-alpha off -colors 16 -type palette", "BMP:", 4},
    {"bmp_8bit", "-alpha off -colors 200 -type palette", "BMP:", 8},
    {"bmp_24bit", "-alpha off -type truecolor", "BMP:", 24},
    {"bmp_32bit", "-type truecolormatte", "BMP:", 32},
    {"tga_rgb", "-alpha off -type truecolor", "TGA:", 24},
    {"tga_rgb_rle", "-alpha off -type truecolor -compress RLE", "TGA:", 24},
    {"tga_rgba", "-type truecolormatte", "TGA:", 32},
    {"tga_rgba_rle", "-type truecolormatte -compress RLE", "TGA:", 32},
    {"tga_mapped", "-alpha off -colors 100 -type palette", "TGA:", 8},
    {"tga_mapped_rle", "-alpha off -colors 100 -type palette -compress RLE", "TGA:", 8},
    {"tga_grey", "-alpha off -colorspace gray -type grayscale", "TGA:", 8},
    {"tga_grey_rle", "-alpha off -colorspace gray -type grayscale -compress RLE", "TGA:", 8},
};

// BMP keeps its depth as a little-endian 16-bit field at offset 28, so bytes 24 and 0 read as 24;
// TGA has a single byte at offset 16. For mapped pictures this is the size of an index, not of a
// palette colour. A file too short for the field gives 0.
uint32_t stored_bits(const Bytes& file, bool bmp)
{
    if (bmp) return file.size() > 29 ? uint32_t(file[28] | file[29] << 8) : 0;
    return file.size() > 16 ? file[16] : 0;
}

TEST(ImageMagickFiles, BmpAndTgaVariantsMatchPillow)
{
    // Both tools are looked up before the folder is made, so a skip leaves nothing behind.
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string python = pillow_python();
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";

    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "im_bmp_tga_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    // Neither width fills whole BMP rows, which are padded to 4 bytes: 37 pixels of 24 bits take
    // 111 bytes, stored as 112, and 130 take 390, stored as 392.
    struct Size {
        int w, h;
    } sizes[] = {{37, 21}, {130, 7}};
    for (const Size& s : sizes) {
        const std::string source = base + "/source.pam";
        {
            // The block ends with the file closed, so its buffered bytes are on disk before
            // convert reads them.
            FILE* f = std::fopen(source.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            const Bytes pam = source_pam(s.w, s.h);
            std::fwrite(pam.data(), 1, pam.size(), f);
            std::fclose(f);
        }
        for (const Variant& v : VARIANTS) {
            // A prefix test that holds for both "BMP3:" and "BMP:"; it picks the suffix, the depth
            // field and the loader together.
            const bool bmp = std::string(v.output).rfind("BMP", 0) == 0;
            const std::string name = std::string(v.name) + "_" + std::to_string(s.w);
            SCOPED_TRACE(name);
            const std::string out = base + "/" + name + (bmp ? ".bmp" : ".tga");
            const std::string command = convert + " " + source + " " + v.options + " " +
                                        v.output + out + " 2>/dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            EXPECT_EQ(stored_bits(read_file(out), bmp), v.stored_bits);

            Bytes expected;
            int expected_components = 0;
            // RGBA for a picture with alpha, RGB for every other mode.
            ASSERT_TRUE(pillow_decode(python, out, "",
                                      "\"RGBA\" if im.mode in (\"RGBA\", \"LA\", \"PA\") else \"RGB\"",
                                      expected, expected_components));
            const Loaded r = load_with(bmp ? load_bmp : load_tga, out);
            ASSERT_EQ(r.result, IMAGE_OK);
            EXPECT_EQ(r.width, uint32_t(s.w));
            EXPECT_EQ(r.height, uint32_t(s.h));
            EXPECT_EQ(int(r.components), expected_components);
            // Comparing whole vectors also catches a differing length.
            EXPECT_TRUE(r.pixels == expected) << "pixels differ from Pillow's";
            std::remove(out.c_str());
        }
        std::remove(source.c_str());
    }
    // rmdir removes only an empty folder, hence the removal of each output and source above.
    rmdir(dir);
}

}  // namespace
