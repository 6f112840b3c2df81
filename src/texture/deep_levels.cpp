// Levels of 16-bit and float textures, each halved from the full-precision level above
// it, so the driver rounds every sample once.
#include "texture/deep_levels.h"

#include <cstdlib>
#include <cstring>

#include "image/levels.h"
#include "image/limits.h"
#include "texture/texture_work.h"

namespace {

// Turns 16-bit and float images into GL-ready levels, or into bytes. deep_format comes first,
// since its spread flag decides both the memory estimate and the buffer layout in prepare_deep.
// That function checks the peak against the limit, puts all levels back to back in one allocation,
// and fills each smaller one through halve_deep from the level before it. Once it succeeds, the
// allocation belongs to the PreparedTexture. narrow_to_bytes is a separate route that rewrites an
// image in place.
struct FormatRow {
    GLenum internal16, internalHalf, internalFloat;  // luminance forms
    GLenum red16, redHalf, redFloat;                 // red and green forms
};

// Indexed by component count minus one. The last two rows repeat the same formats in both halves,
// so redGreen matters just for 1 and 2 components. The 3-component row names GL_RGBA16 for 16-bit
// samples to match the spread texels, while its float formats stay RGB.
const FormatRow FORMATS[4] = {
    {GL_LUMINANCE16, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB, GL_R16, GL_R16F, GL_R32F},
    {GL_LUMINANCE16_ALPHA16, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB, GL_RG16, GL_RG16F, GL_RG32F},
    {GL_RGBA16, GL_RGB16F, GL_RGB32F, GL_RGBA16, GL_RGB16F, GL_RGB32F},
    {GL_RGBA16, GL_RGBA16F, GL_RGBA32F, GL_RGBA16, GL_RGBA16F, GL_RGBA32F},
};

// N fixed lets the compiler unroll and vectorise the channels.
template <typename T, uint32_t N>
void halve_samples(T* __restrict dst, const T* __restrict src, uint32_t width, uint32_t height)
{
    const uint32_t components = N;
    // An odd size rounds down: width 5 gives 2 output texels made from source texels 0 to 3, and
    // the fifth is not read.
    const uint32_t outWidth = width > 1 ? width / 2 : 1;
    const uint32_t outHeight = height > 1 ? height / 2 : 1;
    const size_t stride = size_t(width) * components;
    // On a side of length 1 the offset is 0, so the same sample is read twice and dividing by four
    // still gives the right mean.
    const size_t dx = width > 1 ? components : 0;
    const size_t dy = height > 1 ? stride : 0;
    for (uint32_t j = 0; j < outHeight; ++j) {
        // Each row pair starts afresh from src, because with an odd width the running pointers
        // stop one texel short of the row's end.
        const T* a = src + size_t(j) * 2 * stride;
        const T* c = a + dy;
        for (uint32_t i = 0; i < outWidth; ++i, a += 2 * components, c += 2 * components) {
            for (uint32_t k = 0; k < components; ++k, ++dst) {
                // Adding 2 before the shift rounds to nearest: 1, 2, 2, 2 sum to 7, and 9 >> 2 is
                // 2. The largest sum, 4 * 65535 + 2, fits easily in 32 bits.
                if constexpr (sizeof(T) == 2) {
                    *dst = T((uint32_t(a[k]) + a[k + dx] + c[k] + c[k + dx] + 2) >> 2);
                } else {
                    // Summed in doubles, exactly, so the mean is rounded once.
                    *dst = float((double(a[k]) + a[k + dx] + c[k] + c[k + dx]) * 0.25);
                }
            }
        }
    }
}

uint64_t chain_bytes(uint32_t width, uint32_t height, uint32_t texelBytes, bool mipmaps)
{
    uint64_t bytes = 0;
    const uint32_t levels = mipmaps ? level_count(width, height) : 1;
    for (uint32_t l = 0; l < levels; ++l, width = next_level(width), height = next_level(height)) {
        // Widened before multiplying, since 32768 x 32768 texels of 8 bytes already exceed 32
        // bits.
        bytes += uint64_t(width) * height * texelBytes;
    }
    return bytes;
}

} // namespace

