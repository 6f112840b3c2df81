// texture_from_file, texture_from_memory, texture_from_image and texture_cube_from_files:
// a texture in the caller's context, as a guest there.
//
// Every piece of state the upload touches is read first and put back afterwards,
// whatever happens in between; everything that can fail without GL fails before the
// first GL call that changes anything.
#include <spotlights/texture.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <spotlights/image.h>
#include "image/limits.h"
#include "texture/driver.h"
#include "texture/texture_work.h"

namespace {

thread_local std::string t_reason;

GLuint texture_from(const TextureSource* sources, uint32_t count, const TextureOptions& options,
                    TextureInfo* info)
{
    ContextGl driver;
    if (!current_driver(driver, t_reason)) return 0;
    TextureWork work;
    if (!make_ready(driver, options, sources, count, work, t_reason)) return 0;

    consume_errors(driver);
    const SavedState saved = save_and_clear(driver);
    GLuint name = 0;
    if (!create_texture(driver, work, options, name, t_reason)) {
        restore(driver, saved);
        return 0;
    }
    for (uint32_t f = 0; f < work.faces; ++f) {
        const GLenum target = work.cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f) : work.target;
        send_levels(driver.upload, target, work.levels[f]);
    }
    const bool done = finish_texture(driver, work, options, name, info, t_reason);
    restore(driver, saved);
    return done ? name : 0;
}

// `bytes` of a picture at `from` into `image`, in a buffer of its own (none for no bytes),
// with its sides, components and format; false when memory is short.
bool copy_picture(ImageBuffer& image, const unsigned char* from, size_t bytes, uint32_t width, uint32_t height,
                  uint32_t components, uint32_t format)
{
    if (bytes) {
        image.pixels = static_cast<unsigned char*>(std::malloc(bytes));
        if (!image.pixels) return false;
        std::memcpy(image.pixels, from, bytes);
    }
    image.width = width;
    image.height = height;
    image.components = components;
    image.format = format;
    return true;
}

} // namespace

const char* texture_failure_reason() { return t_reason.c_str(); }

unsigned int texture_from_file(const char* path, const TextureOptions& options, TextureInfo* info)
{
    if (!path) {
        ContextGl driver;
        if (current_driver(driver, t_reason)) t_reason = image_result_name(IMAGE_CANNOT_OPEN);
        return 0;
    }
    TextureSource source;
    source.path = path;
    return texture_from(&source, 1, options, info);
}

unsigned int texture_from_memory(const void* data, size_t size, const TextureOptions& options,
                                 TextureInfo* info)
{
    TextureSource source;
    source.data = data;
    source.size = size;
    return texture_from(&source, 1, options, info);
}

unsigned int texture_from_image(const ImageBuffer& image, const TextureOptions& options,
                                TextureInfo* info)
{
    // The caller's pixels are copied, within the limits, so the upload may change them.
    ImageBuffer copy;
    const uint64_t bytes = image.pixels ? image_buffer_bytes(image.width, image.height,
                                                             image.components, image.format)
                                        : 0;
    if (bytes > image_max_bytes()) {
        t_reason = limit_refusal(bytes);
        return 0;
    }
    if (!copy_picture(copy, image.pixels, size_t(bytes), image.width, image.height, image.components,
                      image.format)) {
        t_reason = "out of memory";
        return 0;
    }
    TextureSource source;
    source.image = &copy;
    return texture_from(&source, 1, options, info);
}

