// Placeholder until the dds loader lands; delete this file when adding it.
#include "image/image.h"

int load_dds(const char*, unsigned char*&, uint32_t&, uint32_t&, uint32_t&, uint32_t&)
{
    return IMAGE_UNSUPPORTED;
}
