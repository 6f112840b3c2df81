// DDS loader: the DXT1/DXT3/DXT5 blocks of one level or a whole mip chain, unchanged,
// and uncompressed 24- and 32-bit RGB/RGBA files as plain pixels.
//
// Reads the 4-byte magic and the 124-byte header from the bytes in memory. Sizes are
// checked against the calling thread's limits before anything is allocated. A file load
// reads only the headers first and then the blocks straight into the output. A file
// that lacks data gets its output from calloc and only what the file holds is written,
// so data missing at the end is zero and costs no memory, and a warning says how much
// is missing. A DX10 header is
// read for the block and 8-bit RGBA formats that have a legacy twin, on a plain 2D
// texture; other block formats, luminance-only data, arrays, cube maps and volumes are
// refused. A DXT chain stored short of 1 x 1 is completed with box-filtered levels
// encoded as the same kind, so it uploads compressed all the way down.
#include "image/dxt.h"

#include "image/bgr_rows.h"
#include "image/colour_info.h"
#include "image/decode.h"
#include "image/failure.h"
#include <spotlights/image.h>
#include "image/image_set.h"
#include "image/levels.h"
#include "image/limits.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t HEADER_BYTES = 124;
constexpr size_t DATA_AT = 4 + HEADER_BYTES;
// Offsets inside the header, i.e. file offset minus the 4-byte magic.
constexpr size_t HEIGHT_AT = 8;
constexpr size_t WIDTH_AT = 12;
constexpr size_t MIP_COUNT_AT = 24;
constexpr size_t PIXEL_FLAGS_AT = 76;
constexpr size_t FOUR_CC_AT = 80;
constexpr size_t BIT_COUNT_AT = 84;
constexpr size_t MASKS_AT = 88;      // red, green, blue, alpha
constexpr size_t CAPS2_AT = 108;

constexpr uint32_t PIXEL_ALPHA = 0x1;      // DDPF_ALPHAPIXELS
constexpr uint32_t PIXEL_FOUR_CC = 0x4;     // DDPF_FOURCC
constexpr uint32_t PIXEL_RGB = 0x40;       // DDPF_RGB
constexpr uint32_t CAPS2_CUBE_MAP = 0x200;
constexpr uint32_t CAPS2_VOLUME = 0x200000;

// Pixels converted per step of uncompressed data; the limits count a buffer of this many
// stored pixels, as when the data was read from the file a step at a time.
constexpr size_t CHUNK_PIXELS = 65536;

// The DX10 header that follows the legacy one when the four-character code is "DX10".
constexpr size_t DX10_BYTES = 20;
constexpr uint32_t DX10_TEXTURE_2D = 3;
constexpr uint32_t DX10_CUBE_FLAG = 0x4;

enum Dx10Pixels : uint32_t { DX10_BLOCKS, DX10_RGBA, DX10_BGRA, DX10_R, DX10_RG, DX10_HALF4, DX10_FLOAT4, DX10_REFUSED };

// A DXGI format by name; block formats are read when the block-kind table has their code.
struct Dx10Format {
    uint32_t code;
    const char* name;
    Dx10Pixels pixels;
};

