// Making a texture ready without GL (the load, the options' changes to the pixels, every
// level) and creating it in the current context.
//
// What is held at once is counted against the calling thread's image byte limit before
// it is allocated: the header's promise before a load, then the upload's plan, and for
// a cube map the faces already made.
#include "texture/texture_work.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "image/dxt.h"
#include "image/filters.h"
#include <spotlights/image.h>
#include "image/levels.h"
#include "image/limits.h"
#include "texture/block_formats.h"
#include "texture/deep_levels.h"

namespace {

// What the options ask of the upload on this driver.
struct Settings {
    TextureUploadGl upload;
    GLenum minFilter;
};

Settings settings_for(const ContextGl& driver, const TextureOptions& options, uint32_t components)
{
    Settings s{driver.upload, GL_LINEAR};
    s.upload.keepSides = driver.npot && !options.power_of_two;
    s.upload.srgb = options.srgb && driver.srgb && components >= 3 && !options.normal_map;
    if (!options.compress || (s.upload.srgb && !driver.srgbDxt)) s.upload.dxt = false;
    if (!options.compress) s.upload.rgtc = s.upload.bptc = false;
    switch (options.filter) {
    case TEXTURE_FILTER_NEAREST:
        s.minFilter = options.mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
        break;
    case TEXTURE_FILTER_LINEAR:
        s.minFilter = options.mipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR;
        break;
    default: s.minFilter = options.mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
    }
    return s;
}

// The most the load and making ready of an image of this header hold at once, the
// loaded buffer included: what the options turn it into, then the upload's plan.
uint64_t texture_peak_bytes(const ContextGl& driver, const TextureOptions& options, uint32_t samples,
                            uint32_t width, uint32_t height, uint32_t components, uint32_t format)
{
    if (samples != IMAGE_SAMPLES_8) {
        // Loaded plain at that type, its levels made as deep_format lays them out.
        const uint32_t c = options.image.components != 0 ? options.image.components : components;
        return deep_peak_bytes(width, height, c, samples, deep_format(samples, c, false, false).spread,
                               options.mipmaps);
    }
    if (options.image.components != 0) {
        components = options.image.components;
        format &= IMAGE_MIPMAPS;
    }
    if (!options.mipmaps) format &= ~IMAGE_MIPMAPS;
    uint64_t peak = 0;
    if (options.normal_map) {
        // Grey beside the picture, then the normals beside the grey.
        const uint64_t texels = uint64_t(width) * height;
        peak = texels * (components + 1 > 4 ? components + 1 : 4);
        components = 3;
        format = IMAGE_PLAIN;
    }
    const Settings s = settings_for(driver, options, components);
    UploadPlan plan;
    if (!plan_upload(s.upload, width, height, components, format, s.minFilter, plan)) return peak;
    return plan.peakBytes > peak ? plan.peakBytes : peak;
}

bool refused(std::string& reason, const char* why)
{
    reason = why;
    return false;
}

bool loaded(int result, std::string& reason)
{
    const char* why = image_failure_reason();
    if (result == IMAGE_OK) {
        reason = why;  // a damaged file's warning, or empty
        return true;
    }
    reason = why && *why ? why : image_result_name(result);
    return false;
}

// Whether the texture of a source stays within the calling thread's byte limit, by its
// header; a header that does not read is left to the load. Only a regular file can be
// read twice: a stream meets the same rule after its load.
bool within_limits(const ContextGl& driver, const TextureOptions& options, uint32_t samples,
                   const TextureSource& source, std::string& reason)
{
    uint32_t width = 0, height = 0, components = 0, format = 0;
    int result = IMAGE_UNSUPPORTED;
    if (source.path) {
        struct stat st;
        if (stat(source.path, &st) != 0 || !S_ISREG(st.st_mode)) return true;
        result = image_info(source.path, width, height, components, format);
    } else if (source.data) {
        result = image_info_memory(source.data, source.size, width, height, components, format);
    }
    if (result != IMAGE_OK) return true;
    const uint64_t peak = texture_peak_bytes(driver, options, samples, width, height, components, format);
    if (image_bytes_allowed(peak)) return true;
    reason = limit_refusal(peak);
    return false;
}

bool load_source(const TextureOptions& options, uint32_t samples, const TextureSource& source,
                 ImageBuffer& image, bool& declaredSrgb, std::string& reason)
{
    if (source.image) {
        const ImageBuffer& given = *source.image;
        const uint32_t kind = image_kind(given.format);
        if (!given.pixels || given.width == 0 || given.height == 0 || given.components == 0 ||
            given.components > 4 || (kind != IMAGE_PLAIN && !block_kind(kind)) ||
            (image_samples(given.format) != IMAGE_SAMPLES_8 &&
             (given.format != image_samples(given.format) || given.format != options.samples)) ||
            image_count(given.format) != 1 ||
            (kind != IMAGE_PLAIN && given.components < 3 && block_kind(kind)->components != given.components)) {
            return refused(reason, "an empty image, a zero side, or components, a format or "
                                   "samples this library does not upload");
        }
        image = std::move(*source.image);
        declaredSrgb = (image.format & IMAGE_SRGB) != 0;
        if (image_samples(image.format) != samples) narrow_to_bytes(image);
        reason.clear();
        return true;
    }
    // The upload takes the samples decided for it, and blocks of every kind as stored: those
    // the driver lacks it decodes itself; the colour space is the options' to say. The
    // caller's colour information is not filled: a loader's worker would write it into the
    // caller's memory while the caller runs on; the call's own is asked for when the options
    // follow the file.
    ImageLoadOptions load = options.image;
    load.samples = samples;
    ImageColour colour;
    load.colour = options.srgb_from_file ? &colour : nullptr;
    load.icc_profile = false;
    load.blocks = true;
    int result = IMAGE_CANNOT_OPEN;
    if (source.path) {
        result = load_image_ex(source.path, load, image.pixels, image.width, image.height,
                               image.components, image.format);
    } else {
        result = load_image_memory(source.data, source.size, load, image.pixels, image.width,
                                   image.height, image.components, image.format);
    }
    if (result != IMAGE_OK) image.pixels = nullptr;
    declaredSrgb = result == IMAGE_OK && (colour.srgb || (image.format & IMAGE_SRGB));
    image.format &= ~uint32_t(IMAGE_SRGB);
    return loaded(result, reason);
}

// Blocks decoded as drivers decode them, when an option needs texels.
bool decompress(ImageBuffer& image, std::string& reason)
{
    const uint64_t blocks = image_buffer_bytes(image.width, image.height, image.components, image.format);
    const uint64_t texels = mip_chain_size(image.width, image.height, image.components);
    if (!image_bytes_allowed(texels, blocks)) return refused(reason, limit_refusal(texels + blocks).c_str());
    const bool dxt = image_kind(image.format) <= IMAGE_DXT5;
    if ((dxt ? decompress_dxt_as(image.pixels, image.width, image.height, image.components, image.format,
                                 DXT_REPLICATE)
             : decompress_blocks(image.pixels, image.width, image.height, image.components, image.format)) !=
        IMAGE_OK) {
        return refused(reason, "out of memory");
    }
    return true;
}

uint32_t levels_of(const ImageBuffer& image)
{
    return (image.format & IMAGE_MIPMAPS) ? level_count(image.width, image.height) : 1;
}

void flip_rows(unsigned char* p, uint32_t width, uint32_t height, size_t texelBytes)
{
    const size_t row = size_t(width) * texelBytes;
    unsigned char* top = p;
    unsigned char* bottom = p + (size_t(height) - 1) * row;
    for (; top < bottom; top += row, bottom -= row) std::swap_ranges(top, top + row, bottom);
}

// The first `rows` rows of a block in reverse order: its colour indices (a byte a row),
// DXT3's alpha (two bytes a row) and DXT5's alpha indices (12 bits a row).
void flip_block(unsigned char* b, uint32_t kind, uint32_t rows)
{
    unsigned char* colour = b + (kind == IMAGE_DXT1 ? 0 : 8);
    for (uint32_t i = 0; i < rows / 2; ++i) std::swap(colour[4 + i], colour[4 + rows - 1 - i]);
    if (kind == IMAGE_DXT3) {
        for (uint32_t i = 0; i < rows / 2; ++i) {
            std::swap(b[2 * i], b[2 * (rows - 1 - i)]);
            std::swap(b[2 * i + 1], b[2 * (rows - 1 - i) + 1]);
        }
    } else if (kind == IMAGE_DXT5) {
        uint64_t bits = 0;
        for (int k = 0; k < 6; ++k) bits |= uint64_t(b[2 + k]) << (8 * k);
        uint64_t out = bits;
        for (uint32_t r = 0; r < rows; ++r) {
            const uint64_t row = (bits >> (12 * r)) & 0xFFF;
            out &= ~(uint64_t(0xFFF) << (12 * (rows - 1 - r)));
            out |= row << (12 * (rows - 1 - r));
        }
        for (int k = 0; k < 6; ++k) b[2 + k] = (unsigned char)(out >> (8 * k));
    }
}

// Flips DXT1, DXT3 and DXT5 levels as blocks; false, touching nothing, for other kinds
// and when a level's height is neither a multiple of 4 nor below 4 (its rows would not
// stay in their blocks).
bool flip_blocks(ImageBuffer& image)
{
    const uint32_t kind = image_kind(image.format);
    if (kind != IMAGE_DXT1 && kind != IMAGE_DXT3 && kind != IMAGE_DXT5) return false;
    const uint32_t levels = levels_of(image);
    for (uint32_t l = 0, h = image.height; l < levels; ++l, h = next_level(h)) {
        if (h > 4 && h % 4 != 0) return false;
    }
    const size_t blockBytes = kind == IMAGE_DXT1 ? 8 : 16;
    unsigned char* level = image.pixels;
    for (uint32_t l = 0, w = image.width, h = image.height; l < levels;
         ++l, w = next_level(w), h = next_level(h)) {
        const uint32_t across = (w + 3) / 4, down = (h + 3) / 4;
        flip_rows(level, across, down, blockBytes);
        for (size_t b = 0; b < size_t(across) * down; ++b) {
            flip_block(level + b * blockBytes, kind, h < 4 ? h : 4);
        }
        level += size_t(across) * down * blockBytes;
    }
    return true;
}

// What the options do to the pixels before the upload: the normal map, premultiplied
// alpha and the flip.
bool shape(const ContextGl& driver, const TextureOptions& options, ImageBuffer& image,
           uint32_t& flags, std::string& reason)
{
    flags = 0;
    if (!options.mipmaps) image.format &= ~IMAGE_MIPMAPS;  // level 0 leads the chain
    if (options.flip_vertical) {
        if (image_kind(image.format) != IMAGE_PLAIN && !flip_blocks(image) && !decompress(image, reason)) {
            return false;
        }
        if (image_kind(image.format) == IMAGE_PLAIN) {
            unsigned char* level = image.pixels;
            const uint32_t levels = levels_of(image);
            for (uint32_t l = 0, w = image.width, h = image.height; l < levels;
                 ++l, w = next_level(w), h = next_level(h)) {
                flip_rows(level, w, h, image.components * image_sample_bytes(image.format));
                level += size_t(w) * h * image.components;
            }
        }
    }
    if (options.normal_map) {
        // Heights are texels: BC blocks are decoded first, as a default load gives them.
        if (image_kind(image.format) > IMAGE_DXT5 && !decompress(image, reason)) return false;
        // A height map with alpha is its colour; the alpha goes.
        if (image.components == 4 && image.format == IMAGE_PLAIN &&
            convert_to_grey(image.pixels, image.width, image.height, image.components) != IMAGE_OK) {
            return refused(reason, "out of memory");
        }
        if (!height_map_to_normals(image.pixels, image.width, image.height, image.components,
                                   image.format)) {
            return refused(reason, "a height map needs plain pixels of 1, 3 or 4 components");
        }
        flags = TEXTURE_NORMAL_MAP;
    }
    if (options.premultiply_alpha && (image.components == 4 || image.components == 2)) {
        if (image_kind(image.format) != IMAGE_PLAIN && !decompress(image, reason)) return false;
        const bool srgb = options.srgb && driver.srgb && image.components == 4;
        const uint64_t texels = image_buffer_bytes(image.width, image.height, image.components,
                                                   image.format) / image.components;
        premultiply_alpha(image.pixels, size_t(texels), image.components, srgb);
    }
    return true;
}

// The sample type a source goes up at: a file's as the options ask, an image's its own;
// 8 bits, with the reason in `narrowed`, where the options or the driver need them.
uint32_t samples_for(const ContextGl& driver, const TextureOptions& options, const TextureSource& source,
                     std::string& narrowed)
{
    const uint32_t asked = source.image ? image_samples(source.image->format) : options.samples;
    if (asked != IMAGE_SAMPLES_16 && asked != IMAGE_SAMPLES_FLOAT) return IMAGE_SAMPLES_8;
    if (options.normal_map || options.premultiply_alpha || options.srgb) {
        narrowed = "normal maps, premultiplied alpha and sRGB take 8-bit samples";
        return IMAGE_SAMPLES_8;
    }
    if (asked == IMAGE_SAMPLES_FLOAT && !driver.floats) {
        narrowed = "the driver takes no float textures (GL 3.0 or GL_ARB_texture_float): 8-bit samples";
        return IMAGE_SAMPLES_8;
    }
    return asked;
}

// One face (or the one level set of a 2D texture) made ready; `held` counts what the
// faces before it hold.
bool ready_one(const ContextGl& driver, const TextureOptions& given,
               const TextureSource& source, TextureWork& work, PreparedTexture& out,
               uint64_t held, std::string& reason)
{
    std::string narrowed;
    const uint32_t samples = samples_for(driver, given, source, narrowed);
    if (!within_limits(driver, given, samples, source, reason)) return false;
    ImageBuffer image;
    bool declaredSrgb = false;
    if (!load_source(given, samples, source, image, declaredSrgb, reason)) return false;
    const std::string warning = reason;
    TextureOptions options = given;
    if (given.srgb_from_file && declaredSrgb && image_samples(image.format) == IMAGE_SAMPLES_8) options.srgb = true;
    uint32_t flags = 0;
    if (!shape(driver, options, image, flags, reason)) return false;

    Settings settings = settings_for(driver, options, image.components);
    TextureUploadGl& upload = settings.upload;
    upload.heldBytes = held;
    work.redGreen = upload.redGreen && image.components <= 2;
    if (work.redGreen && !driver.grey) {
        return refused(reason, "the driver takes no grey textures (a core context without "
                               "texture swizzles)");
    }
    work.minFilter = GLint(settings.minFilter);
    work.magFilter = options.filter == TEXTURE_FILTER_NEAREST ? GL_NEAREST : GL_LINEAR;
    work.wrap = options.clamp || work.cube ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    work.components = image.components;
    if (options.anisotropy > 1 && driver.maxAnisotropy > 1) {
        work.anisotropy = options.anisotropy < driver.maxAnisotropy ? options.anisotropy
                                                                     : driver.maxAnisotropy;
    }
    // Blocks the driver would take but for their kind go up as texels, with the reason.
    const uint32_t kind = image_kind(image.format);
    const bool noRgbDxt = kind == IMAGE_DXT1 && upload.dxt && upload.CompressedTexImage2D &&
                          !driver_takes_blocks(upload, kind, image.components) &&
                          texture_side(upload, image.width) == image.width &&
                          texture_side(upload, image.height) == image.height;
    if (image_samples(image.format) != IMAGE_SAMPLES_8) {
        if (texture_side(upload, image.width) == image.width && texture_side(upload, image.height) == image.height) {
            const DeepFormat f = deep_format(samples, image.components, upload.redGreen, options.float32);
            if (!prepare_deep(upload, image.pixels, image.width, image.height, image.components, samples, f,
                              options.mipmaps, out, reason)) {
                return false;
            }
            reason = warning;
            return true;
        }
        // Resampling works on bytes.
        narrow_to_bytes(image);
        narrowed = "sides resampled: 8-bit samples";
    }
    const GLenum internalFormat = sized_internal_format(upload, image.components);
    if (!prepare_upload(upload, image.pixels, image.width, image.height, image.components,
                        image.format, internalFormat, settings.minFilter, flags, out)) {
        reason = upload_failure_reason();
        return false;
    }
    reason = warning;
    if (noRgbDxt) reason = "the driver takes no 3-component DXT";
    if (kind > IMAGE_DXT5 && options.compress && !driver_takes_blocks(upload, kind, image.components)) {
        const GlBlockFormat* f = gl_block_format(kind);
        reason = std::string("the driver takes no ") + (f ? f->extension : "blocks of this kind") + ": " +
                 block_kind(kind)->name + " decoded";
    }
    if (options.srgb && !driver.srgb) reason = "the driver takes no sRGB textures";
    if (!narrowed.empty()) reason = narrowed;
    return true;
}

uint64_t prepared_bytes(const PreparedTexture& t)
{
    uint64_t bytes = 0;
    for (uint32_t l = 0; l < t.count; ++l) bytes += t.levels[l].bytes;
    return bytes;
}

} // namespace

