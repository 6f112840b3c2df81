// Texture upload: image buffers to mipmapped GL textures.
//
// The only file of the image library that calls GL. Sides are rounded to powers of
// two, DXT data goes to the driver compressed when it can take it (decompressed
// otherwise), and the mip levels come from the buffer, from 2x2 averaging, or not at
// all. Needs a current GL context and init_extensions() already run.
#pragma once

#include <cstdint>

#include "gl/extensions.h"

// Texture flag word, bit 0: the pixels are 3-byte normals, encoded (n + 1) * 127.5.
// The mip builder then averages directions instead of bytes.
enum : uint32_t { TEXTURE_NORMAL_MAP = 1 };

// Uploads an image buffer into the texture already bound to `target`, whose
// parameters the caller has set. May replace pixels/width/height/components/format
// (when it resamples or decompresses) and internalFormat (compressed or 16-bit
// formats for DXT data); the buffer it leaves stays the caller's to free. A null
// buffer, a zero side or an unknown format kind uploads nothing. The unpack
// alignment is left at 1.
void upload_texture(GLenum target, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                    uint32_t& components, uint32_t& format, GLenum& internalFormat,
                    GLenum minFilter, uint32_t flags);

// Power of two nearest to n; halfway (1.5 * 2^k) rounds up. 0 gives 1, and values
// from 2^31 up give 2^31 (the next power would not fit).
uint32_t nearest_power_of_two(uint32_t n);

// Uploads `pixels` as level 0 and every smaller level down to 1 x 1, each made by
// halve_image from the one above it, through one work buffer. The caller's buffer
// is not changed. If the work buffer cannot be had, only level 0 is uploaded.
void build_mipmaps(GLenum target, const unsigned char* pixels, uint32_t width, uint32_t height,
                   GLenum internalFormat, GLenum externalFormat, uint32_t components,
                   uint32_t flags);

// Next smaller mip level of `src` (width x height, sides 1 or even) into `dst`,
// which holds ((width + 1) / 2) x ((height + 1) / 2) texels. Plain texels are the
// rounded byte mean of 2x2; with TEXTURE_NORMAL_MAP the three bytes are the
// normalised mean direction (the first source texel when the directions cancel).
void halve_image(unsigned char* dst, const unsigned char* src, uint32_t width, uint32_t height,
                 uint32_t components, uint32_t flags);
