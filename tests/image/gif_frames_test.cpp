// Every frame of an animated GIF: hand-made files with each disposal method, transparency,
// local tables, interlacing and clipping, and files ImageMagick and Pillow write, against
// ImageMagick's -coalesce; the first frame against load_gif; delays and loop counts;
// damaged files; and the limits, which count every frame before one is decoded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <spotlights/image.h>
#include "support/external_tools.h"
#include "support/gif_fixtures.h"
#include "support/peak_memory.h"

using giffix::Bytes;

namespace {

// One image of a test animation. animation() spreads it over two blocks: disposal, transparency
// and delay go into a graphic control extension, and position, size, local table and interlacing
// into the image descriptor and its data.
struct Frame {
    int left, top, width, height;
    // Stored in three bits of the control block's packed byte; the tables here use 0 to 3.
    int disposal;
    bool transparent;
    // Written to the control block even when transparent is false, in which case the flag bit
    // stays 0 and the index has no effect.
    int transparentIndex;
    // In hundredths of a second, 16 bits in the file.
    int delay;
    int localDepth;   // 0: the global table
    bool interlaced;
};

// Indices of frame k: a pattern over the table, with the transparent index in a diagonal band.
Bytes indices_of(const Frame& f, int k, int depth)
{
    Bytes out;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            // Adding k shifts the pattern by one per frame, so neighbouring frames differ where
            // they overlap. With depth 3, pixel (2, 1) of frame 0 is (6 + 5) % 8 = 3, and of frame
            // 1 it is 4.
            int v = (x * 3 + y * 5 + k) % (1 << depth);
            // The band alone may be transparent. A pixel outside it that happens to hit the
            // transparent index moves on to the next entry, wrapping at the table's end: index 7
            // of 8 becomes 0.
            if (f.transparent && (x + y) % 3 == 0) v = f.transparentIndex;
            else if (f.transparent && v == f.transparentIndex) v = (v + 1) % (1 << depth);
            out.push_back(uint8_t(v));
        }
    return out;
}

// Rows in the order an interlaced image stores them.
Bytes interlace(const Bytes& indices, int width, int height)
{
    Bytes out;
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    // For 10 rows the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9. A pass whose first row is
    // beyond the height adds nothing, so small images need no special case.
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass])
            out.insert(out.end(), indices.begin() + y * width, indices.begin() + (y + 1) * width);
    return out;
}

void put_control(Bytes& b, int disposal, bool transparent, int index, int delay)
{
    // The packed byte holds the disposal from bit 2 up and the transparency flag in bit 0:
    // disposal 3 with transparency gives 13. The delay goes low byte first, so 300 is stored as
    // 44, 1. The 4 is the block's length and the last 0 ends the extension.
    b.insert(b.end(), {'!', 0xF9, 4, uint8_t(disposal << 2 | (transparent ? 1 : 0)), uint8_t(delay & 255),
                       uint8_t(delay >> 8), uint8_t(index), 0});
}

void put_loop(Bytes& b, int loops)
{
    // Exactly 11 characters are copied below, matching the length byte 11, so the string's closing
    // zero stays out of the file.
    const char* name = "NETSCAPE2.0";
    b.insert(b.end(), {'!', 0xFF, 11});
    b.insert(b.end(), name, name + 11);
    // A sub-block of 3 bytes: the identifier 1 and the count, low byte first. A count of 0 means
    // to repeat without end.
    b.insert(b.end(), {3, 1, uint8_t(loops & 255), uint8_t(loops >> 8), 0});
}

