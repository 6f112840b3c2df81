// The upload of image buffers into GL textures, shared by the texture library and the
// demo's Renderer: power-of-two (and driver-limit) resampling, compressed or
// decompressed DXT data, stored or generated mip chains, and the 2x2 box filter for
// plain texels and normal maps.
//
// It calls GL only through the entry points it is given, so it needs no extension
// layer: the Renderer hands it the demo's loaded pointers, the library its own.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Texture flag word, bit 0: the pixels are 3-byte normals, encoded (n + 1) * 127.5.
// The mip builder then averages directions instead of bytes. Bit 1: the colour bytes
// (the first three of 3 or 4) are sRGB-encoded, and the mip builder averages them in
// linear light.
enum : uint32_t { TEXTURE_NORMAL_MAP = 1, TEXTURE_SRGB = 2 };

// The driver as the upload sees it.
struct TextureUploadGl {
    void (*TexImage2D)(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                       GLsizei height, GLint border, GLenum format, GLenum type,
                       const void* pixels) = nullptr;
    // Null when the driver takes no compressed textures.
    void (*CompressedTexImage2D)(GLenum target, GLint level, GLenum internalFormat,
                                 GLsizei width, GLsizei height, GLint border, GLsizei size,
                                 const void* data) = nullptr;
    void (*PixelStorei)(GLenum name, GLint value) = nullptr;
    void (*TexParameteri)(GLenum target, GLenum name, GLint value) = nullptr;
    bool dxt = false;        // S3TC blocks go up compressed (needs CompressedTexImage2D)
    bool rgtc = false;       // BC4 and BC5 blocks likewise
    bool bptc = false;       // BC6H and BC7 blocks likewise
    // GL_COMPRESSED_RGB_S3TC_DXT1_EXT is among them; without it DXT1 blocks of 3 components
    // are decompressed, since the RGBA variant would read some of their texels as clear.
    bool dxt1Rgb = true;
    // 1 and 2 components go up as GL_RED and GL_RG, for contexts without luminance (core
    // profiles); the texture's swizzle is the caller's to set.
    bool redGreen = false;
    uint32_t maxSide = 0;   // GL_MAX_TEXTURE_SIZE; 0 when not known
    // The demo's formats: two components are DU/DV offsets, decompressed DXT data takes
    // the 16-bit GL_RGB5 / GL_RGBA4. Otherwise two components are luminance and alpha
    // and decompressed data keeps the internal format it is given.
    bool demoFormats = true;
    // 3-component plain texels go up as GL_RGBA8 with alpha 255: drivers keep RGB8 in four
    // bytes a texel anyway, and RGBA data of that layout is a copy where RGB data is a
    // swizzle of every texel in the driver. internalFormat then becomes GL_RGBA8.
    bool rgbAsRgba = false;
    // Decompressed DXT colours as drivers decode them, the high bits of each 5- or 6-bit
    // field (and of DXT3's 4-bit alpha) replicated below them (31 gives 255); otherwise by
    // shifting (31 gives 248), as decompress_dxt does.
    bool driverDxtColours = false;
    // Sides are kept (reduced below maxSide by halving) instead of rounded to powers of
    // two: for drivers that take other sides.
    bool keepSides = false;
    // Colour goes up in the sRGB formats (GL_SRGB8_ALPHA8 for spread texels, the sRGB
    // S3TC formats for blocks; other plain formats are the caller's) and levels are built
    // with TEXTURE_SRGB. dxt should then be set only where the driver has sRGB S3TC.
    bool srgb = false;
    // Bytes the caller holds besides this upload (a cube map's faces made before it),
    // counted with the upload's own against the byte limit.
    uint64_t heldBytes = 0;
};

// One level as it goes to the driver.
struct PreparedLevel {
    uint32_t width = 0, height = 0;
    const unsigned char* texels = nullptr;  // texels or blocks
    size_t bytes = 0;
};

