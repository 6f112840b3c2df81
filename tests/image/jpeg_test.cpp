// load_jpeg against libjpeg-turbo's own djpeg, on files made here with cjpeg (and with
// libjpeg for CMYK), plus truncated, corrupted and oversized files that must fail
// without ending the process, and the memory limits of one load. Files with restart
// markers decoded in bands on several threads give the one-thread bytes.
#include <spotlights/image.h>
#include "image/jpeg_bands.h"
#include "support/decoded.h"
#include "support/scratch.h"
#include "support/peak_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

struct Pnm {
    uint32_t width = 0, height = 0, components = 0;
    std::vector<unsigned char> pixels;
};

// A synthetic picture with gradients and hard edges, so that both smooth areas and
// ringing around edges are compared.
Pnm make_picture(uint32_t width, uint32_t height, uint32_t components)
{
    Pnm p;
    p.width = width;
    p.height = height;
    p.components = components;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const bool block = ((x / 5) + (y / 3)) % 2 == 0;
            const unsigned char v[3] = {static_cast<unsigned char>(x * 255 / (width > 1 ? width - 1 : 1)),
                                        static_cast<unsigned char>(block ? 220 : 30),
                                        static_cast<unsigned char>(y * 255 / (height > 1 ? height - 1 : 1))};
            for (uint32_t c = 0; c < components; ++c) p.pixels.push_back(v[c]);
        }
    }
    return p;
}

bool write_pnm(const std::string& file, const Pnm& p)
{
    const std::string header = std::string(p.components == 1 ? "P5" : "P6") + "\n" + std::to_string(p.width) +
                               " " + std::to_string(p.height) + "\n255\n";
    std::vector<unsigned char> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), p.pixels.begin(), p.pixels.end());
    return scratch::write_file(file, bytes);
}

// Reads the binary P5/P6 files djpeg writes.
bool read_pnm(const std::string& file, Pnm& p)
{
    const std::vector<unsigned char> bytes = scratch::read_file(file);
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return false;
    p.components = bytes[1] == '5' ? 1 : 3;
    size_t at = 2;
    uint32_t fields[3] = {0, 0, 0};
    for (uint32_t& field : fields) {
        while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t'))
            ++at;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') field = field * 10 + (bytes[at++] - '0');
    }
    ++at;  // the single white-space byte before the samples
    p.width = fields[0];
    p.height = fields[1];
    const size_t size = size_t(p.width) * p.height * p.components;
    if (fields[2] != 255 || bytes.size() < at + size) return false;
    p.pixels.assign(bytes.begin() + long(at), bytes.begin() + long(at + size));
    return true;
}

bool have_tools() { return access("/usr/bin/cjpeg", X_OK) == 0 && access("/usr/bin/djpeg", X_OK) == 0; }

bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

// Encodes a picture with cjpeg and the given options; returns the JPEG's path.
std::string encode(const std::string& name, const Pnm& picture, const std::string& options)
{
    const std::string source = scratch::path(name + ".pnm");
    const std::string jpeg = scratch::path(name + ".jpg");
    if (!write_pnm(source, picture)) return "";
    if (!run("cjpeg " + options + " -outfile '" + jpeg + "' '" + source + "'")) return "";
    return jpeg;
}

using scratch::Decoded;

void decode(const std::string& file, Decoded& d) { scratch::decode_with(load_jpeg, file, d); }

// ---- valid files match djpeg exactly ------------------------------------------------

