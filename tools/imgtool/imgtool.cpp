// imgtool: shows what the image library makes of a file, for checking files by hand
// and for black-box tests: its header values, its raw pixels, or a PNG, BMP or TGA of them,
// and every frame of an animated GIF.
//
// Uses only the loaders, decompress_dxt and the filters; never the upload, so it needs
// no GL. Writes PNG through the image library's writer, which never loses the target.
#include "image/png_writer.h"
#include "image/dxt.h"
#include "image/filters.h"
#include "image/formats.h"
#include <spotlights/image.h>
#include "image/image_write.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Both values lie above the load result codes, listed as 1 to 4 in USAGE_STATUS. The commands
// return those codes unchanged as the exit status, so a script can tell a bad file from a bad
// command line or a failed write.
constexpr int EXIT_USAGE = 64;        // EX_USAGE
constexpr int EXIT_CANNOT_WRITE = 73;  // EX_CANTCREAT

// The first line of --help; with a pointer to --help, all a wrong command line gets.
const char USAGE_LINE[] = "usage: imgtool [LIMITS] COMMAND ... [LIMITS]\n";

// The bounds 16384 and 1073741824 are spelled out here and again in the error messages, while the
// checks use IMAGE_MAX_SIDE and IMAGE_MAX_BYTES. A change to either constant has to be repeated in
// these texts.
const char USAGE_COMMANDS[] =
    "  imgtool info FILE...\n"
    "      Prints 'WIDTH HEIGHT COMPONENTS 0xFORMAT' as load_image reports them\n"
    "      (format as 8 hex digits, e.g. '256 256 3 0x80000001'), one line per file,\n"
    "      each after 'FILE: ' when more than one file is given.\n"
    "      With --blocks or --all-layers the line goes on to name the kind, sRGB and\n"
    "      the layers and faces, e.g. '... 0x8800000A BC7 sRGB, 1 layer of 6 faces'.\n"
    "  imgtool raw FILE\n"
    "      Writes the plain pixels of the full-size level to stdout, rows top to\n"
    "      bottom, COMPONENTS samples per pixel, the full-size level of every face and\n"
    "      layer one after another with --all-layers. Blocks of any kind are decoded\n"
    "      first.\n"
    "  imgtool frames FILE.gif OUTDIR\n"
    "      Writes every frame of an animated GIF, composed as a viewer shows it, as\n"
    "      OUTDIR/frame-000.png, frame-001.png, ... (OUTDIR is made if missing) and\n"
    "      lists them on stdout, one 'NAME DELAY' line each (DELAY in hundredths of a\n"
    "      second), then 'loop N' (the file's loop count, 0 forever) or 'loop none'.\n"
    "  imgtool convert FILE OUT [--normal-map] [--resize W H MODE]\n"
    "      Writes the full-size level in the format OUT's suffix names: .png, .bmp or\n"
    "      .tga. The options apply in the order given:\n"
    "      --normal-map  turns a height map into a normal map as a texture does: a\n"
    "                    3-component image is made grey, then the height_to_normal\n"
    "                    kernel runs over a 3 x 3 window with clamped borders\n"
    "                    (1- or 3-component images only);\n"
    "      --resize W H MODE  resamples to W x H (1 to 16384) with MODE nearest,\n"
    "                    bilinear or cubic.\n"
    "      With --depth 16 it writes a 16-bit PNG (.png only, without those options).\n"
    "  imgtool --help     shows this text\n"
    "  imgtool --version  shows the version\n"
    "LIMITS, before or after the command, bound what one load may take; a file beyond\n"
    "them is refused like a bad one (IMAGE_UNSUPPORTED):\n"
    "  --max-side N   the longest side, 1 to 16384 (default 16384)\n"
    "  --max-bytes N  the bytes one load may allocate in all, file data and decoder\n"
    "                 memory included, 1 to 1073741824 (default 1073741824)\n"
    "Loading options, before or after the command as well:\n"
    "  --exif-orientation  turns and mirrors a JPEG as its Exif Orientation tag says;\n"
    "                 without it the pixels come as the file stores them\n"
    "  --strict       a damaged file (data that ends early, corrupt JPEG data) fails\n"
    "                 with IMAGE_DECODE_FAILED, the damage its reason; without it the\n"
    "                 file loads, the warning goes to stderr and the status is 0\n"
    "  --blocks       texture files give their blocks as stored (BC4 to BC7 too, with\n"
    "                 sRGB marked), which info names; raw and convert decode them\n"
    "  --all-layers   texture files give every face of a cube map and every layer of\n"
    "                 an array; without it face or layer 0 alone (convert writes that)\n"
    "  --depth D      loads samples of 8 bits (the default), 16 bits or float: info\n"
    "                 then shows the sample type in the format word (0x10000000 16-bit,\n"
    "                 0x20000000 float), raw writes 2- or 4-byte samples in the\n"
    "                 machine's byte order\n";

