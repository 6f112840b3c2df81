// texture_from_file and texture_from_memory: a file to a new texture in the caller's
// context, as a guest there.
//
// Entry points come from the caller's loader or glXGetProcAddressARB; what the driver
// offers is read once per context and kept. Every piece of state the upload touches is
// read first and put back afterwards, whatever happens in between.
#include <spotlights/texture.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "image/filters.h"
#include "image/image.h"
#include "image/limits.h"
#include "texture/block_formats.h"
#include "texture/upload.h"

// The window systems' own calls, found when the program links them. Weak, so a program
// with only one of GLX and EGL (or with SDL loading libGL itself) still links.
extern "C" {
void (*glXGetProcAddressARB(const GLubyte* name))() __attribute__((weak));
void* glXGetCurrentContext() __attribute__((weak));
void (*eglGetProcAddress(const char* name))() __attribute__((weak));
void* eglGetCurrentContext() __attribute__((weak));
}

namespace {

using Loader = void* (*)(const char* name);

// The entry points beyond the upload's own and what the driver offers, per context.
struct ContextGl {
    void* context = nullptr;
    TextureUploadGl upload;
    void (*GetIntegerv)(GLenum name, GLint* value) = nullptr;
    const GLubyte* (*GetString)(GLenum name) = nullptr;
    GLenum (*GetError)() = nullptr;
    void (*GenTextures)(GLsizei n, GLuint* names) = nullptr;
    void (*DeleteTextures)(GLsizei n, const GLuint* names) = nullptr;
    void (*BindTexture)(GLenum target, GLuint name) = nullptr;
    void (*BindBuffer)(GLenum target, GLuint name) = nullptr;  // null without unpack buffers
    const char* missing = nullptr;  // the first entry point the driver did not give
    // A core context whose version lacks texture swizzles has no way to show grey.
    bool grey = true;
    // Tells this context from another made later at the same address.
    std::string fingerprint;
};

using FunctionLoader = void (*(*)(const char* name))();
using GlxLoader = void (*(*)(const GLubyte* name))();

std::mutex g_mutex;
Loader g_loader = nullptr;
// The caller's loader when it returns a function pointer; g_loader then calls it.
FunctionLoader g_function_loader = nullptr;
GlxLoader g_glx_loader = nullptr;
std::vector<ContextGl> g_contexts;
thread_local std::string t_reason;

// Found by name when the program does not link them itself but has them loaded (SDL
// opens libGL on its own).
template <typename F>
F loaded_symbol(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Called with g_mutex held, as every loader is.
void* function_loader(const char* name) { return reinterpret_cast<void*>(g_function_loader(name)); }

void* glx_loader(const char* name)
{
    return reinterpret_cast<void*>(g_glx_loader(reinterpret_cast<const GLubyte*>(name)));
}

void* default_loader(const char* name)
{
    const GlxLoader glx =
        glXGetProcAddressARB ? glXGetProcAddressARB : loaded_symbol<GlxLoader>("glXGetProcAddressARB");
    const FunctionLoader egl =
        eglGetProcAddress ? eglGetProcAddress : loaded_symbol<FunctionLoader>("eglGetProcAddress");
    if (glx) return reinterpret_cast<void*>(glx(reinterpret_cast<const GLubyte*>(name)));
    if (egl) return reinterpret_cast<void*>(egl(name));
    return nullptr;
}

// The current context of GLX or EGL, whichever the program uses; null for none. A
// program that reaches GL only through a loader (SDL opening libGL itself) is asked
// through that loader for GLX's query.
void* current_context(Loader loader)
{
    if (glXGetCurrentContext) {
        if (void* c = glXGetCurrentContext()) return c;
    }
    if (eglGetCurrentContext) {
        if (void* c = eglGetCurrentContext()) return c;
    }
    if (!glXGetCurrentContext && !eglGetCurrentContext) {
        using Query = void* (*)();
        // Looked up each time: the library may be loaded only after the first call.
        const Query glx = loaded_symbol<Query>("glXGetCurrentContext");
        const Query egl = loaded_symbol<Query>("eglGetCurrentContext");
        if (glx) return glx();
        if (egl) return egl();
        if (loader) {
            if (Query q = reinterpret_cast<Query>(loader("glXGetCurrentContext"))) return q();
        }
    }
    return nullptr;
}

bool has_word(const char* list, const char* word)
{
    if (!list) return false;
    const size_t n = std::strlen(word);
    for (const char* p = list; (p = std::strstr(p, word)) != nullptr; p += n) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    }
    return false;
}

template <typename F>
void load(F& f, Loader loader, const char* name, const char*& missing)
{
    f = reinterpret_cast<F>(loader(name));
    if (!f && !missing) missing = name;
}

template <typename F>
void load_optional(F& f, Loader loader, const char* name)
{
    f = reinterpret_cast<F>(loader(name));
}

// Whether the driver's list of compressed formats, when it gives one that names S3TC at
// all, has the 3-component DXT1 format; a driver without a list is taken at its word.
bool lists_rgb_dxt1(const ContextGl& c)
{
    GLint count = 0;
    c.GetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count);
    if (count <= 0 || count > 4096) return true;
    std::vector<GLint> formats(size_t(count), 0);
    c.GetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats.data());
    bool s3tc = false;
    for (GLint f : formats) {
        if (f == GL_COMPRESSED_RGB_S3TC_DXT1_EXT) return true;
        s3tc = s3tc || f == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT || f == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT ||
               f == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    }
    return !s3tc;
}

