// Our own PNG decoder for the files people have, giving the bytes libpng gives.
//
// It takes a file only when every chunk's CRC holds and the structure is one whose
// meaning to libpng is plain; anything else (an error, an odd chunk order, 16-bit
// samples cut to 8 with a gamma correction, a gamma libpng's checks of an ICC profile or
// of chromaticities could cancel) is declined before any allocation, or after one with the
// memory given back, and libpng decides.
//
// Inflate: ISA-L streams the IDAT chunks (short ones joined first), batch by batch, and
// each batch of rows is unfiltered while it is still in cache; libdeflate, faster on
// highly compressed data (long matches) and on fixed-code blocks, takes the stream in one
// call. The filtered rows are inflated into the tail of the output buffer itself and
// unfiltered forwards into its head, so a plain file costs no second image-sized buffer;
// only interlaced files keep one filtered copy.
#include <spotlights/image.h>
#include "image/limits.h"
#include "image/png_decode.h"
#include "image/png_fast.h"
#include "image/png_unfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace png_fast;

namespace {

// Highly compressed streams go to libdeflate: filtered size at least this many tenths
// of the compressed size, more for large streams. Measured on libpng-written RGB from flat
// colour to noise: ISA-L is faster below a ratio of about 4.5 (photographs: 25 against
// 37 ms at 2048 x 2048), libdeflate above it (flat colour: 0.9 against 5.1 ms). Photographs partly covered by
// flat areas (Pillow) cross over at about 4 at 512 x 512 and 5.5 at 2048 x 2048, the two
// within 8 % of each other from 4.5 to 5.5; a 512 x 512 palette photograph at 4.6 loads
// 1.26 x faster through libdeflate, one at 2048 x 2048 (4 MiB, 5.1) 1.2 x. Drawings and
// screenshots compress 30-200 times, where libdeflate inflates 3-5.5 x faster than ISA-L.
constexpr uint64_t DEFLATE_RATIO_TENTHS = 45;
constexpr uint64_t DEFLATE_LARGE = 8 << 20;
constexpr uint64_t DEFLATE_RATIO_TENTHS_LARGE = 55;
// Small streams too: ISA-L's set-up costs more than its speed brings back. Measured on
// icons and small photographs (Pillow, libpng, ImageMagick): libdeflate 1.2-1.8 x faster
// up to a 200 x 200 RGB photograph (120 KiB filtered), ISA-L 1.25-1.35 x faster at 512 x 512.
constexpr uint64_t DEFLATE_SMALL = 128 << 10;

struct Buffers {
    unsigned char* out = nullptr;
    unsigned char* filtered = nullptr;
    unsigned char* rows = nullptr;
    ~Buffers()
    {
        std::free(out);
        std::free(filtered);
        std::free(rows);
    }
};

// Row buffers for files whose rows are converted on the way out: the row above and up to
// four rows being unfiltered (two where pixels are too wide for rows of four).
struct RowBuffers {
    unsigned char* row[5] = {};  // row[0]: the row above
    const unsigned char* above = nullptr;  // the row above as unfiltered: row[0], or a row taken as it stands
};

// How many row buffers a file with `bpp` bytes per pixel needs.
unsigned row_buffer_count(unsigned bpp) { return bpp == 3 || bpp == 4 ? 5 : 3; }

RowBuffers row_buffers(unsigned char* block, size_t rb, unsigned bpp)
{
    RowBuffers r;
    for (unsigned k = 0; k < row_buffer_count(bpp); ++k) r.row[k] = block + k * (rb + 16);
    return r;
}

// Unfilters `count` rows of `rb` bytes starting with row `first`: into `out` in place
// when `inPlace` (COPY), else through the row buffers, each row handed to emit(y, row).
// Rows of Average or Paeth go four or two at a time where they follow each other. A row
// without a filter (every row of most palette files) is handed over where it lies when
// straight(y, row) says its output leaves it unread, and is the next row's row above.
template <typename Emit, typename Straight>
bool unfilter_rows(unsigned bpp, size_t rb, const unsigned char* filtered, bool inPlace, unsigned char* out,
                   size_t outRow, RowBuffers& r, uint32_t first, uint32_t count, Emit emit, Straight straight)
{
    const uint32_t end = first + count;
    const unsigned most = inPlace || r.row[4] ? 4 : 2;
    for (uint32_t y = first; y < end;) {
        if (!inPlace) {
            const unsigned char* row = filtered + size_t(y) * (rb + 1);
            if (row[0] == 0 && straight(y, row + 1)) {
                emit(y, row + 1);
                r.above = row + 1;
                ++y;
                continue;
            }
        }
        const unsigned rows = std::min(most, end - y);
        int filters[4];
        const unsigned char* src[4];
        unsigned char* dst[4];
        for (unsigned k = 0; k < rows; ++k) {
            const unsigned char* row = filtered + size_t(y + k) * (rb + 1);
            filters[k] = row[0];
            src[k] = row + 1;
            dst[k] = inPlace ? out + size_t(y + k) * outRow : r.row[1 + k];
        }
        const unsigned char* prev = y == 0 ? nullptr : inPlace ? dst[0] - outRow : r.above;
        unsigned done = 1;
        if (rows == 4 && png_unfilter_quad(filters, bpp, src, prev, dst, rb)) {
            done = 4;
        } else if (rows >= 2 && png_unfilter_pair(filters[0], filters[1], bpp, src[0], prev, dst[0], src[1], dst[1], rb)) {
            done = 2;
        } else if (!png_unfilter_row(filters[0], bpp, src[0], prev, dst[0], rb)) {
            return false;
        }
        if (!inPlace) {
            for (unsigned k = 0; k < done; ++k) emit(y + k, dst[k]);
            std::swap(r.row[0], r.row[done]);  // the last row done is the next one's above
            r.above = r.row[0];
        }
        y += done;
    }
    return true;
}

int decode_plain(const unsigned char* file, const Facts& f, const Plan& plan, bool useIsal, PngPixels& result)
{
    const size_t rb = size_t(plan.rowbytes);
    const size_t outRow = size_t(f.width) * plan.components * plan.sampleBytes;
    const size_t outSize = outRow * f.height;
    const size_t filteredSize = (rb + 1) * f.height;
    // The filtered rows lie at the tail, four rows further on than their outputs, so that
    // no output of four rows unfiltered together reaches the input of any of them.
    const bool copy = plan.kind == Convert::COPY;
    const size_t span = std::max(outSize, filteredSize + (copy ? 4 * rb : 0));
    Buffers b;
    b.out = static_cast<unsigned char*>(std::malloc(span + 16));
    if (!b.out) return PNG_FAST_DECLINED;
    unsigned char* filtered = b.out + (span - filteredSize);
    RowBuffers r;
    if (!copy) {
        b.rows = static_cast<unsigned char*>(std::malloc(row_buffer_count(plan.bpp) * (rb + 16)));
        if (!b.rows) return PNG_FAST_DECLINED;
        r = row_buffers(b.rows, rb, plan.bpp);
    }
    unsigned char* const out = b.out;
    const auto emit = [&](uint32_t y, const unsigned char* row) { convert_row(plan, f, row, out + size_t(y) * outRow, f.width); };
    // The filtered rows share the buffer with the output: a row is converted where it lies
    // only when its output ends before it.
    const auto straight = [&](uint32_t y, const unsigned char* row) { return out + size_t(y + 1) * outRow <= row; };

    if (useIsal) {
        IsalStream stream(file, f);
        if (!stream.start()) return PNG_FAST_DECLINED;
        // About 128 KiB, still in cache when unfiltered; ISA-L decodes a short range through
        // a buffer of its own and copies it out. A multiple of four, so that rows of Average
        // or Paeth always find their partners.
        const uint32_t batch = std::max(4u, uint32_t(ISAL_BATCH_BYTES / (rb + 1)) & ~3u);
        for (uint32_t y = 0; y < f.height; y += batch) {
            const uint32_t count = f.height - y < batch ? f.height - y : batch;
            if (!stream.fill(filtered + size_t(y) * (rb + 1), size_t(count) * (rb + 1))) return PNG_FAST_DECLINED;
            if (!unfilter_rows(plan.bpp, rb, filtered, copy, b.out, outRow, r, y, count, emit, straight))
                return PNG_FAST_DECLINED;
        }
        if (!stream.finish()) return PNG_FAST_DECLINED;
    } else {
        if (!inflate_deflate(file, f, filtered, filteredSize)) return PNG_FAST_DECLINED;
        if (!unfilter_rows(plan.bpp, rb, filtered, copy, b.out, outRow, r, 0, f.height, emit, straight))
            return PNG_FAST_DECLINED;
    }

    // Gives back the slack; a failed shrink keeps the larger block, which is as good.
    if (unsigned char* shrunk = static_cast<unsigned char*>(std::realloc(b.out, outSize))) b.out = shrunk;
    result.pixels = b.out;
    b.out = nullptr;
    return IMAGE_OK;
}

// One pass row's converted pixels to their places in the image: every step-th pixel.
template <unsigned C>
void scatter(const unsigned char* line, unsigned char* row, uint32_t count, unsigned step)
{
    for (uint32_t i = 0; i < count; ++i) std::memcpy(row + size_t(i) * step * C, line + size_t(i) * C, C);
}

int decode_interlaced(const unsigned char* file, const Facts& f, const Plan& plan, bool useIsal,
                      uint64_t filteredSize, PngPixels& result)
{
    const unsigned pixelBytes = plan.components * plan.sampleBytes;
    const size_t outRow = size_t(f.width) * pixelBytes;
    const size_t rbFull = size_t(plan.rowbytes);
    Buffers b;
    b.out = static_cast<unsigned char*>(std::malloc(outRow * f.height + 16));
    b.filtered = static_cast<unsigned char*>(std::malloc(size_t(filteredSize) + 16));
    const unsigned rowCount = row_buffer_count(plan.bpp);
    b.rows = static_cast<unsigned char*>(std::malloc(rowCount * (rbFull + 16) + outRow + 16));
    if (!b.out || !b.filtered || !b.rows) return PNG_FAST_DECLINED;

    if (useIsal) {
        IsalStream stream(file, f);
        if (!stream.start() || !stream.fill(b.filtered, size_t(filteredSize)) || !stream.finish())
            return PNG_FAST_DECLINED;
    } else if (!inflate_deflate(file, f, b.filtered, size_t(filteredSize))) {
        return PNG_FAST_DECLINED;
    }

    unsigned char* line = b.rows + rowCount * (rbFull + 16);
    const unsigned char* src = b.filtered;
    for (const auto& p : ADAM7_PASSES) {
        const uint32_t pw = pass_extent(f.width, p[0], p[2]), ph = pass_extent(f.height, p[1], p[3]);
        if (!pw || !ph) continue;
        const size_t rb = size_t(row_bytes(pw, f.bitDepth, f.colourType));
        RowBuffers r = row_buffers(b.rows, rbFull, plan.bpp);
        unsigned char* const out = b.out;
        const auto emit = [&](uint32_t j, const unsigned char* row) {
            const unsigned char* pixels = row;
            if (plan.kind != Convert::COPY) {
                convert_row(plan, f, row, line, pw);
                pixels = line;
            }
            unsigned char* to = out + size_t(p[1] + j * p[3]) * outRow + size_t(p[0]) * pixelBytes;
            switch (pixelBytes) {
            case 3: scatter<3>(pixels, to, pw, p[2]); break;
            case 4: scatter<4>(pixels, to, pw, p[2]); break;
            case 6: scatter<6>(pixels, to, pw, p[2]); break;
            default: scatter<8>(pixels, to, pw, p[2]); break;
            }
        };
        // The filtered rows have a buffer of their own.
        const auto straight = [](uint32_t, const unsigned char*) { return true; };
        if (!unfilter_rows(plan.bpp, rb, src, false, nullptr, 0, r, 0, ph, emit, straight)) return PNG_FAST_DECLINED;
        src += size_t(ph) * (rb + 1);
    }
    result.pixels = b.out;
    b.out = nullptr;
    return IMAGE_OK;
}

}  // namespace

