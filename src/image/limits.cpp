// Per-thread loader limits, so one caller can ask for less without affecting another, and
// the size rule every loader checks against them.
#include "image/limits.h"

#include "image/failure.h"
#include <spotlights/image.h>

namespace {

// Each thread starts at the full caps, whatever limits the thread that created it had set.
thread_local uint32_t g_maxSide = IMAGE_MAX_SIDE;
thread_local uint64_t g_maxBytes = IMAGE_MAX_BYTES;

}  // namespace

void image_set_limits(uint32_t maxSide, uint64_t maxBytes)
{
    // 0 and values above the cap both select the cap, so a caller can lower a limit but not raise
    // it.
    g_maxSide = (maxSide == 0 || maxSide > IMAGE_MAX_SIDE) ? IMAGE_MAX_SIDE : maxSide;
    g_maxBytes = (maxBytes == 0 || maxBytes > IMAGE_MAX_BYTES) ? IMAGE_MAX_BYTES : maxBytes;
}

uint32_t image_max_side() { return g_maxSide; }
uint64_t image_max_bytes() { return g_maxBytes; }

bool image_sides_allowed(uint64_t width, uint64_t height)
{
    return width != 0 && height != 0 && width <= g_maxSide && height <= g_maxSide;
}

bool image_bytes_allowed(uint64_t bytes, uint64_t otherBytes)
{
    // Subtracting avoids a sum that could wrap; the first test keeps the difference from going
    // below 0. With a limit of 100, 60 and 50 fail as 50 > 40.
    return bytes <= g_maxBytes && otherBytes <= g_maxBytes - bytes;
}

bool image_size_allowed(uint32_t width, uint32_t height, uint32_t components, uint64_t otherBytes)
{
    // The cast widens before multiplying: 65536 x 65536 would be 0 in 32 bits.
    return image_sides_allowed(width, height) &&
           image_bytes_allowed(uint64_t(width) * height * components, otherBytes);
}

int image_size_refusal(const char* name, uint32_t width, uint32_t height, uint32_t components,
                       uint64_t otherBytes)
{
    // Call only after a refusal: sides that pass are reported as a byte failure without rechecking
    // the total.
    if (!image_sides_allowed(width, height)) return image_fail_sides(name, width, height);
    return image_fail_bytes(name, uint64_t(width) * height * components + otherBytes);
}

int image_fail_sides(const char* name, uint64_t width, uint64_t height)
{
    const unsigned long long side = image_max_side();
    // Tested first, since a 0 side would otherwise fall through to the height message, which
    // assumes the height is over the limit.
    if (width == 0 || height == 0) return image_fail(IMAGE_UNSUPPORTED, "%s: a side of 0 pixels", name);
    if (width > side)
        return image_fail(IMAGE_UNSUPPORTED, "%s: %llu pixels wide, above the limit of %llu", name,
                          static_cast<unsigned long long>(width), side);
    return image_fail(IMAGE_UNSUPPORTED, "%s: %llu pixels high, above the limit of %llu", name,
                      static_cast<unsigned long long>(height), side);
}

int image_fail_bytes(const char* name, uint64_t bytes)
{
    // The casts match %llu, as uint64_t may be a different type on some platforms.
    return image_fail(IMAGE_UNSUPPORTED, "%s: needs %llu bytes, above the limit of %llu", name,
                      static_cast<unsigned long long>(bytes),
                      static_cast<unsigned long long>(image_max_bytes()));
}
