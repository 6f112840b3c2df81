// The entry points: load_image picks the loader by the path's suffix, the memory and info
// calls by the content's signature (both from the table of formats.h), and every loader
// reads its file through the same
// opening rules (a directory or an unopenable path is IMAGE_CANNOT_OPEN, a FIFO is read to
// its end), so no format answers differently for the same bad path.
#include "image/failure.h"
#include "image/file_bytes.h"
#include "image/formats.h"
#include <spotlights/image.h>
#include "image/limits.h"
#include "image/samples.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Gives a loaded image the components asked for; a DXT image is decompressed first.
int convert_components(uint32_t wanted, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                       uint32_t& components, uint32_t& format)
{
    if (wanted == 0) return IMAGE_OK;
    const uint32_t kind = image_kind(format);
    const bool oneDxtImage = kind >= IMAGE_DXT1 && kind <= IMAGE_DXT5 && image_count(format) == 1;
    const uint64_t count = pixel_count(width, height, format);
    // Both buffers are held while converting: the pixels as loaded (for one DXT image as
    // decompress_dxt makes them, chain-sized even for one level) and the converted ones.
    // Checked before a decompression, so a conversion that cannot be done costs nothing.
    const uint64_t held = oneDxtImage ? uint64_t(mip_chain_size(width, height, components)) : count * components;
    const uint64_t bytes = count * wanted;
    if (wanted != components && !image_bytes_allowed(bytes, held)) return components_refusal(bytes, wanted);
    const int result = decompress_any_blocks(pixels, width, height, components, format);
    if (result != IMAGE_OK || wanted == components) return result;
    return replace_components(wanted, pixels, components, count, 1);
}

int check_options(const ImageLoadOptions& options)
{
    if (options.components > 4)
        return image_fail(IMAGE_UNSUPPORTED, "%u components asked for; 0 to 4 are given",
                          options.components);
    if (options.samples != IMAGE_SAMPLES_8 && options.samples != IMAGE_SAMPLES_16 &&
        options.samples != IMAGE_SAMPLES_FLOAT)
        return image_fail(IMAGE_UNSUPPORTED, "sample type 0x%x asked for; 8-bit, 16-bit and float are given",
                          options.samples);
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
        result = image_samples(format) == IMAGE_SAMPLES_8
                     ? convert_components(options.components, got, width, height, components, format)
                     : convert_wide_components(options.components, got, width, height, components, format);
        if (result == IMAGE_OK) result = widen_samples(options.samples, got, width, height, components, format);
        if (result != IMAGE_OK) std::free(got);
    }
    pixels = result == IMAGE_OK ? got : before;
    return result;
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

namespace {

// Runs the row's decoder over bytes of a file the suffix or the caller chose: where the
// row has a signature of its own, bytes without it are refused here.
int decode_as(const ImageFormat& format, const ImageInput& in, unsigned char*& pixels, uint32_t& width,
              uint32_t& height, uint32_t& components, uint32_t& formatWord)
{
    if (format.clearsPixels) pixels = nullptr;
    if (format.notThisFormat && !format.signature(in.bytes))
        return image_fail_start(format.notThisFormat, in.bytes.data, in.bytes.size);
    return format.decode(in, pixels, width, height, components, formatWord);
}

// The body of every per-format loader: clears the reason, reads the file and decodes it
// as `format`, whatever the suffix.
int load_file_as(const char* path, const ImageFormat& format, unsigned char*& pixels, uint32_t& width,
                 uint32_t& height, uint32_t& components, uint32_t& formatWord)
{
    if (format.clearsPixels) pixels = nullptr;
    image_reason_clear();
    FileBytes file;
    const int opened =
        file.open(path, image_format_file_bytes(format), image_stream_head_check, format.headerBytes);
    if (opened != IMAGE_OK) return opened;
    const ImageInput in{file.reader(), &file, false};
    return decode_as(format, in, pixels, width, height, components, formatWord);
}

}  // namespace

#define SPOTLIGHTS_FORMAT_LOADER(loader, decoder)                                                  \
    int loader(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,        \
               uint32_t& components, uint32_t& format)                                             \
    {                                                                                              \
        return load_file_as(path, *image_format_of(decoder), pixels, width, height, components,    \
                            format);                                                               \
    }

SPOTLIGHTS_FORMAT_LOADER(load_tga, decode_tga)
SPOTLIGHTS_FORMAT_LOADER(load_pcx, decode_pcx)
SPOTLIGHTS_FORMAT_LOADER(load_bmp, decode_bmp)
SPOTLIGHTS_FORMAT_LOADER(load_jpeg, decode_jpeg)
SPOTLIGHTS_FORMAT_LOADER(load_png, decode_png)
SPOTLIGHTS_FORMAT_LOADER(load_gif, decode_gif)
SPOTLIGHTS_FORMAT_LOADER(load_dds, decode_dds)
#undef SPOTLIGHTS_FORMAT_LOADER

