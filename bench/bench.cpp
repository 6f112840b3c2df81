// Image library benchmarks, ours beside the libraries a user would pick instead.
//
// Every case runs our code and each peer on the same generated input in one process, so
// their ratio holds on a noisy machine. Benchmark names are "Case/who"; bench/run turns
// them into one table. Inputs are made at start from fixed seeds and written to a
// temporary folder: nothing is committed.

#include "image/dxt.h"
#include "image/filters.h"
#include "image/png_decode.h"
#include <spotlights/image.h>
#include "renderer/upload.h"

#include "art.h"
#include "noise.h"
#include "../tests/support/external_tools.h"

#include <benchmark/benchmark.h>
#include <IL/il.h>
#include <gif_lib.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <omp.h>
#include <png.h>
#include <spng.h>
#include <squish.h>
#include <turbojpeg.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Folder that file() puts in front of every input name. main sets it before register_all runs,
// because register_all writes its inputs there while it registers the cases, and main deletes the
// folder after the last case.
std::string g_dir;

// ---------------------------------------------------------------- inputs

struct Picture {
    // Channels are interleaved and rows follow one another without padding, so pixel (x, y) starts
    // at (y * width + x) * components. The writers and runners below index by that rule, and
    // several of them assume a fixed component count instead of reading this field.
    int width, height, components;
    std::vector<unsigned char> pixels;
};

// Photographic-like: smooth gradients and a wave with a little noise.
Picture photo(int w, int h, int c)
{
    // Accepts one to four components, since the value table below has four entries. The size_t
    // cast comes first so that the product is computed in size_t rather than int.
    Picture p{w, h, c, std::vector<unsigned char>(size_t(w) * h * c)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double fx = double(x) / w, fy = double(y) / h;
            double wave = 0.5 + 0.5 * std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0);
            // The noise is drawn from the pixel's index and not from the component count, so the
            // 3- and 4-component versions of one size have the same red, green and blue.
            uint32_t n = mix(uint32_t(y * w + x));
            unsigned char* px = &p.pixels[(size_t(y) * w + x) * c];
            // With fx and fy below 1, red stays under 240, green under 230 and blue under 220.
            // Alpha starts at 255 in the top row and falls towards 175 at the bottom.
            double v[4] = {200 * fx + 40 * wave, 180 * fy + 50 * wave, 120 + 100 * wave * fx, 255 - 80 * fy};
            // The shift binds before the mask, so channel k takes four bits of n, a value from 0
            // to 15, starting at bit 8 * k. The clamp matters for alpha: 255 in the top row plus
            // 15 gives 270, which would wrap to 14 when narrowed to a byte.
            for (int k = 0; k < c; ++k) px[k] = (unsigned char)std::min(255.0, v[k] + (n >> (8 * k) & 15));
        }
    return p;
}

// Flat colour: large regions of one colour, as in drawings and UI art.
Picture flat(int w, int h, int c)
{
    // Two of the entries are not opaque (alpha 128 and 0), so the 4-component picture also
    // exercises varying alpha. Six colours in total keep the picture within a 4-bit palette.
    static const unsigned char palette[6][4] = {
        {230, 40, 40, 255}, {40, 160, 60, 255}, {30, 60, 200, 128},
        {250, 250, 250, 255}, {20, 20, 20, 0}, {240, 200, 30, 255}};
    Picture p{w, h, c, std::vector<unsigned char>(size_t(w) * h * c)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Eight columns by about six rows of rectangles, each row shifted by three palette
            // entries. For a 512 x 512 picture, (100, 200) gives 100 / 64 = 1 and 200 / 85 = 2, so
            // (1 + 3 * 2) % 6 = 1. The width must be at least 8 and the height at least 6, or
            // these divisors become zero.
            int region = ((x / (w / 8)) + 3 * (y / (h / 6))) % 6;
            // A disc in the middle overrides the grid. On a square picture its radius is a quarter
            // of the side, so 128 pixels for 512, and it puts curved edges among the straight
            // ones.
            if ((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * h / 16) region = 3;
            std::memcpy(&p.pixels[(size_t(y) * w + x) * c], palette[region], c);
        }
    return p;
}

// Copies the channels both pictures have, drops surplus ones and fills missing ones with 255.
// Going from 3 to 4 therefore gives an opaque picture, and going from 3 to 1 keeps the red channel
// rather than computing a luminance.
Picture with_components(const Picture& p, int c)
{
    Picture q{p.width, p.height, c, std::vector<unsigned char>(size_t(p.width) * p.height * c)};
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i)
        for (int k = 0; k < c; ++k) q.pixels[i * c + k] = k < p.components ? p.pixels[i * p.components + k] : 255;
    return q;
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Little-endian, the byte order of the PCX and DDS headers built with these two. put32(v, 0x81007)
// appends 07 10 08 00: the low half goes first, and put16 puts the low byte of each half first.
void put16(std::vector<unsigned char>& v, unsigned x) { v.push_back(x & 255); v.push_back(x >> 8 & 255); }
void put32(std::vector<unsigned char>& v, uint32_t x) { put16(v, x & 0xffff); put16(v, x >> 16); }

// 24-bit PCX: three planes per row, each run-length coded.
void write_pcx(const std::string& path, const Picture& p)
{
    // The picture must have three components, as the pixel lookup below multiplies by 3 and does
    // not consult p.components. The first four header bytes are the PCX marker, the version,
    // run-length encoding switched on and 8 bits per sample.
    std::vector<unsigned char> out;
    out.push_back(10); out.push_back(5); out.push_back(1); out.push_back(8);
    // The image window is stored as inclusive corners, hence width - 1 and height - 1: a 512-pixel
    // width is written as 0 to 511.
    put16(out, 0); put16(out, 0); put16(out, p.width - 1); put16(out, p.height - 1);
    put16(out, 72); put16(out, 72);
    out.resize(out.size() + 48, 0);
    out.push_back(0); out.push_back(3);
    // PCX wants an even number of bytes per plane line, so an odd width is rounded up: 5 becomes 6
    // and 512 stays 512. The extra byte is zero and is encoded along with the pixels.
    int bpl = (p.width + 1) & ~1;
    put16(out, bpl); put16(out, 1);
    // The fields so far take 70 bytes. The header is 128 bytes long, and the coded lines must
    // begin right after it.
    out.resize(128, 0);
    std::vector<unsigned char> line(bpl);
    for (int y = 0; y < p.height; ++y)
        for (int plane = 0; plane < 3; ++plane) {
            for (int x = 0; x < bpl; ++x) line[x] = x < p.width ? p.pixels[(size_t(y) * p.width + x) * 3 + plane] : 0;
            // Runs end at the end of the plane line, because x + run is held below bpl, so a
            // decoder can work line by line. The limit of 63 comes from the count having six bits
            // beside the two marker bits.
            for (int x = 0; x < bpl;) {
                int run = 1;
                while (x + run < bpl && run < 63 && line[x + run] == line[x]) ++run;
                // A byte with its top two bits set is read as a run count, so a lone pixel value
                // of 0xC0 or more needs a count of 1 in front. Five bytes of 0x28 become C5 28, a
                // single 0x28 stays 28, and a single 0xD0 becomes C1 D0.
                if (run > 1 || line[x] >= 0xC0) out.push_back(0xC0 | run);
                out.push_back(line[x]);
                x += run;
            }
        }
    write_bytes(path, out);
}

// Compresses one level with squish behind a hand-built DDS header. The picture must have four
// components, the layout squish reads, and flags must hold kDxt1 or kDxt5, since whatever lacks
// kDxt1 is labelled DXT5.
void write_dds(const std::string& path, const Picture& rgba, int flags)
{
    std::vector<unsigned char> out;
    out.insert(out.end(), {'D', 'D', 'S', ' '});
    // In a DDS header the height comes before the width. Swapping them would go unnoticed with the
    // square pictures used here.
    put32(out, 124); put32(out, 0x81007); put32(out, rgba.height); put32(out, rgba.width);
    put32(out, 0); put32(out, 0); put32(out, 1);
    // The pixel format block starts at byte 76, after the 4-byte magic and 72 bytes of header
    // fields. Resizing zero-fills the reserved words in between.
    out.resize(4 + 72, 0);
    put32(out, 32); put32(out, 4);
    const char* code = flags & squish::kDxt1 ? "DXT1" : "DXT5";
    out.insert(out.end(), code, code + 4);
    out.resize(128, 0);
    size_t at = out.size();
    // The buffer grows by the exact compressed size, and squish writes straight behind the
    // 128-byte header. DXT1 stores a 4 x 4 block in 8 bytes and DXT5 in 16, so 512 x 512 takes
    // 131072 or 262144 bytes.
    out.resize(at + squish::GetStorageRequirements(rgba.width, rgba.height, flags));
    // Range fit is squish's quick way of choosing block colours. It shortens the making of inputs,
    // which no case times.
    squish::CompressImage(rgba.pixels.data(), rgba.width, rgba.height, &out[at], flags | squish::kColourRangeFit);
    write_bytes(path, out);
}

// Uncompressed 32-bit DDS as texture tools store it: blue, green, red, alpha in memory
// (A8R8G8B8), one level.
void write_dds_bgra(const std::string& path, const Picture& rgba)
{
    std::vector<unsigned char> out;
    out.insert(out.end(), {'D', 'D', 'S', ' '});
    put32(out, 124); put32(out, 0x100f); put32(out, rgba.height); put32(out, rgba.width);
    put32(out, rgba.width * 4); put32(out, 0); put32(out, 1);
    out.resize(4 + 72, 0);
    put32(out, 32); put32(out, 0x41); put32(out, 0); put32(out, 32);
    put32(out, 0x00ff0000); put32(out, 0x0000ff00); put32(out, 0x000000ff); put32(out, 0xff000000u);
    put32(out, 0x1000);
    out.resize(128, 0);
    for (size_t i = 0; i < rgba.pixels.size(); i += 4)
        out.insert(out.end(), {rgba.pixels[i + 2], rgba.pixels[i + 1], rgba.pixels[i], rgba.pixels[i + 3]});
    write_bytes(path, out);
}

// 256-colour GIF through giflib: a 6x7x6 colour cube, nearest entry per pixel.
void write_gif(const std::string& path, const Picture& rgb)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    // giflib accepts colour maps whose size is a power of two, so the map has 256 entries although
    // the cube fills 252 of them.
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 252; ++i) {
        // The index is red * 42 + green * 6 + blue, with steps of 51, 42 and 51. Entry 100 splits
        // into 2, 2 and 4, which gives the colour (102, 84, 204).
        map->Colors[i].Red = GifByteType(i / 42 * 51);
        map->Colors[i].Green = GifByteType(i / 6 % 7 * 42);
        map->Colors[i].Blue = GifByteType(i % 6 * 51);
    }
    EGifPutScreenDesc(gif, rgb.width, rgb.height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, rgb.width, rgb.height, false, nullptr);
    std::vector<GifPixelType> row(rgb.width);
    for (int y = 0; y < rgb.height; ++y) {
        for (int x = 0; x < rgb.width; ++x) {
            const unsigned char* px = &rgb.pixels[(size_t(y) * rgb.width + x) * 3];
            // The inverse of the map above: adding half a step before dividing rounds each channel
            // to its nearest level. (102, 84, 204) gives 2 * 42 + 2 * 6 + 4 = 100, and white gives
            // 5 * 42 + 6 * 6 + 5 = 251, the last filled entry. A change to the cube has to be made
            // in both places.
            row[x] = GifPixelType((px[0] + 25) / 51 * 42 + (px[1] + 21) / 42 * 6 + (px[2] + 25) / 51);
        }
        EGifPutLine(gif, row.data(), rgb.width);
    }
    EGifCloseFile(gif, &error);
    // The map is still owned here, because giflib keeps its own copy for the file. Closing the
    // file does not release this one.
    GifFreeMapObject(map);
}

