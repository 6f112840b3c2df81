// Texture containers' images into one buffer: image after image (layer-major, faces in
// their order), each its levels one after another.
//
// A chain is delivered when the file stores every level down to 1 x 1; a DXT chain
// stored short of that is completed as DDS files are, other kinds give their first level
// alone (the upload makes the rest). A single DXT level whose sides are whole blocks
// takes width x height bytes, as the DDS loader has always given. Without the blocks
// option the kinds past DXT are decoded; nothing is allocated before the limits allow
// the output, the file and the decoded copy together.
#include "image/image_set.h"

#include "image/bc.h"
#include "image/dxt.h"
#include "image/levels.h"
#include "image/failure.h"
#include <spotlights/image.h>
#include "image/limits.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns a described texture set, block-compressed or plain, into one allocated buffer with its
// size, component count and format word. A delivery first goes through a plan that fixes the
// levels, images and byte counts; the same plan is used for the limit check, the allocations and
// the copy loops, so a change to a size rule has to reach all of them. Stored levels are then
// copied image by image into zeroed memory, short DXT chains are completed in place, and other
// block kinds may be decoded into a second buffer that replaces the first. Separately, a block
// buffer already in memory can be swapped for its decoded pixels.
bool is_dxt(uint32_t kind) { return kind >= IMAGE_DXT1 && kind <= IMAGE_DXT5; }

// Bytes of one delivered level: blocks as stored, or plain pixels without padding, of
// `sample` bytes a sample.
uint64_t delivered_level_bytes(const ImageSet& set, uint32_t w, uint32_t h, uint32_t sample = 1)
{
    // The sample size matters only for plain pixels; block kinds ignore it.
    if (set.kind == IMAGE_PLAIN) return uint64_t(w) * h * set.plain.components * sample;
    return block_level_bytes(set.kind, w, h);
}

// Expands the bits of a 16-bit half float. A normal value is (1024 + mantissa) x 2^(exponent -
// 25): 0x3C00 has exponent 15 and mantissa 0, so 1024 x 2^-10 = 1.
float half_to_float(uint32_t h)
{
    const int exponent = int(h >> 10 & 31), mantissa = int(h & 1023);
    float v;
    // Exponent 31 marks infinity, or NaN when the mantissa is not 0; NaN payload bits are not
    // carried over. Exponent 0 has no implied leading 1, which is why the last branch omits the
    // 1024.
    if (exponent == 31) v = mantissa ? __builtin_nanf("") : __builtin_inff();
    else if (exponent) v = __builtin_ldexpf(float(1024 + mantissa), exponent - 25);
    else v = __builtin_ldexpf(float(mantissa), -24);
    return (h & 0x8000) ? -v : v;
}

// A float clamped to 0..1 and scaled to 255, truncated (NaN gives 0).
unsigned char float_to_byte(float v)
{
    // Written as a negated comparison so that NaN, for which every ordering test is false, leaves
    // here with the negatives instead of reaching the integer cast.
    if (!(v > 0)) return 0;
    // Truncation means 0.5 gives 127, not 128. Infinity is caught by the first test and gives 255.
    return v >= 1 ? 255 : (unsigned char)(double(v) * 255);
}

// Steps to the next mip level. A side stops at 1 while the other goes on shrinking: 8 x 2, 4 x 1,
// 2 x 1, 1 x 1.
void halve(uint32_t& w, uint32_t& h)
{
    if (w > 1) w /= 2;
    if (h > 1) h /= 2;
}

