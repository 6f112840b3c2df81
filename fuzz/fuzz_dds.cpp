// libFuzzer target: load_dds on arbitrary bytes, then decompress_dxt on whatever loads as
// blocks, once with the SIMD decode loop and once with the portable one, which must agree.
// Plain pixels (uncompressed files) have the ends of their buffer touched.
// Each input is loaded from memory; bytes that are not a DDS file go where their signature
// says and are touched the same way.
// Headers that would allocate more than 16 MiB are skipped so that a run spends its time
// in the parsing and decoding, not in zeroing huge buffers; the side limits still apply.
#include "fuzz_input.h"
#include "image/dxt.h"
#include <spotlights/image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t word_at(const uint8_t* data, size_t size, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        if (at + i < size) v |= uint32_t(data[at + i]) << (8 * i);
    return v;
}

// What load_dds hands over for these sides and format word (the decoder reads no more).
uint64_t dds_data_size(uint32_t w, uint32_t h, uint32_t format)
{
    const uint32_t kind = image_kind(format);
    if (!(format & IMAGE_MIPMAPS))
        return (w % 4 == 0 && h % 4 == 0) ? uint64_t(w) * h : dxt_level_bytes(w, h, kind);
    uint64_t total = dxt_level_bytes(1, 1, kind);
    for (; w > 1 || h > 1; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1)
        total += dxt_level_bytes(w, h, kind);
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint64_t height = word_at(data, size, 12);
    const uint64_t width = word_at(data, size, 16);
    if (width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE && width * height * 4 > (16u << 20))
        return 0;

    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, components = 0, format = 0;
    if (fuzz_load_memory(data, size, pixels, w, h, components, format) != IMAGE_OK) return 0;
    if (image_kind(format) == IMAGE_PLAIN) {
        const size_t bytes = (format & IMAGE_MIPMAPS) ? mip_chain_size(w, h, components)
                                                      : size_t(w) * h * components;
        volatile unsigned char sink = pixels[0];
        sink = pixels[bytes - 1];
        (void)sink;
        std::free(pixels);
        return 0;
    }

    // Decode a copy with the portable loop as well; both loops must agree byte for byte.
    const size_t loaded = size_t(dds_data_size(w, h, format));
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(loaded));
    std::memcpy(copy, pixels, loaded);
    uint32_t cw = w, ch = h, cc = components, cf = format;
    const bool has_fast = dxt_allow_fast_path(false);
    if (decompress_dxt(copy, cw, ch, cc, cf) != IMAGE_OK) std::abort();
    dxt_allow_fast_path(true);
    if (decompress_dxt(pixels, w, h, components, format) != IMAGE_OK) std::abort();
    if (has_fast && std::memcmp(pixels, copy, mip_chain_size(w, h, components)) != 0) std::abort();
    std::free(copy);
    std::free(pixels);
    return 0;
}
