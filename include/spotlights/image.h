// spotlights image library: image files and bytes in memory to pixel buffers.
//
// Reads DDS (DXT1, DXT3, DXT5 and uncompressed RGB/RGBA), KTX and KTX2 (8-bit pixels, DXT and
// BC4-BC7 blocks, cube maps and arrays), PNG, JPEG, TGA, BMP, PCX, GIF and Radiance HDR.
// C++17, no exceptions, no global state shared between threads.
//
//   #include <spotlights/image.h>
//   unsigned char* pixels = nullptr;
//   uint32_t width, height, components, format;
//   if (load_image("wall.png", pixels, width, height, components, format) == IMAGE_OK) {
//       ...                      // width x height pixels of `components` bytes
//       std::free(pixels);       // <cstdlib>
//   } else {
//       std::printf("%s\n", image_failure_reason());
//   }
//
// From C++, an ImageBuffer (at the end of this header) holds the same and frees it.
//
// OWNERSHIP. On IMAGE_OK `pixels` points at a buffer from malloc that belongs to the
// caller, who releases it with free. On any other result no buffer is handed over and the
// new entry points (load_image_ex, load_image_memory) leave `pixels` as it was; the older
// per-format loaders may set it to null. The other out-parameters may hold header values
// after a failure; they mean nothing then. Input bytes given to a *_memory function stay
// the caller's and are only read during the call.
//
// BUFFER LAYOUT. A plain image (format IMAGE_PLAIN, with or without IMAGE_MIPMAPS) is rows
// top to bottom, no padding, `components` bytes per pixel: 1 grey (L), 2 grey and alpha
// (LA), 3 RGB, 4 RGBA. With IMAGE_MIPMAPS the buffer holds the whole chain down to 1 x 1,
// each level after the one before it, each side halved while above 1; its size is
// mip_chain_size(width, height, components).
// A DXT image (image_kind(format) is IMAGE_DXT1, IMAGE_DXT3 or IMAGE_DXT5) holds the file's
// compressed 4 x 4 blocks, NOT width x height x components bytes: a level is
// ceil(w/4) x ceil(h/4) blocks of 8 bytes (DXT1) or 16 bytes (DXT3, DXT5), and a single
// level whose sides are multiples of 4 is width x height bytes (for DXT1 the second half
// is zero). `components` then says what the blocks decode to (3 for DXT1, 4 otherwise).
// decompress_dxt, or loading with ImageLoadOptions::components set, gives plain pixels.
// This library expands DXT colours by shifting only: a 5-bit field v becomes v << 3 and a
// 6-bit one v << 2, so white is 248, 252, 248, and DXT3's 4-bit alpha v becomes v << 4
// (15 gives 240). Drivers, and the texture library where it decodes DXT for an upload,
// replicate the high bits instead (31 gives 255), so their white is 255.
//
// COMPONENTS BY LOADER, with options.components = 0 (as the file has them):
//   JPEG: 1 for grey files, 3 for colour, and 3 for CMYK and YCCK too: the inks are
//   multiplied out to RGB (read inverted where an Adobe marker says so).
//   PNG: 3 or 4 (grey is widened to RGB; alpha or tRNS gives 4).
//   TGA, BMP, PCX: 3, or 4 where the file stores alpha. GIF: 3, or 4 with a transparent index.
//   DDS: 3 for DXT1 and RGB, 4 for DXT3, DXT5 and RGBA.
//   KTX, KTX2: 1 for one channel (BC4 too), 3 for two (BC5 too; blue 0), RGB and BC6H,
//   4 for RGBA and BC7; grey with alpha 2. DXT as DDS gives it, 4 for BC1 with alpha.
//   HDR: 3, each float raised to 1/2.2, scaled by 255 and clamped (as stb_image's stbi_load).
// No loader gives 2 unless asked. Ask with ImageLoadOptions::components for 1 to 4.
//
// SAMPLES. Every load gives 8-bit samples unless ImageLoadOptions::samples asks for
// IMAGE_SAMPLES_16 or IMAGE_SAMPLES_FLOAT; the result is then always plain, at that type,
// and the format word carries it (image_samples). Samples are `image_sample_bytes(format)`
// bytes each, in the layout above. A 16-bit PNG keeps its samples (grey, grey and alpha,
// RGB, RGBA; a tRNS colour gives alpha 0 or 65535), with no gamma correction; an HDR file
// gives its curve at 16 bits, or its linear floats; every other file is today's 8-bit
// result widened, v * 257 for 16 bits and v / 255 for floats (a 16-bit sample v / 65535).
// ImageLoadOptions::components converts before the widening, as it does at 8 bits.
//
// LIMITS. Every load and info call refuses, before allocating, a side above image_max_side()
// and a load that would hold more than image_max_bytes() in all (input, output and decoder
// memory together), with IMAGE_UNSUPPORTED. The limits belong to the calling thread.
//
// STREAMS. A FIFO, pipe or device is opened without blocking and read as its bytes come,
// within the byte limit. Its first bytes must start a format this library reads, or it is
// refused (IMAGE_UNSUPPORTED) before the rest is read. A FIFO without a writer is refused
// after waiting 1 s for one (IMAGE_CANNOT_OPEN); image_set_interrupt_check stops any wait.
//
// THREADS. Every function may run on many threads at once, on different buffers. The
// limits and the failure reason are kept per thread; nothing else is shared. No function
// starts a thread unless ImageLoadOptions::threads asks for more than 1: then a baseline
// JPEG whose restart markers cut it into pieces is decoded in bands on up to that many
// threads (the calling one included), each started and joined within the call. The result
// is the byte-for-byte result of the one-thread load; a file without restart markers, a
// damaged one, a progressive one, CMYK, an EXIF turn, or bands the byte limit does not
// allow decode on the calling thread alone, as with threads = 1. The bands' extra memory
// (about the file's size again and libjpeg's per band) counts against the calling
// thread's byte limit.
//
// REASON. image_failure_reason() says, for the calling thread, why its last load or info
// call failed. After a success it is empty, or holds a warning when the file was damaged
// but still loaded (for example data that ends early). The library writes nothing to
// stdout, stderr or any file, and never ends the process, not even when memory runs out
// (that is IMAGE_DECODE_FAILED with a reason).
//
// NULL ARGUMENTS. No call reads through a null pointer it is given: a null path is
// IMAGE_CANNOT_OPEN ("no path (null)"), null data (bytes in memory, or the pixels handed
// to decompress_dxt or convert_to_grey) IMAGE_UNSUPPORTED, each with its reason; the
// filters that return nothing leave a null image as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