// Every level of a texture, made without a GL call (on any thread), to go to the driver
// later. Owns the buffers its levels point into.
struct PreparedTexture {
    uint32_t width = 0, height = 0;  // level 0
    uint32_t count = 0;              // levels made
    uint32_t full = 0;               // levels of a chain down to 1 x 1
    bool mipmapping = false;         // the texture samples its levels
    bool compressed = false;
    GLenum internalFormat = 0;
    GLenum pixelFormat = 0;          // of plain levels
    GLenum pixelType = GL_UNSIGNED_BYTE;  // of plain levels: GL_UNSIGNED_SHORT, GL_FLOAT too
    PreparedLevel levels[32];
    unsigned char* owned[2] = {nullptr, nullptr};

    PreparedTexture() = default;
    ~PreparedTexture();
    PreparedTexture(const PreparedTexture&) = delete;
    PreparedTexture& operator=(const PreparedTexture&) = delete;
};

// What upload_image does with an image, decided before it allocates anything.
struct UploadPlan {
    uint32_t width = 0, height = 0;  // level 0 as it goes to the driver
    bool decompress = false;         // DXT blocks decoded to texels first
    bool resample = false;           // level 0 resampled to the sides above
    bool spread = false;             // 3-byte texels spread to 4 through a buffer
    bool generate = false;           // levels built from level 0
    // The most the upload holds at once, the buffer it is given included.
    uint64_t peakBytes = 0;
};

// False, with `plan` untouched, for a zero side or component count or an unknown kind.
bool plan_upload(const TextureUploadGl& gl, uint32_t width, uint32_t height, uint32_t components,
                 uint32_t format, GLenum minFilter, UploadPlan& plan);

// "texture: needs N bytes, above the limit of M", M the thread's image_max_bytes().
std::string limit_refusal(uint64_t bytes);

// Why the calling thread's last upload_image uploaded nothing: "texture: needs N bytes,
// above the limit of M" when its plan's peak is above image_max_bytes(), or "out of
// memory".
const char* upload_failure_reason();

// The pixel format of plain texels of `components` (of any sample type): with demoFormats
// two components are the demo's DU/DV maps; redGreen gives GL_RED and GL_RG for one and
// two, otherwise luminance.
GLenum pixel_format_for(uint32_t components, bool demoFormats, bool redGreen);

// The sized internal format the texture library asks for plain 8-bit texels of
// `components` on this driver (red/green or luminance, sRGB or not).
GLenum sized_internal_format(const TextureUploadGl& gl, uint32_t components);

// upload_image without the upload: decompresses, resamples, builds and spreads as
// upload_image would, into `out`, which takes the buffer over (pixels is then null). On
// false the buffer stays the caller's (perhaps replaced, as upload_image says).
bool prepare_upload(const TextureUploadGl& gl, unsigned char*& pixels, uint32_t& width,
                    uint32_t& height, uint32_t& components, uint32_t& format,
                    GLenum internalFormat, GLenum minFilter, uint32_t flags, PreparedTexture& out);

// Sends every prepared level to the texture bound to `target` (a 2D texture or a cube
// map's face), with the unpack alignment at 1.
void send_levels(const TextureUploadGl& gl, GLenum target, const PreparedTexture& t);

// Bytes of an image's buffer as BUFFER LAYOUT of <spotlights/image.h> gives it: blocks
// or texels (of the format's sample type), with the stored chain when format has
// IMAGE_MIPMAPS.
uint64_t image_buffer_bytes(uint32_t width, uint32_t height, uint32_t components, uint32_t format);

// GL_TEXTURE_MAX_LEVEL at the last level of a mipmapping texture whose chain stops above
// 1 x 1.
void end_chain(const TextureUploadGl& gl, GLenum target, const PreparedTexture& t);

// Side a texture gets for an image side: fitted_side, or with keepSides the side itself,
// halved while above maxSide.
uint32_t texture_side(const TextureUploadGl& gl, uint32_t side);

