// Loads at 16 bits and in floats: 16-bit PNGs of the PngSuite, ImageMagick and Pillow kept
// exactly as libpng reads them with only the byte swap, every other format widened from
// its 8-bit load, components converted at the wider type, HDR files at each type, the
// format word and ImageBuffer telling the type, and the limits counting the wider bytes.
#include "support/external_tools.h"
#include "support/fixture.h"
#include "support/scratch.h"

#include <spotlights/image.h>
#include "image/image_write.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

// Sets the image library's wide loads against references worked out another way: libpng's own
// reading, the 8-bit load of the same file, or arithmetic on samples already loaded. File loads go
// through load_at, while expect_as_libpng pairs it with libpng_16 for both the PngSuite and the
// tool-written PNGs. The pixels come back as bytes and are viewed as uint16_t or float, so each
// cast has to match the sample type that was asked for. Limits set by one test stay in force for
// later loads, so that test puts them back.
std::string pngsuite(const std::string& name) { return std::string(TESTSUITES_DIR) + "/pngsuite/png/" + name; }

// A components value of 0 leaves the count to the file. The result code goes out through the
// reference because the buffer takes the return value, so callers check it before they touch the
// pixels.
ImageBuffer load_at(const std::string& path, uint32_t samples, uint32_t components, int& result)
{
    ImageLoadOptions options;
    options.samples = samples;
    options.components = components;
    ImageBuffer image;
    result = load_image_ex(path.c_str(), options, image);
    return image;
}

// Rows lie one after another without padding, width * height * components values in all, which
// lets expect_as_libpng compare the whole picture with one memcmp.
struct Reference {
    uint32_t width = 0, height = 0, components = 0;
    std::vector<uint16_t> samples;
};

