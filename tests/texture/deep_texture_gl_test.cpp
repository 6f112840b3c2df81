// 16-bit and float textures on a real driver (Mesa under Xvfb, a hidden SDL window): every
// level read back at GL_UNSIGNED_SHORT or GL_FLOAT and compared with a box filter of the
// test's own over the full-precision samples. Run with float textures hidden
// (NO_FLOAT=1, a GL 2.1 context without GL_ARB_texture_float) floats go up as bytes with
// a warning. GIF frames go up as one 2D array texture, every layer's levels read back;
// without array textures (NO_ARRAYS=1, GL 2.1 without GL_EXT_texture_array) the call
// fails with its reason.
// gtest before SDL, whose X11 headers' macros break gtest's own names.
#include <gtest/gtest.h>

#include <SDL.h>
#include <spotlights/texture.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <GL/glext.h>

#include "support/gif_fixtures.h"
#include "support/real_gl.h"

namespace {

// CORE=1: a core profile, where grey is red (and green) with the texture's swizzle.
bool core() { return std::getenv("CORE") != nullptr; }
// Chooses between the two names a grey format has: luminance enums do not exist in a core profile,
// where the red and red-green forms stand in for them.
GLenum grey(GLenum compatibility, GLenum coreForm) { return core() ? coreForm : compatibility; }

class DeepGl : public RealGl {
public:
    DeepGl() : RealGl("deep_texture_gl_test") {}

private:
    // SDL applies these attributes to contexts created afterwards, so they are set in the hook
    // that runs after SDL_Init and before the window and context are made.
    void before_context() override
    {
        if (!core()) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    }
    void after_context() override
    {
        // The profile query is not part of GL 2.1, so it is made only under CORE=1. Otherwise
        // profile stays 0 and both sides of the check are false.
        GLint profile = 0;
        if (core()) glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        ASSERT_EQ(core(), (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0);
    }
};

RealGl* const g_env = add_real_gl(new DeepGl);

// Like CORE, this and NO_ARRAYS count as soon as they are set, whatever the value. They select the
// expected outcome and hide nothing from the driver themselves.
bool no_float() { return std::getenv("NO_FLOAT") != nullptr; }
bool no_arrays() { return std::getenv("NO_ARRAYS") != nullptr; }

std::string pngsuite(const char* name) { return std::string(TESTSUITES_DIR) + "/pngsuite/png/" + name; }

// GL's next level: halved sides rounded down, an odd side's last texel left out.
template <typename T>
std::vector<T> box(const std::vector<T>& src, uint32_t w, uint32_t h, uint32_t c)
{
    // A side of 1 stays 1, so a 13 x 6 image goes to 6 x 3, then 3 x 1, then 1 x 1.
    const uint32_t ow = w > 1 ? w / 2 : 1, oh = h > 1 ? h / 2 : 1;
    std::vector<T> out(size_t(ow) * oh * c);
    for (uint32_t y = 0; y < oh; ++y) {
        for (uint32_t x = 0; x < ow; ++x) {
            // The two source columns of an output texel. At w = 13 the last output, x = 5, reads
            // columns 10 and 11, and column 12 is dropped. When a side is 1 both indices are 0, so
            // the same texel counts twice and dividing by 4 still gives the mean.
            const uint32_t x0 = w > 1 ? 2 * x : 0, x1 = w > 1 ? 2 * x + 1 : 0;
            const uint32_t y0 = h > 1 ? 2 * y : 0, y1 = h > 1 ? 2 * y + 1 : 0;
            for (uint32_t k = 0; k < c; ++k) {
                // Summed in double so that the rounding happens once, on the way back to T.
                const double sum = double(src[(size_t(y0) * w + x0) * c + k]) + src[(size_t(y0) * w + x1) * c + k] +
                                   src[(size_t(y1) * w + x0) * c + k] + src[(size_t(y1) * w + x1) * c + k];
                // The size of T tells 16-bit integers from floats. Integers round halves up: 1, 2,
                // 2, 1 sum to 6, and 1.5 + 0.5 floors to 2. Another two-byte sample type would be
                // rounded as an integer too.
                out[(size_t(y) * ow + x) * c + k] = sizeof(T) == 2 ? T(std::floor(sum / 4 + 0.5)) : T(float(sum / 4));
            }
        }
    }
    return out;
}

// A positive float as a half float, rounded to the nearest (ties to even) or toward
// zero: drivers do either, and either is one rounding of the full-precision value.
float as_half(float v, bool nearest)
{
    // Works on the bits of a 32-bit float and returns one, since GL_FLOAT read-back widens a half
    // float without loss. It holds for values within the normal range of a half; the test's
    // samples lie between about 0.03 and 7.35.
    uint32_t b;
    std::memcpy(&b, &v, 4);
    // A half keeps 10 of the 23 mantissa bits, so the low 13 are cleared. For a tie, low bits
    // 0x1000, adding 0xFFF gives 0x1FFF and no carry when the last kept bit is even; when it is
    // odd the extra 1 makes 0x2000, which carries up. A carry out of the mantissa moves on to the
    // next power of two, as it should.
    b = (nearest ? b + 0xFFF + ((b >> 13) & 1) : b) & ~0x1FFFu;
    std::memcpy(&v, &b, 4);
    return v;
}

GLint level_param(GLint level, GLenum name)
{
    GLint v = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &v);
    return v;
}

// T has to match type, and c the channels of format. The buffer is sized from the driver's own
// level sides, so a level of the wrong size shows as vectors of unequal length. The texture stays
// bound to GL_TEXTURE_2D afterwards.
template <typename T>
std::vector<T> read_level(GLuint name, GLint level, GLenum format, GLenum type, uint32_t c)
{
    glBindTexture(GL_TEXTURE_2D, name);
    const size_t n = size_t(level_param(level, GL_TEXTURE_WIDTH)) * level_param(level, GL_TEXTURE_HEIGHT) * c;
    std::vector<T> out(n);
    // Rows must come back unpadded: 13 grey bytes a row would be padded to 16 by default, and six
    // rows would need 93 bytes where the buffer has 78.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, format, type, out.data());
    return out;
}

// Gives the full-precision samples the expected levels start from, read by the image library
// without the texture code. It uses EXPECT because gtest's ASSERT needs a function returning void;
// a failed load is reported here and the caller goes on.
ImageBuffer load_at(const std::string& path, uint32_t samples, uint32_t components)
{
    ImageLoadOptions o;
    o.samples = samples;
    o.components = components;
    ImageBuffer b;
    EXPECT_EQ(load_image_ex(path.c_str(), o, b.pixels, b.width, b.height, b.components, b.format), IMAGE_OK);
    return b;
}

// Spreads the file's components over c for each texel and fills the missing ones with 65535, which
// is opaque for 16-bit alpha. With 3 components and c = 4, texel i comes from samples 3i to 3i + 2
// and v[4i + 3] is the fill. T must be the type the buffer really holds.
template <typename T>
std::vector<T> samples_of(const ImageBuffer& b, uint32_t c)
{
    std::vector<T> v(size_t(b.width) * b.height * c);
    const T* p = reinterpret_cast<const T*>(b.pixels);
    for (size_t i = 0, n = size_t(b.width) * b.height; i < n; ++i) {
        for (uint32_t k = 0; k < c; ++k) v[i * c + k] = k < b.components ? p[i * b.components + k] : T(65535);
    }
    return v;
}

// Floats of every kind of value: fractions, above 1, and an odd number of columns.
ImageBuffer float_image(uint32_t w, uint32_t h, uint32_t c)
{
    ImageBuffer b;
    b.pixels = static_cast<unsigned char*>(std::malloc(size_t(w) * h * c * 4));
    float* p = reinterpret_cast<float*>(b.pixels);
    // 37 and 101 share no factor, so 101 samples in a row all differ. They start at 0.03125, go on
    // with about 2.736 and do not pass 7.342; all are positive, which as_half and the byte
    // conversion in the test rely on.
    for (size_t i = 0; i < size_t(w) * h * c; ++i) p[i] = 0.03125f + float((i * 37) % 101) * 0.0731f;
    b.width = w;
    b.height = h;
    b.components = c;
    b.format = IMAGE_SAMPLES_FLOAT;
    return b;
}

// The expected level 0 comes from the image library, is flipped here if asked, and is then
// filtered down by box. Each uploaded level must match exactly, without tolerance.
TEST(DeepTextures, SixteenBitPngEveryLevel)
{
    struct Case {
        const char* file;
        uint32_t components;  // asked of the load; 0 as the file has them
        GLenum internal, read;
        // Can exceed what the file holds: a three-channel file is expected back as RGBA, and
        // samples_of supplies the alpha.
        uint32_t readComponents;
        bool flip = false;
    };
    const Case cases[] = {
        {"basn0g16.png", 1, grey(GL_LUMINANCE16, GL_R16), grey(GL_LUMINANCE, GL_RED), 1},
        {"basn4a16.png", 2, grey(GL_LUMINANCE16_ALPHA16, GL_RG16), grey(GL_LUMINANCE_ALPHA, GL_RG), 2},
        {"basn2c16.png", 0, GL_RGBA16, GL_RGBA, 4},  // alpha 65535 added
        {"basn6a16.png", 0, GL_RGBA16, GL_RGBA, 4},
        {"basn6a16.png", 0, GL_RGBA16, GL_RGBA, 4, true},  // rows of 8 bytes a texel reversed
        {"basn4a16.png", 2, grey(GL_LUMINANCE16_ALPHA16, GL_RG16), grey(GL_LUMINANCE_ALPHA, GL_RG), 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.flip ? " flipped" : ""));
        TextureOptions options;
        options.flip_vertical = c.flip;
        options.samples = IMAGE_SAMPLES_16;
        options.image.components = c.components;
        TextureInfo info;
        const GLuint name = texture_from_file(pngsuite(c.file).c_str(), options, &info);
        ASSERT_NE(name, 0u) << texture_failure_reason();
        // A warning would mean the samples had been narrowed on the way.
        EXPECT_STREQ(texture_failure_reason(), "");
        EXPECT_EQ(info.internal_format, c.internal);
        glBindTexture(GL_TEXTURE_2D, name);
        const ImageBuffer loaded = load_at(pngsuite(c.file), IMAGE_SAMPLES_16, c.components);
        std::vector<uint16_t> want = samples_of<uint16_t>(loaded, c.readComponents);
        uint32_t w = loaded.width, h = loaded.height;
        if (c.flip) {
            // Counted in samples, not bytes, because want holds uint16_t.
            const size_t row = size_t(w) * c.readComponents;
            // Half the height is enough, as each step swaps row y with row h - 1 - y. Going
            // through all the rows would swap them back.
            for (uint32_t y = 0; y < h / 2; ++y) {
                std::swap_ranges(want.begin() + y * row, want.begin() + (y + 1) * row,
                                 want.begin() + (h - 1 - y) * row);
            }
        }
        // The suite's pictures are 32 x 32, giving sides 32, 16, 8, 4, 2 and 1.
        ASSERT_EQ(info.levels, 6u);
        for (uint32_t l = 0; l < info.levels; ++l) {
            SCOPED_TRACE(l);
            EXPECT_EQ(level_param(GLint(l), GL_TEXTURE_INTERNAL_FORMAT), GLint(c.internal));
            EXPECT_EQ(read_level<uint16_t>(name, GLint(l), c.read, GL_UNSIGNED_SHORT, c.readComponents), want);
            // The next level is filtered from this level's rounded values, not from level 0, so
            // rounding builds up from level to level. w and h still describe the level just
            // compared and are halved only after this call.
            want = box(want, w, h, c.readComponents);
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
        if (core() && c.components != 0) {
            // Shown as luminance (and alpha), as the 8-bit forms are.
            GLint green = 0, alpha = 0;
            glBindTexture(GL_TEXTURE_2D, name);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, &green);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, &alpha);
            EXPECT_EQ(green, GL_RED);
            // With two components alpha is in the green channel; with one there is none to read,
            // and the texture has to answer fully opaque.
            EXPECT_EQ(alpha, c.components == 2 ? GL_GREEN : GL_ONE);
        }
        glDeleteTextures(1, &name);
    }
}

