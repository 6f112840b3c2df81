// libFuzzer target for the GIF loader: each input is loaded through load_image_memory, so the
// reader runs as it does for the demo, and read once more as a whole document (every
// image and extension kept), as the document tests read files.
// The same bytes, read as a bare LZW stream, also go through the decoder and the plain
// reference decoder of the unit tests, which must agree row for row.
// A buffer handed back is freed; leaks and bad accesses are the sanitizers' to report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/support/lzw_reference.h"
#include "fuzz_input.h"
#include "image/gif.h"
#include <spotlights/image.h>

namespace {

// Screens and images up to the loader's limits are legal but take seconds to fill
// under the sanitizers. Walks the blocks as the reader does and says whether any
// picture is that large, so the campaign stays on the decoder; the limit checks
// themselves are covered by unit tests.
bool has_large_picture(const uint8_t* data, size_t size)
{
    auto u16 = [&](size_t at) { return at + 1 < size ? uint32_t(data[at] | data[at + 1] << 8) : 0u; };
    auto skip_blocks = [&](size_t at) {
        while (at < size && data[at] != 0) at += size_t(data[at]) + 1;
        return at + 1;
    };
    if (size < 13) return false;
    if (uint64_t(u16(6)) * u16(8) > (uint64_t(1) << 22)) return true;
    size_t at = 13;
    if (data[10] & 0x80) at += size_t(3) << ((data[10] & 7) + 1);
    while (at < size) {
        if (data[at] == '!') {
            at = skip_blocks(at + 2);
        } else if (data[at] == ',') {
            if (uint64_t(u16(at + 5)) * u16(at + 7) > (uint64_t(1) << 20)) return true;
            const uint8_t packed = at + 9 < size ? data[at + 9] : 0;
            at += 10;
            if (packed & 0x80) at += size_t(3) << ((packed & 7) + 1);
            at = skip_blocks(at + 1);
        } else {
            break;
        }
    }
    return false;
}

// First byte: row length; the rest: minimum code size (taken modulo 12) and sub-blocks.
void compare_with_reference(const uint8_t* data, size_t size)
{
    if (size < 3) return;
    std::vector<uint8_t> stream(data + 1, data + size);
    stream[0] = uint8_t(stream[0] % 12);
    const int length = 1 + data[0] % 64;
    static lzwref::Decoder ref;
    ref = lzwref::Decoder();
    ref.init(stream);
    ByteCursor f{{stream.data(), stream.size()}, 0};
    GifLzw* lzw = static_cast<GifLzw*>(gif_zero_alloc(sizeof(GifLzw)));
    gif_lzw_init(f, lzw);
    for (int r = 0; r < 512; ++r) {
        uint8_t expected[64] = {}, got[64] = {};
        ref.decode_row(expected, length);
        gif_lzw_decode_row(f, lzw, got, length);
        if (std::memcmp(expected, got, size_t(length)) != 0) __builtin_trap();
        if (ref.endOfData && ref.bits == 0 && ref.pending == 0) break;
    }
    gif_lzw_free(lzw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    compare_with_reference(data, size);
    if (has_large_picture(data, size)) return 0;
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    if (fuzz_load_memory(data, size, pixels, width, height, components, format) == IMAGE_OK &&
        image_kind(format) == IMAGE_PLAIN && !(format & IMAGE_MIPMAPS)) {
        // Touch the corners so a short buffer shows.
        const size_t bytes = size_t(width) * height * components;
        volatile unsigned char sink = pixels[0];
        sink = pixels[bytes - 1];
        (void)sink;
        std::free(pixels);
    }
    int result = 0;
    gif_free_document(gif_read_memory(ByteReader{data, size}, result, false));
    return 0;
}
