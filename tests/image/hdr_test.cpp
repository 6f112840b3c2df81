// The Radiance HDR loader: hand-made files in every scanline form and orientation against
// the picture they were written from, the same files and ImageMagick's against stb_image
// (an independent reader, whose 8-bit HDR conversion the default load matches), damaged
// and hostile headers and data, and the limits.
#include "support/external_tools.h"
#include "support/fixture.h"
#include "support/scratch.h"

#include "image/hdr.h"
#include <spotlights/image.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// An RGBE picture, top row first, left to right: 4 bytes a pixel.
struct Rgbe {
    uint32_t width = 0, height = 0;
    Bytes pixels;
    const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(size_t(y) * width + x) * 4]; }
};

// Runs, literals and single values in each channel, and every exponent form (0, small, large).
Rgbe picture(uint32_t w, uint32_t h)
{
    Rgbe p{w, h, Bytes(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* q = &p.pixels[(size_t(y) * w + x) * 4];
            const uint32_t band = x / 9;
            q[0] = band % 2 ? uint8_t(200) : uint8_t(x * 7 + y);
            q[1] = uint8_t(x < w / 3 ? 128 : (x * 13 + y * 3));
            q[2] = uint8_t((y % 3) * 90 + 5);
            q[3] = (x + y) % 17 == 0 ? 0 : uint8_t(120 + (x + 2 * y) % 20);
            if (q[3] == 0) q[0] = q[1] = q[2] = 0;
        }
    return p;
}

// The reference: mantissa x 2^(exponent - 136).
float linear(uint8_t mantissa, uint8_t exponent)
{
    return exponent ? float(std::ldexp(double(mantissa), int(exponent) - 136)) : 0.0f;
}

enum class Form { FLAT, RUNS, OLD_RUNS };

// One channel of a scanline in the run-length form: runs of 3 or more equal bytes as runs
// (at most 127), the rest as literals (at most 128).
void put_channel(Bytes& out, const Bytes& values)
{
    size_t i = 0;
    while (i < values.size()) {
        size_t run = 1;
        while (i + run < values.size() && values[i + run] == values[i] && run < 127) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(128 + run));
            out.push_back(values[i]);
            i += run;
            continue;
        }
        size_t n = 0;
        while (i + n < values.size() && n < 128) {
            size_t ahead = 1;
            while (i + n + ahead < values.size() && values[i + n + ahead] == values[i + n] && ahead < 3) ++ahead;
            if (ahead >= 3) break;
            ++n;
        }
        out.push_back(uint8_t(n));
        out.insert(out.end(), values.begin() + long(i), values.begin() + long(i + n));
        i += n;
    }
}

void put_scanline(Bytes& out, const Bytes& line, Form form)
{
    const size_t length = line.size() / 4;
    if (form == Form::RUNS) {
        out.insert(out.end(), {2, 2, uint8_t(length >> 8), uint8_t(length & 255)});
        for (size_t c = 0; c < 4; ++c) {
            Bytes channel(length);
            for (size_t i = 0; i < length; ++i) channel[i] = line[i * 4 + c];
            put_channel(out, channel);
        }
        return;
    }
    for (size_t i = 0; i < length;) {
        out.insert(out.end(), line.begin() + long(i * 4), line.begin() + long(i * 4 + 4));
        size_t same = 0;
        while (form == Form::OLD_RUNS && i + 1 + same < length &&
               std::memcmp(&line[i * 4], &line[(i + 1 + same) * 4], 4) == 0)
            ++same;
        // A repeat count above 255 takes a second 1,1,1 pixel for its high byte.
        if (same >= 2) {
            out.insert(out.end(), {1, 1, 1, uint8_t(same & 255)});
            if (same > 255) out.insert(out.end(), {1, 1, 1, uint8_t(same >> 8)});
            i += 1 + same;
        } else {
            ++i;
        }
    }
}

