// Textures of 16-bit and float samples: their GL formats, their levels built at full
// precision, and the narrowing to bytes for what takes only 8-bit samples.
#pragma once

#include <spotlights/image.h>

#include <cstdint>
#include <string>

#include "texture/upload.h"

// How samples of a type and component count go to the driver.
struct DeepFormat {
    GLenum internalFormat = 0, pixelFormat = 0, type = 0;
    bool spread = false;  // 3 components go up as 4, alpha full
};

// `samples` is IMAGE_SAMPLES_16 or IMAGE_SAMPLES_FLOAT; redGreen gives the red and green
// forms of 1 and 2 components (core contexts), otherwise luminance; wide asks 32-bit
// floats of the driver instead of 16-bit ones.
DeepFormat deep_format(uint32_t samples, uint32_t components, bool redGreen, bool wide);

// Bytes held at once while the levels of a width x height image are made.
uint64_t deep_peak_bytes(uint32_t width, uint32_t height, uint32_t components, uint32_t samples,
                         bool spread, bool mipmaps);

// The image (plain, one level, at `samples`) as prepared levels: `pixels` is taken over,
// spread when the format says, and with mipmaps every smaller level is halved from the one
// above. False, with `pixels` still the caller's, when the limits or memory refuse.
bool prepare_deep(const TextureUploadGl& gl, unsigned char*& pixels, uint32_t width, uint32_t height,
                  uint32_t components, uint32_t samples, const DeepFormat& format, bool mipmaps,
                  PreparedTexture& out, std::string& reason);

// GL's next level of width x height texels of `components` uint16_t (rounded mean of
// 2x2) or float (mean of 2x2) samples, as halve_image does for bytes.
void halve_deep(void* dst, const void* src, uint32_t width, uint32_t height, uint32_t components,
                uint32_t samples);

// A plain 16-bit or float image to 8-bit samples in its own buffer: 16-bit v as the
// nearest of v * 255 / 65535, floats clamped to 0..1 and scaled by 255, rounded.
void narrow_to_bytes(ImageBuffer& image);
