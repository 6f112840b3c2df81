// Power-of-two rounding and the 2x2 box filter of the mip builder, on tiny in-memory
// levels: plain byte means with their rounding, sides of 1, and normal-map averaging;
// 3-byte texels spread to four.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "image/normals_sse2.h"
#include "texture/upload.h"

namespace {

TEST(NearestPowerOfTwo, RoundsHalfwayUp)
{
    struct Case {
        uint32_t n, expected;
    };
    const Case cases[] = {
        {0, 1},        {1, 1},       {2, 2},       {3, 4},           {5, 4},
        {6, 8},        {7, 8},       {100, 128},   {640, 512},       {767, 512},
        {768, 1024},   {1000, 1024}, {4096, 4096}, {12287, 8192},    {12288, 16384},
        {0x7fffffffu, 0x80000000u},  {0x80000000u, 0x80000000u},    {0xffffffffu, 0x80000000u},
    };
    for (const Case& c : cases) EXPECT_EQ(nearest_power_of_two(c.n), c.expected) << c.n;
}

// One 2x2 block of one-byte texels: the rounded mean, halves rounding up.
TEST(HalveImage, PlainMeanRounding)
{
    struct Case {
        unsigned char a, b, c, d, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 1, 0},   {0, 0, 1, 1, 1},   {0, 1, 1, 1, 1},
        {1, 1, 1, 2, 1},   {1, 1, 2, 2, 2},   {255, 255, 255, 255, 255},
        {0, 255, 0, 255, 128},
    };
    for (const Case& c : cases) {
        const unsigned char src[4] = {c.a, c.b, c.c, c.d};
        unsigned char dst = 0xAA;
        halve_image(&dst, src, 2, 2, 1, 0);
        EXPECT_EQ(dst, c.expected) << int(c.a) << "," << int(c.b) << "," << int(c.c) << ","
                                   << int(c.d);
    }
}

