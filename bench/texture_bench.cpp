// A file to a mipmapped GL texture, the upload to the driver included:
// "Texture_<format>_2048/ours" (texture_from_file) beside SOIL's SOIL_load_OGL_texture
// with mipmaps (its direct DDS path for DDS) and beside stb_image followed by
// gluBuild2DMipmaps (which reads no DDS).
//
// "floor" is what no upload of the file can avoid: for DDS, the file read into a buffer
// and its blocks handed to glCompressedTexImage2D level by level; for PNG and JPEG, the
// image library's decode and glTexImage2D of every level, the smaller ones built before
// the timing starts.
//
// "TextureSet_64" loads a set like a game level's, 64 PNG, JPEG and DDS files from 256 x 256
// to 2048 x 2048: "serial" one after the other with texture_from_file, "loader_4_workers"
// through a TextureLoader with four workers polled with a 2 ms budget, as a frame would;
// its counter longest_poll_ms is the longest poll of the run. "MipChain_2048_RGBA" builds
// a whole chain from level 0 as the upload does: plain bytes, sRGB in linear light, and
// premultiplied (the premultiplying pass included).
//
// Needs an X display (Xvfb will do): the cases open a hidden SDL window with a GL context
// on their first run and skip when there is none. Files are made on first use, in a
// temporary folder removed at exit.
#include <spotlights/texture.h>

#include "noise.h"
#include "texture/upload.h"

#include <GL/glu.h>
#include <SDL.h>
#include <SOIL/SOIL.h>
#include <benchmark/benchmark.h>
#include <squish.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int SIDE = 2048;

// Smooth gradients with a wave and a little noise, as photographs and painted textures.
std::vector<unsigned char> picture(int side, int components)
{
    std::vector<unsigned char> p(size_t(side) * side * components);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double fx = double(x) / side, fy = double(y) / side;
            const double wave = 0.5 + 0.5 * std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0);
            const uint32_t n = mix(uint32_t(y * side + x));
            const double v[4] = {200 * fx + 40 * wave, 180 * fy + 50 * wave, 120 + 100 * wave * fx, 255};
            unsigned char* px = &p[(size_t(y) * side + x) * components];
            for (int k = 0; k < components; ++k) px[k] = (unsigned char)std::min(255.0, v[k] + (n >> (8 * k) & 15));
        }
    return p;
}

void put32(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
}

