// TextureLoader on a real driver (Mesa under Xvfb, a hidden SDL window): its textures
// against texture_from_file's level by level, from one worker and from several, polled as
// they decode or once all are decoded (their levels then go up from buffers the workers
// filled), with failures, cancellations and the adding thread's limits mixed in, the
// caller's state around every poll, a driver whose buffers do not map or lose their
// contents, and a loader dropped with work left.
// gtest before SDL, whose X11 headers' macros break gtest's own names.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <spotlights/texture.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/dds_files.h"
#include "support/real_gl.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

using ActiveTexture = void (*)(GLenum unit);
using BindBuffer = void (*)(GLenum target, GLuint name);
using GenBuffers = void (*)(GLsizei n, GLuint* names);
using DeleteBuffers = void (*)(GLsizei n, const GLuint* names);
using IsBuffer = GLboolean (*)(GLuint name);
ActiveTexture g_activeTexture = nullptr;
BindBuffer g_bindBuffer = nullptr;
GenBuffers g_genBuffers = nullptr;
DeleteBuffers g_deleteBuffers = nullptr;
IsBuffer g_isBuffer = nullptr;

class LoaderGl : public RealGl {
public:
    LoaderGl() : RealGl("texture_loader_test", true) {}

private:
    void after_context() override
    {
        load(g_activeTexture, "glActiveTexture");
        load(g_bindBuffer, "glBindBuffer");
        load(g_genBuffers, "glGenBuffers");
        load(g_isBuffer, "glIsBuffer");
        load(g_deleteBuffers, "glDeleteBuffers");
    }
};

RealGl* const g_env = add_real_gl(new LoaderGl);

std::string write_png(const std::string& name, int w, int h, int c, uint32_t seed)
{
    const std::string path = g_env->dir() + "/" + name;
    stbi_write_png(path.c_str(), w, h, c, noise(size_t(w) * h * c, seed).data(), w * c);
    return path;
}

// A DXT5 chain of random blocks.
std::string write_dds(const std::string& name, uint32_t w, uint32_t h, uint32_t seed)
{
    Bytes b = dds_header("DXT5", w, h, 0);
    uint32_t levels = 0;
    for (uint32_t lw = w, lh = h;; lw = lw > 1 ? lw / 2 : 1, lh = lh > 1 ? lh / 2 : 1) {
        const std::vector<unsigned char> blocks = noise(size_t((lw + 3) / 4) * ((lh + 3) / 4) * 16, seed + levels);
        b.insert(b.end(), blocks.begin(), blocks.end());
        ++levels;
        if (lw == 1 && lh == 1) break;
    }
    put32(b, 28, levels);
    return g_env->write(name, b);
}

GLint level_param(GLint level, GLenum name)
{
    GLint v = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &v);
    return v;
}

// Every level of a texture as RGBA bytes, with its sides.
std::vector<std::vector<unsigned char>> levels_of(GLuint name)
{
    std::vector<std::vector<unsigned char>> out;
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (GLint l = 0;; ++l) {
        const GLint w = level_param(l, GL_TEXTURE_WIDTH), h = level_param(l, GL_TEXTURE_HEIGHT);
        if (w <= 0 || h <= 0) break;
        std::vector<unsigned char> level(size_t(w) * size_t(h) * 4 + 8);
        level[0] = (unsigned char)w;
        level[1] = (unsigned char)(w >> 8);
        level[2] = (unsigned char)h;
        level[3] = (unsigned char)(h >> 8);
        glGetTexImage(GL_TEXTURE_2D, l, GL_RGBA, GL_UNSIGNED_BYTE, level.data() + 8);
        out.push_back(level);
        GLint maxLevel = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        if (l >= maxLevel) break;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

struct CallerState {
    GLint unit, binding, alignment, rowLength, unpackBuffer;
    bool operator==(const CallerState& o) const
    {
        return unit == o.unit && binding == o.binding && alignment == o.alignment &&
               rowLength == o.rowLength && unpackBuffer == o.unpackBuffer;
    }
};

CallerState caller_state()
{
    CallerState s{};
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.binding);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s.rowLength);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.unpackBuffer);
    return s;
}

// A frame of the caller's own between polls.
void draw_frame()
{
    glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(g_env->window());
}

// The loader, freed when it goes.
struct Loader {
    TextureLoader* loader;
    explicit Loader(unsigned threads) : loader(texture_loader_create(threads)) {}
    ~Loader() { texture_loader_destroy(loader); }
    uint32_t add_file(const char* path, const TextureOptions& o = TextureOptions())
    {
        return texture_loader_add_file(loader, path, o);
    }
    uint32_t add_memory(const void* data, size_t size, const TextureOptions& o = TextureOptions())
    {
        return texture_loader_add_memory(loader, data, size, o);
    }
    bool cancel(uint32_t id) { return texture_loader_cancel(loader, id); }
    uint32_t poll(double budget) { return texture_loader_poll(loader, budget); }
    void finish() { texture_loader_finish(loader); }
    uint32_t count() const { return texture_loader_count(loader); }
    uint32_t done() const { return texture_loader_done(loader); }
    TextureRequest request(uint32_t id) const { return texture_loader_request(loader, id); }
};