// libpng's reading of a 16-bit file: expanded (tRNS to alpha), grey to RGB, swapped to
// little-endian, nothing else.
bool libpng_16(const std::string& path, Reference& ref)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point with a nonzero value. Failures in the
    // calls below therefore end here, where the structs and the file are released and the caller
    // gets false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    // PNG stores 16-bit samples with the high byte first. Without the swap, 0x1234 would read as
    // 0x3412 on a little-endian machine.
    png_set_swap(png);
    // Has to come before png_read_update_info, so that png_read_image runs all the passes of an
    // interlaced file.
    png_set_interlace_handling(png);
    // Makes the info describe the rows after the transformations. A grey file with tRNS then
    // counts 4 channels instead of 1, and the buffer below is sized for what libpng really writes.
    png_read_update_info(png, info);
    ref.width = png_get_image_width(png, info);
    ref.height = png_get_image_height(png, info);
    ref.components = png_get_channels(png, info);
    ref.samples.assign(size_t(ref.width) * ref.height * ref.components, 0);
    std::vector<png_bytep> rows(ref.height);
    // Each row pointer aims into ref.samples, so the vector must not be resized between here and
    // png_read_image.
    for (uint32_t y = 0; y < ref.height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(&ref.samples[size_t(y) * ref.width * ref.components]);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// The bit depth follows the 8-byte signature, the chunk's length and type (4 each) and the width
// and height (4 each): 8 + 8 + 8 = 24. A file too short to hold it gives 0 and so never passes for
// a 16-bit one.
uint32_t png_depth(const std::string& path)
{
    const Bytes b = scratch::read_file(path);
    return b.size() > 24 ? b[24] : 0;
}

// A failed ASSERT leaves this helper only, so the callers' loops go on to the next file; name
// tells which one failed.
void expect_as_libpng(const std::string& path, const std::string& name)
{
    Reference ref;
    ASSERT_TRUE(libpng_16(path, ref)) << name;
    int result = -1;
    const ImageBuffer image = load_at(path, IMAGE_SAMPLES_16, 0, result);
    ASSERT_EQ(result, IMAGE_OK) << name << ": " << image_failure_reason();
    // Equality with the whole format word also shows that no other bit, such as IMAGE_MIPMAPS, is
    // set.
    EXPECT_EQ(image.format, uint32_t(IMAGE_SAMPLES_16)) << name;
    EXPECT_EQ(image_kind(image.format), uint32_t(IMAGE_PLAIN)) << name;
    ASSERT_EQ(image.width, ref.width) << name;
    ASSERT_EQ(image.height, ref.height) << name;
    ASSERT_EQ(image.components, ref.components) << name;
    // Two bytes per sample. The check also keeps the memcmp below from running past the end of the
    // reference.
    ASSERT_EQ(image.level_bytes(), ref.samples.size() * 2) << name;
    EXPECT_EQ(0, std::memcmp(image.pixels, ref.samples.data(), image.level_bytes())) << name;

    // Floats are the same samples over 65535.
    const ImageBuffer floats = load_at(path, IMAGE_SAMPLES_FLOAT, 0, result);
    ASSERT_EQ(result, IMAGE_OK) << name;
    EXPECT_EQ(floats.format, uint32_t(IMAGE_SAMPLES_FLOAT));
    const float* f = reinterpret_cast<const float*>(floats.pixels);
    // The comparison is exact: 0 must give 0.0 and 65535 must give 1.0, and values between are
    // divided as doubles and rounded to float once.
    for (size_t i = 0; i < ref.samples.size(); ++i)
        ASSERT_EQ(f[i], float(ref.samples[i] / 65535.0)) << name << " sample " << i;
}

TEST(Samples, SixteenBitPngSuiteFilesKeepTheirSamples)
{
    const std::string dir = std::string(TESTSUITES_DIR) + "/pngsuite/png";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    // Gathered before anything is compared, so the list of required names can be checked first;
    // without that check a folder with no 16-bit files would pass.
    std::vector<std::string> names;
    for (dirent* e; (e = readdir(d));) {
        const std::string name = e->d_name;
        // x*: the suite's corrupt files.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 && name[0] != 'x' &&
            png_depth(dir + "/" + name) == 16)
            names.push_back(name);
    }
    closedir(d);
    // Grey, grey and alpha, RGB, RGBA, interlaced, tRNS (tbbn2c16, tbgn2c16, tbwn0g16), gamma.
    for (const char* must : {"basn0g16.png", "basn4a16.png", "basn2c16.png", "basn6a16.png", "basi6a16.png",
                             "tbbn2c16.png", "tbwn0g16.png", "g25n0g16.png"})
        EXPECT_NE(std::find(names.begin(), names.end(), must), names.end()) << must;
    for (const std::string& name : names) expect_as_libpng(dir + "/" + name, name);
}

TEST(Samples, SixteenBitPngsFromImageMagickAndPillowKeepTheirSamples)
{
    std::vector<std::pair<std::string, std::string>> commands;   // name, command writing %o
    const std::string convert = convert_tool();
    if (!convert.empty()) {
        // The PNG48 and PNG64 prefixes fix the layout at three or four channels of 16 bits,
        // whatever the colours of the gradient would allow.
        commands.push_back({"magick rgb", convert + " -size 67x19 gradient:red-blue -depth 16 PNG48:%o"});
        commands.push_back({"magick rgba", convert + " -size 31x40 gradient:#00ff0080-#ff000010 -depth 16 PNG64:%o"});
        commands.push_back({"magick grey", convert + " -size 50x9 gradient:black-white -colorspace gray -depth 16 %o"});
    }
    const std::string python = pillow_python();
    // The samples use both bytes: x = 1, y = 1 gives 1538, or 0x0602, which swapped bytes would
    // turn into 0x0206. From x = 43 the product passes 65535 and wraps, 65833 becoming 297.
    if (!python.empty())
        commands.push_back({"pillow grey", python + " -c 'import sys\nfrom PIL import Image\n"
                                                    "im = Image.new(\"I;16\", (45, 13))\n"
                                                    "im.putdata([(x * 1531 + y * 7) % 65536 for y in range(13) for x in range(45)])\n"
                                                    "im.save(sys.argv[1])' %o"});
    if (commands.empty()) GTEST_SKIP() << "neither ImageMagick nor Pillow is installed";
    for (auto& [name, command] : commands) {
        const std::string out = scratch::path("deep.png");
        // Only the first %o is replaced, so every command above has to hold it exactly once.
        command.replace(command.find("%o"), 2, out);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // A tool that wrote 8 bits would leave the 16-bit path untested, so the depth is confirmed
        // before the comparison.
        ASSERT_EQ(png_depth(out), 16u) << name;
        expect_as_libpng(out, name);
    }
}

