// Test helpers for the loaders, the writers and imgtool: little-endian byte builders, a
// scratch file in the working directory, and a load call that captures every out-parameter.
#pragma once

#include <spotlights/image.h>
#include "support/loaded.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint32_t v)
{
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

inline void append(Bytes& b, const Bytes& tail) { b.insert(b.end(), tail.begin(), tail.end()); }

// A file in the working directory, removed when the helper goes away.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const Bytes& bytes, const std::string& suffix = ".bin")
        : path("scratch_bmp_" + std::to_string(getpid()) + "_" + std::to_string(counter()++) +
               suffix)
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    ~ScratchFile() { std::remove(path.c_str()); }
    static int& counter()
    {
        static int n = 0;
        return n;
    }
};

inline Loaded load_bytes(Loader loader, const Bytes& bytes, const std::string& suffix = ".bin")
{
    ScratchFile file(bytes, suffix);
    return load_with(loader, file.path);
}
