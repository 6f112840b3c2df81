// GIF file reader: the document tree of screen, colour tables, images and extensions,
// and load_gif, which turns the first image of a file into RGB pixels, or RGBA when a
// graphic control extension gives it a transparent index.
//
// Every read past the end of the file gives zeros, so a truncated file decodes what is
// there. Sizes are checked against the calling thread's limits before anything is
// allocated for them; a file over the limits stops being read and gives
// IMAGE_UNSUPPORTED. load_gif keeps no rows: each is written as colours to the output as
// it is decoded. The output comes from calloc and a document allocates no row the data
// never reaches, so a file claiming a large picture costs about what it holds. Screen the
// first image leaves uncovered shows the background colour, or is clear when the image
// has a transparent index.
#include "image/gif.h"

#include <cstdlib>
#include <cstring>

#include "image/decode.h"
#include "image/failure.h"
#include "image/file_bytes.h"
#include <spotlights/image.h>
#include "image/limits.h"

namespace {

constexpr int32_t GIF_INTERLACE_START[4] = {0, 4, 2, 1};
constexpr int32_t GIF_INTERLACE_STEP[4] = {8, 8, 4, 2};

// Bytes of an array of count + 1 pointers, or -1 when that does not fit the allocator.
int32_t grown_array_bytes(int32_t count)
{
    const int64_t bytes = (int64_t(count) + 1) * int64_t(sizeof(void*));
    return bytes > INT32_MAX ? -1 : int32_t(bytes);
}

// The reason for an array of `count` + 1 that grown_array_bytes refuses.
void too_many_records(int32_t count)
{
    image_fail(IMAGE_UNSUPPORTED, "GIF: %lld records in one list, above the limit of %lld",
               static_cast<long long>(count) + 1,
               static_cast<long long>(INT32_MAX / int64_t(sizeof(void*))));
}

void free_colour_table(GifColourTable* table)
{
    if (!table) return;
    gif_free(table->colours);
    gif_free(table);
}

void free_image(GifImage* image)
{
    if (!image) return;
    free_colour_table(image->table);
    if (image->rows) {
        for (int32_t y = 0; y < image->height; ++y) gif_free(image->rows[y]);
        gif_free(image->rows);
    }
    gif_free(image);
}

void free_extension(GifExtension* extension)
{
    if (!extension) return;
    for (int32_t b = 0; b < extension->count; ++b) {
        gif_free(extension->blocks[b]->data);
        gif_free(extension->blocks[b]);
    }
    gif_free(extension->blocks);
    gif_free(extension);
}

void free_item(GifItem* item)
{
    if (!item) return;
    free_image(item->image);
    free_extension(item->extension);
    gif_free(item);
}

// Skips data sub-blocks up to and including the terminator.
void skip_data_blocks(ByteCursor& in)
{
    uint8_t block[256] = {};
    for (int32_t n = gif_read_byte(in); n != 0; n = gif_read_byte(in)) gif_read_bytes(in, block, n);
}

// The limits' sides; a screen or image with a side of 0 is read too (it shows nothing, and
// a file with nothing to show is refused for that).
bool sides_readable(uint64_t width, uint64_t height)
{
    return width == 0 || height == 0 || image_sides_allowed(width, height);
}

// The screen's sides and its RGB picture within the limits; otherwise false, with the
// reason naming the limit.
bool screen_within_limits(const GifLogicalScreen* screen)
{
    const uint64_t w = uint64_t(screen->width), h = uint64_t(screen->height);
    if (!sides_readable(w, h)) {
        image_fail_sides("GIF", w, h);
        return false;
    }
    if (!image_bytes_allowed(w * h * 3)) {
        image_fail_bytes("GIF", w * h * 3);
        return false;
    }
    return true;
}

// Bytes per pixel of what load_gif makes of an image.
uint64_t outputComponents(const GifImage* image) { return image->hasTransparency ? 4 : 3; }

// What a graphic control extension says applies to the next image; a plain text block
// takes it for itself.
void note_extension(GifDocument* document, int32_t label, const uint8_t* data, int32_t length)
{
    if (label == GIF_LABEL_GRAPHIC_CONTROL) {
        document->pendingTransparency = length >= 4 && (data[0] & 1);
        document->pendingTransparentIndex = length >= 4 ? data[3] : 0;
    } else if (label == GIF_LABEL_PLAIN_TEXT) {
        document->pendingTransparency = 0;
    }
}

bool decoder_exhausted(const GifLzw* lzw)
{
    // Past the end of the data every code is 0, a pixel of index 0 (see gif_lzw_decode_row).
    return lzw->endOfData && lzw->bitBuffer == 0 && lzw->pending == 0;
}

// Calls visit(y) for the image's rows in the order the file stores them.
template <class Visit>
void for_each_stored_row(const GifImage* image, Visit visit)
{
    if (image->interlaced) {
        for (int32_t pass = 0; pass < 4; ++pass)
            for (int32_t y = GIF_INTERLACE_START[pass]; y < image->height; y += GIF_INTERLACE_STEP[pass])
                visit(y);
    } else {
        for (int32_t y = 0; y < image->height; ++y) visit(y);
    }
}

// Loading the first image: each row is decoded into one buffer and written at once, as
// colours, to its place on a screen-sized output from calloc. Rows the data never reaches
// are index 0; they are left untouched where that is all zero.
// The image's colours as RGBA, its transparent index clear. Indices beyond the table in
// use, or without any table, show black.
void output_palette(const GifLogicalScreen* screen, const GifImage* image, uint8_t palette[256][4])
{
    const GifColourTable* table = image->hasLocalTable ? image->table : screen->table;
    for (int32_t k = 0; k < 256; ++k) {
        if (k < table->count) {
            palette[k][0] = table->colours[k].red;
            palette[k][1] = table->colours[k].green;
            palette[k][2] = table->colours[k].blue;
        }
        palette[k][3] = 255;
    }
    if (image->hasTransparency) palette[image->transparentIndex & 255][3] = 0;
}

void decode_into_output(ByteCursor& in, GifDocument* document, const GifImage* image, GifLzw* lzw)
{
    const GifLogicalScreen* screen = document->screen;
    if (screen->width == 0 || screen->height == 0) return;
    const int32_t channels = int32_t(outputComponents(image));
    const size_t screenWidth = size_t(screen->width);
    unsigned char* out =
        static_cast<unsigned char*>(std::calloc(screenWidth * size_t(screen->height) * size_t(channels), 1));
    if (!out) {
        document->rejected = GIF_READ_NO_MEMORY;
        return;
    }

    uint8_t palette[256][4] = {};
    output_palette(screen, image, palette);
    const uint8_t* zero = palette[0];
    const bool zeroBlank = zero[0] == 0 && zero[1] == 0 && zero[2] == 0 && (channels == 3 || zero[3] == 0);

    // Screen the image leaves uncovered shows the global table's background colour
    // (black without one); with a transparent index it stays clear, all four bytes 0.
    const bool covers = image->left == 0 && image->top == 0 && image->width >= screen->width &&
                        image->height >= screen->height;
    bool filled = false;
    if (!covers && channels == 3 && screen->background < screen->table->count) {
        const GifColour& c = screen->table->colours[screen->background];
        const uint8_t background[3] = {c.red, c.green, c.blue};
        filled = c.red != 0 || c.green != 0 || c.blue != 0;
        for (size_t at = 0, n = screenWidth * size_t(screen->height); filled && at < n; ++at)
            std::memcpy(out + at * 3, background, 3);
    }

    // The image sits at its offset on the screen; what falls outside is cut off.
    const int32_t left = image->left;
    const int32_t right = left + image->width < screen->width ? left + image->width : screen->width;
    auto put = [&](int32_t y, const uint8_t* src) {
        const int32_t sy = image->top + y;
        if (sy >= screen->height || left >= right || (!src && zeroBlank && !filled)) return;
        unsigned char* dst = out + (size_t(sy) * screenWidth + size_t(left)) * size_t(channels);
        if (channels == 3 && src) {
            // Four bytes a pixel, the fourth overwritten by the next one; the last stops at three.
            int32_t x = left;
            for (; x + 1 < right; ++x, dst += 3) std::memcpy(dst, palette[*src++], 4);
            if (x < right) std::memcpy(dst, palette[*src], 3);
        } else if (channels == 3) {
            for (int32_t x = left; x < right; ++x, dst += 3) std::memcpy(dst, palette[0], 3);
        } else {
            for (int32_t x = left; x < right; ++x, dst += 4) std::memcpy(dst, palette[src ? *src++ : 0], 4);
        }
    };

    uint8_t* row = static_cast<uint8_t*>(gif_alloc(image->width));
    if (!row) {
        std::free(out);
        document->rejected = GIF_READ_NO_MEMORY;
        return;
    }
    int32_t rowsWithData = 0;
    auto decode = [&](int32_t y) {
        if (decoder_exhausted(lzw)) {
            put(y, nullptr);
            return;
        }
        ++rowsWithData;
        // Pixels an abandoned row leaves unwritten are index 0.
        std::memset(row, 0, size_t(image->width));
        gif_lzw_decode_row(in, lzw, row, image->width);
        put(y, row);
    };
    for_each_stored_row(image, decode);
    // Whole data never runs into its terminator before the last pixel is decoded.
    if (lzw->endOfData)
        image_warn("GIF: data ends in row %d of %d (in stored order); the rest is index 0",
                   rowsWithData, image->height);
    gif_free(row);
    document->output = out;
    document->outputComponents = channels;
}

GifDocument* new_document()
{
    GifDocument* document = static_cast<GifDocument*>(gif_zero_alloc(sizeof(GifDocument)));
    if (!document) return nullptr;
    std::memcpy(document->signature, "GIF87a", 7);
    document->screen = static_cast<GifLogicalScreen*>(gif_zero_alloc(sizeof(GifLogicalScreen)));
    if (document->screen)
        document->screen->table = static_cast<GifColourTable*>(gif_zero_alloc(sizeof(GifColourTable)));
    if (!document->screen || !document->screen->table) {
        gif_free_document(document);
        return nullptr;
    }
    document->imageBudget = image_max_bytes();
    return document;
}

}  // namespace

