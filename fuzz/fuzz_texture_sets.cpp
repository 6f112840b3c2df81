// libFuzzer target: KTX, KTX2 and DDS texture sets on arbitrary bytes, loaded four ways:
// as a default load gives them, with every face and layer, as stored blocks, which
// decompress_blocks then decodes, and with float samples. Whatever loads has both ends of its buffer touched, as
// the format word sizes it.
// Files claiming more than 16 MiB of output are still parsed and refused by smaller
// limits, so a run spends its time in parsing, inflating and decoding.
#include "image/dxt.h"
#include <spotlights/image.h>

#include <cstdlib>

namespace {

// Bytes of a buffer as a load hands it over.
size_t buffer_bytes(uint32_t w, uint32_t h, uint32_t components, uint32_t format)
{
    const uint32_t kind = image_kind(format);
    const bool chain = (format & IMAGE_MIPMAPS) != 0;
    uint64_t image = 0;
    if (kind == IMAGE_PLAIN) {
        image = (chain ? mip_chain_size(w, h, components) : uint64_t(w) * h * components) * image_sample_bytes(format);
    } else if (!chain && kind <= IMAGE_DXT5) {
        image = dxt_buffer_bytes(w, h, kind, false);
    } else {
        for (uint32_t lw = w, lh = h;; lw = lw > 1 ? lw / 2 : 1, lh = lh > 1 ? lh / 2 : 1) {
            image += dxt_level_bytes(lw, lh, kind);
            if (!chain || (lw == 1 && lh == 1)) break;
        }
    }
    return size_t(image * image_count(format));
}

void touch(const unsigned char* pixels, size_t bytes)
{
    if (!bytes) std::abort();
    volatile unsigned char sink = pixels[0];
    sink = pixels[bytes - 1];
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    image_set_limits(4096, 16u << 20);
    for (int way = 0; way < 4; ++way) {
        ImageLoadOptions options;
        options.all_layers = way >= 1;
        options.blocks = way == 2;
        if (way == 3) options.samples = IMAGE_SAMPLES_FLOAT;
        ImageBuffer image;
        if (load_image_memory(data, size, options, image) != IMAGE_OK) {
            if (image.pixels) std::abort();
            continue;
        }
        touch(image.pixels, buffer_bytes(image.width, image.height, image.components, image.format));
        if (image_kind(image.format) != IMAGE_PLAIN &&
            decompress_blocks(image.pixels, image.width, image.height, image.components, image.format) == IMAGE_OK)
            touch(image.pixels, buffer_bytes(image.width, image.height, image.components, image.format));
    }
    return 0;
}
