// The loaders' limits: what image_set_limits keeps, within the ceilings, on its own thread
// only; what a BMP, TGA or PCX load may cost: the calling thread's side and byte limits, counted
// over the file buffer and the output together; memory touched by a tiny file that claims a
// huge picture; and files shortened by another process while they are being read.
#include "support/fixture.h"
#include "image/file_bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Limits set for one test, put back to the defaults afterwards.
struct Limits {
    Limits(uint32_t side, uint64_t bytes) { image_set_limits(side, bytes); }
    ~Limits() { image_set_limits(0, 0); }
};

// Pixel bytes below 192, so the PCX writer below never needs a run code.
uint8_t value(size_t i) { return uint8_t((i * 7 + i / 5) % 191); }

Bytes bmp24(uint32_t w, uint32_t h)
{
    const size_t stride = (w * 3 + 3) & ~3u;
    Bytes b(54 + stride * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, w);
    put32(b, 22, h);
    put16(b, 26, 1);
    put16(b, 28, 24);
    for (size_t i = 54; i < b.size(); ++i) b[i] = value(i);
    return b;
}

Bytes tga32(uint32_t w, uint32_t h)
{
    Bytes b(18 + size_t(w) * h * 4, 0);
    b[2] = 2;
    put16(b, 12, w);
    put16(b, 14, h);
    b[16] = 32;
    for (size_t i = 18; i < b.size(); ++i) b[i] = value(i);
    return b;
}

// Three planes, every byte a literal; lines exactly the width long (w even).
Bytes pcx24(uint32_t w, uint32_t h)
{
    Bytes b(128 + size_t(w) * h * 3, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    put16(b, 8, w - 1);
    put16(b, 10, h - 1);
    b[65] = 3;
    put16(b, 66, w);
    for (size_t i = 128; i < b.size(); ++i) b[i] = value(i);
    return b;
}

struct Format {
    const char* name;
    Loader loader;
    Bytes (*make)(uint32_t, uint32_t);
    uint32_t components;
    uint64_t working_bytes;  // besides the file and the output, per pixel of width
};

const Format FORMATS[] = {
    {"bmp", load_bmp, bmp24, 3, 0},
    {"tga", load_tga, tga32, 4, 0},
    {"pcx", load_pcx, pcx24, 3, 3},  // one scan line of three planes
};

class LoaderLimits : public ::testing::TestWithParam<Format> {};

TEST_P(LoaderLimits, SideLimitRefusesBeforeLoading)
{
    const Format& f = GetParam();
    const Bytes file = f.make(40, 30);
    {
        Limits limits(40, 0);
        EXPECT_EQ(load_bytes(f.loader, file).result, IMAGE_OK);
    }
    for (uint32_t side : {39u, 29u}) {
        SCOPED_TRACE(side);
        Limits limits(side, 0);
        const Loaded r = load_bytes(f.loader, file);
        EXPECT_EQ(r.result, IMAGE_UNSUPPORTED);
        EXPECT_FALSE(r.handedOver);
    }
}

// The byte limit covers the file buffer and the output (and PCX's line buffer) together:
// exactly their sum loads, one byte less is refused.
TEST_P(LoaderLimits, ByteLimitCountsFileAndOutput)
{
    const Format& f = GetParam();
    const uint32_t w = 40, h = 30;
    const Bytes file = f.make(w, h);
    const uint64_t need = uint64_t(w) * h * f.components + file.size() + f.working_bytes * w;
    {
        Limits limits(0, need);
        const Loaded r = load_bytes(f.loader, file);
        EXPECT_EQ(r.result, IMAGE_OK);
        EXPECT_EQ(r.width, w);
    }
    {
        Limits limits(0, need - 1);
        const Loaded r = load_bytes(f.loader, file);
        EXPECT_EQ(r.result, IMAGE_UNSUPPORTED);
        EXPECT_FALSE(r.handedOver);
    }
    // A file larger than the limit is refused before it is read.
    {
        Limits limits(0, file.size() - 1);
        EXPECT_EQ(load_bytes(f.loader, file).result, IMAGE_UNSUPPORTED);
    }
}

// The limits belong to the thread that set them.
TEST_P(LoaderLimits, LimitsArePerThread)
{
    const Format& f = GetParam();
    const Bytes file = f.make(40, 30);
    Limits limits(8, 0);
    int other = -1;
    std::thread([&] { other = load_bytes(f.loader, file).result; }).join();
    EXPECT_EQ(other, IMAGE_OK);
    EXPECT_EQ(load_bytes(f.loader, file).result, IMAGE_UNSUPPORTED);
}

INSTANTIATE_TEST_SUITE_P(Formats, LoaderLimits, ::testing::ValuesIn(FORMATS),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             return std::string(info.param.name);
                         });

