// The texture library's options, cube maps and background loader used by an outside
// SDL2 program through the installed headers alone, each checked by reading the texture
// back: texture_features WORK_DIR TEXTURE_DIR PNG_DIR
// A 300 x 100 picture keeps its size; sRGB, premultiplied, nearest-filtered, anisotropic,
// reloaded and cube textures; then 64 files through a TextureLoader while frames are
// drawn, each equal to texture_from_file's. Exits 1 on any mismatch.
#include <spotlights/image.h>
#include <spotlights/texture.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Mismatches found so far, shared by all the checks. It only grows, and main turns it into the
// exit status at the end, so one failed check doesn't keep the later ones from running.
int g_faults = 0;

// Prints and counts a mismatch without stopping the program. It returns void so that a check can
// leave with "return fault(...)" when it has no texture to go on with.
void fault(const std::string& what)
{
    std::printf("FAULT: %s\n", what.c_str());
    ++g_faults;
}

// An uncompressed TGA of RGB or RGBA bytes, top row first.
std::string write_tga(const std::string& path, int w, int h, int c, const std::vector<unsigned char>& px)
{
    // Fields left at zero say that there is no image ID and no colour map. Type 2 is uncompressed
    // true colour. The sides are 16-bit little-endian: a width of 300 is stored as 44, 1, since 1
    // * 256 + 44 = 300.
    unsigned char header[18] = {};
    header[2] = 2;
    header[12] = (unsigned char)w;
    header[13] = (unsigned char)(w >> 8);
    header[14] = (unsigned char)h;
    header[15] = (unsigned char)(h >> 8);
    header[16] = (unsigned char)(8 * c);
    header[17] = (unsigned char)(0x20 | (c == 4 ? 8 : 0));  // top-left origin
    FILE* f = std::fopen(path.c_str(), "wb");
    // The path is returned even when the file can't be opened, so the caller isn't told here and
    // has to check the load that follows.
    if (!f) return path;
    std::fwrite(header, 1, sizeof header, f);
    for (size_t i = 0; i < px.size(); i += size_t(c)) {
        // TGA stores blue first, so red and blue change places. With c == 3 only the first three
        // bytes are written and the 255 is dropped. The loop reads px[i + 2], so px must hold
        // whole pixels of three or four bytes.
        unsigned char bgra[4] = {px[i + 2], px[i + 1], px[i], c == 4 ? px[i + 3] : (unsigned char)255};
        std::fwrite(bgra, 1, size_t(c), f);
    }
    std::fclose(f);
    return path;
}

// Repeatable bytes that depend on the seed, so pictures can be told apart. i * 31 alone would
// repeat every 256 bytes; the XOR with i >> 5 changes from one run of 32 bytes to the next. With
// seed 1, byte 0 is 77 and byte 32 is (992 + 77) ^ 1 = 1068, kept as 44.
std::vector<unsigned char> pattern(int w, int h, int c, int seed)
{
    std::vector<unsigned char> px(size_t(w) * h * c);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (unsigned char)((i * 31 + size_t(seed) * 77) ^ (i >> 5));
    return px;
}

// Asks about the texture now bound, so the caller binds first. For a cube map the target is a
// single face.
GLint level_param(GLenum target, GLint level, GLenum name)
{
    GLint v = 0;
    glGetTexLevelParameteriv(target, level, name, &v);
    return v;
}