// The library is built with hidden symbols; these are the ones it exports.
#if defined(__GNUC__)
#define SPOTLIGHTS_IMAGE_API __attribute__((visibility("default")))
#else
#define SPOTLIGHTS_IMAGE_API
#endif

// The format word: a kind in the low 16 bits, the chain bit, and what a load asked for
// with ImageLoadOptions::blocks or ::all_layers says beside them.
enum : uint32_t {
    IMAGE_PLAIN = 0,
    IMAGE_DXT1 = 1,
    IMAGE_DXT3 = 2,
    IMAGE_DXT5 = 3,
    // Kinds given only with ImageLoadOptions::blocks; without it they come decoded. 4 x 4
    // blocks of 8 bytes (BC4) or 16; `components` says what they decode to.
    IMAGE_BC4 = 4,          // red, 1 component
    IMAGE_BC4_SIGNED = 5,
    IMAGE_BC5 = 6,          // red and green, 3 components (blue 0)
    IMAGE_BC5_SIGNED = 7,
    IMAGE_BC6H = 8,         // RGB half floats, 3 components
    IMAGE_BC6H_SIGNED = 9,
    IMAGE_BC7 = 10,         // RGBA, 4 components
    // Image sets, with ImageLoadOptions::all_layers: bits 16 to 26 hold the layer count
    // less 1 (image_layers); a cube map has six faces per layer.
    IMAGE_LAYERS_SHIFT = 16,
    IMAGE_CUBE_MAP = 0x08000000u,
    // With ImageLoadOptions::blocks: the colour values are sRGB-encoded.
    IMAGE_SRGB = 0x40000000u,
    IMAGE_MIPMAPS = 0x80000000u,
};