// Each channel, alpha included, is averaged on its own; rows and columns pair up.
TEST(HalveImage, PlainLevelsOfSeveralShapes)
{
    struct Case {
        const char* name;
        uint32_t width, height, components;
        std::vector<unsigned char> src, expected;
    };
    const Case cases[] = {
        {"4x1 pairs neighbours, each counted twice", 4, 1, 1, {10, 21, 100, 200}, {16, 150}},
        {"1x4 pairs rows", 1, 4, 1, {10, 21, 100, 200}, {16, 150}},
        {"1x1 copies", 1, 1, 3, {1, 2, 3}, {1, 2, 3}},
        {"4x2 RGBA", 4, 2, 4,
         {0, 0, 0, 0, 4, 8, 12, 255, 1, 1, 1, 1, 3, 3, 3, 3,
          0, 0, 0, 0, 4, 8, 12, 255, 1, 1, 1, 1, 3, 3, 3, 3},
         {2, 4, 6, 128, 2, 2, 2, 2}},
        {"2x4 RGB", 2, 4, 3,
         {0, 0, 0, 9, 9, 9, 0, 0, 0, 9, 9, 9,
          100, 0, 50, 0, 100, 50, 100, 0, 50, 0, 100, 50},
         {5, 5, 5, 50, 50, 50}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> dst(c.expected.size(), 0xAA);
        halve_image(dst.data(), c.src.data(), c.width, c.height, c.components, 0);
        EXPECT_EQ(dst, c.expected) << c.name;
    }
}

// Every width's vector loop and tail against the rounded mean texel by texel, with no
// byte written past the level (the source vectors are exact, for the sanitizer's reads).
TEST(HalveImage, PlainMeanOfEveryWidth)
{
    for (uint32_t components : {1u, 2u, 3u, 4u}) {
        for (uint32_t width = 1; width <= 48; width = width == 1 ? 2 : width + 2) {
            for (uint32_t height : {1u, 2u, 6u}) {
                std::vector<unsigned char> src(size_t(width) * height * components);
                for (size_t i = 0; i < src.size(); ++i) src[i] = (unsigned char)((i * 151 + 7) ^ (i >> 3));
                const uint32_t ow = (width + 1) / 2, oh = (height + 1) / 2;
                std::vector<unsigned char> dst(size_t(ow) * oh * components + 1, 0xAA);
                halve_image(dst.data(), src.data(), width, height, components, 0);
                auto at = [&](uint32_t x, uint32_t y, uint32_t k) {
                    x = std::min(x, width - 1);
                    y = std::min(y, height - 1);
                    return int(src[(size_t(y) * width + x) * components + k]);
                };
                size_t wrong = 0;
                for (uint32_t y = 0; y < oh; ++y)
                    for (uint32_t x = 0; x < ow; ++x)
                        for (uint32_t k = 0; k < components; ++k) {
                            const int mean = (at(2 * x, 2 * y, k) + at(2 * x + 1, 2 * y, k) +
                                              at(2 * x, 2 * y + 1, k) + at(2 * x + 1, 2 * y + 1, k) + 2) / 4;
                            wrong += dst[(size_t(y) * ow + x) * components + k] != mean;
                        }
                EXPECT_EQ(wrong, 0u) << width << "x" << height << "x" << components;
                EXPECT_EQ(dst.back(), 0xAA) << width << "x" << height << "x" << components
                                            << ": written past the level";
            }
        }
    }
}

// Four equal normals keep their direction (within the byte encoding), and opposite
// ones that cancel keep the first texel instead of producing garbage.
TEST(HalveImage, NormalMapAveraging)
{
    struct Case {
        const char* name;
        unsigned char texel[4][3];
        unsigned char expected[3];
    };
    const Case cases[] = {
        {"up", {{127, 127, 255}, {127, 127, 255}, {127, 127, 255}, {127, 127, 255}},
         {127, 127, 254}},
        {"right", {{255, 127, 127}, {255, 127, 127}, {255, 127, 127}, {255, 127, 127}},
         {254, 127, 127}},
        {"encoded zero is not zero",
         {{127, 127, 127}, {127, 127, 127}, {127, 127, 127}, {127, 127, 127}}, {53, 53, 53}},
        {"two up, two tilted right",
         {{127, 127, 255}, {255, 127, 127}, {127, 127, 255}, {255, 127, 127}}, {217, 126, 217}},
        {"directions cancel", {{127, 127, 128}, {128, 128, 127}, {128, 127, 128}, {127, 128, 127}},
         {127, 127, 128}},
    };
    for (const Case& c : cases) {
        unsigned char src[12] = {};
        // 2x2 level: texels 0, 1 in the first row, 2, 3 in the second.
        for (int t = 0; t < 4; ++t) {
            for (int k = 0; k < 3; ++k) src[t * 3 + k] = c.texel[t][k];
        }
        unsigned char dst[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        halve_image(dst, src, 2, 2, 3, TEXTURE_NORMAL_MAP);
        EXPECT_EQ(dst[0], c.expected[0]) << c.name;
        EXPECT_EQ(dst[1], c.expected[1]) << c.name;
        EXPECT_EQ(dst[2], c.expected[2]) << c.name;
        EXPECT_EQ(dst[3], 0xAA) << c.name << ": exactly three bytes per texel";
    }
}

// The vector loop of the normal-map mip filter against the per-texel loop: widths around
// its four-texel steps, rows of one, arbitrary bytes (every sum from -510 to 510), and
// blocks whose directions cancel in every lane position.
TEST(HalveImage, NormalVectorLoopGivesThePortableBytes)
{
    struct Case {
        uint32_t width, height;
        bool cancelling;
    };
    const Case cases[] = {{2, 2, false}, {8, 2, false},  {10, 4, false}, {16, 1, false},
                          {18, 6, false}, {34, 2, false}, {8, 2, true},   {14, 4, true}};
    // Four texels whose components sum to 510: the mean direction is zero.
    const unsigned char cancel[4][3] = {{127, 127, 128}, {128, 128, 127}, {128, 127, 128}, {127, 128, 127}};
    std::mt19937 rng(22);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.cancelling ? " cancelling" : ""));
        std::vector<unsigned char> src(size_t(c.width) * c.height * 3);
        for (unsigned char& b : src) b = (unsigned char)rng();
        if (c.cancelling) {
            // Every other block cancels, so the cancelled ones fall on each lane in turn.
            for (uint32_t by = 0; by + 1 < c.height; by += 2)
                for (uint32_t bx = by % 4; bx + 1 < c.width; bx += 4)
                    for (int t = 0; t < 4; ++t)
                        for (int k = 0; k < 3; ++k)
                            src[((by + t / 2) * size_t(c.width) + bx + t % 2) * 3 + k] = cancel[t][k];
        }
        const size_t outBytes = size_t((c.width + 1) / 2) * ((c.height + 1) / 2) * 3;
        std::vector<unsigned char> out[2];
        for (NormalLoops loops : {NORMAL_LOOPS_BEST, NORMAL_LOOPS_PORTABLE}) {
            normal_loops_use(loops);
            out[loops].assign(outBytes + 1, 0xAA);
            halve_image(out[loops].data(), src.data(), c.width, c.height, 3, TEXTURE_NORMAL_MAP);
        }
        normal_loops_use(NORMAL_LOOPS_BEST);
        EXPECT_EQ(out[0].back(), 0xAA) << "nothing written past the level";
        EXPECT_EQ(out[0], out[1]);
    }
}

