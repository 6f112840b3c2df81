// Window filter with the height-to-normal kernel, grey conversion and resampling.
//
// Pixel arithmetic is integer fixed point with the rounding of each operation's banner;
// the only floating point is the one square root per pixel of height_to_normal.
// Each operation allocates its output and at most one working block for tables.
#include "image/filters.h"
#include "image/failure.h"

#include <spotlights/image.h>
#include "image/normals_sse2.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Source coordinate of an output index, in 1/scale pixels: the first and last outputs
// sit on the first and last source pixels. A single output sits on pixel 0.
inline uint64_t source_position(uint32_t index, uint32_t side, uint32_t newSide, uint32_t scale)
{
    if (newSide <= 1) return 0;
    return uint64_t(side - 1) * index * scale / (newSide - 1);
}

inline int64_t map_coordinate(int64_t c, int64_t n, uint32_t border)
{
    if (border == BORDER_WRAP) {
        c %= n;
        return c < 0 ? c + n : c;
    }
    return c < 0 ? 0 : (c >= n ? n - 1 : c);
}

bool sides_ok(uint32_t width, uint32_t height, uint32_t components)
{
    return width > 0 && height > 0 && components > 0 &&
           uint64_t(width) * height * components <= IMAGE_MAX_BYTES;
}

void replace(unsigned char*& pixels, unsigned char* out)
{
    std::free(pixels);
    pixels = out;
}

void resize_nearest(unsigned char* out, const unsigned char* src, uint32_t width,
                    uint32_t height, uint32_t components, uint32_t new_width,
                    uint32_t new_height, size_t* columnOffsets)
{
    for (uint32_t j = 0; j < new_width; ++j)
        columnOffsets[j] = size_t(source_position(j, width, new_width, 1)) * components;
    const size_t row_bytes = size_t(width) * components;
    for (uint32_t i = 0; i < new_height; ++i) {
        const unsigned char* row = src + size_t(source_position(i, height, new_height, 1)) * row_bytes;
        for (uint32_t j = 0; j < new_width; ++j, out += components)
            std::memcpy(out, row + columnOffsets[j], components);
    }
}

struct BilinearColumn {
    uint32_t left;   // byte offset of x0 in a row
    uint32_t right;  // byte offset of x0 + 1, or of x0 at the last column (weight 0 there)
    uint32_t fx;
};

// Horizontal half of the bilinear sum: A (256 - fx) + B fx for every output byte of a row.
void blend_row(uint32_t* dst, const unsigned char* row, const BilinearColumn* columns,
               uint32_t new_width, uint32_t components)
{
    for (uint32_t j = 0; j < new_width; ++j) {
        const BilinearColumn& c = columns[j];
        const unsigned char* a = row + c.left;
        const unsigned char* b = row + c.right;
        for (uint32_t k = 0; k < components; ++k)
            *dst++ = a[k] * (256 - c.fx) + b[k] * c.fx;
    }
}

// The sum (256 - fy) (A (256 - fx) + B fx) + fy (C (256 - fx) + D fx) equals the four-term
// weighted sum exactly, so blending each source row once and reusing it for every output
// row that needs it changes no byte.
void resize_bilinear(unsigned char* out, const unsigned char* src, uint32_t width,
                     uint32_t height, uint32_t components, uint32_t new_width,
                     uint32_t new_height, unsigned char* work)
{
    BilinearColumn* columns = reinterpret_cast<BilinearColumn*>(work);
    uint32_t* upper = reinterpret_cast<uint32_t*>(columns + new_width);
    uint32_t* lower = upper + size_t(new_width) * components;
    for (uint32_t j = 0; j < new_width; ++j) {
        const uint64_t u = source_position(j, width, new_width, 256);
        const uint32_t x0 = uint32_t(u >> 8);
        const uint32_t x1 = x0 + 1 < width ? x0 + 1 : x0;
        columns[j] = {x0 * components, x1 * components, uint32_t(u & 255)};
    }
    const size_t row_bytes = size_t(width) * components;
    const size_t outRow = size_t(new_width) * components;
    int64_t upperRow = -1, lower_row = -1;
    for (uint32_t i = 0; i < new_height; ++i, out += outRow) {
        uint64_t t = source_position(i, height, new_height, 256);
        // The last row steps back by 1/256 so that row y0 + 1 stays inside the image.
        if (i == new_height - 1 && t > 0) t -= 1;
        const int64_t y0 = int64_t(t >> 8);
        const int64_t y1 = y0 + 1 < int64_t(height) ? y0 + 1 : y0;
        const uint32_t fy = uint32_t(t & 255);
        if (y0 == lower_row) {
            uint32_t* swap = upper;
            upper = lower;
            lower = swap;
            upperRow = lower_row;
            lower_row = -1;
        }
        if (y0 != upperRow) {
            blend_row(upper, src + size_t(y0) * row_bytes, columns, new_width, components);
            upperRow = y0;
        }
        if (fy == 0) {
            for (size_t k = 0; k < outRow; ++k)
                out[k] = (unsigned char)((upper[k] * 256) >> 16);
            continue;
        }
        if (y1 != lower_row) {
            blend_row(lower, src + size_t(y1) * row_bytes, columns, new_width, components);
            lower_row = y1;
        }
        for (size_t k = 0; k < outRow; ++k)
            out[k] = (unsigned char)((upper[k] * (256 - fy) + lower[k] * fy) >> 16);
    }
}

