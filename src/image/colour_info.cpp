// What a file says of its colours: PNG's sRGB, gAMA and iCCP chunks (up to the first
// IDAT), JPEG's ICC_PROFILE APP2 markers (up to the first scan), a DDS DX10 header's sRGB
// formats. Only headers are read and nothing is applied to any pixels. An ICC profile
// declares sRGB when its description ('desc' tag, ASCII or Unicode) names sRGB, as
// "sRGB IEC61966-2.1" and "sRGB built-in" do.
#include "image/colour_info.h"

#include "image/byte_reader.h"
#include "image/failure.h"
#include "image/formats.h"
#include <spotlights/image.h>
#include "image/limits.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>

namespace {

// Reads a big-endian number, the byte order of PNG chunk lengths, PNG gamma and ICC fields, where
// le32 would give it reversed. It checks nothing, so callers make sure four bytes are there first.
uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// True when `text` (ASCII, or UTF-16 big-endian with `step` 2) holds "srgb" in any case.
bool names_srgb(const unsigned char* text, size_t length, size_t step)
{
    static const char WORD[] = "srgb";
    // A start position counts only if four whole characters fit after it: 8 bytes of UTF-16 give
    // one position, and anything shorter gives none.
    for (size_t at = 0; at + 4 * step <= length; at += step) {
        bool match = true;
        for (size_t k = 0; k < 4 && match; ++k) {
            const unsigned char* c = text + at + k * step;
            const unsigned char ch = c[step - 1];
            // Setting bit 0x20 folds upper case to lower, so 'S' (0x53) becomes 's' (0x73). In
            // UTF-16 the high byte must be 0, or a character such as U+0173 would pass for 's'.
            match = (step == 1 || c[0] == 0) && (ch | 0x20) == WORD[k];
        }
        if (match) return true;
    }
    return false;
}

// Walks the ICC tag table, which has its count at byte 128 and 12-byte entries from 132. The first
// 'desc' entry decides the answer; later ones are not looked at.
bool profile_names_srgb(const unsigned char* p, size_t size)
{
    if (size < 132) return false;
    const uint32_t tags = be32(p + 128);
    // The 64-bit index keeps the product from wrapping for any count the file claims, and the size
    // test stops at the last entry present: a 144-byte profile has room for one.
    for (uint64_t t = 0; t < tags && 132 + (t + 1) * 12 <= size; ++t) {
        const unsigned char* entry = p + 132 + t * 12;
        if (std::memcmp(entry, "desc", 4) != 0) continue;
        const uint64_t at = be32(entry + 4), length = be32(entry + 8);
        // The offset is tested first so that size - at cannot wrap. The 12 bytes cover the field
        // read at tag + 8 in either branch.
        if (at > size || length > size - at || length < 12) return false;
        const unsigned char* tag = p + at;
        if (std::memcmp(tag, "desc", 4) == 0) {
            // The text's own count is cut to what the tag holds after its 12-byte start.
            const uint64_t count = be32(tag + 8);
            return names_srgb(tag + 12, size_t(count < length - 12 ? count : length - 12), 1);
        }
        if (std::memcmp(tag, "mluc", 4) == 0 && length >= 16) {
            const uint64_t records = be32(tag + 8), recordSize = be32(tag + 12);
            // A record is read up to its 12th byte, so a smaller record size is refused; size 0
            // would also test the same place over and over.
            for (uint64_t r = 0; r < records && recordSize >= 12 && 16 + (r + 1) * recordSize <= length; ++r) {
                const unsigned char* record = tag + 16 + r * recordSize;
                // Text offsets count from the start of the tag, not of the profile or the record.
                const uint64_t textLength = be32(record + 4), textAt = be32(record + 8);
                if (textAt <= length && textLength <= length - textAt &&
                    names_srgb(tag + textAt, size_t(textLength), 2))
                    return true;
            }
        }
        return false;
    }
    return false;
}

// Inflates a zlib stream within the byte limit; null when it does not inflate.
unsigned char* inflate_profile(const unsigned char* data, size_t size, size_t& outSize)
{
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) return nullptr;
    unsigned char* out = nullptr;
    // The stream does not give its inflated size, so the buffer starts at 64 KB and doubles; each
    // try inflates again from the beginning. Only lack of space leads to another try, and the byte
    // limit ends the growth.
    for (size_t capacity = 65536;; capacity *= 2) {
        if (!image_bytes_allowed(capacity, size)) break;
        // A failed realloc leaves the old block allocated, so `out` keeps it for the free below.
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(out, capacity));
        if (!grown) break;
        out = grown;
        size_t got = 0;
        const libdeflate_result r = libdeflate_zlib_decompress(inflater, data, size, out, capacity, &got);
        if (r == LIBDEFLATE_SUCCESS) {
            libdeflate_free_decompressor(inflater);
            outSize = got;
            return out;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE) break;
    }
    libdeflate_free_decompressor(inflater);
    std::free(out);
    return nullptr;
}

// Takes ownership of `profile`, which either passes to `colour` or is freed here. A null one still
// records that the file carries a profile.
void take_profile(ImageColour& colour, unsigned char* profile, size_t size, bool keep)
{
    colour.has_icc_profile = true;
    if (profile && profile_names_srgb(profile, size)) colour.srgb = true;
    if (keep && profile) {
        colour.icc_profile = profile;
        colour.icc_profile_size = size;
    } else {
        std::free(profile);
    }
}

}  // namespace

