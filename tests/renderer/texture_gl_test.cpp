// Texture objects against the recording fake GL: the exact calls of Upload for both
// kinds, upload once, and Bind/Release with and without a GL name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gl_calls.h"
#include "renderer/texture.h"

namespace {

// The buffer comes from malloc and the tests never free it: they pass the pointer to SetPixels and
// leave it with the texture. n has to cover width * height * components, as in filled(2, 7) for a
// 2 x 1 image of one component.
unsigned char* filled(size_t n, unsigned char value)
{
    unsigned char* p = static_cast<unsigned char*>(std::malloc(n));
    std::memset(p, value, n);
    return p;
}

TEST(TextureUpload, TwoDimensionalCalls)
{
    fake_gl_start(4);
    Texture2D t;
    // One component goes to GL as GL_LUMINANCE, while the internal format keeps its default of
    // GL_RGB8. GL_NEAREST uses no mipmaps, so exactly one glTexImage2D call is expected, for level
    // 0.
    t.SetPixels(filled(2, 7), 2, 1, 1);
    t.SetFilter(GL_NEAREST);
    // The third wrap mode is for R, which a 2D target does not send; the expected list has S and T
    // only.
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
    EXPECT_FALSE(t.Upload());
    EXPECT_FALSE(t.MakeNormalMap());
    EXPECT_TRUE(fake_gl_calls().empty());
}

TEST(TextureUpload, ThreeDimensionalCalls)
{
    fake_gl_start(4);
    Texture3D t;
    // A row of 4 texels with 3 bytes each is 12 bytes, a multiple of 4, so the expected list has
    // no glPixelStorei call.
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
    ASSERT_TRUE(odd.MakeAttenuation(3));
    ASSERT_TRUE(odd.Upload());
    EXPECT_EQ(fake_gl_count("glPixelStorei"), 1u);

    // Without a 3D entry point the volume is kept and nothing is called.
    fake_gl_start(4, true, true, false);
    Texture3D orphan;
    ASSERT_TRUE(orphan.MakeAttenuation(4));
    EXPECT_FALSE(orphan.Upload());
    // A failed upload must keep the volume, unlike a successful one, which leaves m_pixels null.
    EXPECT_NE(orphan.m_pixels, nullptr);
    EXPECT_TRUE(fake_gl_calls().empty());
}

TEST(TextureNames, BindAndReleaseNeedAName)
{
    fake_gl_start(4);
    Texture2D t;
    // Without a name Bind reports failure, while Release and Unbind count as done.
    EXPECT_FALSE(t.Bind());
    EXPECT_TRUE(t.Release());
    EXPECT_TRUE(t.Unbind());
    EXPECT_TRUE(fake_gl_calls().empty()) << "no name, no call";

    t.SetPixels(filled(1, 0), 1, 1, 1);
    ASSERT_TRUE(t.Upload());
    fake_gl_clear();
    EXPECT_TRUE(t.Bind());
    EXPECT_TRUE(t.Release());
    EXPECT_EQ(t.m_name, TEXTURE_NO_NAME);
    // The second Release finds TEXTURE_NO_NAME and succeeds without a call, which is why the log
    // below holds a single glDeleteTextures.
    EXPECT_TRUE(t.Release());
    EXPECT_EQ(fake_gl_calls(),
              Calls({"glBindTexture(GL_TEXTURE_2D, 1)", "glDeleteTextures(1, {1})"}));
}

} // namespace
