// KTX 1 and KTX 2 texture files: 2D textures with their mip chains, cube maps and arrays,
// of 8-bit pixels or of the DXT and BC block kinds, KTX 2 levels also Zstandard- or
// zlib-supercompressed.
//
// The header names the format (a GL internal format and pixel format, or a Vulkan format),
// the sides, layers, faces and levels; the images then go through the same delivery as a
// DDS file's (image_set.h), so the same blocks give the same bytes. Volumes, formats with
// other samples (float, 16-bit, ETC, ASTC, PVRTC) and Basis Universal payloads are refused
// with a reason naming them. Every size is checked against the limits before a level is
// inflated or anything allocated; an inflated level must be exactly the size its sides give.
#include "image/decode.h"
#include "image/failure.h"
#include <spotlights/image.h>
#include "image/image_set.h"
#include "image/levels.h"
#include "image/limits.h"

#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The formats read, by KTX 1's GL internal format and KTX 2's Vulkan format (0: none).
struct KtxFormat {
    uint32_t gl, vk;
    const char* name;
    uint32_t kind;
    bool srgb;
    uint32_t components;  // delivered; for DXT1 with alpha 4
    StoredPixels plain;
};

constexpr StoredPixels P(uint32_t bytes, uint32_t components, int8_t r, int8_t g, int8_t b, int8_t a)
{
    StoredPixels p;
    p.bytes = bytes;
    p.components = components;
    p.offset[0] = r;
    p.offset[1] = g;
    p.offset[2] = b;
    p.offset[3] = a;
    return p;
}
constexpr StoredPixels NONE = P(0, 0, 0, 0, 0, 0);
constexpr StoredPixels R = P(1, 1, 0, -1, -1, -1);
constexpr StoredPixels RG = P(2, 3, 0, 1, -1, -1);
constexpr StoredPixels RGB = P(3, 3, 0, 1, 2, -1);
constexpr StoredPixels BGR = P(3, 3, 2, 1, 0, -1);
constexpr StoredPixels RGBA = P(4, 4, 0, 1, 2, 3);
constexpr StoredPixels BGRA = P(4, 4, 2, 1, 0, 3);
constexpr StoredPixels LA = P(2, 2, 0, 1, -1, -1);

constexpr StoredPixels floats(uint32_t sample, uint32_t components)
{
    StoredPixels p = P(sample * components, components, 0, 1, 2, components == 4 ? 3 : -1);
    p.sample = sample;
    return p;
}

const KtxFormat FORMATS[] = {
    {0x83F0, 131, "BC1 RGB", IMAGE_DXT1, false, 3, NONE},
    {0x8C4C, 132, "BC1 RGB sRGB", IMAGE_DXT1, true, 3, NONE},
    {0x83F1, 133, "BC1 RGBA", IMAGE_DXT1, false, 4, NONE},
    {0x8C4D, 134, "BC1 RGBA sRGB", IMAGE_DXT1, true, 4, NONE},
    {0x83F2, 135, "BC2", IMAGE_DXT3, false, 4, NONE},
    {0x8C4E, 136, "BC2 sRGB", IMAGE_DXT3, true, 4, NONE},
    {0x83F3, 137, "BC3", IMAGE_DXT5, false, 4, NONE},
    {0x8C4F, 138, "BC3 sRGB", IMAGE_DXT5, true, 4, NONE},
    {0x8DBB, 139, "BC4", IMAGE_BC4, false, 0, NONE},
    {0x8DBC, 140, "BC4 signed", IMAGE_BC4_SIGNED, false, 0, NONE},
    {0x8DBD, 141, "BC5", IMAGE_BC5, false, 0, NONE},
    {0x8DBE, 142, "BC5 signed", IMAGE_BC5_SIGNED, false, 0, NONE},
    {0x8E8F, 143, "BC6H", IMAGE_BC6H, false, 0, NONE},
    {0x8E8E, 144, "BC6H signed", IMAGE_BC6H_SIGNED, false, 0, NONE},
    {0x8E8C, 145, "BC7", IMAGE_BC7, false, 0, NONE},
    {0x8E8D, 146, "BC7 sRGB", IMAGE_BC7, true, 0, NONE},
    // Plain: KTX 1 reads them by pixel format (below), KTX 2 by these codes.
    {0, 9, "R8", IMAGE_PLAIN, false, 0, R},
    {0, 15, "R8 sRGB", IMAGE_PLAIN, true, 0, R},
    {0, 16, "R8G8", IMAGE_PLAIN, false, 0, RG},
    {0, 22, "R8G8 sRGB", IMAGE_PLAIN, true, 0, RG},
    {0, 23, "R8G8B8", IMAGE_PLAIN, false, 0, RGB},
    {0, 29, "R8G8B8 sRGB", IMAGE_PLAIN, true, 0, RGB},
    {0, 30, "B8G8R8", IMAGE_PLAIN, false, 0, BGR},
    {0, 36, "B8G8R8 sRGB", IMAGE_PLAIN, true, 0, BGR},
    {0, 37, "R8G8B8A8", IMAGE_PLAIN, false, 0, RGBA},
    {0, 43, "R8G8B8A8 sRGB", IMAGE_PLAIN, true, 0, RGBA},
    {0, 44, "B8G8R8A8", IMAGE_PLAIN, false, 0, BGRA},
    {0, 50, "B8G8R8A8 sRGB", IMAGE_PLAIN, true, 0, BGRA},
    {0, 97, "R16G16B16A16 float", IMAGE_PLAIN, false, 0, floats(2, 4)},
    {0, 109, "R32G32B32A32 float", IMAGE_PLAIN, false, 0, floats(4, 4)},
};

