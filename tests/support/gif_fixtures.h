// Small GIF files built in memory for the GIF reader's tests: a byte builder with an
// uncompressed (literal-code) LZW writer, giflib encode/decode round trips, and a
// private scratch directory to put files in.
#pragma once

#include <dirent.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace giffix {

using Bytes = std::vector<uint8_t>;

inline void remove_dir();

// Made once per process under /tmp, removed with its files when the process ends.
inline const std::string& dir()
{
    // Never destroyed, so it is still there when remove_dir runs at exit.
    static const std::string* path = [] {
        char pattern[] = "/tmp/gif-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) std::atexit(remove_dir);
        return new std::string(made ? made : "/tmp");
    }();
    return *path;
}

inline void remove_dir()
{
    const std::string& d = dir();
    if (d == "/tmp") return;
    DIR* listing = opendir(d.c_str());
    if (!listing) return;
    while (const dirent* e = readdir(listing))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            unlink((d + "/" + e->d_name).c_str());
    closedir(listing);
    rmdir(d.c_str());
}

inline std::string path(const std::string& name) { return dir() + "/" + name; }

inline bool write_file(const std::string& file, const Bytes& bytes)
{
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline Bytes read_file(const std::string& file)
{
    Bytes bytes;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return bytes;
    uint8_t chunk[4096] = {};
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    return bytes;
}

// Packs codes LSB first with the code width a GIF decoder tracks, including the
// growth after each code and the reset after a clear code.
struct CodeWriter {
    int minSize = 2;
    int clear = 4;
    int next = 6;
    int width = 3;
    int limit = 8;
    uint32_t bits = 0;
    int count = 0;
    Bytes out;

    explicit CodeWriter(int minCodeSize)
        : minSize(minCodeSize), clear(1 << minCodeSize), next(clear + 2),
          width(minCodeSize + 1), limit(1 << (minCodeSize + 1))
    {
    }

    void put(int code)
    {
        bits |= uint32_t(code) << count;
        count += width;
        while (count >= 8) {
            out.push_back(uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
        if (++next > limit && width < 12) {
            limit <<= 1;
            ++width;
        }
        if (code == clear) {
            next = clear + 2;
            width = minSize + 1;
            limit = 1 << width;
        }
    }

    Bytes finish()
    {
        if (count > 0) out.push_back(uint8_t(bits));
        bits = 0;
        count = 0;
        return out;
    }
};

// Splits data into sub-blocks of at most `block` bytes and adds the terminator.
inline Bytes sub_blocks(const Bytes& data, size_t block = 255)
{
    Bytes out;
    for (size_t at = 0; at < data.size(); at += block) {
        const size_t n = std::min(block, data.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
}

// Image data for `indices` as literal codes only, with a clear code often enough that
// the table never fills: min code size byte, sub-blocks, terminator.
inline Bytes literal_image_data(int minCodeSize, const Bytes& indices)
{
    CodeWriter w(minCodeSize);
    const int clear = 1 << minCodeSize;
    const int run = clear > 4 ? clear - 3 : 1;
    w.put(clear);
    for (size_t k = 0; k < indices.size(); ++k) {
        if (k > 0 && k % size_t(run) == 0) w.put(clear);
        w.put(indices[k]);
    }
    w.put(clear + 1);
    Bytes out{uint8_t(minCodeSize)};
    const Bytes packed = sub_blocks(w.finish());
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

inline void put_u16(Bytes& b, int v)
{
    b.push_back(uint8_t(v & 0xFF));
    b.push_back(uint8_t((v >> 8) & 0xFF));
}

// Colour k of a made-up table: distinct and never black.
inline void put_table(Bytes& b, int count, int seed)
{
    for (int k = 0; k < count; ++k) {
        b.push_back(uint8_t(10 + k * 7 + seed));
        b.push_back(uint8_t(200 - k * 3 + seed));
        b.push_back(uint8_t(60 + k * 5 + seed));
    }
}

inline Bytes header(const char* signature, int width, int height, int globalDepth)
{
    Bytes b(signature, signature + 6);
    put_u16(b, width);
    put_u16(b, height);
    b.push_back(uint8_t(globalDepth > 0 ? 0x80 | 0x70 | (globalDepth - 1) : 0x70));
    b.push_back(0);
    b.push_back(0);
    if (globalDepth > 0) put_table(b, 1 << globalDepth, 0);
    return b;
}

// Image descriptor (no local table when localDepth is 0) followed by `data`.
inline void put_image(Bytes& b, int left, int top, int width, int height, int localDepth,
                      bool interlaced, const Bytes& data)
{
    b.push_back(',');
    put_u16(b, left);
    put_u16(b, top);
    put_u16(b, width);
    put_u16(b, height);
    b.push_back(uint8_t((localDepth > 0 ? 0x80 | (localDepth - 1) : 0) | (interlaced ? 0x40 : 0)));
    if (localDepth > 0) put_table(b, 1 << localDepth, 1);
    b.insert(b.end(), data.begin(), data.end());
}

// ---- giflib ----

inline int append_output(GifFileType* gif, const GifByteType* bytes, int n)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + n);
    return n;
}

struct Input {
    const Bytes* bytes;
    size_t at;
};

inline int take_input(GifFileType* gif, GifByteType* bytes, int n)
{
    auto* in = static_cast<Input*>(gif->UserData);
    const size_t avail = in->bytes->size() - in->at;
    const size_t got = std::min(avail, size_t(n));
    std::memcpy(bytes, in->bytes->data() + in->at, got);
    in->at += got;
    return int(got);
}

// A one-image GIF written by giflib's encoder from row-major indices.
inline Bytes giflib_encode(int width, int height, int depth, const Bytes& indices, bool interlaced)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, append_output, &error);
    if (!gif) return {};
    const int count = 1 << depth;
    std::vector<GifColorType> colours(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        colours[size_t(k)] = GifColorType{uint8_t(k * 37 + 5), uint8_t(255 - k), uint8_t(k * 11)};
    ColorMapObject* map = GifMakeMapObject(count, colours.data());
    bool ok = EGifPutScreenDesc(gif, width, height, depth, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr) == GIF_OK;
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    auto put_row = [&](int y) {
        std::memcpy(line.data(), indices.data() + size_t(y) * size_t(width), size_t(width));
        ok = ok && EGifPutLine(gif, line.data(), width) == GIF_OK;
    };
    if (interlaced) {
        for (int p = 0; p < 4; ++p)
            for (int y = starts[p]; y < height; y += steps[p]) put_row(y);
    } else {
        for (int y = 0; y < height; ++y) put_row(y);
    }
    GifFreeMapObject(map);
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    return ok ? out : Bytes{};
}

// What giflib's decoder makes of the first image of a file: screen-sized RGB, the image
// at its offset, black elsewhere, black for indices beyond the table in use.
inline bool giflib_decode(const Bytes& file, Bytes& rgb, int& width, int& height)
{
    Input in{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, take_input, &error);
    if (!gif) return false;
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        DGifCloseFile(gif, &error);
        return false;
    }
    width = gif->SWidth;
    height = gif->SHeight;
    rgb.assign(size_t(width) * size_t(height) * 3, 0);
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
            const int sx = d.Left + x, sy = d.Top + y;
            if (sx >= width || sy >= height) continue;
            const int index = image.RasterBits[size_t(y) * size_t(d.Width) + size_t(x)];
            if (!map || index >= map->ColorCount) continue;
            uint8_t* px = &rgb[(size_t(sy) * size_t(width) + size_t(sx)) * 3];
            px[0] = map->Colors[index].Red;
            px[1] = map->Colors[index].Green;
            px[2] = map->Colors[index].Blue;
        }
    }
    DGifCloseFile(gif, &error);
    return true;
}

// The LZW stream of the first image of a file written by giflib_encode (global table,
// no extensions): its minimum code size byte, sub-blocks and terminator.
inline Bytes image_data_of(const Bytes& file)
{
    size_t at = 13;
    if (file.size() < at) return {};
    if (file[10] & 0x80) at += size_t(3) << ((file[10] & 7) + 1);
    while (at < file.size() && file[at] == '!') {
        at += 2;
        while (at < file.size() && file[at] != 0) at += size_t(file[at]) + 1;
        ++at;
    }
    if (at >= file.size() || file[at] != ',') return {};
    at += 10;
    if (file[at - 1] & 0x80) at += size_t(3) << ((file[at - 1] & 7) + 1);
    size_t stop = at + 1;
    while (stop < file.size() && file[stop] != 0) stop += size_t(file[stop]) + 1;
    return Bytes(file.begin() + long(at), file.begin() + long(std::min(stop + 1, file.size())));
}

}  // namespace giffix
