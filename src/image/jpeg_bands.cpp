// Restart markers reset the entropy decoder's state (the DC predictions and the bit
// buffer), so the data after one decodes without what came before. A band is a JPEG file
// of its own: the headers with the band's height, the entropy data from one restart marker
// to another (renumbered from RST0, as a decoder expects at the start of a scan) and an
// end marker. Its upsampling needs the chroma rows next to its first and last rows, so a
// band is decoded from the restart point one row of MCUs above its first row to one row
// below its last, and the rows outside it are dropped.
#include "image/jpeg_bands.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <jerror.h>
#include <jpegint.h>

namespace {

struct BandErrors {
    jpeg_error_mgr standard;
    std::jmp_buf back;
};

void band_error_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<BandErrors*>(cinfo->err)->back, 1); }

// A warning means the band's data was not what its markers promised: the caller decodes
// the file whole instead, which says what today's decode says. So does a piece that
// left whole bytes unread at its restart marker: libjpeg counts them without a word until
// the next time it looks for a marker itself, which in the whole decode may be in another
// band's rows.
void band_message(j_common_ptr cinfo, int level)
{
    if (level < 0) ++cinfo->err->num_warnings;
    if (cinfo->err->msg_code == JTRC_RST && reinterpret_cast<j_decompress_ptr>(cinfo)->marker->discarded_bytes != 0)
        ++cinfo->err->num_warnings;
}

// Where the entropy data lies, and the offset of every restart marker in it.
struct Scan {
    size_t sofHeightAt = 0;  // the SOF segment's height field
    size_t dataAt = 0;       // the first byte after the SOS segment
    size_t endAt = 0;        // the end-of-image marker
    std::unique_ptr<size_t[]> restarts;
    size_t restartCount = 0;
};

uint32_t be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }

// The segments up to the one scan, then its data to the end marker; false for anything
// but one baseline scan whose data holds exactly `markers` restart markers, in order, and
// then EOI.
bool find_scan(const unsigned char* d, size_t size, size_t markers, Scan& scan)
{
    scan.restarts.reset(new size_t[markers + 1]);
    size_t p = 2;  // after SOI
    for (;;) {
        while (p < size && d[p] == 0xFF && p + 1 < size && d[p + 1] == 0xFF) ++p;
        if (p + 4 > size || d[p] != 0xFF) return false;
        const unsigned marker = d[p + 1];
        const size_t length = be16(d + p + 2);
        if (length < 2 || length > size - p - 2) return false;
        if (marker == 0xC0 || marker == 0xC1) scan.sofHeightAt = p + 5;
        else if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return false;
        p += 2 + length;
        if (marker == 0xDA) break;
    }
    if (!scan.sofHeightAt) return false;
    scan.dataAt = p;
    for (;;) {
        const void* ff = std::memchr(d + p, 0xFF, size - p);
        if (!ff) return false;  // no end marker
        p = size_t(static_cast<const unsigned char*>(ff) - d);
        while (p + 1 < size && d[p + 1] == 0xFF) ++p;
        if (p + 1 >= size) return false;
        const unsigned next = d[p + 1];
        if (next == 0x00) {
            p += 2;
        } else if (next >= 0xD0 && next <= 0xD7) {
            if (scan.restartCount == markers || next != 0xD0 + (scan.restartCount & 7)) return false;
            scan.restarts[scan.restartCount++] = p;
            p += 2;
        } else if (next == 0xD9) {
            scan.endAt = p;
            return scan.restartCount == markers;
        } else {
            return false;
        }
    }
}

// Rows of MCUs, in order.
struct Rows {
    std::unique_ptr<uint32_t[]> at;
    size_t count;
    const uint32_t* begin() const { return at.get(); }
    const uint32_t* end() const { return at.get() + count; }
};

struct Band {
    std::vector<unsigned char> file;
    std::vector<unsigned char> spare;  // 16 rows for the rows dropped
    JDIMENSION skip = 0, rows = 0;     // decoded rows dropped above, rows kept
    unsigned char* out = nullptr;
    bool last = false;  // reads on to the end marker, as the whole decode's finish does
    bool ok = false;
};

