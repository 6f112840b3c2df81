// Files of every format for the entry-point tests: the demo's generated textures, the PNG
// and BMP suites, and small pictures written here through stb and libjpeg.
#pragma once

#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace api {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void collect(void* context, void* data, int size)
{
    Bytes* out = static_cast<Bytes*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

// A w x h picture of `c` components whose samples all differ from their neighbours.
inline Bytes gradient(int w, int h, int c)
{
    Bytes p(size_t(w) * h * c);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 37 + i / 7);
    return p;
}

inline Bytes tga_of(int w, int h, int c)
{
    Bytes b;
    const Bytes p = gradient(w, h, c);
    stbi_write_tga_to_func(collect, &b, w, h, c, p.data());
    return b;
}

inline Bytes png_of(int w, int h, int c)
{
    Bytes b;
    const Bytes p = gradient(w, h, c);
    stbi_write_png_to_func(collect, &b, w, h, c, p.data(), w * c);
    return b;
}

inline Bytes jpeg_of(int w, int h, int c)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = c;
    cinfo.in_color_space = c == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const Bytes p = gradient(w, h, c);
    for (int y = 0; y < h; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(p.data() + size_t(y) * w * c);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes b(mem, mem + size);
    std::free(mem);
    return b;
}

// 4 x 1, 8 bits in one plane, with the 256-colour palette at the end.
inline Bytes pcx_file()
{
    Bytes b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    b[8] = 3;  // Xmax: 4 wide
    b[65] = 1;
    b[66] = 4;
    for (uint8_t v : {1, 2, 3, 4}) b.push_back(v);
    b.push_back(12);
    for (int k = 0; k < 768; ++k) b.push_back(uint8_t(k * 5));
    return b;
}

// 2 x 2, four colours, index 3 transparent through a graphic control extension when asked.
inline Bytes gif_file(bool transparent)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x81, 0, 0,
               255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    if (transparent) {
        for (uint8_t v : {0x21, 0xF9, 4, 1, 0, 0, 3, 0}) b.push_back(v);
    }
    // Minimum code size 2; codes clear, 0, 1, 2, 3, end at 3 bits each.
    for (uint8_t v : {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 3, 0x44, 0xC6, 0x0B, 0, 0x3B})
        b.push_back(v);
    return b;
}

inline std::string texture(const char* name) { return std::string(TEXTURE_DIR) + "/" + name; }
inline std::string pngsuite(const char* name)
{
    return std::string(TESTSUITES_DIR) + "/pngsuite/png/" + name;
}
inline std::string bmpsuite(const char* name)
{
    return std::string(TESTSUITES_DIR) + "/bmpsuite/g/" + name;
}

// A file in the working directory, removed when the helper goes away.
struct Scratch {
    std::string path;
    Scratch(const Bytes& bytes, const std::string& name)
        : path("api_" + std::to_string(getpid()) + "_" + name)
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    ~Scratch() { std::remove(path.c_str()); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// Every out-parameter of one load, and the pixels it handed over.
struct Result {
    int code = -1;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    Bytes pixels;
    std::string reason;
};

}  // namespace api