void gif_read_colour_table(ByteCursor& in, GifColourTable* table)
{
    table->colours = static_cast<GifColour*>(gif_alloc(table->count * int32_t(sizeof(GifColour))));
    uint8_t rgb[256 * 3] = {};
    gif_read_bytes(in, rgb, table->count * 3);
    if (!table->colours) table->count = 0;
    for (int32_t k = 0; k < table->count; ++k)
        table->colours[k] = GifColour{0, rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]};
}

void gif_read_screen(ByteCursor& in, GifLogicalScreen* screen)
{
    screen->width = in.u16();
    screen->height = in.u16();
    const int32_t packed = gif_read_byte(in);
    screen->background = gif_read_byte(in);
    screen->aspect = gif_read_byte(in);
    screen->hasGlobalTable = (packed >> 7) & 1;
    screen->colourResolution = ((packed >> 4) & 7) + 1;
    screen->sorted = (packed >> 3) & 1;
    screen->tableDepth = (packed & 7) + 1;
    if (screen->hasGlobalTable) {
        screen->table->count = 1 << screen->tableDepth;
        gif_read_colour_table(in, screen->table);
    }
}

GifDataBlock* gif_read_data_block(ByteCursor& in)
{
    const int32_t length = gif_read_byte(in);
    if (length == 0) return nullptr;
    GifDataBlock* block = static_cast<GifDataBlock*>(gif_zero_alloc(sizeof(GifDataBlock)));
    uint8_t* data = static_cast<uint8_t*>(gif_alloc(length));
    if (!block || !data) {
        // Out of memory: the reader stops at the next record.
        gif_free(block);
        gif_free(data);
        uint8_t skipped[256];
        gif_read_bytes(in, skipped, length);
        return nullptr;
    }
    block->length = length;
    block->data = data;
    gif_read_bytes(in, block->data, length);
    return block;
}

