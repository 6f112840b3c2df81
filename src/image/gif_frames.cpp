// Every frame of an animated GIF, composed onto the logical screen.
//
// Two walks over the file's blocks: the first reads only headers and skips the image data,
// so the frame count and sides are known and checked against the limits before anything
// is decoded or allocated; the second decodes each image's rows straight onto its frame,
// which starts as the frame before it after that one's disposal. The first frame follows
// load_gif's rules exactly (its uncovered screen, the colours of transparent pixels), so
// frame 0 is what load_gif gives.
#include "image/decode.h"
#include "image/failure.h"
#include "image/file_bytes.h"
#include "image/formats.h"
#include "image/gif.h"
#include <spotlights/image.h>
#include "image/limits.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t LABEL_APPLICATION = 0xFF;
constexpr uint32_t DISPOSE_BACKGROUND = 2;
constexpr uint32_t DISPOSE_PREVIOUS = 3;
// The four passes together visit each row once: in an image of 10 rows they give 0, 8, then 4,
// then 2, 6, then 1, 3, 5, 7, 9.
constexpr int32_t INTERLACE_START[4] = {0, 4, 2, 1};
constexpr int32_t INTERLACE_STEP[4] = {8, 8, 4, 2};

struct Screen {
    uint32_t width = 0, height = 0;
    uint32_t background = 0;
    // Colours in the global table, 2 to 256, or 0 without one; `table` holds them as red, green,
    // blue triples.
    uint32_t tableCount = 0;
    uint8_t table[256 * 3] = {};
};

// What a graphic control extension says of the next image.
struct Control {
    bool transparent = false;
    uint8_t transparentIndex = 0;
    uint32_t disposal = 0;
    // In hundredths of a second, passed on unchanged to the frame's entry in `delays`.
    uint32_t delay = 0;
};

struct ImageHead {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    uint32_t tableCount = 0;   // 0: the screen's table
    uint8_t table[256 * 3] = {};
    Control control;
};

// What the first walk learns.
struct Census {
    uint32_t frames = 0;
    bool anyAlpha = false;
    // Some image restores what it covered, so decode_frames must allocate the buffer that holds
    // the covered pixels.
    bool anyPrevious = false;
    bool firstHasPixels = false;
    // Width of the widest image, off-screen columns included: the decoder writes whole rows, and
    // one row buffer serves every frame.
    uint32_t widest = 0;
    // Stays -1 when no loop extension is found.
    int32_t loopCount = -1;
};

void read_table(ByteCursor& in, uint8_t* table, uint32_t count)
{
    // A count of 256 gives 768 bytes, exactly the size of both table arrays. Entries past the end
    // of the file become black, because gif_read_bytes fills with zeros.
    gif_read_bytes(in, table, int32_t(count * 3));
}

void skip_sub_blocks(ByteCursor& in)
{
    uint8_t block[256];
    // A length is one byte, so at most 255 bytes go into the buffer. At the end of the file
    // gif_read_byte gives 0, which looks like the terminator, so truncated data ends the loop too.
    for (int32_t n = gif_read_byte(in); n != 0; n = gif_read_byte(in)) gif_read_bytes(in, block, n);
}

