// GIF89a loading beside giflib and stb_image: files as ImageMagick and most writers make
// them, with a looping block and a graphic control extension before the one image; the
// "_alpha" cases mark a transparent index, so every decoder delivers RGBA.
//
// The cases register themselves when the program starts; each input is written by giflib
// on first use into a temporary folder that goes away at exit.
#include <spotlights/image.h>

#include "inputs.h"
#include "looping_gif.h"
#include "noise.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Lies above the cube's 252 indices (0 to 251), so no colour of a picture can turn transparent by
// accident.
const uint8_t TRANSPARENT = 255;

// Indices into a 6x7x6 colour cube: a photographic picture (gradients, a wave, a little
// noise) or flat regions as in drawings; with `alpha`, a disc of the transparent index.
std::vector<GifPixelType> picture(const std::string& content, int side, bool alpha)
{
    std::vector<GifPixelType> out(size_t(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int r, g, b;
            if (content == "photo") {
                const double fx = double(x) / side, fy = double(y) / side;
                const double wave = 0.5 + 0.5 * std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0);
                // Noise of 0 to 15 from the pixel's position alone; the same n goes into all three
                // channels, so it changes brightness and hardly hue.
                const int n = int(mix(uint32_t(y * side + x)) & 15);
                r = std::min(255, int(200 * fx + 40 * wave) + n);
                g = std::min(255, int(180 * fy + 50 * wave) + n);
                b = std::min(255, int(120 + 100 * wave * fx) + n);
            } else {
                static const int regions[6][3] = {{230, 40, 40}, {40, 160, 60}, {30, 60, 200},
                                                  {250, 250, 250}, {20, 20, 20}, {240, 200, 30}};
                // Eight columns by six rows, each row shifted three colours from the last. At side
                // 512, x 100 and y 200 give (1 + 3 * 2) % 6 = 1, the green. A side below 8 would
                // divide by zero.
                const int* c = regions[((x / (side / 8)) + 3 * (y / (side / 6))) % 6];
                r = c[0];
                g = c[1];
                b = c[2];
            }
            // Rounds each channel to its nearest cube step, the reverse of the palette in
            // begin_looping_gif. (230, 40, 40) becomes steps 5, 1, 1, so 210 + 6 + 1 = 217, whose
            // entry is (255, 42, 51).
            GifPixelType index = GifPixelType((r + 25) / 51 * 42 + (g + 21) / 42 * 6 + (b + 25) / 51);
            const int dx = x - side / 2, dy = y - side / 3;
            // A disc of radius side / 5 around (side / 2, side / 3), compared in squares to avoid
            // a root.
            if (alpha && dx * dx + dy * dy < side * side / 25) index = TRANSPARENT;
            out[size_t(y) * side + x] = index;
        }
    return out;
}

bool write_gif89a(const std::string& path, const std::string& content, int side, bool alpha)
{
    // 252 is 6 * 7 * 6, the whole cube; fewer entries would turn some of the picture's indices
    // black.
    GifFileType* gif = begin_looping_gif(path, side, 252);
    if (!gif) return false;
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.TransparentColor = alpha ? TRANSPARENT : NO_TRANSPARENT_COLOR;
    GifByteType gce[4];
    const size_t n = EGifGCBToExtension(&control, gce);
    // Has to precede the image descriptor: a graphic control extension applies to the image that
    // follows it.
    bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), gce) == GIF_OK;
    // Not interlaced, and without a palette of its own, so the indices refer to the global one.
    ok = ok && EGifPutImageDesc(gif, 0, 0, side, side, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> pixels = picture(content, side, alpha);
    for (int y = 0; ok && y < side; ++y) ok = EGifPutLine(gif, &pixels[size_t(y) * side], side) == GIF_OK;
    int error = 0;
    // The close stands first in the condition so that it runs, and releases gif, even after a
    // failed write.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    return ok;
}

// The input of a case, written the first time it is asked for.
const std::string* input(const std::string& content, int side, bool alpha)
{
    // Shared by all cases, so the decoders compared under one name read the same file. The
    // returned pointer stays valid because the folder's map never moves its strings.
    static InputFolder folder("gif89a-bench");
    const std::string name = content + (alpha ? "_alpha_" : "_") + std::to_string(side) + ".gif";
    return folder.file(name, [&](const std::string& path) { return write_gif89a(path, content, side, alpha); });
}

void ours(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        unsigned char* pixels = nullptr;
        uint32_t w, h, c, f;
        if (load_image(path.c_str(), pixels, w, h, c, f) != IMAGE_OK) {
            // After SkipWithError the loop must be left at once, with nothing to free.
            state.SkipWithError("load_image failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

void stb(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        int w, h, c;
        // The final 0 asks for no channel conversion, which would add to the time measured.
        unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &c, 0);
        if (!pixels) {
            state.SkipWithError("stbi_load failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

// giflib's decode, then the colours (and alpha, with a transparent index) of its indices.
void giflib(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("DGifSlurp failed");
            if (gif) DGifCloseFile(gif, &error);
            break;
        }
        GraphicsControlBlock control{};
        // The zeroed block would name index 0 as transparent; this value stands if no control
        // extension is found.
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, 0, &control);
        const SavedImage& image = gif->SavedImages[0];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        // The screen's size serves for the raster too, because write_gif89a makes the one image
        // cover the whole screen.
        const size_t n = size_t(gif->SWidth) * gif->SHeight;
        const int channels = control.TransparentColor == NO_TRANSPARENT_COLOR ? 3 : 4;
        unsigned char* out = static_cast<unsigned char*>(std::malloc(n * channels));
        for (size_t i = 0; i < n; ++i) {
            const int index = image.RasterBits[i];
            const GifColorType& col = map->Colors[index];
            unsigned char* px = out + i * channels;
            px[0] = col.Red;
            px[1] = col.Green;
            px[2] = col.Blue;
            if (channels == 4) px[3] = index == control.TransparentColor ? 0 : 255;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
        // Comes last, as image and map point into memory that gif owns.
        DGifCloseFile(gif, &error);
    }
}

template <void (*RUN)(benchmark::State&, const std::string&)>
void with_input(benchmark::State& state, std::string content, int side, bool alpha)
{
    // Fetched before RUN starts its timed loop, so writing the file is not measured.
    const std::string* path = input(content, side, alpha);
    if (!path) return skip_without_input(state);
    RUN(state, *path);
}

// Initialising this constant runs the lambda before main, which is what registers the cases.
[[maybe_unused]] const bool registered = [] {
    for (const char* content : {"photo", "flat"})
        for (bool alpha : {false, true})
            for (int side : {512, 2048}) {
                // Transparency is measured on the flat picture only, leaving six inputs with three
                // decoders each.
                if (alpha && std::strcmp(content, "photo") == 0) continue;
                const std::string name = std::string("GIF89a_") + content + (alpha ? "_alpha_" : "_") +
                                         std::to_string(side);
                const std::string c = content;
                benchmark::RegisterBenchmark((name + "/ours").c_str(), with_input<ours>, c, side, alpha)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark((name + "/giflib").c_str(), with_input<giflib>, c, side, alpha)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark((name + "/stb_image").c_str(), with_input<stb>, c, side, alpha)
                    ->Unit(benchmark::kMillisecond);
            }
    return true;
}();

}  // namespace
