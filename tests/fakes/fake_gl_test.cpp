// The recording fake GL itself, briefly: the matrix stacks that scene code reads back,
// texture names and kept uploads, the log's wording, and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fakes/fake_gl.h"
#include "gl/extensions.h"

// Last: Xlib's macros must not meet gtest.
#include <GL/glx.h>

namespace {

// Issues ordinary GL calls and compares the outcome through GL's own queries, the fakegl
// inspectors and the text log. The fake is process-wide, so the fixture resets it before each
// test. It then loads the multitexture extension, because glActiveTextureARB is a pointer that
// stays null until the extension layer has run, and clears the log last so that the loading calls
// cannot disturb exact log comparisons. The matrix test repeats this setup for each of its cases.
class FakeGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakegl::reset();
        fakegl::load_extensions("GL_ARB_multitexture");
        fakegl::clear_log();
    }
};

// The size check guards the indexing below, but a failed ASSERT leaves just this helper and the
// calling test goes on. The tolerance is there because rotations pass through sine and cosine,
// which do not give exact zeros.
void expect_matrix(const std::vector<float>& got, const std::vector<float>& want, const char* what)
{
    ASSERT_EQ(got.size(), 16u) << what;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " element " << i;
}

// The -99 filler makes a query that writes nothing, or too few elements, fail the comparison
// instead of passing as zeros.
std::vector<float> read_back(GLenum which)
{
    std::vector<float> m(16, -99.0f);
    glGetFloatv(which, m.data());
    return m;
}

TEST_F(FakeGL, MatrixOperations)
{
    struct Case {
        const char* what;
        void (*build)();
        std::vector<float> want;  // column-major
    };
    const Case cases[] = {
        {"translate then rotate 90 about z",
         [] {
             // Each call multiplies the top matrix on the right, so the rotation turns the axes
             // and leaves the translation in elements 12 to 14 at 1, 2, 3.
             glTranslatef(1, 2, 3);
             glRotatef(90, 0, 0, 1);
         },
         {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}},
        {"scale then translate scales the translation",
         [] {
             // Here the translation comes second and is scaled: 2*1, 3*1, 4*1 gives 2, 3, 4.
             glScalef(2, 3, 4);
             glTranslatef(1, 1, 1);
         },
         {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 3, 4, 1}},
        {"rotation axis is normalised",
         [] { glRotatef(180, 0, 2, 0); },
         {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
        {"load then multiply",
         [] {
             const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
             glLoadMatrixf(t);
             glMultMatrixf(t);
         },
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 12, 14, 1}},
        {"push and pop restore",
         [] {
             glTranslatef(1, 0, 0);
             glPushMatrix();
             glScalef(5, 5, 5);
             glPopMatrix();
         },
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SetUp();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        c.build();
        expect_matrix(read_back(GL_MODELVIEW_MATRIX), c.want, c.what);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.what;
    }
}

TEST_F(FakeGL, ProjectionAndTextureStacksAreSeparate)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // At 90 degrees the cotangent of the half angle is 1, which gives the two leading ones. Near 1
    // and far 3 give (3+1)/(1-3) = -2 in element 10 and 2*3*1/(1-3) = -3 in element 14.
    gluPerspective(90.0, 1.0, 1.0, 3.0);
    glMatrixMode(GL_TEXTURE);
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glLoadIdentity();
    glScalef(0.5f, 0.5f, 1);
    // Back to unit 0 before the queries, so the scale loaded on unit 1 must not appear in
    // GL_TEXTURE_MATRIX.
    glActiveTextureARB(GL_TEXTURE0_ARB);

    expect_matrix(read_back(GL_PROJECTION_MATRIX), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0},
                  "perspective");
    double d[16] = {};
    glGetDoublev(GL_PROJECTION_MATRIX, d);
    EXPECT_DOUBLE_EQ(d[14], -3.0);
    expect_matrix(read_back(GL_MODELVIEW_MATRIX), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                  "modelview untouched");
    // The texture matrix read back is the active unit's.
    expect_matrix(read_back(GL_TEXTURE_MATRIX), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                  "unit 0");
    expect_matrix(fakegl::matrix(GL_TEXTURE, 1), {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                  "unit 1");
}

TEST_F(FakeGL, StackMisuseIsAnError)
{
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    EXPECT_EQ(glGetError(), GLenum(GL_STACK_UNDERFLOW));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Starting at depth 1, 31 pushes reach the limit of 32 and the other 9 are refused without
    // changing the depth.
    for (int i = 0; i < 40; ++i) glPushMatrix();
    EXPECT_EQ(glGetError(), GLenum(GL_STACK_OVERFLOW));
    EXPECT_EQ(fakegl::matrix_depth(GL_MODELVIEW), 32);
}

TEST_F(FakeGL, TexturesAndUploads)
{
    GLuint names[3] = {};
    glGenTextures(3, names);
    EXPECT_EQ(names[0], 1u);
    EXPECT_EQ(names[2], 3u);
    glBindTexture(GL_TEXTURE_2D, names[1]);

    // 3x2 RGB rows padded to 12 bytes by the default alignment of 4.
    const unsigned char pixels[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0,
                                      10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 3, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    ASSERT_EQ(fakegl::uploads().size(), 1u);
    const fakegl::Upload& u = fakegl::uploads()[0];
    EXPECT_EQ(u.texture, 2u);
    EXPECT_EQ(u.internal_format, GL_RGB8);
    const std::vector<unsigned char> packed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    EXPECT_EQ(u.data, packed);
    EXPECT_EQ(u.hash, fakegl::hash_bytes(packed.data(), packed.size()));
    EXPECT_EQ(fakegl::calls().back(),
              "glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 3, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, ptr)");

    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 3);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 0);

    // Alignment 1 makes a row 9 bytes, so two rows fit the 18-byte buffer. With the default of 4
    // the second row would start at byte 12 and end past it.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    unsigned char back[18] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(std::vector<unsigned char>(back, back + 18), packed);

    glDeleteTextures(1, &names[1]);
    EXPECT_FALSE(fakegl::texture_exists(2));
    EXPECT_EQ(fakegl::bound_texture(GL_TEXTURE_2D, 0), 0u);
}

