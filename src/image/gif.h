// GIF reader: parses a whole file into a GifDocument tree (screen, colour tables,
// every image with its rows already decoded from LZW (gif_lzw.h), every extension block. Records come from the tracking allocator through
// image_memory_hooks; when memory runs out the document is rejected (GIF_READ_NO_MEMORY).
// load_gif (declared in <spotlights/image.h>) reads only up to the first image, skipping the
// extensions before it except for the transparency of a graphic control extension, and
// turns its rows into colours as they are decoded.
#pragma once

#include <cstdint>

#include "image/byte_reader.h"
#include "image/gif_alloc.h"
#include "image/gif_lzw.h"

// Colours read from a file have alpha 0.
struct GifColour {
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

struct GifColourTable {
    int32_t count;         // 0 when the table is absent
    GifColour* colours;   // null when absent
};

struct GifLogicalScreen {
    int32_t width;
    int32_t height;
    int32_t hasGlobalTable;
    int32_t colourResolution;
    int32_t sorted;
    int32_t tableDepth;   // a table holds 1 << depth colours
    int32_t background;
    int32_t aspect;
    GifColourTable* table;   // always present; empty without a global table
};

struct GifImage {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t hasLocalTable;
    int32_t interlaced;
    int32_t sorted;
    int32_t reserved;
    int32_t tableDepth;   // set only with a local table
    GifColourTable* table;   // always present; empty without a local table
    // height rows of width indices, top to bottom; null when not decoded. A row the image
    // data never reached is null too: all its indices are 0.
    uint8_t** rows;
    int32_t minCodeSize; // the byte that opens the image data
    // From the graphic control extension that came before the image, if any.
    int32_t hasTransparency;
    int32_t transparentIndex;
};

struct GifDataBlock {
    int32_t length;        // 1 to 255
    uint8_t* data;
};

struct GifExtension {
    int32_t label;         // e.g. 0xF9 for graphic control
    int32_t count;
    GifDataBlock** blocks;
};

struct GifItem {
    int32_t introducer;    // ',' image, '!' extension
    GifImage* image;
    GifExtension* extension;
};

// Why reading stopped early. A rejected document holds what was read up to the
// offending record; its images beyond that are not decoded.
enum : int32_t {
    GIF_READ_COMPLETE = 0,
    GIF_READ_TOO_LARGE = 1,      // a side, a buffer or the document's image total is over the limits
    GIF_READ_BAD_CODE_SIZE = 2,  // minimum code size above 11
    GIF_READ_NO_MEMORY = 3,      // memory ran out
};

struct GifDocument {
    char signature[7];     // the first 6 bytes of the file, NUL-terminated
    GifLogicalScreen* screen;
    int32_t itemCount;
    GifItem** items;
    int32_t rejected;      // GIF_READ_*
    uint64_t imageBudget; // bytes of decoded rows the rest of the document may still use
    // Set before reading: stop after the first image and keep no extension items. The
    // image's rows are not kept: each goes, as colours, straight into `output`.
    int32_t firstImageOnly;
    // With firstImageOnly: the screen-sized RGB or RGBA picture (outputComponents) of
    // the first image, from calloc, or null; gif_free_document frees what is left here.
    unsigned char* output;
    int32_t outputComponents;
    // Set before reading, with firstImageOnly: decode nothing; `hasOutput` then says
    // whether a load would have made the picture.
    int32_t headerOnly;
    int32_t hasOutput;
    // A graphic control extension read and not yet applied to an image.
    int32_t pendingTransparency;
    int32_t pendingTransparentIndex;
};

constexpr int32_t GIF_LABEL_PLAIN_TEXT = 0x01;
constexpr int32_t GIF_LABEL_GRAPHIC_CONTROL = 0xF9;

// Result is IMAGE_OK with a document, or IMAGE_CANNOT_OPEN (also for a directory) /
// IMAGE_UNSUPPORTED (the file does not start with "GIF") with null. Sizes are checked
// against the calling thread's limits (image_max_side(), image_max_bytes()).
GifDocument* gif_load_document(const char* path, int& result, bool firstImageOnly = false);
// The same over bytes in memory; IMAGE_UNSUPPORTED with null when they do not start with "GIF".
GifDocument* gif_read_memory(const ByteReader& bytes, int& result, bool firstImageOnly = false,
                              bool headerOnly = false);
void gif_free_document(GifDocument* document);

void gif_read_document(ByteCursor& in, GifDocument* document);
void gif_read_screen(ByteCursor& in, GifLogicalScreen* screen);
void gif_read_colour_table(ByteCursor& in, GifColourTable* table);
void gif_read_item(ByteCursor& in, GifDocument* document, GifItem* item);
void gif_read_image(ByteCursor& in, GifDocument* document, GifImage* image);
void gif_read_image_rows(ByteCursor& in, GifDocument* document, GifImage* image);
void gif_read_extension(ByteCursor& in, GifDocument* document, GifExtension* extension);
GifDataBlock* gif_read_data_block(ByteCursor& in);   // null at the terminator