void decode_band(Band& band, size_t stride, long memory)
{
    jpeg_decompress_struct cinfo = {};
    BandErrors errors = {};
    cinfo.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = band_error_exit;
    errors.standard.emit_message = band_message;
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&cinfo);
        band.ok = false;
        return;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = memory;
    jpeg_mem_src(&cinfo, band.file.data(), static_cast<unsigned long>(band.file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t spareRow = band.spare.size() / 16;
    if (size_t(cinfo.output_width) * unsigned(cinfo.output_components) > spareRow) std::longjmp(errors.back, 1);
    const JDIMENSION stop = band.skip + band.rows;
    while (cinfo.output_scanline < stop) {
        JSAMPROW rows[16];
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) {
            const JDIMENSION y = first + i;
            rows[i] = y >= band.skip && y < stop ? band.out + size_t(y - band.skip) * stride
                                                 : band.spare.data() + size_t(i) * spareRow;
        }
        if (jpeg_read_scanlines(&cinfo, rows, count) == 0) break;
    }
    band.ok = cinfo.output_scanline >= stop;
    if (band.ok && band.last) jpeg_finish_decompress(&cinfo);
    band.ok = band.ok && errors.standard.num_warnings == 0;
    jpeg_destroy_decompress(&cinfo);
}

bool decode_bands(const unsigned char* data, size_t size, const Scan& scan, const jpeg_decompress_struct& header,
                  const Rows& starts, const Rows& firsts, uint64_t perRow,
                  uint32_t mcuRows, uint32_t mcuHeight, unsigned char* buffer, size_t stride);

bool plan_bands(const unsigned char* data, size_t size, const jpeg_decompress_struct& header, unsigned threads,
                unsigned char* buffer, size_t stride, uint64_t budget, uint64_t bandBytes)
{
    const unsigned interval = header.restart_interval;
    if (threads < 2 || interval == 0 || header.progressive_mode || header.arith_code ||
        header.comps_in_scan != header.num_components)
        return false;
    // The MCU: one block of a grey file, the largest sampling factors' blocks otherwise.
    const bool grey = header.num_components == 1;
    if (grey && (header.comp_info[0].h_samp_factor != 1 || header.comp_info[0].v_samp_factor != 1)) return false;
    const uint32_t mcuWidth = grey ? DCTSIZE : uint32_t(header.max_h_samp_factor) * DCTSIZE;
    const uint32_t mcuHeight = grey ? DCTSIZE : uint32_t(header.max_v_samp_factor) * DCTSIZE;
    const uint32_t width = header.image_width, height = header.image_height;
    const uint64_t perRow = (uint64_t(width) + mcuWidth - 1) / mcuWidth;
    const uint32_t mcuRows = (height + mcuHeight - 1) / mcuHeight;
    threads = std::min<unsigned>(threads, mcuRows);
    // What the bands hold beside libjpeg: the marker offsets and rows below, each band's
    // file (its share of the data, its neighbours' rows too, the headers, the spare bytes
    // at its end) and its 16 spare rows; each band past the first has libjpeg's memory
    // of its own.
    const uint64_t markers = (perRow * mcuRows + interval - 1) / interval - 1;
    const uint64_t spareRows = uint64_t(header.output_width) * unsigned(header.output_components) * 16;
    const uint64_t index = markers * sizeof(size_t) + uint64_t(mcuRows + threads) * sizeof(uint32_t);
    if (index > budget) return false;
    Scan scan;
    if (!find_scan(data, size, size_t(markers), scan)) return false;
    const uint64_t most = index + uint64_t(size) * 2 + threads * (scan.dataAt + (16u << 10) + spareRows) +
                          (threads - 1) * bandBytes;
    if (most > budget) return false;

    // Rows of MCUs that start at a restart marker, and the bands' first rows among them.
    Rows starts{std::unique_ptr<uint32_t[]>(new uint32_t[mcuRows]), 0};
    for (uint32_t r = 0; r < mcuRows; ++r)
        if (r * perRow % interval == 0) starts.at[starts.count++] = r;
    Rows firsts{std::unique_ptr<uint32_t[]>(new uint32_t[threads]), 0};
    for (unsigned b = 0; b < threads; ++b) {
        const uint32_t ideal = uint32_t(uint64_t(mcuRows) * b / threads);
        const uint32_t* at = std::lower_bound(starts.begin(), starts.end(), ideal);
        if (at != starts.end() && (firsts.count == 0 || *at > firsts.at[firsts.count - 1])) firsts.at[firsts.count++] = *at;
    }
    if (firsts.count < 2) return false;
    return decode_bands(data, size, scan, header, starts, firsts, perRow, mcuRows, mcuHeight, buffer, stride);
}

