// Writes an RGB image as a PNG file (libpng), for the demo's --screenshot.
#pragma once

#include <cstdint>

// rgb holds height rows of width * 3 bytes, top row first. False on any failure;
// a partly written file is removed.
bool write_png_rgb(const char* path, const unsigned char* rgb, int32_t width, int32_t height);