TEST(DeepTextures, FloatImagesEveryLevel)
{
    struct Case {
        uint32_t components;
        bool wide;
        GLenum internal, read;
    };
    const Case cases[] = {
        {1, false, grey(GL_LUMINANCE16F_ARB, GL_R16F), grey(GL_LUMINANCE, GL_RED)},
        {2, false, grey(GL_LUMINANCE_ALPHA16F_ARB, GL_RG16F), grey(GL_LUMINANCE_ALPHA, GL_RG)},
        {3, false, GL_RGB16F, GL_RGB},                  {4, false, GL_RGBA16F, GL_RGBA},
        {3, true, GL_RGB32F, GL_RGB},                   {4, true, GL_RGBA32F, GL_RGBA},
        {1, true, grey(GL_LUMINANCE32F_ARB, GL_R32F), grey(GL_LUMINANCE, GL_RED)},
    };
    // An odd width and a height that becomes odd at the next level, so the dropped last column and
    // row are both tried.
    const uint32_t W = 13, H = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.components) + (c.wide ? " 32F" : " 16F"));
        ImageBuffer image = float_image(W, H, c.components);
        // A copy taken before the upload, so the expected values do not depend on what the call
        // does with the image's buffer.
        std::vector<float> full(reinterpret_cast<float*>(image.pixels),
                                reinterpret_cast<float*>(image.pixels) + W * H * c.components);
        TextureOptions options;
        options.samples = IMAGE_SAMPLES_FLOAT;
        options.float32 = c.wide;
        TextureInfo info;
        const GLuint name = texture_from_image(image, options, &info);
        ASSERT_NE(name, 0u) << texture_failure_reason();
        // Without float textures the call still succeeds: it gives bytes and leaves a warning.
        // Only level 0 is compared in this branch.
        if (no_float()) {
            EXPECT_STREQ(texture_failure_reason(),
                         "the driver takes no float textures (GL 3.0 or GL_ARB_texture_float): 8-bit samples");
            EXPECT_NE(info.internal_format, c.internal);
            std::vector<unsigned char> bytes(full.size());
            for (size_t i = 0; i < full.size(); ++i) {
                // Values from 1 up become 255; the rest are scaled and rounded, so 0.03125 gives
                // 7.97 + 0.5, cut to 8. Negative samples are not handled, and float_image makes
                // none.
                bytes[i] = full[i] >= 1 ? 255 : (unsigned char)(full[i] * 255.0f + 0.5f);
            }
            EXPECT_EQ(read_level<unsigned char>(name, 0, c.read, GL_UNSIGNED_BYTE, c.components), bytes);
            glDeleteTextures(1, &name);
            continue;
        }
        EXPECT_STREQ(texture_failure_reason(), "");
        EXPECT_EQ(info.internal_format, c.internal);
        glBindTexture(GL_TEXTURE_2D, name);
        EXPECT_EQ(level_param(0, GL_TEXTURE_INTERNAL_FORMAT), GLint(c.internal));
        // 13 x 6, 6 x 3, 3 x 1 and 1 x 1.
        ASSERT_EQ(info.levels, 4u);
        uint32_t w = W, h = H;
        for (uint32_t l = 0; l < info.levels; ++l) {
            SCOPED_TRACE(l);
            const std::vector<float> got = read_level<float>(name, GLint(l), c.read, GL_FLOAT, c.components);
            // Fatal on purpose: the loop below indexes both vectors with the same i.
            ASSERT_EQ(got.size(), full.size());
            for (size_t i = 0; i < got.size(); ++i) {
                if (c.wide) {
                    ASSERT_EQ(got[i], full[i]) << i;
                } else if (got[i] != as_half(full[i], true)) {
                    ASSERT_EQ(got[i], as_half(full[i], false)) << i << " of " << full[i];
                }
            }
            // Filtered from the unrounded floats, even in the half-float cases, so each expected
            // level is one rounding away from full precision and errors do not pile up as in the
            // 16-bit test.
            full = box(full, w, h, c.components);
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
        glDeleteTextures(1, &name);
    }
}

