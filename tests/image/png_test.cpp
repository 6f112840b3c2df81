// load_png against the public PNG suite and against small hand-made broken files.
//
// The reference decode is stb_image (16-bit samples, tRNS as alpha); the test itself
// applies what the loader asks libpng for: grey to RGB, 16 to 8 bits and the gAMA
// correction for a 2.2 screen. A bKGD chunk changes nothing: alpha is always kept.
#include <spotlights/image.h>
#include "support/decoded.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string SUITE = std::string(TESTSUITES_DIR) + "/pngsuite/png";

std::vector<std::string> suite_files(bool corrupt)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(SUITE.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < 5 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
            if ((name[0] == 'x') == corrupt) names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The chunks that decide what the loader delivers, read straight from the file.
struct PngFacts {
    int bitDepth = 0;
    int colourType = 0;
    bool trns = false;
    double gamma = 0.0;  // 0 without a gAMA chunk
};

PngFacts read_facts(const std::vector<unsigned char>& file)
{
    PngFacts facts;
    for (size_t p = 8; p + 12 <= file.size();) {
        const uint32_t length = be32(&file[p]);
        if (length > file.size() - p - 12) break;
        const std::string type(reinterpret_cast<const char*>(&file[p + 4]), 4);
        const unsigned char* data = &file[p + 8];
        if (type == "IHDR") {
            facts.bitDepth = data[8];
            facts.colourType = data[9];
        } else if (type == "tRNS") {
            facts.trns = true;
        } else if (type == "gAMA") {
            facts.gamma = be32(data) / 100000.0;
        }
        p += 12 + length;
    }
    return facts;
}

unsigned char to_byte(double v)
{
    return static_cast<unsigned char>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0));
}

struct Expected {
    std::vector<unsigned char> pixels;
    uint32_t width = 0, height = 0, components = 0;
};

Expected reference_decode(const std::string& file, const PngFacts& f)
{
    Expected e;
    int w = 0, h = 0, n = 0;
    stbi_us* rgba = stbi_load_16(file.c_str(), &w, &h, &n, 4);
    if (!rgba) return e;
    const bool alpha = f.colourType == 4 || f.colourType == 6 || f.trns;
    e.width = uint32_t(w);
    e.height = uint32_t(h);
    e.components = alpha ? 4 : 3;

    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const stbi_us* px = rgba + i * 4;
        for (int c = 0; c < 3; ++c) {
            const double v = px[c] / 65535.0;
            unsigned char out = static_cast<unsigned char>(px[c] >> 8);
            if (f.gamma > 0.0 && std::fabs(f.gamma * 2.2 - 1.0) >= 0.05) {
                // libpng leaves a correction this close to 1 undone.
                out = to_byte(std::pow(v, 1.0 / (f.gamma * 2.2)));
            }
            e.pixels.push_back(out);
        }
        if (e.components == 4) e.pixels.push_back(static_cast<unsigned char>(px[3] >> 8));
    }
    stbi_image_free(rgba);
    return e;
}

using scratch::Decoded;

void decode(const std::string& file, Decoded& d) { scratch::decode_with(load_png, file, d); }

std::string test_name(const testing::TestParamInfo<std::string>& info)
{
    return info.param.substr(0, info.param.size() - 4);
}

// ---- the suite's valid files ------------------------------------------------------

class PngSuiteValid : public testing::TestWithParam<std::string> {};

TEST_P(PngSuiteValid, MatchesIndependentDecode)
{
    const std::string file = SUITE + "/" + GetParam();
    const PngFacts facts = read_facts(scratch::read_file(file));
    const Expected want = reference_decode(file, facts);
    ASSERT_FALSE(want.pixels.empty()) << "reference decoder failed";

    Decoded got;
    decode(file, got);
    ASSERT_EQ(got.result, IMAGE_OK);
    ASSERT_NE(got.pixels, nullptr);
    EXPECT_EQ(got.format, IMAGE_PLAIN);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.components, want.components);

    // 8-bit files must match exactly. 16-bit samples go through libpng's 16-to-8
    // gamma tables, which round differently from the model by one step (two for some
    // of the darkest samples, as in the transparent-key files).
    const int tolerance = facts.bitDepth < 16 ? 0 : facts.trns ? 2 : 1;
    int worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < want.pixels.size(); ++i) {
        const int diff = std::abs(int(got.pixels[i]) - int(want.pixels[i]));
        if (diff > worst) {
            worst = diff;
            worst_at = i;
        }
    }
    EXPECT_LE(worst, tolerance) << "sample " << worst_at << ": got " << int(got.pixels[worst_at])
                                << ", want " << int(want.pixels[worst_at]);
}