void version_of(const char* version, int& major, int& minor)
{
    major = version ? std::atoi(version) : 1;
    const char* dot = version ? std::strchr(version, '.') : nullptr;
    minor = dot ? std::atoi(dot + 1) : 0;
}

bool at_least(int major, int minor, int wantMajor, int wantMinor)
{
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

// What a context is: its version, renderer and, from 3.0 on, its profile and flags (a
// core and a compatibility context may report the same version). Cheap enough to ask on
// every call.
std::string fingerprint_of(const ContextGl& c)
{
    const char* version = reinterpret_cast<const char*>(c.GetString(GL_VERSION));
    const char* renderer = reinterpret_cast<const char*>(c.GetString(GL_RENDERER));
    std::string f = version ? version : "";
    f += '\n';
    f += renderer ? renderer : "";
    int major = 1, minor = 0;
    version_of(version, major, minor);
    GLint profile = 0, flags = 0;
    if (at_least(major, minor, 3, 2)) c.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    if (major >= 3) c.GetIntegerv(GL_CONTEXT_FLAGS, &flags);
    f += '\n' + std::to_string(profile) + ' ' + std::to_string(flags);
    return f;
}

// Loads the entry points and reads the extensions, the version and the size limit.
ContextGl read_driver(void* context, Loader loader)
{
    ContextGl c;
    c.context = context;
    const char* missing = nullptr;
    load(c.GetString, loader, "glGetString", missing);
    load(c.GetIntegerv, loader, "glGetIntegerv", missing);
    load(c.GetError, loader, "glGetError", missing);
    load(c.GenTextures, loader, "glGenTextures", missing);
    load(c.DeleteTextures, loader, "glDeleteTextures", missing);
    load(c.BindTexture, loader, "glBindTexture", missing);
    load(c.upload.TexImage2D, loader, "glTexImage2D", missing);
    load(c.upload.PixelStorei, loader, "glPixelStorei", missing);
    load(c.upload.TexParameteri, loader, "glTexParameteri", missing);
    c.missing = missing;
    if (missing) return c;

    const char* version = reinterpret_cast<const char*>(c.GetString(GL_VERSION));
    int major = 1, minor = 0;
    version_of(version, major, minor);
    const bool gl13 = at_least(major, minor, 1, 3);
    const bool gl21 = at_least(major, minor, 2, 1);
    GLint profile = 0, flags = 0;
    if (at_least(major, minor, 3, 2)) c.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    if (major >= 3) c.GetIntegerv(GL_CONTEXT_FLAGS, &flags);
    // Core and forward-compatible contexts have no luminance formats and no extension
    // string: their extensions are named one by one.
    const bool core = (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0 ||
                      (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) != 0;
    std::string named;
    const char* extensions = nullptr;
    if (core) {
        using GetStringi = const GLubyte* (*)(GLenum name, GLuint index);
        GetStringi getStringi = nullptr;
        load_optional(getStringi, loader, "glGetStringi");
        GLint count = 0;
        if (getStringi) c.GetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i) {
            if (const GLubyte* name = getStringi(GL_EXTENSIONS, GLuint(i))) {
                named += reinterpret_cast<const char*>(name);
                named += ' ';
            }
        }
        extensions = named.c_str();
        c.upload.red_green = true;
        c.grey = at_least(major, minor, 3, 3) || has_word(extensions, "GL_ARB_texture_swizzle");
    } else {
        extensions = reinterpret_cast<const char*>(c.GetString(GL_EXTENSIONS));
    }

    const bool compression = gl13 || has_word(extensions, "GL_ARB_texture_compression");
    if (compression) {
        load_optional(c.upload.CompressedTexImage2D, loader,
                      gl13 ? "glCompressedTexImage2D" : "glCompressedTexImage2DARB");
    }
    for (size_t k = 0; k < GL_BLOCK_FORMAT_COUNT; ++k)
        c.upload.*GL_BLOCK_FORMATS[k].offered = compression && has_word(extensions, GL_BLOCK_FORMATS[k].extension);
    if (c.upload.dxt) c.upload.dxt1_rgb = lists_rgb_dxt1(c);
    if (gl21 || has_word(extensions, "GL_ARB_pixel_buffer_object")) {
        load_optional(c.BindBuffer, loader, gl21 ? "glBindBuffer" : "glBindBufferARB");
    }
    GLint maxSide = 0;
    c.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    c.upload.max_side = maxSide > 0 ? uint32_t(maxSide) : 0;
    c.upload.demo_formats = false;
    c.upload.rgbAsRgba = true;
    c.upload.driverDxtColours = true;
    c.fingerprint = fingerprint_of(c);
    return c;
}

// The driver of the current context, read on its first use, and again when the context
// at that address is not the one read (destroyed and another made in its place).
ContextGl driver_of(void* context, Loader loader)
{
    for (ContextGl& c : g_contexts) {
        if (c.context != context) continue;
        if (!c.missing && fingerprint_of(c) != c.fingerprint) c = read_driver(context, loader);
        return c;
    }
    g_contexts.push_back(read_driver(context, loader));
    return g_contexts.back();
}

// What the upload changes in the caller's state, as it was before.
struct SavedState {
    GLint binding = 0, alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0, unpackBuffer = 0;
};

SavedState save_and_clear(const ContextGl& gl)
{
    SavedState s;
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.binding);
    gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &s.alignment);
    gl.GetIntegerv(GL_UNPACK_ROW_LENGTH, &s.rowLength);
    gl.GetIntegerv(GL_UNPACK_SKIP_ROWS, &s.skipRows);
    gl.GetIntegerv(GL_UNPACK_SKIP_PIXELS, &s.skipPixels);
    // The caller's row layout would make GL read the rows wrong, and a bound unpack
    // buffer would turn the pixel pointers into offsets into it.
    if (s.rowLength) gl.upload.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (s.skipRows) gl.upload.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    if (s.skipPixels) gl.upload.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    if (gl.BindBuffer) {
        gl.GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.unpackBuffer);
        if (s.unpackBuffer) gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    return s;
}

