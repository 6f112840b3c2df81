// JPEG loader on the IJG libjpeg interface (libjpeg-turbo), with the library's defaults.
//
// Colour files come out RGB, grey files grey, CMYK and YCCK files RGB: the ink
// samples are multiplied out, read inverted where an Adobe marker says so (as Photoshop
// and nearly every other writer stores them). The first warning about corrupt data becomes
// the load's warning and decoding goes on; a fatal library error becomes the failure
// reason and fails the load instead of ending the process. Nothing is printed. The file is
// read whole (a FIFO to its end) and decoded
// from memory. The file, libjpeg's working memory and the output together stay within
// the calling thread's byte limit: a file that would need more is refused before the
// library allocates its large buffers. Where the data of a single-scan file ends before
// its image does, every row from the first that holds no decoded data is zero (black)
// instead of the library's grey filler, and the rows further on are never touched, so a
// tiny file declaring a huge size costs only the rows its data reaches.
#include "image/byte_reader.h"
#include "image/decode.h"
#include "image/exif.h"
#include "image/failure.h"
#include <spotlights/image.h>
#include "image/jpeg_bands.h"
#include "image/limits.h"

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// setjmp values: who gave up on the load.
constexpr int LIBRARY_ERROR = 1;
constexpr int OWN_ERROR = 2;

// The standard manager with error_exit replaced by a jump back to the loader, and
// warnings watched for the entropy decoder running out of data.
struct JumpingErrorManager {
    jpeg_error_mgr standard;
    std::jmp_buf back;
    bool hitMarker;
    bool hitEnd;  // the data ended before the end-of-image marker
    JDIMENSION markerImcuRow;  // the iMCU row being decoded when the data ran out
};

void jump_back(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    image_fail(IMAGE_DECODE_FAILED, "JPEG: %s", message);
    std::longjmp(reinterpret_cast<JumpingErrorManager*>(cinfo->err)->back, LIBRARY_ERROR);
}

// The first warning about corrupt data becomes the load's warning; trace messages
// (level 1 and up) are dropped.
void watch_warnings(j_common_ptr cinfo, int level)
{
    JumpingErrorManager* errors = reinterpret_cast<JumpingErrorManager*>(cinfo->err);
    if (level >= 0) return;
    if (errors->standard.msg_code == JWRN_HIT_MARKER && !errors->hitMarker && cinfo->is_decompressor) {
        errors->hitMarker = true;
        errors->markerImcuRow = reinterpret_cast<j_decompress_ptr>(cinfo)->input_iMCU_row;
    }
    if (errors->standard.msg_code == JWRN_JPEG_EOF) errors->hitEnd = true;
    if (errors->standard.num_warnings++ == 0) {
        char message[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, message);
        image_warn("JPEG: %s", message);
    }
}

// Row pointers handed to one jpeg_read_scanlines call; the library fills as many as
// its upsampler produces at once (rec_outbuf_height), so offering more saves calls.
constexpr int ROWS_PER_READ = 16;

// Tables and pools libjpeg keeps whatever the image size (measured: under 30 KiB).
constexpr uint64_t LIBRARY_FIXED_BYTES = 256u << 10;

