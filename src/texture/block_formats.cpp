// The table of GL block formats.
#include "texture/block_formats.h"

#include "spotlights/image.h"


const GlBlockFormat GL_BLOCK_FORMATS[] = {
    // kind, RGB, RGBA, sRGB, sRGB with alpha, extension, flag
    {IMAGE_DXT1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
     GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT,
     "GL_EXT_texture_compression_s3tc", &TextureUploadGl::dxt},
    {IMAGE_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
     GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT,
     "GL_EXT_texture_compression_s3tc", &TextureUploadGl::dxt},
    {IMAGE_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
     GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT,
     "GL_EXT_texture_compression_s3tc", &TextureUploadGl::dxt},
};

const size_t GL_BLOCK_FORMAT_COUNT = sizeof GL_BLOCK_FORMATS / sizeof GL_BLOCK_FORMATS[0];

const GlBlockFormat* gl_block_format(uint32_t kind)
{
    for (const GlBlockFormat& f : GL_BLOCK_FORMATS)
        if (f.kind == kind) return &f;
    return nullptr;
}

GLenum gl_block_internal_format(uint32_t kind, uint32_t components, bool srgb)
{
    const GlBlockFormat* f = gl_block_format(kind);
    if (!f) return 0;
    if (srgb) return components == 3 ? f->srgb : f->srgbAlpha;
    return components == 3 ? f->rgb : f->rgba;
}
