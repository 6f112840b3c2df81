// Pictures like the PNG files people have that are not photographs: clip art and signs with
// large flat areas and anti-aliased edges, icons, screenshots of user interfaces. Shapes are
// covered by 4 x 4 samples a pixel and laid over each other, so every edge has the soft
// fringe a drawing program gives it; text is rows of short strokes at a glyph's size.
#pragma once

#include "noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace art {

// Straight (not premultiplied) RGBA, rows top first.
struct Canvas {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;

    Canvas(int w, int h, const unsigned char fill[4]) : width(w), height(h), rgba(size_t(w) * h * 4)
    {
        for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(&rgba[i * 4], fill, 4);
    }

    // `inside` is asked at 16 points of each pixel of the box; the colour is laid over the
    // pixel by the share of points inside.
    void cover(double x0, double y0, double x1, double y1, const unsigned char colour[4],
               const std::function<bool(double, double)>& inside)
    {
        const int ix0 = std::max(0, int(std::floor(x0))), iy0 = std::max(0, int(std::floor(y0)));
        const int ix1 = std::min(width, int(std::ceil(x1)) + 1), iy1 = std::min(height, int(std::ceil(y1)) + 1);
        for (int y = iy0; y < iy1; ++y)
            for (int x = ix0; x < ix1; ++x) {
                int hits = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                if (hits) blend(&rgba[(size_t(y) * width + x) * 4], colour, hits / 16.0);
            }
    }

    static void blend(unsigned char* px, const unsigned char c[4], double share)
    {
        const double a = c[3] / 255.0 * share, under = px[3] / 255.0 * (1 - a), out = a + under;
        for (int k = 0; k < 3; ++k) px[k] = out > 0 ? (unsigned char)std::lround((c[k] * a + px[k] * under) / out) : 0;
        px[3] = (unsigned char)std::lround(out * 255);
    }

