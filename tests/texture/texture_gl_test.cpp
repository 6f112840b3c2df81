// texture_from_file on a real driver (Mesa under Xvfb, a hidden SDL window): every level
// of every table file is read back and compared with the image library's decode and the
// project's own mip builder, and the caller's state is checked around every call.
//
// Run once as is and once with GL_EXT_texture_compression_s3tc hidden (NO_S3TC=1), so
// that DXT files meet the decompressing path on a real driver too.
// gtest before SDL, whose X11 headers' macros break gtest's own names.
#include <gtest/gtest.h>

#include <spotlights/texture.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Its declarations of stb's writer first: the implementation below is then made once.
#include "support/image_files.h"
#include "support/ktx_files.h"
#include "support/real_gl.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "image/dxt.h"
#include "image/filters.h"
#include <spotlights/image.h>
#include "texture/upload.h"

namespace {

using ActiveTexture = void (*)(GLenum unit);
using GetCompressedTexImage = void (*)(GLenum target, GLint level, void* data);
// Both pointers stay null until after_context has run with a live context. They go through the
// loader because an entry point newer than GL 1.1 is not sure to be exported by the system's GL
// library, so a direct call might not link.
ActiveTexture g_activeTexture = nullptr;
GetCompressedTexImage g_getCompressed = nullptr;

// The environment shared by the tests: it adds to RealGl just the two entry points this file calls
// through pointers. The window, the main context, the scratch directory and the file writer come
// from the base class and are reached through g_env.
class TextureGl : public RealGl {
public:
    TextureGl() : RealGl("texture_gl_test", true) {}

private:
    void after_context() override
    {
        load(g_activeTexture, "glActiveTexture");
        load(g_getCompressed, "glGetCompressedTexImage");
    }
};

// Created during static initialisation, before a test body runs. The fixture writers below ask it
// for the directory, so they are called from inside tests and not from other static initialisers.
RealGl* const g_env = add_real_gl(new TextureGl);

// ---------------------------------------------------------------- fixture files

std::string write_png(const char* name, int w, int h, int c)
{
    const std::string path = g_env->dir() + "/" + name;
    // The last argument is the row stride in bytes. Rows are tightly packed, so 33 pixels of one
    // channel give a stride of 33 with no padding. The noise has w * h * c bytes to match.
    stbi_write_png(path.c_str(), w, h, c, noise(size_t(w) * h * c, 7).data(), w * c);
    return path;
}

std::string write_bmp(const char* name, int w, int h)
{
    const std::string path = g_env->dir() + "/" + name;
    stbi_write_bmp(path.c_str(), w, h, 3, noise(size_t(w) * h * 3, 8).data());
    return path;
}

std::string write_tga(const char* name, int w, int h)
{
    const std::string path = g_env->dir() + "/" + name;
    // This is a global switch of stb's writer, on by default. Cleared, it makes the writer store
    // raw texels rather than run-length packets, and it stays cleared for later TGA files.
    stbi_write_tga_with_rle = 0;
    stbi_write_tga(path.c_str(), w, h, 4, noise(size_t(w) * h * 4, 9).data());
    return path;
}

// Uncompressed 32-bit DDS, stored B, G, R, A as most writers do.
std::string write_dds_bgra(const char* name, uint32_t w, uint32_t h)
{
    // The magic word and the header take 4 + 124 = 128 bytes, and the texels follow straight
    // after. Fields that are not set below stay zero.
    std::vector<unsigned char> b(128, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
    };
    std::memcpy(b.data(), "DDS ", 4);
    put32(4, 124);
    put32(8, 0x100F);
    put32(12, h);
    put32(16, w);
    // Bytes in one row of texels: 16 pixels of 4 bytes make 64.
    put32(20, w * 4);
    put32(76, 32);
    put32(80, 0x41);  // RGB with alpha
    put32(88, 32);
    // The masks apply to a texel read as a little-endian 32-bit word. Bytes 10 20 30 40 in hex
    // read as 0x40302010, so the red mask picks 0x30, the third byte, and the blue mask picks
    // 0x10, the first. A loader that ignored the masks would swap red and blue.
    put32(92, 0x00ff0000);
    put32(96, 0x0000ff00);
    put32(100, 0x000000ff);
    put32(104, 0xff000000);
    put32(108, 0x1000);
    const std::vector<unsigned char> texels = noise(size_t(w) * h * 4, 12);
    b.insert(b.end(), texels.begin(), texels.end());
    return g_env->write(name, b);
}

// Random DXT blocks are valid blocks: both DXT1 colour orders and every index occur.
std::string write_dds(const char* name, uint32_t w, uint32_t h, const char* fourcc, bool chain)
{
    // Only the last character of the code is looked at: '1' and '3' choose DXT1 and DXT3, and
    // anything else counts as DXT5.
    const uint32_t kind = fourcc[3] == '1' ? IMAGE_DXT1 : fourcc[3] == '3' ? IMAGE_DXT3 : IMAGE_DXT5;
    std::vector<unsigned char> b(128, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
    };
    std::memcpy(b.data(), "DDS ", 4);
    put32(4, 124);
    put32(12, h);
    put32(16, w);
    // Copies the four characters without a terminator, as the field is exactly four bytes wide.
    std::memcpy(b.data() + 84, fourcc, 4);
    uint32_t levels = 0;
    // Sides halve separately and stop at 1, so 32x16 gives 32x16, 16x8, 8x4, 4x2, 2x1 and 1x1, six
    // levels. Without a chain the loop leaves after the first level.
    for (uint32_t lw = w, lh = h;; lw = lw > 1 ? lw / 2 : 1, lh = lh > 1 ? lh / 2 : 1) {
        // The second argument changes with the level, so that levels do not start with the same
        // blocks and a level uploaded from the wrong offset shows up in the comparison.
        const std::vector<unsigned char> blocks = noise(dxt_level_bytes(lw, lh, kind), levels + 11);
        b.insert(b.end(), blocks.begin(), blocks.end());
        ++levels;
        if (!chain || (lw == 1 && lh == 1)) break;
    }
    // The level count is known only after the loop, so this header field is filled in last. put32
    // indexes the vector afresh, so the growth of the buffer in between does no harm. A file
    // without a chain declares 0 levels rather than 1.
    put32(28, chain ? levels : 0);
    const std::string path = g_env->dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
}

// ---------------------------------------------------------------- expectations

struct Level {
    // Sides in texels, also for compressed levels: a 2x1 DXT level keeps those sides although its
    // bytes are one whole block.
    uint32_t width, height;
    std::vector<unsigned char> bytes;  // DXT blocks when compressed, else texels
};

// The reference a texture is compared with. An empty levels list means that the decode failed, so
// callers assert that it is not empty before they use the rest.
struct Expected {
    bool compressed = false;
    uint32_t components = 0;
    std::vector<Level> levels;
};

// Looks only at whether the variable exists, so any value counts, even 0. It does not hide the
// extension itself; the first test checks that the driver's extension string agrees with it.
bool driver_takes_dxt() { return std::getenv("NO_S3TC") == nullptr; }

// What the texture must hold, from the decode, the resampler and the mip builder.
Expected expect(const std::string& path, const TextureOptions& options)
{
    // Follows the order of work the library's result is held to: decode, turn heights into
    // normals, decompress if needed, resample, then build or copy the levels. The steps cannot be
    // swapped freely, since later ones read the pixels, component count and format flags that
    // earlier ones change.
    Expected e;
    unsigned char* p = nullptr;
    uint32_t w = 0, h = 0, c = 0, format = 0;
    if (load_image_ex(path.c_str(), options.image, p, w, h, c, format) != IMAGE_OK) return e;
    uint32_t flags = 0;
    if (options.normal_map) {
        // Four-channel input is reduced to grey before the heights are read. Both calls get the
        // component count and format as variables, which are read again below instead of being
        // assumed unchanged.
        if (c == 4) convert_to_grey(p, w, h, c);
        height_map_to_normals(p, w, h, c, format);
        flags = TEXTURE_NORMAL_MAP;
    }
    // Dropping the stored-chain flag makes a file that carries its own chain count as level 0
    // only.
    if (!options.mipmaps) format &= ~IMAGE_MIPMAPS;
    uint32_t kind = image_kind(format);
    // The driver (Mesa, GL 4.5) takes any side, so only power_of_two rounds them.
    const uint32_t pw = options.power_of_two ? nearest_power_of_two(w) : w;
    // Each side is rounded by itself: 300x100 becomes 256x128. If neither side changes, resample
    // stays false and DXT data may still go up as blocks.
    const uint32_t ph = options.power_of_two ? nearest_power_of_two(h) : h;
    const bool resample = pw != w || ph != h;
    // Blocks can be uploaded as they are only if no resampling is due, the driver knows the format
    // and the options permit it. One failing condition is enough to need texels, and from then on
    // the image is treated as plain.
    if (kind != IMAGE_PLAIN && (resample || !driver_takes_dxt() || !options.compress)) {
        decompress_dxt_as(p, w, h, c, format, DXT_REPLICATE);  // as drivers expand colours
        kind = IMAGE_PLAIN;
    }
    if (resample) {
        resize_image(p, w, h, c, pw, ph, RESIZE_BILINEAR);
        // The resized buffer holds a single image, so a chain that came with the file no longer
        // counts and the lower levels are built from the new level 0.
        format &= ~IMAGE_MIPMAPS;
    }
    e.compressed = kind != IMAGE_PLAIN;
    e.components = c;
    // Read only here, after the steps that may have cleared the flag or changed the format.
    const bool stored = (format & IMAGE_MIPMAPS) != 0;
    const unsigned char* at = p;
    std::vector<unsigned char> generated;
    for (uint32_t lw = w, lh = h;; lw = lw > 1 ? lw / 2 : 1, lh = lh > 1 ? lh / 2 : 1) {
        const size_t n = e.compressed ? dxt_level_bytes(lw, lh, kind) : size_t(lw) * lh * c;
        // Level 0 comes from the decoded buffer in any case. Further levels do too when the file
        // has a chain, which is read as complete down to 1x1, with the levels packed one after
        // another.
        if (e.levels.empty() || stored) {
            e.levels.push_back({lw, lh, std::vector<unsigned char>(at, at + n)});
            at += n;
        } else {
            const Level& above = e.levels.back();
            generated.assign(n, 0);
            // The level is built in a buffer of its own and pushed afterwards, because above
            // refers to an element of e.levels and push_back may move the elements. Each level is
            // made from the one above it, so rounding adds up in the same way as in a chain built
            // step by step.
            halve_image(generated.data(), above.bytes.data(), above.width, above.height, c, flags);
            e.levels.push_back({lw, lh, generated});
        }
        if (lw == 1 && lh == 1) break;
        // Blocks are not halved, so compressed data without a stored chain ends after level 0. A
        // plain 33x7 image goes on through 16x3, 8x1, 4x1 and 2x1 to 1x1.
        if (!options.mipmaps || (e.compressed && !stored)) break;
    }
    // The levels hold copies, so the decode can go. p may by now be another buffer than the one
    // the loader returned, since the steps above take it as a variable they can replace.
    std::free(p);
    return e;
}

// Picks the read-back layout that returns as many bytes per texel as the decode has. Core profiles
// have no luminance formats, so one and two channels are read as red and red-green there. Three
// components, and any unlisted count, read as RGB.
GLenum read_format(uint32_t components, bool core = false)
{
    switch (components) {
    case 1: return core ? GL_RED : GL_LUMINANCE;
    case 2: return core ? GL_RG : GL_LUMINANCE_ALPHA;
    case 4: return GL_RGBA;
    default: return GL_RGB;
    }
}

GLint level_param(GLint level, GLenum name)
{
    // Starts at -1, which is neither a valid size nor the 0 of an absent level, so a query that
    // fails cannot pass for an answer.
    GLint v = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &v);
    return v;
}

