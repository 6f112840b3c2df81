// Switching the display to the mode nearest to the demo's settings and back.
// The choice is a pure function over a list of modes so that it can be checked
// on tables; the enumeration and the switch go through the platform.
#pragma once

#include <cstdint>

#include "app/platform.h"
#include "core/ptr_array.h"

// Narrows `modes` by colour depth, then width, then height, then refresh rate,
// each by the strictly-closer rule with the first mode met winning ties. Removed
// records are freed (std::free) and the last live entry moves into their slot,
// so the order afterwards is part of the result. Returns how many modes are
// left: entries [0, n) stay, the slots after them are null (the array cannot
// shrink). Entry 0, if any, is the mode to switch to.
uint32_t choose_display_mode(PtrArray<DisplayMode>& modes, uint32_t width, uint32_t height,
                         uint32_t bitsPerPixel, uint32_t frequency);

// Enumerates the platform's modes, chooses one and switches to it temporarily.
// False if no mode was left or the platform refused the switch.
bool set_display_mode(Platform& platform, int32_t width, int32_t height,
                      int32_t bitsPerPixel, int32_t frequency);

// Returns to the desktop's mode. Always true.
bool restore_display_mode(Platform& platform);
