// Texture upload with mipmaps: power-of-two resampling, compressed or decompressed
// DXT data, stored or generated mip chains, and the 2x2 box filter for plain texels
// and for normal maps.
//
// GL is reached only through the TextureUploadGl it is handed. Every size product is
// computed in size_t, so sides up to IMAGE_MAX_SIDE never overflow.
#include "texture/upload.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "image/cpu.h"
#include "image/dxt.h"
#include "image/filters.h"
#include "image/levels.h"
#include "image/image.h"
#include "image/limits.h"
#include "image/normals_sse2.h"
#include "core/vector3.h"
#include "texture/block_formats.h"

namespace {

size_t plain_level_bytes(uint32_t width, uint32_t height, uint32_t components)
{
    return size_t(width) * height * components;
}

GLenum pixel_format_for(uint32_t components, bool demoFormats, bool redGreen)
{
    switch (components) {
    case 1: return redGreen ? GL_RED : GL_LUMINANCE;
    case 2:
        if (demoFormats) return GL_DUDV_ATI;  // the demo's are DU/DV maps
        return redGreen ? GL_RG : GL_LUMINANCE_ALPHA;
    case 4: return GL_RGBA;
    default: return GL_RGB;
    }
}


// Levels of a stored chain, from width x height down to and including 1 x 1.
uint32_t upload_compressed_levels(const TextureUploadGl& gl, GLenum target,
                                  const unsigned char* data, uint32_t width, uint32_t height,
                                  uint32_t kind, GLenum internalFormat, bool wholeChain)
{
    for (GLint level = 0;; ++level) {
        uint64_t bytes = dxt_level_bytes(width, height, kind);
        gl.CompressedTexImage2D(target, level, internalFormat, GLsizei(width), GLsizei(height),
                                0, GLsizei(bytes), data);
        if (!wholeChain || (width == 1 && height == 1)) return uint32_t(level) + 1;
        data += bytes;
        width = next_level(width);
        height = next_level(height);
    }
}

// Where plain levels go: to the driver as they are, or first spread from 3 to 4 bytes a
// texel into `rgba` (sized for level 0) when the driver is to get RGBA.
struct PlainLevels {
    const TextureUploadGl& gl;
    GLenum target;
    GLenum internalFormat;
    GLenum pixelFormat;
    unsigned char* rgba;