void gif_read_extension(ByteCursor& in, GifDocument* document, GifExtension* extension)
{
    extension->label = gif_read_byte(in);
    if (document->firstImageOnly) {
        // Passed over without keeping anything but what the first sub-block says.
        uint8_t head[256] = {}, rest[256];
        int32_t first = 0;
        for (int32_t n = gif_read_byte(in); n != 0; n = gif_read_byte(in)) {
            gif_read_bytes(in, first ? rest : head, n);
            if (!first) first = n;
        }
        note_extension(document, extension->label, head, first);
        return;
    }
    bool first = true;
    for (GifDataBlock* block = gif_read_data_block(in); block; block = gif_read_data_block(in)) {
        if (first) note_extension(document, extension->label, block->data, block->length);
        first = false;
        const int32_t bytes = grown_array_bytes(extension->count);
        if (bytes < 0) {
            gif_free(block->data);
            gif_free(block);
            too_many_records(extension->count);
            document->rejected = GIF_READ_TOO_LARGE;
            return;
        }
        GifDataBlock** grown = static_cast<GifDataBlock**>(gif_realloc(extension->blocks, bytes));
        if (!grown) {
            gif_free(block->data);
            gif_free(block);
            document->rejected = GIF_READ_NO_MEMORY;
            return;
        }
        extension->blocks = grown;
        extension->blocks[extension->count++] = block;
    }
    if (first) note_extension(document, extension->label, nullptr, 0);
}