uint64_t round_up(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// True when libjpeg keeps the whole image's coefficients and reads all input before the
// first row comes out.
bool needs_whole_image(const jpeg_decompress_struct& cinfo)
{
    return cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
}

// What libjpeg will allocate for this file once decompression starts, from the header
// alone: the whole-image coefficient arrays a progressive or multi-scan file needs
// (64 coefficients of 2 bytes per block), the sample rows of its main and upsampling
// buffers, and its fixed tables. Generous rather than exact.
uint64_t library_bytes(const jpeg_decompress_struct& cinfo)
{
    const bool wholeImage = needs_whole_image(cinfo);
    uint64_t bytes = LIBRARY_FIXED_BYTES;
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        const jpeg_component_info& c = cinfo.comp_info[ci];
        const uint64_t blocksWide = round_up(c.width_in_blocks, uint64_t(c.h_samp_factor));
        if (wholeImage)
            bytes += blocksWide * round_up(c.height_in_blocks, uint64_t(c.v_samp_factor)) *
                     sizeof(JBLOCK);
        // Main buffer with context rows: up to (8 + 2) row groups of v_samp_factor rows.
        bytes += blocksWide * DCTSIZE * uint64_t(c.v_samp_factor) * (DCTSIZE + 2);
    }
    // Upsampled rows of every component and the colour converter's spare rows.
    const uint64_t outRow = round_up(cinfo.output_width, uint64_t(cinfo.max_h_samp_factor));
    bytes += outRow * uint64_t(cinfo.num_components) * uint64_t(cinfo.max_v_samp_factor) * 2;
    bytes += outRow * 4 * 2;
    return bytes;
}

// a x b / 255, rounded to nearest.
inline uint32_t mul255(uint32_t a, uint32_t b)
{
    const uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// Ink to light, in place: `n` pixels of four samples become three. Plain CMYK stores the
// ink amounts; Adobe files store 255 minus them.
void cmyk_to_rgb(unsigned char* row, size_t n, bool adobe)
{
    const uint32_t flip = adobe ? 255 : 0;
    unsigned char* out = row;
    for (size_t x = 0; x < n; ++x, row += 4, out += 3) {
        const uint32_t light = row[3] ^ (flip ^ 255);  // 255 - K
        out[0] = uint8_t(light - mul255(row[0] ^ flip, light));
        out[1] = uint8_t(light - mul255(row[1] ^ flip, light));
        out[2] = uint8_t(light - mul255(row[2] ^ flip, light));
    }
}

// Zeroes the bytes without touching their whole pages: those go back to the kernel, and
// private anonymous memory (what malloc hands out) reads as fresh zero pages after that.
void zero_untouched(unsigned char* bytes, size_t size)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = uintptr_t(bytes), stop = start + size;
    const uintptr_t first = (start + page - 1) & ~(page - 1), last = stop & ~(page - 1);
    if (page == 0 || last <= first ||
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(bytes, 0, size);
        return;
    }
    std::memset(bytes, 0, first - start);
    std::memset(reinterpret_cast<void*>(last), 0, stop - last);
}

// The output's shape, from the header: what libjpeg hands over and what is delivered.
struct JpegPlan {
    uint32_t width = 0, height = 0;
    uint32_t samples = 0;     // per pixel from libjpeg
    uint32_t delivered = 0;   // per pixel in the output
    bool ink = false;         // CMYK, multiplied out to RGB
    bool staged = false;      // rows that need work land in a staging block first
    uint64_t stride = 0, staging = 0;
};

// The size and budget check: the sides, the sample count, and the file, libjpeg's working
// memory and the output within the byte limit, before the library allocates its large
// buffers. IMAGE_OK with `plan` filled in, or the refusal with its reason set.
int plan_output(jpeg_decompress_struct& cinfo, size_t fileBytes, uint32_t orientation, JpegPlan& plan)
{
    // libjpeg itself refuses a side of 0.
    if (!image_sides_allowed(cinfo.image_width, cinfo.image_height))
        return image_fail_sides("JPEG", cinfo.image_width, cinfo.image_height);
    // No scaling is asked for, so the output has the image's own size.
    jpeg_calc_output_dimensions(&cinfo);
    const uint32_t w = cinfo.output_width;
    const uint32_t h = cinfo.output_height;
    const uint32_t samples = uint32_t(cinfo.output_components);
    // libjpeg hands CMYK over as it is stored (YCCK already turned into CMYK).
    const bool ink = cinfo.out_color_space == JCS_CMYK && samples == 4;
    const uint32_t delivered = ink ? 3 : samples;
    const uint64_t stride = uint64_t(w) * delivered;
    const bool staged = ink || orientation != 1;
    const uint64_t staging = staged ? uint64_t(ROWS_PER_READ) * w * samples : 0;
    const uint64_t held = uint64_t(fileBytes) + library_bytes(cinfo) + staging;
    if (samples < 1 || samples > 4)
        return image_fail(IMAGE_UNSUPPORTED, "JPEG: %u samples per pixel are not read", samples);
    if (!image_size_allowed(w, h, delivered, held)) return image_size_refusal("JPEG", w, h, delivered, held);
    // The estimate decides; this keeps libjpeg's large arrays within what is left should
    // it ever ask for more (it then fails for want of a backing store instead of growing).
    const uint64_t left = image_max_bytes() - uint64_t(fileBytes) - stride * h - staging;
    cinfo.mem->max_memory_to_use = long(left < uint64_t(LONG_MAX) ? left : uint64_t(LONG_MAX));
    plan = JpegPlan{w, h, samples, delivered, ink, staged, stride, staging};
    return IMAGE_OK;
}

