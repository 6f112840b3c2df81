// The entry points: load_image picks the loader by the path's suffix, the memory and info
// calls by the content's signature, and every loader reads its file through the same
// opening rules (a directory or an unopenable path is IMAGE_CANNOT_OPEN, a FIFO is read to
// its end), so no format answers differently for the same bad path.
#include "image/decode.h"
#include "image/failure.h"
#include "image/hdr.h"
#include "image/image.h"
#include "image/limits.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Suffix {
    const char* text;
    ImageDecoder decode;
};

const Suffix SUFFIXES[] = {
    {".tga", decode_tga}, {".pcx", decode_pcx}, {".bmp", decode_bmp}, {".jpg", decode_jpeg},
    {".jpeg", decode_jpeg}, {".jfif", decode_jpeg}, {".jpe", decode_jpeg}, {".png", decode_png},
    {".gif", decode_gif}, {".dds", decode_dds}, {".hdr", decode_hdr},
};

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

bool starts_with(const ByteReader& in, const char* signature, size_t length)
{
    return in.size >= length && std::memcmp(in.data, signature, length) == 0;
}

// TGA has no signature: a header whose fixed fields hold values the format defines.
bool looks_like_tga(const ByteReader& in)
{
    if (in.size < 18) return false;
    const uint32_t mapType = in.u8(1), type = in.u8(2), depth = in.u8(16);
    const bool knownType = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return mapType <= 1 && knownType && knownDepth;
}

// The decoder of the format the bytes' signature names, TGA last; null when none does.
ImageDecoder sniff(const ByteReader& in)
{
    if (starts_with(in, "\x89PNG\r\n\x1a\n", 8)) return decode_png;
    if (starts_with(in, "\xff\xd8\xff", 3)) return decode_jpeg;
    if (starts_with(in, "GIF8", 4)) return decode_gif;
    if (starts_with(in, "DDS ", 4)) return decode_dds;
    if (starts_with(in, "BM", 2)) return decode_bmp;
    if (starts_with(in, "#?RADIANCE\n", 11) || starts_with(in, "#?RGBE\n", 7)) return decode_hdr;
    if (in.size >= 128 && in.u8(0) == 0x0A && in.u8(1) <= 5 && in.u8(2) == 1) return decode_pcx;
    if (looks_like_tga(in)) return decode_tga;
    return nullptr;
}

int not_an_image(const ByteReader& in)
{
    return image_fail_start("not an image format this library reads", in.data, in.size);
}

// A stream (a device, a FIFO) has no size to refuse it by: its first bytes must start
// some format this library reads, whatever the suffix said, or the rest is never read.
// A signature, or header fields of values the format defines where it has none (TGA)
// or only one byte (PCX); looser than sniff() where the loaders read files it would not
// name (a PCX without its encoding byte), stricter where two bytes would let one random
// stream in 65536 through (BMP).
int stream_head_check(const ByteReader& head)
{
    const uint32_t pcxBits = head.u8(3);
    const uint32_t bmpHeader = head.u32(14);
    const bool known = starts_with(head, "\x89PNG\r\n\x1a\n", 8) ||
                       starts_with(head, "\xff\xd8", 2) || starts_with(head, "GIF8", 4) ||
                       starts_with(head, "DDS ", 4) || starts_with(head, "#?RADIANCE\n", 11) ||
                       starts_with(head, "#?RGBE\n", 7) ||
                       (starts_with(head, "BM", 2) &&
                        (bmpHeader == 12 || bmpHeader == 40 || bmpHeader == 52 ||
                         bmpHeader == 56 || bmpHeader == 64 || bmpHeader == 108 ||
                         bmpHeader == 124)) ||
                       (head.u8(0) == 0x0A && head.u8(2) <= 1 &&
                        (pcxBits == 1 || pcxBits == 2 || pcxBits == 4 || pcxBits == 8)) ||
                       looks_like_tga(head);
    return known ? IMAGE_OK : not_an_image(head);
}

