// texture_from_file against the recording fake GL: the caller's state around a call,
// the calls made without a context or after a failed load, a driver error mid-upload,
// the driver's size limit, short DDS chains, the options, and the per-context reading
// of the driver.
#include <gtest/gtest.h>

#include <spotlights/texture.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "fakes/fake_gl.h"
#include "support/scratch.h"

// Xlib last: its macros must not meet the headers above.
#include <GL/glx.h>

namespace {

const char* const EXTENSIONS =
    "GL_ARB_multitexture GL_ARB_texture_compression GL_EXT_texture_compression_s3tc";

std::string fixture_dir()
{
    // A plain array, so the removal at exit never meets a destroyed string.
    static char dir[] = "/tmp/texture_test_XXXXXX";
    static const bool made = [] {
        if (!mkdtemp(dir)) return false;
        std::atexit([] { std::system((std::string("rm -rf '") + dir + "'").c_str()); });
        return true;
    }();
    return made ? dir : "/nonexistent";
}

std::string write_file(const char* name, const std::vector<unsigned char>& bytes)
{
    const std::string path = fixture_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// A PNG whose bytes count up, so every level has its own content.
std::string write_png(const char* name, int w, int h, int components)
{
    std::vector<unsigned char> pixels(size_t(w) * h * components);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (unsigned char)(i * 13 + 1);
    const std::string path = fixture_dir() + "/" + name;
    stbi_write_png(path.c_str(), w, h, components, pixels.data(), w * components);
    return path;
}

// A DDS of solid DXT1 blocks (white) holding `levels` levels of a w x h chain; the
// header claims the whole chain when `levels` is above 1.
std::string write_dds(const char* name, uint32_t w, uint32_t h, uint32_t levels)
{
    std::vector<unsigned char> b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
    };
    put32(4, 124);
    put32(12, h);
    put32(16, w);
    put32(28, levels > 1 ? 32 : 0);
    std::memcpy(b.data() + 84, "DXT1", 4);
    for (uint32_t l = 0; l < levels; ++l) {
        const uint32_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
        for (uint32_t i = 0; i < blocks; ++i) b.insert(b.end(), {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return write_file(name, b);
}

std::string write_bmp(const char* name, int w, int h)
{
    std::vector<unsigned char> pixels(size_t(w) * h * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (unsigned char)(i * 7 + 3);
    const std::string path = fixture_dir() + "/" + name;
    stbi_write_bmp(path.c_str(), w, h, 3, pixels.data());
    return path;
}

void start_driver(const char* extensions = EXTENSIONS)
{
    texture_set_proc_loader(nullptr);  // forgets the contexts read before
    fakegl::reset();
    fakegl::set_extensions(extensions);
    fakegl::set_version("1.2 fakegl");
}

// The state a caller may hold that the upload changes on its way.
struct CallerState {
    int unit;
    GLuint binding;
    GLint alignment, rowLength, skipRows, skipPixels;
};

CallerState caller_state()
{
    CallerState s{};
    s.unit = fakegl::active_unit();
    s.binding = fakegl::bound_texture(GL_TEXTURE_2D, s.unit);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s.rowLength);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &s.skipRows);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &s.skipPixels);
    return s;
}

bool operator==(const CallerState& a, const CallerState& b)
{
    return a.unit == b.unit && a.binding == b.binding && a.alignment == b.alignment &&
           a.rowLength == b.rowLength && a.skipRows == b.skipRows && a.skipPixels == b.skipPixels;
}

std::ostream& operator<<(std::ostream& os, const CallerState& s)
{
    return os << "{unit " << s.unit << ", binding " << s.binding << ", alignment " << s.alignment
              << ", row length " << s.rowLength << ", skip " << s.skipRows << "/" << s.skipPixels
              << "}";
}

// A caller in the middle of its own work: unit 2 active with its own texture bound, and
// an unpack layout that would garble rows read with it.
void set_busy_caller()
{
    auto active = reinterpret_cast<void (*)(GLenum)>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glActiveTextureARB")));
    active(GL_TEXTURE2_ARB);
    glBindTexture(GL_TEXTURE_2D, 40);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 5);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 3);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 2);
    // An error of its own that it has not asked for yet: not the upload's.
    fakegl::set_error(GL_INVALID_VALUE);
}

// GL calls in the log, the window system's queries aside.
size_t gl_call_count()
{
    size_t n = 0;
    for (const std::string& line : fakegl::calls()) {
        if (line.compare(0, 3, "glX") != 0) ++n;
    }
    return n;
}