// What takes bytes only gets bytes, with the reason; the caller's state stays.
TEST(DeepTextures, NarrowedWithAWarningStateKept)
{
    struct Case {
        const char* name;
        TextureOptions options;
        const char* warning;
    };
    // All three cases ask for 16-bit samples, set in the loop, together with an option that works
    // on bytes.
    std::vector<Case> cases(3);
    cases[0] = {"power of two", TextureOptions(), "sides resampled: 8-bit samples"};
    cases[0].options.power_of_two = true;
    cases[1] = {"premultiplied", TextureOptions(), "normal maps, premultiplied alpha and sRGB take 8-bit samples"};
    cases[1].options.premultiply_alpha = true;
    cases[2] = {"sRGB", TextureOptions(), "normal maps, premultiplied alpha and sRGB take 8-bit samples"};
    cases[2].options.srgb = true;
    GLuint mine = 0;
    glGenTextures(1, &mine);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        glBindTexture(GL_TEXTURE_2D, mine);
        // 8 is not GL's default of 4, so an upload that put back the default instead of the
        // caller's value would be noticed.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        c.options.samples = IMAGE_SAMPLES_16;
        TextureInfo info;
        ImageBuffer image;  // 12 x 6, grey and alpha
        image.pixels = static_cast<unsigned char*>(std::malloc(12 * 6 * 2 * 2));
        // The cast wraps past 65535: i = 72 gives 64800 and i = 73 gives 164. The samples are not
        // compared later, so their exact values do not matter.
        for (int i = 0; i < 12 * 6 * 2; ++i) reinterpret_cast<uint16_t*>(image.pixels)[i] = uint16_t(i * 900);
        image.width = 12;
        image.height = 6;
        image.components = 2;
        image.format = IMAGE_SAMPLES_16;
        const GLuint name = texture_from_image(image, c.options, &info);
        ASSERT_NE(name, 0u) << texture_failure_reason();
        EXPECT_STREQ(texture_failure_reason(), c.warning);
        // The same byte format is expected in all three cases, the sRGB one included.
        EXPECT_EQ(info.internal_format, grey(GL_LUMINANCE8_ALPHA8, GL_RG8));
        GLint bound = 0, alignment = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(GLuint(bound), mine);
        EXPECT_EQ(alignment, 8);
        glDeleteTextures(1, &name);
    }
    glDeleteTextures(1, &mine);
    // Back to GL's default, since the whole program shares one context and later tests inherit its
    // state.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// The byte limit counts the wide samples and their chain: a 16-bit image that fits