// KTX 1 plain pixels of unsigned bytes, by GL pixel format.
struct GlPixels {
    uint32_t glFormat;
    StoredPixels plain;
};
const GlPixels GL_PIXELS[] = {
    {0x1903, R},   // GL_RED
    {0x1909, R},   // GL_LUMINANCE
    {0x8227, RG},  // GL_RG
    {0x190A, LA},  // GL_LUMINANCE_ALPHA
    {0x1907, RGB}, {0x80E0, BGR}, {0x1908, RGBA}, {0x80E1, BGRA},
};
// GL internal formats that say a plain KTX 1 file is sRGB-encoded.
bool gl_srgb(uint32_t internal) { return internal == 0x8C41 || internal == 0x8C43 || internal == 0x8C40 || internal == 0x8C42; }

// Families refused by name.
struct Family {
    uint32_t first, last;
    const char* name;
};
const Family GL_FAMILIES[] = {
    {0x8D64, 0x8D64, "ETC1"}, {0x9270, 0x9279, "ETC2/EAC"}, {0x93B0, 0x93DD, "ASTC"},
    {0x8C00, 0x8C03, "PVRTC"}, {0x881A, 0x881A, "RGBA16F"}, {0x8814, 0x8814, "RGBA32F"},
};
const Family VK_FAMILIES[] = {
    {147, 156, "ETC2/EAC"}, {157, 184, "ASTC"}, {1000054000, 1000054007, "PVRTC"},
    {1000066000, 1000066013, "ASTC"}, {70, 96, "16-bit"}, {98, 108, "32-bit"}, {110, 130, "64-bit or packed"},
};

const char* family(const Family* table, size_t n, uint32_t code)
{
    for (size_t k = 0; k < n; ++k)
        if (code >= table[k].first && code <= table[k].last) return table[k].name;
    return nullptr;
}

const KtxFormat* by_gl(uint32_t gl)
{
    for (const KtxFormat& f : FORMATS)
        if (f.gl && f.gl == gl) return &f;
    return nullptr;
}
const KtxFormat* by_vk(uint32_t vk)
{
    for (const KtxFormat& f : FORMATS)
        if (f.vk == vk) return &f;
    return nullptr;
}

void use_format(ImageSet& set, const KtxFormat& f)
{
    set.kind = f.kind;
    set.srgb = f.srgb;
    if (f.kind == IMAGE_PLAIN) set.plain = f.plain;
    set.blockComponents = f.kind == IMAGE_PLAIN ? 0 : f.components;
}

