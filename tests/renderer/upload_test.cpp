// upload_texture against the recording fake GL: which levels go to GL with which
// sides, formats and bytes, for plain images, stored chains, generated chains, DXT
// data sent compressed or decompressed, and a DDS chain as the loader delivers it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/dxt.h"
#include <spotlights/image.h>
#include "renderer/upload.h"
#include "support/dds_files.h"
#include "support/gl_calls.h"
#include "support/image.h"

namespace {

// An image as upload_texture takes it, with the internal format asked for.
struct Image : support::Image {
    using support::Image::Image;
    // upload_texture may rewrite this: a compressed or decompressed upload leaves the format it
    // chose here, and the tests read it back afterwards.
    GLenum internalFormat = GL_RGB8;

    // The members themselves are passed, so changes that upload_texture makes to the format or
    // internal format stay visible in the image after the call.
    void upload(GLenum minFilter, uint32_t flags = 0)
    {
        upload_texture(GL_TEXTURE_2D, pixels, width, height, components, format, internalFormat,
                       minFilter, flags);
    }
};

// Since 7 is odd, the byte values repeat only after 256 steps, so a level read from a slightly
// wrong offset does not match. The sequence starts 3, 10, 17 and wraps at i = 37, where 262
// becomes 6.
std::vector<unsigned char> ramp(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (unsigned char)(i * 7 + 3);
    return v;
}

// The part of a recorded upload that the plain tests compare as a whole list. Bytes, image size
// and GL function are left out and checked separately where they matter.
struct Level {
    int level;
    int width, height;
    GLenum internalFormat;
    GLenum format;  // pixel format; 0 for compressed levels
};

// Keeps the order of the uploads, so comparing the result also checks that levels arrive in
// sequence and that none is extra or absent.
std::vector<Level> levels_of(const std::vector<FakeUpload>& uploads)
{
    std::vector<Level> out;
    for (const FakeUpload& u : uploads) {
        out.push_back({u.level, u.width, u.height, GLenum(u.internal_format), u.format});
    }
    return out;
}

// EXPECT_EQ on two vectors of Level needs this; argument-dependent lookup finds it because it
// shares the namespace of Level.
bool operator==(const Level& a, const Level& b)
{
    return a.level == b.level && a.width == b.width && a.height == b.height &&
           a.internalFormat == b.internalFormat && a.format == b.format;
}

// GoogleTest prints a failed comparison through this. std::hex stays set on a stream, so std::dec
// at the end keeps the next level's number and sides decimal.
std::ostream& operator<<(std::ostream& os, const Level& l)
{
    return os << "{level " << l.level << ", " << l.width << "x" << l.height << ", internal 0x"
              << std::hex << l.internalFormat << ", format 0x" << l.format << std::dec << "}";
}

TEST(UploadTexture, PlainLevels)
{
    // The component count picks the pixel format, while the internal format stays the GL_RGB8 that
    // was asked for.
    struct Case {
        const char* name;
        uint32_t width, height, components;
        GLenum minFilter;
        std::vector<Level> expected;
    };
    // A mipmapping filter brings levels down to 1x1, each side halving but not below 1: 4x2, 2x1,
    // 1x1. Sides that are not powers of two go to the nearest one, and a tie goes up: 5 becomes 4,
    // while 6, midway between 4 and 8, becomes 8, and 12 becomes 16.
    const Case cases[] = {
        {"power of two, mipmapped", 4, 2, 3, GL_LINEAR_MIPMAP_LINEAR,
         {{0, 4, 2, GL_RGB8, GL_RGB}, {1, 2, 1, GL_RGB8, GL_RGB}, {2, 1, 1, GL_RGB8, GL_RGB}}},
        {"GL_LINEAR: level 0 only", 4, 4, 3, GL_LINEAR, {{0, 4, 4, GL_RGB8, GL_RGB}}},
        {"GL_NEAREST: level 0 only", 4, 4, 4, GL_NEAREST, {{0, 4, 4, GL_RGB8, GL_RGBA}}},
        {"1x1: the loop never runs", 1, 1, 1, GL_LINEAR_MIPMAP_NEAREST,
         {{0, 1, 1, GL_RGB8, GL_LUMINANCE}}},
        {"4x1", 4, 1, 1, GL_NEAREST_MIPMAP_NEAREST,
         {{0, 4, 1, GL_RGB8, GL_LUMINANCE}, {1, 2, 1, GL_RGB8, GL_LUMINANCE},
          {2, 1, 1, GL_RGB8, GL_LUMINANCE}}},
        {"two components are DU/DV", 2, 2, 2, GL_LINEAR,
         {{0, 2, 2, GL_RGB8, GL_DUDV_ATI}}},
        {"6x5 resampled to 8x4", 6, 5, 3, GL_LINEAR, {{0, 8, 4, GL_RGB8, GL_RGB}}},
        {"3x12 resampled to 4x16", 3, 12, 1, GL_LINEAR, {{0, 4, 16, GL_RGB8, GL_LUMINANCE}}},
        {"3x1 resampled to 4x1, mipmapped", 3, 1, 4, GL_LINEAR_MIPMAP_LINEAR,
         {{0, 4, 1, GL_RGB8, GL_RGBA}, {1, 2, 1, GL_RGB8, GL_RGBA}, {2, 1, 1, GL_RGB8, GL_RGBA}}},
    };
    for (const Case& c : cases) {
        fake_gl_start(4);
        Image image(c.width, c.height, c.components, ramp(size_t(c.width) * c.height * c.components));
        image.upload(c.minFilter);
        EXPECT_EQ(levels_of(fake_gl_uploads()), c.expected) << c.name;
        const Calls calls = fake_gl_calls();
        ASSERT_FALSE(calls.empty()) << c.name;
        // The alignment has to be set before the first upload because rows are tightly packed. A
        // two-texel RGB row is 6 bytes, and with GL's default alignment of 4 the next row would be
        // read from byte 8.
        EXPECT_EQ(calls.front(), "glPixelStorei(GL_UNPACK_ALIGNMENT, 1)") << c.name;
    }
}

// Generated levels are made each from the one above, by the box filter.
TEST(UploadTexture, GeneratedLevelBytes)
{
    fake_gl_start(4);
    Image image(4, 1, 1, {10, 21, 100, 200});
    image.upload(GL_LINEAR_MIPMAP_LINEAR);
    const std::vector<FakeUpload> up = fake_gl_uploads();
    ASSERT_EQ(up.size(), 3u);
    EXPECT_EQ(up[0].data, std::vector<unsigned char>({10, 21, 100, 200}));
    // Halves round up: (10 + 21) / 2 is 15.5 and gives 16, where truncation would give 15; (100 +
    // 200) / 2 is 150. With a height of 1, only neighbours along the row are averaged.
    EXPECT_EQ(up[1].data, std::vector<unsigned char>({16, 150}));
    // Made from the level above: (16 + 150) / 2 = 83.
    EXPECT_EQ(up[2].data, std::vector<unsigned char>({83}));

    // Normal maps average directions: the up vector stays up at every level.
    fake_gl_start(4);
    std::vector<unsigned char> flat;
    for (int i = 0; i < 16; ++i) flat.insert(flat.end(), {127, 127, 255});
    Image normals(4, 4, 3, flat);
    normals.upload(GL_LINEAR_MIPMAP_LINEAR, TEXTURE_NORMAL_MAP);
    const std::vector<FakeUpload> nup = fake_gl_uploads();
    ASSERT_EQ(nup.size(), 3u);
    // A plain byte average of a constant image would return 255 for the third component, so 254
    // shows that the flag selected the averaging of directions.
    EXPECT_EQ(nup[1].data, std::vector<unsigned char>({127, 127, 254, 127, 127, 254, 127, 127,
                                                       254, 127, 127, 254}));
}

// A stored chain is uploaded level by level from the buffer, whatever the filter.
TEST(UploadTexture, StoredPlainChain)
{
    fake_gl_start(4);
    // The three levels lie back to back, largest first: 8 + 2 + 1 = 11 bytes.
    const std::vector<unsigned char> chain = ramp(4 * 2 + 2 * 1 + 1);
    Image image(4, 2, 1, chain, IMAGE_PLAIN | IMAGE_MIPMAPS);
    // For an image without a stored chain this filter would send level 0 only.
    image.upload(GL_LINEAR);
    const std::vector<FakeUpload> up = fake_gl_uploads();
    ASSERT_EQ(up.size(), 3u);
    EXPECT_EQ(levels_of(up), (std::vector<Level>{{0, 4, 2, GL_RGB8, GL_LUMINANCE},
                                                 {1, 2, 1, GL_RGB8, GL_LUMINANCE},
                                                 {2, 1, 1, GL_RGB8, GL_LUMINANCE}}));
    // Level 1 begins after the 4 * 2 bytes of level 0 and is 2 bytes long; level 2 is the last
    // byte, at offset 10. Bytes generated from level 0 would not match these.
    EXPECT_EQ(up[1].data, std::vector<unsigned char>(chain.begin() + 8, chain.begin() + 10));
    EXPECT_EQ(up[2].data, std::vector<unsigned char>(chain.begin() + 10, chain.end()));
}

// DXT data goes to a driver with both compression extensions untouched.
TEST(UploadTexture, CompressedLevels)
{
    struct Case {
        const char* name;
        uint32_t width, height, components, format;
        GLenum internalFormat;
        // A level takes its sides in 4x4 blocks, rounded up, times 8 bytes for DXT1 or 16 for DXT3
        // and DXT5. 256x256 is 64 * 64 * 8 = 32768, and 16x4 is 4 * 16 = 64. Levels smaller than a
        // block still take a whole one, which is why the chains end in equal sizes.
        std::vector<int> sizes;  // image size of each level uploaded
    };
    const Case cases[] = {
        {"DXT1 RGB 256x256", 256, 256, 3, IMAGE_DXT1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, {32768}},
        {"DXT1 RGBA", 8, 8, 4, IMAGE_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, {32}},
        {"DXT3", 4, 4, 4, IMAGE_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, {16}},
        {"DXT5 2x2 is one block", 2, 2, 4, IMAGE_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, {16}},
        {"DXT1 chain from 4x4", 4, 4, 3, IMAGE_DXT1 | IMAGE_MIPMAPS,
         GL_COMPRESSED_RGB_S3TC_DXT1_EXT, {8, 8, 8}},
        {"DXT5 chain from 16x4", 16, 4, 4, IMAGE_DXT5 | IMAGE_MIPMAPS,
         GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, {64, 32, 16, 16, 16}},
    };
    for (const Case& c : cases) {
        fake_gl_start(4);
        size_t total = 0;
        for (int s : c.sizes) total += size_t(s);
        // The buffer holds exactly the levels listed, with nothing to spare after the last one.
        const std::vector<unsigned char> blocks = ramp(total);
        Image image(c.width, c.height, c.components, blocks, c.format);
        image.upload(GL_LINEAR_MIPMAP_LINEAR);  // a single level stays single
        // The image started with GL_RGB8, so this checks that the caller's variable was
        // overwritten with the compressed format.
        EXPECT_EQ(image.internalFormat, c.internalFormat) << c.name;
        const std::vector<FakeUpload> up = fake_gl_uploads();
        // Has to stop the test on a mismatch, since the loop below indexes c.sizes by upload.
        ASSERT_EQ(up.size(), c.sizes.size()) << c.name;
        size_t offset = 0;
        uint32_t w = c.width, h = c.height;
        for (size_t i = 0; i < up.size(); ++i) {
            EXPECT_EQ(up[i].function, "glCompressedTexImage2DARB") << c.name;
            EXPECT_EQ(up[i].level, int(i)) << c.name;
            EXPECT_EQ(up[i].width, int(w)) << c.name;
            EXPECT_EQ(up[i].height, int(h)) << c.name;
            EXPECT_EQ(GLenum(up[i].internal_format), c.internalFormat) << c.name;
            EXPECT_EQ(up[i].image_size, c.sizes[i]) << c.name << " level " << i;
            // The blocks must be the very bytes found at this level's offset, the sum of the sizes
            // before it.
            EXPECT_EQ(up[i].data, std::vector<unsigned char>(blocks.begin() + long(offset),
                                                             blocks.begin() + long(offset) + c.sizes[i]))
                << c.name << " level " << i;
            offset += size_t(c.sizes[i]);
            // Each side stops at 1 on its own, so 16x4 runs through 8x2, 4x1, 2x1 and 1x1.
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
    }
}

// Without S3TC, or with sides that are not powers of two, DXT data is decompressed and
// goes up as plain 16-bit texels with generated levels.
TEST(UploadTexture, DecompressedLevels)
{
    struct Case {
        const char* name;
        bool s3tc;
        uint32_t width, height, components, format;
        GLenum internalFormat, pixelFormat;
        // The sides are those of level 0 as uploaded, after any resampling: 12x12 goes up as
        // 16x16, which gives the five levels 16, 8, 4, 2 and 1.
        int levels, width0, height0;
    };
    const Case cases[] = {
        {"DXT1 without S3TC", false, 4, 4, 3, IMAGE_DXT1, GL_RGB5, GL_RGB, 3, 4, 4},
        {"DXT5 without S3TC", false, 8, 4, 4, IMAGE_DXT5, GL_RGBA4, GL_RGBA, 4, 8, 4},
        {"DXT1 chain without S3TC", false, 4, 4, 3, IMAGE_DXT1 | IMAGE_MIPMAPS, GL_RGB5, GL_RGB,
         3, 4, 4},
        {"DXT1 12x12 with S3TC: decompressed, then resampled", true, 12, 12, 3, IMAGE_DXT1,
         GL_RGB5, GL_RGB, 5, 16, 16},
    };
    for (const Case& c : cases) {
        // The last argument decides whether the driver offers S3TC. In the 12x12 case it does, so
        // there only the sides force decompression.
        fake_gl_start(4, true, c.s3tc);
        // Solid blocks: colour 0 = colour 1 = white, every index 0.
        const size_t blockBytes = image_kind(c.format) == IMAGE_DXT1 ? 8 : 16;
        std::vector<unsigned char> block(blockBytes, 0);
        // The colour part is the last 8 bytes of a block: offset 0 in DXT1, offset 8 in DXT5
        // behind the alpha part. These four bytes are the two 16-bit endpoints; the zero bytes
        // after them select colour 0 for each texel, which holds in DXT1's three-colour mode too.
        block[blockBytes - 8] = 0xff;
        block[blockBytes - 7] = 0xff;
        block[blockBytes - 6] = 0xff;
        block[blockBytes - 5] = 0xff;
        if (blockBytes == 16) block[0] = block[1] = 255;  // DXT5 alpha endpoints
        // 4x4 gives 1 * 2 + 4 = 6 blocks, where its chain of three levels needs 3.
        const size_t blocks = ((c.width + 3) / 4) * ((c.height + 3) / 4) * 2 + 4;  // room for a chain
        std::vector<unsigned char> data;
        for (size_t i = 0; i < blocks; ++i) data.insert(data.end(), block.begin(), block.end());
        Image image(c.width, c.height, c.components, data, c.format);
        image.upload(GL_LINEAR_MIPMAP_LINEAR);
        EXPECT_EQ(image.internalFormat, c.internalFormat) << c.name;
        // The format must change along with the pixels, or a later user of the image would take
        // plain texels for blocks.
        EXPECT_EQ(image_kind(image.format), uint32_t(IMAGE_PLAIN)) << c.name;
        const std::vector<FakeUpload> up = fake_gl_uploads();
        ASSERT_EQ(int(up.size()), c.levels) << c.name;
        EXPECT_EQ(up[0].function, "glTexImage2D") << c.name;
        EXPECT_EQ(up[0].width, c.width0) << c.name;
        EXPECT_EQ(up[0].height, c.height0) << c.name;
        for (const FakeUpload& u : up) {
            EXPECT_EQ(GLenum(u.internal_format), c.internalFormat) << c.name;
            EXPECT_EQ(u.format, c.pixelFormat) << c.name;
        }
        // White decodes as 248 (shift-only expansion of 5-6-5), alpha 255.
        ASSERT_FALSE(up[0].data.empty()) << c.name;
        // The first byte is a 5-bit channel: 31 << 3 = 248. Resampling a constant image does not
        // alter it, so the 12x12 case expects the same value.
        EXPECT_EQ(int(up[0].data[0]), 248) << c.name;
    }
}

// Sides above 4096 overflow 32-bit resampling positions; the result must still be the
// image, here a constant one, at the rounded sides.
TEST(UploadTexture, WideImageResampledWithoutOverflow)
{
    fake_gl_start(4);
    // 6200 lies above 6144, the midpoint of 4096 and 8192, so the width rounds up. Any blend of
    // 77s is 77, so a different byte in the result means that a texel was read from outside the
    // image.
    Image image(6200, 2, 1, std::vector<unsigned char>(6200 * 2, 77));
    image.upload(GL_LINEAR);
    const std::vector<FakeUpload> up = fake_gl_uploads();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].width, 8192);
    EXPECT_EQ(up[0].height, 2);
    EXPECT_EQ(up[0].data, std::vector<unsigned char>(8192 * 2, 77));
}