// A generated normal map keeps its texels normalised: every level's directions have
// length close to 1 (a plain byte mean would shorten them).
TEST(HalveImage, NormalChainStaysUnitLength)
{
    const uint32_t side = 8;
    std::vector<unsigned char> level(side * side * 3);
    for (uint32_t i = 0; i < side * side; ++i) {
        const bool tilted = (i + i / side) % 2 == 0;  // checkerboard of two directions
        level[i * 3 + 0] = tilted ? 218 : 36;
        level[i * 3 + 1] = 127;
        level[i * 3 + 2] = 217;
    }
    for (uint32_t w = side; w > 1; w /= 2) {
        std::vector<unsigned char> next((w / 2) * (w / 2) * 3);
        halve_image(next.data(), level.data(), w, w, 3, TEXTURE_NORMAL_MAP);
        for (size_t t = 0; t < next.size(); t += 3) {
            double len2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double n = next[t + k] / 127.5 - 1.0;
                len2 += n * n;
            }
            EXPECT_NEAR(len2, 1.0, 0.03) << "side " << w / 2 << " texel " << t / 3;
        }
        level.swap(next);
    }
}

// RGB to RGBA, vector loop and portable loop alike: counts around the vector's
// sixteen-texel steps, every source byte kept in place, alpha 255, and neither loop
// reading or writing past its texels (exact-size buffers, for the sanitizer).
TEST(RgbToRgba, EveryCountGivesTheSameBytes)
{
    std::mt19937 rng(24);
    for (size_t texels = 0; texels <= 50; ++texels) {
        std::vector<unsigned char> src(texels * 3);
        for (unsigned char& b : src) b = (unsigned char)rng();
        std::vector<unsigned char> expected;
        for (size_t i = 0; i < texels; ++i) {
            expected.insert(expected.end(), {src[3 * i], src[3 * i + 1], src[3 * i + 2], 255});
        }
        std::vector<unsigned char> best(texels * 4, 0xAA), portable(texels * 4, 0xAA);
        rgb_to_rgba(best.data(), src.data(), texels);
        rgb_to_rgba_portable(portable.data(), src.data(), texels);
        EXPECT_EQ(best, expected) << texels << " texels";
        EXPECT_EQ(portable, expected) << texels << " texels";
    }
}

}  // namespace