// Reads an extension after its introducer, noting what a graphic control or a loop count
// says.
void read_extension(ByteCursor& in, Control& pending, int32_t& loopCount)
{
    const int32_t label = gif_read_byte(in);
    uint8_t block[256];
    int32_t index = 0;
    bool looping = false;
    for (int32_t n = gif_read_byte(in); n != 0; n = gif_read_byte(in), ++index) {
        std::memset(block, 0, sizeof block);
        gif_read_bytes(in, block, n);
        if (label == GIF_LABEL_GRAPHIC_CONTROL && index == 0) {
            // load_gif takes the transparency from a block of 4 bytes or more only.
            pending = Control{};
            if (n >= 4) {
                // A first byte of 0x09 sets transparency (bit 0) and gives disposal (9 >> 2) & 7 =
                // 2, back to the background.
                pending.transparent = block[0] & 1;
                pending.transparentIndex = block[3];
                pending.disposal = (block[0] >> 2) & 7;
                pending.delay = uint32_t(block[1]) | uint32_t(block[2]) << 8;
            }
        } else if (label == LABEL_APPLICATION && index == 0) {
            looping = n == 11 && (std::memcmp(block, "NETSCAPE2.0", 11) == 0 ||
                                  std::memcmp(block, "ANIMEXTS1.0", 11) == 0);
        } else if (looping && index == 1 && n >= 3 && block[0] == 1) {
            // Low byte first: a block of 1, 5, 0 gives 5. The count lies in the second block,
            // after the name, and when several such extensions occur the last one wins.
            loopCount = int32_t(uint32_t(block[1]) | uint32_t(block[2]) << 8);
        }
    }
    // A control extension without a single data block never enters the branch above, so an earlier
    // control still waiting is dropped here.
    if (label == GIF_LABEL_GRAPHIC_CONTROL && index == 0) pending = Control{};
    // A graphic control before plain text is the text's.
    if (label == GIF_LABEL_PLAIN_TEXT) pending = Control{};
}

// Walks the blocks after the screen, calling image(head, in) with the cursor at each
// image's data, which it must read through; stops at the trailer or anything unknown, or
// when image returns false.
template <class OnImage>
void walk(ByteCursor& in, int32_t& loopCount, OnImage image)
{
    Control pending;
    for (;;) {
        // Past the end of the file this is 0, neither introducer, so a file without a trailer ends
        // the walk as well.
        const int32_t introducer = gif_read_byte(in);
        if (introducer == '!') {
            read_extension(in, pending, loopCount);
        } else if (introducer == ',') {
            ImageHead head;
            head.left = in.u16();
            head.top = in.u16();
            head.width = in.u16();
            head.height = in.u16();
            const int32_t packed = gif_read_byte(in);
            head.interlaced = (packed >> 6) & 1;
            if (packed & 0x80) {
                // The low three bits hold the depth less one: 0x80 gives 2 colours, 0x87 gives
                // 256.
                head.tableCount = 1u << ((packed & 7) + 1);
                read_table(in, head.table, head.tableCount);
            }
            head.control = pending;
            // A control extension applies to one image only; without this reset the next image
            // would inherit its transparency, disposal and delay.
            pending = Control{};
            if (!image(head, in)) return;
        } else {
            return;
        }
    }
}

// Reads signature, screen descriptor and global table, leaving the cursor at the first block,
// where walk() must start. A file shorter than the signature is zero-filled and so fails the
// comparison.
int read_screen(ByteCursor& in, Screen& screen)
{
    uint8_t signature[6];
    gif_read_bytes(in, signature, 6);
    if (std::memcmp(signature, "GIF", 3) != 0)
        return image_fail_start("GIF: not a GIF file", in.bytes.data, in.bytes.size);
    screen.width = in.u16();
    screen.height = in.u16();
    const int32_t packed = gif_read_byte(in);
    screen.background = uint32_t(gif_read_byte(in));
    gif_read_byte(in);   // aspect
    if (packed & 0x80) {
        screen.tableCount = 1u << ((packed & 7) + 1);
        read_table(in, screen.table, screen.tableCount);
    }
    return IMAGE_OK;
}

bool sides_readable(uint64_t width, uint64_t height)
{
    // A zero side passes here because such an image draws nothing yet still counts as a frame;
    // take_census itself turns down a screen with a zero side.
    return width == 0 || height == 0 || image_sides_allowed(width, height);
}

