// The GL side of each block kind: its compressed internal formats, plain and sRGB, and the
// extension that offers them. A kind without a row here is never sent compressed (the
// upload decompresses it through the image library's table); a new kind is one row.
#pragma once

#include "texture/upload.h"

#include <cstddef>
#include <cstdint>

struct GlBlockFormat {
    uint32_t kind;              // IMAGE_DXT1, ...
    GLenum rgb;                 // for blocks delivered as 3 components
    GLenum rgba;                // for 4 components
    GLenum srgb;                // the sRGB twins of the two
    GLenum srgbAlpha;
    const char* extension;      // the extension that offers the plain formats
    int coreMajor, coreMinor;   // the GL version that has them without it; 0: none
    bool TextureUploadGl::*offered;  // the flag the caller sets when the driver has it
};

extern const GlBlockFormat GL_BLOCK_FORMATS[];
extern const size_t GL_BLOCK_FORMAT_COUNT;

// The row of a kind, or null for one the table does not know.
const GlBlockFormat* gl_block_format(uint32_t kind);

// The compressed internal format of `kind` for `components`, sRGB or not; 0 (GL_NONE) for
// a kind the table does not know.
GLenum gl_block_internal_format(uint32_t kind, uint32_t components, bool srgb = false);
