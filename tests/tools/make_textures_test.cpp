// The demo's texture files as the generator writes them: they load with the sizes and
// format words the demo expects, the height maps have relief where the colour maps
// have joints, the font grid has glyphs where text needs them, and runs repeat.

#include "image/dxt.h"
#include <spotlights/image.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One of the demo's files as load_image hands it over.
struct TextureFile : ImageBuffer {
    int result = -1;

    explicit TextureFile(const std::string& name)
    {
        result = load_image((std::string(TEXTURE_DIR) + "/" + name).c_str(), pixels, width,
                            height, components, format);
    }
    int at(uint32_t x, uint32_t y, uint32_t c = 0) const
    {
        return pixels[(size_t(y) * width + x) * components + c];
    }
};

struct FileCase {
    const char* name;
    uint32_t width, height, components, format;
};

TEST(DemoTextures, LoadWithTheirSizesAndFormats)
{
    const FileCase cases[] = {
        {"QuarnBrick.dds", 512, 512, 3, 0x80000001},
        {"Wood.dds", 512, 512, 3, 0x80000001},
        {"font2.dds", 512, 512, 4, 0x80000003},
        {"QuarnBrickBump.png", 512, 512, 3, 0},  // grey is expanded to RGB
        {"WoodBump.png", 512, 512, 3, 0},
        {"metalvent2.jpg", 256, 256, 3, 0},
        {"Corona2.png", 128, 128, 3, 0},
    };
    for (const FileCase& c : cases) {
        TextureFile t(c.name);
        ASSERT_EQ(t.result, 0) << c.name;
        EXPECT_EQ(t.width, c.width) << c.name;
        EXPECT_EQ(t.height, c.height) << c.name;
        EXPECT_EQ(t.components, c.components) << c.name;
        EXPECT_EQ(t.format, c.format) << c.name;
    }
}

// Mean height over a small block.
double mean(const TextureFile& t, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h)
{
    double sum = 0;
    for (uint32_t y = y0; y < y0 + h; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x) sum += t.at(x, y);
    return sum / (w * h);
}

TEST(DemoTextures, HeightMapsAreLowInTheJoints)
{
    TextureFile brick("QuarnBrickBump.png");
    ASSERT_EQ(brick.result, 0);
    // Courses are 32 texels high, bricks 64 wide: row 0 is mortar, row 16 a brick face.
    double mortar = mean(brick, 20, 0, 24, 2), face = mean(brick, 20, 14, 24, 4);
    EXPECT_GT(face - mortar, 60) << "mortar " << mortar << " face " << face;
    // A vertical joint between two bricks of the first course.
    EXPECT_GT(face - mean(brick, 63, 10, 2, 12), 60);

    TextureFile wood("WoodBump.png");
    ASSERT_EQ(wood.result, 0);
    // Planks are 64 texels wide: row 0 is a seam, row 32 the middle of a plank.
    double seam = mean(wood, 100, 0, 40, 1), plank = mean(wood, 100, 30, 40, 4);
    EXPECT_GT(plank - seam, 50) << "seam " << seam << " plank " << plank;

    // Faint grain: plank faces (everything above the seams' depth) are not flat.
    int lo = 255, hi = 0;
    for (uint32_t x = 0; x < wood.width; ++x) {
        int h = wood.at(x, 32);
        if (h < 140) continue;
        lo = std::min(lo, h);
        hi = std::max(hi, h);
    }
    EXPECT_GE(hi - lo, 4);
    EXPECT_LE(hi - lo, 60);
}

TEST(DemoTextures, FontHasGlyphsOnlyWhereTextNeedsThem)
{
    TextureFile font("font2.dds");
    ASSERT_EQ(font.result, 0);
    decompress_dxt(font.pixels, font.width, font.height, font.components, font.format);
    ASSERT_EQ(font.format, 0x80000000u);
    auto coverage = [&](int code) {
        uint32_t cell = font.width / 16, x0 = (code % 16) * cell, y0 = (code / 16) * cell;
        long sum = 0;
        for (uint32_t y = y0; y < y0 + cell; ++y)
            for (uint32_t x = x0; x < x0 + cell; ++x) sum += font.at(x, y, 3);
        return sum;
    };
    EXPECT_GT(coverage('0'), 20000);
    EXPECT_GT(coverage('9'), 20000);
    EXPECT_GT(coverage(200), 20000);  // a Latin-1 capital
    EXPECT_EQ(coverage(1), 0);
    EXPECT_EQ(coverage(' '), 0);
    EXPECT_EQ(coverage(127), 0);
}

TEST(DemoTextures, CoronaFadesToBlack)
{
    TextureFile corona("Corona2.png");
    ASSERT_EQ(corona.result, 0);
    EXPECT_GT(corona.at(64, 64, 0), 240);
    for (uint32_t i = 0; i < 128; ++i) {
        EXPECT_EQ(corona.at(i, 0, 1), 0);
        EXPECT_EQ(corona.at(0, i, 1), 0);
    }
}

std::vector<char> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoTextures, GeneratorWritesTheSameBytesEveryRun)
{
    const std::string dir = std::string("make-textures-rerun");
    ASSERT_EQ(std::system(("rm -rf " + dir + " && " BIN_DIR "/make-textures " + dir).c_str()), 0);
    for (const char* name : {"font2.dds", "Corona2.png", "metalvent2.jpg", "Wood.dds", "WoodBump.png",
                             "QuarnBrick.dds", "QuarnBrickBump.png"}) {
        std::vector<char> a = read_file(dir + "/" + name), b = read_file(std::string(TEXTURE_DIR) + "/" + name);
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == b) << name;
    }
}

}  // namespace