TEST(TextureFromFile, LeavesTheCallersStateAsItWas)
{
    struct Case {
        const char* name;
        std::string path;
        TextureOptions options;
        uint32_t levels;
    };
    TextureOptions plain;
    TextureOptions noMips;
    noMips.mipmaps = false;
    const Case cases[] = {
        {"generated chain", write_png("guest.png", 8, 4, 3), plain, 4},
        {"level 0 only", write_png("guest.png", 8, 4, 3), noMips, 1},
        {"stored DXT chain", write_dds("guest.dds", 8, 8, 4), plain, 4},
    };
    for (const Case& c : cases) {
        start_driver();
        set_busy_caller();
        const CallerState before = caller_state();
        fakegl::clear_log();
        TextureInfo info;
        const GLuint name = texture_from_file(c.path.c_str(), c.options, &info);
        ASSERT_NE(name, 0u) << c.name << ": " << texture_failure_reason();
        EXPECT_EQ(caller_state(), before) << c.name;
        EXPECT_EQ(info.levels, c.levels) << c.name;
        EXPECT_EQ(fakegl::uploads().size(), c.levels) << c.name;
        for (const fakegl::Upload& u : fakegl::uploads()) {
            EXPECT_EQ(u.texture, name) << c.name << " level " << u.level;
        }
        // Rows were read with no row length or skips of the caller's.
        const std::vector<std::string>& log = fakegl::calls();
        size_t firstUpload = log.size();
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].rfind("glTexImage2D(", 0) == 0 ||
                log[i].rfind("glCompressedTexImage2DARB(", 0) == 0) {
                firstUpload = i;
                break;
            }
        }
        for (const char* reset : {"glPixelStorei(GL_UNPACK_ROW_LENGTH, 0)",
                                  "glPixelStorei(GL_UNPACK_SKIP_ROWS, 0)",
                                  "glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0)",
                                  "glPixelStorei(GL_UNPACK_ALIGNMENT, 1)"}) {
            auto at = std::find(log.begin(), log.end(), reset);
            EXPECT_TRUE(at != log.end() && size_t(at - log.begin()) < firstUpload)
                << c.name << ": " << reset;
        }
        EXPECT_EQ(fakegl::texture_parameter(name, GL_TEXTURE_MIN_FILTER),
                  c.options.mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR)
            << c.name;
    }
}

TEST(TextureFromFile, NoContextMakesNoGlCall)
{
    start_driver();
    fakegl::set_current_context(false);
    fakegl::clear_log();
    EXPECT_EQ(texture_from_file(write_png("nocontext.png", 4, 4, 3).c_str(), TextureOptions()), 0u);
    EXPECT_STREQ(texture_failure_reason(), "no current GL context");
    EXPECT_EQ(gl_call_count(), 0u);
}

// The reason is the image library's own for the same load.
std::string image_reason_for(const std::string& path)
{
    unsigned char* p = nullptr;
    uint32_t w, h, c, f;
    if (load_image(path.c_str(), p, w, h, c, f) == IMAGE_OK) std::free(p);
    return image_failure_reason();
}

TEST(TextureFromFile, FailedLoadCreatesNoTexture)
{
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"missing file", fixture_dir() + "/absent.png"},
        {"damaged PNG", write_file("damaged.png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0})},
        {"unknown extension", write_file("picture.xyz", {1, 2, 3})},
    };
    for (const Case& c : cases) {
        start_driver();
        EXPECT_EQ(texture_from_file(c.path.c_str(), TextureOptions()), 0u) << c.name;
        const std::string reason = texture_failure_reason();
        EXPECT_NE(reason, "") << c.name;
        EXPECT_EQ(reason, image_reason_for(c.path)) << c.name;
        EXPECT_EQ(fakegl::count_named("glGenTextures"), 0u) << c.name;
        EXPECT_TRUE(fakegl::uploads().empty()) << c.name;

        // The same bytes from memory fail the same way.
        start_driver();
        const std::vector<unsigned char> bytes = scratch::read_file(c.path);
        if (!bytes.empty()) {
            EXPECT_EQ(texture_from_memory(bytes.data(), bytes.size(), TextureOptions()), 0u) << c.name;
            EXPECT_NE(std::string(texture_failure_reason()), "") << c.name;
            EXPECT_EQ(fakegl::count_named("glGenTextures"), 0u) << c.name;
        }
    }
    start_driver();
    EXPECT_EQ(texture_from_memory(nullptr, 0, TextureOptions()), 0u);
    EXPECT_NE(std::string(texture_failure_reason()), "");
    EXPECT_EQ(fakegl::count_named("glGenTextures"), 0u);
}

// A file's bytes in memory give the texture the file gives, level for level.
TEST(TextureFromMemory, SameLevelsAsTheFile)
{
    const std::string files[] = {write_png("memory.png", 12, 8, 4), write_dds("memory.dds", 16, 8, 5),
                                 write_dds("memory1.dds", 8, 8, 1)};
    for (const std::string& path : files) {
        start_driver();
        TextureInfo fromFile, fromMemory;
        ASSERT_NE(texture_from_file(path.c_str(), TextureOptions(), &fromFile), 0u) << path;
        const std::vector<fakegl::Upload> fileLevels = fakegl::uploads();
        fakegl::clear_log();
        const std::vector<unsigned char> bytes = scratch::read_file(path);
        ASSERT_NE(texture_from_memory(bytes.data(), bytes.size(), TextureOptions(), &fromMemory), 0u)
            << path << ": " << texture_failure_reason();
        const std::vector<fakegl::Upload>& memoryLevels = fakegl::uploads();
        ASSERT_EQ(memoryLevels.size(), fileLevels.size()) << path;
        for (size_t i = 0; i < fileLevels.size(); ++i) {
            EXPECT_EQ(memoryLevels[i].function, fileLevels[i].function) << path << " level " << i;
            EXPECT_EQ(memoryLevels[i].hash, fileLevels[i].hash) << path << " level " << i;
        }
        EXPECT_EQ(fromMemory.levels, fromFile.levels) << path;
        EXPECT_EQ(fromMemory.compressed, fromFile.compressed) << path;
    }
}

