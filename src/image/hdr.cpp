// Radiance HDR loader (.hdr, "#?RADIANCE" or "#?RGBE"): RGBE pixels, flat, in the old
// run-length form (a 1,1,1 pixel repeats the one before it) or in the per-channel
// run-length scanlines, in any of the eight orientations the resolution line can name.
//
// Floats are the linear values mantissa x 2^(exponent - 136), 0 for exponent 0, as
// stb_image gives them. 8-bit samples are those floats raised to 1/2.2, scaled by 255 and
// clamped, computed in float exactly as stb_image's stbi_load does for HDR files, so a
// default load matches it byte for byte; 16-bit samples are the same curve on 0 to 65535.
// The pixels are decoded a scanline at a time straight into their place in the output;
// nothing else is held besides the file. Data that ends early leaves the rest black with a
// warning; a run that overflows its scanline is damage that fails the load.
#include "image/hdr.h"

#include "image/decode.h"
#include "image/failure.h"
#include <spotlights/image.h>
#include "image/limits.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Header lines longer than this are not a Radiance header.
constexpr size_t LONGEST_LINE = 4096;

// The next line of the header from `at` on, without its '\n'; false at the end of the data
// or for a line longer than LONGEST_LINE.
bool next_line(const ByteReader& in, size_t& at, const char*& text, size_t& length)
{
    const size_t left = in.left(at);
    const size_t window = left < LONGEST_LINE + 1 ? left : LONGEST_LINE + 1;
    const void* end = window ? std::memchr(in.data + at, '\n', window) : nullptr;
    if (!end) return false;
    text = reinterpret_cast<const char*>(in.data + at);
    length = size_t(static_cast<const unsigned char*>(end) - (in.data + at));
    at += length + 1;
    return true;
}

bool line_is(const char* text, size_t length, const char* word)
{
    const size_t n = std::strlen(word);
    return length == n && std::memcmp(text, word, n) == 0;
}

// Reads "[+-][XY] N" from the resolution line; false when it is not there.
bool read_axis(const char*& p, const char* end, char& sign, char& axis, uint64_t& count)
{
    while (p < end && *p == ' ') ++p;
    if (end - p < 2 || (p[0] != '+' && p[0] != '-') || (p[1] != 'X' && p[1] != 'Y')) return false;
    sign = p[0];
    axis = p[1];
    p += 2;
    while (p < end && *p == ' ') ++p;
    if (p == end || *p < '0' || *p > '9') return false;
    count = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        count = count * 10 + uint64_t(*p - '0');
        if (count > UINT32_MAX) return false;
    }
    return true;
}

// One linear float of a mantissa and its shared exponent.
inline float rgbe_float(uint32_t mantissa, uint32_t exponent)
{
    return exponent ? float(double(mantissa) * std::ldexp(1.0, int(exponent) - 136)) : 0.0f;
}

// stb_image's conversion of an HDR float to 8 bits, operation for operation in float.
inline uint8_t float_to_8(float v)
{
    float z = float(std::pow(double(v), double(1.0f / 2.2f))) * 255 + 0.5f;
    if (z < 0) z = 0;
    if (z > 255) z = 255;
    return uint8_t(int(z));
}

inline uint16_t float_to_16(float v)
{
    double z = std::pow(double(v), 1.0 / 2.2) * 65535.0 + 0.5;
    if (!(z > 0)) z = 0;
    if (z > 65535) z = 65535;
    return uint16_t(z);
}

// Writes the scanlines' pixels as samples of type T; the curve for the integer types is
// computed once per exponent a file uses.
template <class T>
class SampleWriter {
public:
    void put(T* out, const uint8_t* rgbe)
    {
        const uint32_t e = rgbe[3];
        if constexpr (sizeof(T) == 4) {
            // Mantissas of 8 bits times a power of two: exact in float.
            const float scale = m_scale[e];
            out[0] = float(rgbe[0]) * scale;
            out[1] = float(rgbe[1]) * scale;
            out[2] = float(rgbe[2]) * scale;
        } else {
            const T* curve = curve_of(e);
            out[0] = curve[rgbe[0]];
            out[1] = curve[rgbe[1]];
            out[2] = curve[rgbe[2]];
        }
    }

    SampleWriter()
    {
        if constexpr (sizeof(T) == 4)
            for (uint32_t e = 0; e < 256; ++e) m_scale[e] = rgbe_float(1, e);
    }

private:
    const T* curve_of(uint32_t e)
    {
        if (!m_made[e]) {
            for (uint32_t m = 0; m < 256; ++m) {
                const float v = rgbe_float(m, e);
                if constexpr (sizeof(T) == 1) m_curve[e][m] = float_to_8(v);
                else m_curve[e][m] = float_to_16(v);
            }
            m_made[e] = true;
        }
        return m_curve[e];
    }

