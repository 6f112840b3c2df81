// LZW decoder of GIF image data: codes from the data sub-blocks, the string table and
// the pixel stack that carries a string over a row boundary.
//
// Strings whose prefix chain is known sound are written straight into the row; every
// other code takes a checked push-and-pop path. Both give the same bytes, including
// for rows abandoned on bad data.
#include "image/gif_lzw.h"

#include "image/gif_alloc.h"

#include <algorithm>
#include <cstring>

namespace {

// Longest prefix walk before a chain is taken for a loop.
constexpr int32_t LZW_MAX_STEPS = 4094;

void reset_table(GifLzw* lzw)
{
    std::fill(lzw->prefix, lzw->prefix + LZW_TABLE_SIZE, LZW_NO_CODE);
    // Pixels are strings of one; everything from the clear code up is undefined.
    const int32_t literals = std::min(lzw->clearCode, LZW_TABLE_SIZE);
    std::fill(lzw->length, lzw->length + literals, uint16_t(1));
    std::fill(lzw->length + literals, lzw->length + LZW_TABLE_SIZE, uint16_t(0));
}

// The checked path for one code above the end code: pushes its string on the stack
// and pops what fits into the row. Returns false to abandon the row. `pushed` is how
// deep the stack was written; on success `first` is the string's first pixel and
// `left` the pixels that stay on the stack.
bool decode_checked(GifLzw* lzw, int32_t code, int32_t previous, int32_t next, uint8_t* row,
                    int32_t& i, int32_t length, int32_t& left, int32_t& pushed, int32_t& first)
{
    const int32_t clear = lzw->clearCode;
    int32_t depth = 0;
    int32_t current = code;
    pushed = 0;
    if (code > LZW_MAX_CODE) return false;
    if (lzw->prefix[code] == LZW_NO_CODE) {
        // Not yet in the table: only the slot being defined may be sent, as the
        // previous string followed by its own first pixel.
        if (code != next - 2) return false;
        current = previous;
        const int32_t root = gif_lzw_root_pixel(lzw->prefix, previous, clear);
        lzw->stack[depth++] = uint8_t(root);
        lzw->suffix[next - 2] = uint8_t(root);
    }
    int32_t steps = 0;
    while (current > clear && current <= LZW_MAX_CODE) {
        lzw->stack[depth++] = lzw->suffix[current];
        current = lzw->prefix[current];
        if (++steps >= LZW_MAX_STEPS) {
            pushed = depth;
            return false;
        }
    }
    if (current > LZW_MAX_CODE) {
        pushed = depth;
        return false;
    }
    lzw->stack[depth++] = uint8_t(current);
    pushed = depth;
    first = current;
    while (depth > 0 && i < length) row[i++] = lzw->stack[--depth];
    left = depth;
    return true;
}

// After an abandoned row the stack keeps its saved pending count; give its entries
// the values a decoder that pushed every string would have left there.
void rebuild_stack(GifLzw* lzw, const uint8_t* row, int32_t pending)
{
    int32_t covered = 0;
    for (int32_t e = lzw->historyCount - 1; e >= 0 && covered < pending; --e) {
        const int32_t end = lzw->history[2 * e];
        const int32_t depth = std::min(lzw->history[2 * e + 1], pending);
        if (depth <= covered) continue;
        // Entries written on the stack itself are already in place.
        if (end >= 0)
            for (int32_t j = covered; j < depth; ++j) lzw->stack[j] = row[end - 1 - j];
        covered = depth;
    }
}

void note_history(GifLzw* lzw, int32_t end, int32_t depth)
{
    int32_t* entry = lzw->history + 2 * lzw->historyCount++;
    entry[0] = end;
    entry[1] = depth;
}

// The phases of gif_lzw_decode_row's loop. Inlined into it, so its state stays in
// registers: the loop is the decoder's whole cost.
#if defined(__GNUC__) || defined(__clang__)
#define LZW_INLINE inline __attribute__((always_inline))
#else
#define LZW_INLINE inline
#endif

// The register copy of the bit reader: the bits not yet used and where the current
// sub-block is read.
struct BitState {
    uint32_t bits;
    int32_t count;
    int32_t position;
    int32_t blockSize;
};

// Refills the bits until a code of `width` is there. False when only zero codes remain
// (the data has ended with nothing carried over): the rest of the row stays 0.
LZW_INLINE bool refill_bits(ByteCursor& in, GifLzw* lzw, BitState& s, int32_t width, bool carried)
{
    while (s.count < width) {
        int32_t byte = 0;
        if (s.position < s.blockSize) {
            byte = lzw->block[s.position++];
        } else {
            if (lzw->endOfData && s.bits == 0 && !carried) return false;
            lzw->blockPosition = s.position;
            byte = gif_lzw_read_byte(in, lzw);
            s.position = lzw->blockPosition;
            s.blockSize = lzw->blockSize;
        }
        s.bits |= uint32_t(byte) << s.count;
        s.count += 8;
    }
    return true;
}

// Writes the `n` pixels of a known string, last first along its prefix chain, and
// returns its first pixel.
LZW_INLINE int32_t emit_string(uint8_t* out, int32_t code, int32_t n, const int32_t* prefix,
                               const uint8_t* suffix)
{
    int32_t x = code;
    for (int32_t k = n - 1; k > 0; --k) {
        out[k] = suffix[x];
        x = prefix[x];
    }
    out[0] = uint8_t(x);
    return x;
}

// The code of the slot being defined: the previous string (`m` pixels) and its own first
// pixel, which also completes the slot's suffix. Returns that first pixel.
LZW_INLINE int32_t emit_previous_and_first(uint8_t* out, int32_t code, int32_t previous, int32_t m,
                                           const int32_t* prefix, uint8_t* suffix)
{
    const int32_t x = emit_string(out, previous, m, prefix, suffix);
    out[m] = uint8_t(x);
    suffix[code] = uint8_t(x);
    return x;
}

// Defines the next slot as the previous string plus `first`. False when the table is
// past its end (the row is abandoned).
LZW_INLINE bool define_slot(GifLzw* lzw, int32_t next, int32_t previous, int32_t first)
{
    if (next < 2 || next > LZW_MAX_CODE + 2) return false;
    const int32_t slot = next - 2;
    lzw->prefix[slot] = previous;
    lzw->suffix[slot] = uint8_t(first);
    // Sound only when the chain runs through older entries down to a pixel.
    const int32_t before = lzw->length[previous];
    lzw->length[slot] = (previous < slot && before != 0) ? uint16_t(before + 1) : uint16_t(0);
    return true;
}

}  // namespace

