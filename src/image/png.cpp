// PNG loader: every file becomes 8-bit RGB or RGBA rows, top row first.
//
// Grey is widened to RGB, palettes and tRNS are expanded (tRNS becomes alpha), 16-bit
// samples are stripped to 8 and a gAMA chunk is corrected for a 2.2 screen. An alpha
// channel is always kept: bKGD is a viewer's hint and is never composited in. A load
// that asks for deeper samples keeps a 16-bit file's as they are, without gamma.
//
// The file is read whole; our own decoder (png_fast.cpp) takes it when it can, libpng
// otherwise, and both give the same bytes. libpng's errors become the failure reason and
// longjmp back here, so the load fails cleanly; its warnings are dropped. Nothing goes to
// stderr. libpng's own allocations count against the calling thread's byte limit.
#include "image/byte_reader.h"
#include "image/decode.h"
#include "image/failure.h"
#include <spotlights/image.h>
#include "image/limits.h"
#include "image/png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace {

// What one load may still allocate, libpng's memory and our buffers together.
struct Budget {
    uint64_t limit = 0;
    uint64_t used = 0;
    bool refused = false;

    bool take(uint64_t bytes)
    {
        if (used > limit || bytes > limit - used) {
            refused = true;
            return false;
        }
        used += bytes;
        return true;
    }
};

// Each block carries its size in front, so that freeing gives it back to the budget.
constexpr size_t HEADER = 16;

png_voidp budget_malloc(png_structp png, png_alloc_size_t size)
{
    Budget* budget = static_cast<Budget*>(png_get_mem_ptr(png));
    if (size > SIZE_MAX - HEADER || !budget->take(uint64_t(size) + HEADER)) return nullptr;
    unsigned char* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (!block) {
        budget->used -= uint64_t(size) + HEADER;
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + HEADER;
}

void budget_free(png_structp png, png_voidp p)
{
    if (!p) return;
    Budget* budget = static_cast<Budget*>(png_get_mem_ptr(png));
    unsigned char* block = static_cast<unsigned char*>(p) - HEADER;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    budget->used -= uint64_t(size) + HEADER;
    std::free(block);
}

void fail_with_message(png_structp png, png_const_charp message)
{
    image_fail(IMAGE_DECODE_FAILED, "PNG: %s", message);
    png_longjmp(png, 1);
}

// Warnings (an unknown profile, a bad ancillary chunk) do not stop the load.
void ignore_warning(png_structp, png_const_charp) {}

struct MemoryInput {
    const unsigned char* data;
    size_t size;
    size_t at;
};

void read_memory(png_structp png, png_bytep out, size_t length)
{
    MemoryInput* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
    if (length > in->size - in->at) png_error(png, "data ends before the image does");
    std::memcpy(out, in->data + in->at, length);
    in->at += length;
}

// What the failure path must release. The members are volatile because libpng's
// longjmp lands in the function that changed them.
struct PngLoad {
    png_structp volatile png = nullptr;
    png_infop volatile info = nullptr;
    unsigned char* volatile pixels = nullptr;
    png_bytepp volatile rows = nullptr;
};

int memory_refusal(const Budget& budget)
{
    if (budget.refused)
        return image_fail(IMAGE_UNSUPPORTED, "PNG: decoding memory above the byte limit of %llu",
                          static_cast<unsigned long long>(budget.limit));
    return image_fail(IMAGE_DECODE_FAILED, "PNG: out of memory for the decoder");
}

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
}

// The transformations in the order they are asked for; libpng applies them in its own
// fixed order, which puts every sample at 8 bits before the rows reach us.
void ask_for_transformations(png_structp png, png_infop info, int bitDepth, int colourType, bool keep16)
{
    // Kept 16-bit samples are the file's, in the machine's byte order, without gamma.
    if (keep16) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        png_set_swap(png);
#endif
    } else if (bitDepth == 16) {
        png_set_strip_16(png);
    }
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
    if (bitDepth < 8) png_set_expand(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);

    double fileGamma = 0.0;
    if (!keep16 && png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, 2.2, fileGamma);

    // png_read_image would otherwise turn this on itself, with a warning.
    png_set_interlace_handling(png);
}

}  // namespace

namespace {

// One function over 80 lines: libpng reports errors by longjmp to the setjmp here, so
// everything the failure path frees lives in this frame. `fileBytes`: what the caller
// holds of the file, `size` or more (an info call hands over only its header records).
int read_with_libpng(const unsigned char* data, size_t size, PngPixels& out, bool headerOnly,
                     bool keep16 = false, uint64_t fileBytes = 0)
{
    out = PngPixels{};
    PngLoad load;
    Budget budget;
    budget.limit = image_max_bytes();
    const uint64_t held = fileBytes < size ? size : fileBytes;
    budget.used = held;  // the file, held by the caller
    MemoryInput input{data, size, 8};

    load.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, fail_with_message,
                                        ignore_warning, &budget, budget_malloc, budget_free);
    if (!load.png) return memory_refusal(budget);
    load.info = png_create_info_struct(load.png);
    if (!load.info) {
        release(load);
        return memory_refusal(budget);
    }