INSTANTIATE_TEST_SUITE_P(Suite, PngSuiteValid, testing::ValuesIn(suite_files(false)), test_name);

// ---- the suite's corrupt files ------------------------------------------------------

class PngSuiteCorrupt : public testing::TestWithParam<std::string> {};

TEST_P(PngSuiteCorrupt, IsRefusedCleanly)
{
    const int descriptors = scratch::open_descriptors();
    Decoded got;
    decode(SUITE + "/" + GetParam(), got);
    EXPECT_TRUE(got.result == IMAGE_UNSUPPORTED || got.result == IMAGE_DECODE_FAILED)
        << image_result_name(got.result);
    EXPECT_EQ(got.pixels, nullptr);
    EXPECT_EQ(scratch::open_descriptors(), descriptors) << "file left open";
}

INSTANTIATE_TEST_SUITE_P(Suite, PngSuiteCorrupt, testing::ValuesIn(suite_files(true)), test_name);

TEST(PngSuite, IsPresent)
{
    EXPECT_GT(suite_files(false).size(), 100u) << "no suite at " << SUITE;
    EXPECT_GT(suite_files(true).size(), 5u);
}

// ---- components by colour type ------------------------------------------------------

TEST(PngComponents, FollowColourTypeTransparencyAndBackground)
{
    struct Case {
        const char* file;
        uint32_t components;
    } cases[] = {
        {"basn0g08.png", 3},  // grey
        {"basn0g01.png", 3},  // 1-bit grey
        {"basn2c16.png", 3},  // 16-bit RGB
        {"basn3p02.png", 3},  // 2-bit palette, no tRNS
        {"tp1n3p08.png", 4},  // palette with tRNS
        {"tm3n3p02.png", 4},  // 2-bit palette with tRNS, no gamma
        {"basn4a08.png", 4},  // grey with alpha
        {"basn6a16.png", 4},  // 16-bit RGBA
        {"bgyn6a16.png", 4},  // 16-bit RGBA with bKGD: the alpha stays
        {"bgbn4a08.png", 4},  // grey with alpha and bKGD
        {"tbbn3p08.png", 4},  // palette with tRNS and bKGD
        {"tbrn2c08.png", 4},  // RGB with tRNS and bKGD
        {"tbbn0g04.png", 4},  // 4-bit grey with tRNS and bKGD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Decoded got;
        decode(SUITE + "/" + c.file, got);
        ASSERT_EQ(got.result, IMAGE_OK);
        EXPECT_EQ(got.components, c.components);
    }
}

TEST(PngComponents, GreyBecomesEqualRedGreenBlue)
{
    Decoded got;
    decode(SUITE + "/basn0g08.png", got);
    ASSERT_EQ(got.result, IMAGE_OK);
    ASSERT_EQ(got.components, 3u);
    for (size_t i = 0; i < size_t(got.width) * got.height; ++i) {
        const unsigned char* px = got.pixels + i * 3;
        ASSERT_TRUE(px[0] == px[1] && px[1] == px[2]) << "pixel " << i;
    }
}

// ---- broken and hostile files -------------------------------------------------------

void put32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void put_chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data)
{
    put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, &out[start], uInt(out.size() - start))));
}

const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A signature, an IHDR with the given size and colour type, and the header of an IDAT
// chunk whose data is missing: enough for libpng to reach the allocation.
std::vector<unsigned char> header_only(uint32_t width, uint32_t height, unsigned char colourType)
{
    std::vector<unsigned char> out(SIGNATURE, SIGNATURE + 8);
    std::vector<unsigned char> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    put32(out, 1000);
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    return out;
}