void gif_lzw_init(ByteCursor& in, GifLzw* lzw)
{
    const int32_t size = gif_read_byte(in);
    lzw->minCodeSize = size;
    lzw->previousCode = LZW_NO_CODE;
    lzw->pending = 0;
    lzw->bitCount = 0;
    lzw->bitBuffer = 0;
    lzw->endOfData = 0;
    lzw->blockPosition = 0;
    lzw->blockSize = 0;
    lzw->historyCount = 0;
    // Larger sizes would start above 12 bits; the caller rejects them.
    if (size > GIF_MAX_CODE_SIZE) return;
    lzw->clearCode = 1 << size;
    lzw->endCode = lzw->clearCode + 1;
    lzw->nextCode = lzw->clearCode + 2;
    lzw->codeWidth = size + 1;
    lzw->codeLimit = 1 << (size + 1);
    reset_table(lzw);
}

void gif_lzw_free(GifLzw* lzw)
{
    if (!lzw) return;
    gif_free(lzw->history);
    gif_free(lzw);
}

int32_t gif_lzw_read_byte(ByteCursor& in, GifLzw* lzw)
{
    if (lzw->endOfData) return 0;
    if (lzw->blockPosition >= lzw->blockSize) {
        const int32_t n = gif_read_byte(in);
        lzw->blockSize = n;
        if (n == 0) {
            lzw->endOfData = 1;
            return 0;
        }
        gif_read_bytes(in, lzw->block, n);
        lzw->blockPosition = 1;
        return lzw->block[0];
    }
    return lzw->block[lzw->blockPosition++];
}

int32_t gif_lzw_read_code(ByteCursor& in, GifLzw* lzw)
{
    while (lzw->bitCount < lzw->codeWidth) {
        lzw->bitBuffer |= uint32_t(gif_lzw_read_byte(in, lzw)) << lzw->bitCount;
        lzw->bitCount += 8;
    }
    const int32_t code = int32_t(lzw->bitBuffer & ((1u << lzw->codeWidth) - 1));
    lzw->bitBuffer >>= lzw->codeWidth;
    lzw->bitCount -= lzw->codeWidth;
    if (++lzw->nextCode > lzw->codeLimit && lzw->codeWidth < LZW_MAX_BITS) {
        lzw->codeLimit <<= 1;
        ++lzw->codeWidth;
    }
    return code;
}

int32_t gif_lzw_root_pixel(const int32_t* prefix, int32_t code, int32_t clearCode)
{
    // Bounded so a looped chain ends, and stops at LZW_NO_CODE, which names no entry.
    for (int32_t n = 0; code > clearCode && code <= LZW_MAX_CODE && n < LZW_TABLE_SIZE; ++n)
        code = prefix[code];
    return code;
}

