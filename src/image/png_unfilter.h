// Reversing PNG row filters, one row at a time, with SSE2/SSSE3 loops where the CPU has
// them and a portable loop everywhere else; every loop gives the same bytes.
//
// `dst` may be the very buffer `src` points into, as long as dst <= src: each loop reads a
// byte before it writes at or behind it. `prev` is the unfiltered row above, or null for
// the first row of an image or pass, which the standard treats as a row of zeros.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    PNG_FILTER_NONE = 0,
    PNG_FILTER_SUB = 1,
    PNG_FILTER_UP = 2,
    PNG_FILTER_AVG = 3,
    PNG_FILTER_PAETH = 4,
};

// Which loops png_unfilter_row uses: the best the CPU has, or the portable one (tests).
enum PngUnfilterLoops { PNG_UNFILTER_BEST, PNG_UNFILTER_PORTABLE };
void png_unfilter_use(PngUnfilterLoops loops);

// Unfilters `n` bytes with `bpp` bytes per complete pixel (1 to 8). False for a filter
// type above 4.
bool png_unfilter_row(int filter, unsigned bpp, const uint8_t* src, const uint8_t* prev,
                      uint8_t* dst, size_t n);

// Unfilters two consecutive rows together, the second's row above being the first's
// output, interleaved so that their byte-to-byte dependency chains overlap in the CPU.
// Takes only pairs of Average and Paeth rows below the first row (`prev0` not null);
// false, with nothing written, for any other pair, for two Paeth rows below a row of
// mostly runs (one row at a time is faster there) or with the portable loops. The second
// row's output must not reach bytes of the first row's input further on than it is.
bool png_unfilter_pair(int filter0, int filter1, unsigned bpp, const uint8_t* src0, const uint8_t* prev0,
                       uint8_t* dst0, const uint8_t* src1, uint8_t* dst1, size_t n);

// Unfilters four consecutive rows of Average together, each one's row above being the
// output of the one before. Takes 3- and 4-byte pixels below the first row (`prev0` not
// null); false, with nothing written, for anything else or with the portable loops. No
// row's output may reach the input of any of the four.
bool png_unfilter_quad(const int filters[4], unsigned bpp, const uint8_t* const src[4], const uint8_t* prev0,
                       uint8_t* const dst[4], size_t n);
