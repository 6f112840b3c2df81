// Loads beyond 8-bit single pictures, beside the peers: 16-bit PNG kept at 16 bits (libpng
// with only the byte swap, stb_image's stbi_load_16), Radiance HDR as floats
// (stbi_loadf) and every frame of an animated GIF (stbi_load_gif_from_memory, and
// giflib's slurp with the frames composed by their disposal methods).
//
// The cases register themselves when the program starts; each input is written on first
// use into a temporary folder that goes away at exit.
#include <spotlights/image.h>

#include "inputs.h"
#include "looping_gif.h"
#include "noise.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// A photographic 16-bit RGBA picture: gradients, a wave and low-bit noise.
bool write_png16(const std::string& path, int side)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error in the calls below by jumping back to this point with a nonzero
    // value, which leads to the cleanup and a false result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, side, side, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first, while the row buffer holds little-endian ones.
    // The swap is requested after png_write_info, since it concerns the row data and not the
    // header.
    png_set_swap(png);
    std::vector<uint16_t> row(size_t(side) * 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double fx = double(x) / side, fy = double(y) / side;
            const double wave = 0.5 + 0.5 * std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0);
            // Noise of 0 to 255 fills the low byte of the samples, the part an 8-bit load would
            // lose.
            const uint32_t n = mix(uint32_t(y * side + x)) & 255;
            uint16_t* p = &row[size_t(x) * 4];
            // The largest possible sum is 50000 + 10000 + 255 = 60255, so the bright end is not
            // flattened by the clamp.
            p[0] = uint16_t(std::min(65535.0, 50000 * fx + 10000 * wave + n));
            p[1] = uint16_t(std::min(65535.0, 45000 * fy + 12000 * wave + n));
            p[2] = uint16_t(std::min(65535.0, 30000 + 25000 * wave * fx + n));
            p[3] = uint16_t(65535 - 20000 * fy);
        }
        png_write_row(png, reinterpret_cast<png_bytep>(row.data()));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last buffered bytes, so its result decides whether the file counts as
    // written.
    return std::fclose(f) == 0;
}

// A sky-like HDR picture with values up to about 40, run-length encoded by stb_image_write.
bool write_hdr(const std::string& path, int side)
{
    std::vector<float> px(size_t(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double fx = double(x) / side, fy = double(y) / side;
            // A bright spot centred at (0.7, 0.2) that falls off with the squared distance: 40 at
            // the centre, and about 22 at a distance of 0.1, where the exponent is -0.6.
            const double sun = 40.0 * std::exp(-((fx - 0.7) * (fx - 0.7) + (fy - 0.2) * (fy - 0.2)) * 60.0);
            float* p = &px[(size_t(y) * side + x) * 3];
            // The spot is weighted 1, 0.9 and 0.7 over red, green and blue, which makes it warm
            // against the bluish gradient. Around it the values go far above 1, the range that a
            // float load has to keep.
            p[0] = float(0.3 + 0.5 * (1 - fy) + sun);
            p[1] = float(0.4 + 0.4 * (1 - fy) + sun * 0.9);
            p[2] = float(0.9 + 0.3 * fx * (1 - fy) + sun * 0.7);
        }
    return stbi_write_hdr(path.c_str(), side, side, 3, px.data()) != 0;
}

// An animation as viewers' encoders make them: a full first frame, then partial frames
// that move a sprite with transparency, disposed in turn to the background or kept.
// None is disposed to the previous frame: stb_image reads freed memory on such files
// from the third frame on.
bool write_animation(const std::string& path, int side, int frames)
{
    GifFileType* gif = begin_looping_gif(path, side, 256);
    if (!gif) return false;
    bool ok = true;
    for (int k = 0; ok && k < frames; ++k) {
        // Frame 0 covers the canvas; later ones are squares a third as wide, 85 pixels for side
        // 256.
        const int w = k == 0 ? side : side / 3, h = k == 0 ? side : side / 3;
        // The remainder keeps the square inside the canvas. For side 256 it is taken by 171, so
        // frame 29 lands at left 493 % 171 = 151 and top 841 % 171 = 157.
        const int left = k == 0 ? 0 : (k * 17) % (side - w), top = k == 0 ? 0 : (k * 29) % (side - h);
        GraphicsControlBlock control{};
        // Odd frames are cleared to the background before the next one is drawn; even frames,
        // including the first, stay on the canvas.
        control.DisposalMode = k % 2 ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
        // The unit is a hundredth of a second, so each frame lasts 40 ms.
        control.DelayTime = 4;
        control.TransparentColor = k == 0 ? NO_TRANSPARENT_COLOR : 255;
        GifByteType gce[4];
        const size_t n = EGifGCBToExtension(&control, gce);
        // The control block must be written before the image descriptor, because it applies to the
        // image that follows it.
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), gce) == GIF_OK &&
             EGifPutImageDesc(gif, left, top, w, h, false, nullptr) == GIF_OK;
        std::vector<GifPixelType> line(static_cast<size_t>(w));
        for (int y = 0; ok && y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int dx = x - w / 2, dy = y - h / 2;
                // Later frames draw a disc and leave the corners transparent. For w = 85 the limit
                // is 1445, a radius of about 38 pixels.
                const bool outside = k > 0 && dx * dx + dy * dy > w * w / 5;
                // The remainder by 252 keeps drawn colours in 0 to 251, so index 255 can only mean
                // transparent.
                line[size_t(x)] = outside ? 255 : GifPixelType((x * 7 + y * 3 + k * 11 + (mix(uint32_t(x + y * w)) & 3)) % 252);
            }
            ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
        }
    }
    int error = 0;
    // The close stands before ok in the expression so that the encoder is released even when an
    // earlier write failed.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    return ok;
}