std::string decimal(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}

void consume_errors(const ContextGl& driver)
{
    // A lost context would report one for ever, so the wait is bounded.
    for (int i = 0; i < 64 && driver.GetError() != GL_NO_ERROR; ++i) {
    }
}

bool make_ready(const ContextGl& driver, const TextureOptions& options,
                const TextureSource* sources, uint32_t count, TextureWork& work,
                std::string& reason)
{
    work.cube = count == 6;
    work.faces = count;
    work.target = work.cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    if (work.cube && !driver.cube) return refused(reason, "the driver takes no cube maps");
    uint64_t held = 0;
    static const char* const FACES[6] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
    for (uint32_t f = 0; f < count; ++f) {
        if (!ready_one(driver, options, sources[f], work, work.levels[f], held, reason)) {
            if (work.cube) reason = std::string("face ") + FACES[f] + ": " + reason;
            return false;
        }
        if (f == 0) work.warning = reason;
        held += prepared_bytes(work.levels[f]);
        if (!work.cube) continue;
        const PreparedTexture& face = work.levels[f];
        const PreparedTexture& first = work.levels[0];
        if (face.width != face.height) {
            return refused(reason, (std::string("face ") + FACES[f] + ": " + std::to_string(face.width) +
                                    " x " + std::to_string(face.height) + ", not square").c_str());
        }
        if (face.width != first.width || face.count != first.count ||
            face.internalFormat != first.internalFormat || face.compressed != first.compressed) {
            return refused(reason, (std::string("face ") + FACES[f] +
                                    ": another size, chain or format than face +X").c_str());
        }
    }
    reason = work.warning;
    return true;
}