namespace {

// What the row that decoded a file reads of its colours, when asked.
void fill_colour(const ImageFormat& row, const ByteReader& file, bool keepProfile, ImageColour* colour)
{
    if (colour && row.colour) row.colour(file, keepProfile, *colour);
}

// The options the decoders read themselves.
ImageInput input_of(const ByteReader& bytes, FileBytes* file, const ImageLoadOptions& options)
{
    ImageInput in{bytes, file, false, options.exif_orientation, false, options.samples};
    in.blocks = options.blocks;
    in.allLayers = options.all_layers;
    in.threads = options.threads;
    return in;
}

// load_image with the decoders' options (EXIF orientation, samples, texture sets) set, and
// the file's colours read into `colour` when it is set.
int load_path(const char* path, const ImageLoadOptions& options, unsigned char*& pixels, uint32_t& width,
              uint32_t& height, uint32_t& components, uint32_t& format, ImageColour* colour = nullptr)
{
    const bool keepProfile = options.icc_profile;
    image_reason_clear();
    unsigned char* const before = pixels;
    if (!path) return image_fail(IMAGE_CANNOT_OPEN, "no path (null)");
    const ImageFormat* bySuffix = image_format_by_suffix(path);
    const uint64_t most = bySuffix ? image_format_file_bytes(*bySuffix) : 0;
    FileBytes file;
    const int opened = file.open(path, most, image_stream_head_check, bySuffix ? bySuffix->headerBytes : 0);
    if (opened != IMAGE_OK) {
        // The caller's pointer stays as it was only when nothing could be opened, or for a
        // loader that leaves it alone.
        if (opened != IMAGE_CANNOT_OPEN && bySuffix && bySuffix->clearsPixels) pixels = nullptr;
        return opened;
    }
    const ImageInput in = input_of(file.reader(), &file, options);
    const ImageFormat* byContent = image_format_by_content(in.bytes);
    if (!bySuffix) {
        if (!byContent) return image_not_an_image(in.bytes);
        const int result = byContent->decode(in, pixels, width, height, components, format);
        if (result == IMAGE_OK) fill_colour(*byContent, in.bytes, keepProfile, colour);
        return result;
    }
    const int result = decode_as(*bySuffix, in, pixels, width, height, components, format);
    if (result == IMAGE_OK) fill_colour(*bySuffix, file.reader(), keepProfile, colour);
    // The suffix's loader refused a file whose signature is another format's (a JPEG saved
    // as .png): the content decides. A file cut at what the suffix's format reads is not
    // whole, and a failure here keeps the first answer.
    const bool whole = most == 0 || file.size() < most;
    if (result == IMAGE_OK || !byContent || byContent == bySuffix || !whole || !file.reader().data)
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
    const ImageInput whole_in = input_of(file.reader(), &file, options);
    if (byContent->decode(whole_in, got, w, h, c, f) != IMAGE_OK) {
        image_fail_text(firstReason);
        return result;
    }
    fill_colour(*byContent, file.reader(), keepProfile, colour);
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
    return load_path(path, ImageLoadOptions{}, pixels, width, height, components, format);
}

int load_image_ex(const char* path, const ImageLoadOptions& options, unsigned char*& pixels,
                  uint32_t& width, uint32_t& height, uint32_t& components, uint32_t& format)
{
    image_reason_clear();
    ImageColour found;
    const int result = load_converted(options, pixels, width, height, components, format, [&](unsigned char*& got) {
        return load_path(path, options, got, width, height, components, format,
                         options.colour ? &found : nullptr);
    });
    if (result == IMAGE_OK && options.colour) *options.colour = std::move(found);
    return result;
}

int load_image_memory(const void* data, size_t size, const ImageLoadOptions& options,
                      unsigned char*& pixels, uint32_t& width, uint32_t& height,
                      uint32_t& components, uint32_t& format)
{
    image_reason_clear();
    ImageColour found;
    const int loaded = load_converted(options, pixels, width, height, components, format, [&](unsigned char*& got) {
        if (!data || size == 0) return image_fail(IMAGE_UNSUPPORTED, "no data (null or 0 bytes)");
        const ImageInput in = input_of({static_cast<const unsigned char*>(data), size}, nullptr, options);
        const ImageFormat* byContent = image_format_by_content(in.bytes);
        if (!byContent) return image_not_an_image(in.bytes);
        const int result = byContent->decode(in, got, width, height, components, format);
        if (result != IMAGE_OK) got = nullptr;
        if (result == IMAGE_OK && options.colour) fill_colour(*byContent, in.bytes, options.icc_profile, &found);
        return result;
    });
    if (loaded == IMAGE_OK && options.colour) *options.colour = std::move(found);
    return loaded;
}

namespace {

// What image_info reads of a file before it knows the format.
constexpr size_t INFO_FIRST_BYTES = 4096;

int info_of(const ByteReader& bytes, uint32_t& width, uint32_t& height, uint32_t& components,
            uint32_t& format)
{
    const ImageInput in{bytes, nullptr, true};
    const ImageFormat* byContent = image_format_by_content(bytes);
    if (!byContent) return image_not_an_image(bytes);
    unsigned char* pixels = nullptr;
    const int result = byContent->info(in, pixels, width, height, components, format);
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
    // Enough for every signature; the rest of the header comes as the row's walk asks.
    const int opened = file.open(path, 0, image_stream_head_check, INFO_FIRST_BYTES, true);
    if (opened != IMAGE_OK) return opened;
    const ImageFormat* byContent = image_format_by_content(file.reader());
    if (!byContent) return image_not_an_image(file.reader());
    if (!byContent->infoWalk && !byContent->infoBytes) {
        const int read = file.read_rest();
        if (read != IMAGE_OK) return read;
        return info_of(file.reader(), width, height, components, format);
    }
    InfoBytes kept;
    const int gathered = byContent->infoWalk ? byContent->infoWalk(file, kept)
                                             : kept.keep(file, 0, byContent->infoBytes);
    if (gathered != IMAGE_OK) return gathered;
    // The decoders count the whole file against the byte limit, as a load does.
    const ImageInput in{kept.reader(), &file, true};
    unsigned char* pixels = nullptr;
    return byContent->info(in, pixels, width, height, components, format);
}

int image_info_memory(const void* data, size_t size, uint32_t& width, uint32_t& height,
                      uint32_t& components, uint32_t& format)
{
    image_reason_clear();
    if (!data || size == 0) return image_fail(IMAGE_UNSUPPORTED, "no data (null or 0 bytes)");
    return info_of({static_cast<const unsigned char*>(data), size}, width, height, components, format);
}