void gif_read_image_rows(ByteCursor& in, GifDocument* document, GifImage* image)
{
    const uint64_t w = uint64_t(image->width), h = uint64_t(image->height);
    // Loading the first image takes the output, one row and the decoder with its row
    // history; a document keeps every row.
    const bool direct = document->firstImageOnly != 0;
    const uint64_t need = direct ? uint64_t(document->screen->width) * uint64_t(document->screen->height) *
                                           outputComponents(image) +
                                       w + sizeof(GifLzw) + (w + 1) * 8
                                 : w * h;
    if (!sides_readable(w, h) || need > document->imageBudget) {
        if (!sides_readable(w, h)) image_fail_sides("GIF", w, h);
        else image_fail_bytes("GIF", image_max_bytes() - document->imageBudget + need);
        document->rejected = GIF_READ_TOO_LARGE;
        return;
    }
    GifLzw* lzw = static_cast<GifLzw*>(gif_zero_alloc(sizeof(GifLzw)));
    if (!lzw) {
        document->rejected = GIF_READ_NO_MEMORY;
        return;
    }
    gif_lzw_init(in, lzw);
    image->minCodeSize = lzw->minCodeSize;
    if (lzw->minCodeSize > GIF_MAX_CODE_SIZE) {
        document->rejected = GIF_READ_BAD_CODE_SIZE;
        gif_lzw_free(lzw);
        return;
    }
    if (w == 0 || h == 0) {
        // Nothing to decode, but its data still has to be passed over to stay in step.
        skip_data_blocks(in);
        gif_lzw_free(lzw);
        return;
    }
    document->imageBudget -= need;
    if (direct && document->headerOnly) {
        document->hasOutput = document->screen->width != 0 && document->screen->height != 0;
        document->outputComponents = int32_t(outputComponents(image));
        gif_lzw_free(lzw);
        return;
    }
    if (direct) {
        decode_into_output(in, document, image, lzw);
        gif_lzw_drain(in, lzw);
        gif_lzw_free(lzw);
        return;
    }

    // Rows are allocated as the data reaches them; past its end every index is 0.
    image->rows = static_cast<uint8_t**>(gif_zero_alloc(image->height * int32_t(sizeof(uint8_t*))));
    if (!image->rows) {
        document->rejected = GIF_READ_NO_MEMORY;
        gif_lzw_free(lzw);
        return;
    }
    auto decode = [&](int32_t y) {
        if (decoder_exhausted(lzw) || gif_out_of_memory()) return;
        image->rows[y] = static_cast<uint8_t*>(gif_zero_alloc(image->width));
        if (image->rows[y]) gif_lzw_decode_row(in, lzw, image->rows[y], image->width);
    };
    for_each_stored_row(image, decode);
    gif_lzw_drain(in, lzw);
    gif_lzw_free(lzw);
}

void gif_read_image(ByteCursor& in, GifDocument* document, GifImage* image)
{
    image->left = in.u16();
    image->top = in.u16();
    image->width = in.u16();
    image->height = in.u16();
    const int32_t packed = gif_read_byte(in);
    image->hasTransparency = document->pendingTransparency;
    image->transparentIndex = document->pendingTransparentIndex;
    document->pendingTransparency = 0;
    image->hasLocalTable = (packed >> 7) & 1;
    image->interlaced = (packed >> 6) & 1;
    image->sorted = (packed >> 5) & 1;
    image->reserved = (packed >> 3) & 3;
    if (image->hasLocalTable) {
        image->tableDepth = (packed & 7) + 1;
        image->table->count = 1 << image->tableDepth;
        gif_read_colour_table(in, image->table);
    }
    gif_read_image_rows(in, document, image);
}

void gif_read_item(ByteCursor& in, GifDocument* document, GifItem* item)
{
    item->introducer = gif_read_byte(in);
    if (item->introducer == ',') {
        item->image = static_cast<GifImage*>(gif_zero_alloc(sizeof(GifImage)));
        if (item->image)
            item->image->table = static_cast<GifColourTable*>(gif_zero_alloc(sizeof(GifColourTable)));
        if (!item->image || !item->image->table) {
            document->rejected = GIF_READ_NO_MEMORY;
            return;
        }
        gif_read_image(in, document, item->image);
    } else if (item->introducer == '!') {
        item->extension = static_cast<GifExtension*>(gif_zero_alloc(sizeof(GifExtension)));
        if (!item->extension) {
            document->rejected = GIF_READ_NO_MEMORY;
            return;
        }
        gif_read_extension(in, document, item->extension);
    }
}