TEST(JpegDecode, MatchesDjpeg)
{
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg not installed";
    struct Case {
        const char* name;
        uint32_t width, height, components;
        const char* options;
    } cases[] = {
        {"grey", 37, 23, 1, "-quality 90"},
        {"colour_420", 37, 23, 3, "-quality 75"},
        {"colour_444", 16, 16, 3, "-sample 1x1 -quality 95"},
        {"colour_422_odd", 33, 17, 3, "-sample 2x1"},
        {"progressive", 40, 30, 3, "-progressive"},
        {"grey_progressive", 19, 41, 1, "-progressive"},
        {"restart_markers", 64, 24, 3, "-restart 1"},
        {"arithmetic", 24, 24, 3, "-arithmetic"},
        {"one_pixel", 1, 1, 3, ""},
        {"one_row", 50, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = encode(c.name, make_picture(c.width, c.height, c.components), c.options);
        ASSERT_FALSE(jpeg.empty()) << "cjpeg failed";
        const std::string reference = scratch::path(std::string(c.name) + ".ref.pnm");
        ASSERT_TRUE(run("djpeg -pnm -outfile '" + reference + "' '" + jpeg + "'"));
        Pnm want;
        ASSERT_TRUE(read_pnm(reference, want));

        Decoded got;
        decode(jpeg, got);
        ASSERT_EQ(got.result, IMAGE_OK);
        EXPECT_EQ(got.format, IMAGE_PLAIN);
        ASSERT_EQ(got.width, c.width);
        ASSERT_EQ(got.height, c.height);
        ASSERT_EQ(got.components, c.components);
        ASSERT_EQ(want.components, c.components);
        EXPECT_EQ(std::memcmp(got.pixels, want.pixels.data(), want.pixels.size()), 0);
    }
}

// Four ink samples come out as RGB. libjpeg marks the file as Adobe's, whose samples
// are the inverted inks, so each channel is its sample times K's over 255.
TEST(JpegDecode, CmykComesOutRgb)
{
    const uint32_t width = 24, height = 16;
    std::vector<unsigned char> cmyk;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            cmyk.insert(cmyk.end(), {static_cast<unsigned char>(x < 12 ? 200 : 40), 128,
                                     static_cast<unsigned char>(y < 8 ? 10 : 240), 90});

    const std::string file = scratch::path("cmyk.jpg");
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_compress_struct cinfo = {};
    jpeg_error_mgr errors = {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < height) {
        JSAMPROW row = &cmyk[size_t(cinfo.next_scanline) * width * 4];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);

    Decoded got;
    decode(file, got);
    ASSERT_EQ(got.result, IMAGE_OK);
    ASSERT_EQ(got.components, 3u);
    ASSERT_EQ(got.width, width);
    ASSERT_EQ(got.height, height);
    // Lossy even at quality 100, but flat areas come back within a few steps.
    int worst = 0;
    for (size_t i = 0; i < size_t(width) * height; ++i)
        for (size_t c = 0; c < 3; ++c) {
            const int want = (cmyk[4 * i + c] * cmyk[4 * i + 3] + 127) / 255;
            worst = std::max(worst, std::abs(int(got.pixels[3 * i + c]) - want));
        }
    EXPECT_LE(worst, 8);
}

// ---- damaged and hostile files ------------------------------------------------------

// Offset of the first frame header's marker, or 0.
size_t find_frame_header(const std::vector<unsigned char>& jpeg)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc1 || jpeg[i + 1] == 0xc2)) return i;
    return 0;
}

std::vector<unsigned char> with_size(std::vector<unsigned char> jpeg, uint32_t width, uint32_t height)
{
    const size_t sof = find_frame_header(jpeg);
    if (!sof) return {};
    jpeg[sof + 5] = static_cast<unsigned char>(height >> 8);
    jpeg[sof + 6] = static_cast<unsigned char>(height);
    jpeg[sof + 7] = static_cast<unsigned char>(width >> 8);
    jpeg[sof + 8] = static_cast<unsigned char>(width);
    return jpeg;
}

// Scribbles over the entropy-coded data in the middle of the file.
std::vector<unsigned char> scribbled(std::vector<unsigned char> jpeg)
{
    for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40 && i + 2 < jpeg.size(); ++i)
        jpeg[i] = static_cast<unsigned char>(i * 37);
    return jpeg;
}