// Luma by integer weights summing to 256, as stb_image converts.
inline uint8_t luma(const unsigned char* p)
{
    return uint8_t((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
}

void convert_pixel(unsigned char* dst, uint32_t to, const unsigned char* src, uint32_t from)
{
    const bool grey = from <= 2;
    const uint8_t alpha = (from == 2 || from == 4) ? src[from - 1] : 255;
    if (to <= 2) {
        dst[0] = grey ? src[0] : luma(src);
        if (to == 2) dst[1] = alpha;
        return;
    }
    dst[0] = src[0];
    dst[1] = grey ? src[0] : src[1];
    dst[2] = grey ? src[0] : src[2];
    if (to == 4) dst[3] = alpha;
}

// Gives a loaded image the components asked for; a DXT image is decompressed first.
int convert_components(uint32_t wanted, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                       uint32_t& components, uint32_t& format)
{
    if (wanted == 0) return IMAGE_OK;
    if (image_kind(format) != IMAGE_PLAIN) {
        const int result = decompress_dxt(pixels, width, height, components, format);
        if (result == IMAGE_DECODE_FAILED)
            return image_fail(result, "out of memory decompressing DXT blocks");
        if (result != IMAGE_OK)
            return image_fail(result, "%ux%u DXT data above the limits once decompressed", width, height);
    }
    if (wanted == components) return IMAGE_OK;
    const bool chain = (format & IMAGE_MIPMAPS) != 0;
    const uint64_t count = chain ? uint64_t(mip_chain_size(width, height, 1))
                                 : uint64_t(width) * height;
    // Both buffers are held while converting.
    const uint64_t bytes = count * wanted;
    if (!image_bytes_allowed(bytes, count * components))
        return image_fail(IMAGE_UNSUPPORTED, "%llu bytes with %u components, above the limit of %llu",
                          static_cast<unsigned long long>(bytes), wanted,
                          static_cast<unsigned long long>(image_max_bytes()));
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(bytes)));
    if (!out) return image_fail(IMAGE_DECODE_FAILED, "out of memory converting to %u components", wanted);
    const unsigned char* src = pixels;
    unsigned char* dst = out;
    for (uint64_t i = 0; i < count; ++i, src += components, dst += wanted)
        convert_pixel(dst, wanted, src, components);
    std::free(pixels);
    pixels = out;
    components = wanted;
    return IMAGE_OK;
}

int check_options(const ImageLoadOptions& options)
{
    if (options.components > 4)
        return image_fail(IMAGE_UNSUPPORTED, "%u components asked for; 0 to 4 are given",
                          options.components);
    return IMAGE_OK;
}

// Runs a load and then the conversion; a failure of either hands nothing over and leaves
// the caller's pointer as it was.
template <class Load>
int load_converted(const ImageLoadOptions& options, unsigned char*& pixels, uint32_t& width,
                   uint32_t& height, uint32_t& components, uint32_t& format, Load load)
{
    unsigned char* const before = pixels;
    unsigned char* got = nullptr;
    int result = check_options(options);
    if (result == IMAGE_OK) result = load(got);
    // A strict load takes no damaged file: whatever the loader warned of is the reason.
    if (result == IMAGE_OK && options.strict && image_reason_is_warning()) {
        std::free(got);
        got = nullptr;
        char warning[256];
        std::snprintf(warning, sizeof warning, "%s", image_failure_reason());
        result = image_fail(IMAGE_DECODE_FAILED, "%s", warning);
    }
    if (result == IMAGE_OK) {
        result = convert_components(options.components, got, width, height, components, format);
        if (result != IMAGE_OK) std::free(got);
    }
    pixels = result == IMAGE_OK ? got : before;
    return result;
}

// The decoder the path's suffix names, or null. The suffix is the text after the last '.'
// anywhere in the path, so "../Textures/stone" has none.
ImageDecoder decoder_for_suffix(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    if (!dot) return nullptr;
    for (const Suffix& s : SUFFIXES)
        if (equals_ignoring_case(dot, s.text)) return s.decode;
    return nullptr;
}

}  // namespace

const char* image_result_name(int result)
{
    switch (result) {
    case IMAGE_OK: return "IMAGE_OK";
    case IMAGE_CANNOT_OPEN: return "IMAGE_CANNOT_OPEN";
    case IMAGE_UNSUPPORTED: return "IMAGE_UNSUPPORTED";
    case IMAGE_DECODE_FAILED: return "IMAGE_DECODE_FAILED";
    case IMAGE_TOO_FEW_COMPONENTS: return "IMAGE_TOO_FEW_COMPONENTS";
    }
    return "IMAGE_UNKNOWN";
}

uint64_t file_bytes_needed(ImageDecoder decode)
{
    if (decode == decode_dds) return 128 + 20 + image_max_bytes();  // headers, DX10 too
    if (decode == decode_gif) return image_max_bytes();
    return 0;
}

namespace {

// What a file load reads before `decode` runs: DDS its headers (the DX10 one too), whose
// blocks then go from the file straight to the output; the others the whole file.
size_t file_bytes_first(ImageDecoder decode) { return decode == decode_dds ? 128 + 20 : 0; }

}  // namespace

int load_file_with(const char* path, ImageDecoder decode, unsigned char*& pixels, uint32_t& width,
                   uint32_t& height, uint32_t& components, uint32_t& format)
{
    image_reason_clear();
    FileBytes file;
    const int opened = file.open(path, file_bytes_needed(decode), stream_head_check, file_bytes_first(decode));
    if (opened != IMAGE_OK) return opened;
    const ImageInput in{file.reader(), &file, false};
    return decode(in, pixels, width, height, components, format);
}