// whose levels beside it do not is refused by that count.
TEST(DeepTextures, LimitCountsWideSamples)
{
    // With 4 bytes a texel the levels take 288, 72, 12 and 4 bytes, which makes 376.
    ImageBuffer image;  // 12 x 6, grey and alpha: 288 bytes, 376 with its chain
    image.pixels = static_cast<unsigned char*>(std::calloc(12 * 6 * 2, 2));
    image.width = 12;
    image.height = 6;
    image.components = 2;
    image.format = IMAGE_SAMPLES_16;
    // The limits belong to the image library, not to this call, so they are saved here and put
    // back before the results are checked. No fatal assertion may come between, or the tests that
    // follow would run under the small limit.
    const uint32_t side = image_max_side();
    const uint64_t bytes = image_max_bytes();
    TextureOptions options;
    options.samples = IMAGE_SAMPLES_16;
    // Lies between the 288 bytes of level 0 and the 376 of the chain, so whether mipmaps are
    // wanted decides the outcome.
    image_set_limits(side, 300);
    EXPECT_EQ(texture_from_image(image, options), 0u);
    // Copied at once, because the next upload reports through the same reason.
    const std::string why = texture_failure_reason();
    options.mipmaps = false;
    const GLuint alone = texture_from_image(image, options);
    image_set_limits(side, bytes);
    EXPECT_EQ(why, "texture: needs 376 bytes, above the limit of 300");
    EXPECT_NE(alone, 0u) << "level 0 alone fits";
    // GL ignores the name 0, so this is harmless even when the upload failed.
    glDeleteTextures(1, &alone);
}

