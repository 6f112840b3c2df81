// Texture objects: one GL texture each, with its name, target, sampling parameters
// and, until it is uploaded, its pixels in memory (C allocator, owned).
//
// Texture2D gets pixels from a file, a caller's buffer or the spot generator;
// Texture3D from the attenuation-volume generator. Only the Renderer creates and
// destroys them. Destructors never delete GL names: Release() does, context current.
#pragma once

#include <cstdint>

#include "gl/extensions.h"
#include <spotlights/image.h>
#include "renderer/upload.h"

// Name of a texture that has none in GL yet (or any more).
constexpr int32_t TEXTURE_NO_NAME = -2;

class Texture {
public:
    // Frees the held pixels; never the GL name.
    virtual ~Texture();
    // Sends the held pixels to GL and frees them; false when none are held.
    virtual bool Upload() = 0;
    // Deletes the GL name, if any. Always true.
    virtual bool Release();
    // Binds to the active unit; false (and no call) when there is no GL name yet.
    virtual bool Bind();
    // Hook for a unit losing this texture; does nothing.
    virtual bool Unbind();

    // Stores the minification filter; magnification follows from it (GL_NEAREST for
    // GL_NEAREST and GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR otherwise).
    void SetFilter(GLenum minFilter);
    void SetWrap(GLenum wrapS, GLenum wrapT, GLenum wrapR);
    void SetInternalFormat(GLenum format);

    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Read by the Renderer and by tests; changed only through the operations above.
    int32_t m_name = TEXTURE_NO_NAME;
    GLenum m_target = 0;
    uint32_t m_flags = 0;  // TEXTURE_NORMAL_MAP
    GLenum m_minFilter = GL_LINEAR_MIPMAP_LINEAR;
    GLenum m_magFilter = GL_LINEAR;
    GLenum m_wrapS = GL_REPEAT;
    GLenum m_wrapT = GL_REPEAT;
    GLenum m_wrapR = GL_REPEAT;
    GLenum m_internalFormat = GL_RGB8;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_depth = 0;
    uint32_t m_components = 0;
    unsigned char* m_pixels = nullptr;  // until uploaded

protected:
    explicit Texture(GLenum target) : m_target(target) {}
    void FreePixels();
};

class Texture2D : public Texture {
public:
    Texture2D();
    bool Upload() override;

    // Frees any held pixels and loads the file through load_image; false (holding
    // nothing) when it does not load.
    bool Load(const char* path);
    // Takes over a malloc'd buffer of width * height * components bytes.
    void SetPixels(unsigned char* pixels, uint32_t width, uint32_t height, uint32_t components);
    // Circular cos^2 spot, size x size, one component. False for size 0 or when the
    // buffer cannot be allocated (nothing is held then).
    bool MakeSpot(uint32_t size);
    // Height map (1 or 3 components, plain pixels) to a 3-component normal map; false
    // and unchanged otherwise.
    bool MakeNormalMap();

    uint32_t m_format = IMAGE_PLAIN;  // image format word of the held pixels
};

class Texture3D : public Texture {
public:
    Texture3D();
    bool Upload() override;

    // Light direction scaled by distance attenuation, size^3 RGB texels. False for
    // size 0, a volume above IMAGE_MAX_BYTES, or a failed allocation.
    bool MakeAttenuation(uint32_t size);
};