// Every level of the bound texture against the expected ones, and no level beyond.
void expect_levels(const Expected& e, bool core = false)
{
    // Needs the texture bound to the 2D target of the active unit and a pack alignment of 1. An
    // ASSERT in here leaves only this function, and the calling test goes on to its cleanup.
    for (size_t l = 0; l < e.levels.size(); ++l) {
        SCOPED_TRACE("level " + std::to_string(l));
        const Level& want = e.levels[l];
        const GLint level = GLint(l);
        // The sides are asserted before the read because the buffer is sized from the expected
        // level. A larger level in the driver would otherwise be written past its end.
        ASSERT_EQ(level_param(level, GL_TEXTURE_WIDTH), GLint(want.width));
        ASSERT_EQ(level_param(level, GL_TEXTURE_HEIGHT), GLint(want.height));
        std::vector<unsigned char> back(want.bytes.size());
        if (e.compressed) {
            // The same guard for blocks: glGetCompressedTexImage writes as many bytes as the
            // driver holds, whatever the size of the buffer.
            ASSERT_EQ(level_param(level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), GLint(want.bytes.size()));
            g_getCompressed(GL_TEXTURE_2D, level, back.data());
        } else {
            glGetTexImage(GL_TEXTURE_2D, level, read_format(e.components, core), GL_UNSIGNED_BYTE,
                          back.data());
        }
        EXPECT_TRUE(back == want.bytes) << "read back differs from the decode";
    }
    // Asking for an undefined level is no GL error; its width simply reads 0. With 7 levels
    // expected, numbers 0 to 6 exist and this asks for number 7.
    EXPECT_EQ(level_param(GLint(e.levels.size()), GL_TEXTURE_WIDTH), 0) << "a level too many";
}

// ---------------------------------------------------------------- the caller

struct CallerState {
    // The state an upload has to touch and must put back. The binding is that of the 2D target on
    // the active unit, so the unit and the binding have to be compared together.
    GLint unit, binding, alignment, rowLength;
    bool operator==(const CallerState& o) const
    {
        return unit == o.unit && binding == o.binding && alignment == o.alignment &&
               rowLength == o.rowLength;
    }
};

CallerState caller_state()
{
    CallerState s{};
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.binding);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s.rowLength);
    return s;
}

// ---------------------------------------------------------------- the table

