// KTX 1 and KTX 2 files written by the tests: the headers with their fields, level data
// given image by image (layer-major, faces in order), KTX 1's size fields and padding,
// KTX 2's level index and its Zstandard or zlib supercompression.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <vector>

using KtxBytes = std::vector<unsigned char>;

inline void ktx_put32(KtxBytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = (unsigned char)(v >> (8 * i));
}
inline void ktx_put64(KtxBytes& b, size_t at, uint64_t v)
{
    ktx_put32(b, at, uint32_t(v));
    ktx_put32(b, at + 4, uint32_t(v >> 32));
}

// One level's images, each layer's faces in order: images[layer * faces + face].
using KtxLevel = std::vector<KtxBytes>;

struct Ktx1Header {
    uint32_t glType = 0, glTypeSize = 1, glFormat = 0, glInternalFormat = 0, glBaseInternalFormat = 0;
    uint32_t width = 0, height = 0, depth = 0, arrayElements = 0, faces = 1, levels = 1;
};

// KTX 1: images padded as the format says (rows are the caller's, already padded).
inline KtxBytes ktx1_file(const Ktx1Header& h, const std::vector<KtxLevel>& levels)
{
    static const unsigned char ID[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
    KtxBytes b(64, 0);
    std::memcpy(b.data(), ID, 12);
    const uint32_t fields[13] = {0x04030201,      h.glType,    h.glTypeSize, h.glFormat,
                                 h.glInternalFormat, h.glBaseInternalFormat, h.width, h.height, h.depth,
                                 h.arrayElements, h.faces,     h.levels,     0};
    for (int k = 0; k < 13; ++k) ktx_put32(b, 12 + 4 * size_t(k), fields[k]);
    const bool cube = h.arrayElements == 0 && h.faces == 6;
    for (const KtxLevel& level : levels) {
        uint32_t size = 0;
        for (const KtxBytes& image : level) size += uint32_t(image.size());
        if (cube && !level.empty()) size = uint32_t(level[0].size());
        const size_t at = b.size();
        b.resize(at + 4);
        ktx_put32(b, at, size);
        for (const KtxBytes& image : level) {
            b.insert(b.end(), image.begin(), image.end());
            if (cube) b.resize((b.size() + 3) / 4 * 4);
        }
        b.resize((b.size() + 3) / 4 * 4);
    }
    return b;
}

enum KtxScheme : uint32_t { KTX2_NONE = 0, KTX2_BASIS = 1, KTX2_ZSTD = 2, KTX2_ZLIB = 3 };

struct Ktx2Header {
    uint32_t vkFormat = 0, typeSize = 1, width = 0, height = 0, depth = 0, layers = 0, faces = 1, levels = 1;
    KtxScheme scheme = KTX2_NONE;
    uint8_t dfdColourModel = 1;  // KHR_DF_MODEL_RGBSDA
};

// KTX 2: a minimal data format descriptor, the level index, then the levels from the
// smallest to the largest as writers lay them out.
inline KtxBytes ktx2_file(const Ktx2Header& h, const std::vector<KtxLevel>& levels)
{
    static const unsigned char ID[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
    const size_t indexAt = 80, dfdAt = indexAt + 24 * levels.size(), dfdBytes = 28;
    KtxBytes b(dfdAt + dfdBytes, 0);
    std::memcpy(b.data(), ID, 12);
    const uint32_t fields[9] = {h.vkFormat, h.typeSize, h.width, h.height, h.depth,
                                h.layers,   h.faces,    h.levels, uint32_t(h.scheme)};
    for (int k = 0; k < 9; ++k) ktx_put32(b, 12 + 4 * size_t(k), fields[k]);
    ktx_put32(b, 48, uint32_t(dfdAt));
    ktx_put32(b, 52, uint32_t(dfdBytes));
    ktx_put32(b, dfdAt, uint32_t(dfdBytes));
    ktx_put32(b, dfdAt + 8, 2u << 16 | 24);  // version 2, block of 24 bytes
    b[dfdAt + 12] = h.dfdColourModel;
    for (size_t k = levels.size(); k-- > 0;) {
        KtxBytes data;
        for (const KtxBytes& image : levels[k]) data.insert(data.end(), image.begin(), image.end());
        const uint64_t plainLength = data.size();
        if (h.scheme == KTX2_ZSTD) {
            KtxBytes packed(ZSTD_compressBound(data.size()));
            packed.resize(ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 3));
            data = packed;
        } else if (h.scheme == KTX2_ZLIB) {
            uLongf n = compressBound(uLong(data.size()));
            KtxBytes packed(n);
            compress(packed.data(), &n, data.data(), uLong(data.size()));
            packed.resize(n);
            data = packed;
        }
        b.resize((b.size() + 15) / 16 * 16);
        ktx_put64(b, indexAt + 24 * k, b.size());
        ktx_put64(b, indexAt + 24 * k + 8, data.size());
        ktx_put64(b, indexAt + 24 * k + 16, plainLength);
        b.insert(b.end(), data.begin(), data.end());
    }
    return b;
}