namespace {

// A frame copied into a buffer of its own, within the limits, which make_ready takes over.
bool frame_image(const ImageFrames& frames, uint32_t k, ImageBuffer& image, std::string& reason)
{
    if (!image_bytes_allowed(frames.frame_bytes())) {
        reason = "texture: needs " + decimal(frames.frame_bytes()) + " bytes, above the limit of " +
                 decimal(image_max_bytes());
        return false;
    }
    return copy_picture(image, frames.frame(k), frames.frame_bytes(), frames.width, frames.height,
                        frames.components, IMAGE_PLAIN);
}

// The driver's two refusals of an array texture, with t_reason set: none at all, or
// more layers than it takes ("3 frames, above the driver's 2 layers").
bool driver_takes_arrays(const ContextGl& driver)
{
    if (driver.TexImage3D) return true;
    t_reason = "the driver takes no array textures (GL 3.0 or GL_EXT_texture_array)";
    return false;
}

bool driver_takes_layers(const ContextGl& driver, uint32_t layers, const char* nouns)
{
    GLint most = 0;
    driver.GetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &most);
    const uint32_t limit = uint32_t(most > 0 ? most : 0);
    if (layers <= limit) return true;
    t_reason = decimal(layers) + " " + nouns + ", above the driver's " + decimal(limit) + " layers";
    return false;
}

// The layers of a file as one set of blocks or pixels: a 2D array, not a cube map, of no
// more layers than the driver takes. False with t_reason set.
bool load_array_set(const ContextGl& driver, const char* path, const TextureOptions& options, ImageBuffer& set,
                    uint32_t& layers)
{
    ImageLoadOptions load = options.image;
    load.all_layers = true;
    load.blocks = true;
    load.samples = IMAGE_SAMPLES_8;
    load.colour = nullptr;
    const int result = path ? load_image_ex(path, load, set.pixels, set.width, set.height, set.components,
                                            set.format)
                            : IMAGE_CANNOT_OPEN;
    if (result != IMAGE_OK) {
        const char* why = image_failure_reason();
        t_reason = why && *why ? why : image_result_name(result);
        return false;
    }
    if (set.format & IMAGE_CUBE_MAP) {
        t_reason = "a cube map, not a 2D array";
        return false;
    }
    layers = image_layers(set.format);
    return driver_takes_layers(driver, layers, "layers");
}

// Every layer's storage for each level of `t`, in the texture just made.
void allocate_layers(const ContextGl& driver, const PreparedTexture& t, uint32_t layers)
{
    for (uint32_t l = 0; l < t.count; ++l) {
        const GLsizei w = GLsizei(t.levels[l].width), h = GLsizei(t.levels[l].height);
        if (t.compressed)
            driver.CompressedTexImage3D(GL_TEXTURE_2D_ARRAY, GLint(l), t.internalFormat, w, h, GLsizei(layers), 0,
                                        GLsizei(t.levels[l].bytes * layers), nullptr);
        else
            driver.TexImage3D(GL_TEXTURE_2D_ARRAY, GLint(l), GLint(t.internalFormat), w, h, GLsizei(layers), 0,
                              t.pixelFormat, t.pixelType, nullptr);
    }
    driver.upload.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// Each level of `t` into layer `k`.
void send_layer(const ContextGl& driver, const PreparedTexture& t, uint32_t k)
{
    for (uint32_t l = 0; l < t.count; ++l) {
        const GLsizei w = GLsizei(t.levels[l].width), h = GLsizei(t.levels[l].height);
        if (t.compressed)
            driver.CompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, GLint(l), 0, 0, GLint(k), w, h, 1, t.internalFormat,
                                           GLsizei(t.levels[l].bytes), t.levels[l].texels);
        else
            driver.TexSubImage3D(GL_TEXTURE_2D_ARRAY, GLint(l), 0, 0, GLint(k), w, h, 1, t.pixelFormat,
                                 t.pixelType, t.levels[l].texels);
    }
}