TEST(TextureOnRealGl, EveryLevelOfEveryFile)
{
    if (!driver_takes_dxt()) {
        // The single extension string can be read because the environment's context is not a core
        // one; in a core profile this query is an error and returns null.
        const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        ASSERT_EQ(std::strstr(ext, "GL_EXT_texture_compression_s3tc"), nullptr)
            << "the override did not apply";
    }
    const std::string textures = TEXTURE_DIR;
    TextureOptions mips, noMips, height, plainDxt, clamp;
    noMips.mipmaps = false;
    height.normal_map = true;
    plainDxt.compress = false;
    clamp.clamp = true;
    // These copies are taken after the flags above are set, so potHeight is still a height map and
    // potClamp still clamps. Setting a flag on the originals below this line would not reach them.
    TextureOptions potMips = mips, potHeight = height, potClamp = clamp;
    potMips.power_of_two = potHeight.power_of_two = potClamp.power_of_two = true;
    struct Case {
        const char* name;
        std::string path;
        TextureOptions options;
        // Picks how the library finds its GL functions. The table mixes both ways, so that neither
        // is tied to one kind of file.
        bool sdlLoader;  // entry points through SDL_GL_GetProcAddress
        bool memory = false;  // the file's bytes through texture_from_memory
    };
    // The files are written while the table is being initialised, before a case runs. Where a name
    // appears twice, such as npot.png, both calls pass the same sides and channels, so the second
    // write does not spoil the first case.
    const Case cases[] = {
        {"PNG RGB 64x32", write_png("rgb.png", 64, 32, 3), mips, false},
        {"PNG RGBA 48x20, resampled", write_png("npot.png", 48, 20, 4), potMips, false},
        {"PNG grey 33x7, resampled", write_png("grey.png", 33, 7, 1), potClamp, true},
        {"PNG RGBA 48x20, sides kept", write_png("npot.png", 48, 20, 4), mips, false},
        {"PNG grey 33x7, sides kept (odd sides halve down)", write_png("grey.png", 33, 7, 1),
         clamp, true},
        {"PNG RGB 300x100, sides kept", write_png("wide.png", 300, 100, 3), mips, false},
        {"PNG RGB, level 0 only", write_png("rgb.png", 64, 32, 3), noMips, false},
        {"BMP 16x8", write_bmp("a.bmp", 16, 8), mips, true},
        {"TGA 8x8 RGBA", write_tga("a.tga", 8, 8), mips, false},
        {"PCX 4x1, 256 colours", g_env->write("a.pcx", api::pcx_file()), mips, false},
        {"GIF 24x10 with a transparent index, resampled",
         g_env->write("alpha.gif", api::gif_of(24, 10, true, false)), potMips, true},
        {"GIF 16x16 interlaced", g_env->write("interlaced.gif", api::gif_of(16, 16, false, true)),
         clamp, false},
        {"DDS 32-bit BGRA 16x8", write_dds_bgra("bgra.dds", 16, 8), mips, false},
        {"JPEG (the demo's)", textures + "/metalvent2.jpg", mips, true},
        {"PNG height map (the demo's)", textures + "/WoodBump.png", height, false},
        {"PNG 20x12 height map, resampled", write_png("bump.png", 20, 12, 3), potHeight, true},
        {"PNG 20x12 height map, sides kept", write_png("bump.png", 20, 12, 3), height, false},
        {"DDS DXT1 chain (the demo's)", textures + "/Wood.dds", mips, false},
        {"DDS DXT5 chain (the demo's)", textures + "/font2.dds", mips, true},
        {"DDS DXT1 single level", write_dds("single1.dds", 64, 64, "DXT1", false), mips, false},
        {"DDS DXT3 chain 32x16", write_dds("chain3.dds", 32, 16, "DXT3", true), mips, true},
        {"DDS DXT5 single level", write_dds("single5.dds", 8, 8, "DXT5", false), mips, false},
        {"DDS DXT1 12x12, decompressed and resampled", write_dds("odd.dds", 12, 12, "DXT1", false),
         potMips, false},
        {"DDS DXT1 64x48 chain, sides kept: compressed", write_dds("wide1.dds", 64, 48, "DXT1", true),
         mips, false},
        {"DDS DXT5 12x12, sides kept: compressed", write_dds("odd5.dds", 12, 12, "DXT5", false),
         mips, true},
        {"DDS DXT1 chain, compress off", write_dds("chain1.dds", 16, 16, "DXT1", true), plainDxt,
         true},
        {"DDS DXT5 chain from memory", write_dds("memory5.dds", 32, 32, "DXT5", true), mips, false,
         true},
        {"PNG RGBA 48x20 from memory", write_png("memory.png", 48, 20, 4), mips, true, true},
    };

    // The caller's own texture on unit 1, with an unpack layout of its own.
    GLuint own = 0;
    // The values set here all differ from GL's defaults of unit 0, alignment 4 and row length 0,
    // so code that resets to the defaults instead of restoring would be caught. They would also
    // garble an upload that used them: with a row length of 3, a 64-pixel row would be followed by
    // one starting just 3 pixels further on.
    glGenTextures(1, &own);
    g_activeTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, own);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, null included, so one case's finder does not carry over to the
        // next.
        texture_set_proc_loader(c.sdlLoader ? SDL_GL_GetProcAddress : nullptr);
        // Worked out before the state is recorded and the library called, so that only the upload
        // lies between the two looks at the caller's state.
        const Expected e = expect(c.path, c.options);
        ASSERT_FALSE(e.levels.empty()) << "the decode failed";
        const CallerState before = caller_state();
        TextureInfo info;
        GLuint name = 0;
        if (c.memory) {
            std::vector<unsigned char> bytes;
            FILE* f = std::fopen(c.path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            for (int ch; (ch = std::fgetc(f)) != EOF;) bytes.push_back((unsigned char)ch);
            std::fclose(f);
            name = texture_from_memory(bytes.data(), bytes.size(), c.options, &info);
        } else {
            name = texture_from_file(c.path.c_str(), c.options, &info);
        }
        ASSERT_NE(name, 0u) << texture_failure_reason();
        EXPECT_TRUE(caller_state() == before) << "the caller's state changed";
        EXPECT_EQ(info.levels, e.levels.size());
        EXPECT_EQ(info.compressed, e.compressed);

        // Read back on a unit of our own, then give the caller its state again.
        g_activeTexture(GL_TEXTURE2);
        // Unit 2 is used so that the caller's texture stays bound on unit 1 and the next case
        // finds the state it expects.
        glBindTexture(GL_TEXTURE_2D, name);
        // With the default alignment of 4, the one-texel RGB row of a 1x1 level would be padded
        // from 3 bytes to 4 and overrun a buffer sized for tight rows.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        GLint wrap = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(wrap, c.options.clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT);
        GLint maxLevel = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        const Level& last = e.levels.back();
        // A mipmapping filter needs a chain down to 1x1 or a maximum level that ends it sooner.
        // The 64x64 DXT1 file with one level must therefore have a maximum of 0; left at GL's
        // default of 1000, the texture would be incomplete. Without S3TC the chain is built to 1x1
        // and this check does not apply.
        if (c.options.mipmaps && (last.width > 1 || last.height > 1)) {
            EXPECT_EQ(maxLevel, GLint(e.levels.size()) - 1) << "a short chain must end there";
        }
        expect_levels(e);
        // Deleting a bound texture sets its binding back to 0 in the current context, so unit 2 is
        // left empty without a separate call.
        glDeleteTextures(1, &name);
        g_activeTexture(GL_TEXTURE1);
        // Errors stay recorded until they are read, so this one check covers the library's calls
        // and the read-back of this case.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    texture_set_proc_loader(nullptr);
    // Deleting the texture also clears it from unit 1. The unit and the unpack layout stay as set
    // here; later tests in the same process compare with the state they find, not with the
    // defaults.
    glDeleteTextures(1, &own);
}

// Colour bytes of level `level` of texture `name` as the driver reads them.
std::vector<unsigned char> read_rgba(GLuint name, GLint level)
{
    // Binds on the active unit and leaves 0 bound there, so a caller that needs the texture
    // afterwards must bind it again.
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<unsigned char> back(size_t(level_param(level, GL_TEXTURE_WIDTH)) *
                                    size_t(level_param(level, GL_TEXTURE_HEIGHT)) * 4);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return back;
}

