// Writes 8-bit (or 16-bit) pixels as a PNG file (libpng), for the demo's --screenshot and
// imgtool's convert. A failed write never costs what was at the path before,
// unless the folder leaves no way but writing the file in place.
#pragma once

#include <cstdint>

// pixels holds height rows of width * components bytes (1 grey, 2 grey and alpha,
// 3 RGB, 4 RGBA), top row first. A regular file, or a new name, is written to a
// temporary file of a short name of its own in the same folder that replaces the
// target only once complete; the replacement keeps the old file's mode. When the
// folder refuses a new file but the existing target may be written, the target is
// written in place. Anything else that exists at the path (a device, a FIFO) is
// written to directly and never removed; a FIFO without a reader fails at once
// (ENXIO), one (or a device) that takes no byte for a second fails then
// (ETIMEDOUT), and one whose reader goes away fails with EPIPE, raising no SIGPIPE. A symbolic link is followed. False on any failure, with errno saying
// why and, except for a write in place, the target as it was.
bool write_png(const char* path, const unsigned char* pixels, uint32_t width, uint32_t height,
               uint32_t components);

// write_png for 16-bit samples in the machine's byte order, written as a 16-bit PNG.
bool write_png16(const char* path, const uint16_t* pixels, uint32_t width, uint32_t height,
                 uint32_t components);

// write_png with 3 components.
bool write_png_rgb(const char* path, const unsigned char* rgb, int32_t width, int32_t height);

// errno after a failed write, in words for a message: the system's, except that
// ETIMEDOUT says what it means here.
const char* write_failure_reason(int error);