TEST(JpegFailures, DamagedFilesDoNotEndTheProcess)
{
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg not installed";
    const std::string good = encode("damage_source", make_picture(48, 40, 3), "");
    const std::vector<unsigned char> jpeg = scratch::read_file(good);
    ASSERT_GT(jpeg.size(), 200u);
    const std::vector<unsigned char> half(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
    const std::vector<unsigned char> header_cut(jpeg.begin(), jpeg.begin() + long(find_frame_header(jpeg) + 4));
    const unsigned char png_start[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

    // accepted: also IMAGE_OK, where the library reports a warning and fills the rest.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int result;
        bool or_ok;
    } cases[] = {
        {"truncated_in_data", half, IMAGE_DECODE_FAILED, true},
        {"scribbled_data", scribbled(jpeg), IMAGE_DECODE_FAILED, true},
        {"truncated_in_header", header_cut, IMAGE_DECODE_FAILED, false},
        {"zero_width", with_size(jpeg, 0, 40), IMAGE_DECODE_FAILED, false},
        {"png_named_jpg", {png_start, png_start + sizeof png_start}, IMAGE_DECODE_FAILED, false},
        {"empty", {}, IMAGE_UNSUPPORTED, false},
        {"width_above_limit", with_size(jpeg, IMAGE_MAX_SIDE + 1, 40), IMAGE_UNSUPPORTED, false},
        {"height_above_limit", with_size(jpeg, 48, IMAGE_MAX_SIDE + 1), IMAGE_UNSUPPORTED, false},
        {"both_at_maximum", with_size(jpeg, 65535, 65535), IMAGE_UNSUPPORTED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch::path(std::string(c.name) + ".jpg");
        ASSERT_TRUE(scratch::write_file(file, c.bytes));
        const int descriptors = scratch::open_descriptors();
        Decoded got;
        decode(file, got);
        if (c.or_ok && got.result == IMAGE_OK) {
            ASSERT_NE(got.pixels, nullptr);
            EXPECT_EQ(got.width, 48u);
            EXPECT_EQ(got.height, 40u);
        } else {
            EXPECT_EQ(got.result, c.result) << image_result_name(got.result);
            EXPECT_EQ(got.pixels, nullptr);
        }
        EXPECT_EQ(scratch::open_descriptors(), descriptors) << "file left open";
    }
}

TEST(JpegFailures, MissingFileCannotBeOpened)
{
    Decoded got;
    decode(scratch::path("no-such-file.jpg"), got);
    EXPECT_EQ(got.result, IMAGE_CANNOT_OPEN);
    EXPECT_EQ(got.pixels, nullptr);
}

// A failed load must leave the loader able to decode the next file.
TEST(JpegFailures, LoaderWorksAfterAFatalError)
{
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg not installed";
    const std::string bad = scratch::path("fatal.jpg");
    ASSERT_TRUE(scratch::write_file(bad, {0xff, 0xd8, 0xff, 0xd9}));
    const std::string good = encode("after_fatal", make_picture(8, 8, 1), "");
    for (int round = 0; round < 3; ++round) {
        Decoded failed;
        decode(bad, failed);
        EXPECT_EQ(failed.result, IMAGE_DECODE_FAILED);
        Decoded ok;
        decode(good, ok);
        EXPECT_EQ(ok.result, IMAGE_OK);
    }
}

// Where a single-scan file's data ends early, libjpeg fills every block past it with
// mid-grey. The rows that hold decoded data (any sample differing from what djpeg gives
// for no data at all) match djpeg; from the first row that holds none, the rows are zero,
// and the warning names that row.
TEST(JpegFailures, RowsPastTheEndOfTheDataStayZero)
{
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg not installed";
    struct Case {
        const char* name;
        uint32_t width, height, components;
        const char* options;
        bool end_marker;  // the cut file still ends with EOI
    } cases[] = {
        {"cut_420", 64, 400, 3, "", false},
        {"cut_420_eoi", 64, 400, 3, "", true},
        {"cut_420_small", 100, 75, 3, "", false},
        {"cut_444", 40, 300, 3, "-sample 1x1", false},
        {"cut_422", 33, 300, 3, "-sample 2x1", true},
        {"cut_440", 48, 300, 3, "-sample 1x2", false},
        {"cut_420_two_wide", 2, 3000, 3, "", false},
        {"cut_grey", 50, 300, 1, "", false},
        {"cut_restart", 64, 400, 3, "-restart 1", false},
        {"cut_restart_eoi", 64, 400, 3, "-restart 1", true},
    };
    // Fractions of the file kept, in fifths and tenths so the cuts fall at several
    // places within a row of blocks.
    const uint32_t kept_tenths[] = {4, 5, 7};
    for (const Case& c : cases) {
        const std::string whole = encode(c.name, make_picture(c.width, c.height, c.components), c.options);
        ASSERT_FALSE(whole.empty()) << "cjpeg failed";
        for (const uint32_t tenths : kept_tenths) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(tenths) + "/10");
            std::vector<unsigned char> bytes = scratch::read_file(whole);
            bytes.resize(bytes.size() * tenths / 10);
            if (c.end_marker) bytes.insert(bytes.end(), {0xff, 0xd9});
            const std::string cut = scratch::path(std::string(c.name) + ".cut.jpg");
            ASSERT_TRUE(scratch::write_file(cut, bytes));
            const std::string reference = scratch::path(std::string(c.name) + ".cut.pnm");
            // djpeg exits 2 after the warning, with its picture written.
            run("djpeg -pnm -outfile '" + reference + "' '" + cut + "'");
            Pnm want;
            ASSERT_TRUE(read_pnm(reference, want));
            const size_t stride = size_t(c.width) * c.components;
            const auto grey = [](const unsigned char* row, size_t n) {
                return std::all_of(row, row + n, [](unsigned char v) { return v == 128; });
            };
            uint32_t first_empty = c.height;
            while (first_empty > 0 && grey(want.pixels.data() + (first_empty - 1) * stride, stride))
                --first_empty;
            ASSERT_LT(first_empty, c.height) << "the cut left no row without data";

            // Freed memory full of non-zero bytes, which the output may well reuse: zero rows
            // must be written as zero, not found so.
            void* stale = std::malloc(stride * c.height);
            ASSERT_NE(stale, nullptr);
            std::memset(stale, 0xab, stride * c.height);
            std::free(stale);

            Decoded got;
            decode(cut, got);
            ASSERT_EQ(got.result, IMAGE_OK);
            ASSERT_EQ(got.width, c.width);
            ASSERT_EQ(got.height, c.height);
            const std::string named = "data ends after row " + std::to_string(first_empty) + " of " +
                                      std::to_string(c.height) + ";";
            EXPECT_NE(std::string(image_failure_reason()).find(named), std::string::npos)
                << image_failure_reason();
            for (uint32_t y = 0; y < c.height; ++y) {
                const unsigned char* ours = got.pixels + y * stride;
                const unsigned char* theirs = want.pixels.data() + y * stride;
                if (y < first_empty)
                    ASSERT_EQ(std::memcmp(ours, theirs, stride), 0) << "row " << y << " holds data";
                else
                    ASSERT_TRUE(std::all_of(ours, ours + stride, [](unsigned char v) { return v == 0; }))
                        << "row " << y << " holds none";
            }
        }
    }
}