DeepFormat deep_format(uint32_t samples, uint32_t components, bool redGreen, bool wide)
{
    // A count outside 1 to 4 is treated as 4, which keeps the row index inside FORMATS.
    const uint32_t c = components >= 1 && components <= 4 ? components : 4;
    const FormatRow& row = FORMATS[c - 1];
    DeepFormat f;
    // Deep samples are never the demo's DU/DV maps.
    f.pixelFormat = pixel_format_for(c, false, redGreen);
    // wide has no effect on 16-bit samples; it chooses between half and full floats below.
    if (samples == IMAGE_SAMPLES_16) {
        f.internalFormat = redGreen ? row.red16 : row.internal16;
        f.type = GL_UNSIGNED_SHORT;
        // As with bytes: the driver keeps RGB in four samples, so the upload is a copy.
        f.spread = components == 3;
        if (f.spread) f.pixelFormat = GL_RGBA;
    } else {
        f.internalFormat = wide ? (redGreen ? row.redFloat : row.internalFloat)
                                : (redGreen ? row.redHalf : row.internalHalf);
        f.type = GL_FLOAT;
    }
    return f;
}

uint64_t deep_peak_bytes(uint32_t width, uint32_t height, uint32_t components, uint32_t samples,
                         bool spread, bool mipmaps)
{
    const uint32_t sampleBytes = samples == IMAGE_SAMPLES_16 ? 2 : 4;
    const uint64_t level0 = uint64_t(width) * height * components * sampleBytes;
    // The 3-component source stays allocated while the 4-component chain is filled, so both count.
    // A 2 x 2 16-bit image without mipmaps needs 24 + 32 = 56 bytes.
    if (spread) return level0 + chain_bytes(width, height, 4 * sampleBytes, mipmaps);
    return chain_bytes(width, height, components * sampleBytes, mipmaps);
}

void halve_deep(void* dst, const void* src, uint32_t width, uint32_t height, uint32_t components,
                uint32_t samples)
{
    using Halve16 = void (*)(uint16_t*, const uint16_t*, uint32_t, uint32_t);
    using HalveFloat = void (*)(float*, const float*, uint32_t, uint32_t);
    // These tables turn the run-time component count into the template argument, so the choice is
    // made once per level and not per texel.
    static const Halve16 BY_COMPONENTS_16[4] = {halve_samples<uint16_t, 1>, halve_samples<uint16_t, 2>,
                                               halve_samples<uint16_t, 3>, halve_samples<uint16_t, 4>};
    static const HalveFloat BY_COMPONENTS_FLOAT[4] = {halve_samples<float, 1>, halve_samples<float, 2>,
                                                     halve_samples<float, 3>, halve_samples<float, 4>};
    // dst is left unwritten for such a count.
    if (components < 1 || components > 4) return;
    if (samples == IMAGE_SAMPLES_16) {
        BY_COMPONENTS_16[components - 1](static_cast<uint16_t*>(dst), static_cast<const uint16_t*>(src), width,
                                         height);
    } else {
        BY_COMPONENTS_FLOAT[components - 1](static_cast<float*>(dst), static_cast<const float*>(src), width,
                                            height);
    }
}