bool decode_bands(const unsigned char* data, size_t size, const Scan& scan, const jpeg_decompress_struct& header,
                  const Rows& starts, const Rows& firsts, uint64_t perRow,
                  uint32_t mcuRows, uint32_t mcuHeight, unsigned char* buffer, size_t stride)
{
    const unsigned interval = header.restart_interval;
    const uint32_t height = header.image_height;
    std::vector<Band> bands(firsts.count);
    for (size_t b = 0; b < firsts.count; ++b) {
        const uint32_t r0 = firsts.at[b], r1 = b + 1 < firsts.count ? firsts.at[b + 1] : mcuRows;
        // From the restart row at or above the row before the band to the row after it.
        const uint32_t s0 = r0 == 0 ? 0 : *(std::upper_bound(starts.begin(), starts.end(), r0 - 1) - 1);
        const uint32_t e1 = std::min(mcuRows, r1 + 1);
        const uint64_t firstSegment = s0 * perRow / interval;
        const uint64_t lastSegment = (e1 * perRow - 1) / interval;
        const size_t from = firstSegment == 0 ? scan.dataAt : scan.restarts[firstSegment - 1] + 2;
        const size_t to = lastSegment < scan.restartCount ? scan.restarts[lastSegment] : scan.endAt;
        // libjpeg-turbo takes its fast Huffman path only while enough bytes are left in
        // the source, which changes how a damaged stream is read (its warnings); the
        // bytes after the band's end marker make what is left as much as the whole file
        // would leave, or more than the most it asks for (a few KiB).
        const size_t after = std::min<size_t>(size - to - 2, 16 << 10);
        Band& band = bands[b];
        band.file.reserve(scan.dataAt + (to - from) + 2 + after);
        band.file.assign(data, data + scan.dataAt);
        band.file.insert(band.file.end(), data + from, data + to);
        band.file.insert(band.file.end(), {0xFF, 0xD9});
        band.file.resize(band.file.size() + after, 0);
        for (uint64_t k = firstSegment; k < lastSegment; ++k)
            band.file[scan.dataAt + (scan.restarts[k] - from) + 1] = static_cast<unsigned char>(0xD0 + ((k - firstSegment) & 7));
        const uint32_t top = s0 * mcuHeight, bottom = std::min<uint64_t>(height, uint64_t(e1) * mcuHeight);
        const uint32_t bandHeight = bottom - top;
        band.file[scan.sofHeightAt] = static_cast<unsigned char>(bandHeight >> 8);
        band.file[scan.sofHeightAt + 1] = static_cast<unsigned char>(bandHeight);
        band.skip = (r0 - s0) * mcuHeight;
        band.rows = std::min<uint64_t>(height, uint64_t(r1) * mcuHeight) - uint64_t(r0) * mcuHeight;
        band.out = buffer + size_t(r0) * mcuHeight * stride;
        band.spare.resize(size_t(header.output_width) * unsigned(header.output_components) * 16);
        band.last = b + 1 == firsts.count;
    }
    const long memory = header.mem->max_memory_to_use;
    std::vector<std::thread> workers;
    workers.reserve(bands.size());
    try {
        for (size_t b = 1; b < bands.size(); ++b) workers.emplace_back(decode_band, std::ref(bands[b]), stride, memory);
    } catch (...) {
        // No thread to be had: the ones started finish, the file is decoded whole.
        for (std::thread& t : workers) t.join();
        return false;
    }
    decode_band(bands[0], stride, memory);
    for (std::thread& t : workers) t.join();
    for (const Band& band : bands)
        if (!band.ok) return false;
    return true;
}

}  // namespace

bool jpeg_decode_in_bands(const unsigned char* data, size_t size, const jpeg_decompress_struct& header,
                          unsigned threads, unsigned char* buffer, size_t stride, uint64_t budget, uint64_t bandBytes)
{
    try {
        return plan_bands(data, size, header, threads, buffer, stride, budget, bandBytes);
    } catch (...) {
        return false;  // out of memory or of threads: decoded whole
    }
}