// Resident pages of this process, in bytes.
uint64_t resident_bytes()
{
    unsigned long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
#define TOUCH_TEST_SKIPPED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOUCH_TEST_SKIPPED 1
#endif
#endif

// Headers of a few dozen bytes that claim the largest pictures the limits admit. The output
// is zero where no data reaches, and those zero pages are never touched: a load costs about
// the file's size in resident memory, not the claimed picture's.
TEST(LoaderMemory, TinyFileClaimingAHugePictureTouchesLittle)
{
#ifdef TOUCH_TEST_SKIPPED
    GTEST_SKIP() << "the sanitizer's allocator touches its own bookkeeping for large blocks";
#endif
    Bytes bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(bmp, 10, 54);
    put32(bmp, 14, 40);
    put32(bmp, 18, 16384);
    put32(bmp, 22, 16384);
    put16(bmp, 28, 24);
    Bytes rle8 = bmp;
    put16(rle8, 28, 8);
    put32(rle8, 30, 1);
    put32(rle8, 10, 54 + 1024);
    rle8.resize(54 + 1024 + 4, 0);
    rle8[54 + 1024] = 255;  // one run of 255 pixels, then nothing
    rle8[54 + 1024 + 1] = 7;
    Bytes tga(18, 0);
    tga[2] = 2;
    put16(tga, 12, 16384);
    put16(tga, 14, 16383);
    tga[16] = 32;
    Bytes tga_rle = tga;
    tga_rle[2] = 10;
    tga_rle[17] = 0x10;  // right-to-left: only the rows written are mirrored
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
    } cases[] = {{"bmp24", load_bmp, bmp}, {"bmp_rle8", load_bmp, rle8}, {"tga32", load_tga, tga},
                 {"tga32_rle", load_tga, tga_rle}, {"pcx24", load_pcx, pcx}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFile file(c.file);
        const uint64_t before = resident_bytes();
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, comp = 0, fmt = 0;
        ASSERT_EQ(c.loader(file.path.c_str(), pixels, w, h, comp, fmt), IMAGE_OK);
        const uint64_t after = resident_bytes();
        EXPECT_EQ(w, 16384u);
        EXPECT_LT(after - before, uint64_t(8) << 20) << "of " << uint64_t(w) * h * comp;
        std::free(pixels);
    }
}

// A file shortened by another process after it was opened: the bytes already read are
// kept, never a mapping whose pages vanish (which would raise SIGBUS on the next access).
TEST(FileBytes, FileTruncatedAfterOpenKeepsItsBytes)
{
    Bytes content(1 << 20);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 13);
    ScratchFile file(content);
    FileBytes bytes;
    ASSERT_EQ(bytes.open(file.path.c_str()), IMAGE_OK);
    ASSERT_EQ(truncate(file.path.c_str(), 0), 0);
    const ByteReader& in = bytes.reader();
    ASSERT_EQ(in.size, content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), in.data));
}

// A file opened with only its first bytes read: the rest is copied out from the file or
// read in whole on demand, and a file that shrank meanwhile gives what is left.
TEST(FileBytes, FirstBytesNowTheRestOnDemand)
{
    Bytes content(300000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + i / 251);
    ScratchFile file(content);
    FileBytes bytes;
    ASSERT_EQ(bytes.open(file.path.c_str(), 0, nullptr, 148), IMAGE_OK);
    ASSERT_EQ(bytes.reader().size, 148u);
    EXPECT_EQ(bytes.size(), content.size());
    const struct {
        size_t at, count, got;
    } cases[] = {{0, 100, 100}, {100, 1000, 1000}, {148, 5000, 5000},
                 {content.size() - 10, 100, 10}, {content.size(), 5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        Bytes out(c.count, 0xee);
        ASSERT_EQ(bytes.copy_out(c.at, out.data(), c.count), c.got);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(c.got), content.begin() + long(c.at)));
    }
    ASSERT_EQ(bytes.read_rest(), IMAGE_OK);
    ASSERT_EQ(bytes.reader().size, content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), bytes.reader().data));

    FileBytes shrunk;
    ASSERT_EQ(shrunk.open(file.path.c_str(), 0, nullptr, 148), IMAGE_OK);
    ASSERT_EQ(truncate(file.path.c_str(), 1000), 0);
    Bytes out(content.size());
    EXPECT_EQ(shrunk.copy_out(0, out.data(), out.size()), 1000u);
    ASSERT_EQ(shrunk.read_rest(), IMAGE_OK);
    EXPECT_EQ(shrunk.reader().size, 1000u);
}

