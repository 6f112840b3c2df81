// The Renderer's texture upload: the shared upload of the texture library, driven by
// the demo's extension layer. Needs a current GL context and init_extensions() already
// run; the Renderer owns its context, so no GL state is saved around it.
#pragma once

#include <cstdint>

#include "gl/extensions.h"
#include "texture/upload.h"

// Uploads an image buffer into the texture already bound to `target`, whose
// parameters the caller has set. May replace pixels/width/height/components/format
// (when it resamples or decompresses) and internalFormat (compressed or 16-bit
// formats for DXT data); the buffer it leaves stays the caller's to free. A null
// buffer, a zero side or an unknown format kind uploads nothing. The unpack
// alignment is left at 1.
void upload_texture(GLenum target, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                    uint32_t& components, uint32_t& format, GLenum& internalFormat,
                    GLenum minFilter, uint32_t flags);

// Uploads `pixels` as level 0 and every smaller level down to 1 x 1, each made by
// halve_image from the one above it, through one work buffer. The caller's buffer
// is not changed. If the work buffer cannot be had, only level 0 is uploaded.
void build_mipmaps(GLenum target, const unsigned char* pixels, uint32_t width, uint32_t height,
                   GLenum internalFormat, GLenum externalFormat, uint32_t components,
                   uint32_t flags);
