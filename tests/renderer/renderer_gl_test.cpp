// The texture path on a real driver (Mesa under Xvfb, hidden SDL window): the demo's
// generated textures and its seven files, plus small files of every format written
// here, go through a Renderer; GL is then asked what it holds per level.
//
// Run once as is and once with GL_EXT_texture_compression_s3tc hidden, so that the
// DXT decompression path meets a real driver too (NO_S3TC=1 says that it is hidden).
// gtest before Xlib, whose None and Bool macros break gtest's own names.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <squish.h>
#include <unistd.h>

#include <cstdio>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "gl/extensions.h"
#include "renderer/renderer.h"
#include "renderer/texture.h"
#include "support/real_gl.h"

namespace {

// ---------------------------------------------------------------- fixture files

std::string g_dir;

// g_dir is filled in by RendererGl::after_context(), so paths are meaningful only after the GL
// environment is up.
std::string path_of(const char* name) { return g_dir + "/" + name; }

// Returns void because the ASSERT macros leave the function with a plain return. That ends this
// helper and not its caller.
void write_file(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// The length of texel sets the component count: three bytes give RGB, four give RGBA.
std::vector<unsigned char> solid(uint32_t w, uint32_t h, std::vector<unsigned char> texel)
{
    std::vector<unsigned char> out;
    for (uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), texel.begin(), texel.end());
    return out;
}

void put16(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
    // Low byte first, as BMP-era headers, PCX, GIF and DDS all store it: 0x1234 becomes 34 12. The
    // buffer must already reach past at + 1.
    b[at] = (unsigned char)(v & 0xff);
    b[at + 1] = (unsigned char)(v >> 8);
}

void put32(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
    // The low half comes first, so the four bytes end up in little-endian order.
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

// Baseline JPEG through libjpeg (stb's JPEG writer shifts negative values, which the
// sanitizer build refuses).
bool write_jpeg(const std::string& path, uint32_t w, uint32_t h, const std::vector<unsigned char>& rgb)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // False means that the file could not be opened. Errors inside libjpeg do not come back here,
    // as the standard error manager ends the process.
    if (!f) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager has to be in place before jpeg_create_compress(), which may already report
    // through it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality comes
    // after, or the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < h) {
        // next_scanline is advanced by jpeg_write_scanlines(), which is what ends the loop. The
        // cast is needed because JSAMPROW is not const, though the library only reads the row.
        JSAMPROW row = const_cast<unsigned char*>(rgb.data()) + size_t(cinfo.next_scanline) * w * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Finishing writes out what is still buffered and the end marker, so it must come before the
    // file is closed.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    return true;
}

// 24-bit PCX, every byte sent as a run of one so no literal needs escaping.
void write_pcx(const std::string& path, uint32_t w, uint32_t h, const unsigned char rgb[3])
{
    std::vector<unsigned char> b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    // PCX stores the last column and row rather than the sides: 6 x 5 is written as 5 and 4, with
    // the first column and row left at 0.
    put16(b, 8, w - 1);
    put16(b, 10, h - 1);
    b[65] = 3;
    // Bytes in one plane's row. It equals w, so the loop below must write exactly w pixels for
    // each plane, without padding.
    put16(b, 66, w);
    for (uint32_t y = 0; y < h; ++y) {
        // A row is stored as all its red, then all its green, then all its blue. For 6 x 5 that
        // makes 5 x 3 x 6 = 90 pairs, 180 bytes after the header.
        for (int plane = 0; plane < 3; ++plane) {
            for (uint32_t x = 0; x < w; ++x) {
                // The two top bits mark a run and the low six hold its length, here 1.
                b.push_back(0xC1);
                b.push_back(rgb[plane]);
            }
        }
    }
    write_file(path, b);
}

// GIF with a 4-entry table whose LZW stream sends a clear code before every second
// pixel, so every code stays 3 bits wide and no table entry is ever used.
void write_gif(const std::string& path, uint32_t w, uint32_t h, const unsigned char rgb[3])
{
    // In 0x81 the top bit announces a global colour table and the low three bits, 1, give its size
    // as 2^(1+1) = 4 entries.
    std::vector<unsigned char> b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x81, 0, 0};
    put16(b, 6, w);
    put16(b, 8, h);
    // Entry 0 is the image's colour; the other three pad the table to its declared size and no
    // pixel refers to them.
    const unsigned char table[12] = {rgb[0], rgb[1], rgb[2], 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), table, table + 12);
    // The sides take two bytes here, but the high ones are written as 0, so w and h must stay
    // below 256. The final 0 means no local table and no interlacing.
    const unsigned char descriptor[10] = {0x2C, 0, 0, 0, 0, (unsigned char)w, 0,
                                          (unsigned char)h, 0, 0};
    b.insert(b.end(), descriptor, descriptor + 10);
    b.push_back(2);  // minimum code size: clear 4, end 5

    std::vector<unsigned char> data;
    uint32_t bits = 0, count = 0;
    // Packs 3-bit codes from the lowest bit up and sends a byte once eight bits are there. The
    // codes 4, 0, 4 make 0x104 in nine bits: 0x04 goes out and one bit, a 1, stays behind. At most
    // 7 + 3 = 10 bits are held at a time.
    auto code = [&](uint32_t c) {
        bits |= c << count;
        count += 3;
        while (count >= 8) {
            data.push_back((unsigned char)(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    for (uint32_t i = 0; i < w * h; ++i) {
        // The decoder adds an entry for the second pixel after a clear, and the next clear drops
        // it before the table can outgrow 3-bit codes.
        if (i % 2 == 0) code(4);
        code(0);
    }
    code(5);
    // Sends the bits left over, padded with zeros. A 4 x 4 image has 8 clears, 16 pixels and the
    // end code: 25 codes, 75 bits, so nine full bytes and one holding 3 bits.
    if (count) data.push_back((unsigned char)(bits & 0xff));
    // GIF image data is cut into sub-blocks whose length is a single byte, so none may exceed 255.
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        b.push_back((unsigned char)n);
        b.insert(b.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    // A sub-block of length zero ends the image data; the 0x3B after it ends the file.
    b.push_back(0);
    b.push_back(0x3B);
    write_file(path, b);
}

// DDS of DXT blocks made by libsquish, with the whole chain when `chain` is set.
void write_dds(const std::string& path, uint32_t w, uint32_t h, int squishFlags, const char* fourcc,
               bool chain, const unsigned char rgba[4])
{
    std::vector<unsigned char> b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    // The header's own size, which leaves out the 4-byte magic. Height comes before width in this
    // header.
    put32(b, 4, 124);
    put32(b, 12, h);
    put32(b, 16, w);
    // Exactly four characters, without the terminating zero.
    std::memcpy(b.data() + 84, fourcc, 4);
    uint32_t levels = 0;
    // Sides halve separately and stop at 1. A 16 x 16 chain has the levels 16, 8, 4, 2 and 1, five
    // in all. Each level is compressed afresh from a solid image rather than reduced from the one
    // above.
    for (uint32_t lw = w, lh = h;; lw = lw > 1 ? lw / 2 : 1, lh = lh > 1 ? lh / 2 : 1) {
        const std::vector<unsigned char> pixels = solid(lw, lh, {rgba[0], rgba[1], rgba[2], rgba[3]});
        // Storage is counted in whole 4 x 4 blocks: 12 x 12 in DXT1 is 9 blocks of 8 bytes, and a
        // 1 x 1 level still takes one block.
        std::vector<unsigned char> blocks(size_t(squish::GetStorageRequirements(int(lw), int(lh), squishFlags)));
        squish::CompressImage(pixels.data(), int(lw), int(lh), blocks.data(), squishFlags);
        b.insert(b.end(), blocks.begin(), blocks.end());
        ++levels;
        if (!chain || (lw == 1 && lh == 1)) break;
    }
    // The level count is known only after the loop, so it is filled in last. A single level is
    // written as 0, meaning no chain.
    put32(b, 28, chain ? levels : 0);
    write_file(path, b);
}

// ---------------------------------------------------------------- GL context

class RendererGl : public RealGl {
public:
    RendererGl() : RealGl("renderer_gl_test", true) {}

private:
    void after_context() override
    {
        g_dir = dir();
        // The context must be current on this thread before init_extensions() and the GL calls of
        // the test.
        ASSERT_EQ(SDL_GL_MakeCurrent(window(), context()), 0);

        SDL_SysWMinfo info;
        // SDL checks this version before it fills the structure, so it has to be set first.
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window(), &info));
        GLDeviceContext dc{};
        // The x11 member is valid only when SDL runs on X11, which the Xvfb display provides.
        dc.display = info.info.x11.display;
        dc.screen = DefaultScreen(info.info.x11.display);
        init_extensions(dc);
    }
};

// Registered while globals are initialised, before main runs the tests. g_dir is defined earlier
// in the file and so is already constructed.
RealGl* const g_env = add_real_gl(new RendererGl);

bool driver_takes_dxt()
{
    // Both extensions and the entry point are needed. The test picks its expected internal formats
    // by this answer, so it has to match the condition under which the renderer uploads DXT blocks
    // as they are.
    return GL_ARB_texture_compression_supported && GL_EXT_texture_compression_s3tc_supported &&
           glCompressedTexImage2DARB != nullptr;
}

GLint level_param(GLenum target, GLint level, GLenum name)
{
    // A failed query leaves the -1, which cannot be mistaken for the width 0 of a level that does
    // not exist.
    GLint value = -1;
    glGetTexLevelParameteriv(target, level, name, &value);
    return value;
}

// ---------------------------------------------------------------- expectations

struct Expected {
    const char* label;
    // The sides of level 0 as GL holds it, after any resampling, which may differ from the file's.
    uint32_t width, height;
    bool mipmapped;           // full chain down to 1 x 1, else level 0 only
    GLint internalFormat;     // as GL reports it
    std::vector<unsigned char> texel;  // every texel of every level, RGBA; empty: unchecked
};

// The sides, level count and internal format GL holds for a 2D texture, and, for
// single-coloured images, that every texel of every level kept the colour.
void check_2d(const Texture* texture, const Expected& e)
{
    SCOPED_TRACE(e.label);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->m_name, TEXTURE_NO_NAME);
    EXPECT_TRUE(glIsTexture(GLuint(texture->m_name)));
    // Binds directly, past the renderer, and leaves the texture bound; the test unbinds again
    // before it has the renderer draw.
    glBindTexture(GL_TEXTURE_2D, GLuint(texture->m_name));

    uint32_t w = e.width, h = e.height;
    GLint level = 0;
    // Walks the chain GL should hold. For 64 x 16 that is 64x16, 32x8, 16x4, 8x2, 4x1, 2x1 and
    // 1x1. The break comes before the increment, so level still names the last one afterwards.
    for (;; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_EQ(level_param(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH), GLint(w));
        EXPECT_EQ(level_param(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT), GLint(h));
        EXPECT_EQ(level_param(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT), e.internalFormat);
        if (!e.texel.empty()) {
            std::vector<unsigned char> back(size_t(w) * h * 4, 0);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
            for (size_t i = 0; i < back.size(); i += 4) {
                for (int k = 0; k < 4; ++k) {
                    // One step of tolerance for rounding in filtering and conversion. The
                    // assertion stops at the first bad texel instead of reporting thousands.
                    ASSERT_NEAR(int(back[i + k]), int(e.texel[size_t(k)]), 1)
                        << "texel " << i / 4 << " channel " << k;
                }
            }
        }
        if (!e.mipmapped || (w == 1 && h == 1)) break;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    // GL reports width 0 for a level that was not specified. For a texture without mipmaps this
    // looks at level 1.
    EXPECT_EQ(level_param(GL_TEXTURE_2D, level + 1, GL_TEXTURE_WIDTH), 0) << "one level too many";
}

// ---------------------------------------------------------------- the test

TEST(RendererOnRealGl, UploadsEveryKindOfTexture)
{
    // Starts from an empty error flag, so that errors found later come from this test's own calls.
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    if (std::getenv("NO_S3TC")) {
        ASSERT_FALSE(GL_EXT_texture_compression_s3tc_supported) << "the override did not apply";
    }
    ASSERT_TRUE(GL_EXT_texture3D_supported);

    const unsigned char orange[4] = {200, 100, 50, 255};
    const unsigned char teal[4] = {16, 160, 144, 255};
    const unsigned char grey[4] = {90, 90, 90, 255};
    // The vector returned by solid() lives until the whole statement ends, long enough for the
    // writer to read its data.
    ASSERT_TRUE(stbi_write_png(path_of("a.png").c_str(), 48, 20, 3,
                               solid(48, 20, {orange[0], orange[1], orange[2]}).data(), 48 * 3));
    ASSERT_TRUE(write_jpeg(path_of("a.jpg"), 16, 16, solid(16, 16, {grey[0], grey[1], grey[2]})));
    ASSERT_TRUE(stbi_write_bmp(path_of("a.bmp").c_str(), 16, 8, 3,
                               solid(16, 8, {teal[0], teal[1], teal[2]}).data()));
    // Alpha is 128 here on purpose to differ from the 255 expected after the upload.
    ASSERT_TRUE(stbi_write_tga(path_of("a.tga").c_str(), 8, 8, 4,
                               solid(8, 8, {orange[0], orange[1], orange[2], 128}).data()));
    write_pcx(path_of("a.pcx"), 6, 5, teal);
    write_gif(path_of("a.gif"), 4, 4, orange);
    write_dds(path_of("chain.dds"), 16, 16, squish::kDxt1, "DXT1", true, teal);
    write_dds(path_of("single.dds"), 8, 8, squish::kDxt5, "DXT5", false, orange);
    // 12 is not a power of two, so these blocks cannot be uploaded as they are.
    write_dds(path_of("odd.dds"), 12, 12, squish::kDxt1, "DXT1", false, teal);

    // The demo's own set, as the main window creates it.
    Renderer renderer;
    // The next three additions must stay in this order: the ids they return have to equal the TEX_
    // constants, which the rest of the test uses as ids.
    EXPECT_EQ(renderer.AddAttenuationTexture(64), TEX_ATTENUATION);
    EXPECT_EQ(renderer.AddSpotTexture(64), TEX_SPOT);
    renderer.SetWrap(TEX_SPOT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    // Two texels of one byte each. The buffer comes from malloc and is handed to the renderer; the
    // test does not free it.
    unsigned char* mask = static_cast<unsigned char*>(std::malloc(2));
    mask[0] = 0;
    mask[1] = 255;
    EXPECT_EQ(renderer.AddTextureFromMemory(mask, 2, 1, 1), TEX_FRONT_MASK);
    // A filter without mipmaps, which is why the mask is later expected to have level 0 only.
    renderer.SetFilter(TEX_FRONT_MASK, GL_NEAREST);
    renderer.SetWrap(TEX_FRONT_MASK, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);

    const std::string textures = TEXTURE_DIR;
    const TextureID font = renderer.AddTexture((textures + "/font2.dds").c_str());
    const TextureID corona = renderer.AddTexture((textures + "/Corona2.png").c_str());
    const TextureID lamp = renderer.AddTexture((textures + "/metalvent2.jpg").c_str());
    const TextureID wood = renderer.AddTexture((textures + "/Wood.dds").c_str());
    const TextureID woodBump = renderer.AddTexture((textures + "/WoodBump.png").c_str());
    EXPECT_TRUE(renderer.MakeNormalMap(woodBump));
    // Set before the upload, where the format takes effect; the checks further down expect GL_RGB5
    // for both normal maps.
    renderer.SetInternalFormat(woodBump, GL_RGB5);
    const TextureID brick = renderer.AddTexture((textures + "/QuarnBrick.dds").c_str());
    const TextureID brickBump = renderer.AddTexture((textures + "/QuarnBrickBump.png").c_str());
    EXPECT_TRUE(renderer.MakeNormalMap(brickBump));
    renderer.SetInternalFormat(brickBump, GL_RGB5);
    for (TextureID id : {font, corona, lamp, wood, woodBump, brick, brickBump}) EXPECT_NE(id, -1);

    // Small files of every format, sides chosen to exercise the resampling.
    struct FileCase {
        const char* name;
        TextureID id;
    };
    // Later lines pick these by index, files[3] being the TGA, so new entries belong at the end.
    FileCase files[] = {{"a.png", -1}, {"a.jpg", -1}, {"a.bmp", -1}, {"a.tga", -1},
                        {"a.pcx", -1}, {"a.gif", -1}, {"chain.dds", -1}, {"single.dds", -1},
                        {"odd.dds", -1}};
    for (FileCase& f : files) {
        f.id = renderer.AddTexture(path_of(f.name).c_str());
        EXPECT_NE(f.id, -1) << f.name;
    }
    renderer.SetFilter(files[3].id, GL_LINEAR);  // the TGA: level 0 only

    // Expected levels, sampled before the upload frees the pixels.
    const Texture* spot = renderer.GetTexture(TEX_SPOT);
    ASSERT_NE(spot, nullptr);
    // One byte a texel, 64 x 64 of them, copied out because the comparison takes place after the
    // upload.
    const std::vector<unsigned char> spotTexels(
        static_cast<const Texture2D*>(spot)->m_pixels,
        static_cast<const Texture2D*>(spot)->m_pixels + 64 * 64);

    ASSERT_TRUE(renderer.UploadTextures());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    const bool compressed = driver_takes_dxt();
    // Without driver support the blocks are decompressed, and the expected formats become 16-bit
    // ones: GL_RGB5 for DXT1 and GL_RGBA4 for DXT5.
    const GLint dxt1 = compressed ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_RGB5;
    const GLint dxt5 = compressed ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_RGBA4;
    const std::vector<unsigned char> none;

    // Generated textures.
    check_2d(renderer.GetTexture(TEX_SPOT), {"spot", 64, 64, true, GL_LUMINANCE, none});
    // Expected as GL_RGB8 although the source has one byte a texel, unlike the spot, which stays
    // GL_LUMINANCE.
    check_2d(renderer.GetTexture(TEX_FRONT_MASK), {"front mask", 2, 1, false, GL_RGB8, none});
    {
        const Texture* atten = renderer.GetTexture(TEX_ATTENUATION);
        ASSERT_NE(atten, nullptr);
        glBindTexture(GL_TEXTURE_3D, GLuint(atten->m_name));
        EXPECT_EQ(level_param(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH), 64);
        EXPECT_EQ(level_param(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH), 64);
        EXPECT_EQ(level_param(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB8);
        // Width 0 at level 1: the volume has no mipmaps.
        EXPECT_EQ(level_param(GL_TEXTURE_3D, 1, GL_TEXTURE_WIDTH), 0);
        std::vector<unsigned char> volume(64 * 64 * 64 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_UNSIGNED_BYTE, volume.data());
        // Texel x = 40, y = 31, z = 31, with x running fastest: (31 * 64 + 31) * 64 + 40 = 129000,
        // so byte 387000.
        const unsigned char* t = volume.data() + 3 * ((31 * 64 + 31) * 64 + 40);
        EXPECT_EQ(int(t[0]), 219);
        EXPECT_EQ(int(t[1]), 122);
        EXPECT_EQ(int(t[2]), 122);
    }
    {
        // Level 0 of the spot is exactly what the generator made.
        glBindTexture(GL_TEXTURE_2D, GLuint(renderer.GetTexture(TEX_SPOT)->m_name));
        std::vector<unsigned char> back(64 * 64);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, back.data());
        // Compared without tolerance, as level 0 is neither filtered nor resampled on its way.
        EXPECT_EQ(back, spotTexels);
        GLint wrap = 0;
        // The wrap mode was set before the texture had a GL name, so this shows that the upload
        // applied it.
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    }

    // The demo's files (sizes from the texture generator).
    for (TextureID id : {font, corona, lamp, wood, woodBump, brick, brickBump}) {
        const Texture* t = renderer.GetTexture(id);
        ASSERT_NE(t, nullptr);
        EXPECT_NE(t->m_name, TEXTURE_NO_NAME);
    }
    check_2d(renderer.GetTexture(font), {"font2", 512, 512, true, dxt5, none});
    check_2d(renderer.GetTexture(corona), {"Corona2", 128, 128, true, GL_RGB8, none});
    check_2d(renderer.GetTexture(lamp), {"metalvent2", 256, 256, true, GL_RGB8, none});
    check_2d(renderer.GetTexture(wood), {"Wood", 512, 512, true, dxt1, none});
    check_2d(renderer.GetTexture(woodBump), {"WoodBump", 512, 512, true, GL_RGB5, none});
    check_2d(renderer.GetTexture(brick), {"QuarnBrick", 512, 512, true, dxt1, none});
    check_2d(renderer.GetTexture(brickBump), {"QuarnBrickBump", 512, 512, true, GL_RGB5, none});

    // Small files: the PNG 48 x 20 becomes 64 x 16, the PCX 6 x 5 becomes 8 x 4, the
    // 12 x 12 DXT1 is decompressed and resampled to 16 x 16.
    const std::vector<unsigned char> orangeTexel(orange, orange + 4);
    const std::vector<unsigned char> tealTexel(teal, teal + 4);
    check_2d(renderer.GetTexture(files[0].id), {"png", 64, 16, true, GL_RGB8, orangeTexel});
    // JPEG is lossy, so the colour is left unchecked.
    check_2d(renderer.GetTexture(files[1].id), {"jpeg", 16, 16, true, GL_RGB8, none});
    check_2d(renderer.GetTexture(files[2].id), {"bmp", 16, 8, true, GL_RGB8, tealTexel});
    // GL_RGB8 keeps no alpha, and GL reads a missing alpha back as full: the file's 128 comes out
    // as 255.
    check_2d(renderer.GetTexture(files[3].id),
             {"tga", 8, 8, false, GL_RGB8, {orange[0], orange[1], orange[2], 255}});
    check_2d(renderer.GetTexture(files[4].id), {"pcx", 8, 4, true, GL_RGB8, tealTexel});
    check_2d(renderer.GetTexture(files[5].id), {"gif", 4, 4, true, GL_RGB8, orangeTexel});
    check_2d(renderer.GetTexture(files[6].id), {"dds chain", 16, 16, true, dxt1, none});
    // Compressed, a single level stays single; decompressed, it is plain data whose
    // levels are generated like any other's.
    check_2d(renderer.GetTexture(files[7].id), {"dds single", 8, 8, !compressed, dxt5, none});
    // GL_RGB5 with or without driver support, since this file is decompressed either way.
    check_2d(renderer.GetTexture(files[8].id), {"dds odd sides", 16, 16, true, GL_RGB5, none});
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The mirror agrees with what GL reports after a lighting-pass draw.
    glBindTexture(GL_TEXTURE_2D, 0);
    // The four arguments go to units 0 to 3 in order, and so do the four modes below; the units
    // table repeats that order.
    renderer.SetTextures(TEX_ATTENUATION, brickBump, TEX_SPOT, TEX_FRONT_MASK);
    renderer.SetTexEnvModes(ENV_DOT3_TEXTURE_NEXT, ENV_MODULATE_PRIMARY, ENV_MODULATE,
                            ENV_MODULATE);
    renderer.SetBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE);
    renderer.Apply();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    struct UnitState {
        GLenum target;
        TextureID id;
        GLint envMode;
    };
    // The first two modes need the combine extension, so GL reports GL_COMBINE_ARB there; plain
    // modulation on the last two is reported as GL_MODULATE.
    const UnitState units[4] = {{GL_TEXTURE_3D, TEX_ATTENUATION, GL_COMBINE_ARB},
                                {GL_TEXTURE_2D, brickBump, GL_COMBINE_ARB},
                                {GL_TEXTURE_2D, TEX_SPOT, GL_MODULATE},
                                {GL_TEXTURE_2D, TEX_FRONT_MASK, GL_MODULATE}};
    ASSERT_GE(renderer.UnitCount(), 4);
    for (int unit = 0; unit < 4; ++unit) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        // The enable, binding and environment queries below answer for the active unit, so it is
        // switched first.
        renderer.SetActiveUnit(unit);
        EXPECT_TRUE(glIsEnabled(units[unit].target));
        GLint bound = 0;
        glGetIntegerv(units[unit].target == GL_TEXTURE_3D ? GL_TEXTURE_BINDING_3D
                                                          : GL_TEXTURE_BINDING_2D,
                      &bound);
        EXPECT_EQ(bound, renderer.GetTexture(units[unit].id)->m_name);
        GLint mode = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
        EXPECT_EQ(mode, units[unit].envMode);
    }
    // Back to unit 0, whose combine function is the dot product asked for by
    // ENV_DOT3_TEXTURE_NEXT.
    renderer.SetActiveUnit(0);
    GLint combine = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, &combine);
    EXPECT_EQ(combine, GL_DOT3_RGBA_ARB);

    // Shutdown: every unit dark, every name gone.
    std::vector<GLuint> names;
    // The names are copied before the release, so that GL can still be asked about them
    // afterwards.
    for (uint32_t id = 0; id < renderer.TextureCount(); ++id) {
        names.push_back(GLuint(renderer.GetTexture(TextureID(id))->m_name));
    }
    ASSERT_TRUE(renderer.ReleaseTextures());
    for (int unit = 0; unit < 4; ++unit) {
        renderer.SetActiveUnit(unit);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << unit;
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_3D)) << unit;
    }
    // glIsTexture() is false for a deleted name, so one still true here would be a texture that
    // ReleaseTextures() left behind.
    for (GLuint name : names) EXPECT_FALSE(glIsTexture(name)) << name;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