// The background loader sends the same levels in its bands.
TEST(DeepTextures, LoaderUploadsSixteenBits)
{
    TextureLoader* loader = texture_loader_create(2);
    TextureOptions options;
    options.samples = IMAGE_SAMPLES_16;
    const uint32_t id = texture_loader_add_file(loader, pngsuite("basn6a16.png").c_str(), options);
    // The request is read after this call, when its state should be final; a texture still waiting
    // would fail the check for LOADED.
    texture_loader_finish(loader);
    const TextureRequest r = texture_loader_request(loader, id);
    ASSERT_EQ(r.state, TEXTURE_REQUEST_LOADED) << r.reason;
    EXPECT_EQ(r.info.internal_format, GLenum(GL_RGBA16));
    // The reference is a direct upload of the same file with the same options, whose levels
    // SixteenBitPngEveryLevel compares with the box filter.
    GLuint direct = texture_from_file(pngsuite("basn6a16.png").c_str(), options);
    ASSERT_NE(direct, 0u);
    for (GLint l = 0; l < GLint(r.info.levels); ++l) {
        EXPECT_EQ(read_level<uint16_t>(r.texture, l, GL_RGBA, GL_UNSIGNED_SHORT, 4),
                  read_level<uint16_t>(direct, l, GL_RGBA, GL_UNSIGNED_SHORT, 4));
    }
    GLuint names[2] = {r.texture, direct};
    glDeleteTextures(2, names);
    texture_loader_destroy(loader);
}