void restore(const ContextGl& gl, const SavedState& s)
{
    gl.BindTexture(GL_TEXTURE_2D, GLuint(s.binding));
    gl.upload.PixelStorei(GL_UNPACK_ALIGNMENT, s.alignment);
    if (s.rowLength) gl.upload.PixelStorei(GL_UNPACK_ROW_LENGTH, s.rowLength);
    if (s.skipRows) gl.upload.PixelStorei(GL_UNPACK_SKIP_ROWS, s.skipRows);
    if (s.skipPixels) gl.upload.PixelStorei(GL_UNPACK_SKIP_PIXELS, s.skipPixels);
    if (s.unpackBuffer) gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(s.unpackBuffer));
}

GLenum sized_format(uint32_t components, bool redGreen)
{
    switch (components) {
    case 1: return redGreen ? GL_R8 : GL_LUMINANCE8;
    case 2: return redGreen ? GL_RG8 : GL_LUMINANCE8_ALPHA8;
    case 4: return GL_RGBA8;
    default: return GL_RGB8;
    }
}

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

// How the options meet the driver: what the upload may do and the filter it mipmaps by.
struct Settings {
    TextureUploadGl upload;
    GLenum minFilter;
};

Settings settings_for(const ContextGl& driver, const TextureOptions& options)
{
    Settings s{driver.upload, GLenum(options.mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR)};
    if (!options.compress) s.upload.dxt = false;
    return s;
}