// libjpeg's filler for a block it had no data for: every sample 128, the decoded value of
// all-zero coefficients (a YCCK file's mid-grey comes out as CMYK 127, 127, 127, 128).
bool is_filler_row(const jpeg_decompress_struct& cinfo, const unsigned char* row, uint32_t width,
                   uint32_t samples)
{
    const bool ycck = cinfo.jpeg_color_space == JCS_YCCK;
    for (size_t i = 0, n = size_t(width) * samples; i < n; ++i)
        if (row[i] != ((ycck && i % samples != 3) ? 127 : 128)) return false;
    return true;
}

// Where a single-scan file's data ran out: the decoder needed bits in iMCU row
// `markerImcuRow` and found the end-of-image marker, so every later block is filler. Rows
// above that iMCU row hold data; rows from one past its end on hold none (fancy
// upsampling blends a half-height component's last row into the row below it). Between
// the two, the trailing rows that are all filler hold none either.
struct DataEnd {
    bool ended = false;
    JDIMENSION windowStart = 0, windowEnd = 0;
    JDIMENSION fillerFrom = 0;  // start of the trailing run of filler rows in the window

    void start(const jpeg_decompress_struct& cinfo, JDIMENSION markerImcuRow, JDIMENSION firstUnseen)
    {
        const uint64_t imcuRows = uint64_t(cinfo.max_v_samp_factor) * DCTSIZE;
        const uint64_t end = (uint64_t(markerImcuRow) + 1) * imcuRows + 1;
        ended = true;
        windowStart = JDIMENSION(uint64_t(markerImcuRow) * imcuRows);
        windowEnd = JDIMENSION(end < cinfo.output_height ? end : cinfo.output_height);
        // Rows handed over before the end was seen count as data.
        fillerFrom = firstUnseen > windowStart ? firstUnseen : windowStart;
    }
    void see(const jpeg_decompress_struct& cinfo, JDIMENSION y, const unsigned char* row, uint32_t width,
             uint32_t samples)
    {
        if (y >= fillerFrom && y < windowEnd && !is_filler_row(cinfo, row, width, samples))
            fillerFrom = y + 1;
    }
};