const char USAGE_STATUS[] =
    "Exit status: 0 on success; on failure the result code's name and a reason go to\n"
    "stderr and the status is the code's value (1 IMAGE_CANNOT_OPEN, 2 IMAGE_UNSUPPORTED,\n"
    "3 IMAGE_DECODE_FAILED, 4 IMAGE_TOO_FEW_COMPONENTS; for info, that of the first file\n"
    "that failed); 64 for a wrong command line, 73 when the output cannot be written.\n";

// How load_image chooses the loader, with every format and suffix of the library's table.
std::string loader_text()
{
    std::string text =
        "The loader is the one the file's suffix names (case ignored), of these formats:\n";
    // The line starts with one space and each entry brings its own leading space, so every printed
    // line is indented by two.
    std::string line = " ";
    for (size_t i = 0; i < IMAGE_FORMAT_COUNT; ++i) {
        std::string entry = std::string(" ") + IMAGE_FORMATS[i].name;
        // A format may fill fewer suffix slots than the table has; the unused ones are null and
        // are skipped.
        for (const char* suffix : IMAGE_FORMATS[i].suffixes)
            if (suffix) entry += std::string(" ") + suffix;
        if (i + 1 < IMAGE_FORMAT_COUNT) entry += ";";
        // The separator is added before this test, so it counts towards the 80 columns. With 70
        // characters in the line, an entry of 10 still fits, while one of 11 starts a new line.
        if (line.size() + entry.size() > 80) {
            text += line + "\n";
            line = " ";
        }
        line += entry;
    }
    // The loop flushes a line only when the next entry does not fit, so the last line is still
    // pending here.
    text += line + "\n";
    return text +
           "A file whose suffix names none, or which that loader refuses while its first bytes\n"
           "are another format's signature, is read as what its content is: the signatures\n"
           "are tried in the order above.\n";
}

// The parentheses make the first sum one of an array and a std::string. Without them the two
// character arrays would be added to each other, which does not compile.
const std::string USAGE_TEXT = USAGE_LINE + (USAGE_COMMANDS + loader_text()) + USAGE_STATUS;
// Points into USAGE_TEXT's own buffer, so it must be defined after that string, which is const and
// lives as long as the program.
const char* const USAGE = USAGE_TEXT.c_str();

// Returns the exit status, so a caller can report and leave in one statement. USAGE_LINE ends in a
// newline of its own, which is why the format has none before "Try".
int usage_error(const std::string& message)
{
    std::fprintf(stderr, "imgtool: %s\n%sTry 'imgtool --help' for more information.\n",
                 message.c_str(), USAGE_LINE);
    return EXIT_USAGE;
}

// Hands the code back unchanged, which lets it travel up through load, make_plain or a convert
// step and become the exit status.
int fail(int code, const char* reason, const char* path)
{
    std::fprintf(stderr, "%s: %s: %s\n", image_result_name(code), reason, path);
    return code;
}

// Reads errno at the moment of the call, so nothing that may change it should run between the
// failed write and this. Callers that use the image writers clear errno first, to keep an older
// error from being named as the cause.
int cannot_write(const char* what)
{
    std::fprintf(stderr, "imgtool: cannot write %s: %s\n", what, write_failure_reason(errno));
    return EXIT_CANNOT_WRITE;
}

// The general wording for a code, used when image_failure_reason() gives an empty string.
const char* load_reason(int code)
{
    switch (code) {
    case IMAGE_CANNOT_OPEN: return "cannot open the file";
    case IMAGE_UNSUPPORTED:
        return "unknown suffix, a file of a kind the loader does not read, or one beyond the limits";
    case IMAGE_DECODE_FAILED: return "decoding failed or memory ran out";
    }
    return "loading failed";
}