// `p` as a file whose resolution line is `axes` ("-Y +X", "+X -Y", ...), its scanlines
// stored in that order.
Bytes hdr_file(const Rgbe& p, const char* axes, Form form, const char* magic = "#?RADIANCE")
{
    const bool yMajor = axes[1] == 'Y';
    const uint32_t lines = yMajor ? p.height : p.width, length = yMajor ? p.width : p.height;
    const bool slowUp = axes[0] == '+', fastUp = axes[3] == '+';
    std::string head = std::string(magic) + "\n# made by hand\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n";
    head += std::string(1, axes[0]) + axes[1] + " " + std::to_string(lines) + " " + axes[3] + axes[4] + " " +
            std::to_string(length) + "\n";
    Bytes out(head.begin(), head.end());
    for (uint32_t s = 0; s < lines; ++s) {
        Bytes line;
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t x, y;
            if (yMajor) {
                y = slowUp ? p.height - 1 - s : s;
                x = fastUp ? i : p.width - 1 - i;
            } else {
                x = slowUp ? s : p.width - 1 - s;
                y = fastUp ? p.height - 1 - i : i;
            }
            line.insert(line.end(), p.at(x, y), p.at(x, y) + 4);
        }
        put_scanline(out, line, form);
    }
    return out;
}

struct Floats {
    int result = -1;
    uint32_t width = 0, height = 0, components = 0;
    std::vector<float> samples;
    std::string reason;
};

Floats load_floats(const Bytes& file)
{
    Floats f;
    unsigned char* pixels = nullptr;
    const ImageInput in{{file.data(), file.size()}};
    f.result = decode_hdr_samples(in, 4, pixels, f.width, f.height, f.components);
    f.reason = image_failure_reason();
    if (f.result == IMAGE_OK) {
        const float* p = reinterpret_cast<const float*>(pixels);
        f.samples.assign(p, p + size_t(f.width) * f.height * 3);
    }
    std::free(pixels);
    return f;
}

ImageBuffer load_default(const Bytes& file, int& result)
{
    ImageBuffer image;
    result = load_image_memory(file.data(), file.size(), ImageLoadOptions{}, image);
    return image;
}

// stb_image's 8-bit and float decodes of the same bytes must equal ours.
void expect_as_stb(const Bytes& file, const std::string& name)
{
    int w = 0, h = 0, c = 0;
    float* f = stbi_loadf_from_memory(file.data(), int(file.size()), &w, &h, &c, 3);
    ASSERT_NE(f, nullptr) << name << ": " << stbi_failure_reason();
    const Floats ours = load_floats(file);
    ASSERT_EQ(ours.result, IMAGE_OK) << name << ": " << ours.reason;
    ASSERT_EQ(ours.width, uint32_t(w));
    ASSERT_EQ(ours.height, uint32_t(h));
    EXPECT_EQ(0, std::memcmp(ours.samples.data(), f, ours.samples.size() * sizeof(float))) << name;
    stbi_image_free(f);

    unsigned char* b = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &c, 3);
    ASSERT_NE(b, nullptr) << name;
    int result = -1;
    const ImageBuffer image = load_default(file, result);
    ASSERT_EQ(result, IMAGE_OK) << name << ": " << image_failure_reason();
    ASSERT_EQ(image.components, 3u);
    EXPECT_EQ(0, std::memcmp(image.pixels, b, image.level_bytes())) << name;
    stbi_image_free(b);
}

TEST(HdrLoad, EveryScanlineFormAndOrientationGivesThePicture)
{
    const char* const AXES[] = {"-Y +X", "+Y +X", "-Y -X", "+Y -X", "+X -Y", "+X +Y", "-X -Y", "-X +Y"};
    struct Case {
        Form form;
        uint32_t width, height;
    };
    // Widths below 8 cannot be run-length encoded; above 127 a run or literal must split.
    const Case CASES[] = {{Form::FLAT, 5, 3}, {Form::FLAT, 40, 7}, {Form::RUNS, 40, 7},
                          {Form::RUNS, 300, 9}, {Form::OLD_RUNS, 300, 9}, {Form::OLD_RUNS, 6, 6}};
    for (const Case& c : CASES)
        for (const char* axes : AXES) {
            const Rgbe p = picture(c.width, c.height);
            const bool yMajor = axes[1] == 'Y';
            // A scanline of columns runs-length encodes only when the height allows.
            const Form form = c.form == Form::RUNS && !yMajor && c.height < 8 ? Form::FLAT : c.form;
            const Floats f = load_floats(hdr_file(p, axes, form));
            const std::string name = std::string(axes) + " " + std::to_string(int(form)) + " " +
                                     std::to_string(c.width) + "x" + std::to_string(c.height);
            ASSERT_EQ(f.result, IMAGE_OK) << name << ": " << f.reason;
            EXPECT_STREQ(f.reason.c_str(), "") << name;
            ASSERT_EQ(f.width, c.width) << name;
            ASSERT_EQ(f.height, c.height) << name;
            ASSERT_EQ(f.components, 3u);
            for (uint32_t y = 0; y < c.height; ++y)
                for (uint32_t x = 0; x < c.width; ++x)
                    for (uint32_t k = 0; k < 3; ++k)
                        ASSERT_EQ(f.samples[(size_t(y) * c.width + x) * 3 + k], linear(p.at(x, y)[k], p.at(x, y)[3]))
                            << name << " at " << x << "," << y;
        }
}

