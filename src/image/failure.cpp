// Per-thread failure reason: one fixed buffer per thread, so setting it never allocates
// and a refusal for want of memory can still say why.
#include "image/failure.h"

#include "spotlights/image.h"

#include <cstdio>
#include <cstring>

namespace {

// The text and g_warning are set together: a failure leaves the flag false, a warning makes it
// true, a clear resets both.
thread_local char g_text[256] = "";
thread_local bool g_warning = false;

void format_into(const char* format, va_list args)
{
    std::vsnprintf(g_text, sizeof g_text, format, args);
}

}  // namespace

void image_reason_clear()
{
    g_text[0] = '\0';
    g_warning = false;
}

int image_fail(int result, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    format_into(format, args);
    va_end(args);
    g_warning = false;
    return result;
}

void image_warn(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    format_into(format, args);
    va_end(args);
    g_warning = true;
}

int image_fail_start(const char* what, const unsigned char* data, size_t size)
{
    // Four bytes print as "89 50 4E 47": 2 characters, then 3 for each later byte, 11 in all, so
    // the terminator fits too.
    char shown[3 * 4 + 1] = "";
    const size_t n = data ? (size < 4 ? size : 4) : 0;
    for (size_t k = 0, at = 0; k < n; ++k)
        at += size_t(std::snprintf(shown + at, sizeof shown - at, k ? " %02X" : "%02X", data[k]));
    return image_fail(IMAGE_UNSUPPORTED, "%s (starts with %s)", what, n ? shown : "nothing");
}

bool image_reason_is_warning() { return g_warning; }

void image_fail_text(const char* text)
{
    // Passed through "%s" so that a percent sign in the message is not taken as a conversion.
    std::snprintf(g_text, sizeof g_text, "%s", text);
    g_warning = false;
}

// Points into the calling thread's own buffer, so that thread's next reason, warning or clear
// overwrites the text.
const char* image_failure_reason() { return g_text; }