    void circle(double cx, double cy, double r, const unsigned char c[4])
    {
        cover(cx - r, cy - r, cx + r, cy + r, c,
              [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
    }

    void ring(double cx, double cy, double r, double thick, const unsigned char c[4])
    {
        cover(cx - r, cy - r, cx + r, cy + r, c, [=](double x, double y) {
            const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
            return d <= r && d >= r - thick;
        });
    }

    void rounded(double x0, double y0, double x1, double y1, double r, const unsigned char c[4])
    {
        cover(x0, y0, x1, y1, c, [=](double x, double y) {
            const double dx = std::max({x0 + r - x, 0.0, x - (x1 - r)}), dy = std::max({y0 + r - y, 0.0, y - (y1 - r)});
            return x >= x0 && x <= x1 && y >= y0 && y <= y1 && dx * dx + dy * dy <= r * r;
        });
    }

    // A stroke of round ends from (ax, ay) to (bx, by).
    void line(double ax, double ay, double bx, double by, double half, const unsigned char c[4])
    {
        const double vx = bx - ax, vy = by - ay, len2 = std::max(vx * vx + vy * vy, 1e-9);
        cover(std::min(ax, bx) - half, std::min(ay, by) - half, std::max(ax, bx) + half, std::max(ay, by) + half, c,
              [=](double x, double y) {
                  const double t = std::clamp(((x - ax) * vx + (y - ay) * vy) / len2, 0.0, 1.0);
                  const double dx = x - ax - t * vx, dy = y - ay - t * vy;
                  return dx * dx + dy * dy <= half * half;
              });
    }

    void star(double cx, double cy, double r, const unsigned char c[4])
    {
        double px[10], py[10];
        for (int i = 0; i < 10; ++i) {
            const double a = -M_PI / 2 + i * M_PI / 5, rr = i % 2 ? r * 0.42 : r;
            px[i] = cx + rr * std::cos(a);
            py[i] = cy + rr * std::sin(a);
        }
        cover(cx - r, cy - r, cx + r, cy + r, c, [=](double x, double y) {
            bool in = false;
            for (int i = 0, j = 9; i < 10; j = i++)
                if ((py[i] > y) != (py[j] > y) && x < (px[j] - px[i]) * (y - py[i]) / (py[j] - py[i]) + px[i]) in = !in;
            return in;
        });
    }

    // Rows of words of glyph-sized strokes between x0 and x1, `size` pixels tall.
    void text(double x0, double y0, double x1, int lines, double size, const unsigned char c[4], uint32_t seed)
    {
        const double half = std::max(0.5, size / 14);
        for (int l = 0; l < lines; ++l) {
            const double base = y0 + l * size * 1.5;
            double x = x0;
            for (uint32_t g = 0; x < x1 - size; ++g) {
                const uint32_t h = mix(seed * 7919u + uint32_t(l) * 1000u + g);
                if (h % 7 == 0) {  // a space
                    x += size * 0.5;
                    continue;
                }
                const double w = size * (0.45 + (h >> 4 & 3) * 0.08);
                const bool tall = h >> 8 & 1;
                line(x, base - (tall ? size : size * 0.6), x, base, half, c);
                if (h >> 9 & 1) line(x, base - size * 0.6, x + w, base - size * 0.6, half, c);
                if (h >> 10 & 1) line(x + w, base - size * 0.6, x + w, base, half, c);
                if (h >> 11 & 1) line(x, base, x + w, base, half, c);
                if (h >> 12 & 1) line(x, base - size * 0.3, x + w, base - size * 0.6, half, c);
                x += w + size * 0.35;
            }
        }
    }
};

const unsigned char CLEAR[4] = {255, 255, 255, 0};

// Clip art: a few bold shapes in flat colours with outlines, a banner of text, stars.
inline Canvas clipart(int w, int h, bool opaque, uint32_t seed)
{
    static const unsigned char colours[][4] = {{220, 40, 50, 255}, {250, 190, 20, 255}, {40, 110, 200, 255},
                                               {60, 170, 80, 255}, {240, 240, 235, 255}, {130, 60, 160, 255}};
    static const unsigned char ink[4] = {25, 25, 30, 255};
    static const unsigned char paper[4] = {250, 248, 240, 255};
    Canvas c(w, h, opaque ? paper : CLEAR);
    const double s = std::min(w, h);
    for (int i = 0; i < 5; ++i) {
        const uint32_t r = mix(seed + uint32_t(i));
        const double cx = w * (0.2 + (r % 61) / 100.0), cy = h * (0.2 + (r >> 8) % 61 / 100.0);
        const double rad = s * (0.12 + (r >> 16) % 12 / 100.0);
        const unsigned char* col = colours[(r >> 24) % 6];
        if (i % 2) {
            c.rounded(cx - rad, cy - rad * 0.7, cx + rad, cy + rad * 0.7, rad * 0.25, col);
        } else {
            c.circle(cx, cy, rad, col);
            c.ring(cx, cy, rad, std::max(1.5, s / 90), ink);
        }
    }
    c.star(w * 0.8, h * 0.2, s * 0.12, colours[1]);
    c.star(w * 0.15, h * 0.85, s * 0.08, colours[0]);
    c.rounded(w * 0.1, h * 0.62, w * 0.9, h * 0.78, s * 0.03, colours[4]);
    c.text(w * 0.14, h * 0.62 + s * 0.09, w * 0.86, 1, std::max(6.0, s * 0.06), ink, seed);
    c.line(w * 0.05, h * 0.95, w * 0.95, h * 0.9, std::max(1.0, s / 120), ink);
    return c;
}

// A sign in shades of grey on a transparent ground: a rounded board, its border, text.
inline Canvas sign(int w, int h, uint32_t seed)
{
    static const unsigned char board[4] = {235, 235, 235, 255}, border[4] = {60, 60, 60, 255},
                               ink[4] = {20, 20, 20, 255}, shadow[4] = {0, 0, 0, 90};
    Canvas c(w, h, CLEAR);
    const double s = std::min(w, h);
    c.rounded(w * 0.06, h * 0.08, w * 0.97, h * 0.97, s * 0.08, shadow);
    c.rounded(w * 0.03, h * 0.03, w * 0.94, h * 0.92, s * 0.08, border);
    c.rounded(w * 0.05, h * 0.05, w * 0.92, h * 0.90, s * 0.065, board);
    c.circle(w * 0.5, h * 0.3, s * 0.14, ink);
    c.line(w * 0.42, h * 0.3, w * 0.58, h * 0.3, s * 0.025, board);
    c.text(w * 0.12, h * 0.6, w * 0.85, 3, s * 0.07, ink, seed);
    return c;
}

// An application icon: a rounded tile with a gradient, a glyph and a soft shadow.
inline Canvas icon(int side, uint32_t seed)
{
    Canvas c(side, side, CLEAR);
    const double s = side;
    static const unsigned char shadow[4] = {0, 0, 0, 70}, white[4] = {255, 255, 255, 255};
    c.rounded(s * 0.08, s * 0.1, s * 0.96, s * 0.98, s * 0.2, shadow);
    const uint32_t r = mix(seed);
    // The tile's gradient: horizontal bands, one colour a band, as vector exports give.
    for (int band = 0; band < 8; ++band) {
        const unsigned char col[4] = {(unsigned char)(40 + (r & 63) + band * 12), (unsigned char)(90 + band * 10),
                                      (unsigned char)(200 - band * 8), 255};
        const double top = s * 0.04 + band * s * 0.11;
        c.cover(s * 0.04, top, s * 0.92, top + s * 0.11, col, [=](double x, double y) {
            const double x0 = s * 0.04, y0 = s * 0.04, x1 = s * 0.92, y1 = s * 0.92, rr = s * 0.2;
            const double dx = std::max({x0 + rr - x, 0.0, x - (x1 - rr)}), dy = std::max({y0 + rr - y, 0.0, y - (y1 - rr)});
            return y >= top && y < top + s * 0.11 && x >= x0 && x <= x1 && y >= y0 && y <= y1 && dx * dx + dy * dy <= rr * rr;
        });
    }
    c.ring(s * 0.48, s * 0.46, s * 0.28, std::max(1.0, s * 0.07), white);
    c.line(s * 0.62, s * 0.6, s * 0.8, s * 0.78, std::max(0.7, s * 0.05), white);
    return c;
}

// A screenshot of a desktop: a flat ground, windows with title bars, panels, buttons,
// lines of text, a list with a selected row. Opaque.
inline Canvas screenshot(int w, int h, uint32_t seed)
{
    static const unsigned char ground[4] = {48, 72, 96, 255}, window[4] = {246, 246, 246, 255},
                               title[4] = {222, 222, 226, 255}, ink[4] = {30, 30, 30, 255},
                               grey[4] = {120, 120, 120, 255}, button[4] = {52, 120, 228, 255},
                               white[4] = {255, 255, 255, 255}, select[4] = {200, 220, 250, 255},
                               red[4] = {236, 90, 80, 255}, edge[4] = {190, 190, 195, 255};
    Canvas c(w, h, ground);
    c.cover(0, 0, w, 28, title, [](double, double) { return true; });
    c.text(12, 19, w * 0.4, 1, 11, ink, seed);
    for (int k = 0; k < 2; ++k) {
        const double x0 = w * (0.05 + 0.42 * k), y0 = h * (0.1 + 0.08 * k), x1 = x0 + w * 0.5, y1 = y0 + h * 0.75;
        c.rounded(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 8, edge);
        c.rounded(x0, y0, x1, y1, 7, window);
        c.cover(x0, y0, x1, y0 + 34, title, [=](double x, double y) { return y >= y0 + 7 || (x > x0 + 7 && x < x1 - 7); });
        for (int b = 0; b < 3; ++b) c.circle(x0 + 18 + b * 20, y0 + 17, 6, b ? grey : red);
        c.text(x0 + 90, y0 + 22, x0 + 260, 1, 11, ink, seed + 1);
        // A list on the left, text on the right.
        const double split = x0 + (x1 - x0) * 0.3;
        c.cover(split, y0 + 34, split + 1, y1, edge, [](double, double) { return true; });
        for (int i = 0; i < 14 && y0 + 50 + i * 24 < y1 - 20; ++i) {
            const double y = y0 + 50 + i * 24;
            if (i == 3) c.cover(x0, y - 15, split, y + 7, select, [](double, double) { return true; });
            c.rounded(x0 + 12, y - 11, x0 + 26, y + 3, 3, i % 3 ? grey : button);
            c.text(x0 + 34, y, split - 10, 1, 10, ink, seed + 10 + uint32_t(i));
        }
        c.text(split + 16, y0 + 70, x1 - 16, 12, 11, ink, seed + 100 + uint32_t(k));
        c.rounded(x1 - 110, y1 - 46, x1 - 16, y1 - 16, 6, button);
        c.text(x1 - 96, y1 - 26, x1 - 30, 1, 10, white, seed + 200);
    }
    return c;
}

// Straight colour channels dropped or folded, for the files' colour types.
inline std::vector<unsigned char> grey_alpha(const Canvas& c)
{
    std::vector<unsigned char> out(size_t(c.width) * c.height * 2);
    for (size_t i = 0; i < size_t(c.width) * c.height; ++i) {
        const unsigned char* p = &c.rgba[i * 4];
        out[i * 2] = (unsigned char)((77 * p[0] + 151 * p[1] + 28 * p[2] + 128) >> 8);
        out[i * 2 + 1] = p[3];
    }
    return out;
}

inline std::vector<unsigned char> rgb(const Canvas& c)
{
    std::vector<unsigned char> out(size_t(c.width) * c.height * 3);
    for (size_t i = 0; i < size_t(c.width) * c.height; ++i) std::memcpy(&out[i * 3], &c.rgba[i * 4], 3);
    return out;
}

// At most 256 RGBA entries: the most frequent colours, every other pixel to its nearest
// entry. Fully transparent pixels become one entry.
struct Indexed {
    std::vector<unsigned char> palette;  // RGBA entries
    std::vector<unsigned char> index;
};

inline Indexed indexed(const Canvas& c)
{
    const size_t n = size_t(c.width) * c.height;
    auto key = [&](size_t i) {
        const unsigned char* p = &c.rgba[i * 4];
        return p[3] == 0 ? 0u : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    std::map<uint32_t, size_t> counts;
    for (size_t i = 0; i < n; ++i) ++counts[key(i)];
    std::vector<std::pair<size_t, uint32_t>> byCount;
    for (const auto& kv : counts) byCount.push_back({kv.second, kv.first});
    std::sort(byCount.rbegin(), byCount.rend());
    if (byCount.size() > 256) byCount.resize(256);
    // Opaque entries last, so that tRNS stays short as writers make it.
    std::stable_sort(byCount.begin(), byCount.end(), [](auto a, auto b) { return (a.second & 255) < (b.second & 255); });
    Indexed out;
    std::map<uint32_t, unsigned char> slot;
    for (const auto& e : byCount) {
        slot[e.second] = (unsigned char)(out.palette.size() / 4);
        for (int s = 24; s >= 0; s -= 8) out.palette.push_back((unsigned char)(e.second >> s));
    }
    out.index.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t k = key(i);
        auto it = slot.find(k);
        if (it == slot.end()) {
            int best = 1 << 30;
            for (const auto& e : slot) {
                int d = 0;
                for (int s = 0; s < 32; s += 8) d += std::abs(int(k >> s & 255) - int(e.first >> s & 255));
                if (d < best) {
                    best = d;
                    it = slot.find(e.first);
                }
            }
            slot[k] = it->second;
            it = slot.find(k);
        }
        out.index[i] = it->second;
    }
    return out;
}

}  // namespace art
