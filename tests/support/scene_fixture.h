// Shared set-up of the scene tests that draw: the fake GL with the demo's required
// extensions, a Renderer holding the three generated textures at their fixed IDs
// plus a few small textures, uploaded, and the log cleared.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/fake_gl.h"
#include "renderer/renderer.h"
#include "renderer/texture.h"

namespace scenetest {

constexpr const char* DEMO_EXTENSIONS =
    "GL_ARB_multitexture GL_ARB_texture_env_combine GL_ARB_texture_env_dot3 "
    "GL_ARB_texture_env_crossbar GL_EXT_texture3D GL_EXT_texture_edge_clamp";

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakegl::reset();
        fakegl::load_extensions(DEMO_EXTENSIONS);
        renderer = new Renderer();
        ASSERT_EQ(renderer->AddAttenuationTexture(4), TEX_ATTENUATION);
        ASSERT_EQ(renderer->AddSpotTexture(4), TEX_SPOT);
        ASSERT_EQ(renderer->AddTextureFromMemory(Pixels(2), 2, 1, 1), TEX_FRONT_MASK);
        for (TextureID& id : extra) id = renderer->AddTextureFromMemory(Pixels(12), 2, 2, 3);
        renderer->UploadTextures();
        fakegl::clear_log();
    }
    void TearDown() override
    {
        renderer->ReleaseTextures();
        delete renderer;
    }

    static unsigned char* Pixels(size_t n)
    {
        unsigned char* p = static_cast<unsigned char*>(std::malloc(n));
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(40 * i);
        return p;
    }
    // GL name of a texture, to compare with what the fake has bound.
    GLuint Name(TextureID id) const { return GLuint(renderer->GetTexture(id)->m_name); }

    Renderer* renderer = nullptr;
    TextureID extra[4] = {-1, -1, -1, -1};  // IDs 3..6: base and bump stand-ins
};

}  // namespace scenetest
