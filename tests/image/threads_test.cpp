// Loads of every format on 8 threads at once give what one thread gives: the same codes,
// bytes and reasons, with each thread's limits its own. Run under ThreadSanitizer by the
// test script.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "support/image_files.h"

#include <spotlights/image.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace api;

namespace {

// One test input. The bytes go straight to the memory loads, and the same bytes are written under
// name for the load by path. The name also steers the checks: run() looks for ".gif" in it and the
// test looks for ".txt" and "truncated.png", so renaming an entry changes what is expected of it.
struct Named {
    const char* name;  // scratch file name, with its suffix
    Bytes bytes;
};

// A flat Radiance file of distinct pixels.
Bytes radiance_of(uint32_t w, uint32_t h)
{
    // The resolution line gives the height before the width, and the blank line before it ends the
    // header.
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
                             std::to_string(w) + "\n";
    Bytes b(head.begin(), head.end());
    // Four bytes a pixel, with no run-length packing. For the 5 x 3 file used here the last pixel,
    // i = 14, is 146, 186, 77, 125; a much larger image would wrap the first two bytes and repeat
    // values.
    for (uint32_t i = 0; i < w * h; ++i) b.insert(b.end(), {uint8_t(i * 9 + 20), uint8_t(200 - i), 77, uint8_t(120 + i % 9)});
    return b;
}

std::vector<Named> every_format()
{
    Bytes truncated_png = png_of(16, 16, 4);
    // Cut to two thirds, which the test expects to be refused.
    truncated_png.resize(truncated_png.size() * 2 / 3);
    Bytes short_jpeg = jpeg_of(64, 64, 3);
    // Cut to three quarters, yet the test expects this one to load.
    short_jpeg.resize(short_jpeg.size() * 3 / 4);
    return {
        {"grey.png", read_file(pngsuite("basn0g08.png"))},
        {"palette_trns.png", read_file(pngsuite("tbbn3p08.png"))},
        {"interlaced.png", read_file(pngsuite("basi2c08.png"))},
        {"rgba16.png", read_file(pngsuite("basn6a16.png"))},
        {"rgba.png", png_of(21, 13, 4)},
        {"colour.jpg", jpeg_of(37, 23, 3)},
        {"grey.jpg", jpeg_of(17, 9, 1)},
        {"restart_rows.jpg", jpeg_of(64, 80, 3, 1)},
        {"palette.bmp", read_file(bmpsuite("pal8.bmp"))},
        {"rle4.bmp", read_file(bmpsuite("pal4rle.bmp"))},
        {"rgb.bmp", bmp_of(19, 7)},
        {"rgb.tga", tga_of(15, 9, 3)},
        {"rgba.tga", tga_of(15, 9, 4)},
        {"grey.tga", tga_of(8, 8, 1)},
        {"palette.pcx", pcx_file()},
        {"opaque.gif", gif_of(40, 30, false, false)},
        {"transparent.gif", gif_of(40, 30, true, true)},
        {"dxt1_chain.dds", dds_of("DXT1", 32, 32, true)},
        {"dxt5.dds", dds_of("DXT5", 16, 16, false)},
        {"tiny.hdr", radiance_of(5, 3)},
        // Refusals and a damaged file that still loads, for their reasons.
        {"truncated.png", truncated_png},
        {"short.jpg", short_jpeg},
        {"text.txt", Bytes{'t', 'e', 'x', 't'}},
    };
}

// Everything a call gives, in one comparable record.
struct Outcome {
    // Fixed starting values keep two records comparable when a refused call leaves some fields
    // unset.
    int code = -1;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    Bytes pixels;
    std::string reason;
    bool operator==(const Outcome& o) const
    {
        // The reason text counts too, so a message that strayed in from another thread is a
        // mismatch even when codes and pixels agree.
        return code == o.code && width == o.width && height == o.height && components == o.components &&
               format == o.format && pixels == o.pixels && reason == o.reason;
    }
};

size_t buffer_size(const Outcome& o, size_t file_size)
{
    // Block-compressed data is measured from the file: whatever follows the 4-byte magic and the
    // 124-byte DDS header.
    if (image_kind(o.format) != IMAGE_PLAIN) return file_size - 128;
    return (o.format & IMAGE_MIPMAPS) ? mip_chain_size(o.width, o.height, o.components)
                                      : size_t(o.width) * o.height * o.components;
}

// Takes over the loader's buffer and frees it whatever the code was; a null pointer is fine for
// free. The sides and format must already be in o, because buffer_size() works out from them how
// much to copy. The reason is read before any other image call can replace it.
Outcome take(int code, unsigned char* pixels, Outcome o, size_t file_size)
{
    o.code = code;
    o.reason = image_failure_reason();
    if (code == IMAGE_OK) o.pixels.assign(pixels, pixels + buffer_size(o, file_size));
    std::free(pixels);
    return o;
}

// The five calls made on each file: from memory, from the file, from memory as RGBA, the
// header alone, and from memory on three threads (a JPEG with restart markers in bands).
std::vector<Outcome> run(const Named& file, const std::string& path)
{
    // The order of the outcomes is fixed, since records are compared position by position and the
    // test reads index 0 as the plain load from memory.
    std::vector<Outcome> out;
    Outcome o;
    unsigned char* p = nullptr;
    int code = load_image_memory(file.bytes.data(), file.bytes.size(), {}, p, o.width, o.height,
                                 o.components, o.format);
    out.push_back(take(code, p, o, file.bytes.size()));
    o = Outcome{};
    // take() has freed the previous buffer, so the pointer is cleared; a refused load that left it
    // alone would otherwise have it freed twice.
    p = nullptr;
    code = load_image(path.c_str(), p, o.width, o.height, o.components, o.format);
    out.push_back(take(code, p, o, file.bytes.size()));
    o = Outcome{};
    p = nullptr;
    ImageLoadOptions rgba;
    rgba.components = 4;
    code = load_image_memory(file.bytes.data(), file.bytes.size(), rgba, p, o.width, o.height,
                             o.components, o.format);
    out.push_back(take(code, p, o, file.bytes.size()));
    o = Outcome{};
    // No pixels come back from the header call, so take() is not needed and the pixel field stays
    // empty.
    o.code = image_info_memory(file.bytes.data(), file.bytes.size(), o.width, o.height, o.components, o.format);
    o.reason = image_failure_reason();
    out.push_back(o);
    o = Outcome{};
    p = nullptr;
    ImageLoadOptions bands;
    bands.threads = 3;
    code = load_image_memory(file.bytes.data(), file.bytes.size(), bands, p, o.width, o.height, o.components,
                             o.format);
    out.push_back(take(code, p, o, file.bytes.size()));
    // At 16 bits, with the colour information.
    o = Outcome{};
    p = nullptr;
    ImageColour colour;
    ImageLoadOptions deep;
    deep.samples = IMAGE_SAMPLES_16;
    deep.colour = &colour;
    o.code = load_image_memory(file.bytes.data(), file.bytes.size(), deep, p, o.width, o.height, o.components,
                               o.format);
    // The colour information is appended to the reason, which lets the ordinary comparison cover
    // it without further fields.
    o.reason = image_failure_reason() + std::string(colour.srgb ? " srgb" : "") +
               std::to_string(colour.gamma) + (colour.has_icc_profile ? " icc" : "");
    // Two bytes a sample, hence the doubling; buffer_size() counts one byte, so this call does not
    // go through take().
    if (o.code == IMAGE_OK) o.pixels.assign(p, p + size_t(o.width) * o.height * o.components * 2);
    std::free(p);
    out.push_back(o);
    // Every frame of a GIF.
    if (std::string(file.name).find(".gif") != std::string::npos) {
        ImageFrames frames;
        o = Outcome{};
        o.code = load_gif_frames_memory(file.bytes.data(), file.bytes.size(), frames);
        o.reason = image_failure_reason();
        o.width = frames.width;
        o.height = frames.height;
        o.components = frames.components;
        // All frames lie one after another, so the copy is the bytes of one frame times the count.
        if (o.code == IMAGE_OK) o.pixels.assign(frames.pixels, frames.pixels + frames.frame_bytes() * frames.count);
        out.push_back(o);
    }
    return out;
}

}  // namespace