void gif_read_document(ByteCursor& in, GifDocument* document)
{
    for (int32_t k = 0; k < 6; ++k) document->signature[k] = char(gif_read_byte(in));
    document->signature[6] = '\0';
    if (std::memcmp(document->signature, "GIF", 3) != 0) return;
    gif_read_screen(in, document->screen);
    if (!screen_within_limits(document->screen)) {
        document->rejected = GIF_READ_TOO_LARGE;
        return;
    }
    for (;;) {
        GifItem* item = static_cast<GifItem*>(gif_zero_alloc(sizeof(GifItem)));
        if (!item) {
            document->rejected = GIF_READ_NO_MEMORY;
            return;
        }
        gif_read_item(in, document, item);
        if (gif_out_of_memory()) document->rejected = GIF_READ_NO_MEMORY;
        if (item->introducer != ',' && item->introducer != '!') {
            free_item(item);
            return;
        }
        if (document->firstImageOnly && item->introducer == '!') {
            free_item(item);
            if (document->rejected) return;
            continue;
        }
        const int32_t bytes = grown_array_bytes(document->itemCount);
        if (bytes < 0) {
            free_item(item);
            too_many_records(document->itemCount);
            document->rejected = GIF_READ_TOO_LARGE;
            return;
        }
        GifItem** grown = static_cast<GifItem**>(gif_realloc(document->items, bytes));
        if (!grown) {
            free_item(item);
            document->rejected = GIF_READ_NO_MEMORY;
            return;
        }
        document->items = grown;
        document->items[document->itemCount++] = item;
        if (document->rejected) return;
        if (document->firstImageOnly) return;   // the item is the first image
    }
}

GifDocument* gif_load_document(const char* path, int& result, bool firstImageOnly)
{
    FileBytes file;
    result = file.open(path);
    if (result != IMAGE_OK) return nullptr;
    return gif_read_memory(file.reader(), result, firstImageOnly);
}

GifDocument* gif_read_memory(const ByteReader& bytes, int& result, bool firstImageOnly,
                              bool headerOnly)
{
    ByteCursor in{bytes, 0};
    gif_reset_out_of_memory();
    GifDocument* document = new_document();
    if (!document) {
        result = IMAGE_DECODE_FAILED;
        return nullptr;
    }
    document->firstImageOnly = firstImageOnly;
    document->headerOnly = headerOnly;
    gif_read_document(in, document);
    if (gif_out_of_memory()) document->rejected = GIF_READ_NO_MEMORY;
    if (std::memcmp(document->signature, "GIF", 3) != 0) {
        gif_free_document(document);
        result = IMAGE_UNSUPPORTED;
        return nullptr;
    }
    result = IMAGE_OK;
    return document;
}

void gif_free_document(GifDocument* document)
{
    if (!document) return;
    if (document->screen) {
        free_colour_table(document->screen->table);
        gif_free(document->screen);
    }
    for (int32_t k = 0; k < document->itemCount; ++k) free_item(document->items[k]);
    gif_free(document->items);
    std::free(document->output);
    gif_free(document);
}

int decode_gif(const ImageInput& input, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    int result = IMAGE_OK;
    GifDocument* document = gif_read_memory(input.bytes, result, true, input.infoOnly);
    if (!document) {
        if (result == IMAGE_DECODE_FAILED) return image_fail(result, "GIF: out of memory");
        return image_fail_start("GIF: not a GIF file", input.bytes.data, input.bytes.size);
    }
    if (document->rejected == GIF_READ_NO_MEMORY) {
        gif_free_document(document);
        return image_fail(IMAGE_DECODE_FAILED, "GIF: out of memory");
    }
    // A file without pixels to show (no image, or one of width or height 0) is unsupported.
    if (document->rejected || !(document->output || document->hasOutput)) {
        const int32_t why = document->rejected;
        gif_free_document(document);
        // The reason was set where the limit refused, naming it.
        if (why == GIF_READ_TOO_LARGE) return IMAGE_UNSUPPORTED;
        if (why == GIF_READ_BAD_CODE_SIZE) return image_fail(IMAGE_UNSUPPORTED, "GIF: LZW minimum code size above 11");
        return image_fail(IMAGE_UNSUPPORTED, "GIF: no image with pixels");
    }
    width = uint32_t(document->screen->width);
    height = uint32_t(document->screen->height);
    components = uint32_t(document->outputComponents);
    format = IMAGE_PLAIN;
    pixels = document->output;
    document->output = nullptr;
    gif_free_document(document);
    return IMAGE_OK;
}
