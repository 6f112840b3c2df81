// Display modes: the nearest-mode choice (depth, then width, height, refresh
// rate) over the platform's enumeration, and the temporary switch and restore.
#include "app/display_mode.h"

#include <cstdlib>

namespace {

// Frees entry i and moves the last entry into its slot; the caller examines the
// moved entry next.
void remove_mode(PtrArray<DisplayMode>& modes, uint32_t& count, uint32_t i)
{
    std::free(modes[i]);
    modes.begin()[i] = modes[count - 1];
    modes.begin()[count - 1] = nullptr;
    --count;
}

using ModeField = uint32_t DisplayMode::*;

// Keeps only the modes whose field equals `keep`. `count` is the live length.
void keep_only(PtrArray<DisplayMode>& modes, uint32_t& count, ModeField field, uint32_t keep)
{
    uint32_t i = 0;
    while (i < count) {
        if (modes[i]->*field != keep) {
            remove_mode(modes, count, i);
        } else {
            ++i;
        }
    }
}

int32_t distance(uint32_t a, uint32_t b)
{
    const int32_t d = int32_t(a) - int32_t(b);
    return d < 0 ? -d : d;
}

// The search starts from 0, so a value counts only if it is nearer than 0 is.
void keep_closest(PtrArray<DisplayMode>& modes, uint32_t& count, ModeField field,
                  uint32_t wanted)
{
    uint32_t best = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (distance(modes[i]->*field, wanted) < distance(best, wanted)) best = modes[i]->*field;
    }
    keep_only(modes, count, field, best);
}

}  // namespace

uint32_t choose_display_mode(PtrArray<DisplayMode>& modes, uint32_t width, uint32_t height,
                         uint32_t bitsPerPixel, uint32_t frequency)
{
    uint32_t count = modes.Count();

    bool exact = false;
    uint32_t above = 0;
    bool haveAbove = false;
    uint32_t below = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t depth = modes[i]->dmBitsPerPel;
        if (depth == bitsPerPixel) {
            exact = true;
            break;
        }
        if (depth > bitsPerPixel && (!haveAbove || depth < above)) {
            above = depth;
            haveAbove = true;
        }
        if (depth < bitsPerPixel && depth > below) below = depth;
    }
    const uint32_t depth = exact ? bitsPerPixel : (haveAbove ? above : below);
    keep_only(modes, count, &DisplayMode::dmBitsPerPel, depth);

    keep_closest(modes, count, &DisplayMode::dmPelsWidth, width);
    keep_closest(modes, count, &DisplayMode::dmPelsHeight, height);
    keep_closest(modes, count, &DisplayMode::dmDisplayFrequency, frequency);
    return count;
}

bool set_display_mode(Platform& platform, int32_t width, int32_t height, int32_t bitsPerPixel,
                      int32_t frequency)
{
    PtrArray<DisplayMode> modes;
    for (uint32_t index = 0;; ++index) {
        DisplayMode* mode = static_cast<DisplayMode*>(std::calloc(1, sizeof(DisplayMode)));
        if (!mode) break;
        if (!platform.EnumDisplayMode(index, *mode) || !modes.Append(mode)) {
            std::free(mode);
            break;
        }
    }

    const uint32_t left = choose_display_mode(modes, uint32_t(width), uint32_t(height),
                                              uint32_t(bitsPerPixel), uint32_t(frequency));

    bool switched = false;
    if (left > 0) switched = platform.ChangeDisplayMode(*modes[0]);
    for (uint32_t i = 0; i < left; ++i) std::free(modes[i]);
    return switched;
}

bool restore_display_mode(Platform& platform)
{
    platform.RestoreDisplayMode();
    return true;
}