// A DDS holding the whole DXT1 chain, each level squished from the picture scaled down.
void write_dds_chain(const std::string& path, int top = SIDE)
{
    std::vector<unsigned char> b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    put32(b, 4, 124);
    put32(b, 8, 0x21007);  // caps, height, width, pixel format, mip count
    put32(b, 12, uint32_t(top));
    put32(b, 16, uint32_t(top));
    put32(b, 28, uint32_t(std::log2(top)) + 1);
    put32(b, 76, 32);
    put32(b, 80, 4);  // four-character code
    std::memcpy(b.data() + 84, "DXT1", 4);
    put32(b, 108, 0x401008);  // texture, mipmap, complex
    std::vector<unsigned char> rgba = picture(top, 4);
    for (int side = top;; side /= 2) {
        const size_t at = b.size();
        b.resize(at + size_t(squish::GetStorageRequirements(side, side, squish::kDxt1)));
        squish::CompressImage(rgba.data(), side, side, &b[at], squish::kDxt1 | squish::kColourRangeFit);
        if (side == 1) break;
        // The next level: 2x2 means.
        std::vector<unsigned char> half(size_t(side / 2) * (side / 2) * 4);
        for (int y = 0; y < side / 2; ++y)
            for (int x = 0; x < side / 2; ++x)
                for (int k = 0; k < 4; ++k) {
                    auto at2 = [&](int xx, int yy) { return rgba[(size_t(yy) * side + xx) * 4 + k]; };
                    half[(size_t(y) * (side / 2) + x) * 4 + k] = (unsigned char)(
                        (at2(2 * x, 2 * y) + at2(2 * x + 1, 2 * y) + at2(2 * x, 2 * y + 1) + at2(2 * x + 1, 2 * y + 1) + 2) / 4);
                }
        rgba.swap(half);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

struct Files {
    std::string dir, dds, png, jpg;
    std::vector<std::string> set;  // the 64 files of a level
};

char g_dir[] = "/tmp/texture-bench-XXXXXX";  // a plain array: still there at exit

const Files& files()
{
    static Files f = [] {
        Files made;
        if (!mkdtemp(g_dir)) return made;
        made.dir = g_dir;
        made.dds = made.dir + "/chain.dds";
        made.png = made.dir + "/photo.png";
        made.jpg = made.dir + "/photo.jpg";
        write_dds_chain(made.dds);
        const std::vector<unsigned char> rgb = picture(SIDE, 3);
        stbi_write_png(made.png.c_str(), SIDE, SIDE, 3, rgb.data(), SIDE * 3);
        stbi_write_jpg(made.jpg.c_str(), SIDE, SIDE, 3, rgb.data(), 90);
        // Mostly smaller textures, a few large ones, the three formats in turn.
        const int sides[] = {256, 512, 256, 1024, 512, 256, 2048, 512};
        for (int i = 0; i < 64; ++i) {
            const int side = sides[i % 8];
            const std::string base = made.dir + "/set" + std::to_string(i);
            const std::vector<unsigned char> p = picture(side, 3);
            switch (i % 3) {
            case 0:
                made.set.push_back(base + ".png");
                stbi_write_png(made.set.back().c_str(), side, side, 3, p.data(), side * 3);
                break;
            case 1:
                made.set.push_back(base + ".jpg");
                stbi_write_jpg(made.set.back().c_str(), side, side, 3, p.data(), 90);
                break;
            default:
                made.set.push_back(base + ".dds");
                write_dds_chain(made.set.back(), side);
            }
        }
        std::atexit([] { std::system((std::string("rm -rf '") + g_dir + "'").c_str()); });
        return made;
    }();
    return f;
}

// One hidden window and context for every case; false when there is no display.
bool have_context()
{
    static const bool ok = [] {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        SDL_Window* w = SDL_CreateWindow("texture_bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        return w && SDL_GL_CreateContext(w) != nullptr;
    }();
    return ok;
}

using Upload = GLuint (*)(const std::string& path);

GLuint ours(const std::string& path) { return texture_from_file(path.c_str(), TextureOptions()); }

GLuint soil(const std::string& path)
{
    return SOIL_load_OGL_texture(path.c_str(), SOIL_LOAD_AUTO, SOIL_CREATE_NEW_ID,
                                 SOIL_FLAG_MIPMAPS | SOIL_FLAG_DDS_LOAD_DIRECT);
}

GLuint stb_glu(const std::string& path)
{
    int w = 0, h = 0, c = 0;
    unsigned char* p = stbi_load(path.c_str(), &w, &h, &c, 0);
    if (!p) return 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum format = c == 4 ? GL_RGBA : c == 3 ? GL_RGB : GL_LUMINANCE;
    gluBuild2DMipmaps(GL_TEXTURE_2D, GLint(format), w, h, format, GL_UNSIGNED_BYTE, p);
    stbi_image_free(p);
    return name;
}

// The file's whole bytes, read with one call into a buffer kept between runs.
const std::vector<unsigned char>& read_into(const std::string& path, std::vector<unsigned char>& buffer)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        buffer.clear();
        return buffer;
    }
    std::fseek(f, 0, SEEK_END);
    buffer.resize(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    buffer.resize(std::fread(buffer.data(), 1, buffer.size(), f));
    std::fclose(f);
    return buffer;
}

GLuint new_bound_texture()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return name;
}

GLuint dds_floor(const std::string& path)
{
    static std::vector<unsigned char> buffer;
    const std::vector<unsigned char>& file = read_into(path, buffer);
    const size_t header = 128;  // write_dds_chain's: no DX10 header
    if (file.size() < header) return 0;
    const GLuint name = new_bound_texture();
    const unsigned char* blocks = file.data() + header;
    for (GLint level = 0, side = SIDE;; ++level, side /= 2) {
        const GLsizei bytes = GLsizei(((side + 3) / 4) * ((side + 3) / 4) * 8);
        glCompressedTexImage2D(GL_TEXTURE_2D, level, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, side, side, 0, bytes, blocks);
        blocks += bytes;
        if (side == 1) break;
    }
    return name;
}

// The levels below the first of a decoded picture, built once per file.
struct SmallerLevels {
    std::string path;
    std::vector<unsigned char> levels;
};

GLuint decode_floor(const std::string& path)
{
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    if (load_image_ex(path.c_str(), ImageLoadOptions(), pixels, width, height, components, format) != IMAGE_OK)
        return 0;
    static SmallerLevels smaller;
    if (smaller.path != path) {
        smaller.path = path;
        smaller.levels.assign(size_t(width) * height * components, 0);
        const unsigned char* src = pixels;
        unsigned char* dst = smaller.levels.data();
        for (uint32_t w = width, h = height; w > 1 || h > 1; w = std::max(w / 2, 1u), h = std::max(h / 2, 1u)) {
            halve_image(dst, src, w, h, components, 0);
            src = dst;
            dst += size_t(std::max(w / 2, 1u)) * std::max(h / 2, 1u) * components;
        }
    }
    const GLenum external = components == 4 ? GL_RGBA : components == 3 ? GL_RGB : GL_LUMINANCE;
    const GLenum internal = components == 4 ? GL_RGBA8 : components == 3 ? GL_RGB8 : GL_LUMINANCE8;
    const GLuint name = new_bound_texture();
    const unsigned char* level_pixels = pixels;
    const unsigned char* next = smaller.levels.data();
    for (GLint level = 0, w = GLint(width), h = GLint(height);; ++level) {
        glTexImage2D(GL_TEXTURE_2D, level, GLint(internal), w, h, 0, external, GL_UNSIGNED_BYTE, level_pixels);
        if (w == 1 && h == 1) break;
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
        level_pixels = next;
        next += size_t(w) * h * components;
    }
    std::free(pixels);
    return name;
}

void run(benchmark::State& state, const std::string Files::*file, Upload upload)
{
    if (!have_context()) {
        state.SkipWithError("no GL context (needs an X display)");
        return;
    }
    const std::string path = files().*file;
    for (auto _ : state) {
        GLuint name = upload(path);
        glFinish();
        if (name == 0) {
            state.SkipWithError("the upload failed");
            return;
        }
        glDeleteTextures(1, &name);
    }
}

void set_serial(benchmark::State& state)
{
    if (!have_context()) {
        state.SkipWithError("no GL context (needs an X display)");
        return;
    }
    const std::vector<std::string>& set = files().set;
    std::vector<GLuint> names;
    for (auto _ : state) {
        for (const std::string& path : set) names.push_back(texture_from_file(path.c_str(), TextureOptions()));
        glFinish();
        for (GLuint name : names) {
            if (name == 0) state.SkipWithError("an upload failed");
        }
        glDeleteTextures(GLsizei(names.size()), names.data());
        names.clear();
    }
}

void set_loader(benchmark::State& state)
{
    if (!have_context()) {
        state.SkipWithError("no GL context (needs an X display)");
        return;
    }
    const std::vector<std::string>& set = files().set;
    double longest = 0;
    for (auto _ : state) {
        TextureLoader* loader = texture_loader_create(4);
        for (const std::string& path : set) texture_loader_add_file(loader, path.c_str());
        while (texture_loader_done(loader) < texture_loader_count(loader)) {
            const auto start = std::chrono::steady_clock::now();
            texture_loader_poll(loader, 2.0);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, ms);
            // The frame's own work would go here; the workers go on meanwhile.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        glFinish();
        for (uint32_t id = 1; id <= texture_loader_count(loader); ++id) {
            const TextureRequest r = texture_loader_request(loader, id);
            if (r.state != TEXTURE_REQUEST_LOADED) state.SkipWithError("a load failed");
            glDeleteTextures(1, &r.texture);
        }
        texture_loader_destroy(loader);
    }
    state.counters["longest_poll_ms"] = longest;
}

// Level 0 of 2048 x 2048 RGBA, and the chain's buffer, made once.
struct ChainInput {
    std::vector<unsigned char> level0 = picture(SIDE, 4);
    std::vector<unsigned char> work = std::vector<unsigned char>(size_t(SIDE) * SIDE * 4 * 2);
};

void mip_chain(benchmark::State& state, uint32_t flags, bool premultiply)
{
    static ChainInput input;
    for (auto _ : state) {
        unsigned char* src = input.work.data();
        std::memcpy(src, input.level0.data(), input.level0.size());
        if (premultiply) premultiply_alpha(src, size_t(SIDE) * SIDE, 4, (flags & TEXTURE_SRGB) != 0);
        unsigned char* dst = src + input.level0.size();
        for (uint32_t side = SIDE; side > 1; side /= 2) {
            halve_image(dst, src, side, side, 4, flags);
            src = dst;
            dst += size_t(side / 2) * (side / 2) * 4;
        }
        benchmark::DoNotOptimize(input.work.data());
    }
}

const bool registered = [] {
    struct Case {
        const char* name;
        const std::string Files::*file;
        Upload upload;
    };
    const Case cases[] = {
        {"Texture_DXT1_2048/ours", &Files::dds, ours},
        {"Texture_DXT1_2048/SOIL", &Files::dds, soil},
        {"Texture_DXT1_2048/floor", &Files::dds, dds_floor},
        {"Texture_PNG_2048/ours", &Files::png, ours},
        {"Texture_PNG_2048/SOIL", &Files::png, soil},
        {"Texture_PNG_2048/stb_gluBuild2DMipmaps", &Files::png, stb_glu},
        {"Texture_PNG_2048/floor", &Files::png, decode_floor},
        {"Texture_JPEG_2048/ours", &Files::jpg, ours},
        {"Texture_JPEG_2048/SOIL", &Files::jpg, soil},
        {"Texture_JPEG_2048/stb_gluBuild2DMipmaps", &Files::jpg, stb_glu},
        {"Texture_JPEG_2048/floor", &Files::jpg, decode_floor},
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State& s) { run(s, c.file, c.upload); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("TextureSet_64/serial", set_serial)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    benchmark::RegisterBenchmark("TextureSet_64/loader_4_workers", set_loader)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    benchmark::RegisterBenchmark("MipChain_2048_RGBA/plain", [](benchmark::State& s) { mip_chain(s, 0, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MipChain_2048_RGBA/srgb", [](benchmark::State& s) { mip_chain(s, TEXTURE_SRGB, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MipChain_2048_RGBA/premultiplied",
                                 [](benchmark::State& s) { mip_chain(s, 0, true); })
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