bool create_texture(const ContextGl& driver, const TextureWork& work,
                    const TextureOptions& options, GLuint& name, std::string& reason)
{
    const TextureUploadGl& gl = driver.upload;
    const GLenum target = work.target;
    name = options.texture;
    if (name) {
        // A name of another target cannot be bound here, and is left as it is.
        driver.BindTexture(target, name);
        if (driver.GetError() != GL_NO_ERROR) {
            reason = "texture " + std::to_string(name) + " is not a " +
                     (work.cube ? "cube map" : "2D texture");
            return false;
        }
    } else {
        driver.GenTextures(1, &name);
        driver.BindTexture(target, name);
    }
    gl.TexParameteri(target, GL_TEXTURE_MIN_FILTER, work.minFilter);
    gl.TexParameteri(target, GL_TEXTURE_MAG_FILTER, work.magFilter);
    gl.TexParameteri(target, GL_TEXTURE_WRAP_S, work.wrap);
    gl.TexParameteri(target, GL_TEXTURE_WRAP_T, work.wrap);
    if (work.cube) gl.TexParameteri(target, GL_TEXTURE_WRAP_R, work.wrap);
    if (options.texture) {
        // The old chain may have been longer, or have ended earlier.
        gl.TexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        gl.TexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(work.levels[0].count) - 1);
    }
    if (work.anisotropy > 1) driver.TexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, work.anisotropy);
    if (work.cube && driver.seamlessPerTexture) {
        gl.TexParameteri(target, GL_TEXTURE_CUBE_MAP_SEAMLESS, GL_TRUE);
    } else if (work.cube && driver.seamless && driver.Enable) {
        driver.Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    }
    if (work.redGreen) {
        // Red shows as grey, green as alpha: what luminance formats would give.
        gl.TexParameteri(target, GL_TEXTURE_SWIZZLE_R, GL_RED);
        gl.TexParameteri(target, GL_TEXTURE_SWIZZLE_G, GL_RED);
        gl.TexParameteri(target, GL_TEXTURE_SWIZZLE_B, GL_RED);
        gl.TexParameteri(target, GL_TEXTURE_SWIZZLE_A, work.components == 2 ? GL_GREEN : GL_ONE);
    } else if (options.texture && driver.core) {
        // A grey texture reloaded with colour shows its colour again.
        gl.TexParameteri(target, GL_TEXTURE_SWIZZLE_R, GL_RED);
        gl.TexParameteri(target, GL_TEXTURE_SWIZZLE_G, GL_GREEN);
        gl.TexParameteri(target, GL_TEXTURE_SWIZZLE_B, GL_BLUE);
        gl.TexParameteri(target, GL_TEXTURE_SWIZZLE_A, GL_ALPHA);
    }
    return true;
}