// A 2D array texture of `layers` layers, one layer's levels held at a time (the first
// layer keeps only the description of its chain, which finishes the texture).
// layer(k, image, why) fills `image` with layer k's picture; every layer's chain must
// come out as the first's. A failure's reason names the layer, "NOUN k: why".
template <typename Layer>
unsigned int array_of_layers(const ContextGl& driver, const TextureOptions& options, uint32_t layers,
                             const char* noun, Layer&& layer, TextureInfo* info)
{
    TextureWork first;
    SavedState saved;
    GLint arrayBinding = 0;
    GLuint name = 0;
    for (uint32_t k = 0; k < layers; ++k) {
        TextureWork later;
        TextureWork& work = k == 0 ? first : later;
        ImageBuffer image;
        std::string why = "out of memory";
        bool ready = layer(k, image, why);
        TextureSource source;
        source.image = &image;
        ready = ready && make_ready(driver, options, &source, 1, work, why);
        PreparedTexture& t = work.levels[0];
        if (ready && k > 0 && (t.width != first.levels[0].width || t.count != first.levels[0].count ||
                               t.compressed != first.levels[0].compressed)) {
            ready = false;
            why = std::string("another size, chain or format than ") + noun + " 0";
        }
        if (ready && k == 0) {
            consume_errors(driver);
            saved = save_and_clear(driver);
            driver.GetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &arrayBinding);
            first.target = GL_TEXTURE_2D_ARRAY;
            create_texture(driver, first, options, name, why);
            allocate_layers(driver, t, layers);
        }
        if (!ready) {
            if (name) {
                driver.DeleteTextures(1, &name);
                driver.BindTexture(GL_TEXTURE_2D_ARRAY, GLuint(arrayBinding));
                restore(driver, saved);
            }
            t_reason = std::string(noun) + " " + decimal(k) + ": " + why;
            return 0;
        }
        send_layer(driver, t, k);
        for (unsigned char*& buffer : t.owned) {
            std::free(buffer);
            buffer = nullptr;
        }
        for (uint32_t l = 0; l < t.count; ++l) t.levels[l].texels = nullptr;
    }
    const bool done = finish_texture(driver, first, options, name, info, t_reason);
    driver.BindTexture(GL_TEXTURE_2D_ARRAY, GLuint(arrayBinding));
    restore(driver, saved);
    return done ? name : 0;
}

} // namespace

unsigned int texture_array_from_gif(const ImageFrames& frames, const TextureOptions& options, TextureInfo* info)
{
    ContextGl driver;
    if (!current_driver(driver, t_reason)) return 0;
    if (!frames.pixels || frames.count == 0 || options.texture != 0) {
        t_reason = "no frames, or an existing texture to load into";
        return 0;
    }
    if (!driver_takes_arrays(driver) || !driver_takes_layers(driver, frames.count, "frames")) return 0;
    // Every frame comes out alike, so the first frame's refusals are the only ones but for memory.
    return array_of_layers(
        driver, options, frames.count, "frame",
        [&](uint32_t k, ImageBuffer& image, std::string& why) { return frame_image(frames, k, image, why); }, info);
}

unsigned int texture_array_from_file(const char* path, const TextureOptions& options, TextureInfo* info)
{
    ContextGl driver;
    if (!current_driver(driver, t_reason)) return 0;
    if (options.texture != 0) {
        t_reason = "an existing texture to load an array into";
        return 0;
    }
    if (!driver_takes_arrays(driver)) return 0;
    ImageBuffer set;
    uint32_t layers = 0;
    if (!load_array_set(driver, path, options, set, layers)) return 0;
    // Blocks go up compressed only with the 3D entry points that take them.
    TextureOptions layerOptions = options;
    if (!driver.CompressedTexImage3D) layerOptions.compress = false;
    const uint32_t layerFormat = set.format & ~(IMAGE_SRGB | (0x7FFu << IMAGE_LAYERS_SHIFT));
    const uint64_t layerBytes = image_buffer_bytes(set.width, set.height, set.components, layerFormat);
    // The set stays held while each layer's copy and its levels are made.
    if (!image_bytes_allowed(layerBytes * layers, 3 * layerBytes)) {
        t_reason = "texture: needs " + decimal(layerBytes * (layers + 3)) + " bytes, above the limit of " +
                   decimal(image_max_bytes());
        return 0;
    }
    return array_of_layers(
        driver, layerOptions, layers, "layer",
        [&](uint32_t k, ImageBuffer& image, std::string&) {
            return copy_picture(image, set.pixels + size_t(k) * size_t(layerBytes), size_t(layerBytes), set.width,
                                set.height, set.components, layerFormat);
        },
        info);
}