// Reads one level of the bound texture as RGBA, sized from what GL says of that level; a level
// that doesn't exist has zero sides and gives an empty vector. GL supplies full alpha for a format
// without it, so an RGB picture reads back with 255 in each fourth byte.
std::vector<unsigned char> read_rgba(GLenum target, GLint level)
{
    const GLenum query = target;
    std::vector<unsigned char> back(size_t(level_param(query, level, GL_TEXTURE_WIDTH)) *
                                    size_t(level_param(query, level, GL_TEXTURE_HEIGHT)) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    return back;
}

GLint texture_param(GLenum name)
{
    GLint v = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    return v;
}

// Neither 300 nor 100 is a power of two, so a loader that rounds sides up or down would show both
// in the reported sides and in the level's real width.
void check_sides_kept(const std::string& dir)
{
    const std::vector<unsigned char> px = pattern(300, 100, 3, 1);
    const std::string path = write_tga(dir + "/wide.tga", 300, 100, 3, px);
    TextureInfo info;
    const GLuint name = texture_from_file(path.c_str(), TextureOptions(), &info);
    if (!name) return fault(std::string("300 x 100: ") + texture_failure_reason());
    glBindTexture(GL_TEXTURE_2D, name);
    if (info.width != 300 || info.height != 100 || level_param(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH) != 300)
        fault("300 x 100 was resized");
    const std::vector<unsigned char> back = read_rgba(GL_TEXTURE_2D, 0);
    // The picture has three bytes a pixel and the read-back four, hence the two strides. The first
    // difference ends the loop, so a wrong picture counts as one fault and not as thousands.
    for (size_t t = 0; t < size_t(300) * 100; ++t) {
        if (std::memcmp(&back[t * 4], &px[t * 3], 3) != 0 || back[t * 4 + 3] != 255) {
            fault("300 x 100 level 0 differs from the picture");
            break;
        }
    }
    glDeleteTextures(1, &name);
    std::printf("sides kept: %ux%u, %u levels\n", info.width, info.height, info.levels);
}

void check_colour_options()
{
    // sRGB: a black and white checkerboard is mid-grey in light one level down.
    ImageBuffer board(static_cast<unsigned char*>(std::malloc(8 * 8 * 3)), 8, 8, 3);
    // Pixels are white where column plus row is odd, so each 2 x 2 block that makes one texel of
    // level 1 holds two black and two white ones.
    for (int i = 0; i < 64; ++i) std::memset(board.pixels + 3 * i, ((i % 8) + (i / 8)) % 2 ? 255 : 0, 3);
    TextureOptions srgb;
    srgb.srgb = true;
    TextureInfo info;
    GLuint name = texture_from_image(board, srgb, &info);
    if (!name) return fault(std::string("sRGB: ") + texture_failure_reason());
    glBindTexture(GL_TEXTURE_2D, name);
    const std::vector<unsigned char> level1 = read_rgba(GL_TEXTURE_2D, 1);
    // Half the light of white is 0.5 in linear terms, which sRGB encodes as about 0.735, or 188 of
    // 255. Averaging the stored bytes directly would give about 128, so this tells whether the
    // levels were filtered in linear light. One step of rounding is allowed.
    if (info.internal_format != GL_SRGB8_ALPHA8 || std::abs(int(level1[0]) - 188) > 1)
        fault("sRGB level 1 reads " + std::to_string(level1[0]) + ", not 188");
    glDeleteTextures(1, &name);
    std::printf("sRGB: level 1 of the checkerboard %d\n", level1[0]);

    // Premultiplied: colour times alpha on level 0.
    ImageBuffer clear(static_cast<unsigned char*>(std::malloc(4 * 4 * 4)), 4, 4, 4);
    for (int i = 0; i < 16; ++i) {
        unsigned char* p = clear.pixels + 4 * i;
        p[0] = 200;
        p[1] = 100;
        p[2] = 50;
        // Sixteen pixels cover alpha from 0 to 15 * 17 = 255 in even steps, both ends included.
        p[3] = (unsigned char)(i * 17);
    }
    TextureOptions premultiplied;
    premultiplied.premultiply_alpha = true;
    name = texture_from_image(clear, premultiplied, &info);
    if (!name) return fault(std::string("premultiplied: ") + texture_failure_reason());
    glBindTexture(GL_TEXTURE_2D, name);
    const std::vector<unsigned char> level0 = read_rgba(GL_TEXTURE_2D, 0);
    for (int i = 0; i < 16; ++i) {
        const int a = i * 17;
        // Adding 127 before the division rounds to nearest: for alpha 34, (6800 + 127) / 255 gives
        // 27, where plain division would give 26. Alpha itself must come through unmultiplied.
        if (level0[size_t(i) * 4] != (200 * a + 127) / 255 || level0[size_t(i) * 4 + 3] != a) {
            fault("premultiplied texel " + std::to_string(i));
            break;
        }
    }
    glDeleteTextures(1, &name);
    std::printf("premultiplied: ok\n");
}

void check_filters(const std::string& dir)
{
    const std::string path = write_tga(dir + "/filter.tga", 32, 32, 4, pattern(32, 32, 4, 2));
    TextureOptions nearest;
    nearest.filter = TEXTURE_FILTER_NEAREST;
    TextureInfo info;
    GLuint name = texture_from_file(path.c_str(), nearest, &info);
    if (!name) return fault(std::string("nearest: ") + texture_failure_reason());
    glBindTexture(GL_TEXTURE_2D, name);
    // Six levels are the full chain of a 32 x 32 picture: 32, 16, 8, 4, 2, 1. The minifying filter
    // must be nearest both within a level and between levels.
    if (texture_param(GL_TEXTURE_MIN_FILTER) != GL_NEAREST_MIPMAP_NEAREST ||
        texture_param(GL_TEXTURE_MAG_FILTER) != GL_NEAREST || info.levels != 6)
        fault("nearest filtering");
    glDeleteTextures(1, &name);

    TextureOptions anisotropic;
    anisotropic.anisotropy = 4;
    name = texture_from_file(path.c_str(), anisotropic, &info);
    if (!name) return fault(std::string("anisotropic: ") + texture_failure_reason());
    glBindTexture(GL_TEXTURE_2D, name);
    GLfloat most = 0, set = 0;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &set);
    // The request is expected to be capped at the driver's limit: asking for 4 where the most is 2
    // has to give 2.
    if (set != std::min(4.0f, most)) fault("anisotropy " + std::to_string(set));
    glDeleteTextures(1, &name);
    std::printf("filters: nearest, anisotropy %.0f of %.0f\n", double(set), double(most));
}