// DXT data the library decompresses reads as the driver's own decoding of the same
// blocks: full intensity 255, not 248, on every level; only the palette's rounding may
// differ by one.
TEST(TextureOnRealGl, DecompressedDxtLooksAsTheDriverDecodesIt)
{
    // Without the extension both textures would be decompressed by the library, and the comparison
    // would say nothing about the driver.
    if (!driver_takes_dxt()) GTEST_SKIP() << "the driver decodes no DXT here";
    TextureOptions compressed, decompressed;
    decompressed.compress = false;
    for (const char* fourcc : {"DXT1", "DXT3", "DXT5"}) {
        SCOPED_TRACE(fourcc);
        std::vector<unsigned char> bytes;
        {
            // The file is made with random blocks, read into memory, patched and written again
            // under the same name. Only the second version is loaded as a texture.
            const std::string path = write_dds("expand.dds", 16, 16, fourcc, true);
            FILE* f = std::fopen(path.c_str(), "rb");
            for (int ch; (ch = std::fgetc(f)) != EOF;) bytes.push_back((unsigned char)ch);
            std::fclose(f);
        }
        // The first block white, with opaque DXT3 alpha.
        const size_t colour = 128 + (fourcc[3] == '1' ? 0 : 8);
        // Fills the alpha part, if there is one, and both colour endpoints, which become 0xFFFF,
        // white in 5-6-5 bits. In DXT5 two equal alpha endpoints with all index bits set select
        // code 7, which in that mode means 255, so this block is opaque as well.
        for (size_t k = 128; k < colour + 4; ++k) bytes[k] = 0xFF;
        // Zero index bits make all sixteen texels take the first endpoint. That holds in DXT1 too,
        // although equal endpoints select its three-colour mode, because index 0 means the first
        // colour in both modes.
        for (size_t k = colour + 4; k < colour + 8; ++k) bytes[k] = 0;
        const std::string path = g_env->write("expand.dds", bytes);
        TextureInfo a, b;
        const GLuint byDriver = texture_from_file(path.c_str(), compressed, &a);
        const GLuint byLibrary = texture_from_file(path.c_str(), decompressed, &b);
        ASSERT_NE(byDriver, 0u) << texture_failure_reason();
        ASSERT_NE(byLibrary, 0u) << texture_failure_reason();
        // Shows that the two textures really took different paths: one holds blocks the driver
        // decodes, the other texels the library made from the same file.
        ASSERT_TRUE(a.compressed);
        ASSERT_FALSE(b.compressed);
        ASSERT_EQ(a.levels, b.levels);
        for (GLint level = 0; level < GLint(a.levels); ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const std::vector<unsigned char> driver = read_rgba(byDriver, level);
            const std::vector<unsigned char> library = read_rgba(byLibrary, level);
            ASSERT_EQ(driver.size(), library.size());
            int worst = 0;
            // The bytes are promoted to int before the subtraction, so 0 - 1 gives -1 and an
            // absolute difference of 1, with no wrap to 255.
            for (size_t i = 0; i < driver.size(); ++i) worst = std::max(worst, std::abs(driver[i] - library[i]));
            EXPECT_LE(worst, 1);
            if (level == 0) {
                // The first four bytes are the first texel as R, G, B and A, which lies in the
                // block patched to white.
                for (int k = 0; k < 4; ++k) EXPECT_EQ(library[size_t(k)], 255) << k;
            }
        }
        glDeleteTextures(1, &byDriver);
        glDeleteTextures(1, &byLibrary);
    }
}

SDL_GLContext make_context(bool core)
{
    // Asks for 3.3 core, or for 2.1 with no profile named. The attributes are global to SDL and
    // read when a context is created, so they are set before that call and reset after it, to keep
    // them from shaping later contexts. The result may be null, which callers check.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, core ? SDL_GL_CONTEXT_PROFILE_CORE : 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, core ? 3 : 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, core ? 3 : 1);
    SDL_GLContext made = SDL_GL_CreateContext(g_env->window());
    SDL_GL_ResetAttributes();
    return made;
}

GLint texture_param(GLenum name)
{
    // Reads from whatever is bound to the 2D target, and starts at -1 so that a failed query does
    // not look like an ordinary parameter.
    GLint v = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    return v;
}

// A 3.3 core context, which has no luminance formats and no extension string: grey as
// swizzled red and red-green, colour and DXT as anywhere. Then the context destroyed and
// a compatibility one made after it, which must get luminance again (a context at the
// very address of a destroyed one is the fake driver's case).
TEST(TextureOnRealGl, CoreProfile)
{
    TextureOptions grey, greyAlpha, mips;
    grey.power_of_two = true;
    // Has the decoder reduce the three-channel PNG to one channel, so the grey path is reached
    // without a grey file.
    grey.image.components = 1;
    greyAlpha.image.components = 2;
    struct Case {
        const char* name;
        std::string path;
        TextureOptions options;
        // 0 serves the DXT cases, whose stored format differs between a driver that takes blocks
        // and one that does not.
        GLenum internalFormat;  // 0: not looked at
        // Only the first entry is tested against 0. This works as a mark because none of the
        // swizzle values used here is 0.
        GLint swizzle[4];       // 0: no swizzle looked at
    };
    const Case cases[] = {
        {"grey 20x12, resampled", write_png("core_grey.png", 20, 12, 3), grey, GL_R8,
         {GL_RED, GL_RED, GL_RED, GL_ONE}},
        {"grey and alpha 16x16", write_png("core_ga.png", 16, 16, 4), greyAlpha, GL_RG8,
         {GL_RED, GL_RED, GL_RED, GL_GREEN}},
        {"RGB 16x8", write_png("core_rgb.png", 16, 8, 3), mips, GL_RGBA8, {0, 0, 0, 0}},
        {"DXT1 chain", write_dds("core1.dds", 16, 16, "DXT1", true), mips, 0, {0, 0, 0, 0}},
        {"DXT5 single level", write_dds("core5.dds", 8, 8, "DXT5", false), mips, 0, {0, 0, 0, 0}},
    };
    SDL_GLContext core = make_context(true);
    ASSERT_NE(core, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(g_env->window(), core), 0);
    GLint profile = 0;
    // A driver may hand out another kind of context than the one asked for. The cases below would
    // prove nothing about core rules in a compatibility context, so the profile is checked first.
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    ASSERT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected e = expect(c.path, c.options);
        ASSERT_FALSE(e.levels.empty()) << "the decode failed";
        TextureInfo info;
        const GLuint name = texture_from_file(c.path.c_str(), c.options, &info);
        ASSERT_NE(name, 0u) << texture_failure_reason();
        EXPECT_EQ(info.compressed, e.compressed);
        glBindTexture(GL_TEXTURE_2D, name);
        if (c.internalFormat) {
            EXPECT_EQ(info.internal_format, c.internalFormat);
            // The library's report and the driver's own answer are checked separately, so a wrong
            // value in info cannot hide behind a right upload, or the other way round.
            EXPECT_EQ(level_param(0, GL_TEXTURE_INTERNAL_FORMAT), GLint(c.internalFormat));
        }
        if (c.swizzle[0]) {
            const GLenum names[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G,
                                     GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A};
            for (int k = 0; k < 4; ++k) EXPECT_EQ(texture_param(names[k]), c.swizzle[k]) << k;
        }
        // Pixel store settings belong to the context, and a new one starts with alignment 4, so
        // what earlier tests set does not count here.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        expect_levels(e, true);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &name);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    // The context is released before it is deleted, so that the next one is created with none
    // current.
    SDL_GL_MakeCurrent(g_env->window(), nullptr);
    SDL_GL_DeleteContext(core);

    SDL_GLContext compat = make_context(false);
    ASSERT_NE(compat, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(g_env->window(), compat), 0);
    TextureInfo info;
    // The same file and options as the first core case, so only the context differs. GL_R8 here
    // would mean that what was learned about the destroyed context was still in use.
    const GLuint name = texture_from_file(cases[0].path.c_str(), grey, &info);
    ASSERT_NE(name, 0u) << texture_failure_reason();
    EXPECT_EQ(info.internal_format, GLenum(GL_LUMINANCE8)) << "read as the core context";
    glDeleteTextures(1, &name);
    SDL_GL_MakeCurrent(g_env->window(), nullptr);
    SDL_GL_DeleteContext(compat);
    // The later tests draw on the environment's own context, so it has to be current again when
    // this one ends.
    ASSERT_EQ(SDL_GL_MakeCurrent(g_env->window(), g_env->context()), 0);
}

