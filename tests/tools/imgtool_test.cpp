// Black-box tests of the imgtool program: its output, exit status and messages, compared
// with what the library itself delivers for the same file.
#include "support/fixture.h"
#include "support/bc_blocks.h"
#include "support/ktx_files.h"

#include "image/dxt.h"
#include "image/filters.h"
#include "image/formats.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Runs the built imgtool program through the shell and compares its exit status, standard output
// and error text with what direct library calls give for the same file. Inputs are built byte by
// byte as TGA, DDS or KTX 2 data and written to scratch files, or come from the corpus and the PNG
// suite. A run passes through imgtool(), which fills a ToolRun; expected pixels come from
// library_load, through_library or load_at. Exit statuses fall into three groups: the library's
// own result codes, 64 for a command line that is refused and 73 for output that cannot be
// written. Output files land in the working directory, mostly with the process id in their names,
// and each test removes its own.
struct ToolRun {
    // Stays -1 unless the command exited normally, so it cannot be mistaken for an exit status,
    // which lies in 0 to 255.
    int status = -1;
    Bytes out;
    std::string err;
};

// A file that cannot be opened gives an empty result, the same as an empty file. The stream buffer
// iterators copy bytes as they are, whitespace included.
Bytes read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The arguments are pasted unquoted into a shell command, so the shell splits them at spaces;
// paths passed here must hold no spaces or shell characters. Both streams go to files named by
// process id, which are read back and deleted before returning.
ToolRun imgtool(const std::string& args)
{
    const std::string out = "imgtool_out_" + std::to_string(getpid());
    const std::string err = "imgtool_err_" + std::to_string(getpid());
    const std::string command =
        std::string(BIN_DIR) + "/imgtool " + args + " >" + out + " 2>" + err;
    ToolRun r;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked before it can
    // be compared with 64, 73 or a library code.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    const Bytes e = read_file(err);
    r.err.assign(e.begin(), e.end());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// 24-bit TGA with a gradient, bottom row stored first.
Bytes tga24(uint32_t w, uint32_t h)
{
    // The 18-byte TGA header stays zero except for type 2 (uncompressed true colour), width,
    // height and bits per pixel. Byte 17 left at zero puts the origin at the bottom left.
    Bytes b(18, 0);
    b[2] = 2;
    put16(b, 12, w);
    put16(b, 14, h);
    b[16] = 24;
    // Three bytes per pixel in stored order, each with its own step and wrapping at 256: pixel 0
    // is 0, 0, 5 and pixel 1 is 7, 13, 34. Swapped channels or rows therefore change the result.
    for (uint32_t i = 0; i < w * h; ++i) {
        b.push_back(uint8_t(i * 7));
        b.push_back(uint8_t(i * 13));
        b.push_back(uint8_t(i * 29 + 5));
    }
    return b;
}

// DXT1, 8 x 4 with its mip levels, block colours varied so the decode shows.
Bytes dds_chain()
{
    Bytes b = {'D', 'D', 'S', ' '};
    // Four magic bytes and a 124-byte header make 128; the blocks follow directly. Height, at 12,
    // comes before width, at 16, and the level count of 4 stands for 8x4, 4x2, 2x1 and 1x1.
    b.resize(128, 0);
    put32(b, 4, 124);
    put32(b, 8, 0x000A1007);
    put32(b, 12, 4);
    put32(b, 16, 8);
    put32(b, 28, 4);
    put32(b, 76, 32);
    put32(b, 80, 4);
    std::memcpy(&b[84], "DXT1", 4);
    // Five blocks cover the chain: the 8x4 level needs two blocks of 4x4 texels, and the three
    // smaller levels take one each, 40 bytes in all.
    for (int block = 0; block < 5; ++block) {
        // Two little-endian 5:6:5 colours, then two bits of index per texel. The first colour runs
        // from 0xF81F to 0xF823 and the second from 0 to 0x1C00, so the first stays larger and
        // selects the four-colour mode. The index byte 0x1B uses each of the four palette entries
        // once.
        const Bytes data = {uint8_t(0x1F + block), 0xF8, 0x00, uint8_t(0x07 * block),
                            0x1B, 0xE4, 0x55, 0xAA};
        append(b, data);
    }
    return b;
}

Loaded library_load(const ScratchFile& f) { return load_with(load_image, f.path); }

TEST(Imgtool, InfoPrintsHeaderValues)
{
    ScratchFile tga(tga24(3, 2), ".tga");
    ToolRun r = imgtool("info " + tga.path);
    EXPECT_EQ(r.status, 0);
    // The line holds width, height, components and the format word in hex. A DXT1 file shows a
    // non-zero format word because info reports the picture as loaded, still in blocks.
    EXPECT_EQ(text(r.out), "3 2 3 0x00000000\n");

    ScratchFile dds(dds_chain(), ".dds");
    r = imgtool("info " + dds.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(r.out), "8 4 3 0x80000001\n");
}

TEST(Imgtool, DamagedFilesWarnUnlessStrict)
{
    Bytes cut = tga24(3, 2);
    // Rows are 9 bytes, so 14 of the 18 pixel bytes remain: one whole row and 5 bytes of the
    // second. That is where "after row 1 of 2" comes from.
    cut.resize(cut.size() - 4);
    ScratchFile tga(cut, ".tga");
    ToolRun r = imgtool("info " + tga.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(r.out), "3 2 3 0x00000000\n");
    // rfind with position 0 can match at the very start only, so this is a prefix test; the
    // wording after the prefix may change freely.
    EXPECT_EQ(r.err.rfind("warning: TGA: data ends after row 1 of 2", 0), 0u) << r.err;

    r = imgtool("--strict info " + tga.path);
    // The exit status is the library's result code itself, and its name opens the error line.
    EXPECT_EQ(r.status, IMAGE_DECODE_FAILED);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err.rfind("IMAGE_DECODE_FAILED: TGA: data ends", 0), 0u) << r.err;

    // An undamaged file must pass --strict silently, with the option after the file name this
    // time. The temporary ScratchFile lives until the end of the full expression, so it outlasts
    // the run.
    r = imgtool("info " + ScratchFile(tga24(3, 2), ".tga").path + " --strict");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Imgtool, ExifOrientationTurnsThePicture)
{
    // 13 x 5 stored, Orientation 6.
    const std::string jpeg = std::string(TEST_SOURCE_DIR) + "/../../fuzz/corpus/jpeg/exif_orientation6_13x5.jpg";
    // Orientation 6 is a quarter turn, which swaps the sides. Without the option the stored 13 x 5
    // is reported, so turning has to be asked for.
    EXPECT_EQ(text(imgtool("info " + jpeg).out), "13 5 3 0x00000000\n");
    EXPECT_EQ(text(imgtool("info --exif-orientation " + jpeg).out), "5 13 3 0x00000000\n");
}

