// BC4, BC5, BC6H and BC7 textures on a real driver (Mesa under Xvfb, a hidden SDL window):
// a KTX 2 file of each kind with its whole chain goes up compressed where the driver takes
// the kind, every level read back as the blocks stored; where it does not (NO_BC=1, run
// with RGTC and BPTC hidden on a GL 2.1 context) the levels go up decoded, with a warning
// naming the extension, and read back as the image library's decode. Cube maps of one
// file likewise, every level of every face, and arrays of one file, every level of every
// layer.
// gtest before SDL, whose X11 headers' macros break gtest's own names.
#include <gtest/gtest.h>

#include <SDL.h>
#include <spotlights/texture.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "image/bc.h"
#include "support/bc_blocks.h"
#include "support/ktx_files.h"
#include "support/real_gl.h"

namespace {

using GetCompressedTexImage = void (*)(GLenum target, GLint level, void* data);
// Null until the set-up of BcGl has loaded it, so it may be called from inside the tests but not
// from static initialisers.
GetCompressedTexImage g_getCompressed = nullptr;

class BcGl : public RealGl {
public:
    BcGl() : RealGl("bc_texture_gl_test") {}

private:
    // load() asserts that the entry point exists. gtest runs no tests after a fatal failure in a
    // global environment's set-up, so the tests can call g_getCompressed without a null check.
    void after_context() override { load(g_getCompressed, "glGetCompressedTexImage"); }
};

// The initialiser registers the environment before main runs the tests. gtest takes ownership of
// it, so nothing here may delete g_env.
RealGl* const g_env = add_real_gl(new BcGl);

// Counts as set whatever its value, so NO_BC=0 selects the decoded run too. It only chooses what
// the tests expect; the extensions have to be hidden by whoever starts the program, or the
// expectations will not match the driver.
bool decoded_run() { return std::getenv("NO_BC") != nullptr; }

// Asks about the texture bound to GL_TEXTURE_2D, so the caller binds first. A query that raises a
// GL error writes nothing and leaves the 0.
GLint level_param(GLint level, GLenum name)
{
    GLint v = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &v);
    return v;
}

// Each case builds a chain of random blocks, wraps it in a KTX 2 file in memory and uploads it.
// The compressed run compares raw blocks; the decoded run compares texels with decode_bc_level
// over the same blocks, so the uploaded form is tested against the library's own decoder.
TEST(BcTextures, EveryLevelReadsBack)
{
    struct Case {
        const char* name;
        BcFormat format;
        // Goes into the file's vkFormat field. It is how the loader learns the kind, so it has to
        // agree with format, which shapes the blocks.
        uint32_t vk;
        bool srgb;
        GLenum internal;     // compressed
        const char* extension;
        // Must have as many channels as bc_components gives for the format, because the read-back
        // buffer is sized from that count.
        GLenum readFormat;   // of the decoded upload
    };
    const Case cases[] = {
        {"BC4", BC4_UNORM, 139, false, GL_COMPRESSED_RED_RGTC1, "GL_ARB_texture_compression_rgtc", GL_LUMINANCE},
        {"BC4 signed", BC4_SNORM, 140, false, GL_COMPRESSED_SIGNED_RED_RGTC1, "GL_ARB_texture_compression_rgtc",
         GL_LUMINANCE},
        {"BC5", BC5_UNORM, 141, false, GL_COMPRESSED_RG_RGTC2, "GL_ARB_texture_compression_rgtc", GL_RGB},
        {"BC5 signed", BC5_SNORM, 142, false, GL_COMPRESSED_SIGNED_RG_RGTC2, "GL_ARB_texture_compression_rgtc",
         GL_RGB},
        {"BC6H", BC6H_UF16, 143, false, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT_ARB,
         "GL_ARB_texture_compression_bptc", GL_RGB},
        {"BC6H signed", BC6H_SF16, 144, false, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT_ARB,
         "GL_ARB_texture_compression_bptc", GL_RGB},
        {"BC7", BC7_UNORM, 145, false, GL_COMPRESSED_RGBA_BPTC_UNORM_ARB, "GL_ARB_texture_compression_bptc", GL_RGBA},
        {"BC7 sRGB", BC7_UNORM, 146, true, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM_ARB,
         "GL_ARB_texture_compression_bptc", GL_RGBA},
    };
    // Sides 16, 8, 4, 2 and 1, which take 16, 4, 1, 1 and 1 blocks: a side below 4 still fills a
    // whole block.
    const uint32_t SIDE = 16, LEVELS = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KtxLevel> levels;
        // (s + 3) / 4 rounds up to whole blocks, so s = 2 gives 1. The seed moves with the level
        // because the last three levels have the same size, and only their contents can show one
        // sent in place of another.
        for (uint32_t l = 0, s = SIDE; l < LEVELS; ++l, s = s > 1 ? s / 2 : 1)
            levels.push_back({bc_random_blocks(c.format, size_t((s + 3) / 4) * ((s + 3) / 4), 300 + l + c.format)});
        Ktx2Header h;
        h.vkFormat = c.vk;
        h.width = h.height = SIDE;
        h.levels = LEVELS;
        const KtxBytes file = ktx2_file(h, levels);
        TextureOptions options;
        options.srgb = c.srgb;
        TextureInfo info;
        const GLuint name = texture_from_memory(file.data(), file.size(), options, &info);
        ASSERT_NE(name, 0u) << texture_failure_reason();
        EXPECT_EQ(info.levels, LEVELS);
        glBindTexture(GL_TEXTURE_2D, name);
        // With the default alignment of 4, the 2 x 2 level of a one-channel decode would have its
        // second row written at bytes 4 and 5, past the 4 bytes of its buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (!decoded_run()) {
            EXPECT_TRUE(info.compressed);
            EXPECT_EQ(info.internal_format, c.internal);
            // The reason also carries warnings from uploads that succeed, so an empty string here
            // means that nothing was converted on the way.
            EXPECT_STREQ(texture_failure_reason(), "");
            for (uint32_t l = 0; l < LEVELS; ++l) {
                EXPECT_EQ(level_param(GLint(l), GL_TEXTURE_INTERNAL_FORMAT), GLint(c.internal)) << "level " << l;
                std::vector<unsigned char> back(levels[l][0].size());
                g_getCompressed(GL_TEXTURE_2D, GLint(l), back.data());
                EXPECT_EQ(back, levels[l][0]) << "level " << l;
            }
        } else {
            EXPECT_FALSE(info.compressed);
            // Looks for the extension's name inside the message, so the wording around it may
            // change without breaking the test.
            EXPECT_NE(std::strstr(texture_failure_reason(), c.extension), nullptr) << texture_failure_reason();
            const uint32_t comps = bc_components(c.format);
            for (uint32_t l = 0, s = SIDE; l < LEVELS; ++l, s = s > 1 ? s / 2 : 1) {
                std::vector<unsigned char> ours(size_t(s) * s * comps);
                const unsigned char* src = levels[l][0].data();
                // Takes the sides in texels, not blocks: for the 2 x 2 and 1 x 1 levels just part
                // of the single stored block reaches the output.
                decode_bc_level(c.format, ours.data(), src, s, s);
                std::vector<unsigned char> back(ours.size());
                glGetTexImage(GL_TEXTURE_2D, GLint(l), c.readFormat, GL_UNSIGNED_BYTE, back.data());
                EXPECT_EQ(back, ours) << "level " << l;
            }
        }
        glDeleteTextures(1, &name);
    }
}

