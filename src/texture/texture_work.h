// A texture's way from a file, bytes or pixels to the driver, in two halves: making it
// ready (load, options, every level) touches no GL and runs on any thread; creating
// and filling the texture runs on the thread whose context it goes to.
#pragma once

#include <spotlights/texture.h>

#include <string>

#include "texture/driver.h"
#include "texture/upload.h"

// Where a texture's bytes come from.
struct TextureSource {
    const char* path = nullptr;  // a file, or
    const void* data = nullptr;  // a file's bytes in memory, or
    size_t size = 0;
    ImageBuffer* image = nullptr;  // decoded pixels, taken over
};

struct TextureWork {
    bool cube = false;
    uint32_t faces = 1;
    PreparedTexture levels[6];
    GLenum target = GL_TEXTURE_2D;
    GLint minFilter = GL_LINEAR_MIPMAP_LINEAR, magFilter = GL_LINEAR, wrap = GL_REPEAT;
    float anisotropy = 0;  // 0: not set
    bool redGreen = false;  // 1 or 2 components as swizzled red and green
    uint32_t components = 0;
    std::string warning;  // for texture_failure_reason after a success
};

// Makes `work` ready from one source (a 2D texture) or six (a cube map), under the
// calling thread's image limits; false with the reason.
bool make_ready(const ContextGl& driver, const TextureOptions& options,
                const TextureSource* sources, uint32_t count, TextureWork& work,
                std::string& reason);

// With the caller's state saved and cleared: the texture (options.texture, or a new name)
// bound to the work's target, its parameters set. False, with nothing made or changed,
// when options.texture is a name of another target.
bool create_texture(const ContextGl& driver, const TextureWork& work,
                    const TextureOptions& options, GLuint& name, std::string& reason);

// After every level went up: the chain's end, the driver's error, and the info. False
// with the reason when the driver raised an error (a new name is then deleted).
bool finish_texture(const ContextGl& driver, const TextureWork& work,
                    const TextureOptions& options, GLuint name, TextureInfo* info,
                    std::string& reason);

// A number in decimal for a reason, through snprintf: std::to_string's template code,
// where the compiler keeps it out of line, would be exported by the shared library.
std::string decimal(uint64_t value);

// Errors pending before the library's calls are not its own.
void consume_errors(const ContextGl& driver);