std::string limit_refusal(uint64_t bytes)
{
    return "texture: needs " + std::to_string(bytes) + " bytes, above the limit of " +
           std::to_string(image_max_bytes());
}

// The most the load and upload of an image of this header hold at once, the loaded
// buffer included: what the options turn it into, then the upload's plan.
uint64_t texture_peak_bytes(const Settings& s, const TextureOptions& options, uint32_t width,
                            uint32_t height, uint32_t components, uint32_t format)
{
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
    UploadPlan plan;
    if (!plan_upload(s.upload, width, height, components, format, s.minFilter, plan)) return peak;
    return plan.peakBytes > peak ? plan.peakBytes : peak;
}

// The image options a texture loads with: the upload takes 8-bit samples.
ImageLoadOptions eight_bit(ImageLoadOptions options)
{
    options.samples = IMAGE_SAMPLES_8;
    return options;
}

// The upload of a loaded image into a new texture; takes the buffer over.
GLuint upload_new_texture(const ContextGl& driver, unsigned char* pixels, uint32_t width,
                          uint32_t height, uint32_t components, uint32_t format,
                          const TextureOptions& options, TextureInfo* info)
{
    uint32_t flags = 0;
    if (options.normal_map) {
        // A height map with alpha is its colour; the alpha goes.
        if (components == 4 && format == IMAGE_PLAIN &&
            convert_to_grey(pixels, width, height, components) != IMAGE_OK) {
            std::free(pixels);
            t_reason = "out of memory";
            return 0;
        }
        if (!height_map_to_normals(pixels, width, height, components, format)) {
            std::free(pixels);
            t_reason = "a height map needs plain pixels of 1, 3 or 4 components";
            return 0;
        }
        flags = TEXTURE_NORMAL_MAP;
    }
    if (!options.mipmaps) format &= ~IMAGE_MIPMAPS;  // level 0 leads the chain

    const Settings settings = settings_for(driver, options);
    const TextureUploadGl& upload = settings.upload;
    const bool red_green = upload.red_green && components <= 2;
    if (red_green && !driver.grey) {
        std::free(pixels);
        t_reason = "the driver takes no grey textures (a core context without texture swizzles)";
        return 0;
    }
    // Refused before any GL call, so that no name is made for it.
    UploadPlan plan;
    if (plan_upload(upload, width, height, components, format, settings.minFilter, plan) &&
        !image_bytes_allowed(plan.peakBytes)) {
        std::free(pixels);
        t_reason = limit_refusal(plan.peakBytes);
        return 0;
    }
    // Blocks the driver would take but for their kind go up as texels, with the reason.
    const uint32_t kind = image_kind(format);
    const bool noRgbDxt = kind == IMAGE_DXT1 && upload.dxt && upload.CompressedTexImage2D &&
                          !driver_takes_blocks(upload, kind, components) &&
                          fitted_side(width, upload.max_side) == width &&
                          fitted_side(height, upload.max_side) == height;
    const GLenum minFilter = settings.minFilter;
    const GLint wrap = options.clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    GLenum internalFormat = sized_format(components, upload.red_green);

    // Errors from before the call are not the upload's; a lost context would report
    // one for ever, so the wait is bounded.
    for (int i = 0; i < 64 && driver.GetError() != GL_NO_ERROR; ++i) {
    }
    const SavedState saved = save_and_clear(driver);
    GLuint name = 0;
    driver.GenTextures(1, &name);
    driver.BindTexture(GL_TEXTURE_2D, name);
    upload.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    upload.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    upload.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    upload.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    if (red_green) {
        // Red shows as grey, green as alpha: what luminance formats would give.
        upload.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_RED);
        upload.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_RED);
        upload.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
        upload.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, components == 2 ? GL_GREEN : GL_ONE);
    }
    const uint32_t levels = upload_image(upload, GL_TEXTURE_2D, pixels, width, height, components,
                                         format, internalFormat, minFilter, flags);
    std::free(pixels);
    const GLenum error = driver.GetError();
    restore(driver, saved);

    if (levels == 0 || error != GL_NO_ERROR) {
        driver.DeleteTextures(1, &name);
        t_reason = levels == 0 ? upload_failure_reason() : gl_error_text(error);
        return 0;
    }
    if (info) {
        info->width = width;
        info->height = height;
        info->levels = levels;
        info->internal_format = internalFormat;
        info->compressed = image_kind(format) != IMAGE_PLAIN;
    }
    if (noRgbDxt) t_reason = "the driver takes no 3-component DXT";
    return name;
}

} // namespace

