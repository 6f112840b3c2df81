// The table of block kinds and the operations on blocks of any kind, each through its row:
// a kind the table does not know is refused (or written as nothing), never read as another.
#include "image/dxt.h"

#include "image/bc.h"

#include "image/dxt_encode.h"
#include "image/failure.h"
#include "image/levels.h"
#include "image/limits.h"

#include <cstdlib>
#include <cstring>

namespace {

// The first character goes in the lowest byte, so the value equals a little-endian 32-bit read of
// the four characters: "DXT1" gives 0x31545844. The array parameter of five chars accepts a
// four-letter literal with its terminator and refuses other lengths at compile time.
constexpr uint32_t four_cc(const char (&code)[5])
{
    // Each char goes through uint8_t first, since a signed char above 127 would otherwise
    // sign-extend over the other bytes.
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
           uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

// The BC decoders write the components their kind has, whatever is asked.
template <BcFormat F>
void bc_level(unsigned char* dst, const unsigned char*& src, uint32_t width, uint32_t height, uint32_t,
              DxtExpansion)
{
    decode_bc_level(F, dst, src, width, height);
}

}  // namespace

// A row that lists one FourCC leaves the second slot 0, which the lookups below treat as no code.
const BlockKind BLOCK_KINDS[] = {
    // kind, name, FourCC, DXGI plain and sRGB, block bytes, components, decoder, encoder
    {IMAGE_DXT1, "DXT1", {four_cc("DXT1")}, {71, 72}, 8, 3, decode_dxt1_level, encode_dxt1_block},
    {IMAGE_DXT3, "DXT3", {four_cc("DXT3")}, {74, 75}, 16, 4, decode_dxt3_level, encode_dxt3_block},
    {IMAGE_DXT5, "DXT5", {four_cc("DXT5")}, {77, 78}, 16, 4, decode_dxt5_level, encode_dxt5_block},
    // Loads give these decoded unless ImageLoadOptions::blocks asks for them as stored.
    {IMAGE_BC4, "BC4", {four_cc("ATI1"), four_cc("BC4U")}, {80, 0}, 8, 1, bc_level<BC4_UNORM>, nullptr},
    {IMAGE_BC4_SIGNED, "BC4 signed", {four_cc("BC4S")}, {81, 0}, 8, 1, bc_level<BC4_SNORM>, nullptr},
    {IMAGE_BC5, "BC5", {four_cc("ATI2"), four_cc("BC5U")}, {83, 0}, 16, 3, bc_level<BC5_UNORM>, nullptr},
    {IMAGE_BC5_SIGNED, "BC5 signed", {four_cc("BC5S")}, {84, 0}, 16, 3, bc_level<BC5_SNORM>, nullptr},
    {IMAGE_BC6H, "BC6H", {0}, {95, 0}, 16, 3, bc_level<BC6H_UF16>, nullptr},
    {IMAGE_BC6H_SIGNED, "BC6H signed", {0}, {96, 0}, 16, 3, bc_level<BC6H_SF16>, nullptr},
    {IMAGE_BC7, "BC7", {0}, {98, 99}, 16, 4, bc_level<BC7_UNORM>, nullptr},
};

// Counted here because the extern declaration in the header has no array size for other files to
// measure.
const size_t BLOCK_KIND_COUNT = sizeof BLOCK_KINDS / sizeof BLOCK_KINDS[0];

const BlockKind* block_kind(uint32_t kind)
{
    for (const BlockKind& b : BLOCK_KINDS)
        if (b.kind == kind) return &b;
    return nullptr;
}

// Either code of a row matches. Zero has to be refused: it fills the unused slots, so a search for
// it would otherwise return the DXT1 row.
const BlockKind* block_kind_by_four_cc(uint32_t code)
{
    for (const BlockKind& b : BLOCK_KINDS)
        if (code != 0 && (b.fourCC[0] == code || b.fourCC[1] == code)) return &b;
    return nullptr;
}

// The plain and sRGB formats lead to the same row (71 and 72 both give DXT1), so a caller that
// cares about sRGB must look at the code itself. Zero would otherwise match BC4's empty slot.
const BlockKind* block_kind_by_dxgi(uint32_t code)
{
    for (const BlockKind& b : BLOCK_KINDS)
        if (code != 0 && (b.dxgi[0] == code || b.dxgi[1] == code)) return &b;
    return nullptr;
}

uint64_t dxt_level_bytes(uint32_t width, uint32_t height, uint32_t kind)
{
    const BlockKind* b = block_kind(kind);
    if (!b) return 0;
    // Partial blocks count as whole ones: a 5 x 3 DXT1 level is 2 x 1 blocks, 16 bytes. Widening
    // before adding 3 keeps sides near the 32-bit limit from wrapping.
    return ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4) * b->blockBytes;
}

