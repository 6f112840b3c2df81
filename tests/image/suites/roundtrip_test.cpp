// BMP and TGA files written by stb_image_write, an independent encoder, read back to the
// same pixels; and output buffers that cannot be allocated.
#include "support/fixture.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

namespace {

void collect(void* context, void* data, int size)
{
    Bytes* out = static_cast<Bytes*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

Bytes pattern(uint32_t w, uint32_t h, uint32_t c)
{
    Bytes px(size_t(w) * h * c);
    uint32_t seed = 12345;
    for (size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Runs of equal pixels as well as noise, so run-length packets of both kinds occur.
        px[i] = (i / (c * 5)) % 3 == 0 ? uint8_t(i % c * 60) : uint8_t(seed >> 16);
    }
    return px;
}

struct Shape {
    uint32_t width, height;
};

class StbWritten : public ::testing::TestWithParam<Shape> {};

TEST_P(StbWritten, Bmp24ReadsBack)
{
    const Shape s = GetParam();
    const Bytes px = pattern(s.width, s.height, 3);
    Bytes file;
    ASSERT_TRUE(stbi_write_bmp_to_func(collect, &file, int(s.width), int(s.height), 3, px.data()));
    const Loaded r = load_bytes(load_bmp, file);
    ASSERT_EQ(r.result, IMAGE_OK);
    EXPECT_EQ(r.width, s.width);
    EXPECT_EQ(r.height, s.height);
    EXPECT_EQ(r.pixels, px);
}

TEST_P(StbWritten, TgaReadsBackPlainAndRunLength)
{
    const Shape s = GetParam();
    for (int use_rle = 0; use_rle < 2; ++use_rle) {
        for (int c : {3, 4}) {
            SCOPED_TRACE("rle " + std::to_string(use_rle) + " components " + std::to_string(c));
            const Bytes px = pattern(s.width, s.height, uint32_t(c));
            Bytes file;
            stbi_write_tga_with_rle = use_rle;
            ASSERT_TRUE(stbi_write_tga_to_func(collect, &file, int(s.width), int(s.height), c,
                                               px.data()));
            const Loaded r = load_bytes(load_tga, file);
            ASSERT_EQ(r.result, IMAGE_OK);
            EXPECT_EQ(r.components, uint32_t(c));
            EXPECT_EQ(r.pixels, px);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, StbWritten,
                         ::testing::Values(Shape{1, 1}, Shape{1, 7}, Shape{2, 3}, Shape{3, 2},
                                           Shape{5, 4}, Shape{33, 17}, Shape{130, 3}));

// Largest files the limits admit, header only: the output cannot be had under a small
// address-space limit, which must give IMAGE_DECODE_FAILED and no crash. Runs in a child
// so the limit stays there; sanitizer builds reserve too much address space for this.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "address-space limit conflicts with the sanitizer"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "address-space limit conflicts with the sanitizer"
#endif
#endif
#ifndef SKIP_UNDER_ASAN
#define SKIP_UNDER_ASAN() (void)0
#endif

int load_in_limited_child(Loader loader, const std::string& path, uint32_t maxSide = 0)
{
    const pid_t pid = fork();
    if (pid == 0) {
        image_set_limits(maxSide, 0);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(256) << 20;
        setrlimit(RLIMIT_AS, &limit);
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, c = 0, f = 0;
        const int result = loader(path.c_str(), pixels, w, h, c, f);
        _exit(result == IMAGE_OK && pixels == nullptr ? 99 : result);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LoaderMemory, UnallocatableOutputIsDecodeFailed)
{
    SKIP_UNDER_ASAN();
    Bytes bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(bmp, 10, 54);
    put32(bmp, 14, 40);
    put32(bmp, 18, 16384);
    put32(bmp, 22, 16384);
    put16(bmp, 28, 24);
    // 16384 x 16384 x 4 would be the whole byte limit, leaving no room for the file.
    Bytes tga(18, 0);
    tga[2] = 10;
    put16(tga, 12, 16384);
    put16(tga, 14, 16383);
    tga[16] = 32;
    Bytes pcx(128, 0);
    pcx[3] = 8;
    put16(pcx, 8, 16383);
    put16(pcx, 10, 16383);
    pcx[65] = 3;
    put16(pcx, 66, 16384);
    const struct {
        const char* name;
        Loader loader;
        const Bytes& file;
    } cases[] = {{"bmp", load_bmp, bmp}, {"tga", load_tga, tga}, {"pcx", load_pcx, pcx}};
    for (const auto& c : cases) {
        ScratchFile file(c.file);
        EXPECT_EQ(load_in_limited_child(c.loader, file.path), IMAGE_DECODE_FAILED) << c.name;
        // Under a side limit the same file is refused before anything is allocated.
        EXPECT_EQ(load_in_limited_child(c.loader, file.path, 4096), IMAGE_UNSUPPORTED) << c.name;
    }
}

}  // namespace