// Files of every other kind, and 8-bit PNGs, are their 8-bit load widened.
TEST(Samples, EightBitFilesAreWidened)
{
    const std::string files[] = {pngsuite("basn2c08.png"), pngsuite("tbbn3p08.png"), pngsuite("basn0g04.png"),
                                 std::string(TEXTURE_DIR) + "/Wood.dds", std::string(TEXTURE_DIR) + "/metalvent2.jpg"};
    for (const std::string& file : files)
        for (uint32_t components : {0u, 1u, 2u, 4u}) {
            int result = -1;
            const ImageBuffer narrow = load_at(file, IMAGE_SAMPLES_8, components ? components : 0, result);
            ASSERT_EQ(result, IMAGE_OK) << file;
            // DXT comes plain once widened; the reference decompresses it too.
            const ImageBuffer plain = load_at(file, IMAGE_SAMPLES_8, components ? components : narrow.components, result);
            ASSERT_EQ(result, IMAGE_OK) << file;
            const ImageBuffer wide = load_at(file, IMAGE_SAMPLES_16, components, result);
            ASSERT_EQ(result, IMAGE_OK) << file << ": " << image_failure_reason();
            const ImageBuffer floats = load_at(file, IMAGE_SAMPLES_FLOAT, components, result);
            ASSERT_EQ(result, IMAGE_OK) << file;
            ASSERT_EQ(wide.components, plain.components) << file;
            ASSERT_EQ(wide.width, plain.width);
            EXPECT_EQ(image_samples(wide.format), uint32_t(IMAGE_SAMPLES_16));
            EXPECT_EQ(image_samples(floats.format), uint32_t(IMAGE_SAMPLES_FLOAT));
            EXPECT_EQ(wide.format & IMAGE_MIPMAPS, plain.format & IMAGE_MIPMAPS) << file;
            // With mipmaps the count covers the whole chain, so the smaller levels are checked
            // too. At 8 bits a byte is a sample, which lets the same index serve all three
            // buffers.
            const size_t count = (plain.format & IMAGE_MIPMAPS)
                                     ? size_t(mip_chain_size(plain.width, plain.height, plain.components))
                                     : plain.level_bytes();
            const uint16_t* w = reinterpret_cast<const uint16_t*>(wide.pixels);
            const float* f = reinterpret_cast<const float*>(floats.pixels);
            for (size_t i = 0; i < count; ++i) {
                // Multiplying by 257 repeats the byte in both halves: 0xAB becomes 0xABAB and 255
                // becomes 65535, so full scale stays full scale.
                ASSERT_EQ(w[i], plain.pixels[i] * 257) << file << " sample " << i;
                ASSERT_EQ(f[i], float(plain.pixels[i] / 255.0)) << file << " sample " << i;
            }
        }
}