// Sums the decoded pixels of the levels from the full size down to 1 x 1: 4 x 4 gives 16 + 4 + 1 =
// 21 pixels, or 63 bytes with 3 components. A total beyond 32 bits comes back as UINT32_MAX
// instead of wrapping to a small size.
uint32_t mip_chain_size(uint32_t width, uint32_t height, uint32_t components)
{
    uint64_t pixels = 1;  // the final 1 x 1 level
    for (uint64_t w = width, h = height; w > 1 || h > 1; w = next_level(uint32_t(w)), h = next_level(uint32_t(h)))
        pixels += w * h;
    // pixels < 2^64 / 2^32 here, so the product cannot wrap.
    const uint64_t bytes = pixels * components;
    return bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
}

uint64_t dxt_buffer_bytes(uint32_t width, uint32_t height, uint32_t kind, bool chain)
{
    if (!chain) {
        // For an 8 x 8 DXT1 level this is 64 bytes although its blocks fill only 32; for 16-byte
        // blocks the two sizes agree.
        if (width % 4 == 0 && height % 4 == 0) return uint64_t(width) * height;
        return dxt_level_bytes(width, height, kind);
    }
    // The loop stops before 1 x 1, which is added once after it. An 8 x 8 DXT1 chain is 32 + 8 + 8
    // + 8 = 56 bytes, as levels smaller than a block still take one.
    uint64_t total = 0;
    for (uint32_t w = width, h = height; w > 1 || h > 1; w = next_level(w), h = next_level(h))
        total += dxt_level_bytes(w, h, kind);
    return total + dxt_level_bytes(1, 1, kind);
}

void decode_dxt_level(unsigned char* dst, const unsigned char*& src, uint32_t width,
                      uint32_t height, uint32_t components, uint32_t kind, DxtExpansion expansion)
{
    if (const BlockKind* b = block_kind(kind)) b->decode(dst, src, width, height, components, expansion);
}

int decompress_dxt(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                   uint32_t& components, uint32_t& format)
{
    return decompress_dxt_as(pixels, width, height, components, format, DXT_SHIFT);
}

// Replaces the caller's block buffer with decoded pixels. `pixels` must come from the malloc
// family because success frees it; on failure the buffer and the other arguments are left as they
// were, still the caller's.
int decompress_dxt_as(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                      uint32_t& components, uint32_t& format, DxtExpansion expansion)
{
    const uint32_t kind = image_kind(format);
    const uint32_t chain = format & IMAGE_MIPMAPS;
    // Must come before the next check, which reads the row's name without testing for null.
    if (!block_kind(kind))
        return image_fail(IMAGE_UNSUPPORTED, "DXT: kind %u is not one the block-kind table knows", kind);
    // BC decoders ignore the requested component count, so their output might not fit a buffer
    // sized by `components`. The comparison relies on the DXT kinds being numbered no higher than
    // IMAGE_DXT5.
    if (kind > IMAGE_DXT5)
        return image_fail(IMAGE_UNSUPPORTED, "DXT: %s blocks go through decompress_blocks", block_kind(kind)->name);
    if (components != 3 && components != 4)
        return image_fail(IMAGE_UNSUPPORTED, "DXT: %u components; 3 or 4 are decoded", components);
    if (!image_sides_allowed(width, height)) return image_fail_sides("DXT", width, height);
    if (!pixels) return image_fail(IMAGE_UNSUPPORTED, "DXT: no data (null pixels)");
    // The blocks stay held until the pixels are written.
    const uint64_t size = mip_chain_size(width, height, components);
    const uint64_t blocks = dxt_buffer_bytes(width, height, kind, chain != 0);
    if (!image_bytes_allowed(size, blocks)) return image_fail_bytes("DXT", size + blocks);
    // One level leaves the rest of the chain-sized buffer zero: fresh pages, untouched.
    unsigned char* out = static_cast<unsigned char*>(chain ? std::malloc(size_t(size))
                                                           : std::calloc(size_t(size), 1));
    if (!out)
        return image_fail(IMAGE_DECODE_FAILED, "DXT: out of memory for %llu bytes",
                          static_cast<unsigned long long>(size));

    const unsigned char* src = pixels;
    unsigned char* level = out;
    // Each decode moves `src` to the next level's blocks, so levels are read and written back to
    // back. The exit test sits after the decode so that the 1 x 1 level is included.
    for (uint32_t w = width, h = height;; w = next_level(w), h = next_level(h)) {
        decode_dxt_level(level, src, w, h, components, kind, expansion);
        level += size_t(w) * h * components;
        if (!chain || (w == 1 && h == 1)) break;
    }

    std::free(pixels);
    pixels = out;
    // Only the mipmap flag survives; the block kind is dropped because the buffer now holds plain
    // pixels.
    format = chain;
    return IMAGE_OK;
}