// Frames of counting bytes, each its own, of 3 or 4 components and odd sides.
ImageFrames frames_of(uint32_t count, uint32_t w, uint32_t h, uint32_t c)
{
    ImageFrames f;
    f.width = w;
    f.height = h;
    f.components = c;
    f.count = count;
    // frame_bytes() is asked after the sides and components are set, since the size of a frame
    // depends on them.
    f.pixels = static_cast<unsigned char*>(std::malloc(f.frame_bytes() * count));
    // i * 29 alone repeats every 256 bytes, so the frames of 16 x 16 x 3 = 768 bytes would all be
    // equal. The i / 97 term shifts them: byte 0 of frame 0 is 0, byte 0 of frame 1 is 7. A layer
    // in the wrong place therefore shows.
    for (size_t i = 0; i < f.frame_bytes() * count; ++i) f.pixels[i] = (unsigned char)(i * 29 + i / 97);
    return f;
}

// The reference for a layer is a plain 2D texture made from that frame alone, so the array path
// must agree with the single-image path in level count, format and bytes.
TEST(ArrayTextures, EveryFrameALayerEveryLevel)
{
    struct Case {
        uint32_t count, w, h, c;
        bool mipmaps;
    };
    // Odd sides with a full chain, three components, no mipmaps, and the smallest case of one
    // layer with one level.
    const Case cases[] = {{5, 13, 9, 4, true}, {3, 16, 16, 3, true}, {2, 7, 5, 4, false}, {1, 1, 1, 3, true}};
    GLuint mine = 0;
    glGenTextures(1, &mine);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " frames of " + std::to_string(c.w) + " x " + std::to_string(c.h));
        const ImageFrames frames = frames_of(c.count, c.w, c.h, c.c);
        glBindTexture(GL_TEXTURE_2D_ARRAY, mine);
        // Again not the default, so that restoring the caller's value can be told from resetting
        // it.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        TextureOptions options;
        options.mipmaps = c.mipmaps;
        TextureInfo info;
        const GLuint name = texture_array_from_gif(frames, options, &info);
        if (no_arrays()) {
            EXPECT_EQ(name, 0u);
            EXPECT_STREQ(texture_failure_reason(), "the driver takes no array textures (GL 3.0 or GL_EXT_texture_array)");
            continue;
        }
        ASSERT_NE(name, 0u) << texture_failure_reason();
        GLint bound = 0, alignment = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &bound);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(GLuint(bound), mine);
        EXPECT_EQ(alignment, 2);
        // Each layer as texture_from_image makes the frame alone.
        glBindTexture(GL_TEXTURE_2D_ARRAY, name);
        for (uint32_t k = 0; k < c.count; ++k) {
            // The view borrows pixels that belong to frames. It is released right after the upload
            // and before the assertion, which can leave the test, so the memory keeps a single
            // owner.
            ImageBuffer view(const_cast<unsigned char*>(frames.frame(k)), c.w, c.h, c.c);
            TextureInfo alone;
            const GLuint single = texture_from_image(view, options, &alone);
            view.release();
            ASSERT_NE(single, 0u);
            EXPECT_EQ(info.levels, alone.levels);
            EXPECT_EQ(info.internal_format, alone.internal_format);
            for (GLint l = 0; l < GLint(alone.levels); ++l) {
                SCOPED_TRACE("frame " + std::to_string(k) + " level " + std::to_string(l));
                // Both sides are read as RGBA bytes, so three- and four-component frames compare
                // alike; GL fills in 255 for an alpha the format lacks.
                const std::vector<unsigned char> want = read_level<unsigned char>(single, l, GL_RGBA, GL_UNSIGNED_BYTE, 4);
                glBindTexture(GL_TEXTURE_2D_ARRAY, name);
                GLint w = 0, h = 0, d = 0;
                glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, l, GL_TEXTURE_WIDTH, &w);
                glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, l, GL_TEXTURE_HEIGHT, &h);
                glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, l, GL_TEXTURE_DEPTH, &d);
                // The depth of an array is its layer count and stays the same at each level,
                // unlike that of a 3D texture.
                ASSERT_EQ(d, GLint(c.count));
                std::vector<unsigned char> all(size_t(w) * h * d * 4);
                glGetTexImage(GL_TEXTURE_2D_ARRAY, l, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
                const size_t layer = size_t(w) * h * 4;
                ASSERT_EQ(want.size(), layer);
                // Layers lie one after another in the read-back. At level 0 of the 13 x 9 case a
                // layer has 468 bytes, so frame 2 starts at 936. The size check above keeps the
                // range inside the level.
                EXPECT_TRUE(std::equal(want.begin(), want.end(), all.begin() + k * layer));
            }
            glDeleteTextures(1, &single);
        }
        GLint minFilter = 0;
        glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, &minFilter);
        // GL's initial filter expects mipmaps, and a texture with level 0 alone would be
        // incomplete under it, so GL_LINEAR has to be set.
        EXPECT_EQ(minFilter, c.mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        glDeleteTextures(1, &name);
    }
    glDeleteTextures(1, &mine);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// An animation as load_gif_frames gives it: each layer is its frame.
