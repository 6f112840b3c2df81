// Sample types beyond 8 bits for every loader: decoders that read deeper data (16-bit PNG,
// HDR) deliver it themselves, and everything else is widened here from the 8-bit result,
// so a caller who asks for 16 bits or floats gets them from every format.
#include "image/samples.h"

#include "image/failure.h"
#include <spotlights/image.h>
#include "image/limits.h"

#include <cstdlib>
#include <cstring>

namespace {

// Opaque alpha in T's own scale, told apart by size alone: 1 for a 4-byte type, 65535 for a 2-byte
// type, 255 for bytes.
template <class T>
constexpr T full_alpha()
{
    if constexpr (sizeof(T) == 4) return T(1);
    else if constexpr (sizeof(T) == 2) return T(65535);
    else return T(255);
}

// Luma by integer weights summing to 256, as stb_image converts.
template <class T>
T luma(const T* p)
{
    // Floats are not clamped. In the integer branch the shift rounds down, so 8-bit pure red gives
    // 77 * 255 = 19635, >> 8 = 76. White at 16 bits sums to 65535 * 256, which fits 32 bits and
    // comes back as exactly 65535.
    if constexpr (sizeof(T) == 4) return T((77.0 * p[0] + 150.0 * p[1] + 29.0 * p[2]) / 256.0);
    else return T((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
}

// Both counts must be 1 to 4, and dst must not overlap src, since a pixel may grow.
template <class T>
void convert_pixels(T* dst, uint32_t to, const T* src, uint32_t from, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i, src += from, dst += to) {
        const bool grey = from <= 2;
        // Even counts carry alpha as their last sample: index 1 after grey, index 3 after RGB.
        const T alpha = (from == 2 || from == 4) ? src[from - 1] : full_alpha<T>();
        if (to <= 2) {
            dst[0] = grey ? src[0] : luma(src);
            if (to == 2) dst[1] = alpha;
            continue;
        }
        dst[0] = src[0];
        dst[1] = grey ? src[0] : src[1];
        dst[2] = grey ? src[0] : src[2];
        if (to == 4) dst[3] = alpha;
    }
}

}  // namespace

uint64_t pixel_count(uint32_t width, uint32_t height, uint32_t format)
{
    // Widened before multiplying, as 65536 by 65536 would wrap to 0 in 32 bits. The chain size is
    // asked for at one component, so it counts pixels.
    return ((format & IMAGE_MIPMAPS) ? uint64_t(mip_chain_size(width, height, 1)) : uint64_t(width) * height) *
           image_count(format);
}

int decompress_any_blocks(unsigned char*& pixels, uint32_t& width, uint32_t& height, uint32_t& components,
                          uint32_t& format)
{
    const uint32_t kind = image_kind(format);
    if (kind == IMAGE_PLAIN) return IMAGE_OK;
    // The range test relies on the DXT kinds having consecutive values.
    const bool oneDxtImage = kind >= IMAGE_DXT1 && kind <= IMAGE_DXT5 && image_count(format) == 1;
    return oneDxtImage ? decompress_dxt(pixels, width, height, components, format)
                       : decompress_blocks(pixels, width, height, components, format);
}

int components_refusal(uint64_t bytes, uint32_t wanted)
{
    return image_fail(IMAGE_UNSUPPORTED, "%llu bytes with %u components, above the limit of %llu",
                      static_cast<unsigned long long>(bytes), wanted,
                      static_cast<unsigned long long>(image_max_bytes()));
}

int replace_components(uint32_t wanted, unsigned char*& pixels, uint32_t& components, uint64_t count,
                       uint32_t sampleBytes)
{
    // The new buffer is filled before the old one is freed, so running out of memory leaves pixels
    // and components untouched. The old buffer must come from malloc, as free releases it.
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(count * wanted * sampleBytes)));
    if (!out) return image_fail(IMAGE_DECODE_FAILED, "out of memory converting to %u components", wanted);
    if (sampleBytes == 4)
        convert_pixels(reinterpret_cast<float*>(out), wanted, reinterpret_cast<const float*>(pixels), components, count);
    else if (sampleBytes == 2)
        convert_pixels(reinterpret_cast<uint16_t*>(out), wanted, reinterpret_cast<const uint16_t*>(pixels), components,
                       count);
    else
        convert_pixels(out, wanted, pixels, components, count);
    std::free(pixels);
    pixels = out;
    components = wanted;
    return IMAGE_OK;
}

int convert_wide_components(uint32_t wanted, unsigned char*& pixels, uint32_t width, uint32_t height,
                            uint32_t& components, uint32_t format)
{
    // A wanted count of 0 keeps the components the image has.
    if (wanted == 0 || wanted == components) return IMAGE_OK;
    const uint64_t count = pixel_count(width, height, format);
    const uint32_t size = image_sample_bytes(format);
    const uint64_t bytes = count * wanted * size;
    // The limit check gets the new size and the present one: 100 by 100 RGB at 16 bits going to
    // RGBA passes 80000 and 60000.
    if (!image_bytes_allowed(bytes, count * components * size)) return components_refusal(bytes, wanted);
    return replace_components(wanted, pixels, components, count, size);
}

int widen_samples(uint32_t wanted, unsigned char*& pixels, uint32_t& width, uint32_t& height,
                  uint32_t& components, uint32_t& format)
{
    if (wanted == IMAGE_SAMPLES_8 || image_samples(format) == wanted) return IMAGE_OK;
    // Decompression may change the size, components and format, so the sample counts below are
    // taken only after it. A later failure leaves the image decompressed but not widened.
    const int result = decompress_any_blocks(pixels, width, height, components, format);
    if (result != IMAGE_OK) return result;
    const uint64_t samples = pixel_count(width, height, format) * components;
    const uint32_t from = image_sample_bytes(format);
    const uint32_t to = wanted == IMAGE_SAMPLES_16 ? 2 : 4;
    if (!image_bytes_allowed(samples * to, samples * from))
        return image_fail(IMAGE_UNSUPPORTED, "%llu bytes at %u bytes a sample, above the limit of %llu",
                          static_cast<unsigned long long>(samples * to), to,
                          static_cast<unsigned long long>(image_max_bytes()));
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size_t(samples * to)));
    if (!out) return image_fail(IMAGE_DECODE_FAILED, "out of memory widening to %u bytes a sample", to);
    if (to == 2) {
        uint16_t* dst = reinterpret_cast<uint16_t*>(out);
        // Times 257 repeats the byte in both halves, so 0 stays 0, 128 becomes 32896 and 255
        // becomes 65535.
        for (uint64_t i = 0; i < samples; ++i) dst[i] = uint16_t(pixels[i] * 257u);
    } else if (from == 1) {
        float* dst = reinterpret_cast<float*>(out);
        // Divided in double and then rounded to float, so 255 gives exactly 1, matching the full
        // alpha for floats.
        for (uint64_t i = 0; i < samples; ++i) dst[i] = float(pixels[i] / 255.0);
    } else {
        const uint16_t* src = reinterpret_cast<const uint16_t*>(pixels);
        float* dst = reinterpret_cast<float*>(out);
        for (uint64_t i = 0; i < samples; ++i) dst[i] = float(src[i] / 65535.0);
    }
    std::free(pixels);
    pixels = out;
    // Only the sample bits change; the mipmap flag and the image count stay, so pixel_count still
    // fits the new buffer.
    format = (format & ~IMAGE_SAMPLE_BITS) | wanted;
    return IMAGE_OK;
}
