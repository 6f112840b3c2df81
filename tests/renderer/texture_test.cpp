// Texture objects: without GL, the defaults, the filter rule, the spot and attenuation
// generators' key texels, the normal-map conversion and pixel ownership; against the
// recording fake GL, the exact calls of Upload for both kinds, upload once, and
// Bind/Release with and without a GL name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "renderer/texture.h"
#include "support/gl_calls.h"

namespace {

// Gives the texture a malloc buffer of its own to take over, so that the caller's array stays
// unchanged and can still be compared after the call under test.
unsigned char* copy_of(const unsigned char* bytes, size_t n)
{
    unsigned char* p = static_cast<unsigned char*>(std::malloc(n));
    std::memcpy(p, bytes, n);
    return p;
}

// No fake GL is started here, so construction has to work without any GL set up. The volume
// defaults to GL_LINEAR because Upload sends it as level 0 only, and a mipmap filter would leave
// such a texture incomplete.
TEST(TextureDefaults, TwoAndThreeDimensional)
{
    Texture2D flat;
    EXPECT_EQ(flat.m_name, TEXTURE_NO_NAME);
    EXPECT_EQ(flat.m_target, GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(flat.m_minFilter, GLenum(GL_LINEAR_MIPMAP_LINEAR));
    EXPECT_EQ(flat.m_magFilter, GLenum(GL_LINEAR));
    EXPECT_EQ(flat.m_wrapR, GLenum(GL_REPEAT));
    EXPECT_EQ(flat.m_internalFormat, GLenum(GL_RGB8));
    EXPECT_EQ(flat.m_pixels, nullptr);
    EXPECT_EQ(flat.m_format, uint32_t(IMAGE_PLAIN));

    Texture3D volume;
    EXPECT_EQ(volume.m_target, GLenum(GL_TEXTURE_3D));
    EXPECT_EQ(volume.m_minFilter, GLenum(GL_LINEAR));
    EXPECT_EQ(volume.m_magFilter, GLenum(GL_LINEAR));
    EXPECT_EQ(volume.m_wrapS, GLenum(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(volume.m_wrapT, GLenum(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(volume.m_wrapR, GLenum(GL_CLAMP_TO_EDGE));
}

// GL accepts only GL_NEAREST and GL_LINEAR for magnification, so SetFilter has to map each mipmap
// filter to one of the two. The table runs through all six minification filters and fixes the
// partner of each.
TEST(TextureSetFilter, MagnificationFollows)
{
    struct Case {
        GLenum min, mag;
    };
    const Case cases[] = {
        {GL_NEAREST, GL_NEAREST},
        {GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
        {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR},
        {GL_LINEAR, GL_LINEAR},
        {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
        {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
    };
    for (const Case& c : cases) {
        Texture2D t;
        t.SetFilter(c.min);
        EXPECT_EQ(t.m_minFilter, c.min);
        EXPECT_EQ(t.m_magFilter, c.mag) << std::hex << c.min;
    }
}

TEST(TextureMakeSpot, KeyTexels)
{
    Texture2D t;
    ASSERT_TRUE(t.MakeSpot(64));
    ASSERT_NE(t.m_pixels, nullptr);
    EXPECT_EQ(t.m_width, 64u);
    EXPECT_EQ(t.m_height, 64u);
    EXPECT_EQ(t.m_depth, 1u);
    EXPECT_EQ(t.m_components, 1u);
    EXPECT_EQ(t.m_internalFormat, GLenum(GL_LUMINANCE));
    EXPECT_EQ(t.m_wrapS, GLenum(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(t.m_wrapT, GLenum(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(t.m_minFilter, GLenum(GL_LINEAR_MIPMAP_LINEAR)) << "filters are left alone";

    // One byte per texel, row by row, so the texel at row 31, column 32 is byte 31 * 64 + 32 =
    // 2016. The int cast makes a failure print a number instead of a character.
    auto at = [&](int row, int col) { return int(t.m_pixels[row * 64 + col]); };
    struct Case {
        int row, col, value;
    };
    // With an even side the centre falls between texels 31 and 32, so four texels share the
    // highest value of 254. The border and the corners must be 0, because clamping to the edge
    // repeats the border texels outside the texture.
    const Case cases[] = {
        {31, 31, 254}, {32, 32, 254}, {31, 32, 254}, {32, 31, 254},
        {0, 31, 0},    {31, 0, 0},    {63, 32, 0},   {32, 63, 0},
        {0, 0, 0},     {0, 63, 0},    {63, 0, 0},    {63, 63, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(at(c.row, c.col), c.value) << c.row << "," << c.col;

    // Brightest in the centre, symmetric, and never brighter outward along a row.
    for (int r = 0; r < 64; ++r) {
        // The row mirror and the swap of row and column together also imply the column mirror:
        // at(r, c) = at(c, r) = at(63 - c, r) = at(r, 63 - c). That is why the falling-off check
        // below needs only the right half.
        for (int c = 0; c < 64; ++c) {
            EXPECT_LE(at(r, c), 254);
            EXPECT_EQ(at(r, c), at(63 - r, c));
            EXPECT_EQ(at(r, c), at(c, r));
        }
        // Stops at 62 because each step also reads column c + 1, and 63 is the last one.
        for (int c = 32; c < 63; ++c) EXPECT_GE(at(r, c), at(r, c + 1));
    }
}

TEST(TextureMakeSpot, RefusesSizeZero)
{
    Texture2D t;
    EXPECT_FALSE(t.MakeSpot(0));
    EXPECT_EQ(t.m_pixels, nullptr);
}

TEST(TextureMakeAttenuation, KeyTexels)
{
    Texture3D t;
    ASSERT_TRUE(t.MakeAttenuation(64));
    ASSERT_NE(t.m_pixels, nullptr);
    EXPECT_EQ(t.m_width, 64u);
    EXPECT_EQ(t.m_height, 64u);
    EXPECT_EQ(t.m_depth, 64u);
    EXPECT_EQ(t.m_components, 3u);

    struct Case {
        int x, y, z, r, g, b;
    };
    // The values read as signed components around 127. The middle lies at 31.5, so texels 31 and
    // 32 sit on opposite sides of it and give 127 - 66 = 61 and 127 + 66 = 193. At x = 40, x is
    // 8.5 texels past the middle and y and z half a texel before it: 219 against 122 and 122.
    // Moving the 40 to y or z moves the 219 to green or blue, which ties each axis to its channel.
    const Case cases[] = {
        {31, 31, 31, 61, 61, 61},    {32, 32, 32, 193, 193, 193},
        {40, 31, 31, 219, 122, 122}, {0, 0, 0, 127, 127, 127},
        {63, 31, 31, 127, 127, 127}, {31, 40, 31, 122, 219, 122},
        {31, 31, 40, 122, 122, 219},
    };
    for (const Case& c : cases) {
        // x runs fastest, then y, then z, with 3 bytes per texel. Texel (40, 31, 31) starts at
        // byte 3 * ((31 * 64 + 31) * 64 + 40).
        const unsigned char* p = t.m_pixels + 3 * ((c.z * 64 + c.y) * 64 + c.x);
        EXPECT_EQ(int(p[0]), c.r) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(int(p[1]), c.g) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(int(p[2]), c.b) << c.x << "," << c.y << "," << c.z;
    }
}

TEST(TextureMakeAttenuation, RefusesSizesWithoutAVolume)
{
    // A side of 1 << 20 would need 3 * 2^60 bytes. In 32-bit arithmetic the texel count 2^60 wraps
    // to 0, so a size computed that way would look tiny instead of impossible.
    for (uint32_t size : {0u, 1u << 20}) {
        Texture3D t;
        EXPECT_FALSE(t.MakeAttenuation(size)) << size;
        EXPECT_EQ(t.m_pixels, nullptr) << size;
    }
}

TEST(TextureMakeNormalMap, AcceptsGreyAndColourHeightMaps)
{
    // A flat map gives the up normal everywhere; a colour map is reduced to grey first.
    struct Case {
        const char* name;
        uint32_t components;
        unsigned char texel[4];
    };
    const Case cases[] = {
        {"grey", 1, {90}},
        {"colour", 3, {200, 10, 60}},
    };
    for (const Case& c : cases) {
        // Sized for the larger case, 4 texels of 3 components; the grey case fills only the first
        // 4 bytes.
        unsigned char src[2 * 2 * 3] = {};
        for (int i = 0; i < 4; ++i) std::memcpy(src + i * c.components, c.texel, c.components);
        Texture2D t;
        t.SetPixels(copy_of(src, 4 * c.components), 2, 2, c.components);
        ASSERT_TRUE(t.MakeNormalMap()) << c.name;
        // The result has 3 components whatever went in, so the grey map grows from 4 to 12 bytes.
        // The pixels are therefore read through t.m_pixels and not through the pointer that was
        // passed in.
        EXPECT_EQ(t.m_components, 3u) << c.name;
        EXPECT_EQ(t.m_flags & TEXTURE_NORMAL_MAP, uint32_t(TEXTURE_NORMAL_MAP)) << c.name;
        for (int i = 0; i < 4; ++i) {
            // No slope means the normal (0, 0, 1). Scaled by 127.5 and shifted by 127.5, then cut
            // to whole numbers, 0 becomes 127 and 1 becomes 255.
            EXPECT_EQ(int(t.m_pixels[i * 3 + 0]), 127) << c.name;
            EXPECT_EQ(int(t.m_pixels[i * 3 + 1]), 127) << c.name;
            EXPECT_EQ(int(t.m_pixels[i * 3 + 2]), 255) << c.name;
        }
    }
}

TEST(TextureMakeNormalMap, SlopeGivesTiltedNormal)
{
    // Left column high, the rest low: the normal leans towards +x.
    const unsigned char heights[9] = {255, 0, 0, 255, 0, 0, 255, 0, 0};
    Texture2D t;
    t.SetPixels(copy_of(heights, 9), 3, 3, 1);
    ASSERT_TRUE(t.MakeNormalMap());
    // Texel 4 of the 3 x 3 map is the middle one. The expected bytes match the direction (4, 0, 1)
    // at unit length, about (0.970, 0, 0.243): 0.970 * 127.5 + 127.5 gives 251, 0 gives 127 and
    // 0.243 * 127.5 + 127.5 gives 158. Its neighbours above and below are equal, hence no y part.
    const unsigned char* centre = t.m_pixels + 4 * 3;
    EXPECT_EQ(int(centre[0]), 251);
    EXPECT_EQ(int(centre[1]), 127);
    EXPECT_EQ(int(centre[2]), 158);
}

TEST(TextureMakeNormalMap, RefusalsLeaveThePixels)
{
    struct Case {
        const char* name;
        uint32_t components;
        uint32_t format;
    };
    // The last two cases have component counts that are accepted for plain pixels, so there it is
    // the format alone that causes the refusal.
    const Case cases[] = {
        {"two components", 2, IMAGE_PLAIN},
        {"four components", 4, IMAGE_PLAIN},
        {"DXT blocks", 3, IMAGE_DXT1},
        {"stored chain", 1, IMAGE_PLAIN | IMAGE_MIPMAPS},
    };
    for (const Case& c : cases) {
        // 16 bytes hold the largest case, 2 x 2 texels of 4 components; the other cases use the
        // front part, and the memcmp below covers just that part.
        unsigned char src[16];
        for (int i = 0; i < 16; ++i) src[i] = (unsigned char)(i * 13);
        Texture2D t;
        t.SetPixels(copy_of(src, 16), 2, 2, c.components);
        // SetPixels takes no format, so the test sets the field directly afterwards.
        t.m_format = c.format;
        unsigned char* before = t.m_pixels;
        EXPECT_FALSE(t.MakeNormalMap()) << c.name;
        // The same pointer, component count and flags show that a refusal happens before anything
        // is replaced.
        EXPECT_EQ(t.m_pixels, before) << c.name;
        EXPECT_EQ(t.m_components, c.components) << c.name;
        EXPECT_EQ(t.m_flags, 0u) << c.name;
        EXPECT_EQ(std::memcmp(t.m_pixels, src, 2 * 2 * c.components), 0) << c.name;
    }

    Texture2D empty;
    EXPECT_FALSE(empty.MakeNormalMap());
}

TEST(TextureLoad, MissingFileHoldsNothing)
{
    Texture2D t;
    // The texture holds pixels first, so the check after the failed Load shows that the old image
    // is dropped and does not survive as if it had been loaded.
    ASSERT_TRUE(t.MakeSpot(4));
    EXPECT_FALSE(t.Load("no-such-file.png"));
    EXPECT_EQ(t.m_pixels, nullptr);
    EXPECT_FALSE(t.Load(nullptr));
}

// ---- against the recording fake GL ----

unsigned char* filled(size_t n, unsigned char value)
{
    // From malloc, like copy_of, because the texture takes the buffer over in the same way.
    unsigned char* p = static_cast<unsigned char*>(std::malloc(n));
    std::memset(p, value, n);
    return p;
}

TEST(TextureUpload, TwoDimensionalCalls)
{
    fake_gl_start(4);
    Texture2D t;
    // The format and size arguments expected below follow from this call: 2 x 1 with one component
    // gives GL_LUMINANCE. The bytes themselves do not matter here, since the log shows the data
    // only as ptr.
    t.SetPixels(filled(2, 7), 2, 1, 1);
    t.SetFilter(GL_NEAREST);
    t.SetWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    ASSERT_TRUE(t.Upload());
    EXPECT_EQ(fake_gl_calls(),
              Calls({"glGenTextures(1, ptr)",
                     "glBindTexture(GL_TEXTURE_2D, 1)",
                     "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST)",
                     "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST)",
                     "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE)",
                     "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE)",
                     "glPixelStorei(GL_UNPACK_ALIGNMENT, 1)",
                     "glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 2, 1, 0, GL_LUMINANCE, "
                     "GL_UNSIGNED_BYTE, ptr)"}));
    EXPECT_EQ(t.m_name, 1);
    EXPECT_EQ(t.m_pixels, nullptr) << "the pixels live only in GL now";

    // Uploaded once: a second upload and a normal-map conversion find no pixels.
    fake_gl_clear();
    // The log was cleared just before, so an empty one proves that neither refused call reached
    // GL, not even to make a name.
    EXPECT_FALSE(t.Upload());
    EXPECT_FALSE(t.MakeNormalMap());
    EXPECT_TRUE(fake_gl_calls().empty());
}

TEST(TextureUpload, ThreeDimensionalCalls)
{
    fake_gl_start(4);
    Texture3D t;
    ASSERT_TRUE(t.MakeAttenuation(4));
    ASSERT_TRUE(t.Upload());
    EXPECT_EQ(fake_gl_calls(),
              Calls({"glGenTextures(1, ptr)",
                     "glBindTexture(GL_TEXTURE_3D, 1)",
                     "glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR)",
                     "glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR)",
                     "glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE)",
                     "glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE)",
                     "glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE)",
                     "glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_RGB8, 4, 4, 4, 0, GL_RGB, "
                     "GL_UNSIGNED_BYTE, ptr)"}));
    EXPECT_EQ(t.m_pixels, nullptr);
    fake_gl_clear();
    EXPECT_FALSE(t.Upload());
    EXPECT_TRUE(fake_gl_calls().empty());

    // Rows of 3 x 3 bytes do not fit the default alignment of 4.
    fake_gl_start(4);
    Texture3D odd;
    // A row is 3 * 3 = 9 bytes. With an alignment of 4, GL would step 12 bytes from row to row and
    // read past the tightly packed data.
    ASSERT_TRUE(odd.MakeAttenuation(3));
    ASSERT_TRUE(odd.Upload());
    EXPECT_EQ(fake_gl_count("glPixelStorei"), 1u);

    // Without a 3D entry point the volume is kept and nothing is called.
    fake_gl_start(4, true, true, false);
    Texture3D orphan;
    ASSERT_TRUE(orphan.MakeAttenuation(4));
    EXPECT_FALSE(orphan.Upload());
    EXPECT_NE(orphan.m_pixels, nullptr);
    EXPECT_TRUE(fake_gl_calls().empty());
}

TEST(TextureNames, BindAndReleaseNeedAName)
{
    fake_gl_start(4);
    Texture2D t;
    EXPECT_FALSE(t.Bind());
    EXPECT_TRUE(t.Release());
    EXPECT_TRUE(t.Unbind());
    EXPECT_TRUE(fake_gl_calls().empty()) << "no name, no call";

    t.SetPixels(filled(1, 0), 1, 1, 1);
    ASSERT_TRUE(t.Upload());
    // Drops the calls of the upload, so that the list below holds only what Bind and Release do.
    fake_gl_clear();
    EXPECT_TRUE(t.Bind());
    EXPECT_TRUE(t.Release());
    EXPECT_EQ(t.m_name, TEXTURE_NO_NAME);
    EXPECT_TRUE(t.Release());
    EXPECT_EQ(fake_gl_calls(),
              Calls({"glBindTexture(GL_TEXTURE_2D, 1)", "glDeleteTextures(1, {1})"}));
}

} // namespace