// A negative loops writes no looping block at all, which the reader is expected to report as a
// loop_count of -1; 0 does write one.
Bytes animation(int width, int height, const std::vector<Frame>& frames, int loops = -1, int background = 0)
{
    const int depth = 3;
    Bytes b = giffix::header("GIF89a", width, height, depth);
    // The background index follows the 6 signature bytes, the two 16-bit sides and the packed
    // byte, which puts it at offset 11.
    b[11] = uint8_t(background);
    if (loops >= 0) put_loop(b, loops);
    for (size_t k = 0; k < frames.size(); ++k) {
        const Frame& f = frames[k];
        put_control(b, f.disposal, f.transparent, f.transparentIndex, f.delay);
        // The indices must stay within the table the image will use, so a local table's depth
        // replaces the global one here.
        const int d = f.localDepth ? f.localDepth : depth;
        Bytes indices = indices_of(f, int(k), d);
        // Reordering has to happen before the encoding, because the compressed data holds rows in
        // the order they are stored.
        if (f.interlaced) indices = interlace(indices, f.width, f.height);
        // A two-colour table still needs a minimum code size of 2, so depth 1 is raised for the
        // data while the table keeps its two entries.
        giffix::put_image(b, f.left, f.top, f.width, f.height, f.localDepth, f.interlaced,
                          giffix::literal_image_data(d < 2 ? 2 : d, indices));
    }
    b.push_back(';');
    return b;
}

// ImageMagick's coalesced frames of a file as RGBA, or empty without ImageMagick.
Bytes coalesced(const std::string& file)
{
    const std::string convert = convert_tool();
    if (convert.empty()) return {};
    const std::string raw = file + ".rgba";
    // The raw output has no header: the frames follow one another, 4 bytes a pixel, rows top to
    // bottom. -coalesce turns each frame into the full screen as displayed, which is the form our
    // loader returns.
    const std::string command = convert + " " + file + " -coalesce -depth 8 RGBA:" + raw + " 2>/dev/null";
    // A failed run returns the same empty result as a missing tool, so each caller decides what
    // empty means.
    if (std::system(command.c_str()) != 0) return {};
    Bytes out = giffix::read_file(raw);
    std::remove(raw.c_str());
    return out;
}

// Our frames equal ImageMagick's: alpha everywhere, colour wherever a pixel is not clear.
void expect_as_imagemagick(const ImageFrames& frames, const Bytes& expected, const std::string& name)
{
    const size_t pixels = size_t(frames.width) * frames.height;
    // The size is checked before anything is indexed, since the loops below rely on it. Eight
    // frames of 24 x 18 need 24 * 18 * 4 * 8 = 13824 bytes.
    ASSERT_EQ(expected.size(), pixels * 4 * frames.count) << name << ": frame count or sides differ";
    const uint32_t c = frames.components;
    for (uint32_t k = 0; k < frames.count; ++k)
        for (size_t i = 0; i < pixels; ++i) {
            const unsigned char* ours = frames.frame(k) + i * c;
            const uint8_t* theirs = &expected[(k * pixels + i) * 4];
            // Frames of 3 components have no alpha byte and count as opaque, so ImageMagick must
            // report 255 at each of their pixels.
            const uint8_t alpha = c == 4 ? ours[3] : 255;
            ASSERT_EQ(alpha, theirs[3]) << name << ": frame " << k << " pixel " << i;
            // The colour under a fully clear pixel is invisible and may differ between decoders,
            // so it is compared only where alpha is not 0.
            if (alpha) {
                ASSERT_EQ(0, std::memcmp(ours, theirs, 3)) << name << ": frame " << k << " pixel " << i;
            }
        }
}

ImageFrames load_file(const std::string& file, int& result)
{
    ImageFrames frames;
    result = load_gif_frames(file.c_str(), frames);
    return frames;
}

// Laid out for the 24 x 18 screen used in the tests. The image at (18, 12) reaches to (28, 22), so
// only its first 6 columns and 6 rows are visible. Order matters: each disposal shows its effect
// in the frame after it.
const std::vector<Frame> EVERY_DISPOSAL = {
    {0, 0, 24, 18, 1, false, 0, 5, 0, false},    // the whole screen, kept
    {2, 2, 9, 7, 2, true, 0, 10, 0, false},      // to the background: cleared
    {5, 4, 12, 9, 3, true, 3, 0, 2, false},      // to the previous, with a local table
    {1, 9, 10, 8, 0, false, 0, 7, 0, true},      // unspecified, interlaced
    {18, 12, 10, 10, 1, true, 5, 300, 0, false}, // running off the screen, clipped
    {6, 1, 7, 15, 3, false, 0, 2, 1, true},      // to the previous, local table of 2 colours
    {0, 0, 4, 4, 2, true, 7, 1, 0, false},
    {3, 3, 8, 8, 0, false, 0, 9, 0, false},
};

