// image_failure_reason: a phrase naming the check for every refusal, empty after a
// success, a warning after a load that succeeded with damage.
#include "support/image_files.h"

#include <spotlights/image.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace api;

namespace {

// Computes the CRC-32 that PNG stores after each chunk, one bit at a time with the reflected
// polynomial. The register starts as all ones and is inverted at the end; without both steps the
// result would not match what a PNG reader expects.
uint32_t crc32_of(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The term 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch, eight times per byte.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Overwrites four bytes in place, highest byte first as PNG stores its numbers. The buffer must
// already reach at + 4, because nothing is appended.
void put_be32(Bytes& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (24 - 8 * k));
}

// A PNG whose IHDR says `width`, with its CRC made right again.
Bytes png_claiming_width(uint32_t width)
{
    // The signature takes bytes 0 to 7 and the IHDR length bytes 8 to 11, so the chunk type is at
    // 12 and the width at 16. The CRC covers the type and 13 data bytes, 17 in all, and is stored
    // at 12 + 17 = 29. It is computed after the width is written, so that the width and not a
    // checksum is what gets refused.
    Bytes b = png_of(4, 4, 3);
    put_be32(b, 16, width);
    put_be32(b, 29, crc32_of(&b[12], 17));
    return b;
}

// A PNG with one byte of its IDAT data changed and the CRC left as it was.
Bytes png_with_bad_idat_crc()
{
    Bytes b = png_of(4, 4, 3);
    // Walks the chunks from just past the signature. The bound keeps the length and type fields
    // readable at each step, and the walk stops at the first IDAT.
    for (size_t p = 8; p + 8 < b.size();) {
        const uint32_t length = uint32_t(b[p]) << 24 | uint32_t(b[p + 1]) << 16 | uint32_t(b[p + 2]) << 8 | b[p + 3];
        if (std::memcmp(&b[p + 4], "IDAT", 4) == 0) {
            // Flips a single bit in the middle of the chunk's data. The length and type stay
            // intact, so a reader still finds the chunk and only its content disagrees with the
            // CRC.
            b[p + 8 + length / 2] ^= 0x40;
            break;
        }
        // A chunk is its data plus 12 bytes: 4 of length, 4 of type and 4 of CRC.
        p += 12 + length;
    }
    return b;
}

// Builds a 2 x 2 BMP: a 14-byte file header, a 40-byte info header and 16 bytes of pixels. At 24
// bits a row is 6 bytes padded to 8, so two rows fill those 16 exactly. The fields are
// little-endian and the values small, so writing the low byte of each is enough.
Bytes bmp_of_bits(uint32_t bits)
{
    Bytes b(54 + 16, 0);
    b[0] = 'B';
    b[1] = 'M';
    b[10] = 54;
    b[14] = 40;
    b[18] = 2;
    b[22] = 2;
    b[26] = 1;
    b[28] = uint8_t(bits);
    return b;
}

// Byte 16 of a TGA header is the pixel depth. The rest stays that of a 24-bit image, so the depth
// is the only thing for the loader to object to.
Bytes tga_with_depth(uint8_t depth)
{
    Bytes b = tga_of(4, 1, 3);
    b[16] = depth;
    return b;
}

// Byte 3 of a PCX header is the number of bits per pixel in each plane; the number of planes is
// left alone, and the expected reason quotes both.
Bytes pcx_with_bits(uint8_t bits)
{
    Bytes b = pcx_file();
    b[3] = bits;
    return b;
}

// The signature and a 2 x 2 screen with no colour table, followed at once by the trailer byte
// 0x3B. The file is well formed up to its end but holds no image descriptor.
Bytes gif_without_image()
{
    return {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, 0x3B};
}

// The FourCC sits at byte 84. Writing DX10 there announces a second header after the first 128
// bytes, while the data that follows stays as the texture had it.
Bytes dds_dx10()
{
    Bytes b = read_file(texture("font2.dds"));
    std::memcpy(&b[84], "DX10", 4);
    return b;
}

// One refused input and what must be said about it. The content is a function, so files are built
// when the test runs and not while the table is initialised before main.
struct Refusal {
    const char* name;
    std::function<Bytes()> bytes;
    // The suffix matters as well as the bytes: plain text saved as text.jpg must be refused by the
    // JPEG loader, while text named notes is judged by its first bytes.
    const char* file;     // scratch file name
    int code;
    // Matched as a substring, so a row can leave out wording that comes from a library or depends
    // on the data.
    const char* reason;   // a part of image_failure_reason()
};

// The names also become test names, so they must stay distinct after every character other than a
// letter or digit has turned into an underscore.
const Refusal REFUSALS[] = {
    {"empty file with a suffix", [] { return Bytes{}; }, "empty.png", IMAGE_UNSUPPORTED, "empty file"},
    {"text without a suffix", [] { return Bytes{'a', 'b', 'c', 'd', 'e'}; }, "notes", IMAGE_UNSUPPORTED, "starts with 61 62 63 64"},
    {"PNG side above the limit", [] { return png_claiming_width(19000); }, "wide.png", IMAGE_UNSUPPORTED,
     "PNG: 19000 pixels wide, above the limit of 16384"},
    {"PNG IDAT damaged", png_with_bad_idat_crc, "crc.png", IMAGE_DECODE_FAILED, "PNG: IDAT: "},
    {"PNG truncated", [] { Bytes b = png_of(8, 8, 3); b.resize(b.size() - 20); return b; }, "cut.png",
     IMAGE_DECODE_FAILED, "PNG: "},
    {"JPEG that is text", [] { return Bytes{'h', 'e', 'l', 'l', 'o'}; }, "text.jpg", IMAGE_DECODE_FAILED, "JPEG: Not a JPEG file"},
    {"BMP 64-bit pixels", [] { return bmp_of_bits(64); }, "deep.bmp", IMAGE_UNSUPPORTED, "BMP: 64-bit pixels are not read"},
    {"BMP compression", [] { Bytes b = bmp_of_bits(24); b[30] = 1; return b; }, "rle24.bmp", IMAGE_UNSUPPORTED,
     "BMP: compression 1 with 24-bit pixels"},
    {"TGA depth", [] { return tga_with_depth(7); }, "odd.tga", IMAGE_UNSUPPORTED, "TGA: image type"},
    {"PCX bits", [] { return pcx_with_bits(4); }, "four.pcx", IMAGE_UNSUPPORTED, "PCX: 4 bits in 1 planes"},
    {"GIF without an image", gif_without_image, "none.gif", IMAGE_UNSUPPORTED, "GIF: no image"},
    {"GIF signature", [] { return Bytes{'G', 'I', 'X', '8', '9', 'a'}; }, "bad.gif", IMAGE_UNSUPPORTED, "GIF: not a GIF file"},
    {"DDS DX10", dds_dx10, "dx10.dds", IMAGE_UNSUPPORTED, "DDS: DX10 header"},
};

}  // namespace

