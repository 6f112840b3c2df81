// Decodes each FILE and checks its sides: consumer FILE W H [FILE W H ...]
#include <spotlights/image.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    for (int i = 1; i + 2 < argc; i += 3) {
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, c = 0, format = 0;
        const int r = load_image(argv[i], pixels, w, h, c, format);
        std::free(pixels);
        std::printf("%s: %s %ux%u\n", argv[i], image_result_name(r), w, h);
        if (r != IMAGE_OK || w != std::strtoul(argv[i + 1], nullptr, 10) ||
            h != std::strtoul(argv[i + 2], nullptr, 10))
            return 1;
    }
    return 0;
}