namespace {

// Every colour byte with every alpha, in texels of four (the vector loop and its tail)
// and of two: the rounded product x * a / 255, alpha kept.
TEST(PremultiplyAlpha, EveryByteTimesEveryAlpha)
{
    for (uint32_t components : {4u, 2u}) {
        std::vector<unsigned char> texels;
        for (int x = 0; x < 256; ++x)
            for (int a = 0; a < 256; ++a) {
                for (uint32_t k = 0; k + 1 < components; ++k) texels.push_back((unsigned char)((x + 17 * k) & 255));
                texels.push_back((unsigned char)a);
            }
        texels.resize(texels.size() - components);  // a count that is no multiple of four
        // Also short runs, which end in each loop's tail (sixteen, four and one texel steps).
        std::vector<size_t> counts = {texels.size() / components};
        for (size_t n = 1; n <= 40; ++n) counts.push_back(n);
        for (bool vector : {true, false})
            for (size_t count : counts) {
                texel_vector_loops_use(vector);
                const size_t first = count == counts[0] ? 0 : 997;
                const std::vector<unsigned char> in(texels.begin() + first * components,
                                                    texels.begin() + (first + count) * components);
                std::vector<unsigned char> out = in;
                premultiply_alpha(out.data(), count, components, false);
                size_t wrong = 0;
                for (size_t i = 0; i < out.size(); i += components) {
                    const uint32_t a = in[i + components - 1];
                    wrong += out[i + components - 1] != a;
                    for (uint32_t k = 0; k + 1 < components; ++k)
                        wrong += out[i + k] != (in[i + k] * a + 127) / 255;
                }
                EXPECT_EQ(wrong, 0u) << components << " components, " << count << " texels"
                                     << (vector ? "" : ", no AVX-512 loop");
            }
        texel_vector_loops_use(true);
    }
}

// Linear-light means of sRGB bytes: black and white give mid-grey in light (188), and
// every mean lies within one of the exact one; alpha stays a plain byte mean.
TEST(HalveImage, SrgbMeansInLinearLight)
{
    auto decode = [](int c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    auto encode = [](double l) {
        const double v = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
        return int(v * 255.0 + 0.5);
    };
    const unsigned char board[16] = {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0};
    unsigned char grey[4] = {};
    halve_image(grey, board, 2, 2, 4, TEXTURE_SRGB);
    EXPECT_NEAR(grey[0], 188, 1);
    EXPECT_EQ(grey[3], 128) << "alpha is averaged as bytes";

    std::mt19937 rng(5);
    for (uint32_t components : {3u, 4u}) {
        std::vector<unsigned char> src(size_t(16) * 8 * components);
        for (unsigned char& b : src) b = (unsigned char)(rng() >> 24);
        std::vector<unsigned char> dst(size_t(8) * 4 * components);
        halve_image(dst.data(), src.data(), 16, 8, components, TEXTURE_SRGB);
        int worst = 0;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                for (uint32_t k = 0; k < 3; ++k) {
                    auto at = [&](uint32_t xx, uint32_t yy) { return src[(size_t(yy) * 16 + xx) * components + k]; };
                    const double mean = (decode(at(2 * x, 2 * y)) + decode(at(2 * x + 1, 2 * y)) +
                                         decode(at(2 * x, 2 * y + 1)) + decode(at(2 * x + 1, 2 * y + 1))) / 4;
                    worst = std::max(worst, std::abs(encode(mean) - dst[(size_t(y) * 8 + x) * components + k]));
                }
        EXPECT_LE(worst, 1) << components << " components";
    }
}

// The sRGB filter's formula, kept apart from the builder's loops: each colour channel is
// the table's sRGB byte for the rounded mean of the four texels' 16-bit linear values.
std::vector<unsigned char> srgb_halved_by_formula(const std::vector<unsigned char>& src, uint32_t width,
                                                  uint32_t height, uint32_t components)
{
    const SrgbTables& t = srgb_tables();
    const uint32_t outWidth = width > 1 ? width / 2 : 1, outHeight = height > 1 ? height / 2 : 1;
    const size_t dx = width > 1 ? components : 0, dy = height > 1 ? size_t(width) * components : 0;
    std::vector<unsigned char> out;
    for (uint32_t y = 0; y < outHeight; ++y)
        for (uint32_t x = 0; x < outWidth; ++x) {
            const unsigned char* a = &src[(size_t(2 * y) * width + 2 * x) * components];
            const unsigned char* c = a + dy;
            for (uint32_t k = 0; k < components; ++k) {
                if (k == 3) {
                    out.push_back((unsigned char)((a[k] + a[dx + k] + c[k] + c[dx + k] + 2) >> 2));
                } else {
                    const uint32_t sum = uint32_t(t.toLinear[a[k]]) + t.toLinear[a[dx + k]] + t.toLinear[c[k]] +
                                         t.toLinear[c[dx + k]];
                    out.push_back(t.toSrgb[(sum + 2) >> 2]);
                }
            }
        }
    return out;
}

// The builder's loops, vector and portable, against the formula: every byte value at
// every position of a 2x2 block of RGBA and of RGB texels, falling on every place of the
// vector's eight-texel step, with random bytes around it; then random levels of odd,
// even and unit sides (steps cut short, tails), on exact-size buffers so the sanitizer
// sees any overread.
TEST(HalveImage, SrgbLoopsMatchTheFormula)
{
    std::mt19937 rng(33);
    struct Level {
        std::vector<unsigned char> texels;
        uint32_t width, height, components;
    };
    std::vector<Level> levels;
    for (uint32_t components : {4u, 3u}) {
        const uint32_t places = 8, positions = 4 * components;
        const uint32_t blocks = positions * 256 * places;
        std::vector<unsigned char> sweep(size_t(blocks) * 2 * 2 * components);
        for (unsigned char& b : sweep) b = (unsigned char)(rng() >> 24);
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint32_t position = b / (256 * places), value = b / places % 256;
            const uint32_t row = position / (2 * components), byte = position % (2 * components);
            sweep[(size_t(row) * blocks * 2 + 2 * b) * components + byte] = (unsigned char)value;
        }
        levels.push_back({sweep, blocks * 2, 2, components});
    }
    const uint32_t sides[] = {1, 2, 3, 5, 15, 16, 17, 18, 31, 33, 34, 47, 64};
    for (uint32_t components : {4u, 3u})
        for (uint32_t w : sides)
            for (uint32_t h : {1u, 2u, 3u, 7u}) {
                Level l{std::vector<unsigned char>(size_t(w) * h * components), w, h, components};
                for (unsigned char& b : l.texels) b = (unsigned char)(rng() >> 24);
                levels.push_back(l);
            }
    for (const Level& l : levels) {
        SCOPED_TRACE(testing::Message() << l.width << " x " << l.height << " x " << l.components);
        const std::vector<unsigned char> expected = srgb_halved_by_formula(l.texels, l.width, l.height, l.components);
        for (bool vector : {true, false}) {
            texel_vector_loops_use(vector);
            std::vector<unsigned char> out(expected.size() + 1, 0xAA);
            halve_image(out.data(), l.texels.data(), l.width, l.height, l.components, TEXTURE_SRGB);
            EXPECT_EQ(out.back(), 0xAA) << "nothing written past the level";
            out.pop_back();
            EXPECT_TRUE(out == expected) << (vector ? "vector" : "portable") << " loop";
        }
        texel_vector_loops_use(true);
    }
}

} // namespace