TEST(Samples, ComponentsConvertAtTheWideType)
{
    // basn6a16: RGBA at 16 bits.
    const std::string file = pngsuite("basn6a16.png");
    int result = -1;
    const ImageBuffer rgba = load_at(file, IMAGE_SAMPLES_16, 0, result);
    ASSERT_EQ(result, IMAGE_OK);
    ASSERT_EQ(rgba.components, 4u);
    const uint16_t* s = reinterpret_cast<const uint16_t*>(rgba.pixels);
    const size_t n = size_t(rgba.width) * rgba.height;
    for (uint32_t components : {1u, 2u, 3u}) {
        const ImageBuffer wide = load_at(file, IMAGE_SAMPLES_16, components, result);
        const ImageBuffer floats = load_at(file, IMAGE_SAMPLES_FLOAT, components, result);
        ASSERT_EQ(result, IMAGE_OK);
        ASSERT_EQ(wide.components, components);
        const uint16_t* w = reinterpret_cast<const uint16_t*>(wide.pixels);
        const float* f = reinterpret_cast<const float*>(floats.pixels);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t* p = s + i * 4;
            // The weights add up to 256, so the shift brings white back to exactly 65535. Pure red
            // gives 77 * 65535 >> 8 = 19711. The largest sum, 65535 * 256, fits in 32 bits.
            const uint16_t grey = uint16_t((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
            // Row components - 1 holds the expected pixel. Shorter rows are padded with zeros that
            // the loop below doesn't reach.
            const uint16_t want[3][3] = {{grey}, {grey, p[3]}, {p[0], p[1], p[2]}};
            for (uint32_t k = 0; k < components; ++k) {
                ASSERT_EQ(w[i * components + k], want[components - 1][k]) << components << " at " << i;
                // The expected float comes from the 16-bit grey after its shift, so a grey weighed
                // directly in floats would differ in the last digits.
                ASSERT_EQ(f[i * components + k], float(want[components - 1][k] / 65535.0)) << components << " at " << i;
            }
        }
    }
    // A grey file asked for RGBA gets full alpha at the wide type.
    const ImageBuffer grey = load_at(pngsuite("basn0g16.png"), IMAGE_SAMPLES_16, 4, result);
    ASSERT_EQ(result, IMAGE_OK);
    // Index 3 is the first pixel's alpha.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(grey.pixels)[3], 65535);
}

TEST(Samples, RefusalsAndLimits)
{
    int result = -1;
    // 7 stands for no sample type; the load must be refused with a reason that says so, not fall
    // back to 8 bits.
    load_at(pngsuite("basn2c08.png"), 7, 0, result);
    EXPECT_EQ(result, IMAGE_UNSUPPORTED);
    EXPECT_NE(std::string(image_failure_reason()).find("sample type"), std::string::npos);
    // A 100 x 100 RGB BMP: 30 KB of file and 30 KB of pixels at 8 bits; 120 KB of floats
    // beside the 30 KB they are widened from.
    const Bytes picture(100 * 100 * 3, 77);
    const Bytes bmp = encode_bmp(picture.data(), 100, 100, 3);
    ImageLoadOptions options;
    ImageBuffer image;
    // The 30000 bytes of 8-bit pixels fit under 100000, while 100 * 100 * 3 floats of 4 bytes need
    // 120000.
    image_set_limits(0, 100000);
    EXPECT_EQ(load_image_memory(bmp.data(), bmp.size(), options, image), IMAGE_OK) << image_failure_reason();
    options.samples = IMAGE_SAMPLES_FLOAT;
    // A fresh buffer, so the null check below shows that a refused load hands over no pixels.
    ImageBuffer floats;
    EXPECT_EQ(load_image_memory(bmp.data(), bmp.size(), options, floats), IMAGE_UNSUPPORTED);
    EXPECT_EQ(floats.pixels, nullptr);
    EXPECT_NE(std::string(image_failure_reason()).find("above the limit"), std::string::npos);
    // Put back before the loads that follow, here and in later tests of the same process.
    image_set_limits(0, 0);
    EXPECT_EQ(image.format, uint32_t(IMAGE_PLAIN));
    EXPECT_EQ(image.level_bytes(), 100u * 100 * 3);
    // The default stays 8 bits for 16-bit files too.
    const ImageBuffer eight = load_at(pngsuite("basn2c16.png"), IMAGE_SAMPLES_8, 0, result);
    ASSERT_EQ(result, IMAGE_OK);
    EXPECT_EQ(eight.format, uint32_t(IMAGE_PLAIN));
    EXPECT_EQ(eight.level_bytes(), 32u * 32 * 3);
}

TEST(Samples, HdrAtEachType)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string file = scratch::path("samples.hdr");
    ASSERT_EQ(std::system((convert + " -size 40x12 gradient:yellow-navy " + file).c_str()), 0);
    int result = -1;
    const ImageBuffer floats = load_at(file, IMAGE_SAMPLES_FLOAT, 0, result);
    ASSERT_EQ(result, IMAGE_OK);
    const ImageBuffer wide = load_at(file, IMAGE_SAMPLES_16, 0, result);
    ASSERT_EQ(result, IMAGE_OK);
    const ImageBuffer eight = load_at(file, IMAGE_SAMPLES_8, 0, result);
    ASSERT_EQ(result, IMAGE_OK);
    const float* f = reinterpret_cast<const float*>(floats.pixels);
    const uint16_t* w = reinterpret_cast<const uint16_t*>(wide.pixels);
    // 1440 samples, counting on all three loads having three components.
    for (size_t i = 0; i < size_t(40) * 12 * 3; ++i) {
        EXPECT_GE(f[i], 0.0f);
        const double curve = std::pow(double(f[i]), 1.0 / 2.2);
        // Values above 1.0 are capped before the conversion, since they would not fit in 16 bits;
        // adding 0.5 rounds to the nearest. A float of 0.5 goes through the curve to about 0.73 of
        // full scale.
        EXPECT_EQ(w[i], uint16_t(std::min(65535.0, curve * 65535.0 + 0.5))) << i;
        // The 8-bit curve is the same one, rounded in float by stb_image's steps.
        EXPECT_LE(std::abs(int(eight.pixels[i]) * 257 - int(w[i])), 257) << i;
    }
}

}  // namespace

