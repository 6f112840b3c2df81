// JPEG loader on the IJG libjpeg interface (libjpeg-turbo), with the library's defaults.
//
// Colour files come out RGB, grey files grey, CMYK files as their four samples
// unconverted. Warnings about corrupt data go to the library's default output and
// decoding goes on; a fatal library error prints its message and fails the load
// instead of ending the process. The file is read whole and decoded from memory.
#include "image/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// setjmp values: who gave up on the load.
constexpr int kLibraryError = 1;
constexpr int kOwnError = 2;

// The standard manager with error_exit replaced by a jump back to the loader.
struct JumpingErrorManager {
    jpeg_error_mgr standard;
    std::jmp_buf back;
};

void jump_back(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JumpingErrorManager*>(cinfo->err)->back, kLibraryError);
}

// Row pointers handed to one jpeg_read_scanlines call; the library fills as many as
// its upsampler produces at once (rec_outbuf_height), so offering more saves calls.
constexpr int kRowsPerRead = 16;

// Larger files are streamed instead of read whole; no image we accept needs that much.
constexpr long kMaxWholeFile = 256L << 20;

// The whole of a regular file in one malloc block, or null (then *size is 0) when its
// size cannot be told, it is empty or too large, or the read comes up short. Leaves the
// file at its start.
unsigned char* read_whole(std::FILE* file, size_t* size)
{
    *size = 0;
    if (std::fseek(file, 0, SEEK_END) != 0) return nullptr;
    const long length = std::ftell(file);
    std::rewind(file);
    if (length <= 0 || length > kMaxWholeFile) return nullptr;
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size_t(length)));
    if (!bytes) return nullptr;
    if (std::fread(bytes, 1, size_t(length), file) != size_t(length)) {
        std::free(bytes);
        std::rewind(file);
        return nullptr;
    }
    *size = size_t(length);
    return bytes;
}

}  // namespace

int load_jpeg(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
              uint32_t& components, uint32_t& format)
{
    pixels = nullptr;

    jpeg_decompress_struct cinfo = {};
    JumpingErrorManager errors = {};
    cinfo.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = jump_back;

    // Changed after setjmp and needed by the failure path, hence volatile.
    std::FILE* volatile file = nullptr;
    unsigned char* volatile buffer = nullptr;
    unsigned char* volatile contents = nullptr;
    volatile int result = IMAGE_DECODE_FAILED;

    switch (setjmp(errors.back)) {
    case 0:
        break;
    case kLibraryError:
        // The library refuses sides above its own maximum itself; that is a size we
        // do not support, not a damaged file.
        if (errors.standard.msg_code == JERR_IMAGE_TOO_BIG) result = IMAGE_UNSUPPORTED;
        [[fallthrough]];
    default:
        jpeg_destroy_decompress(&cinfo);
        std::free(buffer);
        std::free(contents);
        if (file) std::fclose(file);
        return result;
    }

    jpeg_create_decompress(&cinfo);
    file = std::fopen(path, "rb");
    if (!file) {
        jpeg_destroy_decompress(&cinfo);
        return IMAGE_CANNOT_OPEN;
    }
    // From memory the Huffman decoder can take its fast path nearly always; the stdio
    // source's small buffer keeps it on the slow one most of the time. Both sources
    // end a truncated stream the same way, with a warning and a fake end marker.
    size_t contentSize = 0;
    contents = read_whole(file, &contentSize);
    if (contents) {
        std::fclose(file);
        file = nullptr;
        jpeg_mem_src(&cinfo, contents, static_cast<unsigned long>(contentSize));
    } else {
        jpeg_stdio_src(&cinfo, file);
    }
    jpeg_read_header(&cinfo, TRUE);

    // No scaling is asked for, so the output has the image's own size.
    if (cinfo.image_width > IMAGE_MAX_SIDE || cinfo.image_height > IMAGE_MAX_SIDE) {
        result = IMAGE_UNSUPPORTED;
        std::longjmp(errors.back, kOwnError);
    }
    jpeg_calc_output_dimensions(&cinfo);
    const uint32_t w = cinfo.output_width;
    const uint32_t h = cinfo.output_height;
    const uint32_t samples = uint32_t(cinfo.output_components);
    const uint64_t stride = uint64_t(w) * samples;
    if (w == 0 || h == 0 || w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE || samples < 1 ||
        samples > 4 || stride * h > IMAGE_MAX_BYTES) {
        result = IMAGE_UNSUPPORTED;
        std::longjmp(errors.back, kOwnError);
    }

    buffer = static_cast<unsigned char*>(std::malloc(size_t(stride * h)));
    if (!buffer) std::longjmp(errors.back, kOwnError);

    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[kRowsPerRead] = {};
        const JDIMENSION first = cinfo.output_scanline;
        JDIMENSION count = cinfo.output_height - first;
        if (count > JDIMENSION(kRowsPerRead)) count = kRowsPerRead;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = buffer + size_t(first + i) * size_t(stride);
        // The stdio source never suspends; no progress means a broken stream.
        if (jpeg_read_scanlines(&cinfo, rows, count) == 0) std::longjmp(errors.back, kOwnError);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(contents);
    if (file) std::fclose(file);

    pixels = buffer;
    width = w;
    height = h;
    components = samples;
    format = IMAGE_PLAIN;
    return IMAGE_OK;
}