// An error the driver raises in the middle of the upload: the texture goes, the
// caller's state comes back, and the reason names the error.
TEST(TextureFromFile, DriverErrorDeletesTheTexture)
{
    struct Case {
        const char* name;
        std::string path;
        const char* failing;
    };
    const Case cases[] = {
        {"plain level 0", write_png("oom.png", 8, 8, 4), "glTexImage2D"},
        {"compressed level 0", write_dds("oom.dds", 8, 8, 4), "glCompressedTexImage2DARB"},
    };
    for (const Case& c : cases) {
        start_driver();
        set_busy_caller();
        const CallerState before = caller_state();
        fakegl::fail_call(c.failing, GL_OUT_OF_MEMORY);
        EXPECT_EQ(texture_from_file(c.path.c_str(), TextureOptions()), 0u) << c.name;
        EXPECT_NE(std::strstr(texture_failure_reason(), "GL_OUT_OF_MEMORY"), nullptr)
            << c.name << ": " << texture_failure_reason();
        EXPECT_EQ(fakegl::count_named("glDeleteTextures"), 1u) << c.name;
        EXPECT_EQ(fakegl::live_texture_count(), 1u) << c.name << ": only the caller's";
        EXPECT_EQ(caller_state(), before) << c.name;
    }
}

TEST(TextureFromFile, SidesReducedToTheDriversLimit)
{
    start_driver();
    fakegl::set_max_texture_size(16);
    TextureInfo info;
    // 48 x 20 rounds to 64 x 16, then the width halves twice to fit.
    const GLuint name = texture_from_file(write_png("wide.png", 48, 20, 3).c_str(),
                                          TextureOptions(), &info);
    ASSERT_NE(name, 0u) << texture_failure_reason();
    EXPECT_EQ(info.width, 16u);
    EXPECT_EQ(info.height, 16u);
    EXPECT_EQ(info.levels, 5u);
    ASSERT_FALSE(fakegl::uploads().empty());
    EXPECT_EQ(fakegl::uploads()[0].width, 16);
    EXPECT_EQ(fakegl::uploads()[0].height, 16);

    // DXT blocks cannot be resampled: a chain above the limit is decompressed first.
    start_driver();
    fakegl::set_max_texture_size(4);
    ASSERT_NE(texture_from_file(write_dds("big.dds", 16, 16, 5).c_str(), TextureOptions(), &info),
              0u)
        << texture_failure_reason();
    EXPECT_EQ(info.width, 4u);
    EXPECT_FALSE(info.compressed);
    EXPECT_EQ(info.internal_format, GLenum(GL_RGBA8));
    EXPECT_EQ(info.levels, 3u);
}

// A chain that stops early would leave the texture mipmap-incomplete.
TEST(TextureFromFile, ShortChainsEndAtTheirLastLevel)
{
    struct Case {
        const char* name;
        std::string path;
        bool mipmaps;
        uint32_t levels;
        GLint maxLevel;  // 1000 is GL's default: the chain is whole
    };
    const Case cases[] = {
        {"single DXT level", write_dds("single.dds", 16, 16, 1), true, 1, 0},
        {"single DXT level, no mipmaps", write_dds("single.dds", 16, 16, 1), false, 1, 1000},
        {"whole DXT chain", write_dds("whole.dds", 16, 16, 5), true, 5, 1000},
    };
    for (const Case& c : cases) {
        start_driver();
        TextureOptions options;
        options.mipmaps = c.mipmaps;
        TextureInfo info;
        const GLuint name = texture_from_file(c.path.c_str(), options, &info);
        ASSERT_NE(name, 0u) << c.name << ": " << texture_failure_reason();
        EXPECT_TRUE(info.compressed) << c.name;
        EXPECT_EQ(info.levels, c.levels) << c.name;
        EXPECT_EQ(fakegl::texture_parameter(name, GL_TEXTURE_MAX_LEVEL), c.maxLevel) << c.name;
    }
}

