// The driver of the calling thread's current context as the texture library sees it:
// its entry points and what it offers, read once per context; and the caller's state
// the library touches, saved and put back around its work.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

#include "texture/upload.h"

struct ContextGl {
    void* context = nullptr;
    TextureUploadGl upload;
    void (*GetIntegerv)(GLenum name, GLint* value) = nullptr;
    const GLubyte* (*GetString)(GLenum name) = nullptr;
    GLenum (*GetError)() = nullptr;
    void (*GenTextures)(GLsizei n, GLuint* names) = nullptr;
    void (*DeleteTextures)(GLsizei n, const GLuint* names) = nullptr;
    void (*BindTexture)(GLenum target, GLuint name) = nullptr;
    void (*TexParameterf)(GLenum target, GLenum name, GLfloat value) = nullptr;
    void (*Enable)(GLenum cap) = nullptr;
    void (*TexSubImage2D)(GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                          GLsizei height, GLenum format, GLenum type, const void* pixels) = nullptr;
    // Null without compressed textures.
    void (*CompressedTexSubImage2D)(GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                                    GLsizei height, GLenum format, GLsizei size,
                                    const void* data) = nullptr;
    // Null without unpack buffers.
    void (*BindBuffer)(GLenum target, GLuint name) = nullptr;
    void (*GenBuffers)(GLsizei n, GLuint* names) = nullptr;
    void (*DeleteBuffers)(GLsizei n, const GLuint* names) = nullptr;
    void (*BufferData)(GLenum target, GLsizeiptr size, const void* data, GLenum usage) = nullptr;
    void* (*MapBuffer)(GLenum target, GLenum access) = nullptr;
    GLboolean (*UnmapBuffer)(GLenum target) = nullptr;
    const char* missing = nullptr;  // the first entry point the driver did not give
    // A core context whose version lacks texture swizzles has no way to show grey.
    bool grey = true;
    bool core = false;         // luminance formats are gone, swizzles stand in
    bool npot = false;         // any side (GL 2.0 or GL_ARB_texture_non_power_of_two)
    bool srgb = false;         // GL 2.1 or GL_EXT_texture_sRGB
    bool srgbDxt = false;      // the sRGB S3TC formats
    float maxAnisotropy = 0;   // 0 without anisotropic filtering
    bool cube = false;         // GL 1.3 or GL_ARB_texture_cube_map
    bool seamlessPerTexture = false;
    bool seamless = false;     // GL 3.2 or GL_ARB_seamless_cube_map: the context's switch
    bool pbo = false;          // every buffer entry point above
    bool floats = false;       // GL 3.0 or GL_ARB_texture_float
    // GL 3.0 or GL_EXT_texture_array with both entry points; null otherwise.
    void (*TexImage3D)(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                       GLsizei depth, GLint border, GLenum format, GLenum type, const void* pixels) = nullptr;
    void (*TexSubImage3D)(GLenum target, GLint level, GLint x, GLint y, GLint z, GLsizei width,
                          GLsizei height, GLsizei depth, GLenum format, GLenum type, const void* pixels) = nullptr;
    // Their compressed twins (GL 1.3 or GL_ARB_texture_compression), for arrays of blocks;
    // null otherwise, and the blocks are then decoded.
    void (*CompressedTexImage3D)(GLenum target, GLint level, GLenum internalFormat, GLsizei width, GLsizei height,
                                 GLsizei depth, GLint border, GLsizei size, const void* data) = nullptr;
    void (*CompressedTexSubImage3D)(GLenum target, GLint level, GLint x, GLint y, GLint z, GLsizei width,
                                    GLsizei height, GLsizei depth, GLenum format, GLsizei size,
                                    const void* data) = nullptr;
    // Tells this context from another made later at the same address.
    std::string fingerprint;
};

// The driver of the current context, or false with the reason ("no current GL context",
// "the GL library gives no glTexImage2D").
bool current_driver(ContextGl& driver, std::string& reason);

// What the library changes in the caller's state, as it was before.
struct SavedState {
    GLint binding = 0, cubeBinding = 0, alignment = 4, rowLength = 0, skipRows = 0,
          skipPixels = 0, unpackBuffer = 0;
};

// Saves the state and clears the row layout and unpack buffer the caller may have set.
SavedState save_and_clear(const ContextGl& gl);
void restore(const ContextGl& gl, const SavedState& s);