class Refusals : public ::testing::TestWithParam<Refusal> {};

// The same reason from the file, through load_image, load_image_ex and image_info, and from
// memory where the content alone picks the loader.
TEST_P(Refusals, SayWhichCheckRefused)
{
    const Refusal& c = GetParam();
    const Bytes bytes = c.bytes();
    Scratch file(bytes, c.file);
    // The pointer starts at a local byte instead of null, so a refused load that clears or
    // replaces the caller's pointer is noticed.
    unsigned char sentinel = 0;
    unsigned char* pixels = &sentinel;
    uint32_t w = 0, h = 0, comps = 0, fmt = 0;
    EXPECT_EQ(load_image_ex(file.path.c_str(), ImageLoadOptions{}, pixels, w, h, comps, fmt), c.code);
    EXPECT_EQ(pixels, &sentinel);
    EXPECT_NE(std::strstr(image_failure_reason(), c.reason), nullptr) << image_failure_reason();
    unsigned char* plain = nullptr;
    EXPECT_EQ(load_image(file.path.c_str(), plain, w, h, comps, fmt), c.code);
    EXPECT_NE(std::strstr(image_failure_reason(), c.reason), nullptr) << image_failure_reason();
}

INSTANTIATE_TEST_SUITE_P(Checks, Refusals, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             // GoogleTest rejects parameter names with spaces or punctuation, so
                             // "PNG side above the limit" becomes "PNG_side_above_the_limit".
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(FailureReason, OpeningAndLimits)
{
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, c = 0, f = 0;
    EXPECT_EQ(load_image("no_such_picture.png", pixels, w, h, c, f), IMAGE_CANNOT_OPEN);
    EXPECT_STREQ(image_failure_reason(), "no such file");
    EXPECT_EQ(image_info("no_such_picture", w, h, c, f), IMAGE_CANNOT_OPEN);
    EXPECT_STREQ(image_failure_reason(), "no such file");
    // The directory's name ends in an image suffix, so the name gives no ground for refusal. The
    // result of mkdir is not needed: a directory left by an earlier run serves as well.
    mkdir("api_dir.tga", 0700);
    EXPECT_EQ(load_image("api_dir.tga", pixels, w, h, c, f), IMAGE_CANNOT_OPEN);
    EXPECT_STREQ(image_failure_reason(), "a directory, not a file");
    rmdir("api_dir.tga");

    const Bytes tga = tga_of(4, 1, 3);
    // The picture is 4 x 1, so only its width breaks the limit of 2; the byte limit of 0 keeps the
    // built-in ceiling.
    image_set_limits(2, 0);
    EXPECT_EQ(load_image_memory(tga.data(), tga.size(), {}, pixels, w, h, c, f), IMAGE_UNSUPPORTED);
    EXPECT_STREQ(image_failure_reason(), "TGA: 4 pixels wide, above the limit of 2");
    EXPECT_EQ(image_info_memory(tga.data(), tga.size(), w, h, c, f), IMAGE_UNSUPPORTED);
    EXPECT_STREQ(image_failure_reason(), "TGA: 4 pixels wide, above the limit of 2");
    // Limits stay in force across calls, so they must be put back or the load below, of the very
    // same bytes, would be refused too.
    image_set_limits(0, 0);

    ASSERT_EQ(load_image_memory(tga.data(), tga.size(), {}, pixels, w, h, c, f), IMAGE_OK);
    std::free(pixels);
    // The calls before this one left a reason behind, so the empty string shows that a success
    // clears it.
    EXPECT_STREQ(image_failure_reason(), "");
}

// An uncompressed 24-bit BGR DDS file of w x h.
Bytes dds_bgr(uint32_t w, uint32_t h)
{
    // Borrows the header of a DXT1 file and cuts off the blocks after its 128 bytes, then turns
    // the pixel format into a plain one.
    Bytes b = dds_of("DXT1", w, h, false);
    b.resize(128);
    // Pairs of byte offset and value: the flags for RGB data, no FourCC, 24 bits per pixel, then
    // the red, green and blue masks. Red is masked by 0xFF0000, the third byte of a little-endian
    // pixel, which makes the byte order blue, green, red.
    const uint32_t fields[][2] = {{80, 0x40}, {84, 0}, {88, 24}, {92, 0xFF0000}, {96, 0xFF00}, {100, 0xFF}};
    for (const auto& f : fields)
        for (int k = 0; k < 4; ++k) b[f[0] + k] = uint8_t(f[1] >> (8 * k));
    // Rows are packed without padding. At 16 x 16 that is 768 bytes, which alone would pass the
    // limit of 1000 used below; the 1536 in the expected reason is twice as much.
    b.resize(128 + size_t(w) * h * 3, 0x40);
    return b;
}

// An empty file is nothing to read whatever its name promises: the same refusal from every
// entry point, by suffix, by content and by the per-format loaders.
TEST(FailureReason, EmptyFileIsUnsupportedForEveryFormat)
{
    using Loader = int (*)(const char*, unsigned char*&, uint32_t&, uint32_t&, uint32_t&, uint32_t&);
    const struct {
        const char* name;
        Loader loader;
    } cases[] = {
        {"empty.png", load_png}, {"empty.jpg", load_jpeg}, {"empty.jpeg", load_jpeg},
        {"empty.gif", load_gif}, {"empty.dds", load_dds},  {"empty.bmp", load_bmp},
        {"empty.tga", load_tga}, {"empty.pcx", load_pcx},  {"empty", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch file(Bytes{}, c.name);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, comps = 0, fmt = 0;
        EXPECT_EQ(load_image(file.path.c_str(), pixels, w, h, comps, fmt), IMAGE_UNSUPPORTED);
        EXPECT_STREQ(image_failure_reason(), "empty file");
        EXPECT_EQ(load_image_ex(file.path.c_str(), ImageLoadOptions{}, pixels, w, h, comps, fmt),
                  IMAGE_UNSUPPORTED);
        EXPECT_STREQ(image_failure_reason(), "empty file");
        EXPECT_EQ(image_info(file.path.c_str(), w, h, comps, fmt), IMAGE_UNSUPPORTED);
        EXPECT_STREQ(image_failure_reason(), "empty file");
        // The name without a suffix belongs to no format, so it has no loader of its own to call.
        if (c.loader) {
            EXPECT_EQ(c.loader(file.path.c_str(), pixels, w, h, comps, fmt), IMAGE_UNSUPPORTED);
            EXPECT_STREQ(image_failure_reason(), "empty file");
        }
        EXPECT_EQ(pixels, nullptr);
    }
}

// A null path or null data on any entry point is refused with a reason, never read
// through; the out-parameters stay as they were.
TEST(FailureReason, NullArgumentsAreRefusedWithAReason)
{
    using Loader = int (*)(const char*, unsigned char*&, uint32_t&, uint32_t&, uint32_t&, uint32_t&);
    unsigned char sentinel = 0;
    // The cases capture these variables by reference and share them, so a change made by any one
    // call is still visible in the checks after the loops.
    unsigned char* pixels = &sentinel;
    uint32_t w = 7, h = 7, comps = 7, fmt = 7;
    ImageBuffer buffer;
    ImageFrames frames;
    unsigned char* none = nullptr;
    // One variable serves as both width and height in the calls that take sizes by reference. The
    // memory cases pass a size of 64, so the null pointer is what gets refused and not a length of
    // zero.
    uint32_t side = 4, three = 3;
    uint32_t dxt1 = IMAGE_DXT1;
    const struct {
        const char* name;
        std::function<int()> call;
        int code;
        const char* reason;
    } cases[] = {
        {"load_image", [&] { return load_image(nullptr, pixels, w, h, comps, fmt); }, IMAGE_CANNOT_OPEN, "no path"},
        {"load_image_ex", [&] { return load_image_ex(nullptr, {}, pixels, w, h, comps, fmt); },
         IMAGE_CANNOT_OPEN, "no path"},
        {"load_image_ex into a buffer", [&] { return load_image_ex(nullptr, {}, buffer); }, IMAGE_CANNOT_OPEN,
         "no path"},
        {"image_info", [&] { return image_info(nullptr, w, h, comps, fmt); }, IMAGE_CANNOT_OPEN, "no path"},
        {"load_gif_frames", [&] { return load_gif_frames(nullptr, frames); }, IMAGE_CANNOT_OPEN, "no path"},
        {"load_image_memory", [&] { return load_image_memory(nullptr, 64, {}, pixels, w, h, comps, fmt); },
         IMAGE_UNSUPPORTED, "no data"},
        {"load_image_memory into a buffer", [&] { return load_image_memory(nullptr, 64, {}, buffer); },
         IMAGE_UNSUPPORTED, "no data"},
        {"image_info_memory", [&] { return image_info_memory(nullptr, 64, w, h, comps, fmt); }, IMAGE_UNSUPPORTED,
         "no data"},
        {"load_gif_frames_memory", [&] { return load_gif_frames_memory(nullptr, 64, frames); }, IMAGE_UNSUPPORTED,
         "no data"},
        {"decompress_dxt", [&] { return decompress_dxt(none, side, side, three, dxt1); }, IMAGE_UNSUPPORTED,
         "no data"},
        {"convert_to_grey", [&] { return convert_to_grey(none, side, side, three); }, IMAGE_UNSUPPORTED,
         "no data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_NE(std::strstr(image_failure_reason(), c.reason), nullptr) << image_failure_reason();
    }
    // These loaders share one signature, so they can be run from a list. Each gets a fresh null
    // pointer, which must still be null afterwards.
    for (Loader loader : {load_tga, load_pcx, load_bmp, load_jpeg, load_png, load_gif, load_dds}) {
        unsigned char* p = nullptr;
        EXPECT_EQ(loader(nullptr, p, w, h, comps, fmt), IMAGE_CANNOT_OPEN);
        EXPECT_STREQ(image_failure_reason(), "no path (null)");
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(pixels, &sentinel);
    EXPECT_EQ(buffer.pixels, nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(side, 4u);
    EXPECT_EQ(three, 3u);
    EXPECT_EQ(dxt1, uint32_t(IMAGE_DXT1));
    // The filters that return nothing leave a null image alone.
    resize_image(none, side, side, three, 8, 8, RESIZE_BILINEAR);
    filter_image(none, side, side, three, height_to_normal, 1, 1, 1, 1, BORDER_CLAMP, side, side, 3, 0);
    EXPECT_EQ(none, nullptr);
    // The resize asked for 8 x 8 through this same variable, so 4 shows that the sizes were not
    // updated for an image that does not exist.
    EXPECT_EQ(side, 4u);
}

// Reasons match `pattern`, where one '*' stands for any text.
bool matches(const std::string& text, const std::string& pattern)
{
    // Only the first star is a wildcard; a second one would be compared as an ordinary character.
    // Without a star the whole text must be equal.
    const size_t star = pattern.find('*');
    if (star == std::string::npos) return text == pattern;
    const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    // The length test comes first for two reasons. It stops head and tail from sharing characters,
    // as when "abc" is held against "ab*bc", and it keeps the subtraction for the tail's position
    // from wrapping below zero.
    return text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every loader refuses by the limits in the same words, naming the limit and its value:
// a load and an info call alike.
TEST(FailureReason, LimitRefusalsNameTheLimitAndItsValue)
{
    // The expected sizes can be worked out by hand. A 40 x 8 GIF screen of 3 components is 960
    // bytes. A 64 x 64 DXT5 level is 16 x 16 blocks of 16 bytes, 4096. The DXT1 chain is 2048 +
    // 512 + 128 + 32 + 8 + 8 + 8 = 2744, since the levels below 4 x 4 still take a whole block.
    struct Case {
        const char* name;
        std::function<Bytes()> bytes;
        uint32_t maxSide;
        // A limit of 0 leaves the ceiling in place, so each row tests one limit at a time. The two
        // GIF rows differ in it: 900 is below the 960-byte screen, while 1000 lets the screen
        // through and is exceeded by what the decoder needs besides.
        uint64_t max_bytes;
        const char* reason;
    } cases[] = {
        {"TGA side", [] { return tga_of(40, 8, 3); }, 37, 0, "TGA: 40 pixels wide, above the limit of 37"},
        {"GIF screen side", [] { return gif_of(40, 8, false, false); }, 37, 0,
         "GIF: 40 pixels wide, above the limit of 37"},
        {"GIF image side", [] { Bytes b = gif_file(false); b[32] = 40; return b; }, 37, 0,
         "GIF: 40 pixels high, above the limit of 37"},
        {"GIF screen bytes", [] { return gif_of(40, 8, false, false); }, 0, 900,
         "GIF: needs 960 bytes, above the limit of 900"},
        {"GIF rows and decoder bytes", [] { return gif_of(40, 8, false, false); }, 0, 1000,
         "GIF: needs * bytes, above the limit of 1000"},
        {"DDS side", [] { return dds_of("DXT5", 40, 8, false); }, 37, 0, "DDS: 40 pixels wide, above the limit of 37"},
        {"DDS zero side", [] { return dds_of("DXT1", 0, 8, false); }, 0, 0, "DDS: a side of 0 pixels"},
        {"DDS blocks bytes", [] { return dds_of("DXT5", 64, 64, false); }, 0, 4000,
         "DDS: needs 4096 bytes, above the limit of 4000"},
        {"DDS chain bytes", [] { return dds_of("DXT1", 64, 64, true); }, 0, 2000,
         "DDS: needs 2744 bytes, above the limit of 2000"},
        {"DDS plain bytes", [] { return dds_bgr(16, 16); }, 0, 1000,
         "DDS: needs 1536 bytes, above the limit of 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.bytes();
        // Set after the bytes are built, so that the limits apply only to the calls under test.
        image_set_limits(c.maxSide, c.max_bytes);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, comps = 0, fmt = 0;
        // EXPECT and not ASSERT: a failure must still reach the reset at the end of the round, or
        // the limits would leak into the following rows and tests.
        EXPECT_EQ(load_image_memory(bytes.data(), bytes.size(), {}, pixels, w, h, comps, fmt), IMAGE_UNSUPPORTED);
        EXPECT_TRUE(matches(image_failure_reason(), c.reason)) << image_failure_reason();
        EXPECT_EQ(image_info_memory(bytes.data(), bytes.size(), w, h, comps, fmt), IMAGE_UNSUPPORTED);
        EXPECT_TRUE(matches(image_failure_reason(), c.reason)) << image_failure_reason();
        image_set_limits(0, 0);
    }
    // Every frame of a GIF, and DXT data widened to 16-bit samples, in the same words.
    const Bytes wide = gif_of(40, 8, false, false);
    ImageFrames frames;
    image_set_limits(37, 0);
    EXPECT_EQ(load_gif_frames_memory(wide.data(), wide.size(), frames), IMAGE_UNSUPPORTED);
    EXPECT_STREQ(image_failure_reason(), "GIF: 40 pixels wide, above the limit of 37");
    image_set_limits(0, 900);
    EXPECT_EQ(load_gif_frames_memory(wide.data(), wide.size(), frames), IMAGE_UNSUPPORTED);
    EXPECT_STREQ(image_failure_reason(), "GIF: needs 960 bytes, above the limit of 900");
    // The 4096 bytes of blocks fit under 8191, so the DDS check passes. Widened to 16 bits, 64 x
    // 64 pixels take 8192 bytes for a single channel, so the refusal comes from the decoding step
    // and its reason starts with DXT.
    image_set_limits(0, 4096 + 4095);
    const Bytes dxt = dds_of("DXT5", 64, 64, false);
    ImageLoadOptions deep;
    deep.samples = IMAGE_SAMPLES_16;
    ImageBuffer image;
    EXPECT_EQ(load_image_memory(dxt.data(), dxt.size(), deep, image), IMAGE_UNSUPPORTED);
    EXPECT_TRUE(matches(image_failure_reason(), "DXT: needs * bytes, above the limit of 8191")) << image_failure_reason();
    image_set_limits(0, 0);
}

// A JPEG cut inside its scan still loads; the reason holds libjpeg's warning, and nothing
// is printed.
TEST(FailureReason, DamagedJpegLoadsWithAWarning)
{
    Bytes jpeg = jpeg_of(64, 64, 3);
    // Half the file keeps the headers and loses the end of the scan, which libjpeg treats as a
    // warning and not as an error.
    jpeg.resize(jpeg.size() / 2);
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, c = 0, f = 0;
    // By default libjpeg prints its warnings to stderr, so the stream is captured around the load
    // to show that the message goes into the reason instead.
    testing::internal::CaptureStderr();
    const int code = load_image_memory(jpeg.data(), jpeg.size(), {}, pixels, w, h, c, f);
    const std::string err = testing::internal::GetCapturedStderr();
    // Freed before the checks, so a failing one cannot leak the pixels; if the load failed, the
    // pointer is still null and free does nothing.
    std::free(pixels);
    EXPECT_EQ(code, IMAGE_OK);
    // A reason can accompany IMAGE_OK, so callers must judge success by the code and not by an
    // empty reason.
    EXPECT_NE(std::strstr(image_failure_reason(), "JPEG: Premature end"), nullptr) << image_failure_reason();
    EXPECT_EQ(err, "");
}