bool prepare_deep(const TextureUploadGl& gl, unsigned char*& pixels, uint32_t width, uint32_t height,
                  uint32_t components, uint32_t samples, const DeepFormat& format, bool mipmaps,
                  PreparedTexture& out, std::string& reason)
{
    const uint64_t peak = deep_peak_bytes(width, height, components, samples, format.spread, mipmaps);
    // heldBytes is added to the peak, so memory the caller already holds counts against the same
    // limit.
    if (!image_bytes_allowed(peak, gl.heldBytes)) {
        reason = "texture: needs " + decimal(peak + gl.heldBytes) + " bytes, above the limit of " +
                 decimal(image_max_bytes());
        return false;
    }
    // From here sizes follow the texel as uploaded, which has 4 components when spread, whatever
    // the source had.
    const uint32_t sampleBytes = samples == IMAGE_SAMPLES_16 ? 2 : 4;
    const uint32_t texelComponents = format.spread ? 4 : components;
    const uint32_t texelBytes = texelComponents * sampleBytes;
    const uint64_t total = chain_bytes(width, height, texelBytes, mipmaps);
    // Spread texels go to a buffer of their own; otherwise the levels follow level 0 in
    // its own buffer, grown.
    unsigned char* chain = static_cast<unsigned char*>(
        format.spread ? std::malloc(size_t(total)) : mipmaps ? std::realloc(pixels, size_t(total)) : pixels);
    // A failed realloc leaves the old block intact, and its result went to chain, not pixels, so
    // the caller can still use and free the original.
    if (!chain) {
        reason = "out of memory";
        return false;
    }
    // The 16-bit casts rely on deep_format setting spread for 16-bit samples alone. Alpha 65535 is
    // full opacity and survives halving: (4 * 65535 + 2) >> 2 is 65535 again.
    if (format.spread) {
        const uint16_t* src = reinterpret_cast<const uint16_t*>(pixels);
        uint16_t* dst = reinterpret_cast<uint16_t*>(chain);
        for (size_t i = 0, n = size_t(width) * height; i < n; ++i, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 65535;
        }
        // Freed after the copy has read it; no step beyond this point can fail. pixels must come
        // from malloc, as free and realloc are applied to it.
        std::free(pixels);
    }
    // Clearing the caller's pointer marks the handover. Without it the caller could free a block
    // that out now owns, or one already released.
    pixels = nullptr;
    // The level pointers set below all point into this one block, so they must not be freed
    // separately.
    out.owned[0] = chain;
    out.width = width;
    out.height = height;
    // full is the length of the complete chain even when count is 1 because mipmaps are off.
    out.full = level_count(width, height);
    out.mipmapping = mipmaps;
    out.internalFormat = format.internalFormat;
    out.pixelFormat = format.pixelFormat;
    out.pixelType = format.type;
    out.count = mipmaps ? out.full : 1;
    unsigned char* at = chain;
    // Walks the sizes in the same order as chain_bytes and without padding, so the last level ends
    // exactly at total. Level l - 1 must be complete before level l is halved from it.
    for (uint32_t l = 0, w = width, h = height; l < out.count; ++l, w = next_level(w), h = next_level(h)) {
        const size_t bytes = size_t(w) * h * texelBytes;
        out.levels[l] = {w, h, at, bytes};
        if (l > 0) {
            const PreparedLevel& above = out.levels[l - 1];
            halve_deep(at, above.texels, above.width, above.height, texelComponents, samples);
        }
        at += bytes;
    }
    return true;
}

void narrow_to_bytes(ImageBuffer& image)
{
    const uint32_t samples = image_samples(image.format);
    const size_t count = size_t(image.width) * image.height * image.components;
    unsigned char* out = image.pixels;
    // Each byte lands at or before the sample it comes from, so the buffer is reused.
    if (samples == IMAGE_SAMPLES_16) {
        for (size_t i = 0; i < count; ++i) {
            uint16_t v;
            // memcpy reads the sample without depending on the alignment of the byte buffer, and
            // takes it whole before out[i] may overwrite its first byte.
            std::memcpy(&v, image.pixels + 2 * i, 2);
            // Adding 32767 rounds to nearest: 128 becomes 0 and 129 becomes 1.
            out[i] = (unsigned char)((uint32_t(v) * 255 + 32767) / 65535);
        }
    } else if (samples == IMAGE_SAMPLES_FLOAT) {
        for (size_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, image.pixels + 4 * i, 4);
            // Comparing before converting keeps the cast in range: 0.5 gives 128, infinity gives
            // 255, and a NaN fails both tests and gives 0.
            out[i] = v >= 1.0f ? 255 : v > 0.0f ? (unsigned char)(v * 255.0f + 0.5f) : 0;
        }
    }
    // With the sample bits cleared the format describes bytes, matching the new contents. The
    // buffer keeps its old, larger allocation.
    image.format &= ~uint32_t(IMAGE_SAMPLE_BITS);
}
