// Whether the processor runs SSSE3, the one extension the image code's vector loops need
// beyond the x86-64 baseline. Asked once; false on other processors.
#pragma once

inline bool cpu_has_ssse3()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
#else
    return false;
#endif
}
