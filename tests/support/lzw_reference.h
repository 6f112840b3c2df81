// A plain push-and-pop LZW row decoder kept as simple as possible, to check the
// reader's fast decoder against on good and damaged streams: every string goes
// through the stack, every table entry is looked up the slow way. Reads past the
// table count as "no code".
#pragma once

#include <cstdint>
#include <vector>

namespace lzwref {

// Unpacks length-prefixed sub-blocks into bytes, bytes into variable-width codes and codes into
// rows of values. init must run once on a fresh Decoder, then decode_row once per row, in order,
// since the table, the leftover bits and the unfinished string carry over from row to row. A row
// that returns false leaves previous and pending stale, so decoding ends there. NO_CODE lies above
// 4095 and so is no valid table index.
constexpr int NO_CODE = 4098;

struct Decoder {
    const std::vector<uint8_t>* data = nullptr;   // min code size byte, then sub-blocks
    size_t at = 0;
    int minSize = 0, clear = 0, end = 0, next = 0, width = 0, limit = 0;
    int previous = NO_CODE, pending = 0, bitCount = 0;
    uint32_t bits = 0;
    bool endOfData = false;
    int blockPosition = 0, blockSize = 0;
    uint8_t block[256] = {};
    uint8_t stack[4096] = {};
    uint8_t suffix[4096] = {};
    int prefix[4096] = {};

    int file_byte() { return at < data->size() ? (*data)[at++] : 0; }
    int prefix_of(int code) const { return code >= 0 && code <= 4095 ? prefix[code] : NO_CODE; }

    // Keeps only a pointer to stream, which must outlive the decoder. Bit and block state is not
    // reset here.
    void init(const std::vector<uint8_t>& stream)
    {
        data = &stream;
        at = 0;
        minSize = file_byte();
        clear = 1 << minSize;
        end = clear + 1;
        next = clear + 2;
        width = minSize + 1;
        limit = 1 << width;
        for (int& p : prefix) p = NO_CODE;
    }

    int read_byte()
    {
        // Once a zero size ends the sub-blocks, or the data runs out, zero bytes follow for good.
        if (endOfData) return 0;
        if (blockPosition == blockSize) {
            blockSize = file_byte();
            if (blockSize == 0) {
                endOfData = true;
                return 0;
            }
            for (int k = 0; k < blockSize; ++k) block[k] = uint8_t(file_byte());
            blockPosition = 1;
            return block[0];
        }
        return block[blockPosition++];
    }

    int read_code()
    {
        while (bitCount < width) {
            bits |= uint32_t(read_byte()) << bitCount;
            bitCount += 8;
        }
        const int code = int(bits & ((1u << width) - 1));
        bits >>= width;
        bitCount -= width;
        // next runs two ahead of the entry decode_row fills. With minSize 2 it is 6 after a clear,
        // 7 after the first code and 8 after the second, which fills entry 6; the third makes it
        // 9, past limit 8, so the fourth code is read with 4 bits.
        if (++next > limit && width < 12) {
            limit <<= 1;
            ++width;
        }
        return code;
    }

    int root(int code) const
    {
        for (int n = 0; n < 4096 && code > clear; ++n) code = prefix_of(code);
        return code;
    }

    bool decode_row(uint8_t* row, int length)
    {
        int i = 0;
        int sp = pending;
        while (sp > 0 && i < length) row[i++] = stack[--sp];
        if (i == length) {
            pending = sp;
            return true;
        }
        int prev = previous;
        while (i < length) {
            const int c = read_code();
            if (c == end) {
                // An end code one value short still completes the row; its last byte is left
                // unwritten.
                if (i == length - 1) {
                    i = length;
                    break;
                }
                return false;
            }
            if (c == clear) {
                for (int& p : prefix) p = NO_CODE;
                next = end + 1;
                width = minSize + 1;
                limit = 1 << width;
                prev = NO_CODE;
                continue;
            }
            if (c < clear) {
                row[i++] = uint8_t(c);
            } else {
                if (c > 4095) return false;
                int current = c;
                if (prefix[c] == NO_CODE) {
                    // The one undefined code allowed is the entry about to be added: the previous
                    // string plus its own first value, pushed first so that it comes out last.
                    // With minSize 2, the codes clear, 0, 6 yield 0 and then 0, 0.
                    if (c != next - 2) return false;
                    current = prev;
                    const int r = root(prev);
                    stack[sp++] = uint8_t(r);
                    suffix[next - 2] = uint8_t(r);
                }
                int steps = 0;
                while (current > clear && current <= 4095) {
                    stack[sp++] = suffix[current];
                    current = prefix[current];
                    // The stack is empty before each code, so this limit keeps the pushes within
                    // its 4096 bytes.
                    if (++steps >= 4094) return false;
                }
                if (current > 4095) return false;
                stack[sp++] = uint8_t(current);
                while (sp > 0 && i < length) row[i++] = stack[--sp];
            }
            if (prev != NO_CODE) {
                if (next < 2 || next > 4097) return false;
                prefix[next - 2] = prev;
                suffix[next - 2] = uint8_t(c == next - 2 ? root(prev) : root(c));
            }
            prev = c;
        }
        previous = prev;
        pending = sp;
        return true;
    }
};

}  // namespace lzwref