// Filled by main while it reads the command line, before a command runs. Besides load, cmd_info
// reads it to choose its output and cmd_convert to choose the sample depth.
ImageLoadOptions load_options;

// Reports a failure itself, so callers just return the code. A load that succeeds but leaves a
// reason gives a warning on stderr and still counts as success, which keeps stdout clear for the
// pixels or values.
int load(const char* path, ImageBuffer& image)
{
    const int code = load_image_ex(path, load_options, image);
    if (code != IMAGE_OK) {
        const char* reason = *image_failure_reason() ? image_failure_reason() : load_reason(code);
        return fail(code, reason, path);
    }
    // A damaged file that still loaded.
    if (*image_failure_reason()) std::fprintf(stderr, "warning: %s: %s\n", image_failure_reason(), path);
    return IMAGE_OK;
}

// Leaves plain pixels whose first width x height x components bytes are the full-size level
// of the first image. One DXT image decodes as decompress_dxt always has, the rest through
// decompress_blocks.
int make_plain(const char* path, ImageBuffer& image)
{
    // The format word is passed on to the decoder and may be changed by it, so the kind is taken
    // from it beforehand.
    const uint32_t kind = image_kind(image.format);
    if (kind == IMAGE_PLAIN) return IMAGE_OK;
    // Plain images have already returned, so the comparison with IMAGE_DXT5 picks out the DXT
    // kinds. This depends on their numbers coming before those of the other block kinds. A DXT
    // cube map or array with more than one image goes to decompress_blocks.
    const bool oneDxt = kind <= IMAGE_DXT5 && image_count(image.format) == 1;
    const int code = oneDxt ? decompress_dxt(image.pixels, image.width, image.height, image.components, image.format)
                            : decompress_blocks(image.pixels, image.width, image.height, image.components,
                                                image.format);
    if (code != IMAGE_OK) return fail(code, oneDxt ? "cannot decompress the DXT data" : "cannot decode the blocks", path);
    return IMAGE_OK;
}

// Bytes from one image of a plain buffer to the next.
size_t image_stride(const ImageBuffer& image)
{
    // Without mipmaps the images follow each other directly, one level each. With them each image
    // is followed by its smaller levels, so the step covers the whole chain. That size counts
    // samples, hence the factor for bytes per sample; the cast makes the product a size_t.
    if (!(image.format & IMAGE_MIPMAPS)) return image.level_bytes();
    return size_t(mip_chain_size(image.width, image.height, image.components)) * image_sample_bytes(image.format);
}

// What the format word says beyond the four numbers: the kind, sRGB, the layers and faces.
std::string set_words(uint32_t format)
{
    const uint32_t kind = image_kind(format);
    // A kind without a row in the block table gives null and is called "plain". An unblocked image
    // with one layer therefore reads "plain, 1 layer".
    const BlockKind* row = block_kind(kind);
    std::string words = row ? row->name : "plain";
    if (format & IMAGE_SRGB) words += " sRGB";
    const uint32_t layers = image_layers(format);
    words += ", " + std::to_string(layers) + (layers == 1 ? " layer" : " layers");
    if (format & IMAGE_CUBE_MAP) words += " of 6 faces";
    return words;
}

// Works in place and leaves a 3-component image of the same size. A second --normal-map step would
// therefore start by turning the normals back into grey.
int normal_map(const char* path, ImageBuffer& image)
{
    // The grey conversion updates components through the reference, and the check below relies on
    // it now being 1. Images with 2 or 4 components skip this step and are refused there.
    if (image.components == 3) {
        const int code = convert_to_grey(image.pixels, image.width, image.height,
                                         image.components);
        if (code != IMAGE_OK) return fail(code, "cannot convert to grey", path);
    }
    if (image.components != 1)
        return fail(IMAGE_UNSUPPORTED, "a normal map needs a 1- or 3-component height map",
                    path);
    // The four ones reach one pixel to each side of the centre, which makes the 3 x 3 window. The
    // output keeps the input's width and height and has 3 components.
    filter_image(image.pixels, image.width, image.height, image.components, height_to_normal,
                 1, 1, 1, 1, BORDER_CLAMP, image.width, image.height, 3, 0);
    // No result is taken from filter_image, so success is read from the image itself: components
    // was 1 before the call, and 3 shows that the filter replaced the pixels.
    if (image.components != 3) return fail(IMAGE_DECODE_FAILED, "normal map filter failed", path);
    return IMAGE_OK;
}