// The sample type of a plain buffer, in bits 28 and 29 of the format word: what a load
// gives when ImageLoadOptions::samples asks for it, and never otherwise.
enum : uint32_t {
    IMAGE_SAMPLES_8 = 0,               // unsigned bytes, 0 to 255
    IMAGE_SAMPLES_16 = 0x10000000u,    // uint16_t in the machine's byte order, 0 to 65535
    IMAGE_SAMPLES_FLOAT = 0x20000000u, // 32-bit float: 0 to 1, or linear light from an HDR file
    IMAGE_SAMPLE_BITS = 0x30000000u,
};

// The kind: the low 16 bits of the format word.
inline uint32_t image_kind(uint32_t format) { return format & 0xFFFFu; }
// IMAGE_SAMPLES_8, IMAGE_SAMPLES_16 or IMAGE_SAMPLES_FLOAT.
inline uint32_t image_samples(uint32_t format) { return format & IMAGE_SAMPLE_BITS; }
// Bytes of one sample: 1, 2 or 4.
inline uint32_t image_sample_bytes(uint32_t format)
{
    return image_samples(format) == IMAGE_SAMPLES_16 ? 2 : image_samples(format) == IMAGE_SAMPLES_FLOAT ? 4 : 1;
}
// Array layers the buffer holds (1 unless loaded with all_layers), and images in all: the
// layers times six for a cube map.
inline uint32_t image_layers(uint32_t format) { return ((format >> IMAGE_LAYERS_SHIFT) & 0x7FFu) + 1; }
inline uint32_t image_count(uint32_t format)
{
    return image_layers(format) * ((format & IMAGE_CUBE_MAP) ? 6u : 1u);
}

enum : int {
    IMAGE_OK = 0,
    IMAGE_CANNOT_OPEN = 1,         // the path is null, cannot be opened or is a directory
    IMAGE_UNSUPPORTED = 2,         // not a format, variant or size this library reads
    IMAGE_DECODE_FAILED = 3,       // damaged data, or memory ran out
    IMAGE_TOO_FEW_COMPONENTS = 4,  // convert_to_grey given 1 or 2 components
};

// Ceilings of the limits applied to every file before anything is allocated.
constexpr uint32_t IMAGE_MAX_SIDE = 16384;
constexpr uint64_t IMAGE_MAX_BYTES = uint64_t(1) << 30;

// The limits the loaders obey on the calling thread: the longest side and the most bytes
// one load may allocate in all (file data, output and decoder memory together). They start
// at the ceilings; values above a ceiling, or 0, mean the ceiling.
SPOTLIGHTS_IMAGE_API void image_set_limits(uint32_t max_side, uint64_t max_bytes);
SPOTLIGHTS_IMAGE_API uint32_t image_max_side();
SPOTLIGHTS_IMAGE_API uint64_t image_max_bytes();

// Name of a result code ("IMAGE_OK", ...), for messages.
SPOTLIGHTS_IMAGE_API const char* image_result_name(int result);

// Why the calling thread's last load or info call failed, as a short phrase ("no such
// file", "PNG: CRC mismatch in IDAT"); "" after a success, or a warning when the load
// succeeded with damage. Never null; valid until the thread's next library call.
SPOTLIGHTS_IMAGE_API const char* image_failure_reason();