// The same picture written by ImageMagick's convert and by Pillow with their defaults
// (ImageMagick: zlib level 7, adaptive filters, 32 KiB IDAT chunks, gAMA and cHRM chunks;
// Pillow: level 6, adaptive filters, 64 KiB chunks). False when the tool is missing.
enum class PngTool { IMAGEMAGICK, PILLOW };

// Hands the pixels over in a temporary raw file and lets the tool do the encoding. The result is
// also false when the command fails, and the caller then leaves out the cases for that file. The
// picture must have 1, 3 or 4 components, the counts with an entry in the two name tables. The
// Pillow branch does not look at adam7.
bool write_png_by_tool(const std::string& path, const Picture& p, PngTool tool, bool adam7)
{
    const std::string raw = path + ".raw";
    std::vector<unsigned char> bytes;
    if (tool == PngTool::IMAGEMAGICK) {
        static const char* tuple[] = {"", "GRAYSCALE", "", "RGB", "RGB_ALPHA"};
        // ImageMagick learns the size and channel count from this PAM header in front of the
        // pixels. Pillow gets bare pixels and takes the same facts from its command line.
        const std::string head = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) +
                                 "\nDEPTH " + std::to_string(p.components) + "\nMAXVAL 255\nTUPLTYPE " +
                                 tuple[p.components] + "\nENDHDR\n";
        bytes.assign(head.begin(), head.end());
    }
    bytes.insert(bytes.end(), p.pixels.begin(), p.pixels.end());
    write_bytes(raw, bytes);
    std::string command;
    if (tool == PngTool::IMAGEMAGICK) {
        const std::string convert = convert_tool();
        if (convert.empty()) return false;
        // The "pam:" prefix names the input format outright, since the .raw suffix says nothing
        // about a PAM header.
        command = convert + (adam7 ? " -interlace PNG " : " ") + "pam:" + raw + " " + path;
    } else {
        const std::string python = pillow_python();
        if (python.empty()) return false;
        static const char* mode[] = {"", "L", "", "RGB", "RGBA"};
        // The program is in single quotes for the shell, so its own strings use double quotes.
        // sys.argv[1] to [5] are the mode, width, height, raw file and output path, in the order
        // appended here.
        command = python + " -c 'import sys\nfrom PIL import Image\n"
                  "Image.frombytes(sys.argv[1], (int(sys.argv[2]), int(sys.argv[3])), open(sys.argv[4], \"rb\").read())"
                  ".save(sys.argv[5])' " + mode[p.components] + " " + std::to_string(p.width) + " " +
                  std::to_string(p.height) + " " + raw + " " + path;
    }
    // Error output is dropped so that it does not mix with the benchmark report. The exit status
    // alone decides whether the file counts as written.
    const bool ok = std::system((command + " 2>/dev/null").c_str()) == 0;
    std::remove(raw.c_str());
    return ok;
}

// ---------------------------------------------------------------- runners

