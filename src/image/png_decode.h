// The two PNG decoders behind load_png, over a whole file held in memory.
//
// png_decode_libpng is the reference: libpng with the loader's transformations.
// png_decode_fast is our own chunk parser, inflate and unfiltering; it takes the files it
// knows to decode to the same bytes and declines every other one, including every file
// with an error in it, so that libpng gives the answer. png_decode is the pair in that
// order. Both obey the calling thread's image limits before they allocate.
#pragma once

#include <cstddef>
#include <cstdint>

// png_decode_fast's answer when it leaves the file to libpng; it has then allocated
// nothing that is still held and the data is as it was.
constexpr int PNG_FAST_DECLINED = -1;

struct PngPixels {
    unsigned char* pixels = nullptr;  // malloc'd, the caller's on IMAGE_OK
    uint32_t width = 0, height = 0, components = 0;
    uint32_t sampleBytes = 1;  // 2 only when a 16-bit file's samples were kept
};

// `data` starts with the signature; callers have checked it.
int png_decode_libpng(const unsigned char* data, size_t size, PngPixels& out);
// The same up to where the pixels would be allocated: out then has the sides and
// components a decode would give, and no pixels. `fileBytes`: the whole file's size, counted
// against the byte limit as a load counts it.
int png_info_libpng(const unsigned char* data, size_t size, PngPixels& out, uint64_t fileBytes);
int png_decode_fast(const unsigned char* data, size_t size, PngPixels& out);
int png_decode(const unsigned char* data, size_t size, PngPixels& out);

// The same for a load that keeps 16-bit samples: a 16-bit file gives sampleBytes 2, each
// sample in the machine's byte order and without gamma correction, grey widened to RGB and
// a tRNS key to an alpha of 0 or 65535. Files of fewer bits decode as above.
int png_decode_libpng16(const unsigned char* data, size_t size, PngPixels& out);
int png_decode_fast16(const unsigned char* data, size_t size, PngPixels& out);
int png_decode16(const unsigned char* data, size_t size, PngPixels& out);

// Memory one load may need besides the file and the output, the same figure for both
// paths so that they refuse the same files: row tables, row buffers, inflate state and,
// for interlaced files, one filtered copy of the image.
uint64_t png_working_bytes(uint32_t width, uint32_t height, int bitDepth, int colourType,
                           bool interlaced);

// Whether png_decode_fast inflates a zlib stream of `idatBytes` in `idatChunks` IDAT chunks
// to `filteredBytes` with libdeflate in one call rather than with ISA-L a batch of rows at
// a time; `fixedCodes`: its first block uses the fixed Huffman codes.
bool png_inflate_whole(uint64_t filteredBytes, uint64_t idatBytes, bool fixedCodes, unsigned idatChunks);
