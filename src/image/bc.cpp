// BC4/BC5/BC6H/BC7 levels: block after block into rows of pixels, edge tiles clipped.
#include "image/bc.h"

#include "image/cpu.h"

#include <cstring>

namespace {

// Signed byte (-127..127) to the unsigned normal-map encoding, (v / 127 + 1) x 127.5
// rounded: ((v + 127) x 255 + 127) / 254.
struct SignedToUnsigned {
    // Indexed by the raw byte that bc4_block writes for signed formats, so b of 128 to 255 stands
    // for -128 to -1. Both 128 (-128) and 129 (-127) map to 0.
    unsigned char v[256];
    constexpr SignedToUnsigned() : v()
    {
        for (int b = 0; b < 256; ++b) {
            const int s = b < 128 ? b : b - 256;
            const int c = s < -127 ? -127 : s;
            // Adding 127, half of the divisor, rounds to nearest, and the clamp above keeps the
            // numerator positive. For c = 0 this is 32512 / 254 = 128, for c = 127 it is 64897 /
            // 254 = 255, and for c = -127 it is 127 / 254 = 0.
            v[b] = (unsigned char)(((c + 127) * 255 + 127) / 254);
        }
    }
};
constexpr SignedToUnsigned SIGNED_TO_UNSIGNED;

// One block's texels in 8-bit plain form, TEXEL bytes each.
template <BcFormat F>
void plain_block(const unsigned char* block, unsigned char* out)
{
    if constexpr (F == BC4_UNORM || F == BC4_SNORM) {
        bc4_block(block, F == BC4_SNORM, out);
        // The remapping can run in place because each byte is read as an index before it is
        // overwritten.
        if (F == BC4_SNORM)
            for (int i = 0; i < 16; ++i) out[i] = SIGNED_TO_UNSIGNED.v[out[i]];
    } else if constexpr (F == BC5_UNORM || F == BC5_SNORM) {
        unsigned char red[16], green[16];
        // The 16-byte block is two BC4 blocks back to back, red in the first 8 bytes and green in
        // the second.
        bc4_block(block, F == BC5_SNORM, red);
        bc4_block(block + 8, F == BC5_SNORM, green);
        // Blue is the value of 0: 0 unsigned, 128 in the signed encoding.
        for (int i = 0; i < 16; ++i) {
            out[3 * i] = F == BC5_SNORM ? SIGNED_TO_UNSIGNED.v[red[i]] : red[i];
            out[3 * i + 1] = F == BC5_SNORM ? SIGNED_TO_UNSIGNED.v[green[i]] : green[i];
            out[3 * i + 2] = F == BC5_SNORM ? 128 : 0;
        }
    } else if constexpr (F == BC6H_UF16 || F == BC6H_SF16) {
        bc6h_block_plain(block, F == BC6H_SF16, out);
    } else {
        bc7_block(block, out);
    }
}

// Same shape as plain_block, but signed bytes skip the table and halves stay halves. It must write
// exactly 16 x native_bytes(F) bytes, the size of the tile that decode_level hands it.
template <BcFormat F>
void native_block(const unsigned char* block, unsigned char* out)
{
    if constexpr (F == BC4_UNORM || F == BC4_SNORM) {
        bc4_block(block, F == BC4_SNORM, out);
    } else if constexpr (F == BC5_UNORM || F == BC5_SNORM) {
        unsigned char red[16], green[16];
        bc4_block(block, F == BC5_SNORM, red);
        bc4_block(block + 8, F == BC5_SNORM, green);
        for (int i = 0; i < 16; ++i) {
            out[2 * i] = red[i];
            out[2 * i + 1] = green[i];
        }
    } else if constexpr (F == BC6H_UF16 || F == BC6H_SF16) {
        uint16_t half[48];
        bc6h_block(block, F == BC6H_SF16, half);
        // 48 halves are 96 bytes, 6 per texel. They go through a local array because out is a
        // plain byte buffer with no promise of uint16_t alignment.
        std::memcpy(out, half, sizeof half);
    } else {
        bc7_block(block, out);
    }
}

// The comparisons here and in native_bytes and bc_block_bytes lean on the order of BcFormat, so a
// new enumerator has to be placed with all three in mind.
constexpr uint32_t plain_bytes(BcFormat f)
{
    return f <= BC4_SNORM ? 1 : f <= BC6H_SF16 ? 3 : 4;
}
constexpr uint32_t native_bytes(BcFormat f)
{
    return f <= BC4_SNORM ? 1 : f <= BC5_SNORM ? 2 : f <= BC6H_SF16 ? 6 : 4;
}

using BlockDecoder = void (*)(const unsigned char* block, unsigned char* out);

// Decodes each block into 16 texels of TEXEL bytes and copies them into the rows; whole
// tiles with rows of a size known here, edge tiles clipped.
template <uint32_t TEXEL>
void decode_level(BlockDecoder decode, uint32_t blockBytes, unsigned char* dst, const unsigned char*& src,
                  uint32_t width, uint32_t height)
{
    // Widened to size_t before multiplying, so a large width cannot wrap in 32 bits.
    const size_t rowBytes = size_t(width) * TEXEL;
    const unsigned char* block = src;
    unsigned char tile[16 * TEXEL];
    for (uint32_t y = 0; y < height; y += 4) {
        const uint32_t rows = height - y < 4 ? height - y : 4;
        unsigned char* tileRow = dst + size_t(y) * rowBytes;
        // The block pointer advances in the loop header, so the continue for whole tiles still
        // steps to the next block.
        for (uint32_t x = 0; x < width; x += 4, block += blockBytes) {
            const size_t cols = width - x < 4 ? width - x : 4;
            decode(block, tile);
            unsigned char* out = tileRow + size_t(x) * TEXEL;
            if (rows == 4 && cols == 4) {
                for (uint32_t i = 0; i < 4; ++i) std::memcpy(out + i * rowBytes, tile + 4 * TEXEL * i, 4 * TEXEL);
                continue;
            }
            // The tile's stride stays 4 texels while only cols are copied. With width 6 and TEXEL
            // 3, the tile at x = 4 has cols = 2 and copies 6 of each 12 bytes.
            for (uint32_t i = 0; i < rows; ++i, out += rowBytes)
                std::memcpy(out, tile + 4 * TEXEL * i, cols * TEXEL);
        }
    }
    // The caller's pointer moves once, after the last block; a zero width or height leaves it
    // where it was.
    src = block;
}

// Turns the run-time texel size into a template argument. The default serves 6, the one other size
// that native_bytes returns.
void decode_level(BlockDecoder decode, uint32_t blockBytes, uint32_t texel, unsigned char* dst,
                  const unsigned char*& src, uint32_t width, uint32_t height)
{
    switch (texel) {
    case 1: decode_level<1>(decode, blockBytes, dst, src, width, height); break;
    case 2: decode_level<2>(decode, blockBytes, dst, src, width, height); break;
    case 3: decode_level<3>(decode, blockBytes, dst, src, width, height); break;
    case 4: decode_level<4>(decode, blockBytes, dst, src, width, height); break;
    default: decode_level<6>(decode, blockBytes, dst, src, width, height); break;
    }
}

struct FormatRow {
    BlockDecoder plain, native;
};

// Indexed directly by the BcFormat value, so the rows must keep the enum's order.
const FormatRow ROWS[] = {
    {plain_block<BC4_UNORM>, native_block<BC4_UNORM>}, {plain_block<BC4_SNORM>, native_block<BC4_SNORM>},
    {plain_block<BC5_UNORM>, native_block<BC5_UNORM>}, {plain_block<BC5_SNORM>, native_block<BC5_SNORM>},
    {plain_block<BC6H_UF16>, native_block<BC6H_UF16>}, {plain_block<BC6H_SF16>, native_block<BC6H_SF16>},
    {plain_block<BC7_UNORM>, native_block<BC7_UNORM>},
};

bool g_fastPathAllowed = true;

}  // namespace