// The plain formats read, the block formats, then a few more only named in the refusal.
const Dx10Format DX10_FORMATS[] = {
    {71, "BC1_UNORM", DX10_BLOCKS},
    {72, "BC1_UNORM_SRGB", DX10_BLOCKS},
    {74, "BC2_UNORM", DX10_BLOCKS},
    {75, "BC2_UNORM_SRGB", DX10_BLOCKS},
    {77, "BC3_UNORM", DX10_BLOCKS},
    {78, "BC3_UNORM_SRGB", DX10_BLOCKS},
    {28, "R8G8B8A8_UNORM", DX10_RGBA},
    {29, "R8G8B8A8_UNORM_SRGB", DX10_RGBA},
    {87, "B8G8R8A8_UNORM", DX10_BGRA},
    {91, "B8G8R8A8_UNORM_SRGB", DX10_BGRA},
    {2, "R32G32B32A32_FLOAT", DX10_FLOAT4},
    {10, "R16G16B16A16_FLOAT", DX10_HALF4},
    {11, "R16G16B16A16_UNORM", DX10_REFUSED},
    {41, "R32_FLOAT", DX10_REFUSED},
    {54, "R16_FLOAT", DX10_REFUSED},
    {24, "R10G10B10A2_UNORM", DX10_REFUSED},
    {61, "R8_UNORM", DX10_R},
    {49, "R8G8_UNORM", DX10_RG},
    {80, "BC4_UNORM", DX10_BLOCKS},
    {81, "BC4_SNORM", DX10_BLOCKS},
    {83, "BC5_UNORM", DX10_BLOCKS},
    {84, "BC5_SNORM", DX10_BLOCKS},
    {85, "B5G6R5_UNORM", DX10_REFUSED},
    {86, "B5G5R5A1_UNORM", DX10_REFUSED},
    {88, "B8G8R8X8_UNORM", DX10_REFUSED},
    {95, "BC6H_UF16", DX10_BLOCKS},
    {96, "BC6H_SF16", DX10_BLOCKS},
    {98, "BC7_UNORM", DX10_BLOCKS},
    {99, "BC7_UNORM_SRGB", DX10_BLOCKS},
};

const Dx10Format* dx10_format(uint32_t code)
{
    for (const Dx10Format& f : DX10_FORMATS)
        if (f.code == code) return &f;
    return nullptr;
}

constexpr uint32_t four_cc(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
           uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

}  // namespace

bool dds_declares_srgb(const ByteReader& file)
{
    if (file.u32(4 + FOUR_CC_AT) != four_cc("DX10")) return false;
    const Dx10Format* f = dx10_format(file.u32(DATA_AT));
    const size_t length = f ? std::strlen(f->name) : 0;
    return length > 5 && std::strcmp(f->name + length - 5, "_SRGB") == 0;
}