// Converts one stored plain level to delivered pixels; what the data lacks stays zero.
void copy_plain(const ImageSet& set, const unsigned char* src, uint64_t held, unsigned char* dst, uint32_t w,
                uint32_t h, bool floats)
{
    const StoredPixels& p = set.plain;
    const uint64_t rowBytes = uint64_t(w) * p.bytes;
    // Rows in the file are padded to a multiple of rowAlign, which must not be 0: 3 pixels of 3
    // bytes with alignment 4 take 12 bytes, not 9. The output has no such padding.
    const uint64_t stride = (rowBytes + p.rowAlign - 1) / p.rowAlign * p.rowAlign;
    const size_t out = floats ? 4 : 1;
    for (uint32_t y = 0; y < h; ++y, dst += size_t(w) * p.components * out) {
        // A row is converted whole or not at all, so a partly held row stays zero. Only the pixel
        // bytes are required, so the last row may lack its padding.
        if (y * stride + rowBytes > held) return;
        const unsigned char* row = src + y * stride;
        for (uint32_t x = 0; x < w; ++x, row += p.bytes)
            for (uint32_t c = 0; c < p.components; ++c) {
                unsigned char* to = dst + (size_t(x) * p.components + c) * out;
                // Single bytes are copied without conversion. A negative offset marks a component
                // the file does not store, which becomes 0 here and in the wider sample sizes
                // below.
                if (p.sample == 1) {
                    *to = p.offset[c] < 0 ? 0 : row[p.offset[c]];
                    continue;
                }
                float v = 0;
                // For samples of 2 and 4 bytes the offset counts samples, not bytes, hence the
                // multiplication.
                if (p.offset[c] >= 0 && p.sample == 2) v = half_to_float(le16(row + 2 * p.offset[c]));
                if (p.offset[c] >= 0 && p.sample == 4) {
                    const uint32_t bits = le32(row + 4 * p.offset[c]);
                    std::memcpy(&v, &bits, 4);
                }
                if (floats) std::memcpy(to, &v, 4);
                else *to = float_to_byte(v);
            }
    }
}

int out_of_memory(const ImageSet& set, uint64_t bytes)
{
    return image_fail(IMAGE_DECODE_FAILED, "%s: out of memory for %llu bytes", set.name,
                      static_cast<unsigned long long>(bytes));
}

}  // namespace

uint64_t block_level_bytes(uint32_t kind, uint32_t w, uint32_t h) { return dxt_level_bytes(w, h, kind); }

// Size of one image's blocks. DXT follows the sizing rule of its own buffer function; other kinds
// sum their levels. With 16-byte blocks of 4 x 4 pixels, an 8 x 8 chain is 64 + 16 + 16 + 16 = 112
// bytes, since the smallest levels still take a whole block.
uint64_t image_block_bytes(uint32_t kind, uint32_t width, uint32_t height, bool chain)
{
    if (is_dxt(kind)) return dxt_buffer_bytes(width, height, kind, chain);
    uint64_t total = 0;
    uint32_t w = width, h = height;
    for (uint32_t level = 0; level < (chain ? level_count(width, height) : 1); ++level, halve(w, h))
        total += block_level_bytes(kind, w, h);
    return total;
}