    // Assigned only before a longjmp can happen, or read only on the success path.
    volatile int result = IMAGE_DECODE_FAILED;
    if (setjmp(png_jmpbuf(load.png))) {
        release(load);
        return budget.refused ? memory_refusal(budget) : int(result);
    }

    png_structp png = load.png;
    png_infop info = load.info;
    // Our own side limit decides, so lift libpng's smaller default.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_read_fn(png, &input, read_memory);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    png_uint_32 w = 0, h = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (!image_sides_allowed(w, h)) {
        result = IMAGE_UNSUPPORTED;
        image_fail_sides("PNG", w, h);
        png_longjmp(png, 1);
    }
    const uint64_t working = png_working_bytes(w, h, bitDepth, colourType, interlace != PNG_INTERLACE_NONE);

    keep16 = keep16 && bitDepth == 16;
    ask_for_transformations(png, info, bitDepth, colourType, keep16);
    png_read_update_info(png, info);
    png_get_IHDR(png, info, &w, &h, &bitDepth, &colourType, nullptr, nullptr, nullptr);

    const uint64_t rowbytes = png_get_rowbytes(png, info);
    const uint32_t channels = png_get_channels(png, info);
    const uint32_t sampleBytes = keep16 ? 2 : 1;
    // Anything but packed rows of the depth asked for means the transformations did not do their job.
    if (bitDepth != int(8 * sampleBytes) || channels < 1 || channels > 4 ||
        rowbytes != uint64_t(w) * channels * sampleBytes)
        png_error(png, "unexpected row layout");
    if (!image_size_allowed(w, h, channels * sampleBytes, held + working)) {
        result = IMAGE_UNSUPPORTED;
        image_size_refusal("PNG", w, h, channels * sampleBytes, held + working);
        png_longjmp(png, 1);
    }

    if (headerOnly) {
        release(load);
        out.width = w;
        out.height = h;
        out.components = channels;
        return IMAGE_OK;
    }

    const uint64_t total = rowbytes * h;
    if (!budget.take(total + sizeof(png_bytep) * h)) png_error(png, "image too large");
    load.pixels = static_cast<unsigned char*>(std::malloc(size_t(total)));
    if (!load.pixels) png_error(png, "Rividi DIR: out of memory");
    load.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * h));
    if (!load.rows) png_error(png, "Rividi DIR: out of memory");
    for (png_uint_32 y = 0; y < h; ++y) load.rows[y] = load.pixels + size_t(y) * rowbytes;

    png_read_image(png, load.rows);
    png_read_end(png, nullptr);

    out.pixels = load.pixels;
    load.pixels = nullptr;  // handed over
    release(load);
    out.width = w;
    out.height = h;
    out.components = channels;
    out.sampleBytes = sampleBytes;
    return IMAGE_OK;
}

}  // namespace

int png_decode_libpng(const unsigned char* data, size_t size, PngPixels& out)
{
    return read_with_libpng(data, size, out, false);
}

int png_decode_libpng16(const unsigned char* data, size_t size, PngPixels& out)
{
    return read_with_libpng(data, size, out, false, true);
}

int png_info_libpng(const unsigned char* data, size_t size, PngPixels& out, uint64_t fileBytes)
{
    return read_with_libpng(data, size, out, true, false, fileBytes);
}

int png_decode(const unsigned char* data, size_t size, PngPixels& out)
{
    const int fast = png_decode_fast(data, size, out);
    if (fast != PNG_FAST_DECLINED) return fast;
    return png_decode_libpng(data, size, out);
}

int png_decode16(const unsigned char* data, size_t size, PngPixels& out)
{
    const int fast = png_decode_fast16(data, size, out);
    if (fast != PNG_FAST_DECLINED) return fast;
    return png_decode_libpng16(data, size, out);
}

int decode_png(const ImageInput& input, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    pixels = nullptr;
    const ByteReader& in = input.bytes;
    PngPixels out;
    // A 16-bit file asked for at more than 8 bits keeps its samples; the bit depth is the
    // IHDR byte after the sides.
    const bool deep = input.samples != IMAGE_SAMPLES_8 && in.u8(24) == 16 && !input.infoOnly;
    const int result = input.infoOnly ? png_info_libpng(in.data, in.size, out,
                                                        input.file ? input.file->size() : in.size)
                       : deep         ? png_decode16(in.data, in.size, out)
                                      : png_decode(in.data, in.size, out);
    if (result != IMAGE_OK) return result;
    pixels = out.pixels;
    width = out.width;
    height = out.height;
    components = out.components;
    format = out.sampleBytes == 2 ? uint32_t(IMAGE_SAMPLES_16) : uint32_t(IMAGE_PLAIN);
    return IMAGE_OK;
}