// Installs, for the calling thread, a check that a load waiting on a stream calls at least
// every 50 ms and after each block it reads. When the check returns true the load stops
// with IMAGE_CANNOT_OPEN and the reason "interrupted ...", having handed nothing over. It
// is called with `context` on the loading thread, must return quickly and must not call
// this library. For example a program that catches SIGTERM passes a check that reads the
// flag its handler sets. Null (the default) removes it.
using ImageInterruptCheck = bool (*)(void* context);
SPOTLIGHTS_IMAGE_API void image_set_interrupt_check(ImageInterruptCheck check, void* context);

struct ImageLoadOptions {
    uint32_t components = 0;       // 0: as the file has them; 1 (L), 2 (LA), 3 (RGB) or 4 (RGBA): converted
    bool exif_orientation = false; // JPEG: turn and mirror the picture as its EXIF Orientation says
    bool strict = false;           // a file loaded with a warning (data that ends early, corrupt
                                   // JPEG data) fails with IMAGE_DECODE_FAILED, the warning its reason
    uint32_t samples = IMAGE_SAMPLES_8;  // the sample type delivered (SAMPLES below)
    // When set, a successful load also fills it with what the file says of its colours
    // (image_colour_info), with the ICC profile's bytes when `icc_profile` is true.
    struct ImageColour* colour = nullptr;
    bool icc_profile = false;
    // Texture files (DDS, KTX, KTX2). Block data of every kind as stored, IMAGE_BC4 to
    // IMAGE_BC7 too, and IMAGE_SRGB on sRGB data; without it those kinds come as plain
    // pixels of their components, BC6H clamped to 0..1 and scaled to 255 (truncated). With
    // samples = IMAGE_SAMPLES_FLOAT, BC6H and the half- and single-float formats (DXGI
    // R16G16B16A16_FLOAT and R32G32B32A32_FLOAT, their KTX twins) come as their floats;
    // at 8 or 16 bits those formats are clamped and scaled alike.
    bool blocks = false;
    // Every face of a cube map and every layer of an array, one after another in the
    // buffer, each image with its chain when the format word has IMAGE_MIPMAPS: layer 0's
    // faces +X, -X, +Y, -Y, +Z, -Z, then layer 1's. Without it, face or layer 0 alone.
    bool all_layers = false;
    uint32_t threads = 1;          // JPEG: a baseline file with restart markers decodes in bands on up
                                   // to this many threads, the calling one among them (THREADS below)
};

// Loads a file, choosing the loader by its suffix (case ignored): .tga .pcx .bmp .jpg .jpeg
// .jfif .jpe .png .gif .dds .ktx .ktx2 .hdr (the library's table of formats, src/image/formats.cpp,
// which `imgtool --help` prints). A file whose suffix is not one of these, or whose
// suffix's loader refuses it while its first bytes are another format's signature, is read
// as what its content is. The path is handed to the system as it is. A missing file is
// IMAGE_CANNOT_OPEN.
SPOTLIGHTS_IMAGE_API int load_image(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format);

// load_image with options. With default options it gives exactly what load_image gives.
// A non-zero options.components converts plain pixels (grey = (77 R + 150 G + 29 B) >> 8,
// alpha 255 when added, dropped when not asked for) and decompresses DXT data first, with
// its mip chain when it has one; the result is then plain, `components` as asked. Each
// step counts what it holds against the byte limit before it allocates: the loaded pixels
// beside the converted ones, DXT blocks beside their decompressed pixels.
SPOTLIGHTS_IMAGE_API int load_image_ex(const char* path, const ImageLoadOptions& options, unsigned char*& pixels,
                  uint32_t& width, uint32_t& height, uint32_t& components, uint32_t& format);

// Loads `size` bytes at `data`, choosing the loader by the content's signature (TGA, which
// has none, when no other matches). Gives the same bytes as loading a file that holds
// them. Null data or size 0 is IMAGE_UNSUPPORTED.
SPOTLIGHTS_IMAGE_API int load_image_memory(const void* data, size_t size, const ImageLoadOptions& options,
                      unsigned char*& pixels, uint32_t& width, uint32_t& height,
                      uint32_t& components, uint32_t& format);