TEST(Imgtool, InfoTakesManyFilesAndLimitsAnywhere)
{
    ScratchFile tga(tga24(3, 2), ".tga");
    ScratchFile dds(dds_chain(), ".dds");
    const std::string both = tga.path + " " + dds.path;
    // With several files named, each line starts with its path; with a single file the line is
    // bare.
    const std::string lines =
        tga.path + ": 3 2 3 0x00000000\n" + dds.path + ": 8 4 3 0x80000001\n";
    // The prefix depends on how many files are named, not on how many load: with --max-side 4 the
    // 8-wide DDS is refused, yet the TGA line keeps its path. In the case with two failures the
    // missing file comes first, so its code wins over that of the .gif. An option without its
    // value is a command line error and prints no lines.
    const struct {
        std::string args;
        int status;
        std::string out;
    } cases[] = {
        {"info " + both, 0, lines},
        {"--max-side 8 info " + both, 0, lines},
        {"info " + both + " --max-side 8", 0, lines},
        {"info " + tga.path + " --max-side 4", 0, "3 2 3 0x00000000\n"},
        // The status is the first failure's; the files after it are still shown.
        {"info missing.tga " + both + " " + tga.path + ".gif", IMAGE_CANNOT_OPEN,
         lines},
        {"info " + both + " --max-side 4", IMAGE_UNSUPPORTED, tga.path + ": 3 2 3 0x00000000\n"},
        {"info " + tga.path + " --max-side", 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = imgtool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(text(r.out), c.out);
    }
}

TEST(Imgtool, FailuresReportTheResultCode)
{
    // Three bytes are too few for the 18-byte header, so this is refused as unsupported rather
    // than reported as a damaged picture.
    ScratchFile bad_tga(Bytes{0, 0, 2}, ".tga");
    const struct {
        std::string args;
        int status;
        const char* name;
    } cases[] = {
        {"info no_such_file.tga", IMAGE_CANNOT_OPEN, "IMAGE_CANNOT_OPEN"},
        {"info " + bad_tga.path, IMAGE_UNSUPPORTED, "IMAGE_UNSUPPORTED"},
        // A missing file is IMAGE_CANNOT_OPEN whatever its suffix.
        {"info picture.xyz", IMAGE_CANNOT_OPEN, "IMAGE_CANNOT_OPEN"},
        {"raw no_such_file.bmp", IMAGE_CANNOT_OPEN, "IMAGE_CANNOT_OPEN"},
        {"convert no_such_file.pcx out.png", IMAGE_CANNOT_OPEN, "IMAGE_CANNOT_OPEN"},
    };
    for (const auto& c : cases) {
        const ToolRun r = imgtool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // Status and name are checked separately, so a code printed under another code's name
        // fails here.
        EXPECT_EQ(r.err.rfind(c.name, 0), 0u) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
    }
}

TEST(Imgtool, DdsRefusalsSayWhichLayout)
{
    Bytes dx10 = dds_chain();
    // Offset 84 holds the four-character code. Everything else stays as in the loadable file, so
    // the refusal can come from this code alone.
    std::memcpy(&dx10[84], "DX10", 4);
    Bytes dxt2 = dds_chain();
    std::memcpy(&dxt2[84], "DXT2", 4);
    const struct {
        Bytes file;
        const char* reason;
    } cases[] = {{dx10, "DX10"}, {dxt2, "block format"}};
    for (const auto& c : cases) {
        ScratchFile dds(c.file, ".dds");
        const ToolRun r = imgtool("info " + dds.path);
        EXPECT_EQ(r.status, IMAGE_UNSUPPORTED) << c.reason;
        EXPECT_EQ(r.err.rfind("IMAGE_UNSUPPORTED: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

TEST(Imgtool, RawWritesTheLibraryPixels)
{
    ScratchFile tga(tga24(5, 3), ".tga");
    const ToolRun r = imgtool("raw " + tga.path);
    EXPECT_EQ(r.status, 0);
    // raw writes bare samples without a header, so the whole output can be compared with the
    // library's pixels.
    EXPECT_EQ(r.out, library_load(tga).pixels);
}

TEST(Imgtool, RawDecompressesDxtToTheFullSizeLevel)
{
    ScratchFile dds(dds_chain(), ".dds");
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, c = 0, f = 0;
    ASSERT_EQ(load_image(dds.path.c_str(), pixels, w, h, c, f), IMAGE_OK);
    ASSERT_EQ(decompress_dxt(pixels, w, h, c, f), IMAGE_OK);
    // Copies w * h * c bytes from the start of the buffer, 8 * 4 * 3 = 96 here, which is the
    // full-size level; c must be read after decompress_dxt. The copy has to be made before the
    // buffer is freed.
    const Bytes level0(pixels, pixels + size_t(w) * h * c);
    std::free(pixels);

    const ToolRun r = imgtool("raw " + dds.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 8u * 4u * 3u);
    EXPECT_EQ(r.out, level0);
}

// Decodes with stb_image instead of the library, so a mistake shared by the library's PNG writer
// and reader would still show. The final 0 keeps the file's own channel count, returned in n. A
// file that cannot be decoded gives an empty result.
Bytes decode_png(const std::string& path, int& w, int& h, int& n)
{
    unsigned char* p = stbi_load(path.c_str(), &w, &h, &n, 0);
    if (!p) return {};
    Bytes b(p, p + size_t(w) * h * n);
    stbi_image_free(p);
    return b;
}

struct Filtered {
    Bytes pixels;
    uint32_t width, height, components;
};

// Builds the expected picture by making the library calls directly. The normal map is made before
// the resize, and the order matters: normals taken from a resized height map would differ. A width
// of 0 means no resize, and a failed load returns an empty picture with zero sizes.
Filtered through_library(const ScratchFile& f, bool normal, uint32_t rw, uint32_t rh,
                         uint32_t mode)
{
    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, c = 0, fmt = 0;
    if (load_image(f.path.c_str(), pixels, w, h, c, fmt) != IMAGE_OK) return {};
    if (normal) {
        convert_to_grey(pixels, w, h, c);
        filter_image(pixels, w, h, c, height_to_normal, 1, 1, 1, 1, BORDER_CLAMP, w, h, 3, 0);
    }
    if (rw) resize_image(pixels, w, h, c, rw, rh, mode);
    Filtered out{Bytes(pixels, pixels + size_t(w) * h * c), w, h, c};
    // The buffer passes from call to call under one pointer, so it is freed once, after the copy
    // into out.
    std::free(pixels);
    return out;
}

TEST(Imgtool, ConvertWritesWhatTheFiltersMake)
{
    ScratchFile tga(tga24(6, 5), ".tga");
    const std::string png = "imgtool_convert_" + std::to_string(getpid()) + ".png";
    // From 6x5, the size 9x4 widens and flattens, 3x7 does the reverse and 12x10 doubles both
    // sides, so growing and shrinking are tried on each axis. The last case fixes the order of
    // normal map and resize.
    const struct {
        const char* options;
        bool normal;
        uint32_t width, height, mode;
    } cases[] = {
        {"", false, 0, 0, 0},
        {"--resize 9 4 nearest", false, 9, 4, RESIZE_NEAREST},
        {"--resize 3 7 bilinear", false, 3, 7, RESIZE_BILINEAR},
        {"--resize 12 10 cubic", false, 12, 10, RESIZE_CUBIC},
        {"--normal-map", true, 0, 0, 0},
        {"--normal-map --resize 4 4 cubic", true, 4, 4, RESIZE_CUBIC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun r = imgtool("convert " + tga.path + " " + png + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        const Filtered want = through_library(tga, c.normal, c.width, c.height, c.mode);
        int w = 0, h = 0, n = 0;
        const Bytes got = decode_png(png, w, h, n);
        EXPECT_EQ(uint32_t(w), want.width);
        EXPECT_EQ(uint32_t(h), want.height);
        EXPECT_EQ(uint32_t(n), want.components);
        EXPECT_EQ(got, want.pixels);
        // Removing the file after each case keeps an old picture from satisfying the next one.
        std::remove(png.c_str());
    }
}

TEST(Imgtool, ConvertWritesTheFormatItsSuffixNames)
{
    ScratchFile tga(tga24(5, 3), ".tga");
    const Loaded want = library_load(tga);
    const std::string base = "imgtool_suffix_" + std::to_string(getpid());
    // A null magic marks a suffix that must be refused with the usage text and no output file. The
    // last suffix, ".png.txt", shows that the end of the name decides, and ".BMP" that case does
    // not matter.
    const struct {
        const char* suffix;
        int status;
        const char* magic;
    } cases[] = {
        {".png", 0, "\x89PNG"},
        {".bmp", 0, "BM"},
        {".BMP", 0, "BM"},
        {".tga", 0, ""},
        {".jpg", 64, nullptr},
        {".gif", 64, nullptr},
        {"", 64, nullptr},
        {".png.txt", 64, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        const std::string out = base + c.suffix;
        const ToolRun r = imgtool("convert " + tga.path + " " + out);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.magic) {
            EXPECT_EQ(std::fopen(out.c_str(), "rb"), nullptr) << "written anyway";
            EXPECT_NE(r.err.find("usage:"), std::string::npos);
            continue;
        }
        EXPECT_EQ(text(read_file(out)).rfind(c.magic, 0), 0u);
        // Read back through the library (TGA has no signature: its suffix tells).
        const std::string lower = base + "_copy" + (c.suffix[1] == 'B' ? ".bmp" : c.suffix);
        std::rename(out.c_str(), lower.c_str());
        const Loaded got = load_with(load_image, lower);
        EXPECT_EQ(got.result, IMAGE_OK);
        EXPECT_EQ(got.pixels, want.pixels);
        std::remove(lower.c_str());
    }
}

TEST(Imgtool, WriteFailuresNameTheFileAndTheReason)
{
    ScratchFile tga(tga24(2, 2), ".tga");
    for (const char* out : {"/no/such/dir/o.png", "/no/such/dir/o.bmp", "/no/such/dir/o.tga"}) {
        SCOPED_TRACE(out);
        const ToolRun r = imgtool("convert " + tga.path + " " + out);
        EXPECT_EQ(r.status, 73);
        // The whole error text is compared, so the file name, the system's reason and the absence
        // of further lines are all fixed.
        EXPECT_EQ(r.err, std::string("imgtool: cannot write ") + out +
                             ": No such file or directory\n");
    }
    const std::string err = "imgtool_full_err_" + std::to_string(getpid());
    // Run directly because imgtool() appends its own redirection, which would override this one.
    // On /dev/full each write fails for lack of space. The 12 bytes of a 2x2 picture fit in a
    // stdio buffer, so a failure may not appear until the flush.
    const int raw = std::system((std::string(BIN_DIR) + "/imgtool raw " + tga.path +
                                 " >/dev/full 2>" + err).c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 73) << raw;
    EXPECT_EQ(text(read_file(err)), "imgtool: cannot write to stdout: No space left on device\n");
    std::remove(err.c_str());
}

TEST(Imgtool, NormalMapRefusesFourComponents)
{
    // Built by hand because tga24 makes three-component pictures; 32 bits per pixel give the four
    // components that --normal-map must refuse.
    Bytes b(18, 0);
    b[2] = 2;
    put16(b, 12, 1);
    put16(b, 14, 1);
    b[16] = 32;
    append(b, {1, 2, 3, 4});
    ScratchFile tga(b, ".tga");
    const ToolRun r = imgtool("convert " + tga.path + " never_written.png --normal-map");
    EXPECT_EQ(r.status, IMAGE_UNSUPPORTED);
    EXPECT_EQ(r.err.rfind("IMAGE_UNSUPPORTED", 0), 0u) << r.err;
    EXPECT_EQ(std::fopen("never_written.png", "rb"), nullptr);
}

TEST(Imgtool, CommandLineErrorsAndHelp)
{
    ScratchFile tga(tga24(2, 2), ".tga");
    const std::string in = tga.path;
    // The limits are probed one step outside their ranges: 0 and 16385 for a side, 0 and
    // 1073741825 for bytes. The value 18446744073709551617 is 2^64 + 1, which would wrap to a
    // valid-looking 1 in 64 bits. "4x", "1e6" and "-4" must be refused rather than read in part.
    // The one 73 belongs to a well-formed command whose target folder is missing.
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {"", 64},
        {"info", 64},
        {"raw a b", 64},
        {"--bogus info " + in, 64},
        {"frobnicate " + in, 64},
        {"convert " + in, 64},
        {"convert " + in + " o.png --resize 4 4", 64},
        {"convert " + in + " o.png --resize 4 4 lanczos", 64},
        {"convert " + in + " o.png --resize 0 4 cubic", 64},
        {"convert " + in + " o.png --resize 4 16385 cubic", 64},
        {"convert " + in + " o.png --resize 4x 4 cubic", 64},
        {"convert " + in + " o.png --sharpen", 64},
        {"convert " + in + " /no/such/dir/o.png", 73},
        {"convert " + in + " o.jpg", 64},
        {"--max-side", 64},
        {"--max-side 4", 64},
        {"--max-side 0 info " + in, 64},
        {"--max-side 16385 info " + in, 64},
        {"--max-side -4 info " + in, 64},
        {"--max-side 4x info " + in, 64},
        {"--max-bytes 0 info " + in, 64},
        {"--max-bytes 1073741825 info " + in, 64},
        {"--max-bytes 1e6 info " + in, 64},
        {"--max-bytes 18446744073709551617 info " + in, 64},
        {"--max-pixels 4 info " + in, 64},
    };
    for (const auto& c : cases) {
        const ToolRun r = imgtool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_FALSE(r.err.empty()) << c.args;
    }
    // Holds after all the cases together: no refused command may have created its output.
    EXPECT_EQ(std::fopen("o.png", "rb"), nullptr);
    EXPECT_EQ(std::fopen("o.jpg", "rb"), nullptr);

    const ToolRun help = imgtool("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"info", "raw", "convert", "--normal-map", "--resize", "nearest",
                             "bilinear", "cubic", "--max-side", "--max-bytes", "--version",
                             ".bmp", ".tga"})
        EXPECT_NE(text(help.out).find(word), std::string::npos) << word;
}

TEST(Imgtool, HelpListsTheSuffixesTheLoaderTakes)
{
    const std::string help = text(imgtool("--help").out);
    // Every suffix of the library's table is in the text...
    for (size_t i = 0; i < IMAGE_FORMAT_COUNT; ++i)
        for (const char* suffix : IMAGE_FORMATS[i].suffixes)
            if (suffix) {
                // The leading space makes the suffix match at the start of a word, not inside a
                // file name such as "a.tga".
                EXPECT_NE(help.find(std::string(" ") + suffix), std::string::npos) << suffix;
            }
    // ...and every suffix the loader paragraph names is one the loader takes.
    const size_t from = help.find("The loader");
    ASSERT_NE(from, std::string::npos);
    std::istringstream words(help.substr(from, help.find("Exit status") - from));
    int listed = 0;
    for (std::string word; words >> word;) {
        if (word.size() < 2 || word[0] != '.') continue;
        // A semicolon or comma is stripped, but a full stop stays part of the word, so the help
        // text should not end a sentence directly after a suffix.
        if (word.back() == ';' || word.back() == ',') word.pop_back();
        EXPECT_NE(image_format_by_suffix(("file" + word).c_str()), nullptr) << word;
        ++listed;
    }
    // Without this the loop would pass when it found no suffixes at all.
    EXPECT_GT(listed, 0);
}

TEST(Imgtool, LimitsRefuseLargerFiles)
{
    // 8 x 4 DXT1 with its mip chain: 16 + 8 + 8 + 8 bytes of blocks.
    ScratchFile dds(dds_chain(), ".dds");
    // A limit equal to the side passes: 8 is accepted and 7 refused. 16 bytes would hold the first
    // level, yet the file is refused, so the smaller levels count too. The last case has ample
    // bytes and fails on the side alone, whichever order the options come in.
    const struct {
        std::string limits;
        int status;
    } cases[] = {
        {"", 0},
        {"--max-side 8", 0},
        {"--max-side 7", IMAGE_UNSUPPORTED},
        {"--max-side 4", IMAGE_UNSUPPORTED},
        {"--max-bytes 16", IMAGE_UNSUPPORTED},
        {"--max-side 16384 --max-bytes 1073741824", 0},
        {"--max-bytes 1000000 --max-side 2", IMAGE_UNSUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limits);
        const ToolRun r = imgtool(c.limits + " info " + dds.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) EXPECT_EQ(text(r.out), "8 4 3 0x80000001\n");
        else EXPECT_EQ(r.err.rfind("IMAGE_UNSUPPORTED", 0), 0u) << r.err;
    }
}

// Noise, so that the PNG is about as large as the pixels.
Bytes tga_noise(uint32_t w, uint32_t h)
{
    // Takes a valid file from tga24 and overwrites everything after the 18-byte header, so size
    // and layout stay right.
    Bytes b = tga24(w, h);
    uint32_t x = 99;
    for (size_t i = 18; i < b.size(); ++i) {
        // A fixed seed makes the noise the same on every run. Bits 23 to 30 are used because the
        // low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t(x >> 23);
    }
    return b;
}

TEST(Imgtool, ConvertThatFailsToWriteKeepsTheTarget)
{
    ScratchFile tga(tga_noise(128, 128), ".tga");
    const std::string out = "imgtool_kept_" + std::to_string(getpid()) + ".png";
    {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the tool starts.
        std::ofstream(out, std::ios::binary) << "the picture from before";
    }
    // A file-size limit makes the write fail part-way, as a full disk would.
    const ToolRun r = imgtool("convert " + tga.path + " " + out);
    // The unlimited run comes first and proves that this conversion works and replaces an existing
    // file; otherwise the failure below could have another cause.
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(text(read_file(out)).compare(1, 3, "PNG"), 0);
    std::ofstream(out, std::ios::binary | std::ios::trunc) << "the picture from before";
    // Going over the limit raises XFSZ, which would kill the process; ignoring it turns the event
    // into a failed write, and an ignored signal stays ignored across exec. exec also makes the
    // tool's status the shell's. The 49152 bytes of noise hardly compress, so the PNG goes far
    // beyond 8 blocks.
    const std::string limited = "sh -c \"trap '' XFSZ; ulimit -f 8; exec " + std::string(BIN_DIR) +
                                "/imgtool convert " + tga.path + " " + out + "\" 2>/dev/null";
    const int raw = std::system(limited.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 73) << raw;
    // The old content must survive whole, so the target may not be truncated before the new
    // picture is complete.
    EXPECT_EQ(text(read_file(out)), "the picture from before");
    std::remove(out.c_str());

    // A copy of /dev/full, where every write fails; making one needs root.
    const std::string full = "imgtool_full_" + std::to_string(getpid()) + ".png";
    // Where mknod is not permitted it fails and this part is skipped without a message.
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        const ToolRun f = imgtool("convert " + tga.path + " " + full);
        EXPECT_EQ(f.status, 73) << f.err;
        struct stat st;
        // Cleaning up after a failed write must not delete a target that is not a regular file.
        // lstat looks at the name itself, without following a link.
        EXPECT_EQ(lstat(full.c_str(), &st), 0) << "the device node was removed";
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        std::remove(full.c_str());
    }
}

}  // namespace

namespace {

std::string suite_png(const char* name) { return std::string(TESTSUITES_DIR) + "/pngsuite/png/" + name; }

ImageBuffer load_at(const std::string& path, uint32_t samples)
{
    ImageLoadOptions options;
    options.samples = samples;
    ImageBuffer image;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure
    // the caller goes on with whatever image holds, so its own size checks must come before any
    // memcmp.
    EXPECT_EQ(load_image_ex(path.c_str(), options, image), IMAGE_OK) << path;
    return image;
}

TEST(Imgtool, DepthLoadsSixteenBitsAndFloats)
{
    const std::string rgba16 = suite_png("basn6a16.png");
    struct Case {
        const char* arguments;
        const char* out;
    };
    // The depth shows in the format word: 0x10000000 for 16 bits and 0x20000000 for float. Without
    // the option a 16-bit file is reported as 8-bit.
    const Case CASES[] = {
        {"info", "32 32 4 0x00000000\n"},
        {"--depth 8 info", "32 32 4 0x00000000\n"},
        {"--depth 16 info", "32 32 4 0x10000000\n"},
        {"info --depth float", "32 32 4 0x20000000\n"},
    };
    for (const Case& c : CASES) {
        const ToolRun r = imgtool(std::string(c.arguments) + " " + rgba16);
        EXPECT_EQ(r.status, 0) << c.arguments << ": " << r.err;
        EXPECT_EQ(text(r.out), c.out) << c.arguments;
    }
    for (uint32_t samples : {uint32_t(IMAGE_SAMPLES_16), uint32_t(IMAGE_SAMPLES_FLOAT)}) {
        const ToolRun r = imgtool(std::string("raw --depth ") + (samples == IMAGE_SAMPLES_16 ? "16 " : "float ") + rgba16);
        ASSERT_EQ(r.status, 0) << r.err;
        const ImageBuffer image = load_at(rgba16, samples);
        // Must stop the test on a mismatch, since the memcmp below reads level_bytes() bytes from
        // both sides.
        ASSERT_EQ(r.out.size(), image.level_bytes());
        EXPECT_EQ(0, std::memcmp(r.out.data(), image.pixels, image.level_bytes()));
    }

    // convert --depth 16 writes a 16-bit PNG that loads back to the same samples.
    for (const char* name : {"basn6a16.png", "basn0g16.png", "basn4a16.png", "basn2c16.png", "basn2c08.png"}) {
        const std::string out = "imgtool_deep_" + std::to_string(getpid()) + ".png";
        const ToolRun r = imgtool("--depth 16 convert " + suite_png(name) + " " + out);
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        const Bytes written = read_file(out);
        ASSERT_GT(written.size(), 24u);
        // The bit depth follows the 8-byte signature, the 8 bytes of chunk length and type, and 4
        // bytes each of width and height. basn2c08 starts with 8 bits and must be written with 16
        // as well.
        EXPECT_EQ(written[24], 16) << name;
        const ImageBuffer back = load_at(out, IMAGE_SAMPLES_16);
        const ImageBuffer original = load_at(suite_png(name), IMAGE_SAMPLES_16);
        ASSERT_EQ(back.level_bytes(), original.level_bytes()) << name;
        EXPECT_EQ(0, std::memcmp(back.pixels, original.pixels, back.level_bytes())) << name;
        std::remove(out.c_str());
    }

    // In this table the second field is a piece of the error text, not the output. The cases
    // without %s name no file, so the message must be about --depth and not about the missing
    // argument.
    const Case REFUSED[] = {
        {"--depth 12 info", "--depth needs 8, 16 or float"},
        {"--depth", "--depth needs 8, 16 or float"},
        {"--depth float convert %s out.png", "not float"},
        {"--depth 16 convert %s out.bmp", "PNG only"},
        {"--depth 16 convert %s out.png --resize 4 4 nearest", "8-bit pixels"},
    };
    for (const Case& c : REFUSED) {
        std::string arguments = c.arguments;
        const size_t at = arguments.find("%s");
        if (at != std::string::npos) arguments.replace(at, 2, rgba16);
        const ToolRun r = imgtool(arguments);
        EXPECT_EQ(r.status, 64) << c.arguments;
        EXPECT_NE(r.err.find(c.out), std::string::npos) << c.arguments << ": " << r.err;
    }
}

TEST(Imgtool, FramesWritesEveryFrameAndListsTheDelays)
{
    const std::string gif = std::string(TEST_SOURCE_DIR) + "/../../fuzz/corpus/gif_frames/im_optimised.gif";
    ImageFrames frames;
    ASSERT_EQ(load_gif_frames(gif.c_str(), frames), IMAGE_OK) << image_failure_reason();
    // With a single frame the test could not tell whether later frames are written.
    ASSERT_GT(frames.count, 1u);
    const std::string dir = "imgtool_frames_" + std::to_string(getpid());
    const ToolRun r = imgtool("frames " + gif + " " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string listing;
    for (uint32_t k = 0; k < frames.count; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%03u.png", k);
        // Rebuilds the expected listing in frame order, one line with name and delay per frame;
        // the loop count closes it after the last frame.
        listing += std::string(name) + " " + std::to_string(frames.delays[k]) + "\n";
        const std::string file = dir + "/" + name;
        const Loaded png = load_with(load_image, file);
        ASSERT_EQ(png.result, IMAGE_OK) << file;
        ASSERT_EQ(png.components, frames.components) << file;
        ASSERT_EQ(png.pixels.size(), frames.frame_bytes()) << file;
        EXPECT_EQ(0, std::memcmp(png.pixels.data(), frames.frame(k), frames.frame_bytes())) << file;
        std::remove(file.c_str());
    }
    listing += "loop " + std::to_string(frames.loop_count) + "\n";
    EXPECT_EQ(text(r.out), listing);
    // rmdir removes empty folders only, which is why each frame file was deleted in the loop.
    rmdir(dir.c_str());

    // Not a GIF, and a folder that cannot be made.
    ScratchFile tga(tga24(3, 2), ".tga");
    // Three separate refusals: a file that is no GIF gives the library's code, a folder that
    // cannot be made gives 73 and a missing folder argument gives 64.
    EXPECT_EQ(imgtool("frames " + tga.path + " " + dir).status, IMAGE_UNSUPPORTED);
    EXPECT_EQ(imgtool("frames " + gif + " /proc/no/such/dir").status, 73);
    EXPECT_EQ(imgtool("frames " + gif).status, 64);
}

}  // namespace

namespace {

// A KTX 2 array of two BC7 cube maps, 4 x 4, one level: image i's block is filled by seed i.
Bytes bc7_cube_array(bool srgb)
{
    Ktx2Header h;
    h.vkFormat = srgb ? 146 : 145;
    h.width = h.height = 4;
    h.layers = 2;
    h.faces = 6;
    KtxLevel level;
    // Two layers of six faces make 12 images, and a 4x4 image is exactly one block. Seeds 50 to 61
    // are repeated in the test below to rebuild the same blocks, so both loops must change
    // together.
    for (uint32_t i = 0; i < 12; ++i) level.push_back(bc_random_blocks(BC7_UNORM, 1, 50 + i));
    return ktx2_file(h, {level});
}

}  // namespace

// Texture sets: info names the kind, sRGB, layers and faces when asked for them; raw
// decodes any kind, every image with --all-layers; convert writes face 0 as PNG.
TEST(Imgtool, TextureSetsAndBlockKinds)
{
    ScratchFile ktx(bc7_cube_array(true), ".ktx2");
    struct Case {
        const char* args;
        const char* line;
    };
    // The format word combines independent parts: 0x4000000A with --blocks and 0x08010000 with
    // --all-layers give 0x4801000A with both. With neither, the set looks like a plain
    // four-component picture.
    const Case cases[] = {
        {"info ", "4 4 4 0x00000000\n"},
        {"info --blocks ", "4 4 4 0x4000000A BC7 sRGB, 1 layer\n"},
        {"--all-layers info ", "4 4 4 0x08010000 plain, 2 layers of 6 faces\n"},
        {"info --blocks --all-layers ", "4 4 4 0x4801000A BC7 sRGB, 2 layers of 6 faces\n"},
    };
    for (const Case& c : cases) {
        const ToolRun r = imgtool(c.args + ktx.path);
        EXPECT_EQ(r.status, 0) << c.args << r.err;
        EXPECT_EQ(text(r.out), c.line) << c.args;
    }
    Bytes all;
    // Decodes each block on its own into 4 * 4 * 4 = 64 bytes, 768 for the set. Decoding as
    // BC7_UNORM fits the sRGB file because the stored bytes are compared, without conversion to
    // linear light.
    for (uint32_t i = 0; i < 12; ++i) {
        const Bytes block = bc_random_blocks(BC7_UNORM, 1, 50 + i);
        unsigned char rgba[64];
        const unsigned char* src = block.data();
        decode_bc_level(BC7_UNORM, rgba, src, 4, 4);
        all.insert(all.end(), rgba, rgba + 64);
    }
    for (const char* args : {"raw ", "--blocks raw "}) {
        const ToolRun r = imgtool(args + ktx.path);
        EXPECT_EQ(r.status, 0) << args << r.err;
        // Without --all-layers the output is the first image alone, and --blocks makes no
        // difference because raw decodes anyway.
        EXPECT_EQ(r.out, Bytes(all.begin(), all.begin() + 64)) << args;
    }
    const ToolRun every = imgtool("raw --all-layers --blocks " + ktx.path);
    EXPECT_EQ(every.status, 0) << every.err;
    EXPECT_EQ(every.out, all);
    const std::string png = ktx.path + ".png";
    const ToolRun converted = imgtool("convert --blocks --all-layers " + ktx.path + " " + png);
    EXPECT_EQ(converted.status, 0) << converted.err;
    int w = 0, h = 0, n = 0;
    // Even with --all-layers the PNG holds the first 64 bytes, image 0 of the set. The call also
    // fills n, which the next check relies on.
    EXPECT_EQ(decode_png(png, w, h, n), Bytes(all.begin(), all.begin() + 64));
    EXPECT_EQ(n, 4);
    std::remove(png.c_str());
}