// The answer depends on the processor alone, not on the argument.
bool bc_allow_fast_path(bool allow)
{
    g_fastPathAllowed = allow;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return cpu_has_ssse3();
#else
    return false;
#endif
}

bool bc_fast_path_allowed() { return g_fastPathAllowed; }

uint32_t bc_components(BcFormat format) { return plain_bytes(format); }

uint32_t bc_block_bytes(BcFormat format) { return format <= BC4_SNORM ? 8 : 16; }

uint64_t bc_level_bytes(BcFormat format, uint32_t width, uint32_t height)
{
    // Widening before adding 3 keeps sizes near the 32-bit limit from wrapping. A 10 x 5 BC7 level
    // is 3 x 2 blocks, 96 bytes.
    return ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4) * bc_block_bytes(format);
}

void decode_bc_level(BcFormat format, unsigned char* dst, const unsigned char*& src, uint32_t width,
                     uint32_t height)
{
    // A false from the fast loop leaves dst and src untouched, so the portable loop can start from
    // the same position.
    if (g_fastPathAllowed && rgtc_level_fast(format, false, dst, src, width, height)) return;
    decode_level(ROWS[format].plain, bc_block_bytes(format), plain_bytes(format), dst, src, width, height);
}

void decode_bc_level_native(BcFormat format, void* dst, const unsigned char*& src, uint32_t width,
                            uint32_t height)
{
    if (g_fastPathAllowed && rgtc_level_fast(format, true, static_cast<unsigned char*>(dst), src, width, height))
        return;
    decode_level(ROWS[format].native, bc_block_bytes(format), native_bytes(format),
                 static_cast<unsigned char*>(dst), src, width, height);
}