// Rows read straight to where they go: each row's kept bytes land at its place, its
// padding nowhere, from the part read at open and from the file alike, in calls of many
// rows; a file shorter than the rows (or shrunk after open) fills what it holds, and a
// pixel cut short is zeroed, not left half read.
TEST(FileBytes, RowsGoToTheirPlacesAndStopWhereTheFileEnds)
{
    Bytes content(400000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + i / 251);
    const struct {
        const char* name;
        size_t first, at, stride, keep, count, pixel;
        size_t shrinkTo;  // 0: the file stays whole
        bool reversed;    // rows placed last first, as bottom-up files are
    } cases[] = {
        {"wide_rows_from_memory_and_file", 5000, 18, 8192, 8192, 40, 4, 0, true},
        {"padded_rows", 1178, 54, 1924, 1923, 150, 3, 0, false},
        {"padding_of_three", 1178, 54, 8, 5, 3000, 1, 0, true},
        {"narrow_rows_many_calls", 148, 128, 20, 20, 15000, 4, 0, true},
        {"narrow_rows_one_run", 148, 128, 20, 20, 15000, 4, 0, false},
        {"rows_past_the_end", 148, 100, 6000, 5997, 70, 3, 0, true},
        {"shrunk_inside_a_pixel", 1000, 10, 3000, 3000, 100, 4, 150004, true},
        {"shrunk_inside_padding", 1000, 10, 3001, 2997, 100, 3, 10 + 3001 * 20 + 2999, false},
        {"shrunk_inside_the_first_bytes", 1000, 10, 64, 64, 100, 4, 500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFile file(content);
        FileBytes bytes;
        ASSERT_EQ(bytes.open(file.path.c_str(), 0, nullptr, c.first), IMAGE_OK);
        if (c.shrinkTo) {
            ASSERT_EQ(truncate(file.path.c_str(), off_t(c.shrinkTo)), 0);
        }
        // What a row-by-row read of the bytes still there gives.
        const size_t end = c.shrinkTo ? std::max(c.shrinkTo, std::min(c.first, content.size())) : content.size();
        const size_t held = std::min(c.count * c.stride, end > c.at ? end - c.at : 0);
        Bytes out(c.count * c.keep, 0xee), want(out);
        auto place = [&](size_t k) { return (c.reversed ? c.count - 1 - k : k) * c.keep; };
        for (size_t k = 0; k < c.count; ++k)
            for (size_t i = 0; i < c.keep && k * c.stride + i < held; ++i)
                want[place(k) + i] = content[c.at + k * c.stride + i];
        EXPECT_EQ(bytes.copy_rows(c.at, c.stride, c.keep, c.count, [&](size_t k) { return out.data() + place(k); }),
                  held);
        EXPECT_TRUE(out == want);

        // The same rows converted in place (each byte plus one), whole pixels only.
        const uint32_t width = uint32_t(c.keep / c.pixel);
        if (width * c.pixel != c.keep) continue;
        Bytes converted(out.size(), 0xee);
        const uint64_t reached = convert_rows_in_place(
            bytes, c.at, c.stride, width, c.pixel, uint32_t(c.count),
            [&](uint32_t r) { return converted.data() + place(r); },
            [&](unsigned char* p, size_t n) {
                for (size_t i = 0; i < n * c.pixel; ++i) p[i] = uint8_t(p[i] + 1);
            });
        const uint64_t rowsWhole = held / c.stride, left = held - rowsWhole * c.stride;
        const uint64_t wantReached =
            rowsWhole >= c.count ? uint64_t(c.count) * width : rowsWhole * width + std::min<uint64_t>(left / c.pixel, width);
        EXPECT_EQ(reached, wantReached);
        for (uint64_t px = 0; px < uint64_t(c.count) * width; ++px) {
            const size_t k = size_t(px / width), x = size_t(px % width) * c.pixel;
            for (size_t b = 0; b < c.pixel; ++b) {
                const unsigned char got = converted[place(k) + x + b];
                const unsigned char expect = px < reached ? uint8_t(want[place(k) + x + b] + 1)
                                             : px == reached && k * c.stride + x + b < held ? 0 : 0xee;
                ASSERT_EQ(got, expect) << "pixel " << px << " byte " << b;
            }
        }
    }
}

// A stream has no size to check up front: it is read to its end within the byte limit,
// and one byte more refuses it.
TEST(FileBytes, StreamIsReadWithinTheByteLimit)
{
    const size_t length = 200000;
    const struct {
        uint64_t limit;
        int result;
    } cases[] = {{length, IMAGE_OK}, {length - 1, IMAGE_UNSUPPORTED}, {65536, IMAGE_UNSUPPORTED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string fifo = "stream_" + std::to_string(getpid()) + ".fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            const Bytes data(length, 0x5a);
            // The reader may stop early on a refusal; the rest is simply not taken.
            signal(SIGPIPE, SIG_IGN);
            for (size_t at = 0; at < length;) {
                const ssize_t n = ::write(fd, data.data() + at, length - at);
                if (n <= 0) break;
                at += size_t(n);
            }
            ::close(fd);
        });
        image_set_limits(IMAGE_MAX_SIDE, c.limit);
        FileBytes bytes;
        const int result = bytes.open(fifo.c_str());
        image_set_limits(IMAGE_MAX_SIDE, IMAGE_MAX_BYTES);
        writer.join();
        unlink(fifo.c_str());
        EXPECT_EQ(result, c.result);
        if (result == IMAGE_OK) {
            EXPECT_EQ(bytes.reader().size, length);
        }
    }
}

