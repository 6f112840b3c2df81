// BC4, BC5, BC6H and BC7 textures on a real driver (Mesa under Xvfb, a hidden SDL window):
// a KTX 2 file of each kind with its whole chain goes up compressed where the driver takes
// the kind, every level read back as the blocks stored; where it does not (NO_BC=1, run
// with RGTC and BPTC hidden on a GL 2.1 context) the levels go up decoded, with a warning
// naming the extension, and read back as the image library's decode.
// gtest before SDL, whose X11 headers' macros break gtest's own names.
#include <gtest/gtest.h>

#include <SDL.h>
#include <spotlights/texture.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <GL/glext.h>

#include "image/bc.h"
#include "support/bc_blocks.h"
#include "support/ktx_files.h"

namespace {

SDL_Window* g_window = nullptr;
SDL_GLContext g_gl = nullptr;
using GetCompressedTexImage = void (*)(GLenum target, GLint level, void* data);
GetCompressedTexImage g_getCompressed = nullptr;

class RealGl : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        g_window = SDL_CreateWindow("bc_texture_gl_test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(g_window, nullptr) << SDL_GetError();
        g_gl = SDL_GL_CreateContext(g_window);
        ASSERT_NE(g_gl, nullptr) << SDL_GetError();
        g_getCompressed = reinterpret_cast<GetCompressedTexImage>(SDL_GL_GetProcAddress("glGetCompressedTexImage"));
        ASSERT_NE(g_getCompressed, nullptr);
    }
    void TearDown() override
    {
        if (g_gl) SDL_GL_DeleteContext(g_gl);
        if (g_window) SDL_DestroyWindow(g_window);
        SDL_Quit();
    }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new RealGl);

bool decoded_run() { return std::getenv("NO_BC") != nullptr; }

GLint level_param(GLint level, GLenum name)
{
    GLint v = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &v);
    return v;
}

TEST(BcTextures, EveryLevelReadsBack)
{
    struct Case {
        const char* name;
        BcFormat format;
        uint32_t vk;
        bool srgb;
        GLenum internal;     // compressed
        const char* extension;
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
    const uint32_t SIDE = 16, LEVELS = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KtxLevel> levels;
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
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (!decoded_run()) {
            EXPECT_TRUE(info.compressed);
            EXPECT_EQ(info.internal_format, c.internal);
            EXPECT_STREQ(texture_failure_reason(), "");
            for (uint32_t l = 0; l < LEVELS; ++l) {
                EXPECT_EQ(level_param(GLint(l), GL_TEXTURE_INTERNAL_FORMAT), GLint(c.internal)) << "level " << l;
                std::vector<unsigned char> back(levels[l][0].size());
                g_getCompressed(GL_TEXTURE_2D, GLint(l), back.data());
                EXPECT_EQ(back, levels[l][0]) << "level " << l;
            }
        } else {
            EXPECT_FALSE(info.compressed);
            EXPECT_NE(std::strstr(texture_failure_reason(), c.extension), nullptr) << texture_failure_reason();
            const uint32_t comps = bc_components(c.format);
            for (uint32_t l = 0, s = SIDE; l < LEVELS; ++l, s = s > 1 ? s / 2 : 1) {
                std::vector<unsigned char> ours(size_t(s) * s * comps);
                const unsigned char* src = levels[l][0].data();
                decode_bc_level(c.format, ours.data(), src, s, s);
                std::vector<unsigned char> back(ours.size());
                glGetTexImage(GL_TEXTURE_2D, GLint(l), c.readFormat, GL_UNSIGNED_BYTE, back.data());
                EXPECT_EQ(back, ours) << "level " << l;
            }
        }
        glDeleteTextures(1, &name);
    }
}

}  // namespace