namespace {

// load_image with the decoders' options (EXIF orientation, strict) set.
int load_path(const char* path, bool exif_orientation, unsigned char*& pixels, uint32_t& width,
              uint32_t& height, uint32_t& components, uint32_t& format)
{
    image_reason_clear();
    unsigned char* const before = pixels;
    const ImageDecoder by_suffix = decoder_for_suffix(path);
    const uint64_t most = by_suffix ? file_bytes_needed(by_suffix) : 0;
    FileBytes file;
    const int opened = file.open(path, most, stream_head_check, by_suffix ? file_bytes_first(by_suffix) : 0);
    if (opened != IMAGE_OK) {
        // The PNG and JPEG loaders clear the pointer before they open; the caller's pointer
        // stays as it was only when nothing could be opened.
        if (opened != IMAGE_CANNOT_OPEN && (by_suffix == decode_png || by_suffix == decode_jpeg))
            pixels = nullptr;
        return opened;
    }
    const ImageInput in{file.reader(), &file, false, exif_orientation};
    const ImageDecoder by_content = sniff(in.bytes);
    if (!by_suffix) {
        if (!by_content)
            return in.bytes.size ? not_an_image(in.bytes)
                                 : image_fail(IMAGE_UNSUPPORTED, "empty file");
        return by_content(in, pixels, width, height, components, format);
    }
    const int result = by_suffix(in, pixels, width, height, components, format);
    // The suffix's loader refused a file whose signature is another format's (a JPEG saved
    // as .png): the content decides. A file cut at what the suffix's format reads is not
    // whole, and a failure here keeps the first answer.
    const bool whole = most == 0 || file.size() < most;
    if (result == IMAGE_OK || !by_content || by_content == by_suffix || !whole || !file.reader().data)
        return result;
    char firstReason[256];
    std::snprintf(firstReason, sizeof firstReason, "%s", image_failure_reason());
    if (file.read_rest() != IMAGE_OK) {
        image_fail_text(firstReason);
        return result;
    }
    unsigned char* got = before;
    uint32_t w = 0, h = 0, c = 0, f = 0;
    image_reason_clear();
    const ImageInput whole_in{file.reader(), &file, false, exif_orientation};
    if (by_content(whole_in, got, w, h, c, f) != IMAGE_OK) {
        image_fail_text(firstReason);
        return result;
    }
    pixels = got;
    width = w;
    height = h;
    components = c;
    format = f;
    return IMAGE_OK;
}

}  // namespace

int load_image(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    return load_path(path, false, pixels, width, height, components, format);
}

int load_image_ex(const char* path, const ImageLoadOptions& options, unsigned char*& pixels,
                  uint32_t& width, uint32_t& height, uint32_t& components, uint32_t& format)
{
    image_reason_clear();
    return load_converted(options, pixels, width, height, components, format, [&](unsigned char*& got) {
        return load_path(path, options.exif_orientation, got, width, height, components, format);
    });
}

int load_image_memory(const void* data, size_t size, const ImageLoadOptions& options,
                      unsigned char*& pixels, uint32_t& width, uint32_t& height,
                      uint32_t& components, uint32_t& format)
{
    image_reason_clear();
    return load_converted(options, pixels, width, height, components, format, [&](unsigned char*& got) {
        if (!data || size == 0) return image_fail(IMAGE_UNSUPPORTED, "no data (null or 0 bytes)");
        const ImageInput in{{static_cast<const unsigned char*>(data), size}, nullptr, false,
                            options.exif_orientation};
        const ImageDecoder decode = sniff(in.bytes);
        if (!decode) return not_an_image(in.bytes);
        const int result = decode(in, got, width, height, components, format);
        if (result != IMAGE_OK) got = nullptr;
        return result;
    });
}

namespace {

int info_of(const ByteReader& bytes, uint32_t& width, uint32_t& height, uint32_t& components,
            uint32_t& format)
{
    const ImageInput in{bytes, nullptr, true};
    const ImageDecoder decode = sniff(bytes);
    if (!decode) return not_an_image(bytes);
    unsigned char* pixels = nullptr;
    const int result = decode(in, pixels, width, height, components, format);
    // A decoder that reads no header alone decodes in full; only the header counts.
    if (result == IMAGE_OK) std::free(pixels);
    return result;
}

}  // namespace

int image_info(const char* path, uint32_t& width, uint32_t& height, uint32_t& components,
               uint32_t& format)
{
    image_reason_clear();
    FileBytes file;
    const int opened = file.open(path, 0, stream_head_check);
    if (opened != IMAGE_OK) return opened;
    if (file.reader().size == 0) return image_fail(IMAGE_UNSUPPORTED, "empty file");
    return info_of(file.reader(), width, height, components, format);
}

int image_info_memory(const void* data, size_t size, uint32_t& width, uint32_t& height,
                      uint32_t& components, uint32_t& format)
{
    image_reason_clear();
    if (!data || size == 0) return image_fail(IMAGE_UNSUPPORTED, "no data (null or 0 bytes)");
    return info_of({static_cast<const unsigned char*>(data), size}, width, height, components, format);
}
