// Placeholder until the tga loader lands; delete this file when adding it.
#include "image/image.h"

int load_tga(const char*, unsigned char*&, uint32_t&, uint32_t&, uint32_t&, uint32_t&)
{
    return IMAGE_UNSUPPORTED;
}