TEST(HdrLoad, StandardFilesMatchStbImageAtFloatAnd8Bits)
{
    // stb_image reads the -Y +X orientation, flat and per-channel runs, under either magic.
    const Rgbe p = picture(61, 13);
    expect_as_stb(hdr_file(p, "-Y +X", Form::FLAT), "flat");
    expect_as_stb(hdr_file(p, "-Y +X", Form::RUNS), "runs");
    expect_as_stb(hdr_file(p, "-Y +X", Form::RUNS, "#?RGBE"), "RGBE magic");
    // Bright values clamp at 255; tiny ones round to 0.
    Rgbe bright = picture(16, 2);
    for (size_t i = 0; i < bright.pixels.size(); i += 4) bright.pixels[i + 3] = uint8_t(130 + i % 30);
    expect_as_stb(hdr_file(bright, "-Y +X", Form::RUNS), "bright");
}

TEST(HdrLoad, ImageMagickFilesMatchStbImage)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    struct Case {
        const char* name;
        const char* source;   // convert's input
    };
    // Narrow pictures are written flat, wider ones with runs.
    const Case CASES[] = {{"wide", "gradient:red-blue[97x23]"}, {"narrow", "plasma:fractal[5x11]"},
                          {"noise", "plasma:fractal[64x40]"}};
    for (const Case& c : CASES) {
        const std::string file = scratch::path(std::string(c.name) + ".hdr");
        const std::string command = convert + " -seed 7 -size " +
                                    std::string(std::strchr(c.source, '[') + 1, std::strchr(c.source, ']')) +
                                    " " + std::string(c.source, std::strchr(c.source, '[')) + " " + file;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Bytes bytes = scratch::read_file(file);
        ASSERT_FALSE(bytes.empty());
        expect_as_stb(bytes, c.name);
        // The file path reaches the same loader by its suffix and by its content.
        ImageBuffer byPath;
        ASSERT_EQ(load_image_ex(file.c_str(), ImageLoadOptions{}, byPath), IMAGE_OK) << image_failure_reason();
        int result = -1;
        const ImageBuffer byBytes = load_default(bytes, result);
        ASSERT_EQ(byPath.level_bytes(), byBytes.level_bytes());
        EXPECT_EQ(0, std::memcmp(byPath.pixels, byBytes.pixels, byBytes.level_bytes())) << c.name;
    }
}

TEST(HdrLoad, InfoReadsTheHeaderOnly)
{
    const Bytes file = hdr_file(picture(30, 20), "+X -Y", Form::RUNS);
    uint32_t w = 0, h = 0, c = 0, f = 9;
    const size_t header = std::string(file.begin(), file.end()).find("-Y 20\n") + 6;
    ASSERT_EQ(image_info_memory(file.data(), header, w, h, c, f), IMAGE_OK)
        << image_failure_reason();
    EXPECT_EQ(w, 30u);
    EXPECT_EQ(h, 20u);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(f, IMAGE_PLAIN);
}

