// DDS loader: the DXT1/DXT3/DXT5 blocks of one level or a whole mip chain, unchanged,
// and uncompressed 24- and 32-bit RGB/RGBA files as plain pixels.
//
// Reads the 4-byte magic and the 124-byte header from the bytes in memory. Sizes are
// checked against the calling thread's limits before anything is allocated. A file read
// for the load that holds all its blocks hands its own buffer over; otherwise the output
// comes from calloc and only what the file holds is written, so data missing at the end
// is zero and costs no memory. Never reads DX10 headers, other block formats,
// luminance-only data, cube maps or volumes as such.
#include "image/dds.h"

#include "image/decode.h"
#include "image/failure.h"
#include "image/image.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 124;
constexpr size_t kDataAt = 4 + kHeaderBytes;
// Offsets inside the header, i.e. file offset minus the 4-byte magic.
constexpr size_t kHeightAt = 8;
constexpr size_t kWidthAt = 12;
constexpr size_t kMipCountAt = 24;
constexpr size_t kPixelFlagsAt = 76;
constexpr size_t kFourCcAt = 80;
constexpr size_t kBitCountAt = 84;
constexpr size_t kMasksAt = 88;      // red, green, blue, alpha
constexpr size_t kCaps2At = 108;

constexpr uint32_t kPixelAlpha = 0x1;      // DDPF_ALPHAPIXELS
constexpr uint32_t kPixelFourCc = 0x4;     // DDPF_FOURCC
constexpr uint32_t kPixelRgb = 0x40;       // DDPF_RGB
constexpr uint32_t kCaps2CubeMap = 0x200;
constexpr uint32_t kCaps2Volume = 0x200000;

// Pixels converted per step of uncompressed data; the limits count a buffer of this many
// stored pixels, as when the data was read from the file a step at a time.
constexpr size_t kChunkPixels = 65536;

thread_local const char* g_reason = nullptr;

uint32_t header_word(const unsigned char* header, size_t at)
{
    return uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 |
           uint32_t(header[at + 2]) << 16 | uint32_t(header[at + 3]) << 24;
}

int refuse(const char* reason)
{
    g_reason = reason;
    return image_fail(IMAGE_UNSUPPORTED, "DDS: %s", reason);
}

// Bytes the loader hands over. A chain runs down to 1 x 1 whatever the stored count says.
// A single level is width x height bytes (the spare half of a DXT1 level stays zero)
// unless its sides are not whole blocks; then it is exactly its blocks.
uint64_t dds_data_bytes(uint32_t width, uint32_t height, uint32_t kind, bool chain)
{
    if (!chain) {
        if (width % 4 == 0 && height % 4 == 0) return uint64_t(width) * height;
        return dxt_level_bytes(width, height, kind);
    }
    uint64_t total = 0;
    uint32_t w = width, h = height;
    while (w > 1 || h > 1) {
        total += dxt_level_bytes(w, h, kind);
        if (w > 1) w /= 2;
        if (h > 1) h /= 2;
    }
    return total + dxt_level_bytes(1, 1, kind);
}

uint32_t chain_levels(uint32_t width, uint32_t height)
{
    uint32_t levels = 1;
    for (uint32_t side = width > height ? width : height; side > 1; side /= 2) ++levels;
    return levels;
}

bool sides_allowed(uint32_t width, uint32_t height)
{
    return width != 0 && height != 0 && width <= image_max_side() && height <= image_max_side();
}

// Where each output channel sits in a stored pixel.
struct RgbLayout {
    uint32_t stored_bytes;   // 3 or 4
    uint32_t components;     // 3, or 4 with alpha
    uint32_t offset[4];      // red, green, blue, alpha
};

// Byte index of a whole-byte mask inside a pixel of `bytes`, or -1.
int mask_byte(uint32_t mask, uint32_t bytes)
{
    for (uint32_t k = 0; k < bytes; ++k)
        if (mask == 0xFFu << (8 * k)) return int(k);
    return -1;
}

