// The drivers of the program's contexts: entry points from the caller's loader or
// glXGetProcAddressARB, and what each driver offers, read once per context and kept;
// the caller's state saved and put back around the library's work.
#include "texture/driver.h"

#include "texture/block_formats.h"

#include <spotlights/texture.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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

using FunctionLoader = void (*(*)(const char* name))();
using GlxLoader = void (*(*)(const GLubyte* name))();

std::mutex g_mutex;
Loader g_loader = nullptr;
// The caller's loader when it returns a function pointer; g_loader then calls it.
FunctionLoader g_function_loader = nullptr;
GlxLoader g_glx_loader = nullptr;
std::vector<ContextGl> g_contexts;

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

// The entry points every upload needs, and the optional ones of GL 1.1; the name of the
// first one missing, or null.
const char* load_entry_points(ContextGl& c, Loader loader)
{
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
    load_optional(c.TexParameterf, loader, "glTexParameterf");
    load_optional(c.Enable, loader, "glEnable");
    load_optional(c.TexSubImage2D, loader, "glTexSubImage2D");
    return missing;
}

// The driver's version and its extensions, one string of words: core and
// forward-compatible contexts have no luminance formats and no extension string, so
// their extensions are named one by one.
std::string read_extensions(ContextGl& c, Loader loader, int& major, int& minor)
{
    version_of(reinterpret_cast<const char*>(c.GetString(GL_VERSION)), major, minor);
    GLint profile = 0, flags = 0;
    if (at_least(major, minor, 3, 2)) c.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    if (major >= 3) c.GetIntegerv(GL_CONTEXT_FLAGS, &flags);
    c.core = (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0 || (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) != 0;
    if (!c.core) {
        const char* extensions = reinterpret_cast<const char*>(c.GetString(GL_EXTENSIONS));
        return extensions ? extensions : "";
    }
    std::string named;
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
    c.upload.redGreen = true;
    c.grey = at_least(major, minor, 3, 3) || has_word(named.c_str(), "GL_ARB_texture_swizzle");
    return named;
}

bool offers_compression(int major, int minor, const char* extensions)
{
    return at_least(major, minor, 1, 3) || has_word(extensions, "GL_ARB_texture_compression");
}

// Compressed uploads and the block kinds the driver offers.
void read_compression(ContextGl& c, Loader loader, int major, int minor, const char* extensions)
{
    const bool gl13 = at_least(major, minor, 1, 3);
    const bool compression = offers_compression(major, minor, extensions);
    if (compression) {
        load_optional(c.upload.CompressedTexImage2D, loader,
                      gl13 ? "glCompressedTexImage2D" : "glCompressedTexImage2DARB");
        load_optional(c.CompressedTexSubImage2D, loader,
                      gl13 ? "glCompressedTexSubImage2D" : "glCompressedTexSubImage2DARB");
    }
    for (size_t k = 0; k < GL_BLOCK_FORMAT_COUNT; ++k) {
        const GlBlockFormat& f = GL_BLOCK_FORMATS[k];
        const bool core = f.coreMajor != 0 && at_least(major, minor, f.coreMajor, f.coreMinor);
        c.upload.*f.offered = compression && (core || has_word(extensions, f.extension));
    }
    if (c.upload.dxt) c.upload.dxt1Rgb = lists_rgb_dxt1(c);
}

// Pixel buffer objects, all six calls or none.
void read_buffers(ContextGl& c, Loader loader, int major, int minor, const char* extensions)
{
    const bool gl21 = at_least(major, minor, 2, 1);
    if (!gl21 && !has_word(extensions, "GL_ARB_pixel_buffer_object")) return;
    load_optional(c.BindBuffer, loader, gl21 ? "glBindBuffer" : "glBindBufferARB");
    load_optional(c.GenBuffers, loader, gl21 ? "glGenBuffers" : "glGenBuffersARB");
    load_optional(c.DeleteBuffers, loader, gl21 ? "glDeleteBuffers" : "glDeleteBuffersARB");
    load_optional(c.BufferData, loader, gl21 ? "glBufferData" : "glBufferDataARB");
    load_optional(c.MapBuffer, loader, gl21 ? "glMapBuffer" : "glMapBufferARB");
    load_optional(c.UnmapBuffer, loader, gl21 ? "glUnmapBuffer" : "glUnmapBufferARB");
    c.pbo = c.BindBuffer && c.GenBuffers && c.DeleteBuffers && c.BufferData && c.MapBuffer && c.UnmapBuffer;
}

// Sides, sRGB, filtering and sample types.
void read_pixel_features(ContextGl& c, Loader loader, int major, int minor, const char* extensions)
{
    c.npot = at_least(major, minor, 2, 0) || has_word(extensions, "GL_ARB_texture_non_power_of_two");
    c.srgb = at_least(major, minor, 2, 1) || has_word(extensions, "GL_EXT_texture_sRGB");
    c.srgbDxt = c.upload.dxt && (has_word(extensions, "GL_EXT_texture_sRGB") ||
                                 has_word(extensions, "GL_EXT_texture_compression_s3tc_srgb"));
    if (at_least(major, minor, 4, 6) || has_word(extensions, "GL_EXT_texture_filter_anisotropic") ||
        has_word(extensions, "GL_ARB_texture_filter_anisotropic")) {
        GLfloat most = 0;
        using GetFloatv = void (*)(GLenum name, GLfloat* value);
        GetFloatv getFloatv = nullptr;
        load_optional(getFloatv, loader, "glGetFloatv");
        if (getFloatv) getFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
        c.maxAnisotropy = most > 1 && c.TexParameterf ? most : 0;
    }
    c.floats = major >= 3 || has_word(extensions, "GL_ARB_texture_float");
}

// Array textures, their compressed uploads too, each pair of calls whole or not at all.
void read_arrays(ContextGl& c, Loader loader, int major, int minor, const char* extensions)
{
    if (major < 3 && !has_word(extensions, "GL_EXT_texture_array")) return;
    load_optional(c.TexImage3D, loader, "glTexImage3D");
    if (!c.TexImage3D) load_optional(c.TexImage3D, loader, "glTexImage3DEXT");
    load_optional(c.TexSubImage3D, loader, "glTexSubImage3D");
    if (!c.TexSubImage3D) load_optional(c.TexSubImage3D, loader, "glTexSubImage3DEXT");
    if (!c.TexImage3D || !c.TexSubImage3D) c.TexImage3D = nullptr, c.TexSubImage3D = nullptr;
    const bool gl13 = at_least(major, minor, 1, 3);
    if (!c.TexImage3D || !offers_compression(major, minor, extensions)) return;
    load_optional(c.CompressedTexImage3D, loader, gl13 ? "glCompressedTexImage3D" : "glCompressedTexImage3DARB");
    load_optional(c.CompressedTexSubImage3D, loader,
                  gl13 ? "glCompressedTexSubImage3D" : "glCompressedTexSubImage3DARB");
    if (!c.CompressedTexImage3D || !c.CompressedTexSubImage3D)
        c.CompressedTexImage3D = nullptr, c.CompressedTexSubImage3D = nullptr;
}

// Loads the entry points and reads the extensions, the version and the size limit, in
// the order of the phases above.
ContextGl read_driver(void* context, Loader loader)
{
    ContextGl c;
    c.context = context;
    c.missing = load_entry_points(c, loader);
    if (c.missing) return c;
    int major = 1, minor = 0;
    const std::string extensions = read_extensions(c, loader, major, minor);
    const char* const named = extensions.c_str();
    read_compression(c, loader, major, minor, named);
    read_buffers(c, loader, major, minor, named);
    read_pixel_features(c, loader, major, minor, named);
    read_arrays(c, loader, major, minor, named);
    c.cube = at_least(major, minor, 1, 3) || has_word(named, "GL_ARB_texture_cube_map");
    c.seamlessPerTexture = has_word(named, "GL_ARB_seamless_cubemap_per_texture") ||
                           has_word(named, "GL_AMD_seamless_cubemap_per_texture");
    c.seamless = at_least(major, minor, 3, 2) || has_word(named, "GL_ARB_seamless_cube_map");
    GLint maxSide = 0;
    c.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    c.upload.maxSide = maxSide > 0 ? uint32_t(maxSide) : 0;
    c.upload.demoFormats = false;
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

} // namespace

SavedState save_and_clear(const ContextGl& gl)
{
    SavedState s;
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.binding);
    if (gl.cube) gl.GetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &s.cubeBinding);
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
    if (gl.cube) gl.BindTexture(GL_TEXTURE_CUBE_MAP, GLuint(s.cubeBinding));
    gl.upload.PixelStorei(GL_UNPACK_ALIGNMENT, s.alignment);
    if (s.rowLength) gl.upload.PixelStorei(GL_UNPACK_ROW_LENGTH, s.rowLength);
    if (s.skipRows) gl.upload.PixelStorei(GL_UNPACK_SKIP_ROWS, s.skipRows);
    if (s.skipPixels) gl.upload.PixelStorei(GL_UNPACK_SKIP_PIXELS, s.skipPixels);
    if (s.unpackBuffer) gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(s.unpackBuffer));
}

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

// The driver of the current context, or false with the reason.
bool current_driver(ContextGl& driver, std::string& reason)
{
    reason.clear();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const Loader loader = g_loader ? g_loader : default_loader;
        void* context = current_context(g_loader);
        if (!context) {
            reason = "no current GL context";
            return false;
        }
        driver = driver_of(context, loader);
    }
    if (driver.missing) {
        reason = std::string("the GL library gives no ") + driver.missing;
        return false;
    }
    return true;
}
