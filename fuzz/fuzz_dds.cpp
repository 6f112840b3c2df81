// libFuzzer target: load_dds on arbitrary bytes, then decompress_dxt on whatever loads.
//
// The loader takes a path, so each input goes through a temporary file of this process.
// Headers that would allocate more than 16 MiB are skipped so that a run spends its time
// in the parsing and decoding, not in zeroing huge buffers; the side limits still apply.
#include "image/dds.h"
#include "image/image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

uint32_t word_at(const uint8_t* data, size_t size, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        if (at + i < size) v |= uint32_t(data[at + i]) << (8 * i);
    return v;
}

const std::string& temp_path()
{
    static const std::string path = "/tmp/fuzz_dds_" + std::to_string(getpid()) + ".dds";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint64_t height = word_at(data, size, 12);
    const uint64_t width = word_at(data, size, 16);
    if (width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE && width * height * 4 > (16u << 20))
        return 0;

    FILE* f = std::fopen(temp_path().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    unsigned char* pixels = nullptr;
    uint32_t w = 0, h = 0, components = 0, format = 0;
    if (load_dds(temp_path().c_str(), pixels, w, h, components, format) != IMAGE_OK) return 0;
    if (decompress_dxt(pixels, w, h, components, format) != IMAGE_OK) std::abort();
    // Touch the last byte so a short buffer shows under the sanitizer.
    volatile unsigned char last = pixels[mip_chain_size(w, h, components) - 1];
    (void)last;
    std::free(pixels);
    return 0;
}
