// The table of file formats and the lookups over it. Each row's tests read only bytes
// already in memory; none allocates.
#include "image/formats.h"

#include "image/failure.h"
#include "image/hdr.h"
#include "image/limits.h"

#include <cstring>

namespace {

bool starts_with(const ByteReader& in, const char* signature, size_t length)
{
    return in.size >= length && std::memcmp(in.data, signature, length) == 0;
}

bool is_png(const ByteReader& in) { return starts_with(in, "\x89PNG\r\n\x1a\n", 8); }
bool is_jpeg(const ByteReader& in) { return starts_with(in, "\xff\xd8\xff", 3); }
// A stream needs only the start-of-image marker, as libjpeg does.
bool jpeg_stream(const ByteReader& in) { return starts_with(in, "\xff\xd8", 2); }
bool is_gif(const ByteReader& in) { return starts_with(in, "GIF8", 4); }
bool is_dds(const ByteReader& in) { return starts_with(in, "DDS ", 4); }
bool is_bmp(const ByteReader& in) { return starts_with(in, "BM", 2); }
bool is_ktx(const ByteReader& in) { return starts_with(in, "\xabKTX 11\xbb\r\n\x1a\n", 12); }
bool is_ktx2(const ByteReader& in) { return starts_with(in, "\xabKTX 20\xbb\r\n\x1a\n", 12); }
bool is_hdr(const ByteReader& in)
{
    return starts_with(in, "#?RADIANCE\n", 11) || starts_with(in, "#?RGBE\n", 7);
}

// Two bytes would let one random stream in 65536 through: the information header's size
// must be one the format defines too.
bool bmp_stream(const ByteReader& in)
{
    const uint32_t header = in.u32(14);
    return is_bmp(in) && (header == 12 || header == 40 || header == 52 || header == 56 ||
                          header == 64 || header == 108 || header == 124);
}

bool is_pcx(const ByteReader& in)
{
    return in.size >= 128 && in.u8(0) == 0x0A && in.u8(1) <= 5 && in.u8(2) == 1;
}

// The loader also reads a PCX without its encoding byte; the bits per pixel must be
// one the format defines.
bool pcx_stream(const ByteReader& in)
{
    const uint32_t bits = in.u8(3);
    return in.u8(0) == 0x0A && in.u8(2) <= 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

// TGA has no signature: a header whose fixed fields hold values the format defines.
bool is_tga(const ByteReader& in)
{
    if (in.size < 18) return false;
    const uint32_t mapType = in.u8(1), type = in.u8(2), depth = in.u8(16);
    const bool knownType = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return mapType <= 1 && knownType && knownDepth;
}

// DDS: the magic, the 124-byte header and the 20-byte DX10 one.
constexpr uint32_t DDS_HEADERS = 128 + 20;
// TGA: its header, image ID and the longest colour map (65535 entries of 4 bytes); the
// decoder reads uncompressed pixels from the file in pieces.
constexpr uint32_t TGA_HEADERS = 18 + 255 + 65535 * 4;
// BMP: the file header, the largest information header, its colour masks and palette; the
// decoder reads 24-bit rows from the file in pieces.
constexpr uint32_t BMP_HEADERS = 14 + 124 + 16 + 256 * 4;
// PCX: its fixed header.
constexpr uint32_t PCX_HEADER = 128;
// KTX 1: its fixed header; an info call reads each level's size field from the file
// itself, where the file has one, instead of the data before it.
constexpr uint32_t KTX_HEADER = 64;
// KTX 2: its fixed header and the longest level index (32 levels of 24 bytes).
constexpr uint32_t KTX2_HEADERS = 80 + 32 * 24;
// HDR: the text lines before the resolution line, which run to a few hundred bytes; an
// info call reads this far.
constexpr uint32_t HDR_INFO_BYTES = 64 << 10;

bool equals_ignoring_case(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = char(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = char(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    return *a == *b;
}

}  // namespace

const ImageFormat IMAGE_FORMATS[] = {
    // name, suffixes, signature, stream test, not-this-format reason, decoder, info,
    // header bytes, cut at the limit, clears the pointer, colour reader, info walk, info bytes
    {"PNG", {".png"}, is_png, nullptr, "PNG: not a PNG file", decode_png, decode_png, 0, false, true,
     png_colour, png_info_walk},
    {"JPEG", {".jpg", ".jpeg", ".jfif", ".jpe"}, is_jpeg, jpeg_stream, nullptr, decode_jpeg, decode_jpeg,
     0, false, true, jpeg_colour, jpeg_info_walk},
    {"GIF", {".gif"}, is_gif, nullptr, nullptr, decode_gif, decode_gif, 0, true, false, nullptr,
     gif_info_walk},
    {"DDS", {".dds"}, is_dds, nullptr, "DDS: not a DDS file", decode_dds, decode_dds, DDS_HEADERS, true,
     false, dds_colour, nullptr, DDS_HEADERS},
    {"KTX", {".ktx"}, is_ktx, nullptr, "KTX: not a KTX 1 file", decode_ktx, decode_ktx, 0, false, false,
     nullptr, nullptr, KTX_HEADER},
    {"KTX2", {".ktx2"}, is_ktx2, nullptr, "KTX2: not a KTX 2 file", decode_ktx2, decode_ktx2, 0, false, false,
     nullptr, nullptr, KTX2_HEADERS},
    {"BMP", {".bmp"}, is_bmp, bmp_stream, "BMP: not a BMP file", decode_bmp, decode_bmp, BMP_HEADERS, false,
     false, nullptr, nullptr, BMP_HEADERS},
    {"HDR", {".hdr"}, is_hdr, nullptr, nullptr, decode_hdr, decode_hdr, 0, false, false, nullptr, nullptr,
     HDR_INFO_BYTES},
    {"PCX", {".pcx"}, is_pcx, pcx_stream, nullptr, decode_pcx, decode_pcx, 0, false, false, nullptr, nullptr,
     PCX_HEADER},
    {"TGA", {".tga"}, is_tga, nullptr, nullptr, decode_tga, decode_tga, TGA_HEADERS, false,
     false, nullptr, nullptr, TGA_HEADERS},
};

const size_t IMAGE_FORMAT_COUNT = sizeof IMAGE_FORMATS / sizeof IMAGE_FORMATS[0];

const ImageFormat* image_format_by_suffix(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    if (!dot) return nullptr;
    for (const ImageFormat& f : IMAGE_FORMATS)
        for (const char* s : f.suffixes)
            if (s && equals_ignoring_case(dot, s)) return &f;
    return nullptr;
}

const ImageFormat* image_format_by_content(const ByteReader& bytes)
{
    for (const ImageFormat& f : IMAGE_FORMATS)
        if (f.signature(bytes)) return &f;
    return nullptr;
}

const ImageFormat* image_format_of(ImageDecoder decode)
{
    for (const ImageFormat& f : IMAGE_FORMATS)
        if (f.decode == decode) return &f;
    return nullptr;
}

int image_not_an_image(const ByteReader& bytes)
{
    return image_fail_start("not an image format this library reads", bytes.data, bytes.size);
}

int image_stream_head_check(const ByteReader& head)
{
    for (const ImageFormat& f : IMAGE_FORMATS)
        if ((f.streamHead ? f.streamHead : f.signature)(head)) return IMAGE_OK;
    return image_not_an_image(head);
}

uint64_t image_format_file_bytes(const ImageFormat& format)
{
    return format.cutAtLimit ? format.headerBytes + image_max_bytes() : 0;
}
