// libFuzzer target for load_jpeg: the input goes to a per-process temporary file, since
// the loader reads from a path.
#include "image/image.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Removed when the fuzzer exits, so campaigns leave nothing behind in /tmp.
struct InputFile {
    std::string path = "/tmp/fuzz_jpeg_" + std::to_string(getpid()) + ".jpg";
    ~InputFile() { std::remove(path.c_str()); }
};

const std::string& input_path()
{
    static const InputFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(input_path().c_str(), "wb");
    if (!f) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    const int result = load_jpeg(input_path().c_str(), pixels, width, height, components, format);
    if (result == IMAGE_OK) {
        // Touch every byte so a short buffer shows up under the sanitizer.
        volatile unsigned sum = 0;
        for (size_t i = 0; i < size_t(width) * height * components; ++i) sum = sum + pixels[i];
        std::free(pixels);
    } else if (pixels) {
        std::abort();  // a failed load must not hand over a buffer
    }
    return 0;
}