std::vector<unsigned char> truncated_in_image_data()
{
    std::vector<unsigned char> file = scratch::read_file(SUITE + "/basn6a16.png");
    // Cut inside the first IDAT chunk, after its header.
    for (size_t p = 8; p + 8 <= file.size();) {
        const uint32_t length = be32(&file[p]);
        if (std::memcmp(&file[p + 4], "IDAT", 4) == 0) {
            file.resize(p + 8 + length / 2);
            return file;
        }
        p += 12 + length;
    }
    return {};
}

TEST(PngFailures, LeavePixelsNullAndFileClosed)
{
    const unsigned char jpeg_start[] = {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1};
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int result;
    } cases[] = {
        {"jpeg_named_png", {jpeg_start, jpeg_start + sizeof jpeg_start}, IMAGE_UNSUPPORTED},
        {"empty", {}, IMAGE_UNSUPPORTED},
        {"signature_only", {SIGNATURE, SIGNATURE + 8}, IMAGE_DECODE_FAILED},
        {"short_signature", {SIGNATURE, SIGNATURE + 5}, IMAGE_UNSUPPORTED},
        {"truncated_image_data", truncated_in_image_data(), IMAGE_DECODE_FAILED},
        {"header_without_data", header_only(16, 16, 6), IMAGE_DECODE_FAILED},
        {"width_above_limit", header_only(IMAGE_MAX_SIDE + 1, 1, 2), IMAGE_UNSUPPORTED},
        {"height_above_limit", header_only(1, IMAGE_MAX_SIDE + 1, 0), IMAGE_UNSUPPORTED},
        {"huge_both_sides", header_only(0x7fffffff, 0x7fffffff, 6), IMAGE_UNSUPPORTED},
        {"zero_width", header_only(0, 4, 2), IMAGE_DECODE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch::path(std::string(c.name) + ".png");
        ASSERT_TRUE(scratch::write_file(file, c.bytes));
        const int descriptors = scratch::open_descriptors();
        Decoded got;
        decode(file, got);
        EXPECT_EQ(got.result, c.result) << image_result_name(got.result);
        EXPECT_EQ(got.pixels, nullptr);
        EXPECT_EQ(scratch::open_descriptors(), descriptors) << "file left open";
    }
}

TEST(PngFailures, MissingFileCannotBeOpened)
{
    Decoded got;
    decode(scratch::path("no-such-file.png"), got);
    EXPECT_EQ(got.result, IMAGE_CANNOT_OPEN);
    EXPECT_EQ(got.pixels, nullptr);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PNG_TEST_NO_ADDRESS_CAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PNG_TEST_NO_ADDRESS_CAP 1
#endif

#if !defined(PNG_TEST_NO_ADDRESS_CAP)
// Runs in the death-test child: caps the address space 256 MiB above what is in use,
// loads, and exits with the result (100 if pixels came back on failure).
void load_under_address_cap(const std::string& file)
{
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    const rlimit limit = {cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    Decoded got;
    decode(file, got);
    // The library prints nothing; the reason says what libpng said.
    std::fputs(image_failure_reason(), stderr);
    std::exit(got.pixels == nullptr ? got.result : 100);
}

#endif

// A near-largest accepted image needs a 1000 MiB buffer (the whole load must stay within
// 1 GiB); with the address space capped the allocation fails, which must come back as a
// decode failure, not a crash.
TEST(PngFailuresDeathTest, UnallocatableBufferIsDecodeFailure)
{
#if defined(PNG_TEST_NO_ADDRESS_CAP)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space cap";
#else
    const std::string file = scratch::path("largest.png");
    ASSERT_TRUE(scratch::write_file(file, header_only(IMAGE_MAX_SIDE, 16000, 6)));
    EXPECT_EXIT(load_under_address_cap(file), testing::ExitedWithCode(IMAGE_DECODE_FAILED),
                "Rividi DIR: out of memory");
#endif
}

}  // namespace