// sRGB bytes to linear light in 16 bits, and back (rounded), by table.
struct SrgbTables {
    uint16_t toLinear[256];
    unsigned char toSrgb[65536];
};
const SrgbTables& srgb_tables();

// Whether the sRGB mip filter and the premultiplying of four-byte texels may take their
// AVX-512 loops where the processor runs them (with byte permutes); the other loops
// write the same bytes, and tests compare them. Allowed by default.
void texel_vector_loops_use(bool allowed);

// Colour of `count` texels of 2 or 4 components multiplied by their alpha (the last
// byte), rounded; with srgb in linear light, the colour bytes being sRGB-encoded.
void premultiply_alpha(unsigned char* texels, size_t count, uint32_t components, bool srgb);

// Uploads an image buffer into the texture bound to `target`, whose filters and wrap
// the caller has set. May replace pixels/width/height/components/format (when it
// resamples or decompresses) and internalFormat (compressed or 16-bit formats for DXT
// data); the buffer it leaves stays the caller's to free. A null buffer, a zero side,
// an unknown format kind, a failed resampling or a plan whose peak is above the calling
// thread's image_max_bytes() uploads nothing (upload_failure_reason says which). With a mipmapping
// minFilter, a chain that stops above 1 x 1 gets GL_TEXTURE_MAX_LEVEL at its last
// level. The unpack alignment is left at 1. Returns the number of levels uploaded. It
// is prepare_upload, send_levels and end_chain; `pixels` is then the buffer level 0 came
// from.
uint32_t upload_image(const TextureUploadGl& gl, GLenum target, unsigned char*& pixels,
                      uint32_t& width, uint32_t& height, uint32_t& components, uint32_t& format,
                      GLenum& internalFormat, GLenum minFilter, uint32_t flags);

// Uploads `pixels` as level 0 and every smaller level down to 1 x 1, each made by
// halve_image from the one above it, through one work buffer. The caller's buffer is
// not changed. If the work buffer cannot be had, only level 0 is uploaded. Returns the
// number of levels uploaded.
uint32_t upload_with_mipmaps(const TextureUploadGl& gl, GLenum target,
                             const unsigned char* pixels, uint32_t width, uint32_t height,
                             GLenum internalFormat, GLenum externalFormat, uint32_t components,
                             uint32_t flags);

// `texels` 3-byte texels to 4 bytes each, alpha 255. The portable loop gives the same
// bytes as the vector one the first picks when the processor has it.
void rgb_to_rgba(unsigned char* dst, const unsigned char* src, size_t texels);
void rgb_to_rgba_portable(unsigned char* dst, const unsigned char* src, size_t texels);

// Side a texture gets for an image side: the nearest power of two, halved while above
// maxSide (0: no limit).
uint32_t fitted_side(uint32_t side, uint32_t maxSide);

// Whether upload_image sends this DXT kind of `components` to the driver compressed, for
// an image whose sides it keeps.
bool driver_takes_blocks(const TextureUploadGl& gl, uint32_t kind, uint32_t components);

// Power of two nearest to n; halfway (1.5 * 2^k) rounds up. 0 gives 1, and values
// from 2^31 up give 2^31 (the next power would not fit).
uint32_t nearest_power_of_two(uint32_t n);

// Next smaller mip level of `src` (width x height) into `dst`, which holds GL's next
// level of max(width / 2, 1) x max(height / 2, 1) texels; an odd side's last column or
// row is left out of the means. Plain texels are the
// rounded byte mean of 2x2; with TEXTURE_NORMAL_MAP the three bytes are the
// normalised mean direction (the first source texel when the directions cancel).
void halve_image(unsigned char* dst, const unsigned char* src, uint32_t width, uint32_t height,
                 uint32_t components, uint32_t flags);

// Height map (plain pixels of 1 or 3 components; colour is reduced to grey first) to a
// 3-component normal map through a 3 x 3 window with clamped borders. False, with the
// image untouched, for anything else or when memory runs out.
bool height_map_to_normals(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                           uint32_t& components, uint32_t format);
