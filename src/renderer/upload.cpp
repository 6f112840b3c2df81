// The Renderer's side of the shared upload: the entry points and the compression flags
// of the extension layer, read at each upload (they are set once at start-up, and tests
// reload them between cases).
#include "renderer/upload.h"

namespace {

TextureUploadGl demo_gl()
{
    TextureUploadGl gl;
    gl.TexImage2D = glTexImage2D;
    gl.CompressedTexImage2D = glCompressedTexImage2DARB;
    gl.PixelStorei = glPixelStorei;
    gl.TexParameteri = glTexParameteri;
    gl.dxt = GL_ARB_texture_compression_supported && GL_EXT_texture_compression_s3tc_supported;
    return gl;
}

} // namespace

void upload_texture(GLenum target, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                    uint32_t& components, uint32_t& format, GLenum& internalFormat,
                    GLenum minFilter, uint32_t flags)
{
    upload_image(demo_gl(), target, pixels, width, height, components, format, internalFormat,
                 minFilter, flags);
}

void build_mipmaps(GLenum target, const unsigned char* pixels, uint32_t width, uint32_t height,
                   GLenum internalFormat, GLenum externalFormat, uint32_t components,
                   uint32_t flags)
{
    upload_with_mipmaps(demo_gl(), target, pixels, width, height, internalFormat, externalFormat,
                        components, flags);
}