// 24- or 32-bit RGB with each channel in a byte of its own, in any order; alpha when the
// header says the pixels carry it. Other bit layouts are not read.
bool rgb_layout(const unsigned char* header, RgbLayout& layout)
{
    const uint32_t bits = header_word(header, kBitCountAt);
    if (bits != 24 && bits != 32) return false;
    layout.stored_bytes = bits / 8;
    bool used[4] = {false, false, false, false};
    const bool alpha = (header_word(header, kPixelFlagsAt) & kPixelAlpha) != 0 &&
                       header_word(header, kMasksAt + 12) != 0;
    layout.components = alpha ? 4 : 3;
    for (uint32_t c = 0; c < layout.components; ++c) {
        const int at = mask_byte(header_word(header, kMasksAt + 4 * c), layout.stored_bytes);
        if (at < 0 || used[at]) return false;
        used[at] = true;
        layout.offset[c] = uint32_t(at);
    }
    return true;
}

bool stored_as_delivered(const RgbLayout& layout)
{
    bool straight = layout.stored_bytes == layout.components;
    for (uint32_t k = 0; k < layout.components; ++k) straight = straight && layout.offset[k] == k;
    return straight;
}

// Bytes of the buffer read_rgb converts through.
uint64_t chunk_bytes(const RgbLayout& layout, uint64_t pixels)
{
    if (stored_as_delivered(layout)) return 0;
    return (pixels < kChunkPixels ? pixels : kChunkPixels) * layout.stored_bytes;
}

// Converts the `pixels` stored pixels the data holds from `src` into `out` (pixels x
// components bytes, zero already). Stops where the data ends, leaving the rest as it was.
void convert_rgb(const ByteReader& in, const RgbLayout& layout, unsigned char* out, uint64_t pixels)
{
    const uint32_t stored = layout.stored_bytes, c = layout.components;
    const uint32_t* offset = layout.offset;
    const uint64_t held = in.left(kDataAt) / stored;
    const size_t n = size_t(held < pixels ? held : pixels);
    const unsigned char* src = in.data + (n ? kDataAt : 0);
    if (stored_as_delivered(layout)) {
        if (n) std::memcpy(out, src, n * c);
        return;
    }
    if (c == 3) {
        for (size_t i = 0; i < n; ++i, src += stored, out += 3) {
            out[0] = src[offset[0]];
            out[1] = src[offset[1]];
            out[2] = src[offset[2]];
        }
    } else {
        for (size_t i = 0; i < n; ++i, src += stored, out += 4) {
            out[0] = src[offset[0]];
            out[1] = src[offset[1]];
            out[2] = src[offset[2]];
            out[3] = src[offset[3]];
        }
    }
}

// The block data of a file that holds all of it: the file's own buffer, moved down over
// the header, when the load read it; otherwise a copy.
unsigned char* whole_blocks(const ImageInput& input, uint64_t size)
{
    if (input.file) {
        size_t held = 0;
        unsigned char* bytes = input.file->take(held);
        std::memmove(bytes, bytes + kDataAt, size_t(size));
        void* shrunk = std::realloc(bytes, size_t(size));
        return static_cast<unsigned char*>(shrunk ? shrunk : bytes);
    }
    unsigned char* data = static_cast<unsigned char*>(std::malloc(size_t(size)));
    if (data) std::memcpy(data, input.bytes.data + kDataAt, size_t(size));
    return data;
}

int out_of_memory(uint64_t bytes)
{
    return image_fail(IMAGE_DECODE_FAILED, "DDS: out of memory for %llu bytes",
                      static_cast<unsigned long long>(bytes));
}

}  // namespace

const char* dds_refusal_reason() { return g_reason; }

int load_dds(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format)
{
    g_reason = nullptr;
    return load_file_with(path, decode_dds, pixels, width, height, components, format);
}