// Positions outside the image take the nearest edge pixel, so a flat image stays flat.
void resize_cubic(unsigned char* out, const unsigned char* src, uint32_t width, uint32_t height,
                  uint32_t components, uint32_t new_width, uint32_t new_height, size_t* columns)
{
    // Four byte offsets (x0 - 1 .. x0 + 2) and the fraction per output column.
    for (uint32_t j = 0; j < new_width; ++j) {
        const uint64_t u = source_position(j, width, new_width, 128);
        const int64_t x0 = int64_t(u >> 7);
        for (int64_t d = -1; d <= 2; ++d)
            columns[5 * j + size_t(d + 1)] =
                size_t(map_coordinate(x0 + d, width, BORDER_CLAMP)) * components;
        columns[5 * j + 4] = size_t(u & 127);
    }
    const size_t row_bytes = size_t(width) * components;
    for (uint32_t i = 0; i < new_height; ++i) {
        const uint64_t t = source_position(i, height, new_height, 128);
        const int64_t y0 = int64_t(t >> 7);
        const int32_t fy = int32_t(t & 127);
        const unsigned char* rows[4] = {nullptr, nullptr, nullptr, nullptr};
        for (int64_t d = -1; d <= 2; ++d)
            rows[d + 1] = src + size_t(map_coordinate(y0 + d, height, BORDER_CLAMP)) * row_bytes;
        for (uint32_t j = 0; j < new_width; ++j) {
            const size_t* c = columns + 5 * size_t(j);
            const int32_t fx = int32_t(c[4]);
            for (uint32_t k = 0; k < components; ++k) {
                int32_t r[4] = {0, 0, 0, 0};
                for (int n = 0; n < 4; ++n) {
                    const unsigned char* row = rows[n];
                    r[n] = cubic_interpolate(row[c[0] + k], row[c[1] + k], row[c[2] + k],
                                             row[c[3] + k], fx);
                }
                const int32_t v = cubic_interpolate(r[0], r[1], r[2], r[3], fy);
                *out++ = (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
}

struct FilterPass {
    const unsigned char* pixels;
    uint32_t width, height, components;
    unsigned char* window;
    uint32_t windowW, windowH, left, right;
    const size_t* columnAt;
    const size_t* rowAt;
    unsigned char* out;
    size_t outBytes;
    uint32_t newComponents;
    int32_t user;
};

struct PointerKernel {
    FilterKernel kernel;
    uint32_t operator()(unsigned char* out, const unsigned char* w, int32_t user) const
    {
        return kernel(out, w, user);
    }
};

struct KnownKernel {
    uint32_t operator()(unsigned char* out, const unsigned char* w, int32_t user) const
    {
        return height_to_normal(out, w, user);
    }
};

// Copies the window of source pixel (x, y) into p.window.
// FIXED_W, FIXED_H and FIXED_C, when not 0, are the window sides and component count as
// constants, which lets the compiler unroll the window fill of the common 3 x 3 grey case.
template <uint32_t FIXED_W = 0, uint32_t FIXED_H = 0, uint32_t FIXED_C = 0>
inline void fill_window(const FilterPass& p, uint32_t x, uint32_t y)
{
    const uint32_t components = FIXED_C ? FIXED_C : p.components;
    const uint32_t windowW = FIXED_W ? FIXED_W : p.windowW;
    const uint32_t windowH = FIXED_H ? FIXED_H : p.windowH;
    unsigned char* w = p.window;
    const size_t* cols = p.columnAt + x;
    if (x >= p.left && x + p.right < p.width) {
        // Inside the image horizontally: each window row is one run of source bytes.
        const size_t run = size_t(windowW) * components;
        for (uint32_t r = 0; r < windowH; ++r) {
            const unsigned char* from = p.pixels + p.rowAt[y + r] + cols[0];
            for (size_t i = 0; i < run; ++i)
                *w++ = from[i];
        }
    } else {
        for (uint32_t r = 0; r < windowH; ++r) {
            const unsigned char* row = p.pixels + p.rowAt[y + r];
            for (uint32_t c = 0; c < windowW; ++c, w += components)
                std::memcpy(w, row + cols[c], components);
        }
    }
}

// Fills the window for every source pixel and runs the kernel on it; returns the output
// bytes written, at most outBytes.
template <class Kernel, uint32_t FIXED_W = 0, uint32_t FIXED_H = 0, uint32_t FIXED_C = 0>
size_t run_filter(const FilterPass& p, Kernel kernel)
{
    size_t at = 0;
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            if (p.outBytes - at < p.newComponents) return at;
            fill_window<FIXED_W, FIXED_H, FIXED_C>(p, x, y);
            const uint64_t step = uint64_t(kernel(p.out + at, p.window, p.user)) * p.newComponents;
            at = step >= p.outBytes - at ? p.outBytes : at + size_t(step);
        }
    }
    return at;
}

// The normal map of a 3 x 3 grey window with one 3-byte pixel out per source pixel: the
// vector loop takes the pixels whose three columns are all inside the row, the window
// loop the first and last ones and what the vector loop leaves.
void run_normals(const FilterPass& p)
{
    const size_t outRow = size_t(p.width) * 3;
    for (uint32_t y = 0; y < p.height; ++y) {
        unsigned char* out = p.out + y * outRow;
        uint32_t x = 0;
        if (p.width >= 3) {
            const size_t done = sobel_normals_sse2(out + 3, p.pixels + p.rowAt[y], p.pixels + p.rowAt[y + 1],
                                                   p.pixels + p.rowAt[y + 2], p.width - 2);
            fill_window<3, 3, 1>(p, 0, y);
            height_to_normal(out, p.window, 0);
            x = 1 + uint32_t(done);
        }
        for (; x < p.width; ++x) {
            fill_window<3, 3, 1>(p, x, y);
            height_to_normal(out + 3 * size_t(x), p.window, 0);
        }
    }
}

}  // namespace

void filter_image(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                  uint32_t& components, FilterKernel kernel, uint32_t left, uint32_t top,
                  uint32_t right, uint32_t bottom, uint32_t border, uint32_t newWidth,
                  uint32_t newHeight, uint32_t newComponents, int32_t user)
{
    if (!kernel || !pixels || !sides_ok(width, height, components) ||
        !sides_ok(newWidth, newHeight, newComponents))
        return;
    if (left > IMAGE_MAX_SIDE || right > IMAGE_MAX_SIDE || top > IMAGE_MAX_SIDE ||
        bottom > IMAGE_MAX_SIDE)
        return;
    const uint32_t windowW = left + 1 + right;
    const uint32_t windowH = top + 1 + bottom;
    const uint64_t windowBytes = uint64_t(windowW) * windowH * components;
    if (windowBytes > IMAGE_MAX_BYTES) return;

    // One working block: the window, then the byte offset of every source column and row
    // a window can touch, with the border already applied.
    const size_t columnsN = size_t(width) + left + right;
    const size_t rowsN = size_t(height) + top + bottom;
    const size_t windowRoom = (size_t(windowBytes) + 7) & ~size_t(7);
    const size_t outBytes = size_t(newWidth) * newHeight * newComponents;
    unsigned char* out = static_cast<unsigned char*>(std::malloc(outBytes));
    unsigned char* work =
        static_cast<unsigned char*>(std::malloc(windowRoom + (columnsN + rowsN) * sizeof(size_t)));
    if (!out || !work) {
        std::free(out);
        std::free(work);
        return;
    }
    unsigned char* window = work;
    size_t* columnAt = reinterpret_cast<size_t*>(work + windowRoom);
    size_t* rowAt = columnAt + columnsN;
    for (size_t c = 0; c < columnsN; ++c)
        columnAt[c] = size_t(map_coordinate(int64_t(c) - left, width, border)) * components;
    const size_t row_bytes = size_t(width) * components;
    for (size_t r = 0; r < rowsN; ++r)
        rowAt[r] = size_t(map_coordinate(int64_t(r) - top, height, border)) * row_bytes;

    const FilterPass pass{pixels, width, height, components, window, windowW, windowH,
                          left, right, columnAt, rowAt, out, outBytes, newComponents, user};
    // The normal-map kernel is known here, so its calls can be inlined into the loop.
    size_t at = 0;
    const bool normals = kernel == height_to_normal && windowW == 3 && windowH == 3 && components == 1;
    if (normals && newComponents == 3 && outBytes == size_t(width) * height * 3 && normal_vector_loops()) {
        run_normals(pass);
        at = outBytes;
    } else if (normals) {
        at = run_filter<KnownKernel, 3, 3, 1>(pass, KnownKernel{});
    } else {
        at = run_filter(pass, PointerKernel{kernel});
    }
    std::memset(out + at, 0, outBytes - at);
    std::free(work);
    replace(pixels, out);
    width = newWidth;
    height = newHeight;
    components = newComponents;
}

uint32_t height_to_normal(unsigned char* out, const unsigned char* h, int32_t)
{
    const int32_t gx = (h[0] + 2 * h[3] + h[6]) - (h[2] + 2 * h[5] + h[8]);
    const int32_t gy = (h[0] + 2 * h[1] + h[2]) - (h[6] + 2 * h[7] + h[8]);
    // 1044480 = 255 * 4096; 65536 = 256^2, the z of the unnormalised normal (gx, gy, 256).
    const int32_t k = int32_t(1044480.0 / std::sqrt(double(gx * gx + gy * gy + 65536)));
    // k |g| < 1044480, so the sums stay positive and every byte within 0..255.
    out[0] = (unsigned char)((k * gx + 1044480) >> 13);
    out[1] = (unsigned char)((k * gy + 1044480) >> 13);
    out[2] = (unsigned char)((k + 4080) >> 5);
    return 1;
}

int convert_to_grey(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                    uint32_t& components)
{
    if (components < 3) return IMAGE_TOO_FEW_COMPONENTS;
    const size_t count = size_t(width) * height;
    if (!pixels && count) return image_fail(IMAGE_UNSUPPORTED, "no data (null pixels)");
    unsigned char* out = static_cast<unsigned char*>(std::malloc(count ? count : 1));
    if (!out) return IMAGE_DECODE_FAILED;
    const unsigned char* p = pixels;
    for (size_t i = 0; i < count; ++i, p += components)
        out[i] = (unsigned char)((77 * p[0] + 151 * p[1] + 28 * p[2] + 128) >> 8);
    replace(pixels, out);
    components = 1;
    return IMAGE_OK;
}

void resize_image(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                  uint32_t& components, uint32_t newWidth, uint32_t newHeight, uint32_t mode)
{
    if (!pixels || !sides_ok(width, height, components) ||
        !sides_ok(newWidth, newHeight, components) || newWidth > IMAGE_MAX_SIDE ||
        newHeight > IMAGE_MAX_SIDE)
        return;
    size_t workBytes = 0;
    if (mode == RESIZE_NEAREST)
        workBytes = size_t(newWidth) * sizeof(size_t);
    else if (mode == RESIZE_CUBIC)
        workBytes = size_t(newWidth) * 5 * sizeof(size_t);
    else
        workBytes = size_t(newWidth) * (sizeof(BilinearColumn) + 2 * components * sizeof(uint32_t));
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(newWidth) * newHeight * components));
    unsigned char* work = static_cast<unsigned char*>(std::malloc(workBytes));
    if (!out || !work) {
        std::free(out);
        std::free(work);
        return;
    }
    if (mode == RESIZE_NEAREST)
        resize_nearest(out, pixels, width, height, components, newWidth, newHeight,
                       reinterpret_cast<size_t*>(work));
    else if (mode == RESIZE_CUBIC)
        resize_cubic(out, pixels, width, height, components, newWidth, newHeight,
                     reinterpret_cast<size_t*>(work));
    else
        resize_bilinear(out, pixels, width, height, components, newWidth, newHeight, work);
    std::free(work);
    replace(pixels, out);
    width = newWidth;
    height = newHeight;
}

int32_t cubic_interpolate(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t)
{
    const int64_t a = int64_t(p0 - int64_t(p1)) * 128 + int64_t(t - 128) * (int64_t(p1) - p0 - p2 + p3);
    const int64_t r = ((t * a + (int64_t(p2) - p0) * 16384) * t + int64_t(p1) * 2097152) >> 21;
    return r > INT32_MAX ? INT32_MAX : (r < INT32_MIN ? INT32_MIN : int32_t(r));
}