TEST(TextureOnRealGl, NoCurrentContext)
{
    const std::string path = write_png("nocontext.png", 4, 4, 3);
    // The PNG is written beforehand and loads without trouble below, so the missing context is the
    // only cause left for the refusal.
    ASSERT_EQ(SDL_GL_MakeCurrent(g_env->window(), nullptr), 0);
    EXPECT_EQ(texture_from_file(path.c_str(), TextureOptions()), 0u);
    EXPECT_STREQ(texture_failure_reason(), "no current GL context");
    ASSERT_EQ(SDL_GL_MakeCurrent(g_env->window(), g_env->context()), 0);
    // The same call succeeds once the context is back, which shows that the refusal is not
    // remembered.
    EXPECT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u) << texture_failure_reason();
}

// ---------------------------------------------------------------- the options

std::string write_pixels_png(const char* name, int w, int h, int c, const std::vector<unsigned char>& px)
{
    // The pixels must hold w * h * c bytes in tightly packed rows, as the stride passed to the
    // writer is w * c.
    const std::string path = g_env->dir() + "/" + name;
    stbi_write_png(path.c_str(), w, h, c, px.data(), w * c);
    return path;
}

// Level `level` of the bound 2D texture (or a cube map's face) as RGBA bytes.
std::vector<unsigned char> level_rgba(GLenum target, GLint level)
{
    const GLenum query = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : target;
    GLint w = 0, h = 0;
    // For a cube map the target must be a single face, since levels belong to faces and the cube
    // target itself has no level sizes.
    glGetTexLevelParameteriv(query, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(query, level, GL_TEXTURE_HEIGHT, &h);
    std::vector<unsigned char> back(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Asking for RGBA makes the driver expand or decode whatever it stores, so compressed and
    // plain textures can be compared byte by byte.
    glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    return back;
}

// After a failed decode the pixels are empty and both sides are 0.
struct Loaded {
    std::vector<unsigned char> rgba;  // level 0 of the decode as RGBA
    uint32_t width = 0, height = 0;
};

Loaded decoded_rgba(const std::string& path)
{
    Loaded out;
    ImageBuffer image;
    ImageLoadOptions rgba;
    rgba.components = 4;
    if (load_image_ex(path.c_str(), rgba, image.pixels, image.width, image.height,
                      image.components, image.format) != IMAGE_OK) {
        return out;
    }
    // Copies the pixels out before the image goes out of scope. Only the first width * height
    // texels are taken, so further levels behind them would be left out.
    out.rgba.assign(image.pixels, image.pixels + size_t(image.width) * image.height * 4);
    out.width = image.width;
    out.height = image.height;
    return out;
}

// Leaves the texture bound to the 2D target on purpose or not, and the filter test reads the
// anisotropy through that binding.
GLint param_of(GLuint name, GLenum what)
{
    glBindTexture(GL_TEXTURE_2D, name);
    GLint v = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, what, &v);
    return v;
}

// Sides kept by default and rounded when asked, the issue of a renderer's pixel art.
TEST(TextureOptions, SidesKeptOrRounded)
{
    const std::string path = write_png("side.png", 300, 100, 3);
    TextureOptions kept, rounded;
    rounded.power_of_two = true;
    struct Case {
        const char* name;
        TextureOptions options;
        uint32_t width, height, levels;
    };
    // Both chains come to nine levels by different routes: 300, 150, 75, 37, 18, 9, 4, 2, 1 and
    // 256, 128, 64, 32, 16, 8, 4, 2, 1. Odd sides round down on the way.
    const Case cases[] = {{"kept", kept, 300, 100, 9}, {"rounded", rounded, 256, 128, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureInfo info;
        const CallerState before = caller_state();
        const GLuint name = texture_from_file(path.c_str(), c.options, &info);
        ASSERT_NE(name, 0u) << texture_failure_reason();
        EXPECT_TRUE(caller_state() == before);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.levels, c.levels);
        glBindTexture(GL_TEXTURE_2D, name);
        EXPECT_EQ(level_param(0, GL_TEXTURE_WIDTH), GLint(c.width));
        EXPECT_EQ(level_param(GLint(c.levels) - 1, GL_TEXTURE_WIDTH), 1);
        EXPECT_EQ(level_param(GLint(c.levels), GL_TEXTURE_WIDTH), 0);
        // Only the kept sides can be compared with the plain decode, as the rounded texture has
        // been resampled to 256x128.
        if (c.width == 300) {
            EXPECT_TRUE(level_rgba(GL_TEXTURE_2D, 0) == decoded_rgba(path).rgba) << "level 0 as decoded";
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &name);
    }
}

// A black and white checkerboard: level 1 is mid-grey in light (188 in sRGB bytes)
// with srgb, the byte mean 128 without; premultiplied alpha averages colour by weight.
TEST(TextureOptions, SrgbAndPremultipliedLevels)
{
    std::vector<unsigned char> checker(8 * 8 * 3);
    // Neighbours differ in both directions, so any 2x2 group holds two white and two black texels.
    // Their byte mean is 127.5, stored as 128; half the light of white is 188 once encoded as
    // sRGB.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int k = 0; k < 3; ++k) checker[size_t(y * 8 + x) * 3 + k] = (x + y) % 2 ? 255 : 0;
    const std::string board = write_pixels_png("checker.png", 8, 8, 3, checker);
    // Opaque red beside clear green: premultiplied, the green cannot bleed in.
    std::vector<unsigned char> halo(4 * 4 * 4);
    // The width is even, so i % 2 gives whole columns: red in columns 0 and 2, clear green in 1
    // and 3. A 2x2 group has two of each. Unweighted, red and green both come to 128; weighted by
    // alpha, the green counts for nothing and red is (255 + 255 + 0 + 0) / 4, about 128.
    for (int i = 0; i < 16; ++i) {
        unsigned char* p = &halo[size_t(i) * 4];
        const bool red = i % 2 == 0;
        p[0] = red ? 255 : 0;
        p[1] = red ? 0 : 255;
        p[2] = 0;
        p[3] = red ? 255 : 0;
    }
    const std::string clear = write_pixels_png("halo.png", 4, 4, 4, halo);
    TextureOptions plain, srgb, premultiplied, both;
    srgb.srgb = true;
    premultiplied.premultiply_alpha = true;
    both.srgb = both.premultiply_alpha = true;
    struct Case {
        const char* name;
        std::string path;
        TextureOptions options;
        GLenum internalFormat;
        // Alpha stays 128 even in the sRGB case, because sRGB encoding applies to the colour
        // channels and not to alpha.
        int red1, green1, alpha1;  // level 1, first texel
    };
    const Case cases[] = {
        {"checkerboard, linear", board, plain, GL_RGBA8, 128, 128, 255},
        {"checkerboard, sRGB", board, srgb, GL_SRGB8_ALPHA8, 188, 188, 255},
        {"red beside clear green", clear, plain, GL_RGBA8, 128, 128, 128},
        {"red beside clear green, premultiplied", clear, premultiplied, GL_RGBA8, 128, 0, 128},
        {"red beside clear green, premultiplied in sRGB", clear, both, GL_SRGB8_ALPHA8, 188, 0, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureInfo info;
        const CallerState before = caller_state();
        const GLuint name = texture_from_file(c.path.c_str(), c.options, &info);
        ASSERT_NE(name, 0u) << texture_failure_reason();
        EXPECT_TRUE(caller_state() == before);
        EXPECT_EQ(info.internal_format, c.internalFormat);
        glBindTexture(GL_TEXTURE_2D, name);
        EXPECT_EQ(level_param(0, GL_TEXTURE_INTERNAL_FORMAT), GLint(c.internalFormat));
        const std::vector<unsigned char> level1 = level_rgba(GL_TEXTURE_2D, 1);
        // Guards the indexing below, as a missing level would come back as an empty vector.
        ASSERT_GE(level1.size(), 4u);
        EXPECT_NEAR(level1[0], c.red1, 1);
        EXPECT_NEAR(level1[1], c.green1, 1);
        EXPECT_NEAR(level1[3], c.alpha1, 1);
        // Every texel of every level alike, down to 1 x 1.
        for (GLint l = 1; l < GLint(info.levels); ++l) {
            // Level 1 is one flat colour, so averaging it again must not change it. The tolerance
            // of 2 leaves room for rounding that adds up from level to level.
            const std::vector<unsigned char> level = level_rgba(GL_TEXTURE_2D, l);
            for (size_t i = 0; i < level.size(); i += 4) {
                ASSERT_NEAR(level[i], c.red1, 2) << "level " << l << " texel " << i / 4;
            }
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &name);
    }
    // sRGB DXT stays compressed in the sRGB S3TC formats.
    if (driver_takes_dxt()) {
        const std::string dxt = write_dds("srgb1.dds", 16, 16, "DXT1", true);
        TextureInfo info;
        const GLuint name = texture_from_file(dxt.c_str(), srgb, &info);
        ASSERT_NE(name, 0u) << texture_failure_reason();
        EXPECT_TRUE(info.compressed);
        EXPECT_EQ(info.internal_format, GLenum(GL_COMPRESSED_SRGB_S3TC_DXT1_EXT));
        glBindTexture(GL_TEXTURE_2D, name);
        // The plain options serve as the reference because sRGB changes how the stored blocks are
        // interpreted, not their bytes. The chain comes from the file, so no averaging in light
        // enters into it.
        const Expected e = expect(dxt, plain);
        expect_levels(e);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &name);
    }
}

// Flipped textures read back as the unflipped ones, rows reversed, on every level: plain
// chains, DXT flipped as blocks, and DXT whose heights need decompressing first.
TEST(TextureOptions, FlipVertical)
{
    TextureOptions plain, flipped;
    flipped.flip_vertical = true;
    const std::string files[] = {
        write_png("flip.png", 20, 12, 4),
        write_dds("flip1.dds", 16, 16, "DXT1", true),
        write_dds("flip3.dds", 32, 8, "DXT3", true),
        write_dds("flip5.dds", 8, 16, "DXT5", true),
        write_dds("flip5odd.dds", 12, 12, "DXT5", true),
    };
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        TextureInfo a, b;
        const CallerState before = caller_state();
        const GLuint up = texture_from_file(path.c_str(), plain, &a);
        const GLuint down = texture_from_file(path.c_str(), flipped, &b);
        EXPECT_TRUE(caller_state() == before);
        ASSERT_NE(up, 0u) << texture_failure_reason();
        ASSERT_NE(down, 0u) << texture_failure_reason();
        ASSERT_EQ(a.levels, b.levels);
        // The 12x12 file has a level 6 rows high. Its rows lie in two block rows of 4, and the
        // reversed image would need rows from both in one block, so moving and flipping blocks is
        // not enough. The flipped texture may therefore be uncompressed while the upright one
        // keeps its blocks.
        if (path.find("odd") == std::string::npos) {
            EXPECT_EQ(a.compressed, b.compressed);
        }
        for (GLint l = 0; l < GLint(a.levels); ++l) {
            glBindTexture(GL_TEXTURE_2D, up);
            const GLint w = level_param(l, GL_TEXTURE_WIDTH), h = level_param(l, GL_TEXTURE_HEIGHT);
            const std::vector<unsigned char> want = level_rgba(GL_TEXTURE_2D, l);
            glBindTexture(GL_TEXTURE_2D, down);
            const std::vector<unsigned char> got = level_rgba(GL_TEXTURE_2D, l);
            ASSERT_EQ(got.size(), want.size());
            // Decompressed here, a palette entry may round one off the driver's.
            const int slack = path.find("odd") != std::string::npos ? 1 : 0;
            // Mismatches are counted and reported once per level, where a check per byte would
            // flood the output.
            size_t wrong = 0;
            const size_t row = size_t(w) * 4;
            for (GLint y = 0; y < h; ++y) {
                for (size_t i = 0; i < row; ++i) {
                    // Row y of the flipped texture must equal row h - 1 - y of the upright one: of
                    // 12 rows, row 0 is compared with row 11.
                    wrong += std::abs(got[size_t(y) * row + i] - want[size_t(h - 1 - y) * row + i]) > slack;
                }
            }
            // A built chain of an odd height averages other rows once flipped.
            if (!(path.find(".png") != std::string::npos && l > 0)) {
                // Level 0 of the PNG is still checked. Its heights run 12, 6, 3, 1, so an odd
                // height appears at level 2 and the step below it depends on which end of the
                // image comes first.
                EXPECT_EQ(wrong, 0u) << "level " << l;
            }
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &up);
        glDeleteTextures(1, &down);
    }
}