// The first walk: headers only.
int take_census(const ByteReader& bytes, Screen& screen, Census& census)
{
    ByteCursor in{bytes, 0};
    int result = read_screen(in, screen);
    if (result != IMAGE_OK) return result;
    if (!sides_readable(screen.width, screen.height)) return image_fail_sides("GIF", screen.width, screen.height);
    // Checked with three components because the need for alpha is not known yet; decode_frames
    // checks again with the real component count and all frames.
    if (!image_bytes_allowed(uint64_t(screen.width) * screen.height * 3))
        return image_fail_bytes("GIF", uint64_t(screen.width) * screen.height * 3);
    // The callback can only stop the walk, so it leaves its failure in `result`, which is looked
    // at once walk() returns.
    walk(in, census.loopCount, [&](const ImageHead& head, ByteCursor& data) {
        if (!sides_readable(head.width, head.height)) {
            result = image_fail_sides("GIF", head.width, head.height);
            return false;
        }
        // The code size byte comes before the sub-blocks, so it must be consumed before
        // skip_sub_blocks. In the second walk gif_lzw_init reads the same byte.
        if (gif_read_byte(data) > GIF_MAX_CODE_SIZE) {
            result = image_fail(IMAGE_UNSUPPORTED, "GIF: LZW minimum code size above 11");
            return false;
        }
        skip_sub_blocks(data);
        if (census.frames == 0) census.firstHasPixels = head.width != 0 && head.height != 0;
        ++census.frames;
        // Background disposal clears its rectangle to alpha 0, so it needs a fourth component even
        // when no image has a transparent index.
        census.anyAlpha = census.anyAlpha || head.control.transparent ||
                          head.control.disposal == DISPOSE_BACKGROUND;
        census.anyPrevious = census.anyPrevious || head.control.disposal == DISPOSE_PREVIOUS;
        if (head.width > census.widest) census.widest = head.width;
        return true;
    });
    if (result != IMAGE_OK) return result;
    // Past this point there is at least one frame and a screen with an area, which the division by
    // the frame count in decode_frames relies on.
    if (census.frames == 0 || !census.firstHasPixels || screen.width == 0 || screen.height == 0)
        return image_fail(IMAGE_UNSUPPORTED, "GIF: no image with pixels");
    return IMAGE_OK;
}

// The part of an image's rectangle on the screen.
struct Rect {
    // `right` and `bottom` are exclusive, so their differences from `left` and `top` are the
    // sizes.
    uint32_t left, top, right, bottom;
};

// Sides and offsets are 16-bit values held in 32 bits, so the sums cannot wrap. On a screen 100
// wide, an image at 90 of width 20 gives columns 90 to 99; one at 120 gives left = right = 100, an
// empty rectangle rather than a negative width.
Rect on_screen(const ImageHead& head, const Screen& screen)
{
    const uint32_t right = head.left + head.width < screen.width ? head.left + head.width : screen.width;
    const uint32_t bottom = head.top + head.height < screen.height ? head.top + head.height : screen.height;
    return {head.left < right ? head.left : right, head.top < bottom ? head.top : bottom, right, bottom};
}

// Builds one canvas at a time: start() for frame 0 or follow() for a later one, then draw() on the
// same canvas. `m_saved` links the calls: draw() fills it for an image with previous disposal, and
// the follow() of the next frame reads it before another draw() can overwrite it. Screen and saved
// buffer belong to the caller and must outlive the object.
class Composer {
public:
    Composer(const Screen& screen, uint32_t components, unsigned char* saved)
        : m_screen(screen), m_components(components), m_saved(saved)
    {
    }

    // Frame 0's canvas before its image: load_gif's screen.
    void start(unsigned char* canvas, const ImageHead& first)
    {
        const size_t pixels = size_t(m_screen.width) * m_screen.height;
        if (first.control.transparent) {
            std::memset(canvas, 0, pixels * m_components);
            return;
        }
        // Opaque black stands in when the background index lies outside the global table. With
        // three components only the colour bytes of `fill` are copied.
        uint8_t fill[4] = {0, 0, 0, 255};
        if (m_screen.background < m_screen.tableCount) std::memcpy(fill, m_screen.table + m_screen.background * 3, 3);
        for (size_t i = 0; i < pixels; ++i) std::memcpy(canvas + i * m_components, fill, m_components);
    }

