// load_image: the loader is chosen by the path's suffix alone. Every loader reads its file
// through the same opening rules (a directory or an unopenable path is IMAGE_CANNOT_OPEN,
// a FIFO is read to its end), so no format answers differently for the same bad path.
#include "image/image.h"

#include <cstring>
#include <string>

namespace {

using Loader = int (*)(const char*, unsigned char*&, uint32_t&, uint32_t&, uint32_t&, uint32_t&);

struct Suffix {
    const char* text;
    Loader loader;
};

const Suffix kSuffixes[] = {
    {".tga", load_tga}, {".pcx", load_pcx}, {".bmp", load_bmp}, {".jpg", load_jpeg},
    {".jpeg", load_jpeg}, {".png", load_png}, {".gif", load_gif}, {".dds", load_dds},
};

bool equals_ignoring_case(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = char(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = char(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    return *a == *b;
}

}  // namespace

const char* image_result_name(int result)
{
    switch (result) {
    case IMAGE_OK: return "IMAGE_OK";
    case IMAGE_CANNOT_OPEN: return "IMAGE_CANNOT_OPEN";
    case IMAGE_UNSUPPORTED: return "IMAGE_UNSUPPORTED";
    case IMAGE_DECODE_FAILED: return "IMAGE_DECODE_FAILED";
    case IMAGE_TOO_FEW_COMPONENTS: return "IMAGE_TOO_FEW_COMPONENTS";
    }
    return "IMAGE_UNKNOWN";
}

int load_image(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    // The last '.' anywhere in the path, so "..\Textures\stone" has the suffix "\Textures\stone".
    const char* dot = std::strrchr(path, '.');
    if (!dot) return IMAGE_UNSUPPORTED;
    for (const Suffix& s : kSuffixes) {
        if (equals_ignoring_case(dot, s.text)) {
            // The demo names its files the DOS way (..\Textures\Wood.dds); here the
            // separator is '/'.
            std::string native(path);
            for (char& c : native)
                if (c == '\\') c = '/';
            // Every loader reports a directory or an unopenable path as IMAGE_CANNOT_OPEN;
            // the caller's pointer then stays as it was, whatever the loader cleared.
            unsigned char* const before = pixels;
            const int result = s.loader(native.c_str(), pixels, width, height, components, format);
            if (result == IMAGE_CANNOT_OPEN) pixels = before;
            return result;
        }
    }
    return IMAGE_UNSUPPORTED;
}