// Filters and anisotropy are the texture's own parameters; nearest keeps the chain.
TEST(TextureOptions, FiltersAndAnisotropy)
{
    const std::string path = write_png("filter.png", 16, 16, 3);
    GLfloat most = 0;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    // With a maximum of 1, the two anisotropy cases could not be told from the default and would
    // pass without testing anything.
    ASSERT_GT(most, 1.0f) << "the driver offers anisotropy";
    struct Case {
        const char* name;
        uint32_t filter;
        bool mipmaps;
        float anisotropy;
        GLint minFilter, magFilter;
        uint32_t levels;
        // What the texture must report: a request of 0 leaves GL's default of 1, and one beyond
        // the driver's maximum is cut down to it, so 1000 yields the value in most.
        float wantAnisotropy;
    };
    const Case cases[] = {
        {"trilinear", TEXTURE_FILTER_TRILINEAR, true, 0, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 5, 1},
        {"linear", TEXTURE_FILTER_LINEAR, true, 0, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, 5, 1},
        {"nearest keeps the chain", TEXTURE_FILTER_NEAREST, true, 0, GL_NEAREST_MIPMAP_NEAREST,
         GL_NEAREST, 5, 1},
        {"nearest without mipmaps", TEXTURE_FILTER_NEAREST, false, 0, GL_NEAREST, GL_NEAREST, 1, 1},
        {"anisotropy 4", TEXTURE_FILTER_TRILINEAR, true, 4, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 5,
         std::min(4.0f, most)},
        {"anisotropy above the driver's", TEXTURE_FILTER_TRILINEAR, true, 1000,
         GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 5, most},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureOptions options;
        options.filter = c.filter;
        options.mipmaps = c.mipmaps;
        options.anisotropy = c.anisotropy;
        TextureInfo info;
        const CallerState before = caller_state();
        const GLuint name = texture_from_file(path.c_str(), options, &info);
        ASSERT_NE(name, 0u) << texture_failure_reason();
        EXPECT_TRUE(caller_state() == before);
        // A 16x16 image has five levels, 16, 8, 4, 2 and 1. The nearest filter must not shorten
        // that; only switching mipmaps off gives one.
        EXPECT_EQ(info.levels, c.levels);
        EXPECT_EQ(param_of(name, GL_TEXTURE_MIN_FILTER), c.minFilter);
        EXPECT_EQ(param_of(name, GL_TEXTURE_MAG_FILTER), c.magFilter);
        GLfloat anisotropy = 0;
        // Reads the texture that param_of left bound just above. A call in between that changes
        // the binding would make this query look at something else.
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        EXPECT_FLOAT_EQ(anisotropy, c.wantAnisotropy);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &name);
    }
}