TEST_F(FakeGL, LogWording)
{
    glBindTexture(GL_TEXTURE_2D, 3);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_DOT3_RGB_ARB);
    // The parameter name decides the wording of the value: a scale is written as a number, a
    // combine mode as an enum.
    glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 2);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    // GL_ZERO shares its value 0 with GL_FALSE, so the log has to choose the name by function, as
    // glDepthMask below shows.
    glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBegin(GL_QUADS);
    glTexCoord2f(0.25f, 1);
    glEnd();
    glDepthMask(GL_FALSE);
    const std::vector<std::string> want = {
        "glBindTexture(GL_TEXTURE_2D, 3)",
        "glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_DOT3_RGB_ARB)",
        "glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 2)",
        "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE)",
        "glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA)",
        "glClear(GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT)",
        "glBegin(GL_QUADS)",
        "glTexCoord2f(0.25, 1)",
        "glEnd()",
        "glDepthMask(GL_FALSE)",
    };
    EXPECT_EQ(fakegl::calls(), want);
    EXPECT_EQ(fakegl::tex_env(GL_COMBINE_RGB_ARB, 0), GL_DOT3_RGB_ARB);
    EXPECT_EQ(fakegl::calls_named("glTexEnvi").size(), 2u);
}

TEST_F(FakeGL, PerUnitState)
{
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 7);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Blending is global although unit 1 is active, whereas the texture enable, binding and
    // environment set above belong to that unit.
    glEnable(GL_BLEND);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_MODULATE);
    EXPECT_TRUE(fakegl::is_enabled(GL_TEXTURE_2D, 1));
    EXPECT_EQ(fakegl::bound_texture(GL_TEXTURE_2D, 1), 7u);
    EXPECT_EQ(fakegl::tex_env(GL_TEXTURE_ENV_MODE, 1), GL_REPLACE);
    // Units past GL_MAX_TEXTURE_UNITS_ARB are refused.
    glActiveTextureARB(GL_TEXTURE0_ARB + 4);
    // With the default of four units the valid indices are 0 to 3; the refused call leaves the
    // active unit alone.
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));
    EXPECT_EQ(fakegl::active_unit(), 0);
}

TEST_F(FakeGL, ConfiguredQueries)
{
    fakegl::set_max_texture_units(2);
    fakegl::set_max_texture_size(256);
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &v);
    EXPECT_EQ(v, 2);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    EXPECT_EQ(v, 256);
    fakegl::set_error(GL_OUT_OF_MEMORY);
    EXPECT_EQ(glGetError(), GLenum(GL_OUT_OF_MEMORY));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    fakegl::hide_proc("glActiveTextureARB");
    // A hidden name and an unknown one both answer null, while a neighbour of the hidden one still
    // resolves.
    EXPECT_EQ(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glActiveTextureARB")), nullptr);
    EXPECT_EQ(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glNoSuchThing")), nullptr);
    EXPECT_NE(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glMultiTexCoord3fARB")), nullptr);
}

}  // namespace
