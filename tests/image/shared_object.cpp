// A shared object built on the static image library: it links only when the archive is
// position-independent (its thread-local limits and reason included).
#include <spotlights/image.h>

extern "C" __attribute__((visibility("default"))) int shared_object_width(const void* data, size_t size)
{
    uint32_t w = 0, h = 0, c = 0, f = 0;
    return image_info_memory(data, size, w, h, c, f) == IMAGE_OK ? int(w) : -1;
}