// `count` bytes of the file from `at` on into `out`: from the bytes in hand, else from the
// file itself, for an info call holds only the header; false where the file ends first.
bool file_bytes_at(const ImageInput& in, uint64_t at, unsigned char* out, size_t count)
{
    if (at <= in.bytes.size && count <= in.bytes.size - at) {
        std::memcpy(out, in.bytes.data + at, count);
        return true;
    }
    return in.file && in.file->copy_out(size_t(at), out, count) == count;
}

// The file's length as a load counts it: an info call's file is longer than its header.
uint64_t file_length(const ImageInput& in)
{
    return in.infoOnly && in.file ? in.file->size() : in.bytes.size;
}

// Shape checks both versions share.
int check_shape(const char* name, uint32_t depth, uint32_t faces, uint32_t layers, uint32_t levels,
                uint32_t width, uint32_t height)
{
    if (depth > 1) return image_fail(IMAGE_UNSUPPORTED, "%s: 3D textures are not read", name);
    if (faces != 1 && faces != 6)
        return image_fail(IMAGE_UNSUPPORTED, "%s: %u faces; 1 or 6 (a cube map) are read", name, faces);
    if (layers > IMAGE_SET_MAX_LAYERS)
        return image_fail(IMAGE_UNSUPPORTED, "%s: %u array layers, above the %u read", name, layers,
                          IMAGE_SET_MAX_LAYERS);
    if (!image_sides_allowed(width, height)) return image_fail_sides(name, width, height);
    if (height == 0) return image_fail(IMAGE_UNSUPPORTED, "%s: 1D textures are not read", name);
    if (levels > level_count(width, height))
        return image_fail(IMAGE_UNSUPPORTED, "%s: %u mip levels, more than %ux%u has", name, levels, width,
                          height);
    return IMAGE_OK;
}

// ---------------------------------------------------------------- KTX 1

constexpr unsigned char KTX1_ID[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};

struct Ktx1Levels {
    uint64_t at[32];    // where each level's images start (past its size field)
    uint64_t imageBytes[32];
    bool cubePadded;
};

uint64_t ktx1_level_at(const ImageSet& set, uint32_t layer, uint32_t face, uint32_t level)
{
    const Ktx1Levels& l = *static_cast<const Ktx1Levels*>(set.context);
    const uint64_t image = l.cubePadded ? (l.imageBytes[level] + 3) / 4 * 4 : l.imageBytes[level];
    return l.at[level] + (uint64_t(layer) * set.faces + face) * image;
}

uint32_t ordered(uint32_t v, bool swap) { return swap ? __builtin_bswap32(v) : v; }

// The format fields: a GL compressed internal format (glType 0), or plain bytes or floats
// by GL pixel format and type.
int ktx1_format(ImageSet& set, uint32_t glType, uint32_t glFormat, uint32_t internal, bool swap)
{
    if (glType == 0) {
        const KtxFormat* f = by_gl(internal);
        if (!f) {
            const char* fam = family(GL_FAMILIES, sizeof GL_FAMILIES / sizeof GL_FAMILIES[0], internal);
            if (fam) return image_fail(IMAGE_UNSUPPORTED, "KTX: %s data (GL format 0x%04X) is not read", fam, internal);
            return image_fail(IMAGE_UNSUPPORTED, "KTX: compressed GL format 0x%04X is not read", internal);
        }
        use_format(set, *f);
        return IMAGE_OK;
    }
    const bool floatType = glType == 0x140B || glType == 0x1406;  // GL_HALF_FLOAT, GL_FLOAT
    if (glType != 0x1401 && !floatType)
        return image_fail(IMAGE_UNSUPPORTED, "KTX: samples of GL type 0x%04X are not read", glType);
    if (floatType && swap) return image_fail(IMAGE_UNSUPPORTED, "KTX: big-endian float samples are not read");
    const GlPixels* p = nullptr;
    for (const GlPixels& g : GL_PIXELS)
        if (g.glFormat == glFormat) p = &g;
    if (!p || (floatType && glFormat != 0x1908 && glFormat != 0x1907))
        return image_fail(IMAGE_UNSUPPORTED, "KTX: GL pixel format 0x%04X of GL type 0x%04X is not read",
                          glFormat, glType);
    set.kind = IMAGE_PLAIN;
    set.plain = floatType ? floats(glType == 0x140B ? 2 : 4, glFormat == 0x1908 ? 4 : 3) : p->plain;
    set.plain.rowAlign = 4;  // KTX 1 rows are padded as GL_UNPACK_ALIGNMENT 4 reads them
    set.srgb = gl_srgb(internal);
    return IMAGE_OK;
}