int resize(const char* path, ImageBuffer& image, uint32_t width, uint32_t height, uint32_t mode)
{
    // As with the filter, no result is taken here; the new sides in the image show whether the
    // resampling went through.
    resize_image(image.pixels, image.width, image.height, image.components, width, height, mode);
    if (image.width != width || image.height != height)
        return fail(IMAGE_DECODE_FAILED, "resampling failed", path);
    return IMAGE_OK;
}

using Writer = bool (*)(const char*, const unsigned char*, uint32_t, uint32_t, uint32_t);

// The writer an output name's suffix asks for; null for one imgtool cannot write.
Writer writer_for(const char* outPath)
{
    static const struct {
        const char* suffix;
        Writer write;
    } WRITERS[] = {{".png", write_png}, {".bmp", write_bmp}, {".tga", write_tga}};
    const char* dot = std::strrchr(outPath, '.');
    // A slash after the last dot means the dot belongs to a directory: "out.d/picture" has no
    // suffix of its own. For "a.png.tga" the last dot counts, so the file is written as TGA.
    if (!dot || std::strchr(dot, '/')) return nullptr;
    // Case is ignored, so "OUT.PNG" is written as PNG.
    for (const auto& w : WRITERS)
        if (strcasecmp(dot, w.suffix) == 0) return w.write;
    return nullptr;
}

// Sets side only on success.
bool parse_side(const char* text, uint32_t& side)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // strtoul accepts a minus sign and wraps the value, so a leading one is refused by hand.
    // Trailing text as in "64px" leaves end on the "p". A number too large for the type comes back
    // as the type's maximum, which is above IMAGE_MAX_SIDE, so errno need not be looked at.
    if (!*text || *end || text[0] == '-' || v < 1 || v > IMAGE_MAX_SIDE) return false;
    side = uint32_t(v);
    return true;
}

// A whole number from 1 to max, digits only.
bool parse_limit(const char* text, uint64_t max, uint64_t& value)
{
    // main passes null when the option is the last word. Asking for a digit first also rules out
    // the spaces and signs that strtoull would accept.
    if (!text || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end || v < 1 || v > max) return false;
    value = v;
    return true;
}

// A file that fails does not stop the rest. If the second of three files fails with 2 and the
// third with 3, the first is still printed and the status is 2.
int cmd_info(const std::vector<const char*>& paths)
{
    int status = 0;
    for (const char* path : paths) {
        ImageBuffer image;
        const int code = load(path, image);
        if (code != IMAGE_OK) {
            if (status == 0) status = code;
            continue;
        }
        // The prefix depends on how many files were named, not how many loaded, so a script sees
        // the same layout when some of them fail.
        if (paths.size() > 1) std::printf("%s: ", path);
        std::printf("%u %u %u 0x%08X", image.width, image.height, image.components, image.format);
        if (load_options.blocks || load_options.all_layers) std::printf(" %s", set_words(image.format).c_str());
        std::printf("\n");
    }
    return status;
}

// Writes only the full-size level of each image, stepping over any smaller levels between them.
int cmd_raw(const char* path)
{
    ImageBuffer image;
    if (const int code = load(path, image)) return code;
    if (const int code = make_plain(path, image)) return code;
    // Taken after make_plain, because the size that counts is that of the decoded pixels.
    const size_t n = image.level_bytes();
    for (uint32_t i = 0; i < image_count(image.format); ++i)
        if (std::fwrite(image.pixels + i * image_stride(image), 1, n, stdout) != n) return cannot_write("to stdout");
    // stdio may still hold the last bytes, and an error such as a full disk may show only when
    // they are flushed. Without this check the command could return 0 for output that never
    // arrived.
    if (std::fflush(stdout) != 0) return cannot_write("to stdout");
    return 0;
}