namespace {

int refuse(const char* reason)
{
    return image_fail(IMAGE_UNSUPPORTED, "DDS: %s", reason);
}

// A four-character code the block-kind table does not name: the reason lists those it does.
int refuse_block_code()
{
    char known[96] = "";
    for (size_t k = 0, at = 0; k < BLOCK_KIND_COUNT && at < sizeof known; ++k)
        at += size_t(std::snprintf(known + at, sizeof known - at, k ? ", %s" : "%s", BLOCK_KINDS[k].name));
    return image_fail(IMAGE_UNSUPPORTED, "DDS: block format other than %s", known);
}

// A DX10 refusal that names the format.
int refuse_dx10(const char* what, uint32_t code)
{
    const Dx10Format* f = dx10_format(code);
    char reason[128];
    if (f) std::snprintf(reason, sizeof reason, "DX10 header: %s %s is not read", what, f->name);
    else std::snprintf(reason, sizeof reason, "DX10 header: %s DXGI format %u is not read", what, code);
    return refuse(reason);
}

// Bytes of the first `levels` levels of a DXT chain.
uint64_t chain_prefix_bytes(uint32_t width, uint32_t height, uint32_t kind, uint32_t levels)
{
    uint64_t total = 0;
    uint32_t w = width, h = height;
    for (uint32_t k = 0; k < levels; ++k, w = next_level(w), h = next_level(h))
        total += dxt_level_bytes(w, h, kind);
    return total;
}

// The warning of a file whose data ends before what its header describes.
void warn_short(uint64_t held, uint64_t needed)
{
    if (held < needed)
        image_warn("DDS: data ends after %llu of %llu bytes; the rest is black",
                   static_cast<unsigned long long>(held), static_cast<unsigned long long>(needed));
}

// Where each output channel sits in a stored pixel.
struct RgbLayout {
    uint32_t storedBytes;   // 3 or 4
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
bool rgb_layout(const ByteReader& header, RgbLayout& layout)
{
    const uint32_t bits = header.u32(BIT_COUNT_AT);
    if (bits != 24 && bits != 32) return false;
    layout.storedBytes = bits / 8;
    bool used[4] = {false, false, false, false};
    const bool alpha = (header.u32(PIXEL_FLAGS_AT) & PIXEL_ALPHA) != 0 && header.u32(MASKS_AT + 12) != 0;
    layout.components = alpha ? 4 : 3;
    for (uint32_t c = 0; c < layout.components; ++c) {
        const int at = mask_byte(header.u32(MASKS_AT + 4 * c), layout.storedBytes);
        if (at < 0 || used[at]) return false;
        used[at] = true;
        layout.offset[c] = uint32_t(at);
    }
    return true;
}

bool stored_as_delivered(const RgbLayout& layout)
{
    bool straight = layout.storedBytes == layout.components;
    for (uint32_t k = 0; k < layout.components; ++k) straight = straight && layout.offset[k] == k;
    return straight;
}

// Bytes of the buffer read_rgb converts through.
uint64_t chunk_bytes(const RgbLayout& layout, uint64_t pixels)
{
    if (stored_as_delivered(layout)) return 0;
    return (pixels < CHUNK_PIXELS ? pixels : CHUNK_PIXELS) * layout.storedBytes;
}

// Converts the `pixels` stored pixels the data holds from `src` into `out` (pixels x
// components bytes, zero already). Stops where the data ends, leaving the rest as it was.
void convert_rgb(const ByteReader& in, size_t data_at, const RgbLayout& layout, unsigned char* out,
                 uint64_t pixels)
{
    const uint32_t stored = layout.storedBytes, c = layout.components;
    const uint32_t* offset = layout.offset;
    const uint64_t held = in.left(data_at) / stored;
    const size_t n = size_t(held < pixels ? held : pixels);
    const unsigned char* src = in.data + (n ? data_at : 0);
    if (stored_as_delivered(layout)) {
        if (n) std::memcpy(out, src, n * c);
        return;
    }
    // Blue first, as most tools store it: the rows' converters.
    if (stored == 3 && c == 3 && offset[0] == 2 && offset[1] == 1 && offset[2] == 0) {
        bgr_to_rgb(out, src, n);
        return;
    }
    if (stored == 4 && c == 4 && offset[0] == 2 && offset[1] == 1 && offset[2] == 0 && offset[3] == 3) {
        bgra_to_rgba(out, src, n);
        return;
    }
    // Each pixel read whole before it is written, so `out` may be `src` (pixels that keep
    // their size, turned in place).
    if (c == 3) {
        for (size_t i = 0; i < n; ++i, src += stored, out += 3) {
            const unsigned char r = src[offset[0]], g = src[offset[1]], b = src[offset[2]];
            out[0] = r;
            out[1] = g;
            out[2] = b;
        }
    } else {
        for (size_t i = 0; i < n; ++i, src += stored, out += 4) {
            const unsigned char r = src[offset[0]], g = src[offset[1]], b = src[offset[2]], a = src[offset[3]];
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = a;
        }
    }
}

// convert_rgb from a file read only as far as its headers: pixels in the library's order
// go from the file straight to the output, others of the same size too and are turned
// there, the rest a step of CHUNK_PIXELS at a time through a buffer that stays in cache.
// Gives the pixels written, or -1 when no buffer can be had.
int64_t convert_rgb_from_file(FileBytes& file, size_t data_at, const RgbLayout& layout, unsigned char* out,
                              uint64_t pixels)
{
    const uint32_t stored = layout.storedBytes;
    if (stored_as_delivered(layout)) {
        // Whole pixels only, as from memory.
        const uint64_t size = file.size(), held = size > data_at ? (size - data_at) / stored : 0;
        return int64_t(file.copy_out(data_at, out, size_t((held < pixels ? held : pixels) * stored)) / stored);
    }
    const size_t step = size_t(pixels < CHUNK_PIXELS ? pixels : CHUNK_PIXELS);
    if (stored == layout.components) {
        // Pixels that keep their size go to the output and are turned there, a step at a
        // time while it is in cache; the bytes of a pixel cut short are zeroed.
        uint64_t done = 0;
        while (done < pixels) {
            const size_t n = size_t(pixels - done < step ? pixels - done : step);
            unsigned char* const at = out + size_t(done * stored);
            const size_t got = file.copy_out(data_at + size_t(done * stored), at, n * stored);
            convert_rgb(ByteReader{at, got}, 0, layout, at, n);
            std::memset(at + got / stored * stored, 0, got % stored);
            done += got / stored;
            if (got < n * stored) break;
        }
        return int64_t(done);
    }
    unsigned char* chunk = static_cast<unsigned char*>(std::malloc(step * stored + 1));
    if (!chunk) return -1;
    uint64_t done = 0;
    while (done < pixels) {
        const size_t n = size_t(pixels - done < step ? pixels - done : step);
        const size_t got = file.copy_out(data_at + size_t(done * stored), chunk, n * stored);
        convert_rgb(ByteReader{chunk, got}, 0, layout, out + size_t(done * layout.components), n);
        done += got / stored;
        if (got < n * stored) break;
    }
    std::free(chunk);
    return int64_t(done);
}

// Bytes the input holds from `at` on, read yet or not.
uint64_t bytes_from(const ImageInput& input, size_t at)
{
    const uint64_t size = input.file ? input.file->size() : input.bytes.size;
    return at < size ? size - at : 0;
}

// Copies up to `count` bytes of the input from `at` on to `out` and returns how many there
// were; what a file load has not read yet goes from the file straight to `out`.
uint64_t copy_data(const ImageInput& input, size_t at, unsigned char* out, uint64_t count)
{
    if (input.file) return input.file->copy_out(at, out, size_t(count));
    const size_t n = size_t(count < input.bytes.left(at) ? count : input.bytes.left(at));
    if (n) std::memcpy(out, input.bytes.data + at, n);
    return n;
}

int out_of_memory(uint64_t bytes)
{
    return image_fail(IMAGE_DECODE_FAILED, "DDS: out of memory for %llu bytes",
                      static_cast<unsigned long long>(bytes));
}

}  // namespace

namespace {

// What the headers say beyond the sides: the block kind (0 for plain pixels), how plain
// pixels are laid out, where the data starts and the stored level count.
struct DdsHeader {
    uint32_t kind = 0;
    RgbLayout layout{};
    size_t dataAt = DATA_AT;
    uint32_t mipCount = 0;
    bool srgb = false;
    // Texture sets: array layers (DX10), cube faces, and the faces a legacy header's cube
    // flags name (0 when it is no cube map).
    uint32_t layers = 1, faces = 1;
    uint32_t legacyCubeFaces = 0;
    // One- and two-channel DX10 pixels and the float ones (their channels and bytes a
    // sample), which only the set path reads.
    uint32_t channels = 0;
    uint32_t floatBytes = 0;
};

constexpr uint32_t CAPS2_FACES[6] = {0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};

// The magic, the legacy header and a DX10 one after it: IMAGE_OK with `dds` and the
// sides filled in, or the refusal with its reason.
int read_header(const ByteReader& in, DdsHeader& dds, uint32_t& width, uint32_t& height,
                uint32_t& components)
{
    // A short header reads as zeros, which the checks below refuse or treat as no chain.
    const ByteReader header{in.data + 4, in.size - 4 < HEADER_BYTES ? in.size - 4 : HEADER_BYTES};

    const uint32_t code = header.u32(FOUR_CC_AT);
    const uint32_t pixelFlags = header.u32(PIXEL_FLAGS_AT);
    const BlockKind* blocks = block_kind_by_four_cc(code);
    width = header.u32(WIDTH_AT);
    height = header.u32(HEIGHT_AT);
    components = blocks ? blocks->components : 4;

    const bool hasCode = (pixelFlags & PIXEL_FOUR_CC) != 0 || code != 0;
    RgbLayout layout{};
    if (!blocks && code == four_cc("DX10")) {
        // Read from the whole input, where what is missing reads as zeros too.
        const uint32_t dxgi = in.u32(DATA_AT);
        const Dx10Format* f = dx10_format(dxgi);
        blocks = block_kind_by_dxgi(dxgi);
        if (!blocks && (!f || f->pixels == DX10_BLOCKS || f->pixels == DX10_REFUSED))
            return refuse_dx10("format", dxgi);
        if (in.u32(DATA_AT + 4) != DX10_TEXTURE_2D) return refuse_dx10("1D or 3D texture of", dxgi);
        dds.layers = in.u32(DATA_AT + 12);
        if (dds.layers == 0) return refuse_dx10("array size 0 of", dxgi);
        if (dds.layers > IMAGE_SET_MAX_LAYERS) return refuse_dx10("array of more than 2048 layers of", dxgi);
        if ((in.u32(DATA_AT + 8) & DX10_CUBE_FLAG) || (header.u32(CAPS2_AT) & CAPS2_CUBE_MAP)) dds.faces = 6;
        dds.srgb = blocks ? blocks->dxgi[1] == dxgi : (dxgi == 29 || dxgi == 91);
        if (!blocks && (f->pixels == DX10_R || f->pixels == DX10_RG)) {
            dds.channels = f->pixels == DX10_R ? 1 : 2;
        } else if (!blocks && (f->pixels == DX10_HALF4 || f->pixels == DX10_FLOAT4)) {
            dds.channels = 4;
            dds.floatBytes = f->pixels == DX10_HALF4 ? 2 : 4;
        } else if (!blocks) {
            // 8-bit RGBA or BGRA, read as the legacy 32-bit file with alpha is.
            const bool bgra = f->pixels == DX10_BGRA;
            layout = RgbLayout{4, 4, {bgra ? 2u : 0u, 1u, bgra ? 0u : 2u, 3u}};
        }
        dds.dataAt = DATA_AT + DX10_BYTES;
    } else if (!blocks) {
        if (hasCode) return refuse_block_code();
        if (!(pixelFlags & PIXEL_RGB) || !rgb_layout(header, layout))
            return refuse("pixel layout other than 24- or 32-bit RGB or RGBA");
        if (header.u32(CAPS2_AT) & CAPS2_VOLUME) return refuse("volume: not read");
    }
    if (code != four_cc("DX10") && (header.u32(CAPS2_AT) & CAPS2_CUBE_MAP)) {
        for (uint32_t face : CAPS2_FACES) dds.legacyCubeFaces += (header.u32(CAPS2_AT) & face) != 0;
        dds.faces = 6;
    }
    components = blocks ? blocks->components : 4;
    if (!image_sides_allowed(width, height)) return image_fail_sides("DDS", width, height);
    dds.kind = blocks ? blocks->kind : 0;
    dds.layout = layout;
    dds.mipCount = header.u32(MIP_COUNT_AT);
    return IMAGE_OK;
}

// 24- and 32-bit RGB and RGBA, converted to the components delivered.
int load_plain(const ImageInput& input, const DdsHeader& dds, uint32_t width, uint32_t height,
               unsigned char*& pixels, uint32_t& components, uint32_t& format)
{
    const RgbLayout& layout = dds.layout;
    const uint64_t held = bytes_from(input, dds.dataAt);
    // A chain that stops short of 1 x 1 is delivered as its first level; the upload
    // makes the rest.
    const bool chain = dds.mipCount >= 2 && dds.mipCount >= level_count(width, height);
    const uint64_t size = chain ? uint64_t(mip_chain_size(width, height, layout.components))
                                : uint64_t(width) * height * layout.components;
    const uint64_t chunk = chunk_bytes(layout, size / layout.components);
    if (!image_bytes_allowed(size, chunk)) return image_fail_bytes("DDS", size + chunk);
    components = layout.components;
    format = IMAGE_PLAIN | (chain ? uint32_t(IMAGE_MIPMAPS) : 0u);
    if (input.infoOnly) return IMAGE_OK;
    // Only output the data cannot reach starts cleared.
    const uint64_t count = size / layout.components;
    const bool covers = held / layout.storedBytes >= count;
    unsigned char* data = static_cast<unsigned char*>(covers ? std::malloc(size_t(size)) : std::calloc(size_t(size), 1));
    if (!data) return out_of_memory(size);
    if (!input.file) {
        convert_rgb(input.bytes, dds.dataAt, layout, data, count);
    } else {
        const int64_t written = convert_rgb_from_file(*input.file, dds.dataAt, layout, data, count);
        if (written < 0) {
            std::free(data);
            return out_of_memory(chunk);
        }
        // A file cut short while it was read: what it no longer held is black.
        if (covers && uint64_t(written) < count)
            std::memset(data + size_t(written) * layout.components, 0, size_t((count - uint64_t(written)) * layout.components));
    }
    warn_short(held, count * layout.storedBytes);
    pixels = data;
    return IMAGE_OK;
}

// DXT blocks as the file stores them; a chain stored short of 1 x 1 is completed.
int load_blocks(const ImageInput& input, const DdsHeader& dds, uint32_t width, uint32_t height,
                unsigned char*& pixels, uint32_t& format)
{
    const uint32_t kind = dds.kind;
    const uint64_t held = bytes_from(input, dds.dataAt);
    // A count of 2 or more is a chain, which the buffer holds down to 1 x 1; the file holds
    // the levels it counts (a count beyond the full chain is the full chain).
    const bool chain = dds.mipCount >= 2;
    const uint32_t full = level_count(width, height);
    const uint32_t stored = !chain ? 1 : dds.mipCount < full ? dds.mipCount : full;
    const uint64_t size = dxt_buffer_bytes(width, height, kind, chain);
    const uint64_t storedSize = chain ? chain_prefix_bytes(width, height, kind, stored)
                                       : dxt_level_bytes(width, height, kind);
    const uint64_t work = stored < full && chain ? dxt_chain_completion_bytes(width, height, stored) : 0;
    if (!image_bytes_allowed(size, work)) return image_fail_bytes("DDS", size + work);
    format = kind | (chain ? uint32_t(IMAGE_MIPMAPS) : 0u);
    if (input.infoOnly) return IMAGE_OK;
    // Data that claims more than the file holds gets fresh zero pages, so what it lacks is
    // never touched; otherwise only what the file's bytes do not reach is zeroed (the
    // spare half of a DXT1 level), not the whole buffer before they overwrite it.
    const bool completed = chain && stored < full;
    const uint64_t filled = completed ? storedSize : size;
    const bool whole = held >= storedSize;
    unsigned char* data = static_cast<unsigned char*>(whole ? std::malloc(size_t(size))
                                                            : std::calloc(size_t(size), 1));
    if (!data) return out_of_memory(size);
    const uint64_t copied = copy_data(input, dds.dataAt, data, held < filled ? held : filled);
    if (whole) std::memset(data + copied, 0, size_t(filled - copied));
    if (completed && !complete_dxt_chain(data, width, height, kind, stored)) {
        std::free(data);
        return out_of_memory(work);
    }
    warn_short(copied, storedSize);
    pixels = data;
    return IMAGE_OK;
}

}  // namespace

namespace {

// Where level `level` of image (layer, face) starts: images one after another, each with
// the levels the file stores.
struct DdsImages {
    uint64_t imageBytes;
    uint64_t levelAt[32];
};

uint64_t dds_level_at(const ImageSet& set, uint32_t layer, uint32_t face, uint32_t level)
{
    const DdsImages& d = *static_cast<const DdsImages*>(set.context);
    return (uint64_t(layer) * set.faces + face) * d.imageBytes + d.levelAt[level];
}

// Cube maps, arrays, the kinds past DXT and one- or two-channel pixels, through the
// delivery KTX files share.
int load_set(const ImageInput& input, const DdsHeader& dds, unsigned char*& pixels, uint32_t& width,
             uint32_t& height, uint32_t& components, uint32_t& format)
{
    if (dds.legacyCubeFaces != 0 && dds.legacyCubeFaces != 6)
        return image_fail(IMAGE_UNSUPPORTED, "DDS: partial cube map (%u of 6 faces): not read",
                          dds.legacyCubeFaces);
    ImageSet set;
    set.name = "DDS";
    set.kind = dds.kind;
    set.srgb = dds.srgb;
    set.width = width;
    set.height = height;
    set.layers = dds.layers;
    set.faces = dds.faces;
    const uint32_t full = level_count(width, height);
    set.levels = dds.mipCount < 1 ? 1 : dds.mipCount < full ? dds.mipCount : full;
    if (dds.kind == IMAGE_PLAIN) {
        StoredPixels& p = set.plain;
        if (dds.floatBytes) {
            p.bytes = 4 * dds.floatBytes;
            p.sample = dds.floatBytes;
            p.components = 4;
            const int8_t rgba[4] = {0, 1, 2, 3};
            std::memcpy(p.offset, rgba, 4);
        } else if (dds.channels) {
            p.bytes = dds.channels;
            p.components = dds.channels == 1 ? 1 : 3;
            const int8_t r[4] = {0, -1, -1, -1}, rg[4] = {0, 1, -1, -1};
            std::memcpy(p.offset, dds.channels == 1 ? r : rg, 4);
        } else {
            p.bytes = dds.layout.storedBytes;
            p.components = dds.layout.components;
            for (uint32_t c = 0; c < 4; ++c)
                p.offset[c] = c < p.components ? int8_t(dds.layout.offset[c]) : int8_t(-1);
        }
    }
    DdsImages images{};
    uint32_t w = width, h = height;
    for (uint32_t level = 0; level < set.levels; ++level, w = next_level(w), h = next_level(h)) {
        images.levelAt[level] = dds.dataAt + images.imageBytes;
        images.imageBytes += stored_level_bytes(set, w, h);
    }
    set.context = &images;
    set.levelAt = dds_level_at;
    // Blocks go from the file to the output; plain pixels are converted from the file in
    // memory, which the limits count.
    const bool whole = input.file == nullptr || dds.kind == IMAGE_PLAIN;
    set.otherBytes = whole ? (input.file ? input.file->size() : input.bytes.size) : 0;
    if (!whole) set.file = input.file;
    if (whole && input.file && !input.infoOnly) {
        uint32_t w0, h0, c0, f0;
        ImageInput probe = input;
        probe.infoOnly = true;
        const int planned = plan_image_set(set, probe, w0, h0, c0, f0);
        if (planned != IMAGE_OK) return planned;
        if (input.file->read_rest() != IMAGE_OK) return out_of_memory(input.file->size());
    }
    set.data = input.file ? input.file->reader() : input.bytes;
    return deliver_image_set(set, input, pixels, width, height, components, format);
}

}  // namespace

int decode_dds(const ImageInput& input, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    DdsHeader dds;
    const int read = read_header(input.bytes, dds, width, height, components);
    if (read != IMAGE_OK) return read;
    // A legacy DXT cube map has always loaded as its first face; asked for every face, or
    // of a kind or shape read only since, it goes through the set delivery.
    const bool dxt = dds.kind >= IMAGE_DXT1 && dds.kind <= IMAGE_DXT5;
    const bool legacyDxtCube = dxt && dds.legacyCubeFaces != 0;
    const bool set = dds.kind > IMAGE_DXT5 || dds.channels != 0 || dds.layers != 1 ||
                     (dds.faces == 6 && !(legacyDxtCube && !input.allLayers));
    if (set) return load_set(input, dds, pixels, width, height, components, format);
    const int result = dds.kind == 0 ? load_plain(input, dds, width, height, pixels, components, format)
                                     : load_blocks(input, dds, width, height, pixels, format);
    if (result == IMAGE_OK && input.blocks && dds.srgb) format |= IMAGE_SRGB;
    return result;
}