TEST(TextureFromFile, Options)
{
    struct Case {
        const char* name;
        std::string path;
        bool compress, normalMap, clamp;
        uint32_t components;  // asked of the loader; 0 as the file has them
        const char* extensions;
        GLenum internalFormat;
        bool compressed;
        GLint wrap;
        std::vector<GLint> listed = {};  // the driver's compressed formats; none: unlisted
        const char* warning = "";
    };
    const std::vector<GLint> rgbaOnly = {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                                         GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
                                         GL_COMPRESSED_RGBA_S3TC_DXT5_EXT};
    const std::vector<GLint> allS3tc = {GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                                        GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                                        GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
                                        GL_COMPRESSED_RGBA_S3TC_DXT5_EXT};
    const char* const noS3tc = "GL_ARB_texture_compression";
    const Case cases[] = {
        {"grey PNG, widened to RGB by the loader", write_png("grey.png", 4, 4, 1), true, false,
         false, 0, EXTENSIONS, GL_RGBA8, false, GL_REPEAT},
        {"grey and alpha PNG, clamped", write_png("ga.png", 4, 4, 2), true, false, true, 0,
         EXTENSIONS, GL_RGBA8, false, GL_CLAMP_TO_EDGE},
        {"RGBA", write_png("rgba.png", 4, 4, 4), true, false, false, 0, EXTENSIONS, GL_RGBA8,
         false, GL_REPEAT},
        {"RGB PNG asked for 4 components", write_png("rgb.png", 4, 4, 3), true, false, false, 4,
         EXTENSIONS, GL_RGBA8, false, GL_REPEAT},
        {"DXT1 compressed", write_dds("opt.dds", 8, 8, 4), true, false, false, 0, EXTENSIONS,
         GL_COMPRESSED_RGB_S3TC_DXT1_EXT, true, GL_REPEAT},
        {"DXT1 asked for 4 components: decompressed", write_dds("opt.dds", 8, 8, 4), true, false,
         false, 4, EXTENSIONS, GL_RGBA8, false, GL_REPEAT},
        {"DXT1, compress off", write_dds("opt.dds", 8, 8, 4), false, false, false, 0, EXTENSIONS,
         GL_RGBA8, false, GL_REPEAT},
        {"DXT1, driver without S3TC", write_dds("opt.dds", 8, 8, 4), true, false, false, 0,
         noS3tc, GL_RGBA8, false, GL_REPEAT},
        {"height map", write_png("height.png", 4, 4, 3), true, true, false, 0, EXTENSIONS,
         GL_RGBA8, false, GL_REPEAT},
        {"DXT1, driver listing every S3TC format", write_dds("opt.dds", 8, 8, 4), true, false,
         false, 0, EXTENSIONS, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, true, GL_REPEAT, allS3tc},
        {"DXT1, driver listing S3TC without 3-component DXT1", write_dds("opt.dds", 8, 8, 4),
         true, false, false, 0, EXTENSIONS, GL_RGBA8, false, GL_REPEAT, rgbaOnly,
         "the driver takes no 3-component DXT"},
        {"DXT1 12x12 on that driver: resampled, so no reason to give",
         write_dds("odd.dds", 12, 12, 1), true, false, false, 0, EXTENSIONS, GL_RGBA8, false,
         GL_REPEAT, rgbaOnly},
        {"DXT1 on that driver, compress off: no reason to give", write_dds("opt.dds", 8, 8, 4),
         false, false, false, 0, EXTENSIONS, GL_RGBA8, false, GL_REPEAT, rgbaOnly},
    };
    for (const Case& c : cases) {
        start_driver(c.extensions);
        fakegl::set_compressed_formats(c.listed);
        TextureOptions options;
        options.compress = c.compress;
        options.normal_map = c.normalMap;
        options.clamp = c.clamp;
        options.image.components = c.components;
        TextureInfo info;
        const GLuint name = texture_from_file(c.path.c_str(), options, &info);
        ASSERT_NE(name, 0u) << c.name << ": " << texture_failure_reason();
        EXPECT_STREQ(texture_failure_reason(), c.warning) << c.name;
        EXPECT_EQ(info.internal_format, c.internalFormat) << c.name;
        EXPECT_EQ(info.compressed, c.compressed) << c.name;
        EXPECT_EQ(fakegl::texture_parameter(name, GL_TEXTURE_WRAP_S), c.wrap) << c.name;
        EXPECT_EQ(fakegl::texture_parameter(name, GL_TEXTURE_WRAP_T), c.wrap) << c.name;
        ASSERT_FALSE(fakegl::uploads().empty()) << c.name;
        EXPECT_EQ(GLenum(fakegl::uploads()[0].internal_format), c.internalFormat) << c.name;
        if (c.normalMap) {
            EXPECT_EQ(fakegl::uploads()[0].format, GLenum(GL_RGBA)) << c.name;
        }
    }
}

// Three components reach the driver as RGBA with alpha 255 on every level, whichever
// path made the level, their colour bytes as they were.
TEST(TextureFromFile, ThreeComponentsGoUpAsRgba)
{
    struct Case {
        const char* name;
        std::string path;
        bool mipmaps, compress, normalMap;
        uint32_t levels;
        bool fileBytes;  // level 0 holds the file's own colour bytes
    };
    const std::string png = write_png("widened.png", 8, 4, 3);
    const Case cases[] = {
        {"generated chain", png, true, true, false, 4, true},
        {"level 0 only", png, false, true, false, 1, true},
        {"stored DXT1 chain, decompressed", write_dds("widened.dds", 8, 8, 4), true, false, false, 4,
         false},
        {"normal map", png, true, true, true, 4, false},
    };
    for (const Case& c : cases) {
        start_driver();
        TextureOptions options;
        options.mipmaps = c.mipmaps;
        options.compress = c.compress;
        options.normal_map = c.normalMap;
        TextureInfo info;
        ASSERT_NE(texture_from_file(c.path.c_str(), options, &info), 0u)
            << c.name << ": " << texture_failure_reason();
        EXPECT_EQ(info.internal_format, GLenum(GL_RGBA8)) << c.name;
        ASSERT_EQ(fakegl::uploads().size(), c.levels) << c.name;
        for (const fakegl::Upload& u : fakegl::uploads()) {
            SCOPED_TRACE(testing::Message() << c.name << " level " << u.level);
            EXPECT_EQ(u.internal_format, GL_RGBA8);
            EXPECT_EQ(u.format, GLenum(GL_RGBA));
            ASSERT_EQ(u.data.size(), size_t(u.width) * u.height * 4);
            size_t opaque = 0;
            for (size_t t = 3; t < u.data.size(); t += 4) opaque += u.data[t] == 255;
            EXPECT_EQ(opaque, size_t(u.width) * u.height);
        }
        if (c.fileBytes) {
            // write_png counts the bytes up.
            const std::vector<unsigned char>& level0 = fakegl::uploads()[0].data;
            size_t kept = 0;
            for (size_t t = 0; t < level0.size() / 4; ++t)
                for (size_t k = 0; k < 3; ++k) kept += level0[4 * t + k] == (unsigned char)((3 * t + k) * 13 + 1);
            EXPECT_EQ(kept, level0.size() / 4 * 3) << c.name;
        }
    }
}

size_t extension_reads()
{
    size_t n = 0;
    for (const std::string& line : fakegl::calls()) n += line == "glGetString(GL_EXTENSIONS)";
    return n;
}

