// Compiled, not run, by the gl_loader_* tests. <spotlights/texture.h> sits beside a GL
// loader's header (LOADER_HEADER), included before or after it (TEXTURE_FIRST), and takes
// a window system's entry-point finder (PROC_FINDER, declared in LOADER_HEADER) as it is
// declared there, with no cast.
#ifdef TEXTURE_FIRST
#include <spotlights/texture.h>
#include LOADER_HEADER
#else
#include LOADER_HEADER
#include <spotlights/texture.h>
#endif

#ifdef PROC_FINDER
void use_finder()
{
    texture_set_proc_loader(PROC_FINDER);
    texture_set_proc_loader(nullptr);
}
#else
// The loader's own GL types and calls take what the library gives.
GLuint upload(const char* path)
{
    TextureInfo info;
    const GLuint name = texture_from_file(path, TextureOptions(), &info);
    const GLenum format = info.internal_format;
    glBindTexture(GL_TEXTURE_2D, name);
    return format == GL_RGBA8 ? name : 0;
}
#endif
