// 32-bit BMP loads beside stb_image: "BMP32_<content>_<side>/ours" and "/stb_image".
//
// The files are what GIMP and ImageMagick write for a picture with alpha: a 124-byte header
// with bit fields for blue, green, red and alpha, rows bottom-up. Cases register themselves
// from a static initialiser; each makes its file the first time it runs, in a temporary
// folder removed at exit.
#include <spotlights/image.h>

#include "inputs.h"
#include "noise.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// BGRA of one pixel: smooth gradients with a little noise, or large flat regions.
void pixel(bool photo, int x, int y, int side, unsigned char* bgra)
{
    if (photo) {
        const double fx = double(x) / side, fy = double(y) / side;
        // The sine is scaled from -1..1 to 0..1, so wave can weight the channel values below
        // without making them negative.
        const double wave = 0.5 + 0.5 * std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0);
        // The noise is derived from the pixel's index alone, so the same picture comes out
        // whenever the file is made.
        const uint32_t n = mix(uint32_t(y * side + x));
        const double v[4] = {120 + 100 * wave * fx, 180 * fy + 50 * wave, 200 * fx + 40 * wave,
                             255 - 80 * fy};
        // Each channel takes its own four bits of n, adding 0 to 15. Only alpha can pass 255 here:
        // at fy = 0 it starts at 255, and the clamp keeps it from wrapping round to a small value.
        for (int k = 0; k < 4; ++k)
            bgra[k] = (unsigned char)std::min(255.0, v[k] + double(n >> (8 * k) & 15));
        return;
    }
    static const unsigned char palette[6][4] = {{40, 40, 230, 255}, {60, 160, 40, 255},
                                                {200, 60, 30, 128}, {250, 250, 250, 255},
                                                {20, 20, 20, 0},    {30, 200, 240, 255}};
    // Eight columns by six bands, with each band shifted by three colours so that vertical
    // neighbours differ. For side 512, the point (100, 200) gives 100 / 64 = 1 and 200 / 85 = 2,
    // so region (1 + 6) % 6 = 1. A side below 8 would divide by zero.
    int region = ((x / (side / 8)) + 3 * (y / (side / 6))) % 6;
    // A disc of radius side / 4 about the centre takes the opaque white entry; for side 512 the
    // limit is 16384, which is 128 squared.
    if ((x - side / 2) * (x - side / 2) + (y - side / 2) * (y - side / 2) < side * side / 16)
        region = 3;
    std::memcpy(bgra, palette[region], 4);
}

// Stores the low byte first, as BMP requires, and drops bits above the sixteenth. The vector must
// already reach at + 1.
void put16(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

std::vector<unsigned char> bmp32(bool photo, int side)
{
    const size_t header = 14 + 124;
    // Header fields not set below stay zero. Four-byte pixels make each row a multiple of four
    // bytes, so the rows need no padding.
    std::vector<unsigned char> b(header + size_t(side) * side * 4, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, uint32_t(header));
    put32(b, 14, 124);
    put32(b, 18, uint32_t(side));
    // A positive height is what marks the rows as bottom-up.
    put32(b, 22, uint32_t(side));
    put16(b, 26, 1);
    put16(b, 28, 32);
    put32(b, 30, 3);  // bit fields
    put32(b, 34, uint32_t(size_t(side) * side * 4));
    // The masks apply to a little-endian 32-bit value, so red in bits 16 to 23 is the third byte
    // in the file. That matches the BGRA order pixel() writes.
    put32(b, 54, 0x00FF0000);
    put32(b, 58, 0x0000FF00);
    put32(b, 62, 0x000000FF);
    put32(b, 66, 0xFF000000);
    put32(b, 70, 0x73524742);  // 'sRGB'
    // File row 0 is the bottom of the picture, so pixel() is asked for row side - 1 - y: 511 first
    // for side 512.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            pixel(photo, x, side - 1 - y, side, &b[header + (size_t(y) * side + x) * 4]);
    return b;
}

// The file of one case, written on first use; null where it could not be.
const std::string* input(bool photo, int side)
{
    static InputFolder folder("bmp32-bench");
    // The name depends only on content and side, so both loaders of a case are measured on the
    // same file.
    const std::string name = std::string(photo ? "photo_" : "flat_") + std::to_string(side) + ".bmp";
    return folder.file(name, [&](const std::string& path) {
        const std::vector<unsigned char> bytes = bmp32(photo, side);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose comes first in the expression so that the file is closed even after a short
        // write; its result also catches data that fails to flush.
        return std::fclose(f) == 0 && ok;
    });
}

void ours(benchmark::State& state, bool photo, int side)
{
    const std::string* input_path = input(photo, side);
    if (!input_path) return skip_without_input(state);
    const std::string& path = *input_path;
    for (auto _ : state) {
        unsigned char* pixels = nullptr;
        uint32_t w, h, c, f;
        // The channel check makes sure the alpha was kept; a three-channel result would not be
        // comparable work.
        if (load_image(path.c_str(), pixels, w, h, c, f) != IMAGE_OK || c != 4) {
            state.SkipWithError("load_image failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        // Freeing is inside the timed loop, as it is in stb().
        std::free(pixels);
    }
}

void stb(benchmark::State& state, bool photo, int side)
{
    const std::string* input_path = input(photo, side);
    if (!input_path) return skip_without_input(state);
    const std::string& path = *input_path;
    for (auto _ : state) {
        int w, h, c;
        // The final 0 asks for the file's own channel count, so the test of c below sees what the
        // decoder found.
        unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &c, 0);
        if (!pixels || c != 4) {
            state.SkipWithError("stbi_load failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

[[maybe_unused]] const bool registered = [] {
    for (bool photo : {true, false}) {
        for (int side : {512, 2048}) {
            const std::string name = std::string("BMP32_") + (photo ? "photo_" : "flat_") +
                                     std::to_string(side);
            // The lambda captures by value because it runs long after these loop variables are
            // gone.
            benchmark::RegisterBenchmark((name + "/ours").c_str(),
                                         [=](benchmark::State& s) { ours(s, photo, side); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((name + "/stb_image").c_str(),
                                         [=](benchmark::State& s) { stb(s, photo, side); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