// The driver is read on the first call in a context, again after a new loader, and again
// when the context at that address turns out to be another.
TEST(TextureFromFile, DriverReadOncePerContext)
{
    start_driver();
    const std::string path = write_png("once.png", 2, 2, 3);
    ASSERT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u);
    ASSERT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u);
    EXPECT_EQ(extension_reads(), 1u) << "the extensions, once";

    static int asked = 0;
    asked = 0;
    texture_set_proc_loader([](const char* name) -> void* {
        ++asked;
        return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
    });
    fakegl::clear_log();
    ASSERT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(extension_reads(), 1u);
    texture_set_proc_loader(nullptr);
    ASSERT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u);

    // Another context at the same address (the first destroyed, a newer driver made in
    // its place): its limits are read, not the old one's kept.
    fakegl::clear_log();
    fakegl::set_version("2.1 fakegl");
    fakegl::set_max_texture_size(64);
    ASSERT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u);
    ASSERT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u);
    EXPECT_EQ(extension_reads(), 1u) << "read again once";
    const std::string big = write_png("big.png", 128, 128, 3);
    TextureInfo info;
    ASSERT_NE(texture_from_file(big.c_str(), TextureOptions(), &info), 0u);
    EXPECT_EQ(info.width, 64u) << "the new context's limit";
    fakegl::set_version("1.2 fakegl");
    fakegl::set_max_texture_size(16384);

    // A loader that lacks a call the upload needs: refused before any texture exists.
    texture_set_proc_loader([](const char* name) -> void* {
        if (std::strcmp(name, "glTexImage2D") == 0) return nullptr;
        return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
    });
    fakegl::clear_log();
    EXPECT_EQ(texture_from_file(path.c_str(), TextureOptions()), 0u);
    EXPECT_NE(std::strstr(texture_failure_reason(), "glTexImage2D"), nullptr);
    EXPECT_EQ(fakegl::count_named("glGenTextures"), 0u);
    texture_set_proc_loader(nullptr);
}

// Each shape of entry-point finder the window systems declare is called for the entry
// points: one returning void* (SDL), a function pointer by char name (EGL, GLFW) and by
// unsigned char name (GLX).
TEST(TextureFromFile, TakesEveryFinderShape)
{
    start_driver();
    const std::string path = write_png("finders.png", 2, 2, 3);
    static int asked = 0;
    struct Case {
        const char* shape;
        void (*set)();
    };
    const Case cases[] = {
        {"void* (const char*)",
         [] {
             texture_set_proc_loader([](const char* name) -> void* {
                 ++asked;
                 return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
             });
         }},
        {"void (*)() (const char*)",
         [] {
             texture_set_proc_loader([](const char* name) -> void (*)() {
                 ++asked;
                 return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
             });
         }},
        {"void (*)() (const unsigned char*)",
         [] {
             texture_set_proc_loader([](const unsigned char* name) -> void (*)() {
                 ++asked;
                 return glXGetProcAddressARB(name);
             });
         }},
    };
    for (const Case& c : cases) {
        asked = 0;
        c.set();
        EXPECT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u) << c.shape;
        EXPECT_GT(asked, 0) << c.shape;
        const int afterFirst = asked;
        texture_set_proc_loader(nullptr);
        EXPECT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u) << c.shape;
        EXPECT_EQ(asked, afterFirst) << c.shape << ": the default is back";
    }
    texture_set_proc_loader(glXGetProcAddressARB);
    EXPECT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u);
    texture_set_proc_loader(nullptr);
}

} // namespace

namespace {

void put_le(std::vector<unsigned char>& b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
}

// A 54-byte BMP header claiming w x h 24-bit pixels, with none of them.
std::vector<unsigned char> bmp_header(uint32_t w, uint32_t h)
{
    std::vector<unsigned char> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_le(b, 2, 54, 4);
    put_le(b, 10, 54, 4);
    put_le(b, 14, 40, 4);
    put_le(b, 18, w, 4);
    put_le(b, 22, h, 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, 24, 2);
    return b;
}

// A 128-byte DDS header claiming w x h of `fourcc` blocks, or of 32-bit RGBA texels when
// it is null, with no data behind it.
std::vector<unsigned char> dds_header(uint32_t w, uint32_t h, const char* fourcc)
{
    std::vector<unsigned char> b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    put_le(b, 4, 124, 4);
    put_le(b, 8, 0x100F, 4);
    put_le(b, 12, h, 4);
    put_le(b, 16, w, 4);
    put_le(b, 76, 32, 4);
    if (fourcc) {
        put_le(b, 80, 0x4, 4);
        std::memcpy(b.data() + 84, fourcc, 4);
    } else {
        put_le(b, 80, 0x41, 4);
        put_le(b, 88, 32, 4);
        put_le(b, 92, 0x00ff0000, 4);
        put_le(b, 96, 0x0000ff00, 4);
        put_le(b, 100, 0x000000ff, 4);
        put_le(b, 104, 0xff000000, 4);
    }
    return b;
}

} // namespace

#include "support/peak_memory.h"