// Replaces a malloc-family buffer of blocks with decoded pixels. On failure the arguments are left
// as they were and the caller still owns the old buffer; on success the old buffer is freed here.
int decompress_blocks(unsigned char*& pixels, uint32_t& width, uint32_t& height, uint32_t& components,
                      uint32_t& format)
{
    const uint32_t kind = image_kind(format);
    const bool chain = (format & IMAGE_MIPMAPS) != 0;
    const BlockKind* row = block_kind(kind);
    if (!row) return image_fail(IMAGE_UNSUPPORTED, "blocks: kind %u is not a block kind", kind);
    if (is_dxt(kind) && components != 3 && components != 4)
        return image_fail(IMAGE_UNSUPPORTED, "blocks: %u components; 3 or 4 are decoded", components);
    if (!image_sides_allowed(width, height)) return image_fail_sides("blocks", width, height);
    // DXT decodes to the count the caller asks for, 3 or 4; the other kinds have a fixed count in
    // their table row.
    const uint32_t c = is_dxt(kind) ? components : row->components;
    const uint64_t images = image_count(format);
    const uint64_t imageBytes = chain ? uint64_t(mip_chain_size(width, height, c)) : uint64_t(width) * height * c;
    const uint64_t blockBytes = image_block_bytes(kind, width, height, chain);
    // Input and output count together because both are held until the decode ends.
    if (!image_bytes_allowed(images * imageBytes, images * blockBytes))
        return image_fail_bytes("blocks", images * (imageBytes + blockBytes));
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(images * imageBytes)));
    if (!out)
        return image_fail(IMAGE_DECODE_FAILED, "blocks: out of memory for %llu bytes",
                          static_cast<unsigned long long>(images * imageBytes));
    const uint32_t levels = chain ? level_count(width, height) : 1;
    for (uint64_t image = 0; image < images; ++image) {
        const unsigned char* src = pixels + image * blockBytes;
        unsigned char* dst = out + image * imageBytes;
        uint32_t w = width, h = height;
        for (uint32_t level = 0; level < levels; ++level, halve(w, h)) {
            row->decode(dst, src, w, h, c, DXT_SHIFT);
            // Decoded levels are packed without gaps: a 4 x 4 chain of 3 components takes 48 + 12
            // + 3 = 63 bytes.
            dst += size_t(w) * h * c;
        }
    }
    std::free(pixels);
    pixels = out;
    components = c;
    // Clears the low 16 bits and keeps the upper ones.
    format &= ~uint32_t(0xFFFF);
    return IMAGE_OK;
}

// Bytes a level occupies in the file, including the padding of every plain row, the last one too.
// Compare delivered_level_bytes, which gives the level's size in the output.
uint64_t stored_level_bytes(const ImageSet& set, uint32_t w, uint32_t h)
{
    if (set.kind != IMAGE_PLAIN) return block_level_bytes(set.kind, w, h);
    const uint64_t rowBytes = uint64_t(w) * set.plain.bytes;
    const uint64_t align = set.plain.rowAlign;
    return (rowBytes + align - 1) / align * align * h;
}

namespace {

// What a load of `set` delivers, worked out before anything is allocated.
struct Plan {
    // Levels of a complete chain down to 1 x 1, and how many of them the file stores, capped at
    // that number.
    uint32_t full, stored;
    bool dxt, chain, decode;
    uint32_t copied;         // levels copied from the file per image
    uint64_t images;
    uint64_t imageBytes;     // one delivered image as stored
    uint64_t decodedBytes;   // one image decoded, when decoding
    uint64_t completion;     // working memory of a DXT chain completion
    uint64_t scratch;        // of BC6H's halves on their way to floats
    uint32_t components, format;
    bool floats;             // float samples delivered (IMAGE_SAMPLES_FLOAT)
};

// Does no checking of its own: the set must have at least one layer, and a kind that is plain or
// has a block table row, since that row is dereferenced.
Plan plan(const ImageSet& set, const ImageInput& in)
{
    Plan p{};
    p.full = level_count(set.width, set.height);
    p.stored = set.levels < p.full ? set.levels : p.full;
    p.dxt = is_dxt(set.kind);
    // DDS's rule: a count of 2 or more is a chain, completed when short for DXT.
    p.chain = p.stored == p.full ? p.full > 1 || set.levels >= 2 : p.dxt && p.stored >= 2;
    // For an 8 x 8 image, full is 4. With 2 stored levels a DXT set copies both and has the rest
    // completed, while any other kind copies just the first. A level count of 0 still copies one.
    p.copied = p.chain ? p.stored : 1;
    p.images = in.allLayers ? uint64_t(set.layers) * set.faces : 1;
    p.decode = set.kind != IMAGE_PLAIN && !is_dxt(set.kind) && !in.blocks;
    const bool halves = set.kind == IMAGE_BC6H || set.kind == IMAGE_BC6H_SIGNED;
    // A request for floats is honoured only where the source has more than 8 bits: plain samples
    // wider than a byte, or BC6H being decoded. Otherwise the output stays in bytes or blocks and
    // the format lacks the float flag.
    p.floats = in.samples == IMAGE_SAMPLES_FLOAT &&
               ((set.kind == IMAGE_PLAIN && set.plain.sample != 1) || (halves && p.decode));
    const uint32_t sample = p.floats ? 4 : 1;
    p.components = set.kind == IMAGE_PLAIN ? set.plain.components
                   : set.blockComponents ? set.blockComponents : block_kind(set.kind)->components;
    p.imageBytes = set.kind == IMAGE_PLAIN
                       ? (p.chain ? uint64_t(mip_chain_size(set.width, set.height, p.components))
                                  : uint64_t(set.width) * set.height * p.components) * sample
                       : image_block_bytes(set.kind, set.width, set.height, p.chain);
    if (p.decode)
        p.decodedBytes = (p.chain ? uint64_t(mip_chain_size(set.width, set.height, p.components))
                                  : uint64_t(set.width) * set.height * p.components) * sample;
    if (p.chain && p.dxt && p.stored < p.full)
        p.completion = dxt_chain_completion_bytes(set.width, set.height, p.stored);
    p.format = (p.decode ? IMAGE_PLAIN : set.kind) | (p.chain ? uint32_t(IMAGE_MIPMAPS) : 0u);
    if (in.blocks && set.srgb) p.format |= IMAGE_SRGB;
    if (p.floats) p.format |= IMAGE_SAMPLES_FLOAT;
    // Three halves of 2 bytes per pixel. The first level is the largest and the levels are
    // converted one at a time, so its size covers them all.
    if (p.floats && halves) p.scratch = uint64_t(set.width) * set.height * 6;
    if (in.allLayers) {
        // Stored as the count less one, so a single layer leaves these bits 0.
        p.format |= (set.layers - 1) << IMAGE_LAYERS_SHIFT;
        if (set.faces == 6) p.format |= IMAGE_CUBE_MAP;
    }
    return p;
}

}  // namespace