TEST(GifFrames, EveryDisposalMethodMatchesImageMagick)
{
    const Bytes file = animation(24, 18, EVERY_DISPOSAL, 0);
    const std::string path = giffix::path("disposals.gif");
    ASSERT_TRUE(giffix::write_file(path, file));
    int result = -1;
    const ImageFrames frames = load_file(path, result);
    ASSERT_EQ(result, IMAGE_OK) << image_failure_reason();
    // A complete file leaves no reason behind. A cut file also returns IMAGE_OK but with a warning
    // here, so the code alone does not tell the two apart.
    EXPECT_STREQ(image_failure_reason(), "");
    ASSERT_EQ(frames.count, EVERY_DISPOSAL.size());
    EXPECT_EQ(frames.width, 24u);
    EXPECT_EQ(frames.height, 18u);
    // One image with a transparent index is enough to give the whole set an alpha channel.
    EXPECT_EQ(frames.components, 4u);
    EXPECT_EQ(frames.loop_count, 0);
    // Delays come back in the file's own units: 300 stays 300, and the 0 of the third image is not
    // replaced by a default.
    for (size_t k = 0; k < EVERY_DISPOSAL.size(); ++k) EXPECT_EQ(frames.delays[k], uint32_t(EVERY_DISPOSAL[k].delay));
    const Bytes expected = coalesced(path);
    // The checks above need no outside tool, so they run before the test can be skipped.
    if (expected.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    expect_as_imagemagick(frames, expected, "every disposal");

    // Memory gives the same bytes.
    ImageFrames fromMemory;
    ASSERT_EQ(load_gif_frames_memory(file.data(), file.size(), fromMemory), IMAGE_OK);
    ASSERT_EQ(fromMemory.count, frames.count);
    // One comparison covers all frames, as they lie back to back in a single block.
    EXPECT_EQ(0, std::memcmp(fromMemory.pixels, frames.pixels, frames.frame_bytes() * frames.count));
}

TEST(GifFrames, OpaqueFilesGiveRgbAndTheFirstFrameIsLoadGifs)
{
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        int background;
        uint32_t components;
    };
    // Components are 3 as long as no image has a transparent index and 4 as soon as one does, even
    // a later one. The first images all leave part of the 18 x 14 screen uncovered.
    const Case CASES[] = {
        // The first image leaves screen uncovered: load_gif shows the background colour there.
        {"partial first, kept", {{3, 2, 10, 6, 1, false, 0, 4, 0, false}, {0, 0, 5, 5, 0, false, 0, 4, 0, false}}, 5, 3},
        {"partial first, previous", {{3, 2, 10, 6, 3, false, 0, 4, 0, true}, {8, 8, 9, 9, 3, false, 0, 4, 2, false}}, 2, 3},
        // A transparent first image: what it leaves is clear, its clear pixels keep their colour.
        {"transparent first", {{2, 2, 12, 9, 1, true, 4, 4, 0, false}, {0, 0, 6, 6, 1, true, 1, 4, 0, false}}, 1, 4},
        // Transparency only later: frame 0 is load_gif's RGB with alpha added.
        {"transparent later", {{1, 1, 15, 11, 0, false, 0, 4, 0, false}, {0, 0, 6, 6, 2, true, 1, 4, 0, false}}, 6, 4},
    };
    for (const Case& c : CASES) {
        const Bytes file = animation(18, 14, c.frames, -1, c.background);
        const std::string path = giffix::path("first.gif");
        ASSERT_TRUE(giffix::write_file(path, file));
        int result = -1;
        const ImageFrames frames = load_file(path, result);
        ASSERT_EQ(result, IMAGE_OK) << c.name << ": " << image_failure_reason();
        EXPECT_EQ(frames.components, c.components) << c.name;
        EXPECT_EQ(frames.loop_count, -1) << c.name;
        ASSERT_EQ(frames.count, c.frames.size()) << c.name;

        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, comps = 0, format = 0;
        ASSERT_EQ(load_gif(path.c_str(), pixels, w, h, comps, format), IMAGE_OK) << c.name;
        ASSERT_EQ(w, frames.width);
        ASSERT_EQ(h, frames.height);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            const unsigned char* ours = frames.frame(0) + i * frames.components;
            // Only load_gif's own components are compared. When both have 4, this includes the
            // colour kept under clear pixels; when load_gif has 3 and the frames 4, the added
            // alpha is checked separately below.
            ASSERT_EQ(0, std::memcmp(ours, pixels + i * comps, comps)) << c.name << " pixel " << i;
            if (comps == 3 && frames.components == 4) {
                ASSERT_EQ(ours[3], 255) << c.name << " pixel " << i;
            }
        }
        std::free(pixels);

        // Where the first image covers the screen or is transparent, ImageMagick agrees on
        // every frame.
        if (c.frames[0].transparent) {
            // Only the transparent first case gets here. In the others, frame 0 shows the
            // background colour around the image.
            const Bytes expected = coalesced(path);
            if (!expected.empty()) expect_as_imagemagick(frames, expected, c.name);
        }
    }
}