// Another process truncates and rewrites the file while it is loaded over and over: every
// load ends with a result code (whatever part of the file it saw), and the process lives.
TEST(FileBytes, LoadsSurviveAFileShrinkingUnderThem)
{
    const struct {
        const char* name;
        Loader loader;
        Bytes file;
    } cases[] = {{"bmp", load_bmp, bmp24(512, 256)},
                 {"tga", load_tga, tga32(512, 256)},
                 {"pcx", load_pcx, pcx24(512, 256)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFile file(c.file);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const int fd = ::open(file.path.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (size_t cut = 0; !stop; cut = (cut + 4099) % c.file.size()) {
                if (ftruncate(fd, off_t(cut)) != 0) break;
                if (pwrite(fd, c.file.data(), c.file.size(), 0) != ssize_t(c.file.size())) break;
            }
            ::close(fd);
        });
        int loaded = 0;
        for (int i = 0; i < 200; ++i) {
            unsigned char* pixels = nullptr;
            uint32_t w = 0, h = 0, comp = 0, fmt = 0;
            const int result = c.loader(file.path.c_str(), pixels, w, h, comp, fmt);
            if (result == IMAGE_OK) {
                ++loaded;
                EXPECT_EQ(w, 512u);
                std::free(pixels);
            } else {
                EXPECT_EQ(pixels, nullptr);
            }
        }
        stop = true;
        writer.join();
        EXPECT_GT(loaded, 0);
    }
}

// ---- image_set_limits ----

TEST(ImageLimits, ValuesAreKeptWithinTheCeilings)
{
    struct Case {
        uint32_t side;
        uint64_t bytes;
        uint32_t want_side;
        uint64_t want_bytes;
    } cases[] = {
        {0, 0, IMAGE_MAX_SIDE, IMAGE_MAX_BYTES},
        {1, 1, 1, 1},
        {256, 1 << 20, 256, 1 << 20},
        {IMAGE_MAX_SIDE, IMAGE_MAX_BYTES, IMAGE_MAX_SIDE, IMAGE_MAX_BYTES},
        {IMAGE_MAX_SIDE + 1, IMAGE_MAX_BYTES + 1, IMAGE_MAX_SIDE, IMAGE_MAX_BYTES},
        {UINT32_MAX, UINT64_MAX, IMAGE_MAX_SIDE, IMAGE_MAX_BYTES},
    };
    for (const Case& c : cases) {
        image_set_limits(c.side, c.bytes);
        EXPECT_EQ(image_max_side(), c.want_side) << c.side;
        EXPECT_EQ(image_max_bytes(), c.want_bytes) << c.bytes;
    }
    image_set_limits(0, 0);
}

// One caller's limits never reach a load on another thread.
TEST(ImageLimits, EachThreadHasItsOwn)
{
    image_set_limits(64, 4096);
    uint32_t other_side = 0;
    uint64_t other_bytes = 0;
    std::thread([&] {
        other_side = image_max_side();
        other_bytes = image_max_bytes();
        image_set_limits(1, 1);
    }).join();
    EXPECT_EQ(other_side, IMAGE_MAX_SIDE);
    EXPECT_EQ(other_bytes, IMAGE_MAX_BYTES);
    EXPECT_EQ(image_max_side(), 64u);
    EXPECT_EQ(image_max_bytes(), 4096u);
    image_set_limits(0, 0);
}

}  // namespace
