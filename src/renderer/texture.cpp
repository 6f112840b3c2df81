// Texture objects: loading, the spot and attenuation generators, the normal-map
// conversion, and the upload, bind and release of each kind.
//
// Generator arithmetic is single precision where the values are stored and double
// in between, so the key texels are the same on every compiler.
#include "renderer/texture.h"

#include <cmath>
#include <cstdlib>

#include "image/filters.h"
#include <spotlights/image.h>
#include "core/vector3.h"

// --- Texture ------------------------------------------------------------------

Texture::~Texture() { FreePixels(); }

// Resetting the pointer makes a second call harmless, since free accepts null. It also keeps
// m_pixels usable as the only sign that pixels are held.
void Texture::FreePixels()
{
    std::free(m_pixels);
    m_pixels = nullptr;
}

bool Texture::Release()
{
    // The stored name is signed so that it can hold TEXTURE_NO_NAME; real names are cast back to
    // GLuint. Resetting it makes a repeated call do nothing and lets a later upload generate a
    // fresh name.
    if (m_name != TEXTURE_NO_NAME) {
        GLuint name = GLuint(m_name);
        glDeleteTextures(1, &name);
        m_name = TEXTURE_NO_NAME;
    }
    return true;
}

bool Texture::Bind()
{
    if (m_name == TEXTURE_NO_NAME) return false;
    glBindTexture(m_target, GLuint(m_name));
    return true;
}

bool Texture::Unbind() { return true; }

void Texture::SetFilter(GLenum minFilter)
{
    m_minFilter = minFilter;
    m_magFilter = (minFilter == GL_NEAREST || minFilter == GL_NEAREST_MIPMAP_LINEAR) ? GL_NEAREST
                                                                                    : GL_LINEAR;
}

void Texture::SetWrap(GLenum wrapS, GLenum wrapT, GLenum wrapR)
{
    m_wrapS = wrapS;
    m_wrapT = wrapT;
    m_wrapR = wrapR;
}

void Texture::SetInternalFormat(GLenum format) { m_internalFormat = format; }

namespace {

// Generates a name on first upload and binds it with the stored parameters.
void bind_for_upload(int32_t& name, GLenum target, const Texture& t, bool withWrapR)
{
    // A texture uploaded again keeps its name, so its contents are replaced and no second GL
    // object is made. The binding lands on whichever unit is active and stays there afterwards.
    if (name == TEXTURE_NO_NAME) {
        GLuint generated = 0;
        glGenTextures(1, &generated);
        name = int32_t(generated);
    }
    glBindTexture(target, GLuint(name));
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(t.m_minFilter));
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GLint(t.m_magFilter));
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GLint(t.m_wrapS));
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GLint(t.m_wrapT));
    if (withWrapR) glTexParameteri(target, GL_TEXTURE_WRAP_R, GLint(t.m_wrapR));
}

} // namespace

// --- Texture2D ----------------------------------------------------------------

Texture2D::Texture2D() : Texture(GL_TEXTURE_2D) {}


// The loader fills locals, so the fields change only on success. After a failure m_pixels is null
// while the size fields keep their earlier values; test the pointer, not the size.
bool Texture2D::Load(const char* path)
{
    FreePixels();
    unsigned char* pixels = nullptr;
    uint32_t width = 0, height = 0, components = 0, format = IMAGE_PLAIN;
    if (!path || load_image(path, pixels, width, height, components, format) != IMAGE_OK) {
        return false;
    }
    m_pixels = pixels;
    m_width = width;
    m_height = height;
    m_depth = 1;
    m_components = components;
    m_format = format;
    return true;
}

// The held buffer is freed first, so the caller must not pass that same buffer back in.
void Texture2D::SetPixels(unsigned char* pixels, uint32_t width, uint32_t height,
                          uint32_t components)
{
    FreePixels();
    m_pixels = pixels;
    m_width = width;
    m_height = height;
    m_depth = 1;
    m_components = components;
}

bool Texture2D::MakeSpot(uint32_t size)
{
    FreePixels();
    if (size == 0 || size > IMAGE_MAX_SIDE) return false;
    unsigned char* spot = static_cast<unsigned char*>(std::malloc(size_t(size) * size));
    if (!spot) return false;

    m_components = 1;
    m_depth = 1;
    m_width = size;
    m_height = size;
    m_wrapS = GL_CLAMP_TO_EDGE;
    m_wrapT = GL_CLAMP_TO_EDGE;
    m_internalFormat = GL_LUMINANCE;

    // cos^2 of the radius, zero from radius 0.25 on; 6.2831855 is 2 pi as a float.
    const float a = float(4.0 * size - 2.0);
    const double twoPi = double(6.2831855f);
    // A signed size lets 2 * c - n + 1 go negative left of the centre. With size 4, a is 14 and u
    // runs -3/14, -1/14, 1/14, 3/14, symmetric about the middle.
    const int32_t n = int32_t(size);
    unsigned char* out = spot;
    for (int32_t r = 0; r < n; ++r) {
        const float v = float(double(2 * r - n + 1) / a);
        for (int32_t c = 0; c < n; ++c) {
            const float u = float(double(2 * c - n + 1) / a);
            // With size 4, a centre texel has radius 0.101 and cosine 0.805, which stores 165; a
            // corner has radius 0.303 and a negative cosine, which stores 0. Radii stay below
            // 0.36, so the cosine never turns positive again.
            const float d = float(std::cos(twoPi * std::sqrt(double(u) * u + double(v) * v)));
            *out++ = d >= 0.0f ? (unsigned char)(255.0 * d * d) : 0;
        }
    }
    m_pixels = spot;
    return true;
}

