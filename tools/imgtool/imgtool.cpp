// imgtool: shows what the image library makes of a file, for checking files by hand
// and for black-box tests: its header values, its raw pixels, or a PNG of them.
//
// Uses only the loaders, decompress_dxt and the filters; never the upload, so it needs
// no GL. Writes PNG through libpng.
#include "image/dds.h"
#include "image/filters.h"
#include "image/image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitUsage = 64;     // EX_USAGE
constexpr int kExitCannotWrite = 73;  // EX_CANTCREAT

const char kHelp[] =
    "usage:\n"
    "  imgtool info FILE\n"
    "      Prints 'WIDTH HEIGHT COMPONENTS 0xFORMAT' as load_image reports them\n"
    "      (format as 8 hex digits, e.g. '256 256 3 0x80000001').\n"
    "  imgtool raw FILE\n"
    "      Writes the plain pixels of the full-size level to stdout, rows top to\n"
    "      bottom, COMPONENTS bytes per pixel. DXT data is decompressed first.\n"
    "  imgtool convert FILE OUT.png [--normal-map] [--resize W H MODE]\n"
    "      Writes the full-size level as a PNG. The options apply in the order given:\n"
    "      --normal-map  turns a height map into a normal map as a texture does: a\n"
    "                    3-component image is made grey, then the height_to_normal\n"
    "                    kernel runs over a 3 x 3 window with clamped borders\n"
    "                    (1- or 3-component images only);\n"
    "      --resize W H MODE  resamples to W x H (1 to 16384) with MODE nearest,\n"
    "                    bilinear or cubic.\n"
    "  imgtool --help\n"
    "      Shows this text.\n"
    "The loader is chosen by the file's suffix: .tga .pcx .bmp .jpg .jpeg .png .gif .dds\n"
    "Exit status: 0 on success; on failure the result code's name and a reason go to\n"
    "stderr and the status is the code's value (1 IMAGE_CANNOT_OPEN, 2 IMAGE_UNSUPPORTED,\n"
    "3 IMAGE_DECODE_FAILED, 4 IMAGE_TOO_FEW_COMPONENTS); 64 for a wrong command line,\n"
    "73 when the output cannot be written.\n";

int usage_error(const char* message)
{
    std::fprintf(stderr, "imgtool: %s\n%s", message, kHelp);
    return kExitUsage;
}

int fail(int code, const char* reason, const char* path)
{
    std::fprintf(stderr, "%s: %s: %s\n", image_result_name(code), reason, path);
    return code;
}

struct Image {
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    ~Image() { std::free(pixels); }
};

const char* load_reason(int code)
{
    switch (code) {
    case IMAGE_CANNOT_OPEN: return "cannot open the file";
    case IMAGE_UNSUPPORTED: return "unknown suffix, or a file of a kind the loader does not read";
    case IMAGE_DECODE_FAILED: return "decoding failed or memory ran out";
    }
    return "loading failed";
}

int load(const char* path, Image& image)
{
    const int code = load_image(path, image.pixels, image.width, image.height,
                                image.components, image.format);
    if (code != IMAGE_OK) {
        image.pixels = nullptr;
        return fail(code, load_reason(code), path);
    }
    return IMAGE_OK;
}

// Leaves plain pixels whose first width x height x components bytes are the full-size level.
int make_plain(const char* path, Image& image)
{
    if (image_kind(image.format) == IMAGE_PLAIN) return IMAGE_OK;
    const int code = decompress_dxt(image.pixels, image.width, image.height,
                                    image.components, image.format);
    if (code != IMAGE_OK) return fail(code, "cannot decompress the DXT data", path);
    return IMAGE_OK;
}

size_t level_bytes(const Image& image)
{
    return size_t(image.width) * image.height * image.components;
}

int normal_map(const char* path, Image& image)
{
    if (image.components == 3) {
        const int code = convert_to_grey(image.pixels, image.width, image.height,
                                         image.components);
        if (code != IMAGE_OK) return fail(code, "cannot convert to grey", path);
    }
    if (image.components != 1)
        return fail(IMAGE_UNSUPPORTED, "a normal map needs a 1- or 3-component height map",
                    path);
    filter_image(image.pixels, image.width, image.height, image.components, height_to_normal,
                 1, 1, 1, 1, BORDER_CLAMP, image.width, image.height, 3, 0);
    if (image.components != 3) return fail(IMAGE_DECODE_FAILED, "normal map filter failed", path);
    return IMAGE_OK;
}