// The sides, components and format word a load with default options would give, read from
// the header only; no pixel memory is allocated. Same results and limits as a load for
// files a load refuses by their header. image_info reads a file, FIFO or pipe only as far
// as its header: the first bytes, then the records the format's header reader needs
// (a JPEG's APP segments, a PNG's text chunks and a GIF's comments are passed over), at
// most 1 MiB of them. A file costs about what it keeps; a stream, which cannot be skipped
// through, what it sends up to the end of its header, so one that goes on forever is not
// read past that. The KTX and KTX2 level fields a load checks (size fields, where a
// supercompressed level lies) are read from a file in place; a stream's are checked only
// where they came with its first few KiB, never waited for.
SPOTLIGHTS_IMAGE_API int image_info(const char* path, uint32_t& width, uint32_t& height, uint32_t& components,
               uint32_t& format);
SPOTLIGHTS_IMAGE_API int image_info_memory(const void* data, size_t size, uint32_t& width, uint32_t& height,
                      uint32_t& components, uint32_t& format);

// The per-format loaders load_image calls, with its signature and results; each reads its
// own format only, whatever the suffix.
SPOTLIGHTS_IMAGE_API int load_tga(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
SPOTLIGHTS_IMAGE_API int load_pcx(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
SPOTLIGHTS_IMAGE_API int load_bmp(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
SPOTLIGHTS_IMAGE_API int load_jpeg(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
              uint32_t& components, uint32_t& format);
SPOTLIGHTS_IMAGE_API int load_png(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
SPOTLIGHTS_IMAGE_API int load_gif(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);
SPOTLIGHTS_IMAGE_API int load_dds(const char* path, unsigned char*& pixels, uint32_t& width, uint32_t& height,
             uint32_t& components, uint32_t& format);

// Bytes of one level of blocks: ceil(w / 4) x ceil(h / 4) blocks of 8 (IMAGE_DXT1, IMAGE_BC4,
// IMAGE_BC4_SIGNED) or 16 bytes (the other block kinds). 0 for any other kind. Exact for
// sides up to 2^31.
SPOTLIGHTS_IMAGE_API uint64_t dxt_level_bytes(uint32_t width, uint32_t height, uint32_t kind);

// Bytes of a plain chain from width x height down to 1 x 1, each side halved while above 1.
// A result above UINT32_MAX (sides far beyond IMAGE_MAX_SIDE) comes back as UINT32_MAX.
SPOTLIGHTS_IMAGE_API uint32_t mip_chain_size(uint32_t width, uint32_t height, uint32_t components);

// Replaces a DXT buffer (one level, or a chain with IMAGE_MIPMAPS) by plain pixels of
// every level present, its colours expanded by shifting only (BUFFER LAYOUT says how),
// sized mip_chain_size(width, height, components) even for one level (the bytes past
// level 0 are then zero). On IMAGE_OK the old buffer is freed and `format`
// keeps only its IMAGE_MIPMAPS bit. Refusals leave every argument untouched and set
// image_failure_reason(): IMAGE_UNSUPPORTED for a kind other than 1..3, components other
// than 3 or 4, a zero side, a side above image_max_side(), null pixels, or the result and
// the blocks, both held while decoding, above image_max_bytes() together (the blocks
// counted as BUFFER LAYOUT sizes them); IMAGE_DECODE_FAILED when the new buffer cannot be
// allocated.
SPOTLIGHTS_IMAGE_API int decompress_dxt(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                   uint32_t& components, uint32_t& format);

// Replaces a buffer of blocks of any kind, all its images (image_count(format)) with their
// chains, by plain pixels: each image mip_chain_size(width, height, components) bytes with
// IMAGE_MIPMAPS, else width x height x components. `components` stays what the kind
// decodes to (BC6H clamped to 0..1, as a default load gives it); 3 or 4 for DXT1. The format
// word keeps its chain, layer, cube-map and sRGB bits. Refusals leave every argument as it
// was: IMAGE_UNSUPPORTED for a plain buffer or an unknown kind, DXT components other than 3
// or 4, sides or a result beyond the calling thread's limits; IMAGE_DECODE_FAILED when the
// new buffer cannot be allocated.
SPOTLIGHTS_IMAGE_API int decompress_blocks(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                      uint32_t& components, uint32_t& format);

// Filters. Each takes a plain buffer and its sides by reference, builds its result in a new
// malloc buffer and frees the old one; a refusal or a failed allocation leaves the image
// exactly as it was.

// Writes output pixels for one window at `out` and returns how many it wrote.
// `window` holds (left + 1 + right) x (top + 1 + bottom) source pixels, top row first.
using FilterKernel = uint32_t (*)(unsigned char* out, const unsigned char* window, int32_t user);

enum : uint32_t {
    BORDER_CLAMP = 0,  // outside coordinates take the nearest edge pixel
    BORDER_WRAP = 1,   // outside coordinates wrap around to the other side
};

enum : uint32_t {
    RESIZE_NEAREST = 0,
    RESIZE_BILINEAR = 1,  // 8-bit fractions; the last row blends 1/256 of the row above
    RESIZE_CUBIC = 2,     // 7-bit fractions, cubic convolution with a = -1, clamped;
                          // positions outside the image repeat the edge pixel
};

// Calls `kernel` once per source pixel in row order and replaces the image by the
// newWidth x newHeight x newComponents bytes the kernels wrote. A kernel must not write
// past the output: calls stop once it is full, and output no kernel reached is zero.
// Borders other than BORDER_WRAP clamp. Nothing happens for a zero side or component count,
// a buffer above IMAGE_MAX_BYTES, or a failed allocation.
SPOTLIGHTS_IMAGE_API void filter_image(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                  uint32_t& components, FilterKernel kernel, uint32_t left, uint32_t top,
                  uint32_t right, uint32_t bottom, uint32_t border, uint32_t newWidth,
                  uint32_t newHeight, uint32_t newComponents, int32_t user);

// The normal-map maker: a kernel for a 3 x 3 window of a 1-component height map giving one
// 3-byte normal (x from the left-minus-right slope, y from upper-minus-lower, z up);
// returns 1. A flat window gives (127, 127, 255). `user` is ignored. Use it as
// filter_image(p, w, h, c, height_to_normal, 1, 1, 1, 1, BORDER_CLAMP, w, h, 3, 0).
SPOTLIGHTS_IMAGE_API uint32_t height_to_normal(unsigned char* out, const unsigned char* window, int32_t user);

// Replaces a 3- or 4-component image by its luminance (77 R + 151 G + 28 B + 128) >> 8,
// one component. IMAGE_TOO_FEW_COMPONENTS for 1 or 2 components, IMAGE_UNSUPPORTED for
// null pixels, IMAGE_DECODE_FAILED when the new buffer cannot be allocated; all leave the
// image untouched.
SPOTLIGHTS_IMAGE_API int convert_to_grey(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                    uint32_t& components);

// Resamples to newWidth x newHeight with the same components; first and last output rows
// and columns land on the first and last source ones. A new side of 1 samples source
// position 0. Modes other than RESIZE_NEAREST and RESIZE_CUBIC resample bilinearly.
// Nothing happens for a zero side or component count, a side above IMAGE_MAX_SIDE,
// a buffer above IMAGE_MAX_BYTES, or a failed allocation.
SPOTLIGHTS_IMAGE_API void resize_image(unsigned char*& pixels, uint32_t& width, uint32_t& height,
                  uint32_t& components, uint32_t newWidth, uint32_t newHeight, uint32_t mode);

// One image and its buffer, as the calls above hand them over: the out-parameters of a
// load in one value that frees the buffer. `pixels` is null when the value holds nothing;
// the fields read as BUFFER LAYOUT says. The value owns the buffer and frees it with
// std::free when it goes, unless release() handed it on; it moves and never copies. The
// calls above take its fields by reference and may replace the buffer, which the value
// then owns in turn:
//
//   ImageBuffer image;
//   if (load_image_ex("wall.png", ImageLoadOptions{}, image) == IMAGE_OK)
//       convert_to_grey(image.pixels, image.width, image.height, image.components);
struct ImageBuffer {
    unsigned char* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;
    uint32_t format = IMAGE_PLAIN;

    ImageBuffer() = default;
    // Takes over `buffer`, from malloc (or null): w x h pixels of c components, format f.
    ImageBuffer(unsigned char* buffer, uint32_t w, uint32_t h, uint32_t c,
                uint32_t f = IMAGE_PLAIN)
        : pixels(buffer), width(w), height(h), components(c), format(f)
    {
    }
    ~ImageBuffer() { std::free(pixels); }
    ImageBuffer(ImageBuffer&& other) noexcept
        : pixels(other.pixels), width(other.width), height(other.height),
          components(other.components), format(other.format)
    {
        other.pixels = nullptr;
    }
    ImageBuffer& operator=(ImageBuffer&& other) noexcept
    {
        if (this != &other) {
            std::free(pixels);
            pixels = other.pixels;
            width = other.width;
            height = other.height;
            components = other.components;
            format = other.format;
            other.pixels = nullptr;
        }
        return *this;
    }
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    // Bytes of the first level of a plain image: width x height x components samples.
    size_t level_bytes() const { return size_t(width) * height * components * image_sample_bytes(format); }
    // Hands the buffer to the caller, who frees it; the value holds nothing then.
    unsigned char* release()
    {
        unsigned char* p = pixels;
        pixels = nullptr;
        return p;
    }
};

// load_image_ex and load_image_memory into an ImageBuffer. On IMAGE_OK the value holds
// the load and what it held before is freed; any other result leaves it as it was.
inline int load_image_ex(const char* path, const ImageLoadOptions& options, ImageBuffer& image)
{
    ImageBuffer loaded;
    const int result = load_image_ex(path, options, loaded.pixels, loaded.width, loaded.height,
                                     loaded.components, loaded.format);
    if (result == IMAGE_OK) image = std::move(loaded);
    return result;
}
inline int load_image_memory(const void* data, size_t size, const ImageLoadOptions& options,
                             ImageBuffer& image)
{
    ImageBuffer loaded;
    const int result = load_image_memory(data, size, options, loaded.pixels, loaded.width,
                                         loaded.height, loaded.components, loaded.format);
    if (result == IMAGE_OK) image = std::move(loaded);
    return result;
}

// Every frame of an animated GIF, each the whole logical screen as it shows once that frame
// is drawn: the frames before it composed as their disposal methods say (none or keep: left
// as drawn; background: their rectangle cleared to transparent; previous: their rectangle
// put back as it was before them), a transparent index leaving what lies below.
// `pixels` holds `count` frames one after another, each width x height x components bytes
// laid out as BUFFER LAYOUT says: components is 4 when any image has a transparent index or
// is disposed to the background, 3 otherwise. Frame 0 is what load_gif gives (with alpha
// 255 added when components is 4): screen its image leaves uncovered shows the background
// colour, or is clear when the image has a transparent index. `delays` holds each frame's
// delay in hundredths of a second, as the file gives it (0 when it gives none);
// `loop_count` the NETSCAPE2.0 loop count (0: forever), or -1 when the file has none.
// The value owns both buffers and frees them with std::free; it moves and never copies.
struct ImageFrames {
    unsigned char* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;
    uint32_t count = 0;
    uint32_t* delays = nullptr;
    int32_t loop_count = -1;

    ImageFrames() = default;
    ~ImageFrames()
    {
        std::free(pixels);
        std::free(delays);
    }
    ImageFrames(ImageFrames&& other) noexcept { *this = std::move(other); }
    ImageFrames& operator=(ImageFrames&& other) noexcept
    {
        if (this != &other) {
            std::free(pixels);
            std::free(delays);
            pixels = other.pixels;
            width = other.width;
            height = other.height;
            components = other.components;
            count = other.count;
            delays = other.delays;
            loop_count = other.loop_count;
            other.pixels = nullptr;
            other.delays = nullptr;
            other.count = 0;
        }
        return *this;
    }
    ImageFrames(const ImageFrames&) = delete;
    ImageFrames& operator=(const ImageFrames&) = delete;

    // Bytes of one frame: width x height x components.
    size_t frame_bytes() const { return size_t(width) * height * components; }
    // Frame `index`, 0 to count - 1.
    const unsigned char* frame(uint32_t index) const { return pixels + frame_bytes() * index; }
};

// Loads every frame of a GIF file or of `size` bytes at `data`. Files are read as load_gif
// reads them, with the same refusals; the frames' bytes together (count x frame_bytes(),
// with the file and the decoder's memory) must fit image_max_bytes(), which is checked
// from the image headers before any frame is decoded or allocated. On IMAGE_OK `frames`
// holds the load and what it held before is freed; any other result leaves it as it was,
// with the reason in image_failure_reason() (a warning after a success when data ends
// early: the rest of that frame shows index 0).
SPOTLIGHTS_IMAGE_API int load_gif_frames(const char* path, ImageFrames& frames);
SPOTLIGHTS_IMAGE_API int load_gif_frames_memory(const void* data, size_t size, ImageFrames& frames);

// What a file says of its colours, read from its headers; no load ever applies it to the
// pixels. `srgb`: the file declares sRGB (a PNG sRGB chunk, a DDS DXGI format ending in
// _SRGB, or an ICC profile whose description names sRGB, from a PNG iCCP chunk or JPEG
// APP2 markers). `gamma`: a PNG gAMA chunk's value, the file's encoding exponent (0.45455
// for 1 / 2.2), when `has_gamma`. `has_icc_profile`: the file carries an ICC profile,
// whose bytes (inflated, the JPEG pieces joined) `icc_profile` holds when they were asked
// for, from malloc; null otherwise, or when they do not inflate. The value frees them.
struct ImageColour {
    bool srgb = false;
    bool has_gamma = false;
    double gamma = 0;
    bool has_icc_profile = false;
    unsigned char* icc_profile = nullptr;
    size_t icc_profile_size = 0;

    ImageColour() = default;
    ~ImageColour() { std::free(icc_profile); }
    ImageColour(ImageColour&& other) noexcept { *this = std::move(other); }
    ImageColour& operator=(ImageColour&& other) noexcept
    {
        if (this != &other) {
            std::free(icc_profile);
            srgb = other.srgb;
            has_gamma = other.has_gamma;
            gamma = other.gamma;
            has_icc_profile = other.has_icc_profile;
            icc_profile = other.icc_profile;
            icc_profile_size = other.icc_profile_size;
            other.icc_profile = nullptr;
            other.icc_profile_size = 0;
        }
        return *this;
    }
    ImageColour(const ImageColour&) = delete;
    ImageColour& operator=(const ImageColour&) = delete;
};

// The colour information of a file, or of `size` bytes at `data`, of any format this
// library reads (formats that say nothing give all false), from its headers; the
// profile's bytes only when `icc_profile` is true, within image_max_bytes(). On IMAGE_OK
// `colour` holds it and what it held before is freed; any other result (the refusals of
// image_info) leaves it as it was.
SPOTLIGHTS_IMAGE_API int image_colour_info(const char* path, bool icc_profile, ImageColour& colour);
SPOTLIGHTS_IMAGE_API int image_colour_info_memory(const void* data, size_t size, bool icc_profile,
                                                  ImageColour& colour);