Bytes with_header(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(HdrLoad, BadHeadersAreRefusedWithAReason)
{
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    const Case CASES[] = {
        {"XYZ pixels", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\x80\x80\x80\x80", "xyze"},
        {"no end of header", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", "header"},
        {"no resolution", "#?RADIANCE\n\n", "resolution"},
        {"two Y axes", "#?RADIANCE\n\n-Y 2 +Y 2\n", "not understood"},
        {"no count", "#?RADIANCE\n\n-Y +X 2\n", "not understood"},
        {"huge count", "#?RADIANCE\n\n-Y 99999999999 +X 2\n", "not understood"},
        {"zero side", "#?RADIANCE\n\n-Y 0 +X 2\n", "side of 0"},
        {"wider than the limit", "#?RADIANCE\n\n-Y 2 +X 16385\n", "above the limit"},
    };
    for (const Case& c : CASES) {
        const Bytes file = with_header(c.text);
        int result = -1;
        const ImageBuffer image = load_default(file, result);
        EXPECT_EQ(result, IMAGE_UNSUPPORTED) << c.name;
        EXPECT_EQ(image.pixels, nullptr) << c.name;
        EXPECT_NE(std::string(image_failure_reason()).find(c.reason), std::string::npos)
            << c.name << ": " << image_failure_reason();
        EXPECT_EQ(load_floats(file).result, IMAGE_UNSUPPORTED) << c.name;
    }
    // The byte limit counts the output at its sample size, before allocating.
    EXPECT_EQ(load_floats(with_header("#?RADIANCE\n\n+X 16384 +Y 16384\n")).result, IMAGE_UNSUPPORTED);
    image_set_limits(0, 1 << 20);
    int result = -1;
    load_default(with_header("#?RADIANCE\n\n-Y 600 +X 600\n"), result);
    image_set_limits(0, 0);
    EXPECT_EQ(result, IMAGE_UNSUPPORTED);
    EXPECT_NE(std::string(image_failure_reason()).find("above the limit"), std::string::npos);
}

TEST(HdrLoad, DamagedDataFailsAndShortDataWarns)
{
    const Rgbe p = picture(40, 6);
    const Bytes good = hdr_file(p, "-Y +X", Form::RUNS);
    const size_t dataAt = std::string(good.begin(), good.end()).find("+X 40\n") + 6;
    struct Case {
        const char* name;
        size_t at;            // byte of the data replaced (from the first scanline's start)
        Bytes bytes;
        int result;
    };
    const Case CASES[] = {
        {"run past the scanline", 4, {128 + 127, 9}, IMAGE_DECODE_FAILED},
        {"literal count 0", 4, {0}, IMAGE_DECODE_FAILED},
        {"length mismatch", 0, {2, 2, 0, 41}, IMAGE_DECODE_FAILED},
    };
    for (const Case& c : CASES) {
        Bytes file = good;
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + long(dataAt + c.at));
        EXPECT_EQ(load_floats(file).result, c.result) << c.name;
    }
    // An old-style repeat with nothing before it, and one that overflows its scanline.
    for (const Bytes& data : {Bytes{1, 1, 1, 3}, Bytes{9, 9, 9, 130, 1, 1, 1, 200}}) {
        Bytes file = with_header("#?RADIANCE\n\n-Y 1 +X 5\n");
        append(file, data);
        EXPECT_EQ(load_floats(file).result, IMAGE_DECODE_FAILED);
    }

    // Cut in the third scanline: the first two are there, the rest black, with a warning;
    // a strict load refuses it.
    const Bytes whole = hdr_file(p, "-Y +X", Form::FLAT);
    const Bytes cut(whole.begin(), whole.begin() + long(whole.size() - 40 * 4 * 3 - 10));
    const Floats f = load_floats(cut);
    ASSERT_EQ(f.result, IMAGE_OK);
    EXPECT_NE(f.reason.find("ends in scanline 3 of 6"), std::string::npos) << f.reason;
    for (uint32_t x = 0; x < 40; ++x) {
        EXPECT_EQ(f.samples[(1 * 40 + x) * 3], linear(p.at(x, 1)[0], p.at(x, 1)[3]));
        EXPECT_EQ(f.samples[(5 * 40 + x) * 3 + 1], 0.0f);
    }
    ImageLoadOptions strict;
    strict.strict = true;
    ImageBuffer image;
    EXPECT_EQ(load_image_memory(cut.data(), cut.size(), strict, image), IMAGE_DECODE_FAILED);
}

}  // namespace