namespace {

// The texture's own buffers (the spread, the resample, the built chain, decompressed
// blocks) count against the thread's byte limit with the load's: a tiny file claiming
// huge sides is refused before it costs the memory, with the limit in the reason.
TEST(TextureFromFile, ImageLimitsBoundTheTexturesWork)
{
    TextureOptions plain, noCompress;
    noCompress.compress = false;
    struct Case {
        const char* name;
        std::string path;
        TextureOptions options;
        uint64_t limit;  // 0: the default
    };
    const Case cases[] = {
        {"BMP header claiming 16384 x 16384", write_file("huge.bmp", bmp_header(16384, 16384)),
         plain, 0},
        {"DDS header claiming 16384 x 12288 RGBA",
         write_file("huge.dds", dds_header(16384, 12288, nullptr)), plain, 0},
        {"DDS header claiming 16384 x 16384 DXT1, decompressed",
         write_file("huge1.dds", dds_header(16384, 16384, "DXT1")), noCompress, 0},
        {"DDS header claiming 16384 x 12288 DXT5, decompressed",
         write_file("huge5.dds", dds_header(16384, 12288, "DXT5")), noCompress, 0},
        // The load alone holds about 24 KiB; the spread and built levels take it over.
        {"64 x 64 BMP under a limit its load keeps", write_bmp("limit.bmp", 64, 64), plain, 30000},
    };
    const bool measurable = peak_growth_is_measurable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t limit = c.limit ? c.limit : IMAGE_MAX_BYTES;
        const std::string want = "above the limit of " + std::to_string(limit);
        for (bool memory : {false, true}) {
            start_driver();
            image_set_limits(0, c.limit);
            fakegl::clear_log();
            const std::vector<unsigned char> bytes = scratch::read_file(c.path);
            const GLuint name = memory ? texture_from_memory(bytes.data(), bytes.size(), c.options)
                                       : texture_from_file(c.path.c_str(), c.options);
            EXPECT_EQ(name, 0u) << memory;
            EXPECT_NE(std::string(texture_failure_reason()).find(want), std::string::npos)
                << memory << ": " << texture_failure_reason();
            EXPECT_EQ(fakegl::count_named("glGenTextures"), 0u) << memory;
            image_set_limits(0, 0);
        }
        if (measurable && c.limit == 0) {
            const long grown = child_peak_growth_kb([&] {
                start_driver();
                return texture_from_file(c.path.c_str(), c.options) == 0;
            });
            EXPECT_GE(grown, 0);
            EXPECT_LT(grown, 8 * 1024) << "KiB";
        }
    }
    // Under the limit the same file uploads.
    start_driver();
    image_set_limits(0, 60000);
    EXPECT_NE(texture_from_file(cases[4].path.c_str(), plain), 0u) << texture_failure_reason();
    image_set_limits(0, 0);
}

} // namespace

