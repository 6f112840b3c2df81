// libFuzzer target for image_info on a file, which reads the header piece by piece (a
// format's walk over its records): whenever image_info_memory reads the same bytes, the
// file gives the same sides, components and format word.
#include <spotlights/image.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One in-memory file for the whole run, rewritten for each input.
    static const int fd = memfd_create("fuzz_info", 0);
    static char path[64];
    if (fd < 0) std::abort();
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != ssize_t(size))) std::abort();

    uint32_t mw = 0, mh = 0, mc = 0, mf = 0;
    const int memory = image_info_memory(data, size, mw, mh, mc, mf);
    uint32_t fw = 0, fh = 0, fc = 0, ff = 0;
    const int file = image_info(path, fw, fh, fc, ff);
    if (memory == IMAGE_OK && (file != IMAGE_OK || fw != mw || fh != mh || fc != mc || ff != mf)) std::abort();
    return 0;
}
