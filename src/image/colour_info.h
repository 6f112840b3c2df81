// What files say of their colours, behind image_colour_info and ImageLoadOptions::colour:
// one reader per format that says anything, named in its row of the format table.
#pragma once

#include "image/byte_reader.h"

struct ImageColour;

// Fills `colour` from a whole file (DDS: its headers at least); the profile's bytes only
// with `keep`.
using ColourReader = void (*)(const ByteReader& file, bool keep, ImageColour& colour);

void png_colour(const ByteReader& file, bool keep, ImageColour& colour);
void jpeg_colour(const ByteReader& file, bool keep, ImageColour& colour);
void dds_colour(const ByteReader& file, bool keep, ImageColour& colour);

// True when a DDS file's DX10 header names a DXGI format ending in _SRGB; `file` holds at
// least its headers. In dds.cpp, beside the DXGI formats.
bool dds_declares_srgb(const ByteReader& file);

// IMAGE_OK with `colour` replaced, for bytes of any format the table names; the refusal
// of bytes no row names.
int read_colour_info(const ByteReader& file, bool keepProfile, ImageColour& colour);
