// Uploads each FILE through the installed texture library into a hidden SDL window's
// context and reads every level back: texture_consumer FILE [FILE ...]
// Level 0 must equal the image library's decode (the stored blocks when the driver took
// them compressed), each level must halve the one above down to the last, and the
// caller's binding, unpack alignment, row length and active unit must be as they were.
// A call without a current context must fail with its reason. Exits 1 on any mismatch.
#include <spotlights/texture.h>

// The image library's one public header, or its older pair.
#if __has_include(<spotlights/image.h>)
#include <spotlights/image.h>
#else
#include "image/dxt.h"
#include <spotlights/image.h>
#endif

#include <GL/gl.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int g_faults = 0;

void fault(const char* file, const char* what)
{
    std::printf("%s: %s\n", file, what);
    ++g_faults;
}

GLint state(GLenum name)
{
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

GLint level_param(GLint level, GLenum name)
{
    GLint v = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &v);
    return v;
}

size_t dxt_bytes(uint32_t w, uint32_t h, uint32_t kind)
{
    return size_t((w + 3) / 4) * ((h + 3) / 4) * (kind == IMAGE_DXT1 ? 8 : 16);
}

uint32_t power_of_two(uint32_t side)
{
    uint32_t p = 1;
    while (p < side) p *= 2;
    return p;
}

void check(const char* file, int index)
{
    using ActiveTexture = void (*)(GLenum);
    using GetCompressed = void (*)(GLenum, GLint, void*);
    const auto active = reinterpret_cast<ActiveTexture>(SDL_GL_GetProcAddress("glActiveTexture"));
    const auto getCompressed =
        reinterpret_cast<GetCompressed>(SDL_GL_GetProcAddress("glGetCompressedTexImage"));

    // Every other file through SDL's loader, the rest through the default one.
    texture_set_proc_loader(index % 2 ? SDL_GL_GetProcAddress : nullptr);
    active(GL_TEXTURE0 + 1);
    GLuint own = 0;
    glGenTextures(1, &own);
    glBindTexture(GL_TEXTURE_2D, own);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    const GLint before[4] = {state(GL_ACTIVE_TEXTURE), state(GL_TEXTURE_BINDING_2D),
                             state(GL_UNPACK_ALIGNMENT), state(GL_UNPACK_ROW_LENGTH)};

    TextureInfo info;
    const GLuint name = texture_from_file(file, TextureOptions(), &info);
    if (name == 0) {
        fault(file, texture_failure_reason());
        return;
    }
    const GLint after[4] = {state(GL_ACTIVE_TEXTURE), state(GL_TEXTURE_BINDING_2D),
                            state(GL_UNPACK_ALIGNMENT), state(GL_UNPACK_ROW_LENGTH)};
    if (std::memcmp(before, after, sizeof before) != 0) fault(file, "the caller's state changed");

    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, c = 0, format = 0;
    if (load_image(file, pixels, w, h, c, format) != IMAGE_OK) {
        fault(file, "does not decode");
        return;
    }
    const bool pot = power_of_two(w) == w && power_of_two(h) == h;
    // DXT decompressed for the upload expands colours as drivers do (31 gives 255), where
    // decompress_dxt shifts (31 gives 248): each byte lies up to 7 above, or one off.
    const bool expanded = image_kind(format) != IMAGE_PLAIN && !info.compressed;
    if (expanded) decompress_dxt(pixels, w, h, c, format);

    active(GL_TEXTURE0 + 2);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (pot) {
        std::vector<unsigned char> back;
        size_t size = 0;
        if (info.compressed) {
            size = dxt_bytes(w, h, image_kind(format));
            back.resize(size);
            getCompressed(GL_TEXTURE_2D, 0, back.data());
        } else {
            size = size_t(w) * h * c;
            back.resize(size);
            glGetTexImage(GL_TEXTURE_2D, 0, c == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, back.data());
        }
        bool same = std::memcmp(back.data(), pixels, size) == 0;
        if (expanded) {
            same = true;
            for (size_t i = 0; i < size; ++i) same = same && back[i] + 1 >= pixels[i] && back[i] <= pixels[i] + 8;
        }
        if (!same) fault(file, "level 0 differs from the decode");
    }
    std::free(pixels);

    uint32_t lw = info.width, lh = info.height;
    for (uint32_t level = 0;; ++level) {
        if (level_param(GLint(level), GL_TEXTURE_WIDTH) != GLint(lw) ||
            level_param(GLint(level), GL_TEXTURE_HEIGHT) != GLint(lh)) {
            fault(file, "a level of the wrong size");
        }
        if (level + 1 == info.levels) break;
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
    GLint maxLevel = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    if ((lw > 1 || lh > 1) && maxLevel != GLint(info.levels) - 1) fault(file, "mipmap-incomplete");
    if (glGetError() != GL_NO_ERROR) fault(file, "a GL error");
    std::printf("%s: %ux%u, %u levels, %s\n", file, info.width, info.height, info.levels,
                info.compressed ? "compressed" : "plain");
    glDeleteTextures(1, &name);
    glDeleteTextures(1, &own);
}

} // namespace

int main(int argc, char** argv)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 2;
    SDL_Window* window = SDL_CreateWindow("texture_consumer", 0, 0, 64, 64,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::printf("no GL context: %s\n", SDL_GetError());
        return 2;
    }
    SDL_GL_MakeCurrent(window, nullptr);
    if (argc > 1 && texture_from_file(argv[1], TextureOptions()) != 0) fault(argv[1], "uploaded without a context");
    if (std::strcmp(texture_failure_reason(), "no current GL context") != 0) fault("-", "no reason without a context");
    SDL_GL_MakeCurrent(window, context);
    for (int i = 1; i < argc; ++i) check(argv[i], i);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return g_faults ? 1 : 0;
}