// Needs at least FILE and OUT in args, which main checks. Steps are collected first and run only
// after the whole line has passed, so a mistake in the last option costs no load and leaves OUT
// untouched.
int cmd_convert(const std::vector<const char*>& args)
{
    const char* path = args[0];
    const char* outPath = args[1];
    const Writer write = writer_for(outPath);
    if (!write)
        return usage_error(std::string("cannot write the format of ") + outPath +
                           " (the suffix must be .png, .bmp or .tga)");
    if (load_options.samples == IMAGE_SAMPLES_FLOAT) return usage_error("convert writes 8 or 16 bits, not float");
    const bool deep = load_options.samples == IMAGE_SAMPLES_16;
    if (deep && write != write_png) return usage_error("--depth 16 writes PNG only");
    // Anything after FILE and OUT is an option here, so the count alone decides.
    if (deep && args.size() > 2) return usage_error("--normal-map and --resize work on 8-bit pixels, not --depth 16");
    // Check the whole command line before doing any work.
    struct Step {
        // When normal is set, the other three fields are unused and left 0.
        bool normal;
        uint32_t width, height, mode;
    };
    std::vector<Step> steps;
    const size_t argc = args.size();
    for (size_t i = 2; i < argc; ++i) {
        if (std::strcmp(args[i], "--normal-map") == 0) {
            steps.push_back({true, 0, 0, 0});
        } else if (std::strcmp(args[i], "--resize") == 0) {
            // For "FILE OUT --resize 64 64 cubic" argc is 6 and i is 2, so the mode at index 5 is
            // present. Without the mode argc is 5 and the option is refused before args[i + 3] is
            // read.
            if (i + 3 >= argc) return usage_error("--resize needs W H MODE");
            Step s{false, 0, 0, 0};
            if (!parse_side(args[i + 1], s.width) || !parse_side(args[i + 2], s.height))
                return usage_error("--resize sides must be 1 to 16384");
            const std::string mode = args[i + 3];
            if (mode == "nearest") s.mode = RESIZE_NEAREST;
            else if (mode == "bilinear") s.mode = RESIZE_BILINEAR;
            else if (mode == "cubic") s.mode = RESIZE_CUBIC;
            else return usage_error("--resize mode must be nearest, bilinear or cubic");
            steps.push_back(s);
            // Skips W, H and MODE; the loop's own increment then moves to the next option.
            i += 3;
        } else {
            return usage_error(std::string("unknown option for convert: ") + args[i]);
        }
    }

    ImageBuffer image;
    if (const int code = load(path, image)) return code;
    if (const int code = make_plain(path, image)) return code;
    // Each step works on the result of the one before, so order matters: --normal-map before
    // --resize resamples finished normals, the other way round computes normals from the resampled
    // heights.
    for (const Step& s : steps) {
        const int code = s.normal ? normal_map(path, image)
                                  : resize(path, image, s.width, s.height, s.mode);
        if (code != IMAGE_OK) return code;
    }
    errno = 0;
    // With a depth of 16 the buffer holds two-byte samples, so it is handed over as uint16_t.
    // Either writer gets only the start of the buffer, which is the first image's full-size level.
    const bool written = deep ? write_png16(outPath, reinterpret_cast<const uint16_t*>(image.pixels), image.width,
                                            image.height, image.components)
                              : write(outPath, image.pixels, image.width, image.height, image.components);
    if (!written) return cannot_write(outPath);
    return 0;
}

