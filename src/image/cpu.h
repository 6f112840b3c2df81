// Whether the processor runs SSSE3, the extension most of the image code's vector loops
// need beyond the x86-64 baseline, or AVX2, which a few take where it pays. Asked once;
// false on other processors.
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

inline bool cpu_has_avx2()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}