// A reload replaces the texture's levels in its own name; a failure leaves it whole.
TEST(TextureOptions, ReloadIntoTheSameName)
{
    const std::string first = write_png("first.png", 64, 64, 4);
    const std::string second = write_png("second.png", 12, 8, 3);
    const std::string missing = g_env->dir() + "/absent.png";
    TextureInfo info;
    const GLuint name = texture_from_file(first.c_str(), TextureOptions(), &info);
    ASSERT_NE(name, 0u) << texture_failure_reason();
    // 64 down to 1 makes seven levels. The replacement has only four, so old levels could be left
    // behind, which is what the checks below look for.
    ASSERT_EQ(info.levels, 7u);
    TextureOptions into;
    into.texture = name;
    into.clamp = true;
    const CallerState before = caller_state();
    // Success returns the name that was passed in, so references to the texture held elsewhere
    // stay valid.
    EXPECT_EQ(texture_from_file(second.c_str(), into, &info), name) << texture_failure_reason();
    EXPECT_TRUE(caller_state() == before);
    EXPECT_EQ(info.levels, 4u);
    glBindTexture(GL_TEXTURE_2D, name);
    EXPECT_EQ(level_param(0, GL_TEXTURE_WIDTH), 12);
    // 12x8 goes to 6x4, 3x2 and 1x1, levels 0 to 3. Levels 4 to 6 of the 64x64 chain could still
    // be stored in the same name, and a maximum of 3 keeps sampling away from them.
    EXPECT_EQ(texture_param(GL_TEXTURE_MAX_LEVEL), 3) << "the old chain's levels are not used";
    EXPECT_EQ(texture_param(GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    // Also the reference for the failure cases below, which must leave exactly these texels in
    // place.
    const std::vector<unsigned char> kept = level_rgba(GL_TEXTURE_2D, 0);
    EXPECT_TRUE(kept == decoded_rgba(second).rgba);
    glBindTexture(GL_TEXTURE_2D, 0);

    // Failures: the texture is as it was.
    GLuint cube = 0;
    glGenTextures(1, &cube);
    // glGenTextures only reserves a name. The first bind gives it its target, so without this line
    // the name would not yet be a cube map and the last case would test something else.
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    // A header of 14 + 40 = 54 bytes with no pixels behind it. Its little-endian sides are 0x4000,
    // or 16384, and at 24 bits the pixels would take 805306368 bytes, so the expected refusal is
    // the one about the limit and not one about missing data.
    const std::string huge = g_env->write("huge.bmp", [] {
        std::vector<unsigned char> b(54, 0);
        b[0] = 'B';
        b[1] = 'M';
        b[10] = 54;
        b[14] = 40;
        b[18] = 0;
        b[19] = 0x40;  // 16384 wide
        b[22] = 0;
        b[23] = 0x40;  // and high
        b[26] = 1;
        b[28] = 24;
        return b;
    }());
    struct Case {
        const char* name;
        std::string path;
        GLuint into;
        const char* reason;
    };
    const Case cases[] = {
        {"a file that does not load", missing, name, ""},
        {"a refusal by the limits", huge, name, "above the limit of"},
        {"a name of another target", second, cube, "is not a 2D texture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureOptions options;
        options.texture = c.into;
        EXPECT_EQ(texture_from_file(c.path.c_str(), options), 0u);
        // Searches for a part of the message, so the rest of its wording may vary.
        EXPECT_NE(std::string(texture_failure_reason()).find(c.reason), std::string::npos)
            << texture_failure_reason();
        EXPECT_TRUE(caller_state() == before);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        glBindTexture(GL_TEXTURE_2D, name);
        EXPECT_EQ(level_param(0, GL_TEXTURE_WIDTH), 12);
        EXPECT_TRUE(level_rgba(GL_TEXTURE_2D, 0) == kept);
        // Unbinds again because the next case compares the caller's state with the one recorded
        // before the reload.
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    EXPECT_TRUE(glIsTexture(name));
    glDeleteTextures(1, &name);
    glDeleteTextures(1, &cube);
}

// Decoded pixels upload as their file does: every level alike.
TEST(TextureOptions, FromImageAsFromFile)
{
    TextureOptions mips, nearest;
    // The second set of options changes both the filter and the colour space, so the two entry
    // points are compared with the defaults and away from them.
    nearest.filter = TEXTURE_FILTER_NEAREST;
    nearest.srgb = true;
    const std::string files[] = {write_png("image.png", 30, 20, 3), write_tga("image.tga", 8, 8),
                                 write_dds("image5.dds", 32, 16, "DXT5", true),
                                 write_dds("image1.dds", 16, 16, "DXT1", false)};
    for (const TextureOptions& options : {mips, nearest}) {
        for (const std::string& path : files) {
            SCOPED_TRACE(path);
            ImageBuffer image;
            ASSERT_EQ(load_image(path.c_str(), image.pixels, image.width, image.height,
                                 image.components, image.format), IMAGE_OK);
            TextureInfo a, b;
            const CallerState before = caller_state();
            const GLuint fromFile = texture_from_file(path.c_str(), options, &a);
            const GLuint fromImage = texture_from_image(image, options, &b);
            EXPECT_TRUE(caller_state() == before);
            ASSERT_NE(fromFile, 0u) << texture_failure_reason();
            ASSERT_NE(fromImage, 0u) << texture_failure_reason();
            // Asserted or not, the two results are measured only against each other. That the file
            // path gives the right texels is the business of the table test above.
            EXPECT_EQ(a.levels, b.levels);
            EXPECT_EQ(a.internal_format, b.internal_format);
            EXPECT_EQ(a.compressed, b.compressed);
            for (GLint l = 0; l < GLint(a.levels); ++l) {
                glBindTexture(GL_TEXTURE_2D, fromFile);
                const std::vector<unsigned char> want = level_rgba(GL_TEXTURE_2D, l);
                glBindTexture(GL_TEXTURE_2D, fromImage);
                EXPECT_TRUE(level_rgba(GL_TEXTURE_2D, l) == want) << "level " << l;
            }
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &fromFile);
            glDeleteTextures(1, &fromImage);
        }
    }
    ImageBuffer empty;
    // A buffer into which nothing has been decoded is refused with 0 and a reason, not turned into
    // an empty texture.
    EXPECT_EQ(texture_from_image(empty, mips), 0u);
    EXPECT_NE(std::string(texture_failure_reason()), "");
}

// Six files make a cube map with every face's chain; faces that do not match are named.
TEST(TextureOptions, CubeMapFromSixFiles)
{
    std::vector<std::string> faces;
    for (int f = 0; f < 6; ++f) {
        // Each face is one flat colour, 10, 50, 90, 130, 170 or 210. Averaging does not change it,
        // so one texel identifies the face on any level, and swapped faces are noticed.
        std::vector<unsigned char> px(16 * 16 * 3, (unsigned char)(40 * f + 10));
        faces.push_back(write_pixels_png(("face" + std::to_string(f) + ".png").c_str(), 16, 16, 3, px));
    }
    const char* paths[6];
    // These pointers refer to the strings in faces, which must not be changed or grow while paths
    // is in use.
    for (int f = 0; f < 6; ++f) paths[f] = faces[size_t(f)].c_str();
    const CallerState before = caller_state();
    GLint cubeBefore = 0;
    // The cube map binding is separate from the 2D one that caller_state records, so it is read by
    // itself before and after.
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &cubeBefore);
    TextureInfo info;
    const GLuint cube = texture_cube_from_files(paths, TextureOptions(), &info);
    ASSERT_NE(cube, 0u) << texture_failure_reason();
    EXPECT_TRUE(caller_state() == before);
    GLint cubeAfter = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &cubeAfter);
    EXPECT_EQ(cubeAfter, cubeBefore);
    EXPECT_EQ(info.width, 16u);
    EXPECT_EQ(info.levels, 5u);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    for (int f = 0; f < 6; ++f) {
        for (GLint l = 0; l < 5; ++l) {
            const std::vector<unsigned char> level = level_rgba(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), l);
            // Shifting gives the sides 16, 8, 4, 2 and 1 for levels 0 to 4. The size is asserted
            // first so that reading the first byte is valid.
            ASSERT_EQ(level.size(), size_t(16 >> l) * size_t(16 >> l) * 4) << f << " " << l;
            EXPECT_EQ(level[0], 40 * f + 10) << "face " << f << " level " << l;
        }
    }
    GLint wrap = 0;
    // The options did not ask for clamping, so this shows that cube maps get it anyway, here on
    // the third coordinate.
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, &wrap);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // Filtering across face edges can be set per texture with an extension, or else only for the
    // whole context. The search leaves out the vendor prefix, so any extension with this ending
    // counts.
    if (std::strstr(ext, "seamless_cubemap_per_texture")) {
        GLint seamless = 0;
        glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_SEAMLESS, &seamless);
        EXPECT_EQ(seamless, GL_TRUE);
    } else {
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS));
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glDeleteTextures(1, &cube);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    struct Case {
        const char* name;
        int face;
        std::string path;
        const char* reason;
    };
    // The faces go in the order +X, -X, +Y, -Y, +Z, -Z, so index 3 must be reported as -Y, 5 as -Z
    // and 1 as -X.
    const Case cases[] = {
        {"a face of another size", 3, write_png("small.png", 8, 8, 3), "face -Y"},
        {"a face not square", 5, write_png("oblong.png", 16, 8, 3), "face -Z"},
        {"a face that does not load", 1, g_env->dir() + "/absent.png", "face -X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* bad[6];
        // Five good faces and one bad one, so the message can only come from the face that was
        // replaced.
        for (int f = 0; f < 6; ++f) bad[f] = f == c.face ? c.path.c_str() : paths[f];
        EXPECT_EQ(texture_cube_from_files(bad, TextureOptions()), 0u);
        EXPECT_NE(std::string(texture_failure_reason()).find(c.reason), std::string::npos)
            << texture_failure_reason();
    }
}

