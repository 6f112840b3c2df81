// load_image: the loader is chosen by the path's suffix alone; whether the path can be
// read at all is decided here, once, the same way for every format.
#include "image/image.h"

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// IMAGE_OK when the path names something a loader can read: a file that opens, or a
// FIFO, device or other stream (left unopened here: opening a FIFO takes its writer's
// data, and the loader reads it to its end). A directory, a missing path or a file that
// will not open gives IMAGE_CANNOT_OPEN.
int check_readable(const char* path)
{
    struct stat st {};
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return IMAGE_CANNOT_OPEN;
    if (!S_ISREG(st.st_mode)) return IMAGE_OK;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return IMAGE_CANNOT_OPEN;
    close(fd);
    return IMAGE_OK;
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
            const int readable = check_readable(native.c_str());
            if (readable != IMAGE_OK) return readable;
            return s.loader(native.c_str(), pixels, width, height, components, format);
        }
    }
    return IMAGE_UNSUPPORTED;
}