namespace {

const char* gl_error_text(GLenum error)
{
    switch (error) {
    case GL_OUT_OF_MEMORY: return "the driver ran out of memory (GL_OUT_OF_MEMORY)";
    case GL_INVALID_ENUM: return "the driver refused a format (GL_INVALID_ENUM)";
    case GL_INVALID_VALUE: return "the driver refused a size (GL_INVALID_VALUE)";
    case GL_INVALID_OPERATION: return "the driver refused the upload (GL_INVALID_OPERATION)";
    default: return "the driver reported an error during the upload";
    }
}

} // namespace

bool finish_texture(const ContextGl& driver, const TextureWork& work,
                    const TextureOptions& options, GLuint name, TextureInfo* info,
                    std::string& reason)
{
    end_chain(driver.upload, work.target, work.levels[0]);
    const GLenum error = driver.GetError();
    if (error != GL_NO_ERROR) {
        if (!options.texture) driver.DeleteTextures(1, &name);
        reason = gl_error_text(error);
        return false;
    }
    if (info) {
        const PreparedTexture& t = work.levels[0];
        info->width = t.width;
        info->height = t.height;
        info->levels = t.count;
        info->internal_format = t.internalFormat;
        info->compressed = t.compressed;
    }
    reason = work.warning;
    return true;
}
