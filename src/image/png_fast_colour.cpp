// libpng's reading of the colour-space chunks (gAMA, sRGB, cHRM, iCCP) up to the first
// IDAT, as far as it decides the gamma png_get_gAMA reports: which chunk sets it, which
// one libpng ignores, and which one marks the colour space invalid, after which libpng
// changes nothing more but still reports the gamma it had.
//
// Two verdicts rest on checks only libpng makes: an ICC profile may be rejected, taken,
// or recognised as one of the sRGB profiles libpng knows (and then read as an sRGB chunk);
// a cHRM chunk with other than the sRGB chromaticities may be found invalid or
// inconsistent. Every such verdict is followed as its own outcome.
#include "image/png_fast.h"

#include <cmath>

namespace png_fast {

namespace {

constexpr uint32_t SRGB_GAMMA = 45455;
// libpng's own bounds on a gAMA value; outside them the colour space is invalid.
constexpr uint32_t GAMMA_LEAST = 16, GAMMA_MOST = 625000000;

// png_muldiv and png_gamma_significant with floating arithmetic, as libpng is built.
bool gamma_differs(uint32_t have, uint32_t incoming)
{
    const double r = std::floor(double(have) * 100000 / double(incoming) + .5);
    return r > 2147483647. || r < 100000 - 5000 || r > 100000 + 5000;
}

// libpng reads the first 81 bytes of an iCCP chunk, keyword and all, and ignores the
// chunk unless 11 more follow.
constexpr uint32_t ICCP_LEAST = 81 + 11;

// The sRGB chromaticities, white point first, as libpng's png_set_sRGB_gAMA_and_cHRM writes them.
constexpr uint32_t SRGB_CHRM[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};

bool srgb_chromaticities(const unsigned char* data)
{
    for (int i = 0; i < 8; ++i)
        if (be32(data + 4 * i) != SRGB_CHRM[i]) return false;
    return true;
}

}  // namespace

bool ColourSpace::State::operator==(const State& o) const
{
    return invalid == o.invalid && haveGamma == o.haveGamma && fromGama == o.fromGama && fromSrgb == o.fromSrgb &&
           haveIntent == o.haveIntent && fromChrm == o.fromChrm && gamma == o.gamma;
}

void ColourSpace::keep(const State& s)
{
    for (unsigned i = 0; i < m_count; ++i)
        if (m_next[i] == s) return;
    if (m_count == MAX_OUTCOMES) {
        m_overflow = true;
        return;
    }
    m_next[m_count++] = s;
}

void ColourSpace::set_srgb(State& s, unsigned intent)
{
    if (intent > 3) {  // an sRGB rendering intent libpng does not know
        s.invalid = true;
        return;
    }
    s.haveIntent = s.fromSrgb = s.haveGamma = true;
    s.gamma = SRGB_GAMMA;
}

void ColourSpace::chunk(const unsigned char* type, const unsigned char* data, uint32_t length)
{
    const unsigned count = m_count;
    State now[MAX_OUTCOMES];
    for (unsigned i = 0; i < count; ++i) now[i] = m_next[i];
    m_count = 0;
    for (unsigned i = 0; i < count; ++i) {
        State s = now[i];
        if (chunk_is(type, "gAMA")) {
            if (length == 4) {
                const uint32_t g = be32(data);
                if (g < GAMMA_LEAST || g > GAMMA_MOST || s.fromGama) {
                    s.invalid = true;  // out of range, or a second gAMA
                } else if (!s.invalid) {
                    // A value far from an sRGB chunk's is dropped; any other is taken.
                    if (!(s.haveGamma && s.fromSrgb && gamma_differs(s.gamma, g))) {
                        s.gamma = g;
                        s.haveGamma = s.fromGama = true;
                    }
                }
            }
            keep(s);
        } else if (chunk_is(type, "sRGB")) {
            if (length == 1 && !s.invalid) {
                if (s.haveIntent)
                    s.invalid = true;  // a second sRGB, or one beside a recognised profile
                else
                    set_srgb(s, data[0]);
            }
            keep(s);
        } else if (chunk_is(type, "cHRM")) {
            bool outOfRange = false;
            for (uint32_t k = 0; length == 32 && k < 8; ++k) outOfRange |= be32(data + 4 * k) > 0x7fffffffu;
            if (length != 32 || outOfRange || s.invalid) {
                keep(s);
            } else if (s.fromChrm) {
                s.invalid = true;
                keep(s);
            } else {
                s.fromChrm = true;
                keep(s);
                if (!srgb_chromaticities(data)) {
                    s.invalid = true;  // libpng may find them invalid, or not the sRGB ones it has
                    keep(s);
                }
            }
        } else if (chunk_is(type, "iCCP")) {
            if (length < 14 || s.invalid) {
                keep(s);
            } else if (s.haveIntent) {
                s.invalid = true;
                keep(s);
            } else if (length < ICCP_LEAST) {
                keep(s);  // too short for libpng to look at
            } else {
                keep(s);  // ignored, or a profile taken that says nothing of the gamma
                State recognised = s;
                set_srgb(recognised, 0);
                keep(recognised);
                s.invalid = true;  // a profile libpng rejects
                keep(s);
            }
        } else {
            keep(s);
        }
    }
}

bool ColourSpace::gamma(uint32_t& gamma) const
{
    if (m_overflow) return false;
    for (unsigned i = 0; i < m_count; ++i) {
        const State& s = m_next[i];
        uint32_t g = 0;
        if (s.haveGamma) {
            // From 128.0 up, libpng's png_set_gamma reads the value as fixed point.
            if (s.gamma >= 12800000) return false;
            if (gamma_corrects(s.gamma)) g = s.gamma;
        }
        if (i == 0)
            gamma = g;
        else if (g != gamma)
            return false;
    }
    return true;
}

}  // namespace png_fast