// Over 80 lines on purpose: the per-code loop of every GIF load, whose state (bit buffer,
// previous code, row position) stays in registers only while it is one function.
bool gif_lzw_decode_row(ByteCursor& in, GifLzw* lzw, uint8_t* row, int32_t length)
{
    // An uninitialised table (a rejected code size) decodes nothing.
    if (lzw->minCodeSize > GIF_MAX_CODE_SIZE || lzw->clearCode == 0) return false;
    const int32_t savedPending = lzw->pending;
    // Past the end of the data every remaining code is 0, a pixel of index 0, which a
    // zero-filled row already holds.
    if (savedPending == 0 && lzw->endOfData && lzw->bitBuffer == 0) return true;

    int32_t i = 0;
    int32_t stacked = savedPending;
    while (stacked > 0 && i < length) row[i++] = lzw->stack[--stacked];
    if (i >= length) {
        lzw->pending = stacked;
        return true;
    }

    bool keepHistory = savedPending > 0;
    if (keepHistory && lzw->historyCapacity < length + 1) {
        // Without memory for it the row goes on without its history; the reader rejects
        // the document for want of memory anyway.
        int32_t* grown = static_cast<int32_t*>(gif_realloc(lzw->history, (length + 1) * 8));
        if (grown) {
            lzw->history = grown;
            lzw->historyCapacity = length + 1;
        } else {
            keepHistory = false;
        }
    }
    if (keepHistory) lzw->historyCount = 0;

    const int32_t clear = lzw->clearCode;
    const int32_t end = lzw->endCode;
    int32_t* const prefix = lzw->prefix;
    uint8_t* const suffix = lzw->suffix;
    uint16_t* const string_length = lzw->length;
    int32_t next = lzw->nextCode;
    int32_t width = lzw->codeWidth;
    int32_t limit = lzw->codeLimit;
    uint32_t mask = uint32_t(limit) - 1;
    BitState s{lzw->bitBuffer, lzw->bitCount, lzw->blockPosition, lzw->blockSize};
    int32_t previous = lzw->previousCode;
    int32_t left = 0;
    bool abandoned = false;

    while (i < length) {
        if (!refill_bits(in, lzw, s, width, savedPending != 0)) {
            i = length;
            break;
        }
        const int32_t code = int32_t(s.bits & mask);
        s.bits >>= width;
        s.count -= width;
        if (++next > limit && width < LZW_MAX_BITS) {
            limit <<= 1;
            ++width;
            mask = uint32_t(limit) - 1;
        }

        int32_t first = 0;
        if (code < clear) {
            row[i++] = uint8_t(code);
            first = code;
        } else if (code == end) {
            // An end code for the very last pixel leaves that pixel 0 and ends the row.
            if (i == length - 1) {
                i = length;
                break;
            }
            abandoned = true;
            break;
        } else if (code == clear) {
            reset_table(lzw);
            next = end + 1;
            width = lzw->minCodeSize + 1;
            limit = 1 << width;
            mask = uint32_t(limit) - 1;
            previous = LZW_NO_CODE;
            continue;
        } else {
            const int32_t n = string_length[code];
            int32_t m = 0;
            if (n != 0 && n <= length - i) {
                first = emit_string(row + i, code, n, prefix, suffix);
                i += n;
                if (keepHistory) note_history(lzw, i, n);
            } else if (n == 0 && code == next - 2 && prefix[code] == LZW_NO_CODE &&
                       previous != LZW_NO_CODE && (m = string_length[previous]) != 0 &&
                       m < length - i) {
                first = emit_previous_and_first(row + i, code, previous, m, prefix, suffix);
                i += m + 1;
                if (keepHistory) note_history(lzw, i, m + 1);
            } else {
                int32_t pushed = 0;
                const bool ok =
                    decode_checked(lzw, code, previous, next, row, i, length, left, pushed, first);
                if (keepHistory && pushed > 0) note_history(lzw, -1, pushed);
                if (!ok) {
                    abandoned = true;
                    break;
                }
            }
        }

        if (previous != LZW_NO_CODE && !define_slot(lzw, next, previous, first)) {
            abandoned = true;
            break;
        }
        previous = code;
    }

    lzw->nextCode = next;
    lzw->codeWidth = width;
    lzw->codeLimit = limit;
    lzw->bitBuffer = s.bits;
    lzw->bitCount = s.count;
    lzw->blockPosition = s.position;
    if (abandoned) {
        // Previous code and pending count stay as the last completed row left them.
        if (keepHistory) rebuild_stack(lzw, row, savedPending);
        return false;
    }
    lzw->previousCode = previous;
    lzw->pending = left;
    return true;
}

void gif_lzw_drain(ByteCursor& in, GifLzw* lzw)
{
    while (lzw->blockSize != 0) {
        const int32_t n = gif_read_byte(in);
        lzw->blockSize = n;
        if (n == 0) {
            lzw->endOfData = 1;
            return;
        }
        gif_read_bytes(in, lzw->block, n);
    }
}

int32_t gif_read_byte(ByteCursor& in)
{
    const int c = in.next();
    return c < 0 ? 0 : c;
}

void gif_read_bytes(ByteCursor& in, uint8_t* out, int32_t count)
{
    if (count <= 0) return;
    const size_t got = in.read(out, size_t(count));
    if (got < size_t(count)) std::memset(out + got, 0, size_t(count) - got);
}