    void send(GLint level, uint32_t width, uint32_t height, const unsigned char* texels) const
    {
        GLenum format = pixelFormat;
        if (rgba) {
            rgb_to_rgba(rgba, texels, size_t(width) * height);
            texels = rgba;
            format = GL_RGBA;
        }
        gl.TexImage2D(target, level, GLint(internalFormat), GLsizei(width), GLsizei(height), 0,
                      format, GL_UNSIGNED_BYTE, texels);
    }
};

uint32_t upload_plain_chain(const PlainLevels& out, const unsigned char* data, uint32_t width,
                            uint32_t height, uint32_t components)
{
    for (GLint level = 0;; ++level) {
        out.send(level, width, height, data);
        if (width == 1 && height == 1) return uint32_t(level) + 1;
        data += plain_level_bytes(width, height, components);
        width = next_level(width);
        height = next_level(height);
    }
}

bool mipmapping(GLenum minFilter) { return minFilter != GL_NEAREST && minFilter != GL_LINEAR; }

// 2x2 rounded byte mean; dx/dy are 0 along a side of 1, so each texel counts twice.
// One output row where both neighbours exist; a fixed texel size lets the compiler
// unroll and vectorise the channels.
template <uint32_t N>
void halve_plain_row(unsigned char* dst, const unsigned char* a, const unsigned char* c,
                     uint32_t outWidth)
{
    for (uint32_t x = 0; x < outWidth; ++x, a += 2 * N, c += 2 * N, dst += N) {
        for (uint32_t k = 0; k < N; ++k) {
            dst[k] = (unsigned char)((a[k] + a[k + N] + c[k] + c[k + N] + 2) >> 2);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Rounded means of two 3-byte texel pairs of rows p and q, in the first six 16-bit lanes.
__attribute__((target("ssse3"))) inline __m128i mean_of_two_rgb(const unsigned char* p,
                                                                const unsigned char* q)
{
    const __m128i left = _mm_setr_epi8(0, -1, 1, -1, 2, -1, 6, -1, 7, -1, 8, -1, -1, -1, -1, -1);
    const __m128i right = _mm_setr_epi8(3, -1, 4, -1, 5, -1, 9, -1, 10, -1, 11, -1, -1, -1, -1, -1);
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i sum = _mm_add_epi16(_mm_shuffle_epi8(x, left), _mm_shuffle_epi8(x, right));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_shuffle_epi8(y, left), _mm_shuffle_epi8(y, right)));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

// The 3-byte row with SSSE3, four output texels a step: each 16-byte load holds two
// pairs of source texels, shuffled apart into left and right 16-bit lanes. Returns how
// many texels it wrote; it reads no byte past the texels it averages plus 4, so it stops
// five short of the row's end.
__attribute__((target("ssse3"))) uint32_t halve_rgb_row_ssse3(unsigned char* dst,
                                                              const unsigned char* a,
                                                              const unsigned char* c,
                                                              uint32_t outWidth)
{
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    uint32_t x = 0;
    for (; x + 5 <= outWidth; x += 4, a += 24, c += 24, dst += 12) {
        const __m128i means = _mm_packus_epi16(mean_of_two_rgb(a, c), mean_of_two_rgb(a + 12, c + 12));
        const __m128i bytes = _mm_shuffle_epi8(means, pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bytes);
        const int last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
        std::memcpy(dst + 8, &last, 4);
    }
    return x;
}
#endif

void halve_plain(unsigned char* dst, const unsigned char* src, uint32_t outWidth,
                 uint32_t outHeight, uint32_t components, size_t dx, size_t dy, size_t srcStride)
{
    const size_t rowBytes = size_t(outWidth) * components;
    for (uint32_t j = 0; j < outHeight; ++j) {
        const unsigned char* a = src + size_t(j) * 2 * srcStride;
        const unsigned char* c = a + dy;
        if (dx == components) {
            // The common case: both neighbours exist.
            switch (components) {
            case 1: halve_plain_row<1>(dst, a, c, outWidth); break;
            case 2: halve_plain_row<2>(dst, a, c, outWidth); break;
            case 3: {
                uint32_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
                if (cpu_has_ssse3()) done = halve_rgb_row_ssse3(dst, a, c, outWidth);
#endif
                halve_plain_row<3>(dst + size_t(done) * 3, a + size_t(done) * 6,
                                   c + size_t(done) * 6, outWidth - done);
                break;
            }
            case 4: halve_plain_row<4>(dst, a, c, outWidth); break;
            default:
                for (size_t o = 0, i = 0; o < rowBytes; o += components, i += 2 * components) {
                    for (uint32_t k = 0; k < components; ++k) {
                        dst[o + k] = (unsigned char)((a[i + k] + a[i + k + components] +
                                                      c[i + k] + c[i + k + components] + 2) >> 2);
                    }
                }
            }
        } else {
            for (size_t o = 0; o < rowBytes; ++o) {
                dst[o] = (unsigned char)((2 * a[o] + 2 * c[o] + 2) >> 2);
            }
        }
        dst += rowBytes;
    }
}

// Normalised mean of four encoded normals. s = sum of the four bytes - 510 is the sum
// of the decoded components scaled by 127.5.
inline void halve_normal_texel(unsigned char* dst, const unsigned char* a, const unsigned char* c, size_t dx)
{
    int32_t s0 = a[0] + a[dx + 0] + c[0] + c[dx + 0] - 510;
    int32_t s1 = a[1] + a[dx + 1] + c[1] + c[dx + 1] - 510;
    int32_t s2 = a[2] + a[dx + 2] + c[2] + c[dx + 2] - 510;
    float q = float(int64_t(s0) * s0 + int64_t(s1) * s1 + int64_t(s2) * s2);
    if (q == 0.0f) {
        // The four directions cancel: there is no mean direction to keep.
        dst[0] = a[0];
        dst[1] = a[1];
        dst[2] = a[2];
        return;
    }
    double r = fast_rsqrt(q);
    dst[0] = (unsigned char)((s0 * r + 1.0) * 127.5);
    dst[1] = (unsigned char)((s1 * r + 1.0) * 127.5);
    dst[2] = (unsigned char)((s2 * r + 1.0) * 127.5);
}

void halve_normals(unsigned char* dst, const unsigned char* src, uint32_t outWidth,
                   uint32_t outHeight, uint32_t components, size_t dx, size_t dy,
                   size_t srcStride)
{
    const size_t step = dx ? 2 * size_t(components) : components;
    for (uint32_t j = 0; j < outHeight; ++j) {
        const unsigned char* a = src + size_t(j) * 2 * srcStride;
        const unsigned char* c = a + dy;
        // The vector loop takes blocks of two texels side by side.
        const size_t done = dx ? halve_normals_sse2(dst, a, c, outWidth) : 0;
        a += done * step;
        c += done * step;
        dst += done * 3;
        for (size_t i = done; i < outWidth; ++i, a += step, c += step, dst += 3)
            halve_normal_texel(dst, a, c, dx);
    }
}

} // namespace

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Sixteen texels a step: three 16-byte loads hold them, each output vector takes the
// twelve bytes of four texels and spreads them over sixteen with the alpha bytes set.
// Returns how many texels it wrote; it reads no byte past them.
__attribute__((target("ssse3"))) size_t rgb_to_rgba_ssse3(unsigned char* dst,
                                                          const unsigned char* src,
                                                          size_t texels)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    size_t i = 0;
    for (; i + 16 <= texels; i += 16, src += 48, dst += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i quads[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(c, b, 8),
                                  _mm_srli_si128(c, 4)};
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k),
                             _mm_or_si128(_mm_shuffle_epi8(quads[k], spread), alpha));
        }
    }
    return i;
}

} // namespace
#endif

