// The interruption check of each thread (image_set_interrupt_check), kept per thread so
// that one caller's check never stops another's load.
#include "image/interrupt.h"

#include "spotlights/image.h"

namespace {

thread_local ImageInterruptCheck g_check = nullptr;
thread_local void* g_context = nullptr;

}  // namespace

void image_set_interrupt_check(ImageInterruptCheck check, void* context)
{
    g_check = check;
    g_context = check ? context : nullptr;
}

bool image_interrupt_requested()
{
    return g_check && g_check(g_context);
}