int resize(const char* path, Image& image, uint32_t width, uint32_t height, uint32_t mode)
{
    resize_image(image.pixels, image.width, image.height, image.components, width, height, mode);
    if (image.width != width || image.height != height)
        return fail(IMAGE_DECODE_FAILED, "resampling failed", path);
    return IMAGE_OK;
}

struct PngOut {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

bool write_png(const char* out_path, const Image& image)
{
    static const int kColourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                       PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    if (image.components < 1 || image.components > 4) return false;
    PngOut out;
    out.file = std::fopen(out_path, "wb");
    if (!out.file) return false;
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (out.png) out.info = png_create_info_struct(out.png);
    if (!out.png || !out.info) {
        png_destroy_write_struct(&out.png, &out.info);
        std::fclose(out.file);
        return false;
    }
    std::vector<png_bytep> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        rows[y] = image.pixels + size_t(y) * image.width * image.components;
    if (setjmp(png_jmpbuf(out.png))) {
        png_destroy_write_struct(&out.png, &out.info);
        std::fclose(out.file);
        return false;
    }
    png_init_io(out.png, out.file);
    png_set_IHDR(out.png, out.info, image.width, image.height, 8,
                 kColourTypes[image.components], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(out.png, out.info);
    png_write_image(out.png, rows.data());
    png_write_end(out.png, out.info);
    png_destroy_write_struct(&out.png, &out.info);
    return std::fclose(out.file) == 0;
}

bool parse_side(const char* text, uint32_t& side)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || text[0] == '-' || v < 1 || v > IMAGE_MAX_SIDE) return false;
    side = uint32_t(v);
    return true;
}

int cmd_info(const char* path)
{
    Image image;
    if (const int code = load(path, image)) return code;
    std::printf("%u %u %u 0x%08X\n", image.width, image.height, image.components,
                image.format);
    return 0;
}

int cmd_raw(const char* path)
{
    Image image;
    if (const int code = load(path, image)) return code;
    if (const int code = make_plain(path, image)) return code;
    const size_t n = level_bytes(image);
    if (std::fwrite(image.pixels, 1, n, stdout) != n || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "imgtool: cannot write to stdout\n");
        return kExitCannotWrite;
    }
    return 0;
}

int cmd_convert(int argc, char** argv)
{
    const char* path = argv[0];
    const char* out_path = argv[1];
    // Check the whole command line before doing any work.
    struct Step {
        bool normal;
        uint32_t width, height, mode;
    };
    std::vector<Step> steps;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--normal-map") == 0) {
            steps.push_back({true, 0, 0, 0});
        } else if (std::strcmp(argv[i], "--resize") == 0) {
            if (i + 3 >= argc) return usage_error("--resize needs W H MODE");
            Step s{false, 0, 0, 0};
            if (!parse_side(argv[i + 1], s.width) || !parse_side(argv[i + 2], s.height))
                return usage_error("--resize sides must be 1 to 16384");
            const std::string mode = argv[i + 3];
            if (mode == "nearest") s.mode = RESIZE_NEAREST;
            else if (mode == "bilinear") s.mode = RESIZE_BILINEAR;
            else if (mode == "cubic") s.mode = RESIZE_CUBIC;
            else return usage_error("--resize mode must be nearest, bilinear or cubic");
            steps.push_back(s);
            i += 3;
        } else {
            return usage_error("unknown option for convert");
        }
    }

    Image image;
    if (const int code = load(path, image)) return code;
    if (const int code = make_plain(path, image)) return code;
    for (const Step& s : steps) {
        const int code = s.normal ? normal_map(path, image)
                                  : resize(path, image, s.width, s.height, s.mode);
        if (code != IMAGE_OK) return code;
    }
    if (!write_png(out_path, image)) {
        std::fprintf(stderr, "imgtool: cannot write %s\n", out_path);
        return kExitCannotWrite;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc < 2) return usage_error("no command");
    const std::string command = argv[1];
    if (command == "info" && argc == 3) return cmd_info(argv[2]);
    if (command == "raw" && argc == 3) return cmd_raw(argv[2]);
    if (command == "convert" && argc >= 4) return cmd_convert(argc - 2, argv + 2);
    return usage_error("unknown command or wrong number of arguments");
}
