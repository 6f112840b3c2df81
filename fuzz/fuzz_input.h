// The loaders read from a path, so every fuzz input goes through one temporary file of
// this process, removed when the fuzzer exits so campaigns leave nothing in /tmp.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