namespace {

void set_loader(Loader loader, FunctionLoader function, GlxLoader glx)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loader = loader;
    g_function_loader = function;
    g_glx_loader = glx;
    g_contexts.clear();
}

} // namespace

void texture_set_proc_loader(void* (*get_proc_address)(const char* name))
{
    set_loader(get_proc_address, nullptr, nullptr);
}

void texture_set_proc_loader(void (*(*get_proc_address)(const char* name))())
{
    set_loader(get_proc_address ? function_loader : nullptr, get_proc_address, nullptr);
}

void texture_set_proc_loader(void (*(*get_proc_address)(const unsigned char* name))())
{
    set_loader(get_proc_address ? glx_loader : nullptr, nullptr, get_proc_address);
}

const char* texture_failure_reason() { return t_reason.c_str(); }

namespace {

// The driver of the current context, or false with the reason.
bool current_driver(ContextGl& driver)
{
    t_reason.clear();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const Loader loader = g_loader ? g_loader : default_loader;
        void* context = current_context(g_loader);
        if (!context) {
            t_reason = "no current GL context";
            return false;
        }
        driver = driver_of(context, loader);
    }
    if (driver.missing) {
        t_reason = std::string("the GL library gives no ") + driver.missing;
        return false;
    }
    return true;
}

bool loaded(int result)
{
    if (result == IMAGE_OK) {
        t_reason = image_failure_reason();  // a damaged file's warning, or empty
        return true;
    }
    const char* why = image_failure_reason();
    t_reason = why && *why ? why : image_result_name(result);
    return false;
}

// Whether the texture of the file (path) or bytes (data, size) stays within the calling
// thread's byte limit, by its header; a header that does not read is left to the load.
bool within_limits(const ContextGl& driver, const TextureOptions& options, const char* path,
                   const void* data, size_t size)
{
    uint32_t width = 0, height = 0, components = 0, format = 0;
    const int result = path ? image_info(path, width, height, components, format)
                            : image_info_memory(data, size, width, height, components, format);
    if (result != IMAGE_OK) return true;
    const uint64_t peak = texture_peak_bytes(settings_for(driver, options), options, width,
                                             height, components, format);
    if (image_bytes_allowed(peak)) return true;
    t_reason = limit_refusal(peak);
    return false;
}

} // namespace

unsigned int texture_from_file(const char* path, const TextureOptions& options, TextureInfo* info)
{
    ContextGl driver;
    if (!current_driver(driver)) return 0;
    if (!path) {
        t_reason = image_result_name(IMAGE_CANNOT_OPEN);
        return 0;
    }
    // A header claiming huge sides is refused before the load costs that memory. Only
    // a regular file can be read twice; a stream meets the same rule after its load.
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && !within_limits(driver, options, path, nullptr, 0)) {
        return 0;
    }
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = IMAGE_PLAIN;
    if (!loaded(load_image_ex(path, eight_bit(options.image), pixels, width, height, components, format))) {
        return 0;
    }
    return upload_new_texture(driver, pixels, width, height, components, format, options, info);
}

unsigned int texture_from_memory(const void* data, size_t size, const TextureOptions& options,
                                 TextureInfo* info)
{
    ContextGl driver;
    if (!current_driver(driver)) return 0;
    if (!within_limits(driver, options, nullptr, data, size)) return 0;
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = IMAGE_PLAIN;
    if (!loaded(load_image_memory(data, size, eight_bit(options.image), pixels, width, height, components,
                                  format))) {
        return 0;
    }
    return upload_new_texture(driver, pixels, width, height, components, format, options, info);
}