std::vector<unsigned char> read_all(const std::string& path)
{
    // Binary mode and the stream buffer iterators pass each byte through unchanged. A file that
    // cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- 16-bit PNG

// Our load at a sample type.
template <uint32_t SAMPLES>
void ours_at(benchmark::State& state, const std::string& path)
{
    ImageLoadOptions options;
    options.samples = SAMPLES;
    for (auto _ : state) {
        // Declared inside the loop, so every pass starts with a new buffer and its destruction is
        // part of the measured time.
        ImageBuffer image;
        if (load_image_ex(path.c_str(), options, image) != IMAGE_OK) {
            state.SkipWithError("load_image_ex failed");
            break;
        }
        benchmark::DoNotOptimize(image.pixels);
    }
}

void png16_libpng(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        unsigned char* pixels = nullptr;
        std::vector<png_bytep> rows;
        if (!f || setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            png_destroy_read_struct(&png, &info, nullptr);
            std::free(pixels);
            if (f) std::fclose(f);
            break;
        }
        png_init_io(png, f);
        png_read_info(png, info);
        // The swap must be requested before png_read_update_info, which applies the chosen
        // transformations to info. The row size is read only after that, so it describes the rows
        // as they will be delivered.
        png_set_swap(png);
        png_read_update_info(png, info);
        const size_t stride = png_get_rowbytes(png, info);
        const uint32_t h = png_get_image_height(png, info);
        // One block holds the whole picture, as the other loaders return it. RGBA at 16 bits and
        // side 1024 has a stride of 8192 bytes, 8 MiB in all.
        pixels = static_cast<unsigned char*>(std::malloc(stride * h));
        rows.resize(h);
        // png_read_image takes one pointer per row, so the table points into the single block at
        // stride intervals.
        for (uint32_t y = 0; y < h; ++y) rows[y] = pixels + y * stride;
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

void png16_stb(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        int w, h, c;
        // The samples come back in the machine's own byte order, so no swap is needed here; the 0
        // keeps the file's channel count.
        stbi_us* pixels = stbi_load_16(path.c_str(), &w, &h, &c, 0);
        if (!pixels) {
            state.SkipWithError("stbi_load_16 failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

// ---------------------------------------------------------------- HDR

void hdr_stb(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        int w, h, c;
        // The samples are returned as floats, and the 0 keeps the channel count found in the file.
        float* pixels = stbi_loadf(path.c_str(), &w, &h, &c, 0);
        if (!pixels) {
            state.SkipWithError("stbi_loadf failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

// ---------------------------------------------------------------- GIF frames

void frames_ours(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        ImageFrames frames;
        if (load_gif_frames(path.c_str(), frames) != IMAGE_OK) {
            state.SkipWithError("load_gif_frames failed");
            break;
        }
        benchmark::DoNotOptimize(frames.pixels);
    }
}

// stb_image takes the file's bytes from memory; reading them is part of the load.
void frames_stb(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        const std::vector<unsigned char> bytes = read_all(path);
        int* delays = nullptr;
        int w, h, count, c;
        // The final 4 forces RGBA, the same layout that frames_giflib composes. All frames come
        // back in one block, one after another.
        stbi_uc* pixels = stbi_load_gif_from_memory(bytes.data(), int(bytes.size()), &delays, &w, &h, &count, &c, 4);
        if (!pixels) {
            state.SkipWithError("stbi_load_gif_from_memory failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
        // The delays are a separate allocation made by stb_image, so they need their own free.
        stbi_image_free(delays);
    }
}

// giflib's slurp, then every frame composed as RGBA by its disposal method.
void frames_giflib(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
        // The slurp decodes every frame to palette indices but does not combine them; the rest of
        // the loop turns them into full pictures.
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("DGifSlurp failed");
            if (gif) DGifCloseFile(gif, &error);
            break;
        }
        const size_t side = size_t(gif->SWidth), pixels = side * size_t(gif->SHeight);
        // One zeroed block for all frames, so the first canvas starts fully transparent. For 30
        // frames of 256 by 256 that is 7864320 bytes.
        unsigned char* out = static_cast<unsigned char*>(std::calloc(pixels * 4 * size_t(gif->ImageCount), 1));
        // Holds the canvas as it was before a frame that must later be undone to the previous
        // picture.
        std::vector<unsigned char> saved(pixels * 4);
        for (int k = 0; k < gif->ImageCount; ++k) {
            unsigned char* canvas = out + pixels * 4 * size_t(k);
            GraphicsControlBlock control{};
            // A frame without a control block leaves these defaults in place. A plain zero would
            // make palette index 0 transparent.
            control.TransparentColor = NO_TRANSPARENT_COLOR;
            DGifSavedExtensionToGCB(gif, k, &control);
            const GifImageDesc& d = gif->SavedImages[k].ImageDesc;
            if (k > 0) {
                // Each frame starts from the finished picture before it, which lies directly in
                // front of it in the block.
                std::memcpy(canvas, canvas - pixels * 4, pixels * 4);
                GraphicsControlBlock before{};
                DGifSavedExtensionToGCB(gif, k - 1, &before);
                const GifImageDesc& p = gif->SavedImages[k - 1].ImageDesc;
                // The previous frame's disposal is carried out now, and only inside that frame's
                // own rectangle. With the kept and unspecified methods, the copied pixels stay as
                // they are.
                for (int y = p.Top; y < p.Top + p.Height; ++y) {
                    unsigned char* row = canvas + (size_t(y) * side + size_t(p.Left)) * 4;
                    if (before.DisposalMode == DISPOSE_BACKGROUND) std::memset(row, 0, size_t(p.Width) * 4);
                    else if (before.DisposalMode == DISPOSE_PREVIOUS)
                        std::memcpy(row, &saved[(size_t(y) * side + size_t(p.Left)) * 4], size_t(p.Width) * 4);
                }
            }
            // The copy is taken after the previous frame's disposal and before this frame is
            // drawn; any other order would save the wrong picture for the next pass to restore.
            if (control.DisposalMode == DISPOSE_PREVIOUS) std::memcpy(saved.data(), canvas, pixels * 4);
            // A frame's own palette takes precedence over the one shared by the file.
            const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
            const GifByteType* src = gif->SavedImages[k].RasterBits;
            for (int y = 0; y < d.Height; ++y) {
                unsigned char* dst = canvas + (size_t(d.Top + y) * side + size_t(d.Left)) * 4;
                // src and dst advance in the loop header, so a skipped transparent pixel still
                // moves both on. The indices are packed row after row, so src needs no reset per
                // row.
                for (int x = 0; x < d.Width; ++x, ++src, dst += 4) {
                    // A transparent index leaves the earlier picture showing. NO_TRANSPARENT_COLOR
                    // is negative and so matches no byte.
                    if (*src == control.TransparentColor) continue;
                    const GifColorType& col = map->Colors[*src];
                    dst[0] = col.Red;
                    dst[1] = col.Green;
                    dst[2] = col.Blue;
                    dst[3] = 255;
                }
            }
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
        DGifCloseFile(gif, &error);
    }
}

// ---------------------------------------------------------------- registration

using Writer = bool (*)(const std::string&, int);

// Fits write_animation to the Writer signature by fixing the frame count at 30, the number in the
// case names.
bool write_frames(const std::string& path, int side) { return write_animation(path, side, 30); }

const std::string* input(const std::string& name, Writer write, int side)
{
    // The static folder is created on the first call and lives until exit, so it outlasts the runs
    // that read from it.
    static InputFolder folder("depth-bench");
    return folder.file(name, [&](const std::string& path) { return write(path, side); });
}

// Cases that name the same file must pass the same writer and side, because the file is asked for
// by name alone.
void add(const std::string& name, const std::string& file, Writer write, int side,
         void (*run)(benchmark::State&, const std::string&))
{
    // Strings and function pointers are captured by value, since the lambda runs after add() has
    // returned. The input is obtained before run starts its timed loop, so writing it is not
    // measured.
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        const std::string* path = input(file, write, side);
        if (!path) return skip_without_input(state);
        run(state, *path);
    })->Unit(benchmark::kMillisecond);
}

// Initialising this constant is what runs the registrations before main; its value carries no
// information.
[[maybe_unused]] const bool registered = [] {
    add("PNG16bit_rgba_1024/ours", "rgba16.png", write_png16, 1024, ours_at<IMAGE_SAMPLES_16>);
    add("PNG16bit_rgba_1024/libpng", "rgba16.png", write_png16, 1024, png16_libpng);
    add("PNG16bit_rgba_1024/stb_image", "rgba16.png", write_png16, 1024, png16_stb);
    // The same template serves both formats; only the requested sample type differs from the PNG
    // case.
    add("HDR_sky_1024/ours", "sky.hdr", write_hdr, 1024, ours_at<IMAGE_SAMPLES_FLOAT>);
    add("HDR_sky_1024/stb_image", "sky.hdr", write_hdr, 1024, hdr_stb);
    add("GIFframes_sprite_256x30/ours", "sprite.gif", write_frames, 256, frames_ours);
    add("GIFframes_sprite_256x30/stb_image", "sprite.gif", write_frames, 256, frames_stb);
    add("GIFframes_sprite_256x30/giflib", "sprite.gif", write_frames, 256, frames_giflib);
    return true;
}();

}  // namespace