// A BC7 cube map in a KTX 2 file and a BC4 one in a DDS file: six faces, each with its
// chain, every level of every face as stored (or decoded).
TEST(BcTextures, CubeMapFacesReadBack)
{
    struct Case {
        const char* name;
        BcFormat format;
        GLenum readFormat;
        // Picks the container, and with it the order of the data: DDS keeps a face's whole chain
        // together, while KTX 2 keeps the six faces of a level together.
        bool dds;
    };
    const Case cases[] = {{"BC7 KTX2", BC7_UNORM, GL_RGBA, false}, {"BC4 DDS", BC4_UNORM, GL_LUMINANCE, true}};
    const uint32_t SIDE = 8, LEVELS = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // blocks[f][l]: face f's level l.
        std::vector<std::vector<KtxBytes>> blocks(6);
        // Sized beforehand because the loop below runs face by face and adds to every level on
        // each pass.
        std::vector<KtxLevel> levels(LEVELS);
        KtxBytes dds;
        for (uint32_t f = 0; f < 6; ++f)
            for (uint32_t l = 0, s = SIDE; l < LEVELS; ++l, s = s > 1 ? s / 2 : 1) {
                // Steps of 8 between faces leave room for the 4 levels, so no seed repeats: face 0
                // uses 900 to 903, face 1 908 to 911. Swapped faces or levels therefore show.
                blocks[f].push_back(bc_random_blocks(c.format, size_t((s + 3) / 4) * ((s + 3) / 4), 900 + 8 * f + l));
                levels[l].push_back(blocks[f][l]);
                // With faces in the outer loop, plain appending already gives the DDS order: all
                // levels of face 0, then all of face 1.
                dds.insert(dds.end(), blocks[f][l].begin(), blocks[f][l].end());
            }
        KtxBytes file;
        if (c.dds) {
            // The 4 bytes of magic and the 124 of the header. Zeroed first, so the fields not
            // written below read as 0; the blocks follow directly from byte 128.
            file.assign(128, 0);
            std::memcpy(file.data(), "DDS ", 4);
            ktx_put32(file, 4, 124);
            ktx_put32(file, 12, SIDE);
            ktx_put32(file, 16, SIDE);
            ktx_put32(file, 28, LEVELS);
            ktx_put32(file, 80, 4);
            std::memcpy(file.data() + 84, "ATI1", 4);
            ktx_put32(file, 112, 0x200 | 0xFC00);
            file.insert(file.end(), dds.begin(), dds.end());
        } else {
            Ktx2Header h;
            h.vkFormat = 145;
            h.width = h.height = SIDE;
            h.faces = 6;
            h.levels = LEVELS;
            file = ktx2_file(h, levels);
        }
        // The process number keeps apart two runs of this program at the same time, such as the
        // compressed and the decoded one.
        const std::string path = testing::TempDir() + "bc_cube_" + std::to_string(getpid()) + (c.dds ? ".dds" : ".ktx2");
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
        TextureInfo info;
        const GLuint name = texture_cube_from_file(path.c_str(), TextureOptions(), &info);
        // Removed before the assertion, so a failed load leaves no file behind.
        std::remove(path.c_str());
        ASSERT_NE(name, 0u) << texture_failure_reason();
        EXPECT_EQ(info.levels, LEVELS);
        EXPECT_EQ(info.compressed, !decoded_run());
        glBindTexture(GL_TEXTURE_CUBE_MAP, name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        for (uint32_t f = 0; f < 6; ++f)
            for (uint32_t l = 0, s = SIDE; l < LEVELS; ++l, s = s > 1 ? s / 2 : 1) {
                // The six face targets have consecutive values starting at POSITIVE_X, in the
                // order the file stores them. Read-back takes a single face, not
                // GL_TEXTURE_CUBE_MAP itself.
                const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + f;
                if (!decoded_run()) {
                    std::vector<unsigned char> back(blocks[f][l].size());
                    g_getCompressed(target, GLint(l), back.data());
                    EXPECT_EQ(back, blocks[f][l]) << "face " << f << " level " << l;
                } else {
                    std::vector<unsigned char> ours(size_t(s) * s * bc_components(c.format));
                    const unsigned char* src = blocks[f][l].data();
                    decode_bc_level(c.format, ours.data(), src, s, s);
                    std::vector<unsigned char> back(ours.size());
                    glGetTexImage(target, GLint(l), c.readFormat, GL_UNSIGNED_BYTE, back.data());
                    EXPECT_EQ(back, ours) << "face " << f << " level " << l;
                }
            }
        glDeleteTextures(1, &name);
    }
}

