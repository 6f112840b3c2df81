// Helpers shared by the PNG, JPEG and allocator tests: a private scratch directory,
// whole-file read/write, and a count of open descriptors to catch a file left open.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace scratch {

// Removes the directory at exit, but only in the process that made it: death-test
// children exit too, and their parent still has to read what they wrote.
struct ScratchDir {
    std::string path;
    pid_t owner = 0;
    ~ScratchDir()
    {
        if (owner != getpid() || path.empty()) return;
        nftw(path.c_str(), [](const char* file, const struct stat*, int, FTW*) { return std::remove(file); },
             16, FTW_DEPTH | FTW_PHYS);
    }
};

// Made once per process under /tmp and reused by every test in it.
inline const std::string& dir()
{
    static ScratchDir scratch = [] {
        char pattern[] = "/tmp/pngjpeg-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        return ScratchDir{made ? made : "", getpid()};
    }();
    return scratch.path;
}

inline std::string path(const std::string& name) { return dir() + "/" + name; }

inline bool write_file(const std::string& file, const std::vector<unsigned char>& bytes)
{
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline std::vector<unsigned char> read_file(const std::string& file)
{
    std::vector<unsigned char> bytes;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return bytes;
    unsigned char chunk[4096] = {};
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    return bytes;
}

inline int open_descriptors()
{
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++count;
    closedir(d);
    return count;
}

}  // namespace scratch