int decode_dds(const ImageInput& input, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    g_reason = nullptr;
    const ByteReader& in = input.bytes;
    if (in.size < 4 || std::memcmp(in.data, "DDS ", 4) != 0) return refuse("not a DDS file");
    // A short header reads as zeros, which the checks below refuse or treat as no chain.
    unsigned char header[kHeaderBytes] = {0};
    const size_t header_bytes = in.left(4) < kHeaderBytes ? in.left(4) : kHeaderBytes;
    if (header_bytes) std::memcpy(header, in.data + 4, header_bytes);

    const unsigned char* code = header + kFourCcAt;
    const uint32_t pixel_flags = header_word(header, kPixelFlagsAt);
    uint32_t kind = 0;
    if (std::memcmp(code, "DXT1", 4) == 0) kind = IMAGE_DXT1;
    else if (std::memcmp(code, "DXT3", 4) == 0) kind = IMAGE_DXT3;
    else if (std::memcmp(code, "DXT5", 4) == 0) kind = IMAGE_DXT5;
    width = header_word(header, kWidthAt);
    height = header_word(header, kHeightAt);
    components = kind == IMAGE_DXT1 ? 3 : 4;

    RgbLayout layout{};
    const bool has_code = (pixel_flags & kPixelFourCc) != 0 || header_word(header, kFourCcAt) != 0;
    if (kind == 0) {
        if (std::memcmp(code, "DX10", 4) == 0) return refuse("DX10 header: not read");
        if (has_code) return refuse("block format other than DXT1, DXT3, DXT5");
        if (!(pixel_flags & kPixelRgb) || !rgb_layout(header, layout))
            return refuse("pixel layout other than 24- or 32-bit RGB or RGBA");
        if (header_word(header, kCaps2At) & (kCaps2CubeMap | kCaps2Volume))
            return refuse("cube map or volume: not read");
    }
    if (!sides_allowed(width, height)) return refuse("a side is 0 or above the limit");

    const uint32_t mip_count = header_word(header, kMipCountAt);
    if (kind == 0) {
        // A chain that stops short of 1 x 1 is delivered as its first level; the upload
        // makes the rest.
        const bool chain = mip_count >= 2 && mip_count >= chain_levels(width, height);
        const uint64_t size = chain ? uint64_t(mip_chain_size(width, height, layout.components))
                                    : uint64_t(width) * height * layout.components;
        const uint64_t chunk = chunk_bytes(layout, size / layout.components);
        if (size > image_max_bytes() || chunk > image_max_bytes() - size)
            return refuse("above the byte limit");
        components = layout.components;
        format = IMAGE_PLAIN | (chain ? uint32_t(IMAGE_MIPMAPS) : 0u);
        if (input.info_only) return IMAGE_OK;
        unsigned char* data = static_cast<unsigned char*>(std::calloc(size_t(size), 1));
        if (!data) return out_of_memory(size);
        convert_rgb(in, layout, data, size / layout.components);
        pixels = data;
        return IMAGE_OK;
    }

    const bool chain = mip_count >= 2;
    const uint64_t size = dds_data_bytes(width, height, kind, chain);
    if (size > image_max_bytes()) return refuse("above the byte limit");
    format = kind | (chain ? uint32_t(IMAGE_MIPMAPS) : 0u);
    if (input.info_only) return IMAGE_OK;
    // Data that claims more than the file holds gets fresh zero pages, so what it lacks is
    // never touched.
    unsigned char* data;
    if (in.left(kDataAt) >= size) {
        data = whole_blocks(input, size);
    } else {
        data = static_cast<unsigned char*>(std::calloc(size_t(size), 1));
        if (data && in.left(kDataAt)) std::memcpy(data, in.data + kDataAt, in.left(kDataAt));
    }
    if (!data) return out_of_memory(size);
    pixels = data;
    return IMAGE_OK;
}