uint64_t png_working_bytes(uint32_t width, uint32_t height, int bitDepth, int colourType, bool interlaced)
{
    // Row pointers (libpng) or output slack (ours), four rows of the widest form a row
    // takes, and the inflate state of either path.
    const uint64_t wideRow = uint64_t(width) * 8 + 64;
    uint64_t bytes = uint64_t(height) * 8 + 4 * wideRow + (uint64_t(256) << 10);
    Facts f;
    f.width = width;
    f.height = height;
    f.bitDepth = bitDepth;
    f.colourType = colourType;
    f.interlaced = interlaced;
    const uint64_t filtered = filtered_bytes(f);
    if (interlaced) {
        bytes += filtered;
    } else {
        // Filtered rows larger than the output (16-bit samples) widen the output buffer
        // until the end of the load.
        const uint64_t span = filtered + row_bytes(width, bitDepth, colourType);
        const uint64_t leastOutput = uint64_t(width) * height * (colourType & 4 ? 4 : 3);
        if (span > leastOutput) bytes += span - leastOutput;
    }
    return bytes;
}

// libdeflate for small and highly compressed streams, and for fixed-code streams
// (stb_image_write makes one such block of nearly the image's size) when they lie in
// one chunk and need no joining.
bool png_inflate_whole(uint64_t filteredBytes, uint64_t idatBytes, bool fixedCodes, unsigned idatChunks)
{
    const uint64_t tenths = filteredBytes < DEFLATE_LARGE ? DEFLATE_RATIO_TENTHS : DEFLATE_RATIO_TENTHS_LARGE;
    return 10 * filteredBytes >= tenths * idatBytes || (fixedCodes && idatChunks == 1) || filteredBytes < DEFLATE_SMALL;
}

