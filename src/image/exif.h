// The Exif Orientation tag of a JPEG file and the eight ways it turns and mirrors the
// stored picture.
//
// Only IFD0 of the first Exif APP1 segment is read, within the segment and the file; a
// block that is cut short, lies about a length or points outside itself counts as
// absent (orientation 1). Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// Orientation 1 to 8 from an APP1 payload ("Exif\0\0" and a TIFF structure); 1 when the
// payload is not Exif, carries no Orientation, or is broken.
uint32_t exif_orientation(const unsigned char* app1, size_t size);

// The same, for a whole JPEG file: the first Exif APP1 segment before the first scan.
uint32_t jpeg_exif_orientation(const unsigned char* jpeg, size_t size);

// Sides of the picture as shown: orientations 5 to 8 swap them.
inline bool orientation_swaps_sides(uint32_t orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Writes stored row `y` (width pixels of `components` bytes) of a width x height picture to
// where `orientation` shows it in `dst`, the shown picture (height x width for 5 to 8).
// Orientation 1, or any value outside 1 to 8, copies the row unchanged.
void place_oriented_row(unsigned char* dst, const unsigned char* row, uint32_t y,
                        uint32_t width, uint32_t height, uint32_t components,
                        uint32_t orientation);
