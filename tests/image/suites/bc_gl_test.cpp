// The BC4, BC5, BC6H and BC7 decoders against Mesa's: random blocks of every mode go to
// the driver compressed and come back through glGetTexImage, as bytes (signed bytes for
// the signed kinds) and as floats for BC6H, and must equal the native decode.
//
// Run on llvmpipe and on softpipe (GALLIUM_DRIVER=softpipe). softpipe decodes with
// Mesa's reference code and must agree to the bit. llvmpipe samples RGTC with 8-bit
// interpolation weights (36/256 for 1/7, 51/256 for 1/5), which leaves its inner palette
// entries up to 2 off the format's value; there its endpoints must agree exactly and
// the inner entries within 2. Its BPTC decode is exact.
// gtest before SDL, whose X11 headers' macros break gtest's own names.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/bc.h"
#include "support/bc_blocks.h"
#include "support/real_gl.h"

namespace {

using CompressedTexImage2D = void (*)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void*);
CompressedTexImage2D g_compressedTexImage2D = nullptr;

class BcGl : public RealGl {
public:
    BcGl() : RealGl("bc_gl_test") {}

private:
    void after_context() override { load(g_compressedTexImage2D, "glCompressedTexImage2D"); }
};

RealGl* const g_env = add_real_gl(new BcGl);

bool llvmpipe()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return renderer && std::strstr(renderer, "llvmpipe");
}

TEST(BcAgainstMesa, EveryModeReadsBackAsDecoded)
{
    struct Case {
        const char* name;
        BcFormat format;
        GLenum internal, readFormat, readType;
        uint32_t channels;
    };
    const Case cases[] = {
        {"BC4", BC4_UNORM, GL_COMPRESSED_RED_RGTC1, GL_RED, GL_UNSIGNED_BYTE, 1},
        {"BC4 signed", BC4_SNORM, GL_COMPRESSED_SIGNED_RED_RGTC1, GL_RED, GL_BYTE, 1},
        {"BC5", BC5_UNORM, GL_COMPRESSED_RG_RGTC2, GL_RG, GL_UNSIGNED_BYTE, 2},
        {"BC5 signed", BC5_SNORM, GL_COMPRESSED_SIGNED_RG_RGTC2, GL_RG, GL_BYTE, 2},
        {"BC6H unsigned", BC6H_UF16, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, GL_RGB, GL_FLOAT, 3},
        {"BC6H signed", BC6H_SF16, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, GL_RGB, GL_FLOAT, 3},
        {"BC7", BC7_UNORM, GL_COMPRESSED_RGBA_BPTC_UNORM, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    };
    struct Size {
        uint32_t w, h;
    };
    const bool approximateRgtc = llvmpipe();
    for (const Case& c : cases) {
        for (const Size s : {Size{64, 64}, Size{6, 10}}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s.w) + " x " + std::to_string(s.h));
            const uint32_t blocksWide = (s.w + 3) / 4, blocksHigh = (s.h + 3) / 4;
            const std::vector<unsigned char> blocks =
                bc_random_blocks(c.format, size_t(blocksWide) * blocksHigh, 77 + c.format + s.w);
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            g_compressedTexImage2D(GL_TEXTURE_2D, 0, c.internal, GLsizei(s.w), GLsizei(s.h), 0,
                                   GLsizei(blocks.size()), blocks.data());
            ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            const bool half = c.format == BC6H_UF16 || c.format == BC6H_SF16;
            const uint32_t channels = c.channels;
            std::vector<unsigned char> ours(size_t(s.w) * s.h * channels * (half ? 2 : 1));
            const unsigned char* src = blocks.data();
            decode_bc_level_native(c.format, ours.data(), src, s.w, s.h);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            size_t mismatches = 0;
            if (half) {
                std::vector<float> mesa(size_t(s.w) * s.h * 3);
                glGetTexImage(GL_TEXTURE_2D, 0, c.readFormat, c.readType, mesa.data());
                for (size_t i = 0; i < mesa.size(); ++i) {
                    uint16_t h;
                    std::memcpy(&h, &ours[2 * i], 2);
                    if (mesa[i] != bc_half_to_float(h) && ++mismatches < 8)
                        ADD_FAILURE() << "value " << i << ": Mesa " << mesa[i] << ", ours " << bc_half_to_float(h)
                                      << " (mode field " << bc6h_mode_code(&blocks[16 * ((i / 3 / s.w / 4) * blocksWide + (i / 3 % s.w) / 4)]) << ")";
                }
            } else {
                std::vector<unsigned char> mesa(ours.size());
                glGetTexImage(GL_TEXTURE_2D, 0, c.readFormat, c.readType, mesa.data());
                const bool rgtc = c.format != BC7_UNORM;
                const bool signedBytes = c.readType == GL_BYTE;
                for (size_t i = 0; i < mesa.size(); ++i) {
                    const int m = signedBytes ? int(int8_t(mesa[i])) : int(mesa[i]);
                    const int o = signedBytes ? int(int8_t(ours[i])) : int(ours[i]);
                    bool same = m == o;
                    if (!same && rgtc && approximateRgtc) {
                        // Endpoints and the six-value palette's ends exactly, inner entries within 2.
                        const size_t texel = i / channels, k = i % channels;
                        const size_t x = texel % s.w, y = texel / s.w;
                        const unsigned char* b = &blocks[((y / 4) * blocksWide + x / 4) * bc_block_bytes(c.format) + 8 * k];
                        const uint32_t bit = 3 * uint32_t((y % 4) * 4 + x % 4);
                        uint64_t bits = 0;
                        for (int j = 5; j >= 0; --j) bits = bits << 8 | b[2 + j];
                        const uint32_t index = uint32_t(bits >> bit & 7);
                        const bool eight = signedBytes ? int8_t(b[0]) > int8_t(b[1]) : b[0] > b[1];
                        const bool inner = index >= 2 && (eight || index < 6);
                        same = inner && std::abs(m - o) <= 2;
                    }
                    if (!same && ++mismatches < 8)
                        ADD_FAILURE() << "byte " << i << ": Mesa " << m << ", ours " << o;
                }
            }
            glDeleteTextures(1, &texture);
        }
    }
}

}  // namespace