struct File {
    std::string path;
    TextureOptions options;
    bool memory = false;
};

std::vector<File> mixed_files()
{
    TextureOptions plain, srgb, nearest, rounded;
    srgb.srgb = true;
    srgb.premultiply_alpha = true;
    nearest.filter = TEXTURE_FILTER_NEAREST;
    nearest.flip_vertical = true;
    rounded.power_of_two = true;
    return {
        {write_png("a.png", 300, 100, 3, 1), plain},
        {write_png("big.png", 700, 500, 4, 2), srgb},  // several bands a level
        {std::string(TEXTURE_DIR) + "/metalvent2.jpg", nearest},
        {write_dds("d.dds", 256, 128, 4), plain},
        {write_dds("e.dds", 64, 64, 5), nearest, true},
        {write_png("f.png", 33, 17, 1, 6), rounded, true},
        {std::string(TEXTURE_DIR) + "/metalvent2.jpg", plain, true},
    };
}

// Each texture as texture_from_file gives it, level by level, whatever the workers.
TEST(TextureLoader, SameLevelsAsTextureFromFile)
{
    const std::vector<File> files = mixed_files();
    std::vector<std::vector<std::vector<unsigned char>>> want;
    std::vector<TextureInfo> wantInfo;
    for (const File& f : files) {
        TextureInfo info;
        const GLuint name = texture_from_file(f.path.c_str(), f.options, &info);
        ASSERT_NE(name, 0u) << f.path << ": " << texture_failure_reason();
        want.push_back(levels_of(name));
        wantInfo.push_back(info);
        glDeleteTextures(1, &name);
    }
    struct Run {
        unsigned threads;
        bool decodedFirst;  // every request decoded before the first poll
    };
    for (const Run run : {Run{1, false}, Run{4, false}, Run{0, false}, Run{1, true}, Run{4, true}}) {
        const unsigned threads = run.threads;
        SCOPED_TRACE(testing::Message() << threads << " workers" << (run.decodedFirst ? ", decoded first" : ""));
        // The caller's own texture on unit 1, its unpack layout and unpack buffer.
        GLuint own = 0, buffer = 0;
        glGenTextures(1, &own);
        g_genBuffers(1, &buffer);
        g_activeTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, own);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
        g_bindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        const CallerState before = caller_state();

        Loader loader(threads);
        std::vector<uint32_t> ids;
        for (const File& f : files) {
            if (f.memory) {
                const std::vector<unsigned char> bytes = scratch::read_file(f.path);
                ids.push_back(loader.add_memory(bytes.data(), bytes.size(), f.options));
            } else {
                ids.push_back(loader.add_file(f.path.c_str(), f.options));
            }
        }
        EXPECT_EQ(loader.count(), files.size());
        if (run.decodedFirst) usleep(500000);  // a generous wait
        uint32_t finished = 0, polls = 0;
        while (loader.done() < loader.count()) {
            const uint32_t before_done = loader.done();
            finished += loader.poll(2.0);
            ++polls;
            ASSERT_TRUE(caller_state() == before) << "after poll " << polls;
            ASSERT_GE(loader.done(), before_done);
            // In order: no request is loaded while one before it waits.
            for (size_t i = 1; i < ids.size(); ++i) {
                if (loader.request(ids[i]).state != TEXTURE_REQUEST_WAITING) {
                    ASSERT_NE(loader.request(ids[i - 1]).state, TEXTURE_REQUEST_WAITING) << i;
                }
            }
            draw_frame();
            usleep(1000);
        }
        EXPECT_EQ(finished, files.size());
        if (!run.decodedFirst) {
            EXPECT_GT(polls, 1u) << "the uploads took more than one frame";
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        g_activeTexture(GL_TEXTURE2);
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].path);
            const TextureRequest r = loader.request(ids[i]);
            ASSERT_EQ(r.state, TEXTURE_REQUEST_LOADED) << r.reason;
            ASSERT_NE(r.texture, 0u);
            EXPECT_EQ(r.info.width, wantInfo[i].width);
            EXPECT_EQ(r.info.height, wantInfo[i].height);
            EXPECT_EQ(r.info.levels, wantInfo[i].levels);
            EXPECT_EQ(r.info.internal_format, wantInfo[i].internal_format);
            EXPECT_EQ(r.info.compressed, wantInfo[i].compressed);
            const auto got = levels_of(r.texture);
            ASSERT_EQ(got.size(), want[i].size());
            for (size_t l = 0; l < got.size(); ++l) EXPECT_TRUE(got[l] == want[i][l]) << "level " << l;
            glDeleteTextures(1, &r.texture);
        }
        g_activeTexture(GL_TEXTURE1);
        g_bindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &own);
        g_activeTexture(GL_TEXTURE0);
    }
}

