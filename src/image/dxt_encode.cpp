// DXT1/DXT3/DXT5 block encoding, for the mip levels a DDS file leaves out.
//
// Endpoints come from the bounding box of the block's colours, tried along its four
// diagonals; every index is the nearest entry of the palette exactly as the decoder
// rebuilds it (5-6-5 widened by shifting), so what is encoded is what is shown. DXT1
// always uses its four-colour mode: the loader delivers DXT1 without alpha.
#include "image/dxt_encode.h"

#include "image/levels.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

struct Rgb {
    int r, g, b;
};

inline uint32_t pack565(int r, int g, int b)
{
    const int r5 = r + 4 > 255 ? 31 : (r + 4) >> 3;
    const int g6 = g + 2 > 255 ? 63 : (g + 2) >> 2;
    const int b5 = b + 4 > 255 ? 31 : (b + 4) >> 3;
    return uint32_t(r5 << 11 | g6 << 5 | b5);
}

inline Rgb widen(uint32_t c)
{
    return {int((c >> 11) << 3), int(((c >> 5) & 63) << 2), int((c & 31) << 3)};
}

inline int distance(const Rgb& a, const unsigned char* p)
{
    const int dr = a.r - p[0], dg = a.g - p[1], db = a.b - p[2];
    return dr * dr + dg * dg + db * db;
}

// Colour block for 16 RGBA pixels; returns its squared error. c0 > c1 unless both are equal.
int encode_colours(unsigned char* out, const unsigned char* px, uint32_t c0, uint32_t c1)
{
    if (c0 < c1) {
        const uint32_t t = c0;
        c0 = c1;
        c1 = t;
    }
    const Rgb e0 = widen(c0), e1 = widen(c1);
    const Rgb table[4] = {e0, e1,
                          {(2 * e0.r + e1.r + 1) / 3, (2 * e0.g + e1.g + 1) / 3, (2 * e0.b + e1.b + 1) / 3},
                          {(e0.r + 2 * e1.r + 1) / 3, (e0.g + 2 * e1.g + 1) / 3, (e0.b + 2 * e1.b + 1) / 3}};
    const int entries = c0 == c1 ? 1 : 4;
    uint32_t indices = 0;
    int error = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 0, best_d = distance(table[0], px + 4 * i);
        for (int k = 1; k < entries; ++k) {
            const int d = distance(table[k], px + 4 * i);
            if (d < best_d) {
                best = k;
                best_d = d;
            }
        }
        error += best_d;
        indices |= uint32_t(best) << (2 * i);
    }
    out[0] = uint8_t(c0);
    out[1] = uint8_t(c0 >> 8);
    out[2] = uint8_t(c1);
    out[3] = uint8_t(c1 >> 8);
    for (int k = 0; k < 4; ++k) out[4 + k] = uint8_t(indices >> (8 * k));
    return error;
}

void colour_block(unsigned char* out, const unsigned char* px)
{
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) {
            if (px[4 * i + c] < lo[c]) lo[c] = px[4 * i + c];
            if (px[4 * i + c] > hi[c]) hi[c] = px[4 * i + c];
        }
    // Of the box's four diagonals, keep the one whose palette fits the pixels best.
    unsigned char best[8] = {}, trial[8];
    int bestError = -1;
    for (int flip = 0; flip < 4; ++flip) {
        const int g0 = flip & 1 ? lo[1] : hi[1], g1 = flip & 1 ? hi[1] : lo[1];
        const int b0 = flip & 2 ? lo[2] : hi[2], b1 = flip & 2 ? hi[2] : lo[2];
        const int error = encode_colours(trial, px, pack565(hi[0], g0, b0), pack565(lo[0], g1, b1));
        if (bestError < 0 || error < bestError) {
            bestError = error;
            std::memcpy(best, trial, 8);
        }
    }
    std::memcpy(out, best, 8);
}

// DXT5 alpha: the eight-value mode between the block's extremes.
void alpha5_block(unsigned char* out, const unsigned char* px)
{
    int a0 = 0, a1 = 255;
    for (int i = 0; i < 16; ++i) {
        if (px[4 * i + 3] > a0) a0 = px[4 * i + 3];
        if (px[4 * i + 3] < a1) a1 = px[4 * i + 3];
    }
    int table[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
    for (int k = 2; k < 8; ++k) table[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
    const int entries = a0 == a1 ? 1 : 8;
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        const int a = px[4 * i + 3];
        int best = 0, best_d = std::abs(a - table[0]);
        for (int k = 1; k < entries; ++k) {
            const int d = std::abs(a - table[k]);
            if (d < best_d) {
                best = k;
                best_d = d;
            }
        }
        bits |= uint64_t(best) << (3 * i);
    }
    out[0] = uint8_t(a0);
    out[1] = uint8_t(a1);
    for (int k = 0; k < 6; ++k) out[2 + k] = uint8_t(bits >> (8 * k));
}

// DXT3 alpha: four bits a pixel, nearest under the decoder's shift by 4.
void alpha3_block(unsigned char* out, const unsigned char* px)
{
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        const int a = px[4 * i + 3];
        bits |= uint64_t(a + 8 > 255 ? 15 : (a + 8) >> 4) << (4 * i);
    }
    for (int k = 0; k < 8; ++k) out[k] = uint8_t(bits >> (8 * k));
}

}  // namespace

void halve_rgba(unsigned char* dst, const unsigned char* src, uint32_t w, uint32_t h)
{
    const uint32_t ow = next_level(w), oh = next_level(h);
    const size_t dx = w > 1 ? 4 : 0, dy = h > 1 ? size_t(w) * 4 : 0;
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x) {
            const unsigned char* a = src + (size_t(h > 1 ? 2 * y : y) * w + (w > 1 ? 2 * x : x)) * 4;
            for (int c = 0; c < 4; ++c)
                dst[(size_t(y) * ow + x) * 4 + c] =
                    uint8_t((a[c] + a[c + dx] + a[c + dy] + a[c + dx + dy] + 2) >> 2);
        }
}

void encode_dxt1_block(unsigned char* block, const unsigned char* rgba) { colour_block(block, rgba); }

void encode_dxt3_block(unsigned char* block, const unsigned char* rgba)
{
    alpha3_block(block, rgba);
    colour_block(block + 8, rgba);
}

void encode_dxt5_block(unsigned char* block, const unsigned char* rgba)
{
    alpha5_block(block, rgba);
    colour_block(block + 8, rgba);
}