namespace {

// Image options the upload cannot honour change nothing: samples go up at 8 bits, and
// the caller's colour information is left alone (a loader's worker would write it).
TEST(TextureFromFile, WiderSamplesAndColourInfoAreNotAsked)
{
    const std::string path = write_png("samples.png", 12, 8, 4);
    start_driver();
    ASSERT_NE(texture_from_file(path.c_str(), TextureOptions()), 0u) << texture_failure_reason();
    const std::vector<fakegl::Upload> plain = fakegl::uploads();
    for (uint32_t samples : {uint32_t(IMAGE_SAMPLES_16), uint32_t(IMAGE_SAMPLES_FLOAT)}) {
        fakegl::clear_log();
        ImageColour colour;
        colour.srgb = true;
        colour.has_gamma = true;
        TextureOptions options;
        options.image.samples = samples;
        options.image.colour = &colour;
        ASSERT_NE(texture_from_file(path.c_str(), options), 0u) << texture_failure_reason();
        const std::vector<fakegl::Upload>& wide = fakegl::uploads();
        ASSERT_EQ(wide.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(wide[i].hash, plain[i].hash) << "level " << i;
        EXPECT_TRUE(colour.srgb);
        EXPECT_TRUE(colour.has_gamma);
    }
}

}  // namespace

namespace {

// Every frame of an animation, a texture each, as texture_from_image uploads it alone;
// a frame that fails leaves no texture behind.
TEST(TextureFrames, OneTexturePerFrame)
{
    const std::string gif = std::string(TEST_SOURCE_DIR) + "/../../fuzz/corpus/gif_frames/im_optimised.gif";
    ImageFrames frames;
    ASSERT_EQ(load_gif_frames(gif.c_str(), frames), IMAGE_OK) << image_failure_reason();
    ASSERT_GT(frames.count, 1u);
    start_driver();
    std::vector<uint64_t> alone;
    for (uint32_t k = 0; k < frames.count; ++k) {
        fakegl::clear_log();
        ImageBuffer image(static_cast<unsigned char*>(std::malloc(frames.frame_bytes())), frames.width,
                          frames.height, frames.components);
        std::memcpy(image.pixels, frames.frame(k), frames.frame_bytes());
        ASSERT_NE(texture_from_image(image, TextureOptions()), 0u) << texture_failure_reason();
        alone.push_back(fakegl::uploads().front().hash);
    }

    start_driver();
    fakegl::clear_log();
    std::vector<unsigned int> names(frames.count, 0);
    TextureInfo info;
    ASSERT_TRUE(texture_frames_from_gif(frames, TextureOptions(), names.data(), &info)) << texture_failure_reason();
    EXPECT_GT(info.levels, 0u);
    std::vector<uint64_t> level0;
    for (const fakegl::Upload& u : fakegl::uploads())
        if (u.level == 0) level0.push_back(u.hash);
    EXPECT_EQ(level0, alone);
    for (uint32_t k = 0; k < frames.count; ++k) {
        EXPECT_NE(names[k], 0u);
        for (uint32_t i = 0; i < k; ++i) EXPECT_NE(names[i], names[k]);
    }

    start_driver();
    set_busy_caller();
    fakegl::fail_call("glTexImage2D", GL_OUT_OF_MEMORY);
    std::vector<unsigned int> none(frames.count, 7);
    EXPECT_FALSE(texture_frames_from_gif(frames, TextureOptions(), none.data()));
    EXPECT_EQ(std::string(texture_failure_reason()).rfind("frame 0: ", 0), 0u) << texture_failure_reason();
    EXPECT_EQ(fakegl::live_texture_count(), 1u) << "only the caller's";
    EXPECT_EQ(none[0], 0u);
    ImageFrames empty;
    EXPECT_FALSE(texture_frames_from_gif(empty, TextureOptions(), names.data()));
}

}  // namespace

namespace {

// Pixels the upload cannot take are refused before any texture is made.
TEST(TextureFromImage, RefusesWhatItCannotUpload)
{
    struct Case {
        const char* name;
        uint32_t width, height, components, format;
        bool pixels;
    };
    const Case cases[] = {
        {"no pixels", 4, 4, 3, IMAGE_PLAIN, false},
        {"a zero side", 0, 4, 3, IMAGE_PLAIN, true},
        {"five components", 4, 4, 5, IMAGE_PLAIN, true},
        {"16-bit samples", 4, 4, 3, IMAGE_SAMPLES_16, true},
        {"a cube map's six faces", 4, 4, 3, IMAGE_CUBE_MAP, true},
        {"an unknown kind", 4, 4, 3, 0x7FFF, true},
        {"DXT1 of 2 components", 4, 4, 2, IMAGE_DXT1, true},
    };
    for (const Case& c : cases) {
        start_driver();
        ImageBuffer image(c.pixels ? static_cast<unsigned char*>(std::calloc(4096, 1)) : nullptr,
                          c.width, c.height, c.components, c.format);
        fakegl::clear_log();
        EXPECT_EQ(texture_from_image(image, TextureOptions()), 0u) << c.name;
        EXPECT_STRNE(texture_failure_reason(), "") << c.name;
        EXPECT_EQ(fakegl::count_named("glGenTextures"), 0u) << c.name;
    }
    // And a plain one uploads, its pixels left to the caller.
    start_driver();
    ImageBuffer image(static_cast<unsigned char*>(std::calloc(4 * 4 * 4, 1)), 4, 4, 4);
    TextureInfo info;
    EXPECT_NE(texture_from_image(image, TextureOptions(), &info), 0u) << texture_failure_reason();
    EXPECT_EQ(info.levels, 3u);
    EXPECT_NE(image.pixels, nullptr);
}

} // namespace

namespace {

// Sides are kept where the driver takes any side (GL 2.0, or the extension before it),
// and rounded where it does not or where the options ask.
TEST(TextureFromFile, SidesKeptWhereTheDriverTakesThem)
{
    struct Case {
        const char* name;
        const char* version;
        const char* extensions;
        bool powerOfTwo;
        uint32_t width, height;
    };
    const std::string npot = std::string(EXTENSIONS) + " GL_ARB_texture_non_power_of_two";
    const Case cases[] = {
        {"GL 1.2", "1.2 fakegl", EXTENSIONS, false, 64, 16},
        {"GL 1.2 with the extension", "1.2 fakegl", npot.c_str(), false, 48, 20},
        {"GL 2.0", "2.0 fakegl", EXTENSIONS, false, 48, 20},
        {"GL 2.0, rounding asked for", "2.0 fakegl", EXTENSIONS, true, 64, 16},
    };
    const std::string png = write_png("sides.png", 48, 20, 3);
    for (const Case& c : cases) {
        start_driver(c.extensions);
        fakegl::set_version(c.version);
        TextureOptions options;
        options.power_of_two = c.powerOfTwo;
        TextureInfo info;
        ASSERT_NE(texture_from_file(png.c_str(), options, &info), 0u) << c.name << ": " << texture_failure_reason();
        EXPECT_EQ(info.width, c.width) << c.name;
        EXPECT_EQ(info.height, c.height) << c.name;
        ASSERT_FALSE(fakegl::uploads().empty()) << c.name;
        EXPECT_EQ(uint32_t(fakegl::uploads()[0].width), c.width) << c.name;
        EXPECT_EQ(fakegl::uploads().back().width, 1) << c.name << ": the chain reaches 1 x 1";
    }
    fakegl::set_version("1.2 fakegl");
}

} // namespace

namespace {

// TextureOptions::samples: each level goes up at the type asked where the driver has it,
// as bytes with the reason where it has not, and the default stays bytes.
TEST(TextureFromFile, SampleTypesAskedOfTheUpload)
{
    const std::string path = write_png("deep.png", 16, 8, 4);
    struct Case {
        const char* name;
        uint32_t samples;
        bool wide;
        const char* extensions;
        GLint internal;
        GLenum type;
        const char* reason;
    };
    const Case cases[] = {
        {"default", IMAGE_SAMPLES_8, false, EXTENSIONS, GL_RGBA8, GL_UNSIGNED_BYTE, ""},
        {"16-bit", IMAGE_SAMPLES_16, false, EXTENSIONS, GL_RGBA16, GL_UNSIGNED_SHORT, ""},
        {"float", IMAGE_SAMPLES_FLOAT, false, "GL_ARB_texture_float", GL_RGBA16F, GL_FLOAT, ""},
        {"float 32", IMAGE_SAMPLES_FLOAT, true, "GL_ARB_texture_float", GL_RGBA32F, GL_FLOAT, ""},
        {"float without the driver", IMAGE_SAMPLES_FLOAT, false, EXTENSIONS, GL_RGBA8, GL_UNSIGNED_BYTE,
         "the driver takes no float textures (GL 3.0 or GL_ARB_texture_float): 8-bit samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_driver(c.extensions);
        set_busy_caller();
        const CallerState before = caller_state();
        fakegl::clear_log();
        TextureOptions options;
        options.samples = c.samples;
        options.float32 = c.wide;
        TextureInfo info;
        ASSERT_NE(texture_from_file(path.c_str(), options, &info), 0u) << texture_failure_reason();
        EXPECT_STREQ(texture_failure_reason(), c.reason);
        EXPECT_EQ(caller_state(), before);
        EXPECT_EQ(info.internal_format, GLenum(c.internal));
        ASSERT_EQ(fakegl::uploads().size(), 5u);
        for (const fakegl::Upload& u : fakegl::uploads()) {
            EXPECT_EQ(u.function, "glTexImage2D");
            EXPECT_EQ(u.internal_format, c.internal) << "level " << u.level;
            EXPECT_EQ(u.type, c.type) << "level " << u.level;
            EXPECT_EQ(u.format, GLenum(GL_RGBA));
        }
    }
}

}  // namespace

namespace {

// Without array textures nothing is made and the reason says what the driver lacks, for
// frames and for a file alike (before the file is read: one that is not there says so too).
TEST(TextureFrames, ArrayNeedsArrayTextures)
{
    ImageFrames frames;
    frames.width = frames.height = 2;
    frames.components = 3;
    frames.count = 2;
    frames.pixels = static_cast<unsigned char*>(std::calloc(frames.frame_bytes() * 2, 1));
    const std::string missing = fixture_dir() + "/no such array.dds";
    struct Case {
        const char* name;
        std::function<unsigned int()> make;
    };
    const Case cases[] = {
        {"frames", [&] { return texture_array_from_gif(frames, TextureOptions()); }},
        {"file", [&] { return texture_array_from_file(missing.c_str(), TextureOptions()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_driver();
        fakegl::clear_log();
        EXPECT_EQ(c.make(), 0u);
        EXPECT_STREQ(texture_failure_reason(), "the driver takes no array textures (GL 3.0 or GL_EXT_texture_array)");
        EXPECT_EQ(fakegl::count_named("glGenTextures"), 0u);
    }
}

// More layers than the driver takes: refused before a texture is made, frames and a file's
// layers counted against the same limit.
TEST(TextureFrames, ArrayWithinTheDriversLayers)
{
    const uint32_t LAYERS = 3, SIDE = 2;
    ImageFrames frames;
    frames.width = frames.height = SIDE;
    frames.components = 4;
    frames.count = LAYERS;
    frames.pixels = static_cast<unsigned char*>(std::calloc(frames.frame_bytes() * LAYERS, 1));
    // A DX10 file of three RGBA layers.
    std::vector<unsigned char> file = dds_header(SIDE, SIDE, "DX10");
    for (uint32_t v : {28u, 3u, 0u, LAYERS, 0u}) {
        file.resize(file.size() + 4);
        put_le(file, file.size() - 4, v, 4);
    }
    file.resize(file.size() + size_t(LAYERS) * SIDE * SIDE * 4, 0x80);
    const std::string path = scratch::path("three_layers.dds");
    ASSERT_TRUE(scratch::write_file(path, file));
    struct Case {
        const char* name;
        std::function<unsigned int()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"frames", [&] { return texture_array_from_gif(frames, TextureOptions()); },
         "3 frames, above the driver's 2 layers"},
        {"file", [&] { return texture_array_from_file(path.c_str(), TextureOptions()); },
         "3 layers, above the driver's 2 layers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_driver("GL_ARB_multitexture GL_EXT_texture_array");
        fakegl::set_max_array_layers(2);
        fakegl::clear_log();
        EXPECT_EQ(c.make(), 0u);
        EXPECT_STREQ(texture_failure_reason(), c.reason);
        EXPECT_EQ(fakegl::count_named("glGenTextures"), 0u);
    }
}

}  // namespace

namespace {

// A PNG with an sRGB chunk after its header, which stb's writer does not write.
std::string write_srgb_png(const char* name)
{
    const std::string plain = write_png(name, 8, 8, 4);
    FILE* f = std::fopen(plain.c_str(), "rb");
    std::vector<unsigned char> bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    const unsigned char body[] = {'s', 'R', 'G', 'B', 0};
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : body) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    std::vector<unsigned char> chunk = {0, 0, 0, 1};
    chunk.insert(chunk.end(), body, body + 5);
    for (int s = 24; s >= 0; s -= 8) chunk.push_back((unsigned char)(crc >> s));
    bytes.insert(bytes.begin() + 33, chunk.begin(), chunk.end());  // signature 8, IHDR 25
    return write_file(name, bytes);
}

// srgb_from_file: a file that declares sRGB goes up sRGB, one that declares nothing as
// srgb says; without the option the declaration changes nothing.
TEST(TextureFromFile, SrgbFromTheFile)
{
    const std::string declared = write_srgb_png("declared.png");
    const std::string silent = write_png("silent.png", 8, 8, 4);
    ImageColour colour;
    ASSERT_EQ(image_colour_info(declared.c_str(), false, colour), IMAGE_OK);
    ASSERT_TRUE(colour.srgb) << "the fixture declares sRGB";
    struct Case {
        const char* name;
        const std::string& path;
        bool follow, srgb;
        GLint internal;
    };
    const Case cases[] = {
        {"declared, followed", declared, true, false, GL_SRGB8_ALPHA8},
        {"declared, not followed", declared, false, false, GL_RGBA8},
        {"silent, followed", silent, true, false, GL_RGBA8},
        {"silent, followed, srgb set", silent, true, true, GL_SRGB8_ALPHA8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_driver((std::string(EXTENSIONS) + " GL_EXT_texture_sRGB").c_str());
        fakegl::clear_log();
        TextureOptions options;
        options.srgb_from_file = c.follow;
        options.srgb = c.srgb;
        TextureInfo info;
        ASSERT_NE(texture_from_file(c.path.c_str(), options, &info), 0u) << texture_failure_reason();
        EXPECT_EQ(info.internal_format, GLenum(c.internal));
        ASSERT_FALSE(fakegl::uploads().empty());
        EXPECT_EQ(fakegl::uploads()[0].internal_format, c.internal);
    }
}

}  // namespace