TEST(GifFrames, ImageMagickAndPillowFilesMatchCoalesce)
{
    const std::string convert = convert_tool();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    struct Case {
        const char* name;
        std::string command;   // writes %o
        uint32_t loops;
        std::vector<uint32_t> delays;
    };
    // Four pictures of 40 x 30, the last on a transparent ground. The parentheses are written bare
    // here and escaped for the shell just before the command runs.
    const std::string shapes =
        "-size 40x30 xc:navy ( -size 40x30 xc:navy -fill yellow -draw \"circle 12,12 18,18\" ) "
        "( -size 40x30 xc:navy -fill yellow -draw \"circle 24,14 30,20\" -fill red -draw \"rectangle 2,2 8,28\" ) "
        "( -size 40x30 xc:none -fill green -draw \"rectangle 10,5 30,25\" ) ";
    std::vector<Case> cases = {
        // ImageMagick stores -loop N (plays) as N - 1 (repeats).
        {"imagemagick plain", convert + " -delay 12 " + shapes + "-loop 3 %o", 2, {12, 12, 12, 12}},
        {"imagemagick optimised", convert + " -delay 4 " + shapes + "-loop 0 -layers Optimize %o", 0, {4, 4, 4, 4}},
        {"imagemagick background", convert + " -dispose Background -delay 6 " + shapes + "-loop 0 %o", 0, {6, 6, 6, 6}},
        {"imagemagick previous", convert + " -dispose Previous -delay 6 " + shapes + "-loop 0 %o", 0, {6, 6, 6, 6}},
    };
    // Pillow takes durations in milliseconds, so 30 to 70 are expected back as 3 to 7, and it
    // stores loop=2 unchanged. The script is wrapped in single quotes for the shell and so must
    // not contain one itself.
    const std::string python = pillow_python();
    if (!python.empty())
        cases.push_back({"pillow", python + " -c '"
                         "import sys\n"
                         "from PIL import Image, ImageDraw\n"
                         "frames = []\n"
                         "for k in range(5):\n"
                         "    im = Image.new(\"RGBA\", (37, 23), (0, 0, 80, 255))\n"
                         "    d = ImageDraw.Draw(im)\n"
                         "    d.ellipse((k * 5, 2, k * 5 + 12, 14), fill=(250, 200, 0, 255))\n"
                         "    if k % 2: d.rectangle((20, 10, 30, 20), fill=(0, 0, 0, 0))\n"
                         "    frames.append(im)\n"
                         "frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], loop=2,\n"
                         "               duration=[30, 40, 50, 60, 70], disposal=[1, 2, 2, 1, 2])\n"
                         "' %o",
                         2, {3, 4, 5, 6, 7}});
    for (const Case& c : cases) {
        const std::string path = giffix::path("written.gif");
        std::string command = c.command;
        command.replace(command.find("%o"), 2, path);
        // Each parenthesis of a convert command gets a backslash. The insertion moves the
        // parenthesis to at + 1, so the search resumes at at + 2; otherwise it would find the same
        // one forever. The Pillow script keeps its parentheses, being quoted already.
        for (size_t at = 0; (at = command.find_first_of("()", at)) != std::string::npos && command[0] == '/'; at += 2)
            if (command.compare(0, convert.size(), convert) == 0) command.insert(at, "\\");
            else break;
        ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
        int result = -1;
        const ImageFrames frames = load_file(path, result);
        ASSERT_EQ(result, IMAGE_OK) << c.name << ": " << image_failure_reason();
        EXPECT_EQ(frames.loop_count, int32_t(c.loops)) << c.name;
        ASSERT_EQ(frames.count, c.delays.size()) << c.name;
        for (uint32_t k = 0; k < frames.count; ++k) EXPECT_EQ(frames.delays[k], c.delays[k]) << c.name << " " << k;
        expect_as_imagemagick(frames, coalesced(path), c.name);
    }
}