namespace {

int decode_fast(const unsigned char* data, size_t size, bool keep16, PngPixels& result)
{
    result = PngPixels{};
    if (size < 8) return PNG_FAST_DECLINED;
    Facts f;
    if (!read_chunks(data, size, f)) return PNG_FAST_DECLINED;
    Plan plan;
    if (!make_plan(f, keep16, plan)) return PNG_FAST_DECLINED;

    const uint64_t working = png_working_bytes(f.width, f.height, f.bitDepth, f.colourType, f.interlaced);
    if (!image_size_allowed(f.width, f.height, plan.components * plan.sampleBytes, uint64_t(size) + working))
        return PNG_FAST_DECLINED;
    const uint64_t filtered = filtered_bytes(f);
    bool fixedCodes = false;
    if (!zlib_header_ok(data, f, filtered, fixedCodes)) return PNG_FAST_DECLINED;

    const bool useIsal = !png_inflate_whole(filtered, f.idatBytes, fixedCodes, f.idatChunks);
    const int r = f.interlaced ? decode_interlaced(data, f, plan, useIsal, filtered, result)
                               : decode_plain(data, f, plan, useIsal, result);
    if (r != IMAGE_OK) return r;
    result.width = f.width;
    result.height = f.height;
    result.components = plan.components;
    result.sampleBytes = plan.sampleBytes;
    return IMAGE_OK;
}

}  // namespace

int png_decode_fast(const unsigned char* data, size_t size, PngPixels& result)
{
    return decode_fast(data, size, false, result);
}

int png_decode_fast16(const unsigned char* data, size_t size, PngPixels& result)
{
    return decode_fast(data, size, true, result);
}