// Image filters: the height-to-normal kernel, window filling at borders, grey conversion,
// the three resampling modes and the cubic kernel.
#include "image/filters.h"
#include <spotlights/image.h>
#include "image/normals_sse2.h"
#include "support/image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A malloc copy of an image, handed to a filter and compared afterwards.
using support::Image;

// Runs the kernel on one hand-built 3 x 3 window, rows from the top down. The kernel returns how
// many output pixels it wrote, so three normal bytes count as 1.
Bytes normal_of(const Bytes& window)
{
    Bytes out(3, 0);
    EXPECT_EQ(height_to_normal(out.data(), window.data(), 0), 1u);
    return out;
}

TEST(HeightToNormal, FlatAndSlopedWindows)
{
    struct Case {
        const char* name;
        Bytes window;
        Bytes normal;
    };
    // The expected bytes fit gradients weighted 1, 2, 1 along each side, with gx = left minus
    // right and gy = upper minus lower. "left column high" gives gx = 255 * 4 = 1020, k = 1044480
    // / sqrt(65536 + 1020 * 1020) = 993 and z = (993 + 4080) >> 5 = 158. A zero gradient gives
    // 4080 >> 5 = 127, which is why flat windows read 127 and not 128.
    const Case cases[] = {
        {"flat", {9, 9, 9, 9, 9, 9, 9, 9, 9}, {127, 127, 255}},
        {"left column high", {255, 0, 0, 255, 0, 0, 255, 0, 0}, {251, 127, 158}},
        {"right column high", {0, 0, 255, 0, 0, 255, 0, 0, 255}, {3, 127, 158}},
        {"upper row high", {255, 255, 255, 0, 0, 0, 0, 0, 0}, {127, 251, 158}},
        {"lower row high", {0, 0, 0, 0, 0, 0, 255, 255, 255}, {127, 3, 158}},
        // The centre has no weight.
        {"centre only", {0, 0, 0, 0, 255, 0, 0, 0, 0}, {127, 127, 255}},
        // gx = gy = 4: k = 1044480 / sqrt(65568) = 4079, z = (4079 + 4080) >> 5 = 254.
        {"gentle diagonal", {2, 1, 0, 1, 0, 0, 0, 0, 0}, {129, 129, 254}},
        {"steepest corner", {255, 255, 255, 255, 0, 0, 255, 0, 0}, {215, 215, 156}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normal_of(c.window), c.normal) << c.name;
}

// Records every window it is given and writes the window's centre as its output.
std::vector<Bytes> g_windows;
// A kernel is not told its window's size, so each test that uses record_window sets this before
// filtering, to window width * height * components. A value too large would make the copy read
// past the window.
size_t g_window_bytes = 0;
// Returns the user argument as its count of written pixels, so callers pass 1 as filter_image's
// last argument to move the output on by one pixel per window. Only out[0] is set, and for a
// one-component window of odd size that is the centre: 9 / 2 = 4.
uint32_t record_window(unsigned char* out, const unsigned char* window, int32_t user)
{
    g_windows.emplace_back(window, window + g_window_bytes);
    out[0] = window[g_window_bytes / 2];
    return uint32_t(user);
}

TEST(FilterImage, WindowsAtTheBorders)
{
    // 3 x 2 image, values 1..6; 3 x 3 windows.
    const Bytes image = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        uint32_t border;
        size_t pixel;
        Bytes window;
    };
    // In "wrap top-left", column -1 becomes column 2 and rows -1 and 1 are both row 1, since the
    // image has only two rows. That puts 6, 4, 5 above and below 3, 1, 2.
    const Case cases[] = {
        {"clamp top-left", BORDER_CLAMP, 0, {1, 1, 2, 1, 1, 2, 4, 4, 5}},
        {"clamp bottom-right", BORDER_CLAMP, 5, {2, 3, 3, 5, 6, 6, 5, 6, 6}},
        {"wrap top-left", BORDER_WRAP, 0, {6, 4, 5, 3, 1, 2, 6, 4, 5}},
        {"wrap bottom-right", BORDER_WRAP, 5, {2, 3, 1, 5, 6, 4, 2, 3, 1}},
        {"unknown border clamps", 7, 0, {1, 1, 2, 1, 1, 2, 4, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder appends, so windows of the previous case would shift the indices checked
        // below.
        g_windows.clear();
        g_window_bytes = 9;
        // Built anew for each case, because filter_image takes the pixels and dimensions by
        // reference and puts its result in their place.
        Image img(3, 2, 1, image);
        filter_image(img.pixels, img.width, img.height, img.components, record_window, 1, 1, 1, 1,
                     c.border, 3, 2, 1, 1);
        // Must stop the test on failure, since the next check indexes up to window 5. Window n
        // belongs to pixel n because pixels are visited row by row.
        ASSERT_EQ(g_windows.size(), 6u);
        EXPECT_EQ(g_windows[c.pixel], c.window);
        EXPECT_EQ(img.bytes(), image) << "each output is its window's centre";
    }
}

TEST(FilterImage, WindowsOfSeveralComponentsAndWideWraps)
{
    g_windows.clear();
    g_window_bytes = 2 * 3;
    // 1 x 1 two-component image, 3 x 1 window: three copies of the pixel.
    Image one(1, 1, 2, {7, 8});
    // The first and third extents reach sideways and the second and fourth up and down, so 1, 0,
    // 1, 0 is a window of 1 + 1 + 1 columns by one row.
    filter_image(one.pixels, one.width, one.height, one.components, record_window, 1, 0, 1, 0,
                 BORDER_CLAMP, 1, 1, 2, 1);
    ASSERT_EQ(g_windows.size(), 1u);
    EXPECT_EQ(g_windows[0], (Bytes{7, 8, 7, 8, 7, 8}));

    // A window wider than the image still wraps into it.
    g_windows.clear();
    g_window_bytes = 7;
    Image row(2, 1, 1, {1, 2});
    filter_image(row.pixels, row.width, row.height, row.components, record_window, 3, 0, 3, 0,
                 BORDER_WRAP, 2, 1, 1, 1);
    ASSERT_EQ(g_windows.size(), 2u);
    // Pixel 0 sees columns -3 to 3 of a two-column image. Adding the width once to -3 still gives
    // -1, so the wrap has to be a true modulo: the columns are 1, 0, 1, 0, 1, 0, 1.
    EXPECT_EQ(g_windows[0], (Bytes{2, 1, 2, 1, 2, 1, 2}));
}

// The kernel turns one component into three, so the component count has to change together with
// the buffer.
TEST(FilterImage, NormalMapOfOnePixelAndOfASlope)
{
    Image one(1, 1, 1, {200});
    filter_image(one.pixels, one.width, one.height, one.components, height_to_normal, 1, 1, 1, 1,
                 BORDER_CLAMP, 1, 1, 3, 0);
    EXPECT_EQ(one.components, 3u);
    EXPECT_EQ(one.bytes(), (Bytes{127, 127, 255}));

    // Left half high: the two middle columns see the edge, clamped borders see none.
    Image slope(4, 2, 1, {255, 255, 0, 0, 255, 255, 0, 0});
    filter_image(slope.pixels, slope.width, slope.height, slope.components, height_to_normal, 1, 1,
                 1, 1, BORDER_CLAMP, 4, 2, 3, 0);
    // Columns 1 and 2 each have 255 on their left and 0 on their right, so gx = 1020 and x = 251.
    // Columns 0 and 3 have equal neighbours once clamped and stay flat. Both rows are alike, so y
    // stays 127.
    const Bytes row = {127, 127, 255, 251, 127, 158, 251, 127, 158, 127, 127, 255};
    Bytes both = row;
    both.insert(both.end(), row.begin(), row.end());
    EXPECT_EQ(slope.bytes(), both);
}

// The vector loop of the normal map against the per-pixel window loop: widths around its
// eight-pixel steps and the image edges, both borders, and heights that reach every slope
// from gentle to the steepest both ways.
TEST(FilterImage, NormalMapVectorLoopGivesThePortableBytes)
{
    enum Content { NOISE, EXTREMES, RAMP };
    struct Case {
        uint32_t width, height;
        Content content;
    };
    // Without the first and last column, widths 9, 10 and 11 leave 7, 8 and 9 pixels, and 17 and
    // 18 leave 15 and 16: just below, at and just above whole steps of eight. The smallest images
    // have few or no inner pixels.
    const Case cases[] = {
        {1, 1, NOISE},  {2, 3, NOISE},    {3, 2, EXTREMES}, {4, 4, NOISE},   {9, 5, EXTREMES},
        {10, 3, NOISE}, {11, 4, RAMP},    {17, 6, NOISE},   {18, 2, EXTREMES}, {64, 9, NOISE},
        {67, 7, RAMP},  {130, 5, EXTREMES}, {259, 33, NOISE},
    };
    // A fixed seed gives the same heights on every run, so a failing case can be repeated.
    std::mt19937 rng(22);
    for (const Case& c : cases) {
        Bytes heights(size_t(c.width) * c.height);
        for (size_t i = 0; i < heights.size(); ++i) {
            const uint32_t r = rng();
            // The ramp wraps at 256, which puts cliffs among its gentle slopes: before the added
            // noise, row 0 goes from 36 * 7 = 252 at column 36 to 259 - 256 = 3 at column 37. Only
            // the 67 wide case gets that far.
            heights[i] = c.content == NOISE ? (unsigned char)r
                       : c.content == EXTREMES ? (r & 1 ? 255 : 0)
                                               : (unsigned char)(i % c.width * 7 + i / c.width * 3 + (r & 3));
        }
        for (uint32_t border : {BORDER_CLAMP, BORDER_WRAP}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " content " << c.content
                                            << " border " << border);
            Bytes out[2];
            for (NormalLoops loops : {NORMAL_LOOPS_BEST, NORMAL_LOOPS_PORTABLE}) {
                normal_loops_use(loops);
                Image img(c.width, c.height, 1, heights);
                filter_image(img.pixels, img.width, img.height, img.components, height_to_normal, 1, 1,
                             1, 1, border, c.width, c.height, 3, 0);
                // The enumerator is the index, so the two loop choices must have the values 0 and
                // 1.
                out[loops] = img.bytes();
            }
            // The choice outlives the filter call. It is put back before the assertion below,
            // which can leave the test early and would otherwise pass the portable loops on to
            // later tests.
            normal_loops_use(NORMAL_LOOPS_BEST);
            // Checked on its own because two empty or equally short results would also compare
            // equal.
            ASSERT_EQ(out[0].size(), size_t(c.width) * c.height * 3);
            EXPECT_EQ(out[0], out[1]);
        }
    }
}

// Returns 2 because each output pixel has one component here. With extents of 0 the window is the
// pixel itself, so window[0] is its value.
uint32_t write_two(unsigned char* out, const unsigned char* window, int32_t)
{
    out[0] = window[0];
    out[1] = window[0];
    return 2;
}

uint32_t write_none(unsigned char*, const unsigned char*, int32_t) { return 0; }

TEST(FilterImage, OutputSizedByTheCaller)
{
    struct Case {
        const char* name;
        FilterKernel kernel;
        uint32_t new_width, new_height;
        Bytes expected;
    };
    // The output holds new_width * new_height pixels whatever the source size. Three calls of two
    // pixels fill a width of 6, while a width of 4 is full after two calls, so source pixel 3
    // never appears.
    const Case cases[] = {
        {"two per pixel into a double-width output", write_two, 6, 1, {1, 1, 2, 2, 3, 3}},
        // Calls stop when the output is full instead of writing past it.
        {"two per pixel into a too small output", write_two, 4, 1, {1, 1, 2, 2}},
        {"kernel writing nothing leaves zeros", write_none, 3, 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(3, 1, 1, {1, 2, 3});
        filter_image(img.pixels, img.width, img.height, img.components, c.kernel, 0, 0, 0, 0,
                     BORDER_CLAMP, c.new_width, c.new_height, 1, 0);
        EXPECT_EQ(img.width, c.new_width);
        EXPECT_EQ(img.bytes(), c.expected);
    }
}

TEST(FilterImage, RefusedRequestsLeaveTheImage)
{
    struct Case {
        const char* name;
        FilterKernel kernel;
        uint32_t extent, new_width, new_components;
    };
    // Each row spoils one argument and keeps the others usable, so a refusal can be traced to that
    // argument. The last extent is chosen for its sum: 0x80000000 + 1 + 0x80000000 wraps to 1 in
    // 32 bits, which would pass for a tiny window.
    const Case cases[] = {
        {"no kernel", nullptr, 1, 2, 3},
        {"zero output width", height_to_normal, 1, 0, 3},
        {"zero output components", height_to_normal, 1, 2, 0},
        {"window extent far too large", height_to_normal, 0x80000000u, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(2, 1, 1, {1, 2});
        // Comparing the pointer as well as the bytes shows that the buffer was not replaced by an
        // equal copy.
        unsigned char* before = img.pixels;
        filter_image(img.pixels, img.width, img.height, img.components, c.kernel, c.extent, 1,
                     c.extent, 1, BORDER_CLAMP, c.new_width, 1, c.new_components, 0);
        EXPECT_EQ(img.pixels, before);
        EXPECT_EQ(img.width, 2u);
        EXPECT_EQ(img.components, 1u);
        EXPECT_EQ(img.bytes(), (Bytes{1, 2}));
    }
}

TEST(ConvertToGrey, WeightsAndComponentCounts)
{
    struct Case {
        Bytes pixel;
        int grey;
    };
    // These values fit weights of 77, 151 and 28, which add up to 256, with 128 added for rounding
    // before the shift. Pure green gives (255 * 151 + 128) >> 8 = 150. Because the weights fill
    // 256 exactly, an equal-channel pixel keeps its value.
    const Case rgb[] = {
        {{255, 255, 255}, 255}, {{255, 0, 0}, 77}, {{0, 255, 0}, 150},
        {{0, 0, 255}, 28},      {{128, 128, 128}, 128}, {{0, 0, 0}, 0},
        {{1, 1, 1}, 1},  // (256 + 128) >> 8
    };
    for (const Case& c : rgb) {
        Image img(1, 1, 3, c.pixel);
        ASSERT_EQ(convert_to_grey(img.pixels, img.width, img.height, img.components), IMAGE_OK);
        EXPECT_EQ(img.components, 1u);
        EXPECT_EQ(img.pixels[0], c.grey) << int(c.pixel[0]) << "," << int(c.pixel[1]) << "," << int(c.pixel[2]);
    }

    // The fourth component must be skipped without adding to the grey. Two pixels are needed to
    // show the stride: steps of three bytes would read the second pixel as 9, 0, 0.
    Image rgba(2, 1, 4, {255, 0, 0, 9, 0, 0, 255, 200});
    ASSERT_EQ(convert_to_grey(rgba.pixels, rgba.width, rgba.height, rgba.components), IMAGE_OK);
    EXPECT_EQ(rgba.components, 1u);
    EXPECT_EQ(rgba.width, 2u);
    EXPECT_EQ(rgba.bytes(), (Bytes{77, 28}));

    for (uint32_t components : {1u, 2u}) {
        // The height keeps the total at four bytes: 2 x 2 with one component, 2 x 1 with two.
        Image few(2, 4 / (2 * components), components, {10, 20, 30, 40});
        unsigned char* before = few.pixels;
        EXPECT_EQ(convert_to_grey(few.pixels, few.width, few.height, few.components),
                  IMAGE_TOO_FEW_COMPONENTS);
        EXPECT_EQ(few.pixels, before);
        EXPECT_EQ(few.components, components);
        EXPECT_EQ(few.bytes(), (Bytes{10, 20, 30, 40}));
    }
}

TEST(CubicInterpolate, KeyValues)
{
    struct Case {
        int32_t p0, p1, p2, p3, t, expected;
    };
    // t counts in 128ths from p1 towards p2, and t = 0 returns p1 exactly. The halfway results fit
    // weights of -1/8, 5/8, 5/8, -1/8: for 0, 255, 255, 0 that is 510 * 5 / 8 = 318. The result is
    // not clamped to a byte, so the caller has to do that.
    const Case cases[] = {
        {10, 20, 30, 40, 0, 20},    {255, 0, 255, 0, 0, 0},   {0, 255, 255, 0, 64, 318},
        {0, 0, 255, 255, 64, 127},  // symmetric step: halfway, rounded down
        {50, 50, 50, 50, 100, 50},  {0, 0, 128, 128, 127, 127},
        {-100, 400, -100, 400, 64, 150},  // wide intermediates from a first pass
        {0, 255, 0, 0, 64, 159},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cubic_interpolate(c.p0, c.p1, c.p2, c.p3, c.t), c.expected)
            << c.p0 << "," << c.p1 << "," << c.p2 << "," << c.p3 << " t " << c.t;
}

struct ResizeCase {
    const char* name;
    uint32_t mode;
    uint32_t w, h, components;
    Bytes source;
    uint32_t new_w, new_h;
    Bytes expected;
};

TEST(ResizeImage, KeyValues)
{
    // The first and last source pixels map onto the first and last output pixels. Four columns
    // from two sit at 0, 85, 170 and 256 in 256ths, so 255 * 85 / 256 gives 84. Nearest rounds
    // down: 3 to 4 columns reads 0, 2/3, 4/3 and 2 as columns 0, 0, 1, 2. In the cubic ramp, the
    // point halfway between 0 and 100 sees 0, 0, 100, 200, which is 62.5 - 25, stored as 37.
    const ResizeCase cases[] = {
        {"bilinear columns", RESIZE_BILINEAR, 2, 2, 1, {0, 255, 0, 255}, 4, 4,
         {0, 84, 169, 255, 0, 84, 169, 255, 0, 84, 169, 255, 0, 84, 169, 255}},
        // The last row blends 1/256 of the row above, so it is 254 and not 255.
        {"bilinear rows", RESIZE_BILINEAR, 2, 2, 1, {0, 0, 255, 255}, 4, 4,
         {0, 0, 0, 0, 84, 84, 84, 84, 169, 169, 169, 169, 254, 254, 254, 254}},
        {"bilinear two components", RESIZE_BILINEAR, 2, 1, 2, {0, 200, 255, 100}, 3, 1,
         {0, 200, 127, 150, 255, 100}},
        {"bilinear down", RESIZE_BILINEAR, 5, 1, 1, {0, 10, 20, 30, 40}, 3, 1, {0, 20, 40}},
        {"bilinear from one row", RESIZE_BILINEAR, 2, 1, 1, {0, 255}, 3, 2, {0, 127, 255, 0, 127, 255}},
        {"bilinear to one pixel", RESIZE_BILINEAR, 3, 3, 1, {7, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 1, {7}},
        {"bilinear to one column", RESIZE_BILINEAR, 3, 2, 1, {5, 1, 1, 9, 1, 1}, 1, 3, {5, 7, 8}},
        {"nearest 3 to 4 columns", RESIZE_NEAREST, 3, 1, 1, {10, 20, 30}, 4, 1, {10, 10, 20, 30}},
        {"nearest rows and components", RESIZE_NEAREST, 1, 3, 3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 2, {1, 2, 3, 7, 8, 9}},
        {"nearest to one pixel", RESIZE_NEAREST, 2, 2, 1, {4, 5, 6, 7}, 1, 1, {4}},
        // Outside pixels repeat the edge, so the ends of a ramp bend.
        {"cubic ramp", RESIZE_CUBIC, 3, 1, 1, {0, 100, 200}, 5, 1, {0, 37, 100, 162, 200}},
        {"cubic overshoot is clamped", RESIZE_CUBIC, 4, 1, 1, {0, 255, 255, 0}, 7, 1,
         {0, 127, 255, 255, 255, 127, 0}},
        {"cubic undershoot is clamped", RESIZE_CUBIC, 4, 1, 1, {255, 0, 0, 255}, 7, 1,
         {255, 127, 0, 0, 0, 127, 255}},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(c.w, c.h, c.components, c.source);
        resize_image(img.pixels, img.width, img.height, img.components, c.new_w, c.new_h, c.mode);
        EXPECT_EQ(img.width, c.new_w);
        EXPECT_EQ(img.height, c.new_h);
        EXPECT_EQ(img.components, c.components);
        EXPECT_EQ(img.bytes(), c.expected);
    }
}

// Catches weights that do not add up to one, in any mode. The three components differ, so mixing
// them up would show too.
TEST(ResizeImage, SingleColourStaysSingleColour)
{
    for (uint32_t mode : {RESIZE_NEAREST, RESIZE_BILINEAR, RESIZE_CUBIC}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Bytes source;
        for (int i = 0; i < 5 * 3; ++i) {
            source.push_back(40);
            source.push_back(200);
            source.push_back(255);
        }
        Image img(5, 3, 3, source);
        resize_image(img.pixels, img.width, img.height, img.components, 8, 11, mode);
        const Bytes out = img.bytes();
        for (size_t i = 0; i < out.size(); i += 3) {
            ASSERT_EQ(out[i], 40) << "pixel " << i / 3;
            ASSERT_EQ(out[i + 1], 200) << "pixel " << i / 3;
            ASSERT_EQ(out[i + 2], 255) << "pixel " << i / 3;
        }
    }
}

// The four-term sum of the bilinear rule, written out per output byte.
Bytes bilinear_reference(const Bytes& src, uint32_t w, uint32_t h, uint32_t comps, uint32_t nw,
                         uint32_t nh)
{
    Bytes out;
    for (uint32_t i = 0; i < nh; ++i) {
        uint32_t t = (h - 1) * i * 256 / (nh - 1);
        // Keeps y0 + 1 inside the image. Without it the last row would have y0 = h - 1 and read a
        // row past the source; with it, y0 = h - 2 and fy = 255.
        if (i == nh - 1) t -= 1;
        const uint32_t y0 = t / 256, fy = t % 256;
        for (uint32_t j = 0; j < nw; ++j) {
            const uint32_t u = (w - 1) * j * 256 / (nw - 1);
            const uint32_t x0 = u / 256, fx = u % 256;
            for (uint32_t k = 0; k < comps; ++k) {
                auto at = [&](uint32_t x, uint32_t y) -> uint32_t {
                    // The last column does land on x0 = w - 1, so x0 + 1 is outside the row. Its
                    // weight fx is 0 there, so the value returned does not matter, but reading it
                    // could run past the buffer.
                    return x < w ? src[(size_t(y) * w + x) * comps + k] : 0;
                };
                // The four weights add up to 256 * 256, which the shift by 16 divides out. The
                // largest sum, 255 * 65536, fits in 32 bits.
                const uint32_t sum = at(x0, y0) * (256 - fx) * (256 - fy) +
                                     at(x0 + 1, y0) * fx * (256 - fy) +
                                     at(x0, y0 + 1) * (256 - fx) * fy + at(x0 + 1, y0 + 1) * fx * fy;
                out.push_back((unsigned char)(sum >> 16));
            }
        }
    }
    return out;
}

TEST(ResizeImage, BilinearMatchesTheFourTermSum)
{
    struct Case {
        uint32_t w, h, comps, nw, nh;
    };
    // Even 16 x 16 to 16 x 16 is not a plain copy: the last row sits at 15 * 256 - 1 = 3839, so it
    // takes 1/256 from row 14 and 255/256 from row 15.
    const Case cases[] = {{7, 5, 3, 16, 16}, {13, 11, 4, 8, 4}, {5, 9, 1, 5, 32},
                          {3, 2, 2, 64, 64}, {16, 16, 3, 16, 16}, {40, 30, 3, 32, 32}};
    uint32_t seed = 99;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh);
        Bytes source(size_t(c.w) * c.h * c.comps);
        for (unsigned char& b : source) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods. The seed runs on from case to case, so reordering the cases changes their
            // pixels.
            b = (unsigned char)(seed >> 24);
        }
        Image img(c.w, c.h, c.comps, source);
        resize_image(img.pixels, img.width, img.height, img.components, c.nw, c.nh, RESIZE_BILINEAR);
        EXPECT_EQ(img.bytes(), bilinear_reference(source, c.w, c.h, c.comps, c.nw, c.nh));
    }
}

TEST(ResizeImage, RefusedSizesLeaveTheImage)
{
    struct Case {
        const char* name;
        uint32_t components, new_w, new_h;
    };
    // The last two rows separate the limits: a single row of IMAGE_MAX_SIDE + 1 bytes is a small
    // buffer with too long a side, while IMAGE_MAX_SIDE squared has permitted sides and only its
    // byte count is too large.
    const Case cases[] = {
        {"zero width", 1, 0, 4},
        {"zero height", 1, 4, 0},
        {"side above the limit", 1, IMAGE_MAX_SIDE + 1, 1},
        // 16384 x 16384 x 5 bytes is 1.25 GiB.
        {"buffer above the limit", 5, IMAGE_MAX_SIDE, IMAGE_MAX_SIDE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parentheses matter: this is 4 * components bytes of value 3, whereas braces would
        // make a list of two bytes.
        const Bytes source(4 * c.components, 3);
        Image img(2, 2, c.components, source);
        unsigned char* before = img.pixels;
        resize_image(img.pixels, img.width, img.height, img.components, c.new_w, c.new_h,
                     RESIZE_BILINEAR);
        EXPECT_EQ(img.pixels, before);
        EXPECT_EQ(img.width, 2u);
        EXPECT_EQ(img.height, 2u);
        EXPECT_EQ(img.bytes(), source);
    }
}

}  // namespace
