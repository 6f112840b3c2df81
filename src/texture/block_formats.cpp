// The table of GL block formats.
#include "texture/block_formats.h"

#include "spotlights/image.h"


// Maps an image block kind to the GL enums used to upload its blocks still compressed. Each row
// also carries what a caller needs to decide whether the driver takes the format: an extension
// name, a core version and a pointer to the TextureUploadGl flag. gl_block_format finds the row,
// and gl_block_internal_format builds on it to pick one of the four format columns. The data is
// constant, so lookups share no mutable state and can come in any order.
const GlBlockFormat GL_BLOCK_FORMATS[] = {
    // kind, RGB, RGBA, sRGB, sRGB with alpha, extension, core version, flag. The kinds of
    // fewer components (BC4 1, BC5 3) and without sRGB twins name their one format in
    // every column.
    {IMAGE_DXT1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
     GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT,
     "GL_EXT_texture_compression_s3tc", 0, 0, &TextureUploadGl::dxt},
    {IMAGE_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
     GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT,
     "GL_EXT_texture_compression_s3tc", 0, 0, &TextureUploadGl::dxt},
    {IMAGE_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
     GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT,
     "GL_EXT_texture_compression_s3tc", 0, 0, &TextureUploadGl::dxt},
    {IMAGE_BC4, GL_COMPRESSED_RED_RGTC1, GL_COMPRESSED_RED_RGTC1, GL_COMPRESSED_RED_RGTC1,
     GL_COMPRESSED_RED_RGTC1, "GL_ARB_texture_compression_rgtc", 3, 0, &TextureUploadGl::rgtc},
    {IMAGE_BC4_SIGNED, GL_COMPRESSED_SIGNED_RED_RGTC1, GL_COMPRESSED_SIGNED_RED_RGTC1,
     GL_COMPRESSED_SIGNED_RED_RGTC1, GL_COMPRESSED_SIGNED_RED_RGTC1, "GL_ARB_texture_compression_rgtc", 3, 0,
     &TextureUploadGl::rgtc},
    {IMAGE_BC5, GL_COMPRESSED_RG_RGTC2, GL_COMPRESSED_RG_RGTC2, GL_COMPRESSED_RG_RGTC2, GL_COMPRESSED_RG_RGTC2,
     "GL_ARB_texture_compression_rgtc", 3, 0, &TextureUploadGl::rgtc},
    {IMAGE_BC5_SIGNED, GL_COMPRESSED_SIGNED_RG_RGTC2, GL_COMPRESSED_SIGNED_RG_RGTC2,
     GL_COMPRESSED_SIGNED_RG_RGTC2, GL_COMPRESSED_SIGNED_RG_RGTC2, "GL_ARB_texture_compression_rgtc", 3, 0,
     &TextureUploadGl::rgtc},
    {IMAGE_BC6H, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT_ARB, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT_ARB,
     GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT_ARB, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT_ARB,
     "GL_ARB_texture_compression_bptc", 4, 2, &TextureUploadGl::bptc},
    {IMAGE_BC6H_SIGNED, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT_ARB, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT_ARB,
     GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT_ARB, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT_ARB,
     "GL_ARB_texture_compression_bptc", 4, 2, &TextureUploadGl::bptc},
    {IMAGE_BC7, GL_COMPRESSED_RGBA_BPTC_UNORM_ARB, GL_COMPRESSED_RGBA_BPTC_UNORM_ARB,
     GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM_ARB, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM_ARB,
     "GL_ARB_texture_compression_bptc", 4, 2, &TextureUploadGl::bptc},
};

// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it in other files.
const size_t GL_BLOCK_FORMAT_COUNT = sizeof GL_BLOCK_FORMATS / sizeof GL_BLOCK_FORMATS[0];

// The returned pointer refers to the static table, so it stays valid for the whole run and must
// not be freed.
const GlBlockFormat* gl_block_format(uint32_t kind)
{
    for (const GlBlockFormat& f : GL_BLOCK_FORMATS)
        if (f.kind == kind) return &f;
    return nullptr;
}

// For IMAGE_DXT1 with sRGB, 3 components give GL_COMPRESSED_SRGB_S3TC_DXT1_EXT and 4 give the form
// with alpha.
GLenum gl_block_internal_format(uint32_t kind, uint32_t components, bool srgb)
{
    const GlBlockFormat* f = gl_block_format(kind);
    if (!f) return 0;
    // Every count other than 3 takes the alpha column. That suits BC4 and BC5 with 1 or 2
    // components, whose columns are all equal; for them srgb changes nothing either.
    if (srgb) return components == 3 ? f->srgb : f->srgbAlpha;
    return components == 3 ? f->rgb : f->rgba;
}