// Must run between getting the pixels and Upload(), which frees them. The flag is set only after a
// successful conversion and is handed on to upload_texture.
bool Texture2D::MakeNormalMap()
{
    if (!height_map_to_normals(m_pixels, m_width, m_height, m_components, m_format)) return false;
    m_flags |= TEXTURE_NORMAL_MAP;
    return true;
}

bool Texture2D::Upload()
{
    if (!m_pixels) return false;
    bind_for_upload(m_name, GL_TEXTURE_2D, *this, false);
    upload_texture(GL_TEXTURE_2D, m_pixels, m_width, m_height, m_components, m_format,
                   m_internalFormat, m_minFilter, m_flags);
    // upload_texture takes m_pixels by reference and may have replaced it, so this frees whichever
    // buffer is held now.
    FreePixels();
    return true;
}

// --- Texture3D ----------------------------------------------------------------

Texture3D::Texture3D() : Texture(GL_TEXTURE_3D)
{
    // Upload() sends level 0 only, so the inherited mipmap filter would leave the texture
    // incomplete. Clamping stops coordinates outside the volume from wrapping to its opposite
    // side.
    m_minFilter = GL_LINEAR;
    m_magFilter = GL_LINEAR;
    m_wrapS = GL_CLAMP_TO_EDGE;
    m_wrapT = GL_CLAMP_TO_EDGE;
    m_wrapR = GL_CLAMP_TO_EDGE;
}


bool Texture3D::MakeAttenuation(uint32_t size)
{
    FreePixels();
    // Widened before multiplying: a side of 2048 already needs 25769803776 bytes, beyond 32 bits.
    const uint64_t bytes = uint64_t(size) * size * size * 3;
    if (size == 0 || size > IMAGE_MAX_SIDE || bytes > IMAGE_MAX_BYTES) return false;
    unsigned char* volume = static_cast<unsigned char*>(std::malloc(size_t(bytes)));
    if (!volume) return false;

    m_components = 3;
    m_width = size;
    m_height = size;
    m_depth = size;

    // For size 64 this is 31.5, midway between texels 31 and 32. The half also means no component
    // of p is ever zero, so normalize() below always has a direction to work with.
    const float m = float(double(size / 2) - 0.5);
    const float k = float(1.0 / size);
    unsigned char* out = volume;
    // x varies fastest, then y, then z, the order in which glTexImage3D reads rows and slices.
    for (uint32_t z = 0; z < size; ++z) {
        for (uint32_t y = 0; y < size; ++y) {
            for (uint32_t x = 0; x < size; ++x) {
                Vector3 p = {float(double(x) - m), float(double(y) - m), float(double(z) - m)};
                // Taken before p is normalized, while it still measures texels. For size 64, a
                // distance of 16 gives 1 - 16 / 64 * 2.08 = 0.48.
                const float d = float(std::sqrt(double(length_squared(p))));
                // 0.9 near the centre, falling linearly to 0 at the distance size / 2.08.
                float a = float(1.0 - double(d) * k * 2.08);
                // For size 64 the cap holds within about 3 texels of the centre, and the value
                // reaches zero near 30.8, just inside the faces.
                if (a > 0.9f) {
                    a = 0.9f;
                } else if (a < 0.0f) {
                    a = 0.0f;
                }
                // The vector points outward from the centre, matching light_vector_coord, which
                // adds the light vector to 0.5. Its length carries the attenuation, so one DOT3
                // with the normal gives both.
                p.normalize();
                const uint32_t rgb = pack_direction(p * a);
                *out++ = (unsigned char)(rgb & 0xff);
                *out++ = (unsigned char)((rgb >> 8) & 0xff);
                *out++ = (unsigned char)((rgb >> 16) & 0xff);
            }
        }
    }
    m_pixels = volume;
    return true;
}

bool Texture3D::Upload()
{
    // Without the entry point there is nowhere to send the volume; keep it.
    if (!m_pixels || !glTexImage3D) return false;
    // Reached only once the entry point is known to exist, so no name is generated for a volume
    // that cannot be sent.
    bind_for_upload(m_name, GL_TEXTURE_3D, *this, true);
    // Rows of the demo's 64-wide volume are 192 bytes and fit the default alignment
    // of 4; other sizes may not, and GL would then read past the rows.
    if ((size_t(m_width) * m_components) % 4 != 0) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GLint(m_internalFormat), GLsizei(m_width), GLsizei(m_height),
                 GLsizei(m_depth), 0, m_components == 1 ? GL_LUMINANCE : GL_RGB,
                 GL_UNSIGNED_BYTE, m_pixels);
    // GL has copied the texels by the time glTexImage3D returns, so the buffer can go.
    FreePixels();
    return true;
}