    // Frame k's canvas: frame k - 1 after its disposal.
    void follow(unsigned char* canvas, const unsigned char* before, const ImageHead& previous)
    {
        // Disposal affects only the previous image's rectangle, so the whole canvas is copied
        // first and that part corrected after. Disposal values other than 2 and 3 leave the image
        // in place.
        std::memcpy(canvas, before, size_t(m_screen.width) * m_screen.height * m_components);
        const Rect r = on_screen(previous, m_screen);
        const size_t rowBytes = size_t(r.right - r.left) * m_components;
        for (uint32_t y = r.top; y < r.bottom; ++y) {
            unsigned char* row = canvas + (size_t(y) * m_screen.width + r.left) * m_components;
            if (previous.control.disposal == DISPOSE_BACKGROUND)
                std::memset(row, 0, rowBytes);
            else if (previous.control.disposal == DISPOSE_PREVIOUS)
                std::memcpy(row, m_saved + size_t(y - r.top) * rowBytes, rowBytes);
        }
    }

    // Decodes the image onto the canvas; false when its data ended early.
    bool draw(unsigned char* canvas, const ImageHead& head, ByteCursor& in, GifLzw* lzw, uint8_t* row)
    {
        const Rect r = on_screen(head, m_screen);
        // Has to come before any pixel is written, since it keeps what the image is about to
        // cover. The clipped rectangle is never larger than the screen, so one frame's bytes are
        // enough.
        if (head.control.disposal == DISPOSE_PREVIOUS) {
            const size_t rowBytes = size_t(r.right - r.left) * m_components;
            for (uint32_t y = r.top; y < r.bottom; ++y)
                std::memcpy(m_saved + size_t(y - r.top) * rowBytes,
                            canvas + (size_t(y) * m_screen.width + r.left) * m_components, rowBytes);
        }
        // Indices beyond the table in use show black, as in load_gif.
        uint8_t palette[256][4] = {};
        // A local table replaces the global one entirely; a short local table is not topped up
        // from the global colours.
        const uint8_t* table = head.tableCount ? head.table : m_screen.table;
        const uint32_t count = head.tableCount ? head.tableCount : m_screen.tableCount;
        for (uint32_t k = 0; k < 256; ++k) {
            if (k < count) std::memcpy(palette[k], table + k * 3, 3);
            palette[k][3] = 255;
        }
        const bool transparent = head.control.transparent;
        const uint32_t clear = head.control.transparentIndex;
        // Only the alpha goes; the colour stays in the entry for pixels drawn over a clear canvas.
        if (transparent) palette[clear][3] = 0;

        // Takes the code size byte and resets the decoder, which all frames share. The census has
        // already refused sizes above 11, so the string table is set up here.
        gif_lzw_init(in, lzw);
        if (head.width == 0 || head.height == 0) {
            // gif_lzw_drain would not do here: it stops at once while no sub-block has been
            // opened, leaving the cursor inside the image data.
            skip_sub_blocks(in);
            return true;
        }
        const uint32_t c = m_components;
        int32_t rowsWithData = 0;
        // Longer than the widest possible row, 65535 pixels.
        static const uint8_t ZEROS[65536] = {};
        auto put = [&](int32_t y, const uint8_t* src) {
            const uint32_t sy = head.top + uint32_t(y);
            // Rows and columns off the screen are dropped only here, after decoding, so the code
            // stream stays in step. An image can't start left of the screen, so src[0] always
            // belongs to column `r.left`.
            if (sy >= m_screen.height || r.left >= r.right) return;
            if (!src) src = ZEROS;   // rows the data never reached: index 0
            unsigned char* dst = canvas + (size_t(sy) * m_screen.width + r.left) * c;
            const uint32_t n = r.right - r.left;
            // Three components mean that no image has a transparent index, so each pixel simply
            // overwrites the canvas.
            if (c == 3) {
                for (uint32_t x = 0; x < n; ++x, dst += 3) std::memcpy(dst, palette[src[x]], 3);
                return;
            }
            for (uint32_t x = 0; x < n; ++x, dst += 4) {
                const uint32_t index = src[x];
                // A transparent pixel keeps what lies below; over a clear pixel it leaves its
                // colour, as load_gif's first image does.
                if (transparent && index == clear && dst[3] != 0) continue;
                std::memcpy(dst, palette[index], 4);
            }
        };
        auto decode = [&](int32_t y) {
            // No data, no leftover bits and no string carried over from the last row: all further
            // indices are 0, so the decoder need not run.
            if (lzw->endOfData && lzw->bitBuffer == 0 && lzw->pending == 0) {
                put(y, nullptr);
                return;
            }
            ++rowsWithData;
            // The buffer is reused, and the decoder leaves the rest of a row untouched when it
            // gives up on bad data; without clearing, pixels of the row before would show through.
            std::memset(row, 0, head.width);
            // The result is ignored on purpose of the format's leniency: an abandoned row keeps
            // the pixels it got, and the next row goes on from the following code.
            gif_lzw_decode_row(in, lzw, row, int32_t(head.width));
            put(y, row);
        };
        const int32_t height = int32_t(head.height);
        if (head.interlaced) {
            for (int32_t pass = 0; pass < 4; ++pass)
                for (int32_t y = INTERLACE_START[pass]; y < height; y += INTERLACE_STEP[pass]) decode(y);
        } else {
            for (int32_t y = 0; y < height; ++y) decode(y);
        }
        // Must be taken before the drain, which sets `endOfData` itself on reaching the terminator
        // of intact data.
        const bool whole = !lzw->endOfData;
        gif_lzw_drain(in, lzw);
        m_lastRows = rowsWithData;
        return whole;
    }