// A driver whose unpack buffers do not map, or lose what was written into them while
// mapped (glUnmapBuffer's GL_FALSE): the levels go up from memory, the same as ever.
using MapBuffer = void* (*)(GLenum target, GLenum access);
using UnmapBuffer = GLboolean (*)(GLenum target);
using GetBufferPointerv = void (*)(GLenum target, GLenum name, void** value);
using GetBufferParameteriv = void (*)(GLenum target, GLenum name, GLint* value);
UnmapBuffer g_unmapBuffer = nullptr;
GetBufferPointerv g_getBufferPointerv = nullptr;
GetBufferParameteriv g_getBufferParameteriv = nullptr;

void* map_fails(GLenum, GLenum) { return nullptr; }

// Scribbles over the mapped bytes, as a lost buffer would hold anything.
GLboolean unmap_loses(GLenum target)
{
    void* mapped = nullptr;
    GLint size = 0;
    g_getBufferPointerv(target, GL_BUFFER_MAP_POINTER, &mapped);
    g_getBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    if (mapped) std::memset(mapped, 0xA5, size_t(size));
    g_unmapBuffer(target);
    return GL_FALSE;
}

TEST(TextureLoader, BuffersThatFailLeaveTheLevelsAsEver)
{
    const std::vector<File> files = mixed_files();
    std::vector<std::vector<std::vector<unsigned char>>> want;
    for (const File& f : files) {
        const GLuint name = texture_from_file(f.path.c_str(), f.options);
        ASSERT_NE(name, 0u) << f.path << ": " << texture_failure_reason();
        want.push_back(levels_of(name));
        glDeleteTextures(1, &name);
    }
    g_unmapBuffer = reinterpret_cast<UnmapBuffer>(SDL_GL_GetProcAddress("glUnmapBuffer"));
    g_getBufferPointerv = reinterpret_cast<GetBufferPointerv>(SDL_GL_GetProcAddress("glGetBufferPointerv"));
    g_getBufferParameteriv = reinterpret_cast<GetBufferParameteriv>(SDL_GL_GetProcAddress("glGetBufferParameteriv"));
    struct Case {
        const char* name;
        const char* entry;  // the entry point replaced
        void* with;
    };
    const Case cases[] = {
        {"maps fail", "glMapBuffer", reinterpret_cast<void*>(map_fails)},
        {"contents lost", "glUnmapBuffer", reinterpret_cast<void*>(unmap_loses)},
    };
    static const Case* g_case = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_case = &c;
        texture_set_proc_loader([](const char* name) -> void* {
            return std::strcmp(name, g_case->entry) == 0 ? g_case->with : SDL_GL_GetProcAddress(name);
        });
        {
            Loader loader(2);
            std::vector<uint32_t> ids;
            for (const File& f : files) ids.push_back(loader.add_file(f.path.c_str(), f.options));
            usleep(500000);  // every one decoded, so that the ones behind get buffers
            while (loader.done() < loader.count()) {
                loader.poll(2.0);
                usleep(1000);
            }
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            for (size_t i = 0; i < files.size(); ++i) {
                SCOPED_TRACE(files[i].path);
                const TextureRequest r = loader.request(ids[i]);
                ASSERT_EQ(r.state, TEXTURE_REQUEST_LOADED) << r.reason;
                const auto got = levels_of(r.texture);
                ASSERT_EQ(got.size(), want[i].size());
                for (size_t l = 0; l < got.size(); ++l) EXPECT_TRUE(got[l] == want[i][l]) << "level " << l;
                glDeleteTextures(1, &r.texture);
            }
        }
        texture_set_proc_loader(nullptr);
    }
}

