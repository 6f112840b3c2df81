// The reference tools the file-format tests compare against: ImageMagick's convert to
// write files as users' tools do, and a python3 with Pillow to decode them independently.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Pillow's pixels of `file`, converted to the mode that the Python expression `mode` gives
// for the opened image `im` (after `prepare`, Python run on it first), and that mode's
// component count. False when Pillow fails.
inline bool pillow_decode(const std::string& python, const std::string& file, const char* prepare,
                          const char* mode, std::vector<uint8_t>& pixels, int& components)
{
    const std::string raw = file + ".pillow";
    const std::string command = python + " -c '"
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n" + std::string(prepare) + "\n"
        "im = im.convert(" + mode + ")\n"
        "open(sys.argv[2], \"wb\").write(im.tobytes())\n"
        "print(len(im.mode))\n"
        "' " + file + " " + raw;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    components = 0;
    if (std::fscanf(p, "%d", &components) != 1) components = 0;
    if (pclose(p) != 0 || components == 0) return false;
    std::ifstream in(raw, std::ios::binary);
    pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(raw.c_str());
    return true;
}