// The row loop: every row into `buffer`, through `stage` where it needs work, until the
// end of the image or, once the data has ended, of DataEnd's window; rows past the window
// are not placed. `dataEndRow`: the first row that holds no decoded data, the height for
// whole data. `streamed`: a single-scan file, as needs_whole_image said once
// decompression started.
void read_rows(jpeg_decompress_struct& cinfo, JumpingErrorManager& errors, const JpegPlan& plan,
               unsigned char* buffer, unsigned char* stage, uint32_t orientation, bool streamed,
               DataEnd& end)
{
    const uint32_t w = plan.width;
    JDIMENSION stop = cinfo.output_height;
    while (cinfo.output_scanline < stop) {
        JSAMPROW rows[ROWS_PER_READ] = {};
        const JDIMENSION first = cinfo.output_scanline;
        JDIMENSION count = cinfo.output_height - first;
        if (count > JDIMENSION(ROWS_PER_READ)) count = ROWS_PER_READ;
        const size_t stageRow = size_t(w) * plan.samples;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = plan.staged ? stage + i * stageRow : buffer + size_t(first + i) * size_t(plan.stride);
        // The memory source never suspends; no progress means a broken stream.
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, count);
        if (got == 0) {
            image_fail(IMAGE_DECODE_FAILED, "JPEG: the decoder stopped giving rows");
            std::longjmp(errors.back, OWN_ERROR);
        }
        if (!end.ended && streamed && errors.hitMarker && cinfo.unread_marker == JPEG_EOI) {
            end.start(cinfo, errors.markerImcuRow, first);
            stop = end.windowEnd;
        }
        for (JDIMENSION i = 0; i < got && first + i < stop; ++i) {
            if (end.ended) end.see(cinfo, first + i, rows[i], w, plan.samples);
            if (!plan.staged) continue;
            if (plan.ink) cmyk_to_rgb(rows[i], w, cinfo.saw_Adobe_marker);
            place_oriented_row(buffer, rows[i], first + i, w, plan.height, plan.delivered, orientation);
        }
    }
}

// The finish: where the data ended said in the warning, then libjpeg's own finish, or for
// a loop stopped early the rows from `dataEndRow` on zeroed (the whole pages among them
// handed back untouched where the rows lie in file order).
void finish_rows(jpeg_decompress_struct& cinfo, const JumpingErrorManager& errors, const JpegPlan& plan,
                 unsigned char* buffer, unsigned char* stage, uint32_t orientation, bool streamed,
                 const DataEnd& end)
{
    const JDIMENSION dataEndRow = end.ended ? end.fillerFrom : cinfo.output_height;
    // libjpeg's own warning says only that the data ended; say where.
    if (errors.hitEnd || end.ended) {
        char said[256];
        std::snprintf(said, sizeof said, "%s", image_reason_is_warning() ? image_failure_reason() : "JPEG");
        if (!streamed)
            image_warn("%s; data ends in scan %d; the later scans are missing", said,
                       cinfo.input_scan_number);
        else if (dataEndRow < cinfo.output_height)
            image_warn("%s; data ends after row %u of %u; the rest is black", said,
                       unsigned(dataEndRow), unsigned(cinfo.output_height));
        else
            image_warn("%s; data ends within the last row of blocks", said);
    }
    if (cinfo.output_scanline == cinfo.output_height) jpeg_finish_decompress(&cinfo);
    if (dataEndRow == cinfo.output_height) return;
    if (orientation == 1) {
        const size_t kept = size_t(dataEndRow) * size_t(plan.stride);
        zero_untouched(buffer + kept, size_t(plan.stride * plan.height) - kept);
        return;
    }
    // A turned picture: the rows placed from filler are overwritten, the rest is still zero.
    std::memset(stage, 0, size_t(plan.width) * plan.samples);
    for (JDIMENSION y = dataEndRow; y < end.windowEnd; ++y)
        place_oriented_row(buffer, stage, y, plan.width, plan.height, plan.delivered, orientation);
}

}  // namespace

