// Inflate for our own PNG decoder: the zlib header check, libdeflate over the whole
// stream, and ISA-L over the IDAT chunks a range of output at a time.
#include "image/png_fast.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace png_fast {

bool zlib_header_ok(const unsigned char* file, const Facts& f, uint64_t outBytes, bool& fixedCodes)
{
    unsigned char head[3];
    unsigned got = 0;
    IdatCursor c{file, f.firstIdat};
    for (;;) {
        for (uint32_t i = 0; i < c.length() && got < 3; ++i) head[got++] = c.data()[i];
        if (got == 3 || !c.next()) break;
    }
    if (got < 3) return false;
    const unsigned cmf = head[0], flg = head[1];
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20)) return false;
    fixedCodes = ((head[2] >> 1) & 3) == 1;
    return (cmf >> 4) == 7 || outBytes <= (uint64_t(1) << ((cmf >> 4) + 8));
}

namespace {

// One decompressor per thread, kept between loads: allocating and clearing its tables
// each time costs a small file a tenth of its inflate. Freed when the thread ends.
libdeflate_decompressor* thread_decompressor()
{
    thread_local struct Kept {
        libdeflate_decompressor* d = nullptr;
        ~Kept() { libdeflate_free_decompressor(d); }
    } kept;
    if (!kept.d) kept.d = libdeflate_alloc_decompressor();
    return kept.d;
}

}  // namespace

bool inflate_deflate(const unsigned char* file, const Facts& f, unsigned char* out, size_t n)
{
    IdatCursor c{file, f.firstIdat};
    const unsigned char* in = c.data();
    unsigned char* joined = nullptr;
    if (f.idatChunks > 1) {
        joined = static_cast<unsigned char*>(std::malloc(size_t(f.idatBytes) + 1));
        if (!joined) return false;
        size_t at = 0;
        do {
            std::memcpy(joined + at, c.data(), c.length());
            at += c.length();
        } while (c.next());
        in = joined;
    }
    libdeflate_decompressor* d = thread_decompressor();
    const bool ok = d && libdeflate_zlib_decompress(d, in, size_t(f.idatBytes), out, n, nullptr) == LIBDEFLATE_SUCCESS;
    std::free(joined);
    return ok;
}

namespace {

// ISA-L saves its 32 KiB window each time its input runs out, which at the 8 KiB chunks
// zlib-based writers (ImageMagick) make costs more than copying the compressed bytes once:
// chunks shorter than the window are joined in a staging block, longer ones read in place.
constexpr uint32_t ISAL_IN_PLACE = 32 << 10;
// At most the stream's size, and with the state in blocks under glibc's 128 KiB mapping
// threshold, so that a small file's load maps no fresh pages.
constexpr size_t ISAL_STAGE_BYTES = 120 << 10;

}  // namespace

IsalStream::~IsalStream()
{
    std::free(m_state);
    std::free(m_stage);
}

bool IsalStream::start()
{
    m_stageBytes = size_t(std::min<uint64_t>(ISAL_STAGE_BYTES, m_idatBytes));
    m_state = static_cast<inflate_state*>(std::malloc(sizeof(inflate_state)));
    m_stage = static_cast<unsigned char*>(std::malloc(m_stageBytes ? m_stageBytes : 1));
    if (!m_state || !m_stage) return false;
    isal_inflate_init(m_state);
    m_state->crc_flag = ISAL_ZLIB;
    feed();
    return true;
}

bool IsalStream::fill(unsigned char* out, size_t n)
{
    m_state->next_out = out;
    m_state->avail_out = uint32_t(n);
    while (m_state->avail_out > 0)
        if (m_state->block_state == ISAL_BLOCK_FINISH || !step()) return false;  // not enough data
    return true;
}

bool IsalStream::finish()
{
    unsigned char spare[16];
    while (m_state->block_state != ISAL_BLOCK_FINISH) {
        m_state->next_out = spare;
        m_state->avail_out = sizeof spare;
        if (!step() || m_state->avail_out != sizeof spare) return false;  // too much data
    }
    return true;
}

// The input from the cursor's chunk on: a long chunk where it lies, else it and the
// short ones after it that fit, joined. Leaves the cursor on the last chunk taken.
void IsalStream::feed()
{
    if (m_cursor.length() >= ISAL_IN_PLACE) {
        m_state->next_in = const_cast<unsigned char*>(m_cursor.data());
        m_state->avail_in = m_cursor.length();
        return;
    }
    size_t got = 0;
    for (;;) {
        std::memcpy(m_stage + got, m_cursor.data(), m_cursor.length());
        got += m_cursor.length();
        IdatCursor ahead = m_cursor;
        if (!ahead.next() || ahead.length() >= ISAL_IN_PLACE || ahead.length() > m_stageBytes - got) break;
        m_cursor = ahead;
    }
    m_state->next_in = m_stage;
    m_state->avail_in = uint32_t(got);
}

// One call of isal_inflate, moving on to the next chunks when the input is used up.
// False on an error, or when nothing moves with no input left.
bool IsalStream::step()
{
    while (m_state->avail_in == 0 && m_cursor.next()) feed();
    const uint32_t in = m_state->avail_in, out = m_state->avail_out;
    const int block = m_state->block_state;
    if (isal_inflate(m_state) != ISAL_DECOMP_OK) return false;
    return in != m_state->avail_in || out != m_state->avail_out || block != m_state->block_state;
}

}  // namespace png_fast