// Loads a second picture into an existing texture. It differs in size and in channel count, so
// level 0 has to be defined anew and not just overwritten, and the texture name must stay the same
// for whoever holds it.
void check_reload(const std::string& dir)
{
    const std::string first = write_tga(dir + "/first.tga", 64, 64, 4, pattern(64, 64, 4, 3));
    const std::vector<unsigned char> px = pattern(24, 8, 3, 4);
    const std::string second = write_tga(dir + "/second.tga", 24, 8, 3, px);
    const GLuint name = texture_from_file(first.c_str(), TextureOptions());
    if (!name) return fault(std::string("reload: ") + texture_failure_reason());
    TextureOptions into;
    into.texture = name;
    if (texture_from_file(second.c_str(), into) != name) return fault(std::string("reload: ") + texture_failure_reason());
    // Done before the read-back on purpose: the checks below then also show that a failed reload
    // leaves the texture's earlier contents in place.
    if (texture_from_file((dir + "/absent.tga").c_str(), into) != 0) fault("a reload of a missing file");
    glBindTexture(GL_TEXTURE_2D, name);
    const std::vector<unsigned char> back = read_rgba(GL_TEXTURE_2D, 0);
    // The size test comes before memcmp, so an empty read-back ends the condition before back[0]
    // is touched. Only the first texel's colour is compared.
    if (level_param(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH) != 24 || back.size() != size_t(24) * 8 * 4 ||
        std::memcmp(&back[0], &px[0], 3) != 0)
        fault("the reloaded texture");
    glDeleteTextures(1, &name);
    std::printf("reload: ok\n");
}

void check_cube(const std::string& dir)
{
    std::string faces[6];
    const char* paths[6];
    for (int f = 0; f < 6; ++f) {
        // Each face is one flat value: 30, 70, 110, 150, 190, 230. Different values expose swapped
        // faces, and a flat face averages to itself, so one byte is enough to check every level.
        faces[f] = write_tga(dir + "/face" + std::to_string(f) + ".tga", 16, 16, 3,
                             std::vector<unsigned char>(16 * 16 * 3, (unsigned char)(30 + 40 * f)));
        // paths only borrows the text of faces, so the strings must stay alive and unchanged until
        // the cube is loaded.
        paths[f] = faces[f].c_str();
    }
    TextureInfo info;
    const GLuint cube = texture_cube_from_files(paths, TextureOptions(), &info);
    if (!cube) return fault(std::string("cube: ") + texture_failure_reason());
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    for (int f = 0; f < 6; ++f) {
        // GL numbers the six face targets consecutively from positive X, so the index of a path is
        // also the offset of its face.
        const GLenum face = GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f);
        for (GLint l = 0; l < GLint(info.levels); ++l) {
            const std::vector<unsigned char> back = read_rgba(face, l);
            if (back.empty() || back[0] != 30 + 40 * f) fault("cube face " + std::to_string(f));
        }
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glDeleteTextures(1, &cube);
    std::printf("cube: %u levels a face\n", info.levels);
}