TEST(GifFrames, DamagedAndHostileFiles)
{
    const Bytes good = animation(24, 18, EVERY_DISPOSAL);
    struct Case {
        const char* name;
        Bytes file;
        int result;
        const char* reason;
    };
    Bytes badCode = animation(8, 8, {{0, 0, 8, 8, 0, false, 0, 1, 0, false}, {0, 0, 8, 8, 0, false, 0, 1, 0, false}});
    // The second image's minimum code size byte, after its descriptor.
    {
        // Starts on the zero that ends the last image's data, just before the trailer, and walks
        // back to that image's separator.
        size_t at = badCode.size() - 2;
        while (badCode[at] != ',') --at;
        // The separator, four 16-bit values and the packed byte take 10 bytes. With no local
        // table, the minimum code size comes right after them.
        badCode[at + 10] = 12;
    }
    // An image of width 0 has no pixels to show and is not counted, so a file with nothing else is
    // refused for having no image.
    Bytes zeroFirst = giffix::header("GIF89a", 8, 8, 1);
    giffix::put_image(zeroFirst, 0, 0, 0, 4, 0, false, giffix::literal_image_data(2, {}));
    const std::vector<Case> CASES = {
        {"not a GIF", Bytes{'P', 'N', 'G', 1, 2, 3, 4, 5}, IMAGE_UNSUPPORTED, "not a GIF"},
        {"no image", giffix::header("GIF89a", 8, 8, 1), IMAGE_UNSUPPORTED, "no image"},
        {"first image empty", zeroFirst, IMAGE_UNSUPPORTED, "no image"},
        {"code size 12 in frame 2", badCode, IMAGE_UNSUPPORTED, "code size"},
    };
    for (const Case& c : CASES) {
        ImageFrames frames;
        // A marker value no load here would produce, to show that a refused load leaves the
        // caller's struct as it was.
        frames.count = 77;
        EXPECT_EQ(load_gif_frames_memory(c.file.data(), c.file.size(), frames), c.result) << c.name;
        EXPECT_NE(std::string(image_failure_reason()).find(c.reason), std::string::npos)
            << c.name << ": " << image_failure_reason();
        EXPECT_EQ(frames.count, 77u) << c.name << ": a refusal changed the value";
        EXPECT_EQ(frames.pixels, nullptr);
    }
    ImageFrames none;
    EXPECT_EQ(load_gif_frames_memory(nullptr, 4, none), IMAGE_UNSUPPORTED);
    int result = -1;
    load_file(giffix::path("missing.gif"), result);
    EXPECT_EQ(result, IMAGE_CANNOT_OPEN);

    // Cut inside frame 3's data: frames 0 to 3 are there, with a warning naming frame 3.
    size_t at = 0;
    // An image separator follows the zero that ends its control block, which tells it from most
    // other bytes of that value. The count rises only when both tests hold, so the loop stops at
    // the fourth image, frame 3.
    for (int images = 0; at < good.size(); ++at)
        if (good[at] == ',' && good[at - 1] == 0 && ++images == 4) break;
    // Of the 30 bytes kept, 10 are the descriptor, 1 the code size and 1 the block length. The 18
    // left hold at most 36 codes of 4 bits, too few for the 80 pixels of this 10 x 8 image.
    const Bytes cut(good.begin(), good.begin() + long(at + 30));
    ImageFrames frames;
    ASSERT_EQ(load_gif_frames_memory(cut.data(), cut.size(), frames), IMAGE_OK) << image_failure_reason();
    EXPECT_EQ(frames.count, 4u);
    EXPECT_NE(std::string(image_failure_reason()).find("frame 3 ends"), std::string::npos) << image_failure_reason();
}