TEST(ImageThreads, EveryFormatOnEightThreadsAsOnOne)
{
    const std::vector<Named> files = every_format();
    std::vector<std::unique_ptr<Scratch>> scratch;
    std::vector<std::vector<Outcome>> expected;
    for (const Named& f : files) {
        // Expected outcomes are made on this thread before any other starts. The scratch objects
        // are held until the test ends, so the paths stay usable by the threads.
        scratch.push_back(std::make_unique<Scratch>(f.bytes, f.name));
        expected.push_back(run(f, scratch.back()->path));
        // Index 0 is the plain load from memory: it must succeed for all but text.txt and
        // truncated.png.
        EXPECT_EQ(expected.back()[0].code == IMAGE_OK, std::string(f.name).find(".txt") == std::string::npos &&
                                                           std::string(f.name) != "truncated.png")
            << f.name << ": " << expected.back()[0].reason;
    }

    constexpr int THREADS = 8;
    std::atomic<int> mismatches{0}, limited_refusals{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            // The last thread lowers its own side limit below every file's: only its loads
            // are refused.
            const bool limited = t == THREADS - 1;
            if (limited) image_set_limits(2, 0);
            for (int round = 0; round < 3; ++round) {
                for (size_t i = 0; i < files.size(); ++i) {
                    // Each thread starts five files further on, so different formats are decoded
                    // side by side. With 23 files, thread 7 starts at 35 % 23 = 12 and still
                    // visits each file once a round.
                    const size_t k = (i + size_t(t) * 5) % files.size();
                    const std::vector<Outcome> got = run(files[k], scratch[k]->path);
                    if (limited) {
                        // Files that fail without the limit count as well, whatever their code, so
                        // the total comes to one for each file and round.
                        if (got[0].code == IMAGE_UNSUPPORTED || expected[k][0].code != IMAGE_OK) ++limited_refusals;
                    } else if (!(got == expected[k])) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Three rounds of 23 files make 69.
    EXPECT_EQ(limited_refusals.load(), int(3 * files.size()));
    // This thread's limits were never touched.
    EXPECT_EQ(image_max_side(), IMAGE_MAX_SIDE);
}