    float m_scale[256] = {};
    bool m_made[256] = {};
    T m_curve[sizeof(T) == 4 ? 1 : 256][256];
};

enum class Scanline { OK, ENDED, DAMAGED };

// Decodes one scanline of `length` RGBE pixels into `line` from the cursor.
Scanline read_scanline(ByteCursor& in, uint8_t* line, uint32_t length)
{
    uint8_t first[4];
    if (in.read(first, 4) < 4) return Scanline::ENDED;
    const bool runs = length >= 8 && length <= 0x7fff && first[0] == 2 && first[1] == 2 && !(first[2] & 0x80);
    if (runs) {
        if ((uint32_t(first[2]) << 8 | first[3]) != length) return Scanline::DAMAGED;
        const ByteReader& b = in.bytes;
        for (uint32_t channel = 0; channel < 4; ++channel) {
            uint8_t* p = line + channel;
            for (uint32_t x = 0; x < length;) {
                if (in.at >= b.size) return Scanline::ENDED;
                uint32_t count = b.data[in.at++];
                if (count > 128) {
                    count -= 128;
                    if (count > length - x) return Scanline::DAMAGED;
                    if (in.at >= b.size) return Scanline::ENDED;
                    const uint8_t value = b.data[in.at++];
                    for (uint32_t k = 0; k < count; ++k, p += 4) *p = value;
                } else {
                    if (count == 0 || count > length - x) return Scanline::DAMAGED;
                    if (b.left(in.at) < count) return Scanline::ENDED;
                    const uint8_t* src = b.data + in.at;
                    for (uint32_t k = 0; k < count; ++k, p += 4) *p = src[k];
                    in.at += count;
                }
                x += count;
            }
        }
        return Scanline::OK;
    }
    // Flat pixels; a 1,1,1 pixel repeats the one before it, its fourth byte shifted left 8
    // more bits for each such pixel in a row.
    std::memcpy(line, first, 4);
    uint32_t x = 0, shift = 0;
    for (;;) {
        const uint8_t* pixel = line + size_t(x) * 4;
        if (pixel[0] == 1 && pixel[1] == 1 && pixel[2] == 1) {
            if (x == 0 || shift > 24) return Scanline::DAMAGED;
            const uint64_t count = uint64_t(pixel[3]) << shift;
            if (count > length - x) return Scanline::DAMAGED;
            for (uint64_t k = 0; k < count; ++k) std::memcpy(line + (size_t(x) + k) * 4, line + (size_t(x) - 1) * 4, 4);
            x += uint32_t(count);
            shift += 8;
        } else {
            ++x;
            shift = 0;
        }
        if (x >= length) return Scanline::OK;
        if (in.read(line + size_t(x) * 4, 4) < 4) return Scanline::ENDED;
    }
}

template <class T>
int decode_pixels(const HdrHeader& header, ByteCursor& in, T* out, uint8_t* line)
{
    SampleWriter<T>* writer = new (std::nothrow) SampleWriter<T>;
    if (!writer) return image_fail(IMAGE_DECODE_FAILED, "HDR: out of memory");
    // Where scanline s, pixel i goes: out + start(s) + i * step (in samples).
    const int64_t width = header.width;
    const int64_t rowStep = header.yMajor ? width * 3 : 3;
    const int64_t pixelStep = header.yMajor ? 3 : width * 3;
    const int64_t lines = header.scanlines, length = header.scanlineLength;
    int result = IMAGE_OK;
    for (int64_t s = 0; s < lines; ++s) {
        const Scanline got = read_scanline(in, line, uint32_t(length));
        if (got == Scanline::DAMAGED) {
            result = image_fail(IMAGE_DECODE_FAILED, "HDR: damaged run-length data in scanline %lld of %lld",
                                static_cast<long long>(s + 1), static_cast<long long>(lines));
            break;
        }
        if (got == Scanline::ENDED) {
            image_warn("HDR: data ends in scanline %lld of %lld; the rest is black",
                       static_cast<long long>(s + 1), static_cast<long long>(lines));
            break;
        }
        const int64_t slow = header.slowIncreasing ? s : lines - 1 - s;
        const int64_t fastFirst = header.fastIncreasing ? 0 : length - 1;
        const int64_t step = header.fastIncreasing ? pixelStep : -pixelStep;
        T* p = out + slow * rowStep + fastFirst * pixelStep;
        for (int64_t i = 0; i < length; ++i, p += step) writer->put(p, line + i * 4);
    }
    delete writer;
    return result;
}

}  // namespace