TEST(UploadTexture, NothingForUnusableInput)
{
    struct Case {
        const char* name;
        uint32_t width, height, components, format;
    };
    // Kinds past IMAGE_BC7 stand for unknown ones, with and without the chain bit; the other cases
    // each zero one field of an otherwise plain image.
    const Case cases[] = {
        {"unknown kind", 4, 4, 3, IMAGE_BC7 + 1},
        {"unknown kind with chain bit", 4, 4, 3, (IMAGE_BC7 + 3) | IMAGE_MIPMAPS},
        {"zero width", 0, 4, 3, IMAGE_PLAIN},
        {"zero height", 4, 0, 3, IMAGE_PLAIN},
        {"zero components", 4, 4, 0, IMAGE_PLAIN},
    };
    for (const Case& c : cases) {
        fake_gl_start(4);
        // 64 bytes cover the 48 of a 4x4 RGB image, so a refusal comes from the fields and not
        // from the lack of a buffer.
        Image image(c.width, c.height, c.components, ramp(64), c.format);
        unsigned char* before = image.pixels;
        image.upload(GL_LINEAR_MIPMAP_LINEAR);
        // Not even the unpack alignment may be set: the input has to be refused before the first
        // GL call.
        EXPECT_TRUE(fake_gl_calls().empty()) << c.name;
        // On refusal the caller keeps the same buffer pointer.
        EXPECT_EQ(image.pixels, before) << c.name;
        // An unknown kind is named as such, never sent as another kind's blocks.
        if (image_kind(c.format) != IMAGE_PLAIN) {
            // image_kind drops the chain bit, so both unknown kinds get here. The plain cases make
            // no claim about the reason.
            EXPECT_NE(std::string(upload_failure_reason()).find("block kind"), std::string::npos)
                << c.name << ": " << upload_failure_reason();
        }
    }
    fake_gl_start(4);
    // Null pixels with every other argument usable, so the pointer alone has to stop the upload.
    unsigned char* none = nullptr;
    uint32_t w = 4, h = 4, comps = 3, format = IMAGE_PLAIN;
    GLenum internal = GL_RGB8;
    upload_texture(GL_TEXTURE_2D, none, w, h, comps, format, internal, GL_LINEAR, 0);
    EXPECT_TRUE(fake_gl_calls().empty());
}

