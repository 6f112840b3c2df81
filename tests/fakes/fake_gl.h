// Recording stand-in for libGL, libGLU and the GLX calls of the extension layer, linked
// into unit tests instead of the real libraries. Every call appends a readable line such as
// "glBindTexture(GL_TEXTURE_2D, 3)" to a log; uploads also keep their pixels; matrix stacks,
// texture units, bindings, enables and texture environments are emulated so that code can
// read back what it set. Single-threaded, process-wide, like the GL it replaces.
#pragma once

#include "gl/extensions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fakegl {

// ---------------------------------------------------------------- the call log

// Forgets the log, every texture and all state; configuration back to the defaults below.
// Does not touch the extension layer: call reset_extensions() for that.
void reset();
void clear_log();
const std::vector<std::string>& calls();
// The logged lines of one function, e.g. calls_named("glTexImage2D").
std::vector<std::string> calls_named(const char* name);
// Number of logged lines of one function.
size_t count_named(const char* name);

// ---------------------------------------------------------------- configuration

// Strings the driver reports. Defaults: no extensions, version "1.1 fakegl", no GLX
// extensions. A null string makes glGetString / glXQueryExtensionsString return null.
// The window-system string also answers the fake wglGetExtensionsStringARB.
void set_extensions(const char* gl_extensions);
void set_version(const char* version);
void set_glx_extensions(const char* glx_extensions);
// GL_MAX_TEXTURE_UNITS_ARB (default 4, at most 8) and GL_MAX_TEXTURE_SIZE (default 16384).
void set_max_texture_units(int units);
void set_max_texture_size(int size);
// GL_MAX_ARRAY_TEXTURE_LAYERS (default 2048); glTexSubImage3D is only recorded.
void set_max_array_layers(int layers);
// What GL_COMPRESSED_TEXTURE_FORMATS lists (default: nothing).
void set_compressed_formats(const std::vector<GLint>& formats);
// Without a current context glGetString answers null (default: current).
void set_current_context(bool current);
// The next glGetError returns this once (GL's own errors, such as a matrix stack
// overflow, are reported the same way).
void set_error(GLenum error);
// The next call of `function` (by its logged name) raises `error`, as a driver does that
// runs out of memory in the middle of an upload.
void fail_call(const char* function, GLenum error);
// glXGetProcAddressARB hands out the fakes of the extension table and of the core calls
// an upload needs (glTexImage2D, glBindTexture, ...). From now on (until reset()) it
// answers null for this name, as a driver does that advertises an extension without
// exporting its entry points.
void hide_proc(const char* name);
// A stand-in Display* for GLDeviceContext::display.
void* display();
// Sets the strings and runs init_extensions from a clean extension state: the usual
// opening of a test that needs extension flags and pointers.
void load_extensions(const char* gl_extensions, const char* version = "1.3 fakegl");

// ---------------------------------------------------------------- uploads and textures

// One glTexImage1D/2D/3D(EXT), glTexSubImage*, or glCompressedTexImage*ARB call.
struct Upload {
    std::string function;          // e.g. "glTexImage2D", "glCompressedTexImage2DARB"
    GLenum target = 0;
    GLint level = 0;
    GLint internal_format = 0;     // the compressed format for glCompressedTexImage*
    GLint x = 0, y = 0, z = 0;     // offsets of glTexSubImage*
    GLsizei width = 0, height = 0, depth = 0;
    GLint border = 0;
    GLenum format = 0, type = 0;   // 0 for compressed uploads
    GLsizei image_size = 0;        // compressed uploads only
    GLuint texture = 0;            // name bound on the active unit at the time
    int unit = 0;
    bool had_data = false;         // false when the pixel pointer was null
    // The pixels rows one after another without unpack-alignment padding (for
    // compressed uploads: image_size bytes as given). Empty for unknown formats.
    std::vector<unsigned char> data;
    uint64_t hash = 0;             // FNV-1a of data
};
const std::vector<Upload>& uploads();
uint64_t hash_bytes(const void* data, size_t size);

// Texture objects that exist (bound at least once and not deleted).
bool texture_exists(GLuint name);
size_t live_texture_count();
// Texture parameter of a texture object (GL's default when never set).
GLint texture_parameter(GLuint name, GLenum pname);

// ---------------------------------------------------------------- emulated state

int active_unit();
GLuint bound_texture(GLenum target, int unit);
bool is_enabled(GLenum cap, int unit = 0);  // unit matters for texture targets and texgen
GLint tex_env(GLenum pname, int unit);      // GL_TEXTURE_ENV parameters, GL defaults
GLint tex_gen_mode(GLenum coord, int unit); // GL_S..GL_Q, 0 when never set
// Column-major top of a matrix stack: GL_MODELVIEW, GL_PROJECTION or GL_TEXTURE (of unit).
std::vector<float> matrix(GLenum mode, int unit = 0);
int matrix_depth(GLenum mode, int unit = 0);
GLenum matrix_mode();
GLenum blend_src();
GLenum blend_dst();
bool depth_mask();
GLenum depth_func();

// Symbolic name of a GL enum as the log writes it ("GL_TEXTURE_2D"), or hex.
std::string enum_name(GLenum value);

}  // namespace fakegl