TEST(GifFrames, TheFrameCountCountsAgainstTheLimitBeforeDecoding)
{
    // A 2000 x 2000 screen with 3000 one-pixel frames would need 36 GB of frames.
    Bytes many = giffix::header("GIF89a", 2000, 2000, 1);
    const Bytes pixel = giffix::literal_image_data(2, {1});
    // The remainder keeps each pixel on the screen: frame 2999 sits at column 999.
    for (int k = 0; k < 3000; ++k) giffix::put_image(many, k % 2000, 0, 1, 1, 0, false, pixel);
    many.push_back(';');
    ImageFrames frames;
    EXPECT_EQ(load_gif_frames_memory(many.data(), many.size(), frames), IMAGE_UNSUPPORTED);
    EXPECT_NE(std::string(image_failure_reason()).find("3000 frames of 2000x2000"), std::string::npos)
        << image_failure_reason();
    const std::string path = giffix::path("many.gif");
    ASSERT_TRUE(giffix::write_file(path, many));
    if (peak_growth_is_measurable()) {
        // The load runs in a child process, so memory this process has used before does not hide
        // the growth.
        const long growth = child_peak_growth_kb([&] {
            ImageFrames f;
            return load_gif_frames(path.c_str(), f) == IMAGE_UNSUPPORTED;
        });
        ASSERT_GE(growth, 0) << "the child failed";
        // A single RGB frame of this screen is 12,000,000 bytes, so even one filled frame would
        // exceed the bound.
        EXPECT_LT(growth, 4 * 1024) << "peak grew by " << growth << " KiB";
    }

    // Under a lower limit, frames that fit one at a time are refused together.
    const Bytes small = animation(24, 18, EVERY_DISPOSAL);
    // Room for the file and four RGBA frames of 1728 bytes each, while the eight frames need 13824
    // bytes. The side limit of 0 keeps the default.
    image_set_limits(0, 24 * 18 * 4 * 4 + small.size());
    EXPECT_EQ(load_gif_frames_memory(small.data(), small.size(), frames), IMAGE_UNSUPPORTED);
    // The limits outlast the call, so the defaults must be back before the same file can load.
    image_set_limits(0, 0);
    EXPECT_EQ(load_gif_frames_memory(small.data(), small.size(), frames), IMAGE_OK);
    // A side above the limit is refused in any frame.
    Bytes wide = animation(8, 8, {{0, 0, 8, 8, 0, false, 0, 1, 0, false}});
    // The trailer comes off so that a second image can follow the first, which is valid by itself.
    wide.pop_back();
    giffix::put_image(wide, 0, 0, 20000, 1, 0, false, pixel);
    wide.push_back(';');
    EXPECT_EQ(load_gif_frames_memory(wide.data(), wide.size(), frames), IMAGE_UNSUPPORTED);
}

}  // namespace