// Where each level's images start, from `at` on, each level's size field checked where
// the file holds one.
int ktx1_levels(const ImageInput& in, const ImageSet& set, uint64_t at, bool swap, Ktx1Levels& l)
{
    uint32_t w = set.width, h = set.height;
    for (uint32_t level = 0; level < set.levels; ++level) {
        const uint64_t image = stored_level_bytes(set, w, h);
        const uint64_t padded = l.cubePadded ? (image + 3) / 4 * 4 : image;
        const uint64_t levelBytes = padded * set.layers * set.faces;
        // A file that ends here is short of data, which the delivery warns of.
        unsigned char field[4];
        if (file_bytes_at(in, at, field, 4)) {
            const uint32_t stated = ordered(ByteReader{field, 4}.u32(0), swap);
            const uint64_t expected = l.cubePadded ? image : levelBytes;
            if (stated != expected)
                return image_fail(IMAGE_UNSUPPORTED, "KTX: level %u states %u bytes; %ux%u needs %llu", level,
                                  stated, w, h, static_cast<unsigned long long>(expected));
        }
        l.at[level] = at + 4;
        l.imageBytes[level] = image;
        at += 4 + (levelBytes + 3) / 4 * 4;
        if (w > 1) w /= 2;
        if (h > 1) h /= 2;
    }
    return IMAGE_OK;
}

}  // namespace

int decode_ktx(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    const ByteReader& b = in.bytes;
    if (b.size < 64 || std::memcmp(b.data, KTX1_ID, 12) != 0)
        return image_fail_start("KTX: not a KTX 1 file", b.data, b.size);
    const uint32_t endianness = b.u32(12);
    if (endianness != 0x04030201 && endianness != 0x01020304)
        return image_fail(IMAGE_UNSUPPORTED, "KTX: endianness field 0x%08X", endianness);
    const bool swap = endianness == 0x01020304;
    auto u32 = [&](size_t at) { return ordered(b.u32(at), swap); };
    ImageSet set;
    set.name = "KTX";
    set.width = u32(36);
    set.height = u32(40);
    const uint32_t depth = u32(44), elements = u32(48), faces = u32(52), levels = u32(56);
    set.layers = elements ? elements : 1;
    set.faces = faces;
    set.levels = levels ? levels : 1;
    width = set.width;
    height = set.height;
    components = 4;

    int result = ktx1_format(set, u32(16), u32(24), u32(28), swap);
    if (result == IMAGE_OK) result = check_shape("KTX", depth, faces, set.layers, set.levels, set.width, set.height);
    Ktx1Levels l{};
    l.cubePadded = elements == 0 && faces == 6;
    // The levels follow the key/value data.
    if (result == IMAGE_OK) result = ktx1_levels(in, set, 64 + uint64_t(u32(60)), swap, l);
    if (result != IMAGE_OK) return result;
    set.data = b;
    set.context = &l;
    set.levelAt = ktx1_level_at;
    set.otherBytes = file_length(in);
    return deliver_image_set(set, in, pixels, width, height, components, format);
}

// ---------------------------------------------------------------- KTX 2

