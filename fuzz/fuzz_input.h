// The loaders read from a path, so every fuzz input goes through one temporary file of
// this process, removed when the fuzzer exits so campaigns leave nothing in /tmp.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Writes the input and returns the file's path, or null when it cannot be written.
inline const char* fuzz_write_input(const char* tag, const uint8_t* data, size_t size)
{
    struct InputFile {
        std::string path;
        ~InputFile() { std::remove(path.c_str()); }
    };
    static const InputFile file{"/tmp/fuzz_" + std::string(tag) + "_" + std::to_string(getpid())};
    std::FILE* f = std::fopen(file.path.c_str(), "wb");
    if (!f) return nullptr;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return nullptr;
    return file.path.c_str();
}

using FuzzImageLoader = int (*)(const char*, unsigned char*&, uint32_t&, uint32_t&, uint32_t&,
                                uint32_t&);

// Loads the file and reads every byte of what loads, so a short buffer shows up under the
// sanitizer; a failed load must not hand over a buffer.
inline void fuzz_load_and_touch(FuzzImageLoader loader, const char* path)
{
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    if (loader(path, pixels, width, height, components, format) != 0) {
        if (pixels) std::abort();
        return;
    }
    volatile unsigned sum = 0;
    for (size_t i = 0; i < size_t(width) * height * components; ++i) sum = sum + pixels[i];
    std::free(pixels);
}