// Fills in the outputs without allocating. Width and height are set even when the set is then
// refused.
int plan_image_set(const ImageSet& set, const ImageInput& in, uint32_t& width, uint32_t& height,
                   uint32_t& components, uint32_t& format)
{
    width = set.width;
    height = set.height;
    if (!image_sides_allowed(set.width, set.height)) return image_fail_sides(set.name, set.width, set.height);
    // Has to come before plan, where layers - 1 would wrap around for 0 layers.
    if (set.layers == 0 || set.layers > IMAGE_SET_MAX_LAYERS)
        return image_fail(IMAGE_UNSUPPORTED, "%s: %u array layers; 1 to %u are read", set.name, set.layers,
                          IMAGE_SET_MAX_LAYERS);
    const Plan p = plan(set, in);
    const uint64_t total = p.images * p.imageBytes;
    const uint64_t decoded = p.images * p.decodedBytes;
    // The stored copy and the decoded copy are added together because delivery holds both at once
    // while decoding.
    if (!image_bytes_allowed(total + decoded, p.completion + p.scratch + set.otherBytes))
        return image_fail_bytes(set.name, total + decoded + p.completion + p.scratch + set.otherBytes);
    components = p.components;
    format = p.format;
    return IMAGE_OK;
}

// Hands over a buffer that the caller releases with free. pixels is assigned only at the very end,
// so a failure or an info-only call leaves it untouched.
int deliver_image_set(const ImageSet& set, const ImageInput& in, unsigned char*& pixels, uint32_t& width,
                      uint32_t& height, uint32_t& components, uint32_t& format)
{
    const int planned = plan_image_set(set, in, width, height, components, format);
    if (planned != IMAGE_OK || in.infoOnly) return planned;
    const Plan p = plan(set, in);
    const uint64_t total = p.images * p.imageBytes;
    // Zeroed memory matters here: bytes the file cannot supply are never written later.
    unsigned char* out = static_cast<unsigned char*>(std::calloc(size_t(total), 1));
    if (!out) return out_of_memory(set, total);
    uint64_t held = 0, wanted = 0;
    for (uint64_t image = 0; image < p.images; ++image) {
        // Faces vary fastest: with 6 faces, image 8 is layer 1, face 2. faces must not be 0.
        const uint32_t layer = uint32_t(image / set.faces), face = uint32_t(image % set.faces);
        unsigned char* dst = out + image * p.imageBytes;
        uint32_t w = set.width, h = set.height;
        for (uint32_t level = 0; level < p.copied; ++level, halve(w, h)) {
            const uint64_t at = set.levelAt(set, layer, face, level);
            const uint64_t need = stored_level_bytes(set, w, h);
            uint64_t n;
            // Blocks need no conversion, so they can be read from the file straight into place;
            // plain pixels go through copy_plain from the data in memory.
            if (set.file && set.kind != IMAGE_PLAIN) {
                n = set.file->copy_out(size_t(at), dst, size_t(need));
            } else {
                const uint64_t have = set.data.left(size_t(at));
                n = have < need ? have : need;
                if (n && set.kind == IMAGE_PLAIN) copy_plain(set, set.data.data + at, n, dst, w, h, p.floats);
                else if (n) std::memcpy(dst, set.data.data + at, size_t(n));
            }
            held += n;
            wanted += need;
            // Advances by the delivered size even when data was missing, so later levels keep
            // their positions. It can differ from the stored size, which includes row padding.
            dst += delivered_level_bytes(set, w, h, p.floats ? 4 : 1);
        }
        // completion is nonzero only for a DXT chain stored short. It runs after the copy because
        // the missing levels are made in the same buffer as the stored ones.
        if (p.completion && !complete_dxt_chain(out + image * p.imageBytes, set.width, set.height, set.kind,
                                                p.stored)) {
            std::free(out);
            return out_of_memory(set, p.completion);
        }
    }
    // Missing data is a warning, not a failure; the load still succeeds.
    if (held < wanted)
        image_warn("%s: data ends after %llu of %llu bytes; the rest is black", set.name,
                   static_cast<unsigned long long>(held), static_cast<unsigned long long>(wanted));

    if (p.decode) {
        const uint64_t decoded = p.images * p.decodedBytes;
        unsigned char* plain = static_cast<unsigned char*>(std::calloc(size_t(decoded), 1));
        if (!plain) {
            std::free(out);
            return out_of_memory(set, decoded);
        }
        const BlockKind& row = *block_kind(set.kind);
        for (uint64_t image = 0; image < p.images; ++image) {
            const unsigned char* src = out + image * p.imageBytes;
            unsigned char* dst = plain + image * p.decodedBytes;
            uint32_t w = set.width, h = set.height;
            // Using full is right here although only stored levels were copied: a kind other than
            // DXT counts as a chain only when all its levels are stored.
            for (uint32_t level = 0; level < (p.chain ? p.full : 1); ++level, halve(w, h)) {
                if (!p.floats) {
                    row.decode(dst, src, w, h, p.components, DXT_SHIFT);
                    dst += size_t(w) * h * p.components;
                    continue;
                }
                // BC6H as floats: its halves, exactly.
                std::vector<uint16_t> half(size_t(w) * h * 3);
                // The signed and unsigned variants read the same blocks differently, so the kind
                // selects the decoder format.
                decode_bc_level_native(set.kind == IMAGE_BC6H ? BC6H_UF16 : BC6H_SF16, half.data(), src, w, h);
                float* to = reinterpret_cast<float*>(dst);
                for (size_t i = 0; i < half.size(); ++i) to[i] = half_to_float(half[i]);
                // Three floats, 12 bytes, per pixel; components has to be 3 for this to agree with
                // decodedBytes.
                dst += half.size() * 4;
            }
        }
        std::free(out);
        out = plain;
    }
    pixels = out;
    return IMAGE_OK;
}