// ---- a DDS file as the loader delivers it ----

TEST_F(DdsFile, UncompressedChainUploadsLevelByLevel)
{
    fakegl::reset();
    fakegl::load_extensions("GL_ARB_multitexture GL_ARB_texture_compression GL_EXT_texture_compression_s3tc");
    // Drops whatever the extension setup logged.
    fakegl::clear_log();
    struct Case {
        const char* name;
        uint32_t mips;
        std::vector<std::array<int, 2>> levels;   // sides of each level uploaded
    };
    // 4 x 2 BGRA: levels 4 x 2, 2 x 1, 1 x 1 stored; with a count of 2 only the first is
    // delivered and the upload makes the others.
    const Case cases[] = {
        {"stored chain", 3, {{4, 2}, {2, 1}, {1, 1}}},
        {"chain stopping short", 2, {{4, 2}, {2, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = rgb_header(4, 2, c.mips, FLAG_RGB | FLAG_ALPHA, 32, MASKS_BGRA);
        // Both cases write all 8 + 2 + 1 = 11 texels of 4 bytes, so the files differ only in the
        // level count in the header.
        append_data(file, 11 * 4);
        write(file);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, components = 0, format = 0;
        ASSERT_EQ(load_dds(m_path.c_str(), pixels, w, h, components, format), IMAGE_OK);
        // Copied before the upload, which may change the pixels or the pointer. A delivered chain
        // is 44 bytes, level 0 alone 4 * 2 * 4 = 32.
        const Bytes loaded(pixels, pixels + (format & IMAGE_MIPMAPS ? 44 : 32));
        fakegl::clear_log();
        GLenum internal = GL_RGBA8;
        upload_texture(GL_TEXTURE_2D, pixels, w, h, components, format, internal, GL_LINEAR_MIPMAP_LINEAR, 0);
        // Freed only after the upload, through the pointer as upload_texture left it.
        std::free(pixels);
        const std::vector<fakegl::Upload>& up = fakegl::uploads();
        ASSERT_EQ(up.size(), c.levels.size());
        size_t at = 0;
        for (size_t k = 0; k < up.size(); ++k) {
            EXPECT_EQ(up[k].level, GLint(k));
            EXPECT_EQ(up[k].width, c.levels[k][0]);
            EXPECT_EQ(up[k].height, c.levels[k][1]);
            // The file stores BGRA and the upload says RGBA, while the bytes below must equal the
            // loaded ones, so the reordering has already happened in the loader.
            EXPECT_EQ(up[k].format, GLenum(GL_RGBA));
            const size_t n = size_t(c.levels[k][0]) * c.levels[k][1] * 4;
            // With a count of 2 the copy ends after level 0, and comparing the generated levels
            // would read past its end.
            if (c.mips == 3 || k == 0) {
                ASSERT_EQ(up[k].data.size(), n);
                EXPECT_TRUE(std::equal(up[k].data.begin(), up[k].data.end(), loaded.begin() + long(at)))
                    << "level " << k << " is the stored one";
            }
            // The stored levels start at bytes 0, 32 and 40.
            at += n;
        }
    }
}

} // namespace