// With input.exif_orientation, the picture is turned and mirrored as its Exif block says.
// Over 80 lines on purpose: libjpeg reports errors by longjmp to the setjmp here, so the
// buffers its failure path frees stay volatile locals of this one frame.
int decode_jpeg(const ImageInput& input, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                uint32_t& components, uint32_t& format)
{
    pixels = nullptr;
    const ByteReader& contents = input.bytes;
    const uint32_t orientation =
        input.exif_orientation ? jpeg_exif_orientation(contents.data, contents.size) : 1;

    jpeg_decompress_struct cinfo = {};
    JumpingErrorManager errors = {};
    cinfo.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = jump_back;
    errors.standard.emit_message = watch_warnings;

    // Changed after setjmp and needed by the failure path, hence volatile.
    unsigned char* volatile buffer = nullptr;
    unsigned char* volatile stage = nullptr;
    volatile int result = IMAGE_DECODE_FAILED;

    switch (setjmp(errors.back)) {
    case 0:
        break;
    case LIBRARY_ERROR:
        // The library refuses sides above its own maximum itself, and a virtual array
        // beyond max_memory_to_use (it has no backing store): sizes we do not support,
        // not damaged files.
        if (errors.standard.msg_code == JERR_IMAGE_TOO_BIG ||
            errors.standard.msg_code == JERR_NO_BACKING_STORE)
            result = IMAGE_UNSUPPORTED;
        [[fallthrough]];
    default:
        jpeg_destroy_decompress(&cinfo);
        std::free(buffer);
        std::free(stage);
        return result;
    }

    jpeg_create_decompress(&cinfo);
    // From memory the Huffman decoder can take its fast path nearly always. A truncated
    // stream ends with a warning and a fake end marker; an empty one is a library error.
    jpeg_mem_src(&cinfo, contents.data, static_cast<unsigned long>(contents.size));
    jpeg_read_header(&cinfo, TRUE);

    JpegPlan plan;
    // An info call hands over the header's segments alone; the whole file counts.
    const int planned = plan_output(cinfo, input.file ? size_t(input.file->size()) : contents.size,
                                    orientation, plan);
    if (planned != IMAGE_OK) {
        result = planned;
        std::longjmp(errors.back, OWN_ERROR);
    }
    const uint32_t w = plan.width, h = plan.height;
    if (input.infoOnly) {
        jpeg_destroy_decompress(&cinfo);
        width = orientation_swaps_sides(orientation) ? h : w;
        height = orientation_swaps_sides(orientation) ? w : h;
        components = plan.delivered;
        format = IMAGE_PLAIN;
        return IMAGE_OK;
    }
    // A turned picture receives its rows out of order: what the data never reaches must
    // already be zero.
    const size_t bytes = size_t(plan.stride * h);
    buffer = static_cast<unsigned char*>(orientation != 1 ? std::calloc(bytes, 1) : std::malloc(bytes));
    if (!buffer) {
        image_fail(IMAGE_DECODE_FAILED, "JPEG: out of memory for the picture");
        std::longjmp(errors.back, OWN_ERROR);
    }
    if (plan.staged) {
        stage = static_cast<unsigned char*>(std::malloc(size_t(plan.staging)));
        if (!stage) {
            image_fail(IMAGE_DECODE_FAILED, "JPEG: out of memory for the picture");
            std::longjmp(errors.back, OWN_ERROR);
        }
    }

    // Asked for more threads, a baseline file cut by restart markers decodes in bands, each
    // band after the first with libjpeg's memory of its own within the byte limit.
    if (input.threads > 1 && !plan.staged) {
        const uint64_t spent = uint64_t(contents.size) + library_bytes(cinfo) + plan.stride * h;
        const uint64_t budget = image_max_bytes() > spent ? image_max_bytes() - spent : 0;
        if (jpeg_decode_in_bands(contents.data, contents.size, cinfo, input.threads, buffer, size_t(plan.stride),
                                 budget, library_bytes(cinfo))) {
            jpeg_destroy_decompress(&cinfo);
            pixels = buffer;
            width = w;
            height = h;
            components = plan.delivered;
            format = IMAGE_PLAIN;
            return IMAGE_OK;
        }
    }

    jpeg_start_decompress(&cinfo);
    const bool streamed = !needs_whole_image(cinfo);
    DataEnd end;
    read_rows(cinfo, errors, plan, buffer, stage, orientation, streamed, end);
    finish_rows(cinfo, errors, plan, buffer, stage, orientation, streamed, end);
    jpeg_destroy_decompress(&cinfo);
    std::free(stage);

    pixels = buffer;
    width = orientation_swaps_sides(orientation) ? h : w;
    height = orientation_swaps_sides(orientation) ? w : h;
    components = plan.delivered;
    format = IMAGE_PLAIN;
    return IMAGE_OK;
}