unsigned int texture_cube_from_files(const char* const paths[6], const TextureOptions& options,
                                     TextureInfo* info)
{
    TextureSource sources[6];
    for (int f = 0; f < 6; ++f) {
        if (!paths || !paths[f]) {
            ContextGl driver;
            if (current_driver(driver, t_reason)) t_reason = "a face without a path";
            return 0;
        }
        sources[f].path = paths[f];
    }
    return texture_from(sources, 6, options, info);
}

unsigned int texture_cube_from_file(const char* path, const TextureOptions& options, TextureInfo* info)
{
    ContextGl driver;
    if (!current_driver(driver, t_reason)) return 0;
    ImageLoadOptions load = options.image;
    load.all_layers = true;
    load.samples = IMAGE_SAMPLES_8;
    // Blocks of every kind as stored, as a 2D texture's load takes them.
    load.blocks = true;
    ImageBuffer set;
    const int result = path ? load_image_ex(path, load, set.pixels, set.width, set.height,
                                            set.components, set.format)
                            : IMAGE_CANNOT_OPEN;
    if (result != IMAGE_OK) {
        const char* why = image_failure_reason();
        t_reason = why && *why ? why : image_result_name(result);
        return 0;
    }
    if (!(set.format & IMAGE_CUBE_MAP) || image_layers(set.format) != 1) {
        t_reason = (set.format & IMAGE_CUBE_MAP) ? "an array of cube maps, not one"
                                                 : "the file holds no cube map";
        return 0;
    }
    // Each face its own buffer, as six files would give them.
    const uint32_t faceFormat = set.format & ~(IMAGE_CUBE_MAP | IMAGE_SRGB | (0x7FFu << IMAGE_LAYERS_SHIFT));
    const uint64_t faceBytes = image_buffer_bytes(set.width, set.height, set.components, faceFormat);
    if (!image_bytes_allowed(6 * faceBytes, 6 * faceBytes)) {
        t_reason = limit_refusal(12 * faceBytes);
        return 0;
    }
    ImageBuffer faces[6];
    TextureSource sources[6];
    for (int f = 0; f < 6; ++f) {
        if (!copy_picture(faces[f], set.pixels + size_t(f) * size_t(faceBytes), size_t(faceBytes), set.width,
                          set.height, set.components, faceFormat)) {
            t_reason = "out of memory";
            return 0;
        }
        sources[f].image = &faces[f];
    }
    std::free(set.release());
    return texture_from(sources, 6, options, info);
}

bool texture_frames_from_gif(const ImageFrames& frames, const TextureOptions& options, unsigned int* names,
                             TextureInfo* info)
{
    ContextGl driver;
    if (!current_driver(driver, t_reason)) return false;
    if (!names || !frames.pixels || frames.count == 0 || options.texture != 0) {
        t_reason = "no frames, no room for their names, or an existing texture to load into";
        return false;
    }
    for (uint32_t k = 0; k < frames.count; ++k) {
        // A view of the frame, which texture_from_image copies.
        ImageBuffer view(const_cast<unsigned char*>(frames.frame(k)), frames.width, frames.height,
                         frames.components);
        names[k] = texture_from_image(view, options, k == 0 ? info : nullptr);
        view.release();
        if (names[k] == 0) {
            const std::string why = t_reason;
            driver.DeleteTextures(GLsizei(k), names);
            for (uint32_t i = 0; i < k; ++i) names[i] = 0;
            t_reason = "frame " + std::to_string(k) + ": " + why;
            return false;
        }
    }
    return true;
}