namespace {

constexpr unsigned char KTX2_ID[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
constexpr uint32_t SUPERCOMPRESSION_BASIS = 1, SUPERCOMPRESSION_ZSTD = 2, SUPERCOMPRESSION_ZLIB = 3;
constexpr uint32_t DFD_MODEL_UASTC = 166;

struct Ktx2Levels {
    uint64_t at[32];
    uint64_t imageBytes[32];
};

uint64_t ktx2_level_at(const ImageSet& set, uint32_t layer, uint32_t face, uint32_t level)
{
    const Ktx2Levels& l = *static_cast<const Ktx2Levels*>(set.context);
    return l.at[level] + (uint64_t(layer) * set.faces + face) * l.imageBytes[level];
}

// Inflates `size` bytes at `src` into exactly `expected` bytes at `dst`.
bool inflate_level(uint32_t scheme, const unsigned char* src, uint64_t size, unsigned char* dst, uint64_t expected)
{
    if (scheme == SUPERCOMPRESSION_ZSTD) {
        const size_t got = ZSTD_decompress(dst, size_t(expected), src, size_t(size));
        return !ZSTD_isError(got) && got == expected;
    }
    uLongf got = uLongf(expected);
    return uncompress(dst, &got, src, uLong(size)) == Z_OK && got == expected;
}

// The format: a Vulkan format of the table; Basis Universal payloads, the families not
// read and unknown supercompression refused by name.
int ktx2_format(const ImageInput& in, ImageSet& set, uint32_t vk, uint32_t scheme, uint32_t dfdAt)
{
    if (scheme == SUPERCOMPRESSION_BASIS)
        return image_fail(IMAGE_UNSUPPORTED, "KTX2: Basis Universal ETC1S (BasisLZ) payloads are not read");
    if (vk == 0) {
        unsigned char model = 0;
        file_bytes_at(in, uint64_t(dfdAt) + 12, &model, 1);
        if (model == DFD_MODEL_UASTC)
            return image_fail(IMAGE_UNSUPPORTED, "KTX2: Basis Universal UASTC payloads are not read");
        return image_fail(IMAGE_UNSUPPORTED, "KTX2: a format the data format descriptor alone names is not read");
    }
    const KtxFormat* f = by_vk(vk);
    if (!f) {
        const char* fam = family(VK_FAMILIES, sizeof VK_FAMILIES / sizeof VK_FAMILIES[0], vk);
        if (fam) return image_fail(IMAGE_UNSUPPORTED, "KTX2: %s data (Vulkan format %u) is not read", fam, vk);
        return image_fail(IMAGE_UNSUPPORTED, "KTX2: Vulkan format %u is not read", vk);
    }
    use_format(set, *f);
    if (scheme > SUPERCOMPRESSION_ZLIB)
        return image_fail(IMAGE_UNSUPPORTED, "KTX2: supercompression scheme %u is not read", scheme);
    return IMAGE_OK;
}

uint64_t index_u64(const ByteReader& b, size_t at) { return uint64_t(b.u32(at)) | uint64_t(b.u32(at + 4)) << 32; }

// Each level's place and size from the level index, checked against what its sides need;
// `inflated` gets the bytes the first `used` levels of a supercompressed file inflate to,
// each of them checked to lie inside the file where its length is known.
int ktx2_levels(const ImageInput& in, const ImageSet& set, uint32_t scheme, uint32_t used, Ktx2Levels& l,
                uint64_t& inflated)
{
    const ByteReader& b = in.bytes;
    // A stream's length is known only once it is read to its end.
    const uint64_t fileBytes = file_length(in);
    const bool lengthKnown = !in.infoOnly || !in.file || in.file->size_known();
    inflated = 0;
    uint32_t w = set.width, h = set.height;
    for (uint32_t level = 0; level < set.levels; ++level) {
        const size_t entry = 80 + size_t(level) * 24;
        const uint64_t offset = index_u64(b, entry), length = index_u64(b, entry + 8);
        const uint64_t plainLength = index_u64(b, entry + 16);
        l.imageBytes[level] = stored_level_bytes(set, w, h);
        const uint64_t levelBytes = l.imageBytes[level] * set.layers * set.faces;
        if (scheme != 0 ? plainLength != levelBytes : length != levelBytes)
            return image_fail(IMAGE_UNSUPPORTED, "KTX2: level %u holds %llu bytes; %ux%u needs %llu", level,
                              static_cast<unsigned long long>(scheme ? plainLength : length), w, h,
                              static_cast<unsigned long long>(levelBytes));
        if (scheme != 0 && level < used) {
            if (lengthKnown && (offset > fileBytes || length > fileBytes - offset))
                return image_fail(IMAGE_DECODE_FAILED, "KTX2: compressed level %u lies past the end of the file",
                                  level);
            inflated += levelBytes;
        }
        l.at[level] = offset;
        if (w > 1) w /= 2;
        if (h > 1) h /= 2;
    }
    return IMAGE_OK;
}

// Inflates the first `used` levels into one buffer of `inflated` bytes and delivers from it.
int ktx2_deliver_inflated(ImageSet& set, const ImageInput& in, uint32_t scheme, uint32_t used, Ktx2Levels& l,
                          uint64_t inflated, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                          uint32_t& components, uint32_t& format)
{
    const ByteReader& b = in.bytes;
    unsigned char* scratch = static_cast<unsigned char*>(std::malloc(size_t(inflated ? inflated : 1)));
    if (!scratch) return image_fail(IMAGE_DECODE_FAILED, "KTX2: out of memory for %llu bytes",
                                    static_cast<unsigned long long>(inflated));
    uint64_t put = 0;
    for (uint32_t level = 0; level < used; ++level) {
        const uint64_t length = index_u64(b, 80 + size_t(level) * 24 + 8);
        const uint64_t levelBytes = l.imageBytes[level] * set.layers * set.faces;
        if (!inflate_level(scheme, b.data + l.at[level], length, scratch + put, levelBytes)) {
            std::free(scratch);
            return image_fail(IMAGE_DECODE_FAILED, "KTX2: level %u does not inflate (%s) to its %llu bytes", level,
                              scheme == SUPERCOMPRESSION_ZSTD ? "Zstandard" : "zlib",
                              static_cast<unsigned long long>(levelBytes));
        }
        l.at[level] = put;
        put += levelBytes;
    }
    set.data = ByteReader{scratch, size_t(inflated)};
    const int result = deliver_image_set(set, in, pixels, width, height, components, format);
    std::free(scratch);
    return result;
}

}  // namespace

int decode_ktx2(const ImageInput& in, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                uint32_t& components, uint32_t& format)
{
    const ByteReader& b = in.bytes;
    if (b.size < 80 || std::memcmp(b.data, KTX2_ID, 12) != 0)
        return image_fail_start("KTX2: not a KTX 2 file", b.data, b.size);
    ImageSet set;
    set.name = "KTX2";
    set.width = b.u32(20);
    set.height = b.u32(24);
    const uint32_t depth = b.u32(28), layers = b.u32(32), faces = b.u32(36), levels = b.u32(40);
    const uint32_t scheme = b.u32(44);
    set.layers = layers ? layers : 1;
    set.faces = faces;
    set.levels = levels ? levels : 1;
    width = set.width;
    height = set.height;
    components = 4;

    int result = ktx2_format(in, set, b.u32(12), scheme, b.u32(48));
    if (result == IMAGE_OK) result = check_shape("KTX2", depth, faces, set.layers, set.levels, set.width, set.height);
    if (result == IMAGE_OK && b.size < 80 + uint64_t(set.levels) * 24)
        result = image_fail(IMAGE_UNSUPPORTED, "KTX2: the level index ends early");
    // The levels delivered: all stored ones for a whole chain, else the first.
    const uint32_t used = set.levels >= level_count(set.width, set.height) ? set.levels : 1;
    Ktx2Levels l{};
    uint64_t inflated = 0;
    if (result == IMAGE_OK) result = ktx2_levels(in, set, scheme, used, l, inflated);
    if (result != IMAGE_OK) return result;
    set.data = b;
    set.context = &l;
    set.levelAt = ktx2_level_at;
    set.otherBytes = file_length(in) + inflated;
    // Refuse by the limits before inflating anything: a small file may claim much.
    const int planned = plan_image_set(set, in, width, height, components, format);
    if (planned != IMAGE_OK || in.infoOnly) return planned;
    if (scheme == 0) return deliver_image_set(set, in, pixels, width, height, components, format);
    return ktx2_deliver_inflated(set, in, scheme, used, l, inflated, pixels, width, height, components, format);
}
