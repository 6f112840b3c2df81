// The calling thread's failure reason and warning, behind image_failure_reason().
//
// Loaders clear it when they start, set a reason where they refuse and a warning where
// they deliver a damaged file anyway. The texts are printf-formatted and cut at 255 bytes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

void image_reason_clear();

// Sets the reason and returns `result`, so a refusal reads
//     return image_fail(IMAGE_UNSUPPORTED, "BMP: %u-bit pixels are not read", bits);
int image_fail(int result, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Notes damage in a file that still loads ("data ends after row 209 of 480; the rest is
// black"); a later failure of the same call replaces it.
void image_warn(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// IMAGE_UNSUPPORTED with "<what> (starts with 89 50 4E 47)": a signature that is not the
// format's, shown by its first bytes.
int image_fail_start(const char* what, const unsigned char* data, size_t size);

// True while the calling thread's text is a warning rather than a failure reason.
bool image_reason_is_warning();

// The reason set by a library (libpng's, libjpeg's messages) as it stands.
void image_fail_text(const char* text);