// A DDS cube map: six faces of solid DXT1 colours, with their chains.
TEST(TextureOptions, CubeMapFromOneFile)
{
    std::vector<unsigned char> b(128, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
    };
    std::memcpy(b.data(), "DDS ", 4);
    put32(4, 124);
    put32(8, 0x2100F);
    put32(12, 8);
    put32(16, 8);
    // Sides 8, 4, 2 and 1 make four levels.
    put32(28, 4);
    put32(76, 32);
    put32(80, 4);
    std::memcpy(b.data() + 84, "DXT1", 4);
    put32(108, 0x401008);
    put32(112, 0x200 | 0xFC00);  // every face
    // One 5-6-5 colour per face. Red and blue are either 0 or 31 in all six, the two values that
    // expand to exactly 0 or 255 however a decoder rounds.
    const uint16_t colours[6] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xFFFF};
    for (int f = 0; f < 6; ++f) {
        // A DDS cube map stores a face with its whole chain before the next face begins, so the
        // loop over the sides is the inner one.
        for (uint32_t side = 8;; side /= 2) {
            // Blocks cover 4x4 texels and partial ones count in full: side 8 needs 2 * 2 = 4
            // blocks, and sides 4, 2 and 1 need one each. That is 7 blocks or 56 bytes a face.
            const uint32_t blocks = ((side + 3) / 4) * ((side + 3) / 4);
            for (uint32_t k = 0; k < blocks; ++k) {
                const unsigned char c0 = (unsigned char)colours[f], c1 = (unsigned char)(colours[f] >> 8);
                // Both endpoints are the same colour, low byte first, so 0x07E0 is written as E0
                // 07. The zero indices then give all sixteen texels that colour.
                b.insert(b.end(), {c0, c1, c0, c1, 0, 0, 0, 0});
            }
            // The loop has no other end: side would go from 1 to 0 and stay there.
            if (side == 1) break;
        }
    }
    const std::string cubeFile = g_env->write("cube.dds", b);
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed" : "decompressed");
        TextureOptions options;
        options.compress = compress;
        TextureInfo info;
        const CallerState before = caller_state();
        const GLuint cube = texture_cube_from_file(cubeFile.c_str(), options, &info);
        ASSERT_NE(cube, 0u) << texture_failure_reason();
        EXPECT_TRUE(caller_state() == before);
        EXPECT_EQ(info.width, 8u);
        EXPECT_EQ(info.levels, 4u);
        // Compressed only if both the option and the driver permit it; in the other combinations
        // the same faces must arrive as texels.
        EXPECT_EQ(info.compressed, compress && driver_takes_dxt());
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
        for (int f = 0; f < 6; ++f) {
            // Scales the 5-bit values to bytes: 31 * 255 / 31 = 255 and 0 stays 0.
            const int red = (colours[f] >> 11) * 255 / 31, blue = (colours[f] & 31) * 255 / 31;
            for (GLint l = 0; l < 4; ++l) {
                const std::vector<unsigned char> level = level_rgba(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), l);
                ASSERT_FALSE(level.empty());
                EXPECT_EQ(level[0], red) << "face " << f << " level " << l;
                EXPECT_EQ(level[2], blue) << "face " << f << " level " << l;
            }
        }
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        glDeleteTextures(1, &cube);
    }
    // A KTX cube map of RGBA texels, a colour a face.
    Ktx1Header h;
    h.glType = GL_UNSIGNED_BYTE;
    h.glFormat = h.glBaseInternalFormat = GL_RGBA;
    h.glInternalFormat = GL_RGBA8;
    h.width = h.height = 8;
    h.faces = 6;
    h.levels = 4;
    std::vector<KtxLevel> levels;
    // Ends because 1 / 2 is 0 in integers, which gives the sides 8, 4, 2 and 1 to match the four
    // levels declared above.
    for (uint32_t side = 8; side >= 1; side /= 2) {
        KtxLevel level;
        for (int f = 0; f < 6; ++f) {
            KtxBytes image(size_t(side) * side * 4, 255);
            // Only the red byte is changed, to 20, 60, 100, 140, 180 or 220; the other three stay
            // 255. Red alone then tells the faces apart.
            for (size_t t = 0; t < image.size(); t += 4) image[t] = (unsigned char)(20 + 40 * f);
            level.push_back(image);
        }
        // KTX groups the data the other way round from DDS: a level holds its six faces, and the
        // levels follow one another.
        levels.push_back(level);
    }
    const std::string ktx = g_env->write("cube.ktx", ktx1_file(h, levels));
    TextureInfo info;
    const GLuint fromKtx = texture_cube_from_file(ktx.c_str(), TextureOptions(), &info);
    ASSERT_NE(fromKtx, 0u) << texture_failure_reason();
    EXPECT_EQ(info.levels, 4u);
    glBindTexture(GL_TEXTURE_CUBE_MAP, fromKtx);
    for (int f = 0; f < 6; ++f) {
        for (GLint l = 0; l < 4; ++l) {
            const std::vector<unsigned char> level = level_rgba(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), l);
            ASSERT_FALSE(level.empty());
            EXPECT_EQ(level[0], 20 + 40 * f) << "KTX face " << f << " level " << l;
        }
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glDeleteTextures(1, &fromKtx);

    const std::string flat = write_dds("flat.dds", 8, 8, "DXT1", true);
    // An ordinary 2D file is refused by the cube loader instead of being used for one face or
    // repeated on all six.
    EXPECT_EQ(texture_cube_from_file(flat.c_str(), TextureOptions()), 0u);
    EXPECT_STREQ(texture_failure_reason(), "the file holds no cube map");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