void ours(benchmark::State& state, std::string path)
{
    // A round covers everything a caller pays for: opening, reading, decoding, allocating and
    // freeing the pixels. The stb, giflib, libspng, libpng, turbojpeg and DevIL runners draw the
    // same boundary, which is what makes the ratios meaningful.
    for (auto _ : state) {
        unsigned char* pixels = nullptr;
        uint32_t w, h, c, f;
        if (load_image(path.c_str(), pixels, w, h, c, f) != IMAGE_OK) {
            state.SkipWithError("load_image failed");
            break;
        }
        // Makes the result count as used, so the compiler cannot drop work whose output is
        // otherwise just freed.
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

// Returns an empty vector if the file cannot be opened. turbojpeg calls this inside its timed loop
// and ours_memory before it, so its cost counts for one and not for the other.
std::vector<unsigned char> read_whole(const std::string& path)
{
    std::vector<unsigned char> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes.resize(size_t(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        // Trims the vector to the bytes that really arrived if the read came up short.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    return bytes;
}

// A file load on `threads` threads (a JPEG with restart markers decodes in bands).
void ours_threads(benchmark::State& state, std::string path, uint32_t threads)
{
    ImageLoadOptions options;
    options.threads = threads;
    for (auto _ : state) {
        unsigned char* pixels = nullptr;
        uint32_t w, h, c, f;
        if (load_image_ex(path.c_str(), options, pixels, w, h, c, f) != IMAGE_OK) {
            state.SkipWithError("load_image_ex failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

// The least a file load of uncompressed pixels reads: the file, 256 KiB at a time, straight
// into a new buffer of its size (the way the loaders read wide rows into their output),
// converted to nothing.
void read_in_pieces(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        fstat(fd, &st);
        const size_t size = size_t(st.st_size);
        unsigned char* out = static_cast<unsigned char*>(std::malloc(size));
        size_t got = 0;
        for (ssize_t n; got < size && (n = ::pread(fd, out + got, std::min<size_t>(256 << 10, size - got), off_t(got))) > 0;)
            got += size_t(n);
        ::close(fd);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
}

// The bytes of `from` in a new file written in one call, as a copy or a download makes it
// (stb_image_write's small writes leave the page cache in small pieces, slower to read).
std::string copied_in_one_write(const std::string& from)
{
    const std::vector<unsigned char> bytes = read_whole(from);
    const size_t dot = from.rfind('.');
    const std::string to = from.substr(0, dot) + "_copy" + from.substr(dot);
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::perror(to.c_str());
    if (fd >= 0) ::close(fd);
    return to;
}

// The same bytes handed over in memory: the file read once beforehand, outside the timing.
void ours_memory(benchmark::State& state, std::string path)
{
    const std::vector<unsigned char> bytes = read_whole(path);
    for (auto _ : state) {
        unsigned char* pixels = nullptr;
        uint32_t w, h, c, f;
        if (load_image_memory(bytes.data(), bytes.size(), ImageLoadOptions{}, pixels, w, h, c, f) != IMAGE_OK) {
            state.SkipWithError("load_image_memory failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

void stb(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        int w, h, c;
        // Asking for 0 components keeps the channels as stored, so no conversion is timed. stb_as
        // is the variant that asks for a fixed count.
        unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &c, 0);
        if (!pixels) {
            state.SkipWithError("stbi_load failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

// The floor of any loader: the file into memory with one fread, then one memcpy of the
// decoded image's size (from a prepared buffer, since a compressed file is smaller).
void floor_read(benchmark::State& state, std::string path, size_t outputBytes)
{
    // Allocated and filled before the timing starts, so the loop pays for the copy out of this
    // buffer but not for preparing it.
    const std::vector<unsigned char> decoded(outputBytes, 0x5a);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        size_t size = size_t(std::ftell(f));
        std::fseek(f, 0, SEEK_SET);
        unsigned char* file = static_cast<unsigned char*>(std::malloc(size));
        size_t got = std::fread(file, 1, size, f);
        std::fclose(f);
        unsigned char* out = static_cast<unsigned char*>(std::malloc(outputBytes));
        std::memcpy(out, decoded.data(), outputBytes);
        // All three results are marked as used. Without that the compiler could remove the
        // allocations and the memcpy, since nothing reads them, and the floor would come out too
        // low.
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(file);
        benchmark::DoNotOptimize(out);
        std::free(file);
        std::free(out);
    }
}

void giflib(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
        // DGifSlurp decodes the whole file, but to palette indices. The loop below turns them into
        // RGB, so that giflib is also timed up to finished pixels.
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("DGifSlurp failed");
            break;
        }
        const SavedImage& image = gif->SavedImages[0];
        // A frame's own colour map takes precedence over the file's global one. write_gif stores
        // just the global map, so that is the one used for its files.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        size_t n = size_t(gif->SWidth) * gif->SHeight;
        unsigned char* out = static_cast<unsigned char*>(std::malloc(n * 3));
        // The count comes from the screen size while RasterBits holds the first frame, so that
        // frame must cover the whole screen. write_gif writes such files: one image at (0, 0) with
        // the full width and height.
        for (size_t i = 0; i < n; ++i) {
            const GifColorType& col = map->Colors[image.RasterBits[i]];
            out[i * 3] = col.Red;
            out[i * 3 + 1] = col.Green;
            out[i * 3 + 2] = col.Blue;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
        DGifCloseFile(gif, &error);
    }
}

void spng(benchmark::State& state, std::string path, int components)
{
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_file(ctx, f);
        // The output format is fixed by the case, so palette and grey files are expanded to RGB
        // here, as they are in libpng_simple and stb_as.
        int fmt = components == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
        size_t size = 0;
        spng_decoded_image_size(ctx, fmt, &size);
        unsigned char* out = static_cast<unsigned char*>(std::malloc(size));
        if (spng_decode_image(ctx, out, size, fmt, 0) != 0) state.SkipWithError("spng failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
        // The context does not own the FILE it reads from. It is freed first, and the file is then
        // closed separately.
        spng_ctx_free(ctx);
        std::fclose(f);
    }
}

// libpng's simplified API, as its manual suggests for plain 8-bit RGB(A) output.
void libpng_simple(benchmark::State& state, std::string path, int components)
{
    for (auto _ : state) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        // The simplified API requires a zeroed structure with the version filled in before the
        // first call.
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) {
            state.SkipWithError("png_image_begin_read_from_file failed");
            break;
        }
        // Must sit between the two calls: beginning the read fills in the file's own format, and
        // this replaces it with the wanted one. PNG_IMAGE_SIZE depends on the format, so the
        // buffer is sized afterwards; 512 x 512 RGB needs 786432 bytes.
        image.format = components == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        unsigned char* out = static_cast<unsigned char*>(std::malloc(PNG_IMAGE_SIZE(image)));
        if (!png_image_finish_read(&image, nullptr, out, 0, nullptr)) state.SkipWithError("png_image_finish_read failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
        png_image_free(&image);
    }
}

// The PNG floor: the file read, its IDAT stream inflated (by whichever of libdeflate and
// ISA-L our loader picks for it) and one memcpy of the decoded image's size.
void png_floor(benchmark::State& state, std::string path, size_t outputBytes)
{
    std::vector<unsigned char> file;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
        std::fclose(f);
    }
    std::vector<unsigned char> stream;
    size_t filtered = 0, chunks = 0;
    for (size_t p = 8; p + 12 <= file.size();) {
        const uint32_t len = uint32_t(file[p]) << 24 | uint32_t(file[p + 1]) << 16 | uint32_t(file[p + 2]) << 8 | file[p + 3];
        if (std::memcmp(&file[p + 4], "IDAT", 4) == 0) {
            stream.insert(stream.end(), &file[p + 8], &file[p + 8 + len]);
            ++chunks;
        }
        p += 12 + len;
    }
    {
        // Its inflated size, once, with zlib's own length discovery left out of the timing.
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        std::vector<unsigned char> probe(outputBytes * 2 + 65536);
        libdeflate_zlib_decompress(d, stream.data(), stream.size(), probe.data(), probe.size(), &filtered);
        libdeflate_free_decompressor(d);
    }
    const bool fixedCodes = stream.size() > 2 && ((stream[2] >> 1) & 3) == 1;
    const bool isal = !png_inflate_whole(filtered, stream.size(), fixedCodes, unsigned(chunks));
    const std::vector<unsigned char> decoded(outputBytes, 0x5a);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        unsigned char* in = static_cast<unsigned char*>(std::malloc(file.size()));
        size_t got = std::fread(in, 1, file.size(), f);
        std::fclose(f);
        unsigned char* rows = static_cast<unsigned char*>(std::malloc(filtered));
        if (isal) {
            static inflate_state st;
            isal_inflate_init(&st);
            st.crc_flag = ISAL_ZLIB;
            st.next_in = const_cast<unsigned char*>(stream.data());
            st.avail_in = uint32_t(stream.size());
            st.next_out = rows;
            st.avail_out = uint32_t(filtered);
            if (isal_inflate_stateless(&st) != ISAL_DECOMP_OK) state.SkipWithError("isal failed");
        } else {
            libdeflate_decompressor* d = libdeflate_alloc_decompressor();
            if (libdeflate_zlib_decompress(d, stream.data(), stream.size(), rows, filtered, nullptr) != LIBDEFLATE_SUCCESS)
                state.SkipWithError("libdeflate failed");
            libdeflate_free_decompressor(d);
        }
        unsigned char* out = static_cast<unsigned char*>(std::malloc(outputBytes));
        std::memcpy(out, decoded.data(), outputBytes);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(rows);
        benchmark::DoNotOptimize(out);
        std::free(in);
        std::free(rows);
        std::free(out);
    }
}


// libjpeg-turbo's own interface, as fast as that library decodes: the file read whole,
// then tjDecompress2 with its default (accurate) DCT and smooth upsampling, the settings
// our loader gives libjpeg, into a new buffer of our component count.
void turbojpeg(benchmark::State& state, std::string path)
{
    for (auto _ : state) {
        std::vector<unsigned char> file = read_whole(path);
        tjhandle tj = tjInitDecompress();
        int w = 0, h = 0, subsampling = 0, colourspace = 0;
        if (!tj || tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &subsampling, &colourspace) != 0) {
            state.SkipWithError("tjDecompressHeader3 failed");
            break;
        }
        // A grey JPEG stays at one component and other files come out as RGB. The buffer size
        // below follows from this choice through tjPixelSize.
        const int format = colourspace == TJCS_GRAY ? TJPF_GRAY : TJPF_RGB;
        unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(w) * h * tjPixelSize[format]));
        // The pitch of 0 means tightly packed rows, which is how the buffer was sized.
        if (tjDecompress2(tj, file.data(), file.size(), out, w, 0, h, format, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
        tjDestroy(tj);
    }
}

// DevIL, the other library that reads PCX (and PNG through libpng): its own file loader,
// the image asked for as 8-bit RGB or RGBA (a no-op for files already so).
void devil(benchmark::State& state, std::string path, int components = 3)
{
    static const bool ready = (ilInit(), true);
    (void)ready;
    for (auto _ : state) {
        ILuint image = 0;
        ilGenImages(1, &image);
        ilBindImage(image);
        if (!ilLoadImage(path.c_str()) || !ilConvertImage(components == 4 ? IL_RGBA : IL_RGB, IL_UNSIGNED_BYTE)) {
            state.SkipWithError("ilLoadImage failed");
            ilDeleteImages(1, &image);
            break;
        }
        benchmark::DoNotOptimize(ilGetData());
        ilDeleteImages(1, &image);
    }
}

// Used for the PNG cases, where grey and palette files have to be expanded to the component count
// that the libspng and libpng runners also produce.
void stb_as(benchmark::State& state, std::string path, int components)
{
    for (auto _ : state) {
        int w, h, c;
        unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &c, components);
        if (!pixels) {
            state.SkipWithError("stbi_load failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

// PNG as everyday encoders write it: libpng at zlib's default level with its default
// filter choice (adaptive for 8-bit truecolour and grey, none for palettes), 8 KiB IDAT
// chunks, as Pillow and ImageMagick produce through zlib.
enum class PngKind { RGB, RGBA, PALETTE, PALETTE4, GREY };

// The picture must have four components whatever the kind, since the loops below step through it
// four bytes at a time. Kinds other than RGBA ignore the alpha channel.
void write_png_libpng(const std::string& path, const Picture& rgba, PngKind kind, bool adam7)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    const int type = kind == PngKind::RGB ? PNG_COLOR_TYPE_RGB : kind == PngKind::RGBA ? PNG_COLOR_TYPE_RGBA
                     : kind == PngKind::GREY ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
    // 4-bit indices, as optimisers and ImageMagick store pictures of 16 colours or fewer.
    const bool packed = kind == PngKind::PALETTE4;
    // At 4 bits a palette can have 16 entries, so PALETTE4 needs a picture with 16 colours or
    // fewer. register_all passes it the flat picture, which has six.
    png_set_IHDR(png, info, rgba.width, rgba.height, packed ? 4 : 8, type, adam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<unsigned char> data;
    const size_t n = size_t(rgba.width) * rgba.height;
    int channels = 1;
    if (kind == PngKind::PALETTE || packed) {
        // Exact colours when there are few (flat art), else a 6x7x6 cube.
        std::vector<uint32_t> seen;
        // The search stops at the 257th distinct colour, which is enough to know that an exact
        // palette will not fit. It also bounds the linear search for every pixel.
        for (size_t i = 0; i < n && seen.size() <= 256; ++i) {
            const unsigned char* px = &rgba.pixels[i * 4];
            const uint32_t c = uint32_t(px[0]) << 16 | px[1] << 8 | px[2];
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
        }
        const bool exact = seen.size() <= 256;
        if (exact) {
            // A colour's palette index is its position in seen, and the pixel loop below finds it
            // again the same way, so the order must not change in between.
            for (uint32_t c : seen) palette.push_back({png_byte(c >> 16), png_byte(c >> 8), png_byte(c)});
        } else {
            for (int i = 0; i < 252; ++i) palette.push_back({png_byte(i / 42 * 51), png_byte(i / 6 % 7 * 42), png_byte(i % 6 * 51)});
        }
        data.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* px = &rgba.pixels[i * 4];
            if (exact) {
                const uint32_t c = uint32_t(px[0]) << 16 | px[1] << 8 | px[2];
                data[i] = png_byte(std::find(seen.begin(), seen.end(), c) - seen.begin());
            } else {
                // Rounds to the nearest cube level as write_gif does. It must agree with the
                // palette built above: index 100 is (102, 84, 204) in both.
                data[i] = png_byte((px[0] + 25) / 51 * 42 + (px[1] + 21) / 42 * 6 + (px[2] + 25) / 51);
            }
        }
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    } else if (kind == PngKind::GREY) {
        data.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* px = &rgba.pixels[i * 4];
            // The weights add up to 256, so the shift divides them out, and adding 128 rounds to
            // nearest. (200, 100, 50) gives 32028 >> 8 = 125, and white stays 255. normals_plain
            // uses the same formula.
            data[i] = png_byte((77 * px[0] + 151 * px[1] + 28 * px[2] + 128) >> 8);
        }
    } else {
        channels = kind == PngKind::RGB ? 3 : 4;
        data.resize(n * channels);
        for (size_t i = 0; i < n; ++i) std::memcpy(&data[i * channels], &rgba.pixels[i * 4], channels);
    }
    png_write_info(png, info);
    // data holds one index per byte even for 4-bit files, and this makes libpng pack two into each
    // byte. It is a transformation of the rows, so it is set after the header is written and
    // before the first row.
    if (packed) png_set_packing(png);
    std::vector<png_bytep> rows(rgba.height);
    // The row pointers point into data, which must stay alive and unresized until png_write_image
    // returns.
    for (int y = 0; y < rgba.height; ++y) rows[y] = &data[size_t(y) * rgba.width * channels];
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// ---------------------------------------------------------------- in-memory cases

void dxt_ours(benchmark::State& state, std::string path)
{
    unsigned char* blocks = nullptr;
    uint32_t w, h, c, f;
    // A DDS file loads with its blocks still compressed, which is why decoding can be timed on its
    // own. The number of bytes to copy therefore comes from dxt_level_bytes and not from width,
    // height and components.
    load_image(path.c_str(), blocks, w, h, c, f);
    std::vector<unsigned char> copy(blocks, blocks + dxt_level_bytes(w, h, image_kind(f)));
    std::free(blocks);
    for (auto _ : state) {
        // decompress_dxt frees the blocks it replaces, so each round needs its own copy;
        // making it is not part of the decoding.
        state.PauseTiming();
        unsigned char* pixels = static_cast<unsigned char*>(std::malloc(copy.size()));
        std::memcpy(pixels, copy.data(), copy.size());
        // The decoder works on copies of the size and format too, so each round starts from the
        // description of the compressed picture.
        uint32_t ww = w, hh = h, cc = c, ff = f;
        state.ResumeTiming();
        if (decompress_dxt(pixels, ww, hh, cc, ff) != IMAGE_OK) {
            state.SkipWithError("decompress_dxt failed");
            std::free(pixels);
            break;
        }
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

// flags must name the format the file was written with, because squish gets bare blocks and cannot
// tell. It reads the blocks without changing them, so one load serves all rounds and no pause in
// the timing is needed.
void dxt_squish(benchmark::State& state, std::string path, int flags)
{
    unsigned char* blocks = nullptr;
    uint32_t w, h, c, f;
    load_image(path.c_str(), blocks, w, h, c, f);
    for (auto _ : state) {
        unsigned char* rgba = static_cast<unsigned char*>(std::malloc(size_t(w) * h * 4));
        squish::DecompressImage(rgba, int(w), int(h), blocks, flags);
        benchmark::DoNotOptimize(rgba);
        std::free(rgba);
    }
    std::free(blocks);
}

// Times the whole chain down to 1 x 1, with each level made from the one before. For 2048 x 2048
// that is eleven halvings.
void mips_ours(benchmark::State& state, Picture p, uint32_t flags)
{
    // Half the source is enough for any level: halving both sides leaves a quarter, and halving a
    // one-pixel-wide strip leaves half. The 16 extra bytes cover very small pictures. Both buffers
    // are allocated once, so allocation is not timed.
    std::vector<unsigned char> work(p.pixels.size() / 2 + 16), work2(p.pixels.size() / 2 + 16);
    for (auto _ : state) {
        const unsigned char* src = p.pixels.data();
        uint32_t w = p.width, h = p.height;
        unsigned char* bufs[2] = {work.data(), work2.data()};
        int which = 0;
        while (w > 1 || h > 1) {
            halve_image(bufs[which], src, w, h, p.components, flags);
            src = bufs[which];
            // The two buffers swap roles after each level, so the level being read is not the one
            // being written.
            which ^= 1;
            // Sides are halved rounding down but stop at 1, so a picture that is not square keeps
            // shrinking along its longer side until both reach 1. mips_stb uses the same rule,
            // which gives both runners the same levels.
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
        }
        benchmark::DoNotOptimize(src);
    }
}

void mips_stb(benchmark::State& state, Picture p)
{
    std::vector<unsigned char> work(p.pixels.size() / 2 + 16), work2(p.pixels.size() / 2 + 16);
    for (auto _ : state) {
        const unsigned char* src = p.pixels.data();
        int w = p.width, h = p.height;
        unsigned char* bufs[2] = {work.data(), work2.data()};
        int which = 0;
        while (w > 1 || h > 1) {
            int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
            // The zero strides mean tightly packed rows, as in Picture and in the work buffers.
            stbir_resize_uint8(src, w, h, 0, bufs[which], nw, nh, 0, p.components);
            src = bufs[which];
            which ^= 1;
            w = nw;
            h = nh;
        }
        benchmark::DoNotOptimize(src);
    }
}

void resize_ours(benchmark::State& state, Picture p)
{
    for (auto _ : state) {
        // A fresh copy is made each round so that p stays intact for the next. It lies inside the
        // timing, and resize_stb pays for the same copy.
        unsigned char* pixels = static_cast<unsigned char*>(std::malloc(p.pixels.size()));
        std::memcpy(pixels, p.pixels.data(), p.pixels.size());
        uint32_t w = p.width, h = p.height, c = p.components;
        resize_image(pixels, w, h, c, 512, 512, RESIZE_BILINEAR);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

void resize_stb(benchmark::State& state, Picture p)
{
    for (auto _ : state) {
        // Same work as ours: a copy of the source, then a new output buffer.
        unsigned char* pixels = static_cast<unsigned char*>(std::malloc(p.pixels.size()));
        std::memcpy(pixels, p.pixels.data(), p.pixels.size());
        unsigned char* out = static_cast<unsigned char*>(std::malloc(512 * 512 * p.components));
        stbir_resize_uint8(pixels, p.width, p.height, 0, out, 512, 512, 0, p.components);
        benchmark::DoNotOptimize(out);
        std::free(pixels);
        std::free(out);
    }
}

void normals_ours(benchmark::State& state, Picture p)
{
    for (auto _ : state) {
        unsigned char* pixels = static_cast<unsigned char*>(std::malloc(p.pixels.size()));
        std::memcpy(pixels, p.pixels.data(), p.pixels.size());
        uint32_t w = p.width, h = p.height, c = p.components;
        // The filter reads heights, so the colours are reduced to grey first. normals_plain does
        // the same two steps, so both sides time the grey conversion as well as the filter.
        convert_to_grey(pixels, w, h, c);
        filter_image(pixels, w, h, c, height_to_normal, 1, 1, 1, 1, BORDER_CLAMP, w, h, 3, 0);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

// The plain loop a user would write: grey, then Sobel with clamped borders, float normalise.
void normals_plain(benchmark::State& state, Picture p)
{
    for (auto _ : state) {
        int w = p.width, h = p.height;
        std::vector<unsigned char> grey(size_t(w) * h);
        for (size_t i = 0; i < grey.size(); ++i) {
            const unsigned char* px = &p.pixels[i * 3];
            grey[i] = (unsigned char)((77 * px[0] + 151 * px[1] + 28 * px[2] + 128) >> 8);
        }
        unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(w) * h * 3));
        auto at = [&](int x, int y) {
            // Coordinates outside the picture are moved to the nearest edge pixel, so at(-1, y)
            // reads at(0, y) and the border needs no loop of its own.
            x = std::min(std::max(x, 0), w - 1);
            y = std::min(std::max(y, 0), h - 1);
            return int(grey[size_t(y) * w + x]);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Left column minus right column, so heights that rise to the right give a
                // negative x. With bytes as input the result lies between -1020 and 1020, and the
                // squares below fit easily in an int.
                int gx = at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1)
                       - at(x + 1, y - 1) - 2 * at(x + 1, y) - at(x + 1, y + 1);
                int gy = at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1)
                       - at(x - 1, y + 1) - 2 * at(x, y + 1) - at(x + 1, y + 1);
                // 65536 is 256 squared, for the fixed z component of 256. It keeps the length at
                // 256 or more, so flat areas do not divide by zero.
                float inv = 1.0f / std::sqrt(float(gx * gx + gy * gy + 65536));
                unsigned char* o = out + (size_t(y) * w + x) * 3;
                // Maps -1..1 to 0..255, cutting off the fraction. A flat area has gx = gy = 0 and
                // inv = 1 / 256, which gives (127, 127, 255); gx = 256 with gy = 0 gives (217,
                // 127, 217).
                o[0] = (unsigned char)((gx * inv + 1.0f) * 127.5f);
                o[1] = (unsigned char)((gy * inv + 1.0f) * 127.5f);
                o[2] = (unsigned char)((256 * inv + 1.0f) * 127.5f);
            }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
}

// ---------------------------------------------------------------- drawings, icons, screenshots

// The two heaps a user's program meets, for the whole run (IMAGE_BENCH_HEAP=fresh or
// kept, the default). KEPT: freed blocks stay in the process and the next load reuses
// their pages, as in a program that loads many images. FRESH: every block from 128 KiB up
// is a new mapping whose pages fault in as they are first written, and is given back at
// free, as glibc does for a program's first large blocks. Set before anything is
// allocated: blocks the heap already holds would serve a fresh run's loads.
enum class Heap { KEPT, FRESH };

void use_heap(Heap heap)
{
    if (heap == Heap::KEPT) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    } else {
        mallopt(M_MMAP_THRESHOLD, 128 << 10);
        mallopt(M_TRIM_THRESHOLD, 128 << 10);
    }
}

// The colour types the drawings are stored in.
enum class ArtType { PALETTE, GREY_ALPHA, RGBA, RGB };

// Through libpng with its defaults (no filter for palettes, adaptive for the rest); a
// palette file has tRNS for its translucent entries and bKGD, as drawing programs write.
// `srgb`: gAMA, sRGB and cHRM as png_set_sRGB_gAMA_and_cHRM writes them.
void write_art_libpng(const std::string& path, const art::Canvas& c, ArtType type, bool srgb = false)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    static const int colourType[] = {PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGBA,
                                     PNG_COLOR_TYPE_RGB};
    png_set_IHDR(png, info, c.width, c.height, 8, colourType[int(type)], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (srgb) png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    std::vector<unsigned char> data;
    int bytes = 1;
    if (type == ArtType::PALETTE) {
        const art::Indexed ix = art::indexed(c);
        std::vector<png_color> colours;
        std::vector<png_byte> alpha;
        for (size_t i = 0; i < ix.palette.size(); i += 4) {
            colours.push_back({ix.palette[i], ix.palette[i + 1], ix.palette[i + 2]});
            if (ix.palette[i + 3] != 255) alpha.push_back(ix.palette[i + 3]);
        }
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
        if (!alpha.empty()) png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
        png_color_16 background{};
        background.index = png_byte(colours.size() - 1);
        png_set_bKGD(png, info, &background);
        data = ix.index;
    } else if (type == ArtType::GREY_ALPHA) {
        data = art::grey_alpha(c);
        bytes = 2;
    } else if (type == ArtType::RGB) {
        data = art::rgb(c);
        bytes = 3;
    } else {
        data = c.rgba;
        bytes = 4;
    }
    png_write_info(png, info);
    std::vector<png_bytep> rows(c.height);
    for (int y = 0; y < c.height; ++y) rows[y] = &data[size_t(y) * c.width * bytes];
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The pixels a palette file holds, as RGBA: what the other writers are given, so that all
// three store the same picture.
art::Canvas palette_colours(const art::Canvas& c)
{
    const art::Indexed ix = art::indexed(c);
    art::Canvas out = c;
    for (size_t i = 0; i < ix.index.size(); ++i) std::memcpy(&out.rgba[i * 4], &ix.palette[ix.index[i] * 4u], 4);
    return out;
}

// ImageMagick (its defaults: it stores a picture of few colours as a palette, of 1 to 8
// bits, with tRNS and bKGD, and adds gAMA, cHRM, tIME and tEXt) or Pillow (a "P" image
// with its transparency, "LA", "RGBA" or "RGB"; `icc`: with littleCMS's sRGB profile in
// iCCP). False when the tool is missing.
bool write_art_by_tool(const std::string& path, const art::Canvas& c, ArtType type, PngTool tool, bool icc = false)
{
    const std::string raw = path + ".raw";
    const art::Canvas pixels = type == ArtType::PALETTE ? palette_colours(c) : c;
    std::string command;
    if (tool == PngTool::IMAGEMAGICK) {
        const std::string convert = convert_tool();
        if (convert.empty()) return false;
        const std::string head = "P7\nWIDTH " + std::to_string(c.width) + "\nHEIGHT " + std::to_string(c.height) +
                                 "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        std::vector<unsigned char> bytes(head.begin(), head.end());
        bytes.insert(bytes.end(), pixels.rgba.begin(), pixels.rgba.end());
        write_bytes(raw, bytes);
        static const char* as[] = {"", "-define png:color-type=4 -define png:bit-depth=8 ", "PNG32:", "PNG24:"};
        const std::string out = type == ArtType::GREY_ALPHA ? std::string(as[1]) + path : as[int(type)] + path;
        command = convert + " pam:" + raw + " " + out;
    } else {
        const std::string python = pillow_python();
        if (python.empty()) return false;
        std::vector<unsigned char> bytes;
        std::string make;
        const std::string options =
            icc ? ", icc_profile=ImageCms.ImageCmsProfile(ImageCms.createProfile(\"sRGB\")).tobytes()" : "";
        if (type == ArtType::PALETTE) {
            const art::Indexed ix = art::indexed(c);
            bytes = ix.index;
            std::string rgb = "[", alpha = "bytes([";
            for (size_t i = 0; i < ix.palette.size(); i += 4) {
                for (int k = 0; k < 3; ++k) rgb += std::to_string(ix.palette[i + k]) + ",";
                alpha += std::to_string(ix.palette[i + 3]) + ",";
            }
            make = "im = Image.frombytes(\"P\", size, data)\nim.putpalette(" + rgb + "])\n"
                   "im.save(sys.argv[4], transparency=" + alpha + "])" + options + ")\n";
        } else {
            static const char* mode[] = {"", "LA", "RGBA", "RGB"};
            bytes = type == ArtType::GREY_ALPHA ? art::grey_alpha(c) : type == ArtType::RGB ? art::rgb(c) : c.rgba;
            make = std::string("Image.frombytes(\"") + mode[int(type)] + "\", size, data).save(sys.argv[4]" + options + ")\n";
        }
        write_bytes(raw, bytes);
        const std::string script = path + ".py";
        const std::string program = "import sys\nfrom PIL import Image, ImageCms\nsize = (int(sys.argv[1]), int(sys.argv[2]))\n"
                                    "data = open(sys.argv[3], \"rb\").read()\n" + make;
        write_bytes(script, std::vector<unsigned char>(program.begin(), program.end()));
        command = python + " " + script + " " + std::to_string(c.width) + " " + std::to_string(c.height) + " " + raw +
                  " " + path;
    }
    const bool ok = std::system((command + " 2>/dev/null").c_str()) == 0;
    std::remove(raw.c_str());
    std::remove((path + ".py").c_str());
    return ok;
}

// ---------------------------------------------------------------- registration

std::string file(const std::string& name) { return g_dir + "/" + name; }

void add(const std::string& name, const std::function<void(benchmark::State&)>& fn, double minTime = 0)
{
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& s) { fn(s); })
                  ->Unit(benchmark::kMillisecond);
    if (minTime > 0) b->MinTime(minTime);
}

// Drawings, icons and screenshots as three writers store them, against every PNG peer:
// "PNGart_<kind>_<picture>_<writer>". Some also carry the colour-space chunks encoders
// add: gAMA, sRGB and cHRM by libpng ("libpng_srgb"), an ICC profile by Pillow ("pil_icc").
void register_art()
{
    const struct {
        const char* label;
        ArtType type;
        art::Canvas (*make)();
        bool colourSpace = false;  // also with sRGB chunks (libpng) and an ICC profile (Pillow)
    } pictures[] = {
        {"palette_logo_256", ArtType::PALETTE, [] { return art::clipart(256, 256, false, 1); }, true},
        {"palette_drawing_744x1052", ArtType::PALETTE, [] { return art::clipart(744, 1052, true, 2); }},
        {"palette_stars_100", ArtType::PALETTE, [] {
             art::Canvas c(100, 100, art::CLEAR);
             static const unsigned char gold[4] = {250, 200, 30, 255}, blue[4] = {40, 90, 220, 255};
             c.star(30, 30, 26, gold);
             c.star(72, 70, 24, blue);
             c.star(75, 22, 14, gold);
             return c;
         }},
        {"GA_sign_612x613", ArtType::GREY_ALPHA, [] { return art::sign(612, 613, 3); }},
        {"RGBA_clipart_800x600", ArtType::RGBA, [] { return art::clipart(800, 600, false, 4); }, true},
        {"RGBA_icon_16", ArtType::RGBA, [] { return art::icon(16, 5); }},
        {"RGBA_icon_32", ArtType::RGBA, [] { return art::icon(32, 5); }},
        {"RGBA_icon_64", ArtType::RGBA, [] { return art::icon(64, 5); }, true},
        {"RGBA_icon_256", ArtType::RGBA, [] { return art::icon(256, 5); }},
        {"RGB_screenshot_1280x800", ArtType::RGB, [] { return art::screenshot(1280, 800, 6); }, true},
        // Sizes of users' larger files: a full-HD screenshot, a poster-sized logo, a large sign.
        {"RGB_screenshot_1920x1080", ArtType::RGB, [] { return art::screenshot(1920, 1080, 7); }},
        {"RGBA_logo_2048", ArtType::RGBA, [] { return art::clipart(2048, 2048, false, 8); }},
        {"palette_drawing_2048", ArtType::PALETTE, [] { return art::clipart(2048, 2048, true, 9); }},
        {"GA_sign_1600", ArtType::GREY_ALPHA, [] { return art::sign(1600, 1600, 10); }},
    };
    for (const auto& p : pictures) {
        const art::Canvas canvas = p.make();
        const int c = p.type == ArtType::RGB ? 3 : 4;
        const size_t output = size_t(canvas.width) * canvas.height * c;
        const char* writers[] = {"libpng", "im", "pil", "libpng_srgb", "pil_icc"};
        for (int w = 0; w < (p.colourSpace ? 5 : 3); ++w) {
            const std::string png = file(std::string("art_") + p.label + "_" + writers[w] + ".png");
            if (w == 0 || w == 3) write_art_libpng(png, canvas, p.type, w == 3);
            else if (!write_art_by_tool(png, canvas, p.type, w == 1 ? PngTool::IMAGEMAGICK : PngTool::PILLOW, w == 4)) continue;
            const std::string label = std::string("PNGart_") + p.label + "_" + writers[w];
            // Small files: short runs are enough, and keep the whole table quick.
            const double minTime = 0.2;
            add(label + "/ours", [=](auto& s) { ours(s, png); }, minTime);
            add(label + "/stb_image", [=](auto& s) { stb_as(s, png, c); }, minTime);
            add(label + "/libspng", [=](auto& s) { spng(s, png, c); }, minTime);
            add(label + "/libpng", [=](auto& s) { libpng_simple(s, png, c); }, minTime);
            add(label + "/devil", [=](auto& s) { devil(s, png, c); }, minTime);
            add(label + "/floor", [=](auto& s) { png_floor(s, png, output); }, minTime);
        }
    }
}

void register_all()
{
    struct Source {
        const char* label;
        Picture (*make)(int, int, int);
    };
    const Source sources[] = {{"photo", photo}, {"flat", flat}};
    for (const Source& src : sources) {
        for (int side : {512, 2048}) {
            const std::string tag = std::string(src.label) + "_" + std::to_string(side);
            Picture rgb = src.make(side, side, 3), rgba = src.make(side, side, 4);

            std::string bmp = file(tag + ".bmp");
            stbi_write_bmp(bmp.c_str(), side, side, 3, rgb.pixels.data());
            add("BMP24_" + tag + "/ours", [=](auto& s) { ours(s, bmp); });
            add("BMP24_" + tag + "/stb_image", [=](auto& s) { stb(s, bmp); });
            add("BMP24_" + tag + "/floor", [=](auto& s) { floor_read(s, bmp, rgb.pixels.size()); });

            std::string tga = file(tag + ".tga"), tgaRle = file(tag + "_rle.tga");
            stbi_write_tga_with_rle = 0;
            stbi_write_tga(tga.c_str(), side, side, 4, rgba.pixels.data());
            stbi_write_tga_with_rle = 1;
            stbi_write_tga(tgaRle.c_str(), side, side, 4, rgba.pixels.data());
            add("TGA32_" + tag + "/ours", [=](auto& s) { ours(s, tga); });
            add("TGA32_" + tag + "/stb_image", [=](auto& s) { stb(s, tga); });
            add("TGA32RLE_" + tag + "/ours", [=](auto& s) { ours(s, tgaRle); });
            add("TGA32RLE_" + tag + "/stb_image", [=](auto& s) { stb(s, tgaRle); });

            std::string pcx = file(tag + ".pcx");
            write_pcx(pcx, rgb);
            add("PCX24_" + tag + "/ours", [=](auto& s) { ours(s, pcx); });
            add("PCX24_" + tag + "/devil", [=](auto& s) { devil(s, pcx); });
            add("PCX24_" + tag + "/floor", [=](auto& s) { floor_read(s, pcx, rgb.pixels.size()); });

            std::string dds = file(tag + ".dds");
            write_dds(dds, with_components(rgb, 4), squish::kDxt1);
            add("DDS_" + tag + "/ours", [=](auto& s) { ours(s, dds); });
            add("DDS_" + tag + "/floor", [=](auto& s) { floor_read(s, dds, size_t(side) * side / 2); });
            std::string ddsBgra = file(tag + "_bgra.dds");
            write_dds_bgra(ddsBgra, rgba);
            add("DDSBGRA_" + tag + "/ours", [=](auto& s) { ours(s, ddsBgra); });
            add("DDSBGRA_" + tag + "/floor", [=](auto& s) { floor_read(s, ddsBgra, rgba.pixels.size()); });

            std::string gif = file(tag + ".gif");
            write_gif(gif, rgb);
            add("GIF256_" + tag + "/ours", [=](auto& s) { ours(s, gif); });
            add("GIF256_" + tag + "/giflib", [=](auto& s) { giflib(s, gif); });
            add("GIF256_" + tag + "/stb_image", [=](auto& s) { stb(s, gif); });

            // PNG: "PNG_RGB_*" and "PNG_RGBA_*" from stb_image_write; "PNGz_*" written through
            // libpng and zlib as everyday encoders write them.
            auto add_png = [&](const std::string& label, const std::string& png, int c) {
                add(label + "/ours", [=](auto& s) { ours(s, png); });
                add(label + "/stb_image", [=](auto& s) { stb_as(s, png, c); });
                add(label + "/libspng", [=](auto& s) { spng(s, png, c); });
                add(label + "/libpng", [=](auto& s) { libpng_simple(s, png, c); });
                add(label + "/floor", [=](auto& s) { png_floor(s, png, size_t(side) * side * c); });
            };
            for (int c : {3, 4}) {
                std::string png = file(tag + (c == 3 ? "_rgb.png" : "_rgba.png"));
                const Picture& p = c == 3 ? rgb : rgba;
                stbi_write_png(png.c_str(), side, side, c, p.pixels.data(), side * c);
                add_png(std::string(c == 3 ? "PNG_RGB_" : "PNG_RGBA_") + tag, png, c);
            }
            const Picture rgba4 = with_components(rgba, 4);
            const struct {
                const char* label;
                PngKind kind;
                bool adam7;
                int components;
            } kinds[] = {{"RGB", PngKind::RGB, false, 3},         {"RGBA", PngKind::RGBA, false, 4},
                         {"palette", PngKind::PALETTE, false, 3}, {"grey", PngKind::GREY, false, 3},
                         {"RGB_adam7", PngKind::RGB, true, 3}, {"palette4", PngKind::PALETTE4, false, 3}};
            for (const auto& k : kinds) {
                if (k.adam7 && std::string(src.label) != "photo") continue;
                if (k.kind == PngKind::PALETTE4 && std::string(src.label) != "flat") continue;
                std::string png = file(tag + "_z_" + k.label + ".png");
                write_png_libpng(png, k.kind == PngKind::RGBA ? rgba4 : with_components(rgb, 4), k.kind, k.adam7);
                add_png(std::string("PNGz_") + k.label + "_" + tag, png, k.components);
            }

            // Photographs as ImageMagick and Pillow write them.
            if (std::string(src.label) == "photo") {
                const Picture grey = with_components(rgb, 1);
                const struct {
                    const char* label;
                    const Picture* picture;
                    bool adam7;
                    int components;
                } tool_kinds[] = {{"RGB", &rgb, false, 3}, {"RGBA", &rgba, false, 4}, {"grey", &grey, false, 3},
                                  {"RGB_adam7", &rgb, true, 3}};
                for (PngTool tool : {PngTool::IMAGEMAGICK, PngTool::PILLOW}) {
                    for (const auto& k : tool_kinds) {
                        if (k.adam7 && tool == PngTool::PILLOW) continue;  // Pillow writes no Adam7
                        const std::string who = tool == PngTool::IMAGEMAGICK ? "im" : "pil";
                        const std::string png = file(tag + "_" + who + "_" + k.label + ".png");
                        if (write_png_by_tool(png, *k.picture, tool, k.adam7))
                            add_png("PNG" + who + "_" + k.label + "_" + tag, png, k.components);
                    }
                }
            }

            std::string jpg = file(tag + ".jpg");
            stbi_write_jpg(jpg.c_str(), side, side, 3, rgb.pixels.data(), 90);
            add("JPEG_" + tag + "/ours", [=](auto& s) { ours(s, jpg); });
            // Each format's photograph loaded from memory, beside its load from the file.
            if (std::string(src.label) == "photo") {
                const std::pair<std::string, std::string> loads[] = {
                    {"BMP24", bmp}, {"TGA32", tga}, {"PCX24", pcx}, {"DDS", dds}, {"DDSBGRA", ddsBgra},
                    {"GIF256", gif}, {"PNGz_RGB", file(tag + "_z_RGB.png")}, {"JPEG", jpg}};
                for (const auto& l : loads) {
                    const std::string label = l.first + "_" + tag + "_memory", path = l.second;
                    add(label + "/ours", [=](auto& s) { ours_memory(s, path); });
                    add(label + "/file", [=](auto& s) { ours(s, path); });
                    if (l.first == "BMP24" || l.first == "TGA32" || l.first == "DDSBGRA") {
                        add(label + "/read", [=](auto& s) { read_in_pieces(s, path); });
                        // The same bytes from a file written in one call.
                        const std::string copy = copied_in_one_write(path), copied = l.first + "_" + tag + "_copied_memory";
                        add(copied + "/ours", [=](auto& s) { ours_memory(s, path); });
                        add(copied + "/file", [=](auto& s) { ours(s, copy); });
                        add(copied + "/read", [=](auto& s) { read_in_pieces(s, copy); });
                    }
                    // The same load twice: how far apart the bench puts two equal times, the
                    // tolerance a memory row's tie with its file row is judged by.
                    add("Tie_" + l.first + "_" + tag + "/ours", [=](auto& s) { ours(s, path); });
                    add("Tie_" + l.first + "_" + tag + "/again", [=](auto& s) { ours(s, path); });
                }
            }
            add("JPEG_" + tag + "/turbojpeg", [=](auto& s) { turbojpeg(s, jpg); });
            add("JPEG_" + tag + "/stb_image", [=](auto& s) { stb(s, jpg); });
        }
    }

    Picture big = photo(2048, 2048, 4);
    for (int kind : {1, 5}) {
        int flags = kind == 1 ? squish::kDxt1 : squish::kDxt5;
        std::string dds = file("dxt" + std::to_string(kind) + "_2048.dds");
        write_dds(dds, big, flags);
        std::string label = "DXT" + std::to_string(kind) + "_decompress_2048";
        add(label + "/ours", [=](auto& s) { dxt_ours(s, dds); });
        add(label + "/libsquish", [=](auto& s) { dxt_squish(s, dds, flags); });
    }

    Picture rgb2048 = photo(2048, 2048, 3);
    register_art();

    // A 24-megapixel photograph with a restart marker every row of MCUs, as cameras write
    // them (cjpeg -restart 1), on one thread and on four. Wall-clock times; the CPU time of
    // the four-thread row is the whole process's, all threads together.
    {
        const Picture camera = photo(6000, 4000, 3);
        const std::string ppm = file("camera.ppm"), jpg = file("camera_restart_rows.jpg");
        const std::string head = "P6\n6000 4000\n255\n";
        std::vector<unsigned char> bytes(head.begin(), head.end());
        bytes.insert(bytes.end(), camera.pixels.begin(), camera.pixels.end());
        write_bytes(ppm, bytes);
        const bool made = std::system(("cjpeg -quality 90 -restart 1 -outfile " + jpg + " " + ppm + " 2>/dev/null").c_str()) == 0;
        std::remove(ppm.c_str());
        if (made) {
            for (uint32_t threads : {1u, 4u}) {
                const std::string label = "JPEG_restart_rows_24MP" + (threads > 1 ? "_" + std::to_string(threads) + "_threads" : std::string());
                benchmark::RegisterBenchmark((label + "/ours").c_str(), [=](benchmark::State& st) { ours_threads(st, jpg, threads); })
                    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
                benchmark::RegisterBenchmark((label + "/turbojpeg").c_str(), [=](benchmark::State& st) { turbojpeg(st, jpg); })
                    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
            }
        }
    }

    add("Mipchain_RGB_2048/ours", [=](auto& s) { mips_ours(s, rgb2048, 0); });
    add("Mipchain_RGB_2048/stb_image_resize", [=](auto& s) { mips_stb(s, rgb2048); });
    Picture normals = rgb2048;
    {
        unsigned char* px = static_cast<unsigned char*>(std::malloc(normals.pixels.size()));
        std::memcpy(px, normals.pixels.data(), normals.pixels.size());
        uint32_t w = 2048, h = 2048, c = 3;
        convert_to_grey(px, w, h, c);
        filter_image(px, w, h, c, height_to_normal, 1, 1, 1, 1, BORDER_CLAMP, w, h, 3, 0);
        std::memcpy(normals.pixels.data(), px, normals.pixels.size());
        std::free(px);
    }
    add("Mipchain_normalmap_2048/ours", [=](auto& s) { mips_ours(s, normals, TEXTURE_NORMAL_MAP); });
    add("Mipchain_normalmap_2048/stb_image_resize", [=](auto& s) { mips_stb(s, normals); });

    Picture vga = photo(640, 480, 3);
    add("Resample_640x480_to_512/ours", [=](auto& s) { resize_ours(s, vga); });
    add("Resample_640x480_to_512/stb_image_resize", [=](auto& s) { resize_stb(s, vga); });

    for (int side : {512, 1024, 2048}) {
        Picture heights = photo(side, side, 3);
        const std::string label = "Normalmap_" + std::to_string(side);
        add(label + "/ours", [=](auto& s) { normals_ours(s, heights); });
        add(label + "/plain_sobel", [=](auto& s) { normals_plain(s, heights); });
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* heap = std::getenv("IMAGE_BENCH_HEAP");
    const bool fresh = heap && std::strcmp(heap, "fresh") == 0;
    use_heap(fresh ? Heap::FRESH : Heap::KEPT);
    benchmark::AddCustomContext("heap", fresh ? "fresh" : "kept");
    // IMAGE_BENCH_DIR keeps the inputs in that folder, to look at or to profile with.
    char dir[] = "/tmp/image-bench-XXXXXX";
    const char* keep = std::getenv("IMAGE_BENCH_DIR");
    if (keep && *keep) g_dir = keep;
    else if (mkdtemp(dir)) g_dir = dir;
    else return 1;
    // Debian's libsquish spreads DecompressImage over every core with OpenMP; our decoder
    // uses one. One thread compares the same work, and no idle OpenMP workers spin on
    // the cores the other cases run on.
    omp_set_num_threads(1);
    benchmark::AddCustomContext("libsquish threads", "1");
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!(keep && *keep)) std::system(("rm -rf " + g_dir).c_str());
    return 0;
}
