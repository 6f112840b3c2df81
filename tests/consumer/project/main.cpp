// Decodes each FILE from its path and from its bytes in memory and checks the sides, that
// both give the same bytes and that image_info agrees: consumer FILE W H [FILE W H ...]
#include <spotlights/image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

size_t buffer_bytes(uint32_t w, uint32_t h, uint32_t c, uint32_t format, size_t file_size)
{
    if (image_kind(format) != IMAGE_PLAIN) return file_size - 128;  // the blocks as stored
    return (format & IMAGE_MIPMAPS) ? mip_chain_size(w, h, c) : size_t(w) * h * c;
}

bool check(const char* path, uint32_t want_w, uint32_t want_h)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    unsigned char* from_file = nullptr;
    unsigned char* from_memory = nullptr;
    uint32_t w = 0, h = 0, c = 0, format = 0, mw = 0, mh = 0, mc = 0, mformat = 0;
    uint32_t iw = 0, ih = 0, ic = 0, iformat = 0;
    const int r = load_image(path, from_file, w, h, c, format);
    const int m = load_image_memory(bytes.data(), bytes.size(), ImageLoadOptions{}, from_memory, mw,
                                    mh, mc, mformat);
    const int i = image_info_memory(bytes.data(), bytes.size(), iw, ih, ic, iformat);
    std::printf("%s: %s %ux%u, memory %s, info %s %s\n", path, image_result_name(r), w, h,
                image_result_name(m), image_result_name(i), image_failure_reason());
    bool ok = r == IMAGE_OK && m == IMAGE_OK && i == IMAGE_OK && w == want_w && h == want_h &&
              mw == w && mh == h && mc == c && mformat == format && iw == w && ih == h &&
              ic == c && iformat == format &&
              std::memcmp(from_file, from_memory, buffer_bytes(w, h, c, format, bytes.size())) == 0;
    // The owning value of the header loads the same bytes.
    ImageBuffer image;
    ok = ok && load_image_ex(path, ImageLoadOptions{}, image) == IMAGE_OK && image.width == w &&
         std::memcmp(image.pixels, from_file, buffer_bytes(w, h, c, format, bytes.size())) == 0;
    std::free(from_file);
    std::free(from_memory);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 2 < argc; i += 3)
        if (!check(argv[i], std::strtoul(argv[i + 1], nullptr, 10), std::strtoul(argv[i + 2], nullptr, 10)))
            return 1;
    return 0;
}