// Full paths of matching files, sorted because readdir promises no order. The suffix must be four
// characters long, dot included, as the comparison assumes. Names starting with 'x' are left out,
// and a folder that can't be opened gives an empty list.
std::vector<std::string> files_in(const std::string& dir, const char* suffix)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, suffix) == 0 && n[0] != 'x') out.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Loads a mixed set through the background loader while frames are drawn, then loads every file
// again directly and compares the two textures level by level. The direct load is the reference,
// so the files need no expected contents of their own.
void check_loader(SDL_Window* window, const std::string& dir, const std::string& textures,
                  const std::string& pngs)
{
    std::vector<std::string> set;
    for (const char* suffix : {".dds", ".jpg", ".png"}) {
        for (const std::string& f : files_in(textures, suffix)) set.push_back(f);
    }
    for (const std::string& f : files_in(pngs, ".png")) {
        // PNG files stop at 48, so if the texture folder gave no more than that, at least 16
        // places are left for the generated TGA files.
        if (set.size() < 48) set.push_back(f);
    }
    for (int i = 0; set.size() < 64; ++i) {
        // Sides cycle through 64, 128, 256 and 512, with half of that as height, so small and
        // large uploads alternate.
        const int side = 64 << (i % 4);
        set.push_back(write_tga(dir + "/set" + std::to_string(i) + ".tga", side, side / 2, 4,
                                pattern(side, side / 2, 4, i)));
    }
    TextureLoader* loader = texture_loader_create(4);
    for (const std::string& f : set) texture_loader_add_file(loader, f.c_str());
    int frames = 0;
    // This ends only when every request is finished, refused files included. Polling between
    // frames is what moves the work along, so the loop must keep calling it.
    while (texture_loader_done(loader) < texture_loader_count(loader)) {
        texture_loader_poll(loader, 2.0);
        glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
        ++frames;
    }
    int loaded = 0;
    for (uint32_t id = 1; id <= texture_loader_count(loader); ++id) {
        const TextureRequest r = texture_loader_request(loader, id);
        // Request ids start at 1 and follow the order of adding, so id 1 belongs to set[0]. Adding
        // the files in another order than set would compare unrelated pictures.
        const std::string& path = set[id - 1];
        TextureInfo info;
        const GLuint direct = texture_from_file(path.c_str(), TextureOptions(), &info);
        // A file that both ways refuse is no fault here; it only stays out of the loaded count,
        // which is checked at the end.
        if ((r.state == TEXTURE_REQUEST_LOADED) != (direct != 0)) {
            fault(path + ": the loader and texture_from_file disagree: " + r.reason);
        } else if (direct) {
            ++loaded;
            if (r.info.levels != info.levels || r.info.width != info.width) fault(path + ": another chain");
            for (GLint l = 0; l < GLint(info.levels); ++l) {
                glBindTexture(GL_TEXTURE_2D, direct);
                const std::vector<unsigned char> want = read_rgba(GL_TEXTURE_2D, l);
                // read_rgba reads whatever is bound, so each texture is bound right before its own
                // read.
                glBindTexture(GL_TEXTURE_2D, r.texture);
                if (read_rgba(GL_TEXTURE_2D, l) != want) {
                    fault(path + ": level " + std::to_string(l) + " differs");
                    break;
                }
            }
        }
        // GL ignores the name 0, so a refused file needs no test of its own here. The loader's
        // textures are deleted by this caller too, one by one.
        glDeleteTextures(1, &direct);
        glDeleteTextures(1, &r.texture);
    }
    texture_loader_destroy(loader);
    std::printf("loader: %zu files, %d loaded, over %d frames\n", set.size(), loaded, frames);
    // Up to 8 of the 64 files may be refused. Without this floor, a run in which both ways refused
    // everything would pass. The size differs from 64 when the texture folder alone holds more
    // than that.
    if (set.size() != 64 || loaded < 56) fault("the set");
}

} // namespace

// Exit status 2 means that the checks could not start, through wrong arguments or no GL context; 1
// means that they ran and found a mismatch.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::printf("usage: texture_features WORK_DIR TEXTURE_DIR PNG_DIR\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 2;
    SDL_Window* window = SDL_CreateWindow("texture_features", 0, 0, 64, 64,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::printf("no GL context: %s\n", SDL_GetError());
        return 2;
    }
    // Set once the context exists and before the first check, as all of them make GL calls through
    // the library. SDL_GL_CreateContext has already made the context current on this thread.
    texture_set_proc_loader(SDL_GL_GetProcAddress);
    check_sides_kept(argv[1]);
    check_colour_options();
    check_filters(argv[1]);
    check_reload(argv[1]);
    check_cube(argv[1]);
    check_loader(window, argv[1], argv[2], argv[3]);
    // GL keeps an error recorded until it is read, so one query here can still report an error
    // raised during an earlier check. It has to come before the context is deleted.
    if (glGetError() != GL_NO_ERROR) fault("a GL error");
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    std::printf("%s\n", g_faults ? "faults found" : "all checked");
    return g_faults ? 1 : 0;
}
