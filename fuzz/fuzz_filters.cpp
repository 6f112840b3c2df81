// libFuzzer target: resize_image, filter_image with height_to_normal and convert_to_grey
// on small random images with random target sides, modes, window extents and borders.
//
// The first bytes choose the parameters; the rest are pixels (zero when too few).
#include "image/filters.h"
#include <spotlights/image.h>

#include <cstdlib>
#include <cstring>

namespace {

// Parameters come from the front of the input, 0 once it runs out.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t byte() { return at < size ? data[at++] : 0; }
};

unsigned char* image_from(Reader& in, uint32_t bytes)
{
    unsigned char* p = static_cast<unsigned char*>(std::malloc(bytes));
    for (uint32_t i = 0; i < bytes; ++i)
        p[i] = (unsigned char)in.byte();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    uint32_t width = in.byte() % 33 + 1;
    uint32_t height = in.byte() % 33 + 1;
    uint32_t components = in.byte() % 4 + 1;
    const uint32_t new_width = in.byte() % 65 + 1;
    const uint32_t new_height = in.byte() % 65 + 1;
    const uint32_t mode = in.byte() % 4;
    const uint32_t left = in.byte() % 4, top = in.byte() % 4;
    const uint32_t right = in.byte() % 4, bottom = in.byte() % 4;
    const uint32_t border = in.byte() % 3;
    unsigned char* pixels = image_from(in, width * height * components);

    resize_image(pixels, width, height, components, new_width, new_height, mode);
    if (width != new_width || height != new_height) std::abort();
    if (components >= 3) {
        if (convert_to_grey(pixels, width, height, components) != IMAGE_OK) std::abort();
    } else if (components == 2) {
        if (convert_to_grey(pixels, width, height, components) != IMAGE_TOO_FEW_COMPONENTS)
            std::abort();
    }
    // height_to_normal reads nine window bytes, which needs a one-component 3 x 3 window;
    // other extents run it over the window's first nine bytes when the window holds them.
    if (components == 1 && (left + 1 + right) * (top + 1 + bottom) >= 9)
        filter_image(pixels, width, height, components, height_to_normal, left, top, right,
                     bottom, border, width, height, 3, 0);
    std::free(pixels);
    // A null image is refused or left alone by every filter, with the same parameters.
    unsigned char* none = nullptr;
    uint32_t dxt = 1 + mode % 3;
    components = components < 3 ? 3 : components;
    if (convert_to_grey(none, width, height, components) != IMAGE_UNSUPPORTED ||
        decompress_dxt(none, width, height, components, dxt) != IMAGE_UNSUPPORTED)
        std::abort();
    resize_image(none, width, height, components, new_width, new_height, mode);
    filter_image(none, width, height, components, height_to_normal, left, top, right, bottom, border,
                 width, height, 3, 0);
    if (none) std::abort();
    return 0;
}