    int32_t lastRows() const { return m_lastRows; }

private:
    const Screen& m_screen;
    uint32_t m_components;
    unsigned char* m_saved;
    int32_t m_lastRows = 0;
};

// Takes the census, checks the memory needed, allocates, then decodes in a second walk. `frames`
// is touched only after everything has succeeded, so a failure leaves the caller's earlier
// contents alone.
int decode_frames(const ByteReader& bytes, ImageFrames& frames)
{
    Screen screen;
    Census census;
    int result = take_census(bytes, screen, census);
    if (result != IMAGE_OK) return result;

    const uint32_t components = census.anyAlpha ? 4 : 3;
    const uint64_t frameBytes = uint64_t(screen.width) * screen.height * components;
    const uint64_t output = frameBytes * census.frames;
    // What is held besides the pixels: the saved rectangle, 4 bytes of delay per frame, the row
    // buffer, the decoder, its history at 8 bytes for each of width + 1 entries, and the file
    // itself.
    const uint64_t working = (census.anyPrevious ? frameBytes : 0) + uint64_t(census.frames) * 4 +
                             census.widest + sizeof(GifLzw) + (uint64_t(census.widest) + 1) * 8 + bytes.size;
    // Dividing back exposes a product that wrapped around 64 bits, which would otherwise look
    // small enough. For scale, 30 frames of 100x50 with alpha take 20000 bytes each, 600000 in
    // all.
    if (output / census.frames != frameBytes || !image_bytes_allowed(output, working))
        return image_fail(IMAGE_UNSUPPORTED, "GIF: %u frames of %ux%u need %llu bytes, above the limit of %llu",
                          census.frames, screen.width, screen.height,
                          static_cast<unsigned long long>(output + working),
                          static_cast<unsigned long long>(image_max_bytes()));

    unsigned char* pixels = static_cast<unsigned char*>(std::malloc(size_t(output)));
    uint32_t* delays = static_cast<uint32_t*>(std::calloc(census.frames, sizeof(uint32_t)));
    unsigned char* saved = census.anyPrevious ? static_cast<unsigned char*>(std::malloc(size_t(frameBytes))) : nullptr;
    uint8_t* row = static_cast<uint8_t*>(std::malloc(census.widest + 1));
    GifLzw* lzw = static_cast<GifLzw*>(gif_zero_alloc(sizeof(GifLzw)));
    // A null `saved` is an error only when some image needs it. The releases below accept null, so
    // one path serves whichever allocation failed.
    if (!pixels || !delays || (census.anyPrevious && !saved) || !row || !lzw) {
        std::free(pixels);
        std::free(delays);
        std::free(saved);
        std::free(row);
        gif_lzw_free(lzw);
        return image_fail(IMAGE_DECODE_FAILED, "GIF: out of memory for %u frames", census.frames);
    }

    ByteCursor in{bytes, 0};
    // Repeated to move the new cursor past the header and global table; it succeeded on the same
    // bytes in the census.
    read_screen(in, screen);
    Composer composer(screen, components, saved);
    uint32_t done = 0;
    ImageHead previous;
    // Only satisfies walk() and is then dropped: this walk stops at the last frame, while the
    // census also saw a loop extension placed after it.
    int32_t loopCount = -1;
    walk(in, loopCount, [&](const ImageHead& head, ByteCursor& data) {
        // Frames lie one after another, so the frame before is always `frameBytes` back, and
        // follow() reads it there as it was finished.
        unsigned char* canvas = pixels + size_t(frameBytes) * done;
        if (done == 0) composer.start(canvas, head);
        else composer.follow(canvas, canvas - frameBytes, previous);
        if (!composer.draw(canvas, head, data, lzw, row))
            image_warn("GIF: data of frame %u ends in row %d of %u (in stored order); the rest is index 0",
                       done, composer.lastRows(), head.height);
        // The history a row may have grown is the decoder's; it goes with it at the end.
        delays[done] = head.control.delay;
        // The next follow() needs this image's rectangle and disposal.
        previous = head;
        // Stops at the counted number of frames, which is all that `pixels` and `delays` have room
        // for.
        return ++done < census.frames;
    });
    std::free(saved);
    std::free(row);
    gif_lzw_free(lzw);
    // Both walks read the same blocks, so the second finds every frame the first counted.
    if (done != census.frames) {
        std::free(pixels);
        std::free(delays);
        return image_fail(IMAGE_DECODE_FAILED, "GIF: %u of %u frames decoded", done, census.frames);
    }

    // The old buffers are released with std::free, so on entry these fields must be null or come
    // from malloc or calloc, as the new ones do.
    std::free(frames.pixels);
    std::free(frames.delays);
    frames.pixels = pixels;
    frames.delays = delays;
    frames.width = screen.width;
    frames.height = screen.height;
    frames.components = components;
    frames.count = census.frames;
    frames.loop_count = census.loopCount;
    return IMAGE_OK;
}

}  // namespace

int load_gif_frames_memory(const void* data, size_t size, ImageFrames& frames)
{
    image_reason_clear();
    if (!data || size == 0) return image_fail(IMAGE_UNSUPPORTED, "no data (null or 0 bytes)");
    return decode_frames({static_cast<const unsigned char*>(data), size}, frames);
}

int load_gif_frames(const char* path, ImageFrames& frames)
{
    image_reason_clear();
    FileBytes file;
    // `file` has to live until decode_frames returns, since both walks read from its bytes.
    const int opened = file.open(path, image_format_file_bytes(*image_format_of(decode_gif)));
    if (opened != IMAGE_OK) return opened;
    if (file.reader().size == 0) return image_fail(IMAGE_UNSUPPORTED, "empty file");
    return decode_frames(file.reader(), frames);
}