void png_colour(const ByteReader& in, bool keep, ImageColour& colour)
{
    // Starts after the 8-byte signature. 12 bytes are the least a chunk takes: length, type and
    // checksum.
    for (size_t at = 8; in.left(at) >= 12;) {
        const uint64_t length = be32(in.data + at);
        const unsigned char* type = in.data + at + 4;
        if (length > in.left(at + 8)) return;
        const unsigned char* data = in.data + at + 8;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return;
        if (std::memcmp(type, "sRGB", 4) == 0) colour.srgb = true;
        if (std::memcmp(type, "gAMA", 4) == 0 && length == 4) {
            colour.has_gamma = true;
            // The file stores gamma times 100000, so 45455 reads as 0.45455.
            colour.gamma = be32(data) / 100000.0;
        }
        if (std::memcmp(type, "iCCP", 4) == 0 && !colour.has_icc_profile) {
            // The profile name ends in a zero byte within the first 80; without one the chunk is
            // passed over.
            const void* nul = std::memchr(data, 0, size_t(length < 80 ? length : 80));
            if (nul) {
                const size_t name = size_t(static_cast<const unsigned char*>(nul) - data);
                size_t size = 0;
                // The zlib data follows the name, its zero byte and the compression method byte,
                // hence name + 2. Testing the length first keeps the subtraction from wrapping.
                unsigned char* profile =
                    length > name + 2 ? inflate_profile(data + name + 2, size_t(length - name - 2), size) : nullptr;
                take_profile(colour, profile, size, keep);
            }
        }
        // A 13-byte chunk at 8 puts the next one at 33.
        at += size_t(length) + 12;
    }
}

// Walks the marker segments after the two-byte start marker, noting where each profile piece lies
// in the input, and copies only once every piece is known to be there.
void jpeg_colour(const ByteReader& in, bool keep, ImageColour& colour)
{
    static const char MARK[] = "ICC_PROFILE";
    // The pieces by sequence number (1 to 255), joined once all are seen.
    const unsigned char* pieces[256] = {};
    size_t sizes[256] = {};
    uint32_t count = 0;
    for (size_t at = 2; in.left(at) >= 4;) {
        if (in.data[at] != 0xFF) return;
        const uint8_t marker = in.data[at + 1];
        // Extra 0xFF bytes may pad the space before a marker, so step one byte and look again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        // The length counts its own two bytes but not the marker: 16 means 14 bytes of data and a
        // next marker 18 bytes on.
        const size_t length = size_t(in.data[at + 2]) << 8 | in.data[at + 3];
        if (length < 2 || length > in.left(at + 2)) break;
        const unsigned char* data = in.data + at + 4;
        const size_t size = length - 2;
        // Comparing 12 bytes takes in the zero that ends the mark. Sequence number and piece count
        // follow, so the profile's bytes begin at 14.
        if (marker == 0xE2 && size > 14 && std::memcmp(data, MARK, 12) == 0) {
            const uint8_t sequence = data[12];
            count = data[13];
            if (sequence >= 1) {
                pieces[sequence] = data + 14;
                sizes[sequence] = size - 14;
            }
        }
        at += 2 + length;
    }
    if (count == 0) return;
    size_t total = 0;
    for (uint32_t k = 1; k <= count; ++k) {
        if (!pieces[k]) {
            colour.has_icc_profile = true;   // present, but not whole
            return;
        }
        total += sizes[k];
    }
    unsigned char* profile = image_bytes_allowed(total) ? static_cast<unsigned char*>(std::malloc(total ? total : 1)) : nullptr;
    // `at` must grow by sizes[k] before k moves on. 32 bits are enough, as 255 pieces of under 64
    // KB each stay below 16 MB.
    if (profile)
        for (uint32_t k = 1, at = 0; k <= count; at += uint32_t(sizes[k]), ++k) std::memcpy(profile + at, pieces[k], sizes[k]);
    // When the limit or malloc refused the buffer, `profile` is null and the file is still
    // reported as having one.
    take_profile(colour, profile, total, keep);
}

void dds_colour(const ByteReader& in, bool, ImageColour& colour) { colour.srgb = dds_declares_srgb(in); }

int read_colour_info(const ByteReader& in, bool keepProfile, ImageColour& colour)
{
    const ImageFormat* format = image_format_by_content(in);
    if (!format) return image_not_an_image(in);
    // Filled apart from `colour`, so a refusal leaves the caller's value as it was, and a format
    // without a colour reader gives the defaults.
    ImageColour found;
    if (format->colour) format->colour(in, keepProfile, found);
    colour = std::move(found);
    return IMAGE_OK;
}

int image_colour_info(const char* path, bool icc_profile, ImageColour& colour)
{
    image_reason_clear();
    FileBytes file;
    const int opened = file.open(path, 0, image_stream_head_check);
    if (opened != IMAGE_OK) return opened;
    if (file.reader().size == 0) return image_fail(IMAGE_UNSUPPORTED, "empty file");
    return read_colour_info(file.reader(), icc_profile, colour);
}

// The bytes are read in place, not copied, so they must stay valid until the call returns.
int image_colour_info_memory(const void* data, size_t size, bool icc_profile, ImageColour& colour)
{
    image_reason_clear();
    if (!data || size == 0) return image_fail(IMAGE_UNSUPPORTED, "no data (null or 0 bytes)");
    return read_colour_info({static_cast<const unsigned char*>(data), size}, icc_profile, colour);
}