void encode_dxt_level(unsigned char* dst, const unsigned char* rgba, uint32_t width,
                      uint32_t height, uint32_t kind)
{
    const BlockKind* b = block_kind(kind);
    if (!b || !b->encode) return;
    unsigned char px[64];
    for (uint32_t ty = 0; ty < height; ty += 4)
        for (uint32_t tx = 0; tx < width; tx += 4) {
            // Edge tiles repeat their last row and column.
            for (uint32_t i = 0; i < 4; ++i)
                for (uint32_t j = 0; j < 4; ++j) {
                    // With a width of 5, the second tile reads column 4 four times, so nothing is
                    // read past the image.
                    const uint32_t y = ty + i < height ? ty + i : height - 1;
                    const uint32_t x = tx + j < width ? tx + j : width - 1;
                    std::memcpy(px + 4 * (4 * i + j), rgba + (size_t(y) * width + x) * 4, 4);
                }
            b->encode(dst, px);
            dst += b->blockBytes;
        }
}

// Room for two RGBA images: the last stored level and the one after it. For 8 x 8 with one level
// stored, that is (64 + 16) * 4 = 320 bytes. Later levels are no larger, so the two areas can take
// turns.
uint64_t dxt_chain_completion_bytes(uint32_t width, uint32_t height, uint32_t stored)
{
    uint32_t w = width, h = height;
    for (uint32_t k = 1; k < stored; ++k) {
        w = next_level(w);
        h = next_level(h);
    }
    const uint64_t next = uint64_t(next_level(w)) * next_level(h);
    return (uint64_t(w) * h + next) * 4;
}

bool complete_dxt_chain(unsigned char* chain, uint32_t width, uint32_t height, uint32_t kind,
                        uint32_t stored)
{
    const BlockKind* b = block_kind(kind);
    if (stored == 0 || !b) return false;
    // Find the last stored level.
    uint32_t w = width, h = height;
    unsigned char* at = chain;
    for (uint32_t k = 1; k < stored; ++k) {
        at += dxt_level_bytes(w, h, kind);
        w = next_level(w);
        h = next_level(h);
    }
    // Tested before the encoder, so a chain that is already complete succeeds even for a kind that
    // cannot be encoded.
    if (w == 1 && h == 1) return true;
    if (!b->encode) return false;
    const size_t big = size_t(w) * h * 4;
    unsigned char* work = static_cast<unsigned char*>(
        std::malloc(size_t(dxt_chain_completion_bytes(width, height, stored))));
    if (!work) return false;
    unsigned char* current = work;
    unsigned char* next = work + big;
    // Decoding advances its source pointer, so it gets a copy; `at` is then moved past this level
    // to where the first missing one is written.
    const unsigned char* src = at;
    decode_dxt_level(current, src, w, h, 4, kind);
    at += dxt_level_bytes(w, h, kind);
    while (w > 1 || h > 1) {
        // Filters with the old sides, before they are reduced. After the first pass the source is
        // the pixels just halved, not a decode of the blocks just written.
        halve_rgba(next, current, w, h);
        w = next_level(w);
        h = next_level(h);
        encode_dxt_level(at, next, w, h, kind);
        at += dxt_level_bytes(w, h, kind);
        // Swapping makes the new level the next source and reuses the old one's memory: from 8 x
        // 8, the 4 x 4 level lands in the second area, 2 x 2 in the first, 1 x 1 in the second.
        unsigned char* t = current;
        current = next;
        next = t;
    }
    // Freed through `work`, since after the swaps `current` may point into the middle of the
    // allocation.
    std::free(work);
    return true;
}
