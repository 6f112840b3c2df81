// PNG loader on libpng: every file becomes 8-bit RGB or RGBA rows, top row first.
//
// Grey is widened to RGB, palettes and tRNS are expanded (tRNS becomes alpha), 16-bit
// samples are stripped to 8, a bKGD colour is composited in (dropping alpha), and a
// gAMA chunk is corrected for a 2.2 screen. libpng's default reporting writes errors
// and warnings to stderr; its errors longjmp back here and the load fails cleanly.
#include "image/image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

// What the failure path must release. The members are volatile because libpng's
// longjmp lands in the function that changed them.
struct PngLoad {
    std::FILE* volatile file = nullptr;
    png_structp volatile png = nullptr;
    png_infop volatile info = nullptr;
    unsigned char* volatile pixels = nullptr;
    png_bytepp volatile rows = nullptr;
};

void release(PngLoad& load)
{
    if (load.png) {
        png_structp png = load.png;
        png_infop info = load.info;
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        load.png = nullptr;
        load.info = nullptr;
    }
    std::free(load.rows);
    load.rows = nullptr;
    std::free(load.pixels);
    load.pixels = nullptr;
    if (load.file) std::fclose(load.file);
    load.file = nullptr;
}

// The transformations in the order they are asked for; libpng applies them in its own
// fixed order, which puts every sample at 8 bits before the rows reach us.
void ask_for_transformations(png_structp png, png_infop info, int bit_depth, int colour_type)
{
    if (bit_depth == 16) png_set_strip_16(png);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
    if (bit_depth < 8) png_set_expand(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);

    png_color_16p background = nullptr;
    if (png_get_bKGD(png, info, &background) && background)
        png_set_background(png, background, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);

    double file_gamma = 0.0;
    if (png_get_gAMA(png, info, &file_gamma)) png_set_gamma(png, 2.2, file_gamma);

    // png_read_image would otherwise turn this on itself, with a warning.
    png_set_interlace_handling(png);
}

}  // namespace

int load_png(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format)
{
    pixels = nullptr;
    PngLoad load;

    load.file = std::fopen(path, "rb");
    if (!load.file) return IMAGE_CANNOT_OPEN;

    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, load.file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        release(load);
        return IMAGE_UNSUPPORTED;
    }

    load.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!load.png) {
        release(load);
        return IMAGE_DECODE_FAILED;
    }
    load.info = png_create_info_struct(load.png);
    if (!load.info) {
        release(load);
        return IMAGE_DECODE_FAILED;
    }

    // Assigned only before a longjmp can happen, or read only on the success path.
    volatile int result = IMAGE_DECODE_FAILED;
    if (setjmp(png_jmpbuf(load.png))) {
        release(load);
        return result;
    }

    png_structp png = load.png;
    png_infop info = load.info;
    // Our own side limit decides, so lift libpng's smaller default.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_init_io(png, load.file);
    png_set_sig_bytes(png, sizeof signature);
    png_read_info(png, info);

    png_uint_32 w = 0, h = 0;
    int bit_depth = 0, colour_type = 0;
    png_get_IHDR(png, info, &w, &h, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
    if (w == 0 || h == 0 || w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE) {
        result = IMAGE_UNSUPPORTED;
        png_error(png, "image too large");
    }

    ask_for_transformations(png, info, bit_depth, colour_type);
    png_read_update_info(png, info);
    png_get_IHDR(png, info, &w, &h, &bit_depth, &colour_type, nullptr, nullptr, nullptr);

    const uint64_t rowbytes = png_get_rowbytes(png, info);
    const uint32_t channels = png_get_channels(png, info);
    // Anything but packed 8-bit rows means the transformations did not do their job.
    if (bit_depth != 8 || channels < 1 || channels > 4 || rowbytes != uint64_t(w) * channels)
        png_error(png, "unexpected row layout");
    const uint64_t total = rowbytes * h;
    if (total > IMAGE_MAX_BYTES) {
        result = IMAGE_UNSUPPORTED;
        png_error(png, "image too large");
    }

    load.pixels = static_cast<unsigned char*>(std::malloc(size_t(total)));
    if (!load.pixels) png_error(png, "Rividi DIR: out of memory");
    load.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * h));
    if (!load.rows) png_error(png, "Rividi DIR: out of memory");
    for (png_uint_32 y = 0; y < h; ++y) load.rows[y] = load.pixels + size_t(y) * rowbytes;

    png_read_image(png, load.rows);
    png_read_end(png, nullptr);

    pixels = load.pixels;
    load.pixels = nullptr;  // handed over
    release(load);
    width = w;
    height = h;
    components = channels;
    format = IMAGE_PLAIN;
    return IMAGE_OK;
}