// A KTX 2 array of three BC7 layers with their chains as one GL_TEXTURE_2D_ARRAY: every
// level of every layer as stored (or decoded).
TEST(BcTextures, ArrayLayersReadBack)
{
    const uint32_t SIDE = 16, LEVELS = 5, LAYERS = 3;
    std::vector<KtxLevel> levels(LEVELS);
    // Levels outside and layers inside give the images[layer] order that ktx2_file expects for one
    // face. The seeds again differ for each pair, since 5 levels fit in a step of 8.
    for (uint32_t l = 0, s = SIDE; l < LEVELS; ++l, s = s > 1 ? s / 2 : 1)
        for (uint32_t k = 0; k < LAYERS; ++k)
            levels[l].push_back(bc_random_blocks(BC7_UNORM, size_t((s + 3) / 4) * ((s + 3) / 4), 700 + 8 * k + l));
    Ktx2Header h;
    h.vkFormat = 145;
    h.width = h.height = SIDE;
    // Left at 0 by the other tests of this file; a count here is what makes the file an array.
    h.layers = LAYERS;
    h.levels = LEVELS;
    const KtxBytes file = ktx2_file(h, levels);
    const std::string path = testing::TempDir() + "bc_array_" + std::to_string(getpid()) + ".ktx2";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    TextureInfo info;
    const GLuint name = texture_array_from_file(path.c_str(), TextureOptions(), &info);
    std::remove(path.c_str());
    ASSERT_NE(name, 0u) << texture_failure_reason();
    EXPECT_EQ(info.levels, LEVELS);
    EXPECT_EQ(info.compressed, !decoded_run());
    glBindTexture(GL_TEXTURE_2D_ARRAY, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (uint32_t l = 0, s = SIDE; l < LEVELS; ++l, s = s > 1 ? s / 2 : 1) {
        // GL returns a level of an array texture as one run of all its layers, so the expected
        // layers are joined in the same order. Level 0 is 3 x 256 bytes of blocks, or 3 x 1024
        // bytes of decoded texels.
        std::vector<unsigned char> want;
        for (uint32_t k = 0; k < LAYERS; ++k) {
            if (!decoded_run()) {
                want.insert(want.end(), levels[l][k].begin(), levels[l][k].end());
                continue;
            }
            std::vector<unsigned char> texels(size_t(s) * s * 4);
            const unsigned char* src = levels[l][k].data();
            decode_bc_level(BC7_UNORM, texels.data(), src, s, s);
            want.insert(want.end(), texels.begin(), texels.end());
        }
        std::vector<unsigned char> back(want.size());
        if (!decoded_run()) g_getCompressed(GL_TEXTURE_2D_ARRAY, GLint(l), back.data());
        else glGetTexImage(GL_TEXTURE_2D_ARRAY, GLint(l), GL_RGBA, GL_UNSIGNED_BYTE, back.data());
        EXPECT_EQ(back, want) << "level " << l;
    }
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glDeleteTextures(1, &name);
}

}  // namespace
