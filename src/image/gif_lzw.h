// The LZW decoder of GIF image data (gif_lzw.cpp): codes from the data sub-blocks, the
// string table and the pixel stack that carries a string over a row boundary, and the
// byte readers of the data stream the GIF reader shares.
#pragma once

#include "image/byte_reader.h"

#include <cstdint>

constexpr int32_t LZW_NO_CODE = 4098;
constexpr int32_t LZW_MAX_CODE = 4095;
constexpr int32_t LZW_MAX_BITS = 12;
constexpr int32_t LZW_TABLE_SIZE = LZW_MAX_CODE + 1;
constexpr int32_t GIF_MAX_CODE_SIZE = 11;

// One per image, released after the image.
struct GifLzw {
    int32_t minCodeSize;
    int32_t clearCode;
    int32_t endCode;
    int32_t nextCode;     // runs two ahead of the table slot being defined
    int32_t codeWidth;
    int32_t codeLimit;
    int32_t previousCode;
    int32_t pending;       // pixels waiting on the stack for the next row
    int32_t bitCount;
    uint32_t bitBuffer;   // bits are taken from the low end
    int32_t endOfData;
    int32_t blockPosition;
    int32_t blockSize;
    uint8_t block[256];
    uint8_t stack[LZW_TABLE_SIZE];
    uint8_t suffix[LZW_TABLE_SIZE];
    int32_t prefix[LZW_TABLE_SIZE];
    // String length of each code whose prefix chain is known to end in a pixel within
    // that many steps; 0 for codes that must take the checked path.
    uint16_t length[LZW_TABLE_SIZE];
    // Codes of the current row, so an abandoned row can leave the stack as a plain
    // push-and-pop decoder would (only kept while the row began with pending pixels).
    int32_t historyCapacity;
    int32_t historyCount;
    int32_t* history;      // pairs: end position in the row (-1: on the stack), length
};

int32_t gif_read_byte(ByteCursor& in);                 // 0 at the end of the file
void gif_read_bytes(ByteCursor& in, uint8_t* out, int32_t count);   // zero-fills what is missing

// The decoder state is created with gif_zero_alloc; gif_lzw_free releases it and its history.
void gif_lzw_init(ByteCursor& in, GifLzw* lzw);
void gif_lzw_free(GifLzw* lzw);
int32_t gif_lzw_read_byte(ByteCursor& in, GifLzw* lzw);
int32_t gif_lzw_read_code(ByteCursor& in, GifLzw* lzw);
// Fills row[0..length) from the code stream; returns false when the row was abandoned.
bool gif_lzw_decode_row(ByteCursor& in, GifLzw* lzw, uint8_t* row, int32_t length);
void gif_lzw_drain(ByteCursor& in, GifLzw* lzw);
int32_t gif_lzw_root_pixel(const int32_t* prefix, int32_t code, int32_t clearCode);