// The GIF is decoded before the directory is made, so a file that cannot be read leaves no empty
// OUTDIR behind.
int cmd_frames(const char* path, const std::string& outDir)
{
    ImageFrames frames;
    const int code = load_gif_frames(path, frames);
    // Reports as load does, which cannot be used here because the result is an ImageFrames and not
    // an ImageBuffer.
    if (code != IMAGE_OK) return fail(code, *image_failure_reason() ? image_failure_reason() : load_reason(code), path);
    if (*image_failure_reason()) std::fprintf(stderr, "warning: %s: %s\n", image_failure_reason(), path);
    // A name that already exists is accepted; if it is not a directory, the first frame's write
    // fails instead. mkdir makes only the last part of the path, so the parent must exist.
    if (mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST) return cannot_write(outDir.c_str());
    for (uint32_t k = 0; k < frames.count; ++k) {
        char name[32];
        // Three digits are a minimum: frame 7 is "frame-007.png" and frame 1000 "frame-1000.png".
        // Even a ten-digit number needs only 21 bytes with the terminator.
        std::snprintf(name, sizeof name, "frame-%03u.png", k);
        const std::string out = outDir + "/" + name;
        errno = 0;
        if (!write_png(out.c_str(), frames.frame(k), frames.width, frames.height, frames.components))
            return cannot_write(out.c_str());
        // Printed after the write has succeeded, so when a later frame fails the list names only
        // files that were written.
        std::printf("%s %u\n", name, frames.delays[k]);
    }
    // A negative count stands for a file without a loop count; 0 is a real value and is printed as
    // "loop 0".
    if (frames.loop_count < 0) std::printf("loop none\n");
    else std::printf("loop %d\n", frames.loop_count);
    if (std::fflush(stdout) != 0) return cannot_write("to stdout");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Options that are not the command's own may stand anywhere; what is left is the
    // command and its arguments, in their order.
    uint64_t maxSide = IMAGE_MAX_SIDE;
    uint64_t maxBytes = IMAGE_MAX_BYTES;
    std::vector<const char*> words;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Acts as soon as it is reached: a mistake earlier on the line has already ended the
        // program, and one after it is not looked at.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::puts("imgtool (spotlights) " SPOTLIGHTS_VERSION);
            return 0;
        }
        // The first letter after the dashes tells the two names apart, so a third option added to
        // this test needs a different way to choose its flag.
        if (std::strcmp(arg, "--exif-orientation") == 0 || std::strcmp(arg, "--strict") == 0) {
            (arg[2] == 'e' ? load_options.exif_orientation : load_options.strict) = true;
            continue;
        }
        if (std::strcmp(arg, "--blocks") == 0 || std::strcmp(arg, "--all-layers") == 0) {
            (arg[2] == 'b' ? load_options.blocks : load_options.all_layers) = true;
            continue;
        }
        if (std::strcmp(arg, "--depth") == 0) {
            // A missing value becomes an empty string, which matches none of the depths and so
            // ends in the usage error.
            const std::string value = i + 1 < argc ? argv[i + 1] : "";
            if (value == "8") load_options.samples = IMAGE_SAMPLES_8;
            else if (value == "16") load_options.samples = IMAGE_SAMPLES_16;
            else if (value == "float") load_options.samples = IMAGE_SAMPLES_FLOAT;
            else return usage_error("--depth needs 8, 16 or float");
            ++i;
            continue;
        }
        const bool side = std::strcmp(arg, "--max-side") == 0;
        if (side || std::strcmp(arg, "--max-bytes") == 0) {
            // A missing value is passed on as null, which parse_limit refuses. When an option is
            // repeated, the last value holds.
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            if (side ? !parse_limit(value, IMAGE_MAX_SIDE, maxSide)
                     : !parse_limit(value, IMAGE_MAX_BYTES, maxBytes))
                return usage_error(side ? "--max-side needs a whole number from 1 to 16384"
                                        : "--max-bytes needs a whole number from 1 to 1073741824");
            ++i;
        } else if (words.empty() && arg[0] == '-') {
            // Applies only before the command. Once there is a command, words with a dash are kept
            // for it, which is how --normal-map and --resize reach cmd_convert.
            return usage_error(std::string("unknown option: ") + arg);
        } else {
            words.push_back(arg);
        }
    }
    // Must come before the commands, since they do the loading. parse_limit has kept maxSide
    // within IMAGE_MAX_SIDE, so the cast loses nothing.
    image_set_limits(uint32_t(maxSide), maxBytes);

    if (words.empty()) return usage_error("no command");
    const std::string command = words[0];
    // From here on words holds only the arguments, so the counts below leave out the command and
    // index 0 is the input file.
    words.erase(words.begin());
    // An empty name is never a file.
    for (const char* word : words)
        if (!*word) return usage_error("an empty file name for " + command);
    if (command == "info" && !words.empty()) return cmd_info(words);
    if (command == "raw" && words.size() == 1) return cmd_raw(words[0]);
    if (command == "convert" && words.size() >= 2) return cmd_convert(words);
    if (command == "frames" && words.size() == 2) return cmd_frames(words[0], words[1]);
    // A known command gets here only when its argument count did not match, as with "raw a b";
    // testing the name again picks the message that fits.
    if (command != "info" && command != "raw" && command != "convert" && command != "frames")
        return usage_error("unknown command: " + command);
    return usage_error("wrong number of arguments for " + command);
}