// Failures and cancellations among loads: each ends with its reason or as cancelled,
// with no texture left behind, and the rest load as if they were alone.
TEST(TextureLoader, FailuresAndCancellations)
{
    const std::string good = write_png("good.png", 64, 64, 4, 11);
    const std::string big = write_png("cancel_me.png", 1024, 1024, 4, 12);
    const std::string damaged = g_env->write("damaged.png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0});
    const std::string limited = write_png("limited.png", 256, 256, 4, 13);
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " workers");
        Loader loader(threads);
        const uint32_t first = loader.add_file(good.c_str());
        const uint32_t missing = loader.add_file((g_env->dir() + "/absent.png").c_str());
        const uint32_t broken = loader.add_file(damaged.c_str());
        const uint32_t bytes = loader.add_memory("not an image", 12);
        image_set_limits(0, 100000);  // this request only: the workers take it with it
        const uint32_t refused = loader.add_file(limited.c_str());
        image_set_limits(0, 0);
        const uint32_t midway = loader.add_file(big.c_str());
        const uint32_t queued = loader.add_file(good.c_str());
        const uint32_t last = loader.add_file(good.c_str());
        EXPECT_TRUE(loader.cancel(queued));
        EXPECT_FALSE(loader.cancel(queued)) << "a second time";
        EXPECT_FALSE(loader.cancel(999));

        // The requests before the big one end in turn; then, once it is decoded (a
        // generous wait), one band of it goes up and it is cancelled halfway.
        while (loader.done() < 5) {
            loader.poll(0.0);
            usleep(1000);
        }
        usleep(500000);
        loader.poll(0.0);
        EXPECT_EQ(loader.request(midway).state, TEXTURE_REQUEST_WAITING);
        EXPECT_TRUE(loader.cancel(midway));
        loader.finish();
        EXPECT_EQ(loader.done(), loader.count());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        struct Want {
            uint32_t id;
            int state;
            const char* reason;  // a part of it
        };
        const Want wants[] = {
            {first, TEXTURE_REQUEST_LOADED, ""},
            {missing, TEXTURE_REQUEST_FAILED, "no such file"},
            {broken, TEXTURE_REQUEST_FAILED, "PNG"},
            {bytes, TEXTURE_REQUEST_FAILED, ""},
            {refused, TEXTURE_REQUEST_FAILED, "above the limit of 100000"},
            {midway, TEXTURE_REQUEST_CANCELLED, ""},
            {queued, TEXTURE_REQUEST_CANCELLED, ""},
            {last, TEXTURE_REQUEST_LOADED, ""},
        };
        for (const Want& w : wants) {
            SCOPED_TRACE(w.id);
            const TextureRequest r = loader.request(w.id);
            EXPECT_EQ(r.state, w.state) << r.reason;
            EXPECT_NE(std::string(r.reason).find(w.reason), std::string::npos) << r.reason;
            if (w.state == TEXTURE_REQUEST_FAILED) {
                EXPECT_STRNE(r.reason, "");
            }
            if (w.state == TEXTURE_REQUEST_LOADED) {
                EXPECT_TRUE(glIsTexture(r.texture));
                EXPECT_EQ(r.info.levels, 7u);
                glDeleteTextures(1, &r.texture);
            } else {
                EXPECT_EQ(r.texture, 0u);
            }
        }
        EXPECT_EQ(loader.request(0).state, TEXTURE_REQUEST_FAILED);
    }
}

// A loader dropped with requests uploaded from buffers of their own, waiting in theirs
// (one of them cancelled) and half uploaded leaves no error and no texture or buffer
// behind.
TEST(TextureLoader, DroppedWithWorkLeft)
{
    const std::string small = write_png("drop_small.png", 64, 64, 4, 20);
    const std::string big = write_png("drop.png", 2048, 1024, 4, 21);
    GLuint below = 0, above = 0, bufferBelow = 0, bufferAbove = 0;
    glGenTextures(1, &below);
    g_genBuffers(1, &bufferBelow);
    {
        Loader loader(2);
        loader.add_file(small.c_str());
        loader.add_file(small.c_str());
        for (int i = 0; i < 4; ++i) loader.add_file(big.c_str());
        usleep(500000);  // every one decoded, a generous wait
        while (loader.done() < 2) {
            loader.poll(2.0);
            usleep(20000);  // the workers fill the buffers meanwhile
        }
        EXPECT_EQ(loader.request(6).state, TEXTURE_REQUEST_WAITING);
        EXPECT_TRUE(loader.cancel(6));
        loader.poll(0.0);
        EXPECT_EQ(loader.request(6).state, TEXTURE_REQUEST_CANCELLED);
        for (uint32_t id : {1u, 2u}) {
            const GLuint loaded = loader.request(id).texture;  // the caller's
            EXPECT_TRUE(glIsTexture(loaded)) << id;
            glDeleteTextures(1, &loaded);
        }
    }
    glGenTextures(1, &above);
    g_genBuffers(1, &bufferAbove);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Names are handed out in order: the loader's lie between the two.
    for (GLuint n = below + 1; n < above; ++n) EXPECT_FALSE(glIsTexture(n)) << n;
    for (GLuint n = bufferBelow + 1; n < bufferAbove; ++n) EXPECT_FALSE(g_isBuffer(n)) << "buffer " << n;
    glDeleteTextures(1, &below);
    glDeleteTextures(1, &above);
    g_deleteBuffers(1, &bufferBelow);
    g_deleteBuffers(1, &bufferAbove);
}

} // namespace
