// Files of every format for the entry-point tests: the demo's generated textures, the PNG
// and BMP suites, and small pictures written here through stb and libjpeg.
#pragma once

#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// With `restartRows`, a restart marker every that many rows of MCUs.
inline Bytes jpeg_of(int w, int h, int c, int restartRows = 0)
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
    cinfo.restart_in_rows = restartRows;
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

// LZW data of minimum code size 8 that holds every index as a literal code: a clear code
// every 250 codes keeps the codes 9 bits wide.
inline Bytes lzw_literals(const Bytes& indices)
{
    Bytes packed;
    uint32_t buffer = 0, bits = 0;
    auto emit = [&](uint32_t code) {
        buffer |= code << bits;
        for (bits += 9; bits >= 8; bits -= 8, buffer >>= 8) packed.push_back(uint8_t(buffer));
    };
    emit(256);
    size_t sinceClear = 0;
    for (uint8_t index : indices) {
        if (++sinceClear == 250) {
            emit(256);
            sinceClear = 1;
        }
        emit(index);
    }
    emit(257);
    if (bits) packed.push_back(uint8_t(buffer));
    Bytes data = {8};
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t n = packed.size() - at < 255 ? packed.size() - at : 255;
        data.push_back(uint8_t(n));
        data.insert(data.end(), packed.begin() + long(at), packed.begin() + long(at + n));
    }
    data.push_back(0);
    return data;
}

// w x h on a screen of the same size with a 256-colour table; index 5 transparent when asked.
inline Bytes gif_of(int w, int h, bool transparent, bool interlaced)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
               0xF7, 0, 0};
    for (int k = 0; k < 256; ++k)
        for (int c = 0; c < 3; ++c) b.push_back(uint8_t(k * (c + 3)));
    if (transparent) {
        for (uint8_t v : {0x21, 0xF9, 4, 1, 0, 0, 5, 0}) b.push_back(v);
    }
    for (uint8_t v : {uint8_t(0x2C), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(w),
                      uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(interlaced ? 0x40 : 0)})
        b.push_back(v);
    const Bytes data = lzw_literals(gradient(w, h, 1));
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(0x3B);
    return b;
}

// A DXT file of w x h blocks of `code` ("DXT1", "DXT5"), with the whole chain when asked.
inline Bytes dds_of(const char* code, uint32_t w, uint32_t h, bool chain)
{
    Bytes b(128, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
    };
    std::memcpy(b.data(), "DDS ", 4);
    put32(4, 124);
    put32(8, 0x000A1007);
    put32(12, h);
    put32(16, w);
    uint32_t levels = 1;
    for (uint32_t s = w > h ? w : h; s > 1; s /= 2) ++levels;
    put32(28, chain ? levels : 0);
    put32(76, 32);
    put32(80, 4);
    std::memcpy(&b[84], code, 4);
    const size_t block = std::strcmp(code, "DXT1") == 0 ? 8 : 16;
    size_t bytes = 0;
    for (uint32_t lw = w, lh = h, k = 0; k < (chain ? levels : 1); ++k) {
        bytes += ((lw + 3) / 4) * ((lh + 3) / 4) * block;
        if (lw > 1) lw /= 2;
        if (lh > 1) lh /= 2;
    }
    const Bytes data = gradient(int(bytes), 1, 1);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline Bytes bmp_of(int w, int h)
{
    Bytes b;
    const Bytes p = gradient(w, h, 3);
    stbi_write_bmp_to_func(collect, &b, w, h, 3, p.data());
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