int hdr_read_header(const ByteReader& in, HdrHeader& header)
{
    size_t at = 0;
    const char* text = nullptr;
    size_t length = 0;
    if (!next_line(in, at, text, length) ||
        !(line_is(text, length, "#?RADIANCE") || line_is(text, length, "#?RGBE")))
        return image_fail_start("HDR: not a Radiance file", in.data, in.size);
    for (;;) {
        if (!next_line(in, at, text, length))
            return image_fail(IMAGE_UNSUPPORTED, "HDR: header without its end (an empty line)");
        if (length == 0) break;
        static const char FORMAT[] = "FORMAT=";
        if (length >= sizeof FORMAT - 1 && std::memcmp(text, FORMAT, sizeof FORMAT - 1) == 0 &&
            !line_is(text, length, "FORMAT=32-bit_rle_rgbe"))
            return image_fail(IMAGE_UNSUPPORTED, "HDR: pixels of %.*s are not read", int(length - 7), text + 7);
    }
    if (!next_line(in, at, text, length))
        return image_fail(IMAGE_UNSUPPORTED, "HDR: no resolution line");
    const char* p = text;
    const char* end = text + length;
    char slowSign, slowAxis, fastSign, fastAxis;
    uint64_t slowCount, fastCount;
    if (!read_axis(p, end, slowSign, slowAxis, slowCount) || !read_axis(p, end, fastSign, fastAxis, fastCount) ||
        slowAxis == fastAxis)
        return image_fail(IMAGE_UNSUPPORTED, "HDR: resolution line \"%.*s\" not understood",
                          int(length < 64 ? length : 64), text);
    header.yMajor = slowAxis == 'Y';
    header.scanlines = uint32_t(slowCount);
    header.scanlineLength = uint32_t(fastCount);
    header.width = uint32_t(header.yMajor ? fastCount : slowCount);
    header.height = uint32_t(header.yMajor ? slowCount : fastCount);
    // Pictures run top to bottom and left to right; Radiance's Y axis points up.
    header.slowIncreasing = header.yMajor ? slowSign == '-' : slowSign == '+';
    header.fastIncreasing = header.yMajor ? fastSign == '+' : fastSign == '-';
    header.dataAt = at;
    return IMAGE_OK;
}

int decode_hdr_samples(const ImageInput& input, uint32_t sampleBytes, unsigned char*& pixels,
                       uint32_t& width, uint32_t& height, uint32_t& components)
{
    HdrHeader header;
    const int read = hdr_read_header(input.bytes, header);
    if (read != IMAGE_OK) return read;
    width = header.width;
    height = header.height;
    components = 3;
    const uint64_t line = uint64_t(header.scanlineLength) * 4;
    const uint64_t fileBytes = input.file ? input.file->size() : input.bytes.size;
    if (!image_size_allowed(width, height, 3 * sampleBytes, fileBytes + line))
        return image_size_refusal("HDR", width, height, 3 * sampleBytes, fileBytes + line);
    if (input.infoOnly) return IMAGE_OK;

    const size_t bytes = size_t(width) * height * 3 * sampleBytes;
    // From calloc: what the data never reaches is black, and costs nothing until written.
    unsigned char* out = static_cast<unsigned char*>(std::calloc(bytes, 1));
    uint8_t* scanline = static_cast<uint8_t*>(std::malloc(size_t(line)));
    if (!out || !scanline) {
        std::free(out);
        std::free(scanline);
        return image_fail(IMAGE_DECODE_FAILED, "HDR: out of memory for %zu bytes", bytes);
    }
    ByteCursor in{input.bytes, header.dataAt};
    int result;
    if (sampleBytes == 4) result = decode_pixels(header, in, reinterpret_cast<float*>(out), scanline);
    else if (sampleBytes == 2) result = decode_pixels(header, in, reinterpret_cast<uint16_t*>(out), scanline);
    else result = decode_pixels(header, in, out, scanline);
    std::free(scanline);
    if (result != IMAGE_OK) {
        std::free(out);
        return result;
    }
    pixels = out;
    return IMAGE_OK;
}

int decode_hdr(const ImageInput& input, unsigned char*& pixels, uint32_t& width, uint32_t& height,
               uint32_t& components, uint32_t& format)
{
    format = input.samples;
    const uint32_t bytes = input.samples == IMAGE_SAMPLES_16 ? 2 : input.samples == IMAGE_SAMPLES_FLOAT ? 4 : 1;
    return decode_hdr_samples(input, bytes, pixels, width, height, components);
}
