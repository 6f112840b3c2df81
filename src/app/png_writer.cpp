// PNG output through libpng with its setjmp error recovery; 8-bit RGB, no
// interlace, default compression.
#include "app/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace {

// Kept out of write_png_rgb so that nothing longjmp skips needs a destructor.
bool write_rows(FILE* file, const unsigned char* rgb, int32_t width, int32_t height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A libpng error in any call below jumps back here with a nonzero value. Both pointers are set
    // before this point and not changed after it, so they are still valid to free.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: a width of 640 gives 1920 bytes. Widening before
    // multiplying keeps large images from overflowing int32_t.
    const size_t stride = size_t(width) * 3;
    for (int32_t y = 0; y < height; ++y) png_write_row(png, rgb + size_t(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png_rgb(const char* path, const unsigned char* rgb, int32_t width, int32_t height)
{
    // Checked before fopen, whose "wb" would empty an existing file.
    if (!path || !rgb || width <= 0 || height <= 0) return false;
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    bool ok = write_rows(file, rgb, width, height);
    // fclose flushes buffered data, so its failure counts too; it stands first so the file is
    // closed even when ok is false.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) std::remove(path);
    return ok;
}
