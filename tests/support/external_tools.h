// The reference tools the file-format tests compare against: ImageMagick's convert to
// write files as users' tools do, and a python3 with Pillow to decode them independently.
#pragma once

#include <cstdlib>
#include <string>

#include <unistd.h>

// The real ImageMagick before any wrapper that may sit earlier on the PATH; empty if absent.
inline std::string convert_tool()
{
    for (const char* p : {"/usr/bin/convert", "/usr/local/bin/convert"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

// A python3 that can import Pillow, or empty.
inline std::string pillow_python()
{
    for (const char* p : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(p) + " -c 'import PIL.Image' 2>/dev/null";
        if (std::system(probe.c_str()) == 0) return p;
    }
    return {};
}