TEST(ArrayTextures, FramesOfAGifFile)
{
    if (no_arrays()) return;
    const int W = 6, H = 5;
    giffix::Bytes file = giffix::header("GIF89a", W, H, 2);
    for (int k = 0; k < 3; ++k) {
        giffix::Bytes indices(W * H);
        // Modulo 4 keeps the indices within the 2 bits passed to the encoder. As 5k leaves k, each
        // frame is the pattern moved on by one index and differs from the one before at each
        // pixel.
        for (int i = 0; i < W * H; ++i) indices[size_t(i)] = uint8_t((i + k * 5) % 4);
        giffix::put_image(file, 0, 0, W, H, 0, false, giffix::literal_image_data(2, indices));
    }
    file.push_back(';');
    ImageFrames frames;
    ASSERT_EQ(load_gif_frames_memory(file.data(), file.size(), frames), IMAGE_OK) << image_failure_reason();
    ASSERT_EQ(frames.count, 3u);
    ASSERT_EQ(frames.components, 3u);
    TextureOptions options;
    options.mipmaps = false;
    const GLuint name = texture_array_from_gif(frames, options);
    ASSERT_NE(name, 0u) << texture_failure_reason();
    glBindTexture(GL_TEXTURE_2D_ARRAY, name);
    // Tightly packed RGB: a row of 6 texels has 18 bytes, which GL would pad to 20 without the
    // pack alignment of 1 set next.
    std::vector<unsigned char> all(frames.frame_bytes() * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGB, GL_UNSIGNED_BYTE, all.data());
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::equal(frames.frame(k), frames.frame(k) + frames.frame_bytes(),
                               all.begin() + k * frames.frame_bytes()))
            << "frame " << k;
    }
    // Guards the test itself: with equal frames, layers in the wrong order would pass the loop
    // above.
    EXPECT_FALSE(std::equal(frames.frame(0), frames.frame(0) + frames.frame_bytes(), frames.frame(1)));
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glDeleteTextures(1, &name);
}