namespace {

// Every face of a cube map (all_layers) is widened, not the first alone.
TEST(Samples, EveryImageOfASetIsWidened)
{
    // A DXT1 cube map, 4 x 4 with its chain: 24 bytes of blocks per face, face i its own.
    Bytes file(128, 0);
    // The header fills 128 bytes, these 4 and the 124 written next; the blocks are appended after
    // it.
    std::memcpy(file.data(), "DDS ", 4);
    put32(file, 4, 124);
    put32(file, 12, 4);
    put32(file, 16, 4);
    // Three levels, 4 x 4, 2 x 2 and 1 x 1. Each takes one whole 8-byte block, hence the 24 bytes
    // per face.
    put32(file, 28, 3);
    put32(file, 80, 0x4);
    std::memcpy(file.data() + 84, "DXT1", 4);
    put32(file, 112, 0x200 | 0xFC00);
    // Sums above 255 wrap in the cast: face 5, byte 23 gives 453, stored as 197. Faces differ from
    // one another, so widening the first one six times would be noticed.
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < 24; ++i) file.push_back(uint8_t(face * 40 + i * 11));
    ImageLoadOptions options;
    options.all_layers = true;
    // Asking for components makes the reference come decompressed, as plain bytes that can be
    // compared one by one.
    options.components = 3;
    ImageBuffer narrow;
    ASSERT_EQ(load_image_memory(file.data(), file.size(), options, narrow), IMAGE_OK) << image_failure_reason();
    ASSERT_EQ(image_count(narrow.format), 6u);
    // The file's own count and an explicit 3 must end in the same samples, although only the
    // second asks for a conversion.
    for (uint32_t components : {0u, 3u}) {
        options.components = components;
        options.samples = IMAGE_SAMPLES_16;
        ImageBuffer wide;
        ASSERT_EQ(load_image_memory(file.data(), file.size(), options, wide), IMAGE_OK) << image_failure_reason();
        // Only the sample type may be added; the bits that tell of the faces and the mipmaps have
        // to survive.
        EXPECT_EQ(wide.format, narrow.format | IMAGE_SAMPLES_16);
        ASSERT_EQ(wide.components, narrow.components);
        // One face has 16 + 4 + 1 = 21 texels, or 63 samples, and six faces make 378. Stopping
        // after one face would leave the other 315 wrong.
        const size_t samples = size_t(mip_chain_size(4, 4, 3)) * 6;
        const uint16_t* w = reinterpret_cast<const uint16_t*>(wide.pixels);
        for (size_t i = 0; i < samples; ++i) ASSERT_EQ(w[i], narrow.pixels[i] * 257) << components << " sample " << i;
    }
}

}  // namespace