void rgb_to_rgba_portable(unsigned char* dst, const unsigned char* src, size_t texels)
{
    for (size_t i = 0; i < texels; ++i, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

void rgb_to_rgba(unsigned char* dst, const unsigned char* src, size_t texels)
{
    size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_ssse3()) done = rgb_to_rgba_ssse3(dst, src, texels);
#endif
    rgb_to_rgba_portable(dst + 4 * done, src + 3 * done, texels - done);
}

uint32_t fitted_side(uint32_t side, uint32_t maxSide)
{
    uint32_t pot = nearest_power_of_two(side);
    if (maxSide != 0) {
        while (pot > maxSide && pot > 1) pot /= 2;
    }
    return pot;
}

bool driver_takes_blocks(const TextureUploadGl& gl, uint32_t kind, uint32_t components)
{
    // A driver that advertises the extension without exporting the entry point is
    // treated as one without it: the data is decompressed instead.
    const GlBlockFormat* f = gl_block_format(kind);
    if (!f || !(gl.*f->offered) || gl.CompressedTexImage2D == nullptr) return false;
    // Only a kind with a format of its own for 3 components needs it listed.
    return gl.dxt1_rgb || f->rgb == f->rgba || components != 3;
}

uint32_t nearest_power_of_two(uint32_t n)
{
    if (n <= 1) return 1;
    if (n >= 0x80000000u) return 0x80000000u;
    uint32_t high = 0x80000000u;
    while (!(n & high)) high >>= 1;
    return (n & (high >> 1)) ? high << 1 : high;
}

void halve_image(unsigned char* dst, const unsigned char* src, uint32_t width, uint32_t height,
                 uint32_t components, uint32_t flags)
{
    if (!dst || !src || width == 0 || height == 0 || components == 0) return;
    const uint32_t outWidth = (width + 1) / 2;
    const uint32_t outHeight = (height + 1) / 2;
    const size_t srcStride = size_t(width) * components;
    const size_t dx = width > 1 ? components : 0;
    const size_t dy = height > 1 ? srcStride : 0;
    // Normal maps are 3-byte texels; any other count is averaged as plain bytes.
    if ((flags & TEXTURE_NORMAL_MAP) && components == 3) {
        halve_normals(dst, src, outWidth, outHeight, components, dx, dy, srcStride);
    } else {
        halve_plain(dst, src, outWidth, outHeight, components, dx, dy, srcStride);
    }
}

namespace {

uint32_t upload_generated_chain(const PlainLevels& out, const unsigned char* pixels,
                                uint32_t width, uint32_t height, uint32_t components,
                                uint32_t flags)
{
    out.send(0, width, height, pixels);
    if (width <= 1 && height <= 1) return 1;

    // Every smaller level fits behind the previous one in a buffer the size of level 0.
    unsigned char* work =
        static_cast<unsigned char*>(std::malloc(plain_level_bytes(width, height, components)));
    if (!work) return 1;
    const unsigned char* current = pixels;
    unsigned char* next = work;
    uint32_t levels = 1;
    for (GLint level = 1; width > 1 || height > 1; ++level) {
        halve_image(next, current, width, height, components, flags);
        width = next_level(width);
        height = next_level(height);
        out.send(level, width, height, next);
        ++levels;
        current = next;
        next += plain_level_bytes(width, height, components);
    }
    std::free(work);
    return levels;
}

} // namespace

uint32_t upload_with_mipmaps(const TextureUploadGl& gl, GLenum target,
                             const unsigned char* pixels, uint32_t width, uint32_t height,
                             GLenum internalFormat, GLenum externalFormat, uint32_t components,
                             uint32_t flags)
{
    const PlainLevels out{gl, target, internalFormat, externalFormat, nullptr};
    return upload_generated_chain(out, pixels, width, height, components, flags);
}

namespace {

thread_local std::string t_uploadFailure;

uint32_t fail(const char* reason)
{
    t_uploadFailure = reason;
    return 0;
}

// Bytes of the buffer an image arrives in: its blocks or texels, with its stored chain.
uint64_t image_bytes(uint32_t width, uint32_t height, uint32_t components, uint32_t format)
{
    const uint32_t kind = image_kind(format);
    const bool chain = (format & IMAGE_MIPMAPS) != 0;
    if (kind == IMAGE_PLAIN) {
        return chain ? uint64_t(mip_chain_size(width, height, components))
                     : uint64_t(width) * height * components;
    }
    uint64_t bytes = 0;
    for (uint32_t w = width, h = height;; w = next_level(w), h = next_level(h)) {
        bytes += dxt_level_bytes(w, h, kind);
        if (!chain || (w == 1 && h == 1)) return bytes;
    }
}

} // namespace

const char* upload_failure_reason() { return t_uploadFailure.c_str(); }

bool plan_upload(const TextureUploadGl& gl, uint32_t width, uint32_t height, uint32_t components,
                 uint32_t format, GLenum minFilter, UploadPlan& plan)
{
    const uint32_t kind = image_kind(format);
    if (width == 0 || height == 0 || components == 0) return false;
    if (kind != IMAGE_PLAIN && !block_kind(kind)) return false;
    plan = UploadPlan();
    plan.width = fitted_side(width, gl.max_side);
    plan.height = fitted_side(height, gl.max_side);
    plan.resample = plan.width != width || plan.height != height;
    // Blocks cannot be resampled, so DXT data with other sides is decompressed first.
    plan.decompress = kind != IMAGE_PLAIN && (plan.resample || !driver_takes_blocks(gl, kind, components));
    const bool plain = kind == IMAGE_PLAIN || plan.decompress;
    const bool storedChain = (format & IMAGE_MIPMAPS) != 0 && !plan.resample;
    plan.spread = plain && gl.rgbAsRgba && components == 3;
    plan.generate = plain && !storedChain && mipmapping(minFilter) &&
                    (plan.width > 1 || plan.height > 1);

    // What is held at once, step by step: the arriving buffer beside the decompressed
    // chain, that beside its resampled level 0, then beside the spread and work buffers.
    uint64_t held = image_bytes(width, height, components, format);
    uint64_t peak = held;
    if (plan.decompress) {
        const uint64_t decoded = mip_chain_size(width, height, components);
        peak = held + decoded;
        held = decoded;
    }
    const uint64_t level0 = uint64_t(plan.width) * plan.height * components;
    if (plan.resample) {
        peak = held + level0 > peak ? held + level0 : peak;
        held = level0;
    }
    uint64_t extra = 0;
    if (plan.spread) extra += uint64_t(plan.width) * plan.height * 4;
    if (plan.generate) extra += level0;
    plan.peakBytes = held + extra > peak ? held + extra : peak;
    return true;
}

uint32_t upload_image(const TextureUploadGl& gl, GLenum target, unsigned char*& pixels,
                      uint32_t& width, uint32_t& height, uint32_t& components, uint32_t& format,
                      GLenum& internalFormat, GLenum minFilter, uint32_t flags)
{
    t_uploadFailure.clear();
    // The layout of an unknown kind is unknown too, so nothing of it is read.
    const uint32_t given = image_kind(format);
    if (pixels && given != IMAGE_PLAIN && !block_kind(given)) {
        t_uploadFailure = "block kind " + std::to_string(given) + " is not one the image library knows";
        return 0;
    }
    UploadPlan plan;
    if (!pixels || !plan_upload(gl, width, height, components, format, minFilter, plan)) {
        return fail("nothing to upload");
    }
    if (!image_bytes_allowed(plan.peakBytes)) {
        t_uploadFailure = "texture: needs " + std::to_string(plan.peakBytes) +
                          " bytes, above the limit of " + std::to_string(image_max_bytes());
        return 0;
    }
    uint32_t kind = image_kind(format);
    if (plan.decompress) {
        const DxtExpansion expansion = gl.driverDxtColours ? DXT_REPLICATE : DXT_SHIFT;
        if (decompress_dxt_as(pixels, width, height, components, format, expansion) != IMAGE_OK) {
            return fail("out of memory");
        }
        kind = IMAGE_PLAIN;
        if (gl.demo_formats) internalFormat = components == 4 ? GL_RGBA4 : GL_RGB5;  // the depth of DXT colours
    }
    if (plan.resample) {
        resize_image(pixels, width, height, components, plan.width, plan.height, RESIZE_BILINEAR);
        if (width != plan.width || height != plan.height) return fail("out of memory");
        // A stored chain belonged to the old sides; levels are generated again if needed.
        format &= ~IMAGE_MIPMAPS;
    }

    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum pixelFormat = pixel_format_for(components, gl.demo_formats, gl.red_green);
    const bool storedChain = (format & IMAGE_MIPMAPS) != 0;

    uint32_t levels = 0;
    if (kind != IMAGE_PLAIN) {
        internalFormat = gl_block_internal_format(kind, components);
        levels = upload_compressed_levels(gl, target, pixels, width, height, kind,
                                          internalFormat, storedChain);
    } else {
        unsigned char* rgba = nullptr;
        if (plan.spread) {
            internalFormat = GL_RGBA8;
            // Without this buffer the driver spreads the texels itself: slower, the same
            // texture.
            rgba = static_cast<unsigned char*>(std::malloc(plain_level_bytes(width, height, 4)));
        }
        const PlainLevels out{gl, target, internalFormat, pixelFormat, rgba};
        if (storedChain) {
            levels = upload_plain_chain(out, pixels, width, height, components);
        } else if (!mipmapping(minFilter)) {
            out.send(0, width, height, pixels);
            levels = 1;
        } else {
            levels = upload_generated_chain(out, pixels, width, height, components, flags);
        }
        std::free(rgba);
    }

    // Levels that stop above 1 x 1 would leave a mipmapping texture incomplete, which
    // samples as black: the chain ends where the data does.
    if (mipmapping(minFilter) && levels < level_count(width, height)) {
        gl.TexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(levels) - 1);
    }
    return levels;
}

bool height_map_to_normals(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                           uint32_t& components, uint32_t format)
{
    // Blocks or a stored chain are not a height map the filter could read.
    if (!pixels || format != IMAGE_PLAIN) return false;
    if (components != 1 && components != 3) return false;
    if (components == 3 && convert_to_grey(pixels, width, height, components) != IMAGE_OK) {
        return false;
    }
    const uint32_t w = width;
    const uint32_t h = height;
    filter_image(pixels, width, height, components, height_to_normal, 1, 1, 1, 1, BORDER_CLAMP,
                 w, h, 3, 0);
    return components == 3;  // false: the filter could not allocate
}