// A cut file turned by its Exif Orientation is the turn of the same file loaded as
// stored: the rows that hold no data are black in the turned picture as well.
TEST(JpegFailures, TurnedCutFileIsTheTurnOfTheStoredOne)
{
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg not installed";
    const uint32_t width = 48, height = 200;
    const std::string whole = encode("cut_turned", make_picture(width, height, 3), "");
    ASSERT_FALSE(whole.empty()) << "cjpeg failed";
    std::vector<unsigned char> bytes = scratch::read_file(whole);
    bytes.resize(bytes.size() / 2);
    // APP1 "Exif" with a little-endian IFD0 holding Orientation 6 (turned clockwise).
    const std::vector<unsigned char> app1 = {
        0xff, 0xe1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
        1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    bytes.insert(bytes.begin() + 2, app1.begin(), app1.end());

    Decoded stored;
    ImageLoadOptions turn;
    turn.exif_orientation = true;
    ImageBuffer turned;
    const std::string cut = scratch::path("cut_turned.cut.jpg");
    ASSERT_TRUE(scratch::write_file(cut, bytes));
    decode(cut, stored);
    ASSERT_EQ(stored.result, IMAGE_OK);
    const std::string stored_warning = image_failure_reason();
    ASSERT_NE(stored_warning.find("the rest is black"), std::string::npos) << stored_warning;
    ASSERT_EQ(load_image_ex(cut.c_str(), turn, turned), IMAGE_OK);
    EXPECT_EQ(image_failure_reason(), stored_warning);
    ASSERT_EQ(turned.width, height);
    ASSERT_EQ(turned.height, width);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(std::memcmp(turned.pixels + (size_t(x) * height + (height - 1 - y)) * 3,
                                  stored.pixels + (size_t(y) * width + x) * 3, 3), 0)
                << "stored pixel " << x << ", " << y;
}

// ---- memory limits ------------------------------------------------------------------

// Baseline 4:2:0, progressive 4:4:4, or sequential 4:4:4 with one scan per component.
enum class Layout { Baseline420, Progressive444, ScanPerComponent444 };

// A flat-ish RGB picture encoded here with libjpeg, in the given layout.
std::vector<unsigned char> encode_flat(uint32_t width, uint32_t height, Layout layout)
{
    jpeg_compress_struct cinfo = {};
    jpeg_error_mgr errors = {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &memory, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_scan_info scans[3] = {};
    if (layout != Layout::Baseline420)
        for (int ci = 0; ci < 3; ++ci) cinfo.comp_info[ci].h_samp_factor = cinfo.comp_info[ci].v_samp_factor = 1;
    if (layout == Layout::Progressive444) {
        jpeg_simple_progression(&cinfo);
    } else if (layout == Layout::ScanPerComponent444) {
        for (int ci = 0; ci < 3; ++ci) {
            scans[ci].comps_in_scan = 1;
            scans[ci].component_index[0] = ci;
            scans[ci].Se = 63;
        }
        cinfo.scan_info = scans;
        cinfo.num_scans = 3;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(size_t(width) * 3);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i / 3 * 255 / width);
    while (cinfo.next_scanline < height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<unsigned char> bytes(memory, memory + size);
    std::free(memory);
    return bytes;
}

// Every test here starts and ends with the default limits.
class JpegLimits : public ::testing::Test {
protected:
    void SetUp() override { image_set_limits(0, 0); }
    void TearDown() override { image_set_limits(0, 0); }
};

constexpr uint64_t MIB = uint64_t(1) << 20;

// A tiny progressive file declaring 16384 x 16384 4:4:4: libjpeg would keep 1.5 GiB of
// coefficients beside the 768 MiB output, over the 1 GiB limit, so nothing is decoded.
TEST_F(JpegLimits, HugeProgressiveFileIsRefusedByDefault)
{
    const std::vector<unsigned char> tiny = with_size(encode_flat(16, 16, Layout::Progressive444), 16384, 16384);
    ASSERT_FALSE(tiny.empty());
    ASSERT_LT(tiny.size(), 1024u);
    const std::string file = scratch::path("huge_progressive.jpg");
    ASSERT_TRUE(scratch::write_file(file, tiny));
    Decoded got;
    decode(file, got);
    EXPECT_EQ(got.result, IMAGE_UNSUPPORTED) << image_result_name(got.result);
    EXPECT_EQ(got.pixels, nullptr);
}

// The whole load counts: file, libjpeg's coefficient arrays and output. Sizes in the
// table: output 3 x 512 x 512 = 768 KiB; a progressive or one-scan-per-component file
// adds 1.5 MiB of coefficients, a baseline file a few hundred KiB of rows and tables.
TEST_F(JpegLimits, LoadFitsTheByteAndSideLimits)
{
    const std::vector<unsigned char> baseline = encode_flat(512, 512, Layout::Baseline420);
    const std::vector<unsigned char> progressive = encode_flat(512, 512, Layout::Progressive444);
    const std::vector<unsigned char> per_component = encode_flat(512, 512, Layout::ScanPerComponent444);
    struct Case {
        const char* name;
        const std::vector<unsigned char>& bytes;
        uint32_t maxSide;
        uint64_t max_bytes;
        int result;
    } cases[] = {
        {"baseline_default_limits", baseline, 0, 0, IMAGE_OK},
        {"baseline_room_for_rows", baseline, 0, 2 * MIB, IMAGE_OK},
        {"baseline_output_alone_fits", baseline, 0, 768 * 1024, IMAGE_UNSUPPORTED},
        {"progressive_room_for_coefficients", progressive, 0, 3 * MIB, IMAGE_OK},
        {"progressive_output_fits_coefficients_not", progressive, 0, 2 * MIB, IMAGE_UNSUPPORTED},
        {"per_component_room_for_coefficients", per_component, 0, 3 * MIB, IMAGE_OK},
        {"per_component_output_fits_coefficients_not", per_component, 0, 2 * MIB, IMAGE_UNSUPPORTED},
        {"side_at_limit", baseline, 512, 0, IMAGE_OK},
        {"side_above_limit", baseline, 511, 0, IMAGE_UNSUPPORTED},
        // The file itself is part of the load.
        {"file_above_byte_limit", baseline, 0, baseline.size() - 1, IMAGE_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch::path(std::string(c.name) + ".jpg");
        ASSERT_TRUE(scratch::write_file(file, c.bytes));
        image_set_limits(c.maxSide, c.max_bytes);
        Decoded got;
        decode(file, got);
        image_set_limits(0, 0);
        EXPECT_EQ(got.result, c.result) << image_result_name(got.result);
        if (c.result == IMAGE_OK) {
            EXPECT_EQ(got.width, 512u);
            EXPECT_EQ(got.height, 512u);
        } else {
            EXPECT_EQ(got.pixels, nullptr);
        }
    }
}

// Peak resident memory of this process since the last reset; 0 where /proc does not tell.
uint64_t peak_resident_bytes()
{
    const long kib = status_kb("VmHWM");
    return kib > 0 ? uint64_t(kib) * 1024 : 0;
}

// AddressSanitizer touches one shadow byte per 8 bytes allocated, whether or not the
// allocation itself is ever touched.
uint64_t shadow_bytes(uint64_t allocated)
{
#if defined(__SANITIZE_ADDRESS__)
    return allocated / 8;
#else
    (void)allocated;
    return 0;
#endif
}

// What the limit promises, seen from outside: a progressive 2048 x 2048 4:4:4 file needs
// 12 MiB of output and 24 MiB of coefficients. Under a 30 MiB limit it is refused before
// libjpeg allocates; under 40 MiB it loads, and the process grows by no more than that.
TEST_F(JpegLimits, PeakMemoryStaysWithinTheLimit)
{
    const std::string file = scratch::path("progressive_2048.jpg");
    ASSERT_TRUE(scratch::write_file(file, encode_flat(2048, 2048, Layout::Progressive444)));
    if (!reset_peak_resident() || peak_resident_bytes() == 0) GTEST_SKIP() << "no peak RSS reset";
    struct Case {
        uint64_t max_bytes;
        int result;
        uint64_t growth;  // most the peak may grow by
    } cases[] = {{30 * MIB, IMAGE_UNSUPPORTED, 4 * MIB}, {40 * MIB, IMAGE_OK, 44 * MIB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_bytes / MIB);
        image_set_limits(0, c.max_bytes);
        ASSERT_TRUE(reset_peak_resident());
        const uint64_t before = peak_resident_bytes();
        Decoded got;
        decode(file, got);
        const uint64_t grown = peak_resident_bytes() - before;
        image_set_limits(0, 0);
        EXPECT_EQ(got.result, c.result) << image_result_name(got.result);
        EXPECT_LE(grown, c.growth) << grown / MIB << " MiB";
    }
}

// A 646-byte baseline file declaring 16384 x 16384 fits the default limits; its data
// covers a few rows, and only those cost memory.
TEST_F(JpegLimits, TinyFileDeclaringAHugeSizeCostsOnlyItsRows)
{
    const std::vector<unsigned char> tiny = with_size(encode_flat(16, 16, Layout::Baseline420), 16384, 16384);
    ASSERT_FALSE(tiny.empty());
    const std::string file = scratch::path("huge_baseline.jpg");
    ASSERT_TRUE(scratch::write_file(file, tiny));
    if (!reset_peak_resident() || peak_resident_bytes() == 0) GTEST_SKIP() << "no peak RSS reset";
    const uint64_t before = peak_resident_bytes();
    Decoded got;
    decode(file, got);
    const uint64_t grown = peak_resident_bytes() - before;
    ASSERT_EQ(got.result, IMAGE_OK) << image_result_name(got.result);
    EXPECT_EQ(got.width, 16384u);
    EXPECT_EQ(got.height, 16384u);
    EXPECT_LE(grown, 16 * MIB + shadow_bytes(uint64_t(16384) * 16384 * 3)) << grown / MIB << " MiB";
}

// ---- restart markers: bands on several threads --------------------------------------

struct Loaded {
    int result = IMAGE_DECODE_FAILED;
    std::string reason;
    uint32_t width = 0, height = 0, components = 0;
    std::vector<unsigned char> pixels;
};

Loaded load_with_threads(const std::vector<unsigned char>& file, uint32_t threads)
{
    ImageLoadOptions options;
    options.threads = threads;
    Loaded l;
    unsigned char* pixels = nullptr;
    uint32_t format = 0;
    l.result = load_image_memory(file.data(), file.size(), options, pixels, l.width, l.height, l.components, format);
    l.reason = image_failure_reason();
    if (pixels) l.pixels.assign(pixels, pixels + size_t(l.width) * l.height * l.components);
    std::free(pixels);
    return l;
}

// Whether the file decodes in bands at all (a load that gives the one-thread bytes could
// have fallen back to one thread).
bool decodes_in_bands(const std::vector<unsigned char>& file, unsigned threads)
{
    jpeg_decompress_struct cinfo = {};
    jpeg_error_mgr errors = {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_calc_output_dimensions(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * unsigned(cinfo.output_components);
    std::vector<unsigned char> out(stride * cinfo.output_height);
    const bool bands = jpeg_decode_in_bands(file.data(), file.size(), cinfo, threads, out.data(), stride, UINT64_MAX, 0);
    jpeg_destroy_decompress(&cinfo);
    return bands;
}

void expect_same_load(const Loaded& one, const Loaded& many)
{
    EXPECT_EQ(many.result, one.result);
    EXPECT_EQ(many.reason, one.reason);
    EXPECT_EQ(many.width, one.width);
    EXPECT_EQ(many.height, one.height);
    EXPECT_EQ(many.components, one.components);
    EXPECT_TRUE(many.pixels == one.pixels) << "bands differ from the one-thread decode";
}

// A cjpeg file, or with `writer` "im" or "pil" one written by ImageMagick or Pillow (which
// write no restart markers themselves) that jpegtran gives `restart` markers losslessly.
std::vector<unsigned char> restart_file(const std::string& name, const Pnm& picture, const std::string& writer,
                                        const std::string& options)
{
    if (writer == "cjpeg") return scratch::read_file(encode(name, picture, options));
    const std::string source = scratch::path(name + ".pnm"), plain = scratch::path(name + ".plain.jpg"),
                      jpeg = scratch::path(name + ".jpg");
    if (!write_pnm(source, picture)) return {};
    const bool wrote = writer == "im" ? run("/usr/bin/convert '" + source + "' '" + plain + "'")
                                      : run("/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
                                            "Image.open(sys.argv[1]).save(sys.argv[2])' '" + source + "' '" + plain + "'");
    if (!wrote || !run("jpegtran " + options + " -outfile '" + jpeg + "' '" + plain + "'")) return {};
    return scratch::read_file(jpeg);
}

TEST(JpegBands, GiveTheOneThreadBytes)
{
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg not installed";
    struct Case {
        const char* name;
        const char* writer;
        uint32_t width, height, components;
        const char* options;
        unsigned threads;
        bool bands;
    } cases[] = {
        {"rows_420", "cjpeg", 203, 150, 3, "-restart 1", 4, true},
        {"rows_420_two_threads", "cjpeg", 203, 150, 3, "-restart 1", 2, true},
        {"rows_422_odd", "cjpeg", 97, 61, 3, "-sample 2x1 -restart 1", 3, true},
        {"rows_444", "cjpeg", 64, 72, 3, "-sample 1x1 -restart 2", 4, true},
        {"rows_grey", "cjpeg", 45, 67, 1, "-restart 1", 4, true},
        {"every_third_row", "cjpeg", 120, 200, 3, "-restart 3", 4, true},
        {"blocks_1", "cjpeg", 50, 40, 3, "-restart 1B", 4, true},
        {"blocks_7_across_rows", "cjpeg", 100, 90, 3, "-restart 7B", 4, true},
        {"blocks_grey_5", "cjpeg", 77, 50, 1, "-restart 5B", 8, true},
        {"more_threads_than_rows", "cjpeg", 40, 20, 3, "-restart 1", 16, true},
        {"one_row_of_mcus", "cjpeg", 40, 16, 3, "-restart 1", 4, false},
        {"no_markers", "cjpeg", 64, 64, 3, "", 4, false},
        {"progressive", "cjpeg", 64, 64, 3, "-progressive -restart 1", 4, false},
        {"imagemagick_rows", "im", 150, 101, 3, "-restart 1", 4, true},
        {"pillow_blocks", "pil", 99, 130, 3, "-restart 3B", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> file = restart_file(c.name, make_picture(c.width, c.height, c.components),
                                                             c.writer, c.options);
        if (file.empty() && std::string(c.writer) != "cjpeg") continue;  // ImageMagick or Pillow missing
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(decodes_in_bands(file, c.threads), c.bands);
        const Loaded one = load_with_threads(file, 1);
        ASSERT_EQ(one.result, IMAGE_OK) << one.reason;
        EXPECT_EQ(one.reason, "");
        expect_same_load(one, load_with_threads(file, c.threads));
    }
}

// Markers out of order, missing, data that ends early or junk before a marker: the load
// on several threads gives what the one-thread load gives, warning and all.
TEST(JpegBands, DamagedMarkersGiveTheOneThreadResult)
{
    if (!have_tools()) GTEST_SKIP() << "cjpeg/djpeg not installed";
    const std::vector<unsigned char> good = scratch::read_file(encode("bands_damaged", make_picture(160, 120, 3), "-restart 1"));
    ASSERT_FALSE(good.empty());
    std::vector<size_t> markers;
    for (size_t i = 2; i + 1 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] >= 0xD0 && good[i + 1] <= 0xD7) markers.push_back(i);
    ASSERT_GE(markers.size(), 4u);
    const size_t third = markers[2];
    struct Case {
        const char* name;
        std::vector<unsigned char> file;
        bool bands;  // libjpeg reads two junk bytes before the end into its bit buffer unseen
    } cases[] = {
        {"marker_renumbered", [&] { auto f = good; f[third + 1] = 0xD6; return f; }(), false},
        {"marker_missing", [&] { auto f = good; f.erase(f.begin() + long(third), f.begin() + long(third) + 2); return f; }(), false},
        {"junk_before_a_marker", [&] { auto f = good; f.insert(f.begin() + long(third), {0x12, 0x34, 0x56}); return f; }(), false},
        {"junk_before_the_end", [&] { auto f = good; f.insert(f.end() - 2, {0x12, 0x34}); return f; }(), true},
        {"much_junk_before_the_end", [&] { auto f = good; f.insert(f.end() - 2, 40, 0x5a); return f; }(), false},
        {"cut_in_a_band", [&] { auto f = good; f.resize(markers[markers.size() / 2] + 40); return f; }(), false},
        {"cut_after_a_marker", [&] { auto f = good; f.resize(third + 2); return f; }(), false},
        // Three bytes changed in the first piece (found by the fuzzer): it leaves bytes
        // unread at its marker, which the whole decode reports rows later, at another marker.
        {"bytes_left_unread", scratch::read_file(std::string(TEST_SOURCE_DIR) + "/restart_unread_bytes.jpg"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodes_in_bands(c.file, 4), c.bands);
        const Loaded one = load_with_threads(c.file, 1);
        expect_same_load(one, load_with_threads(c.file, 4));
    }
}

}  // namespace