TEST(ArrayTextures, Refusals)
{
    const ImageFrames frames = frames_of(2, 4, 4, 4);
    ImageFrames none;
    TextureOptions reload;
    // A texture to reload into is refused for arrays, so 7 need not name a real texture. Both
    // refusals so far hold with or without array support, which is why they come before the early
    // return.
    reload.texture = 7;
    EXPECT_EQ(texture_array_from_gif(none, TextureOptions()), 0u);
    EXPECT_STRNE(texture_failure_reason(), "");
    EXPECT_EQ(texture_array_from_gif(frames, reload), 0u);
    EXPECT_STRNE(texture_failure_reason(), "");
    if (no_arrays()) return;
    // A frame above the byte limit: the reason names it, and the caller's binding stays.
    const uint32_t side = image_max_side();
    const uint64_t bytes = image_max_bytes();
    // The 4 x 4 RGBA frame takes 64 bytes and its chain 64 + 16 + 4 = 84, so 70 lies between them.
    image_set_limits(side, 70);  // the frame fits, its levels beside it do not
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    EXPECT_EQ(texture_array_from_gif(frames, TextureOptions()), 0u);
    image_set_limits(side, bytes);
    // rfind with position 0 matches just at the start, so this checks the prefix and leaves the
    // byte counts open.
    EXPECT_EQ(std::string(texture_failure_reason()).rfind("frame 0: texture: needs ", 0), 0u) << texture_failure_reason();
    // Starts at -1, so a query that wrote nothing could not pass for the expected 0.
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &bound);
    EXPECT_EQ(bound, 0);
    GLint most = 0;
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &most);
    // One frame more than the driver's limit. At 1 x 1 with 3 components a frame is 3 bytes, so
    // even thousands of them stay small.
    const ImageFrames many = frames_of(uint32_t(most) + 1, 1, 1, 3);
    EXPECT_EQ(texture_array_from_gif(many, TextureOptions()), 0u);
    EXPECT_EQ(texture_failure_reason(), std::to_string(most + 1) + " frames, above the driver's " +
                                            std::to_string(most) + " layers");
}

} // namespace
