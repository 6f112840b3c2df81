// The DXT encoder through the decoder, and the completion of a chain that stops short.
#include "image/dxt.h"
#include "image/dxt_encode.h"
#include <spotlights/image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Largest difference of a single byte between two pictures of four bytes per pixel. Unless
// components is 4, each fourth byte, the alpha, is skipped. The second picture must be at least as
// long as the first.
int worst_difference(const Bytes& a, const Bytes& b, uint32_t components)
{
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (components == 4 || i % 4 != 3) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Decodes one level to four bytes per pixel for every kind, so that the results can be compared
// with RGBA sources directly.
Bytes decoded(const Bytes& blocks, uint32_t w, uint32_t h, uint32_t kind)
{
    Bytes out(size_t(w) * h * 4);
    const unsigned char* src = blocks.data();
    decode_dxt_level(out.data(), src, w, h, 4, kind);
    return out;
}

TEST(DxtEncode, DecodesCloseToItsSource)
{
    // The picture is a function of position and channel, given as a lambda without captures so
    // that it converts to a plain function pointer. The flat colours 24, 32 and 40 are multiples
    // of 8, which lose nothing in five or six bits, hence the tolerance of 0.
    struct Case {
        const char* name;
        uint32_t w, h;
        unsigned char (*at)(uint32_t x, uint32_t y, uint32_t c);
        int colour_tolerance, alpha_tolerance;
    } cases[] = {
        // 5-6-5 steps of the decoder's widening are exact.
        {"flat representable", 8, 4, [](uint32_t, uint32_t, uint32_t c) { return uint8_t(c == 3 ? 255 : 8 * (c + 3)); }, 0, 0},
        {"two colours", 8, 8, [](uint32_t x, uint32_t, uint32_t c) { return uint8_t(x % 4 < 2 ? 16 * c : 200 + 8 * c); }, 4, 0},
        // Colours along one line through colour space, as four palette entries can follow.
        {"gradient", 12, 8, [](uint32_t x, uint32_t y, uint32_t c) {
             // The sum reaches 11 + 7 = 18 at most, so the channels end at 180, 108, 56 and 216
             // and none of them wraps.
             const uint32_t t = x + y;
             return uint8_t(c == 0 ? t * 10 : c == 1 ? t * 6 : c == 2 ? 128 - t * 4 : t * 12); }, 16, 12},
        {"edge tile", 3, 2, [](uint32_t x, uint32_t y, uint32_t c) { return uint8_t(40 * (x + y) + 10 * c); }, 24, 24},
        {"one pixel", 1, 1, [](uint32_t, uint32_t, uint32_t c) { return uint8_t(60 * c + 7); }, 4, 8},
    };
    for (const Case& c : cases) {
        Bytes source(size_t(c.w) * c.h * 4);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                for (uint32_t k = 0; k < 4; ++k) source[(size_t(y) * c.w + x) * 4 + k] = c.at(x, y, k);
        for (const uint32_t kind : {uint32_t(IMAGE_DXT1), uint32_t(IMAGE_DXT3), uint32_t(IMAGE_DXT5)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", kind " << kind);
            // The filler is not zero, so a byte the encoder fails to write does not pass for a
            // valid zero.
            Bytes blocks(size_t(dxt_level_bytes(c.w, c.h, kind)), 0xEE);
            encode_dxt_level(blocks.data(), source.data(), c.w, c.h, kind);
            const Bytes back = decoded(blocks, c.w, c.h, kind);
            EXPECT_LE(worst_difference(back, source, 3), c.colour_tolerance);
            if (kind != IMAGE_DXT1) {
                // Colour is cleared in both copies, which leaves alpha as the only possible
                // difference. DXT1 is left out because its alpha is not expected to survive.
                Bytes alpha_only(back), source_alpha(source);
                for (size_t i = 0; i < back.size(); ++i)
                    if (i % 4 != 3) alpha_only[i] = source_alpha[i] = 0;
                // DXT3 keeps four bits, and the decoder widens 15 to 240.
                EXPECT_LE(worst_difference(alpha_only, source_alpha, 4),
                          std::max(c.alpha_tolerance, kind == IMAGE_DXT3 ? 15 : 0));
            }
        }
    }
}

// Box filter of RGBA pixels, side 1 counted twice, as the completed levels are made.
Bytes halved(const Bytes& p, uint32_t w, uint32_t h)
{
    // An odd side loses its last row or column: 3 becomes 1, made from pixels 0 and 1.
    const uint32_t ow = w > 1 ? w / 2 : 1, oh = h > 1 ? h / 2 : 1;
    Bytes out(size_t(ow) * oh * 4);
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x)
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t x0 = w > 1 ? 2 * x : 0, x1 = w > 1 ? 2 * x + 1 : 0;
                const uint32_t y0 = h > 1 ? 2 * y : 0, y1 = h > 1 ? 2 * y + 1 : 0;
                const int sum = p[(size_t(y0) * w + x0) * 4 + c] + p[(size_t(y0) * w + x1) * 4 + c] +
                                p[(size_t(y1) * w + x0) * 4 + c] + p[(size_t(y1) * w + x1) * 4 + c];
                // Adding 2 rounds to the nearest value: a sum of 7 gives 2, where plain division
                // would give 1.
                out[(size_t(y) * ow + x) * 4 + c] = uint8_t((sum + 2) / 4);
            }
    return out;
}

// Stores one to six levels of a chain, lets complete_dxt_chain make the rest in place, and checks
// each made level against the one above it.
TEST(DxtEncode, CompletedChainFollowsTheLevelAbove)
{
    // These sides give six levels, 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1 and 1 x 1. The height
    // reaches 1 first, which exercises the case of a side counted twice. With six stored there is
    // nothing left to make.
    const uint32_t w = 32, h = 8;
    for (const uint32_t kind : {uint32_t(IMAGE_DXT1), uint32_t(IMAGE_DXT5)}) {
        for (uint32_t stored = 1; stored <= 6; ++stored) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << stored << " stored");
            // The whole chain's room; stored levels hold encoded gradients, the rest junk.
            std::vector<std::pair<uint32_t, uint32_t>> sides;
            size_t total = 0;
            for (uint32_t lw = w, lh = h;; lw = lw > 1 ? lw / 2 : 1, lh = lh > 1 ? lh / 2 : 1) {
                sides.push_back({lw, lh});
                // 16 + 4 + 2 + 1 + 1 + 1 = 25 blocks, so 200 bytes for DXT1 and 400 for DXT5.
                total += size_t(dxt_level_bytes(lw, lh, kind));
                if (lw == 1 && lh == 1) break;
            }
            Bytes chain(total, 0xA5);
            size_t at = 0;
            for (uint32_t k = 0; k < stored && k < sides.size(); ++k) {
                const auto [lw, lh] = sides[k];
                Bytes px(size_t(lw) * lh * 4);
                // The level number shifts the pattern, so a stored level is not simply the reduced
                // form of the one above.
                for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + k * 40);
                encode_dxt_level(chain.data() + at, px.data(), lw, lh, kind);
                at += size_t(dxt_level_bytes(lw, lh, kind));
            }
            // Copied beforehand, since the completion writes into the same buffer.
            const Bytes before(chain.begin(), chain.begin() + long(at));
            ASSERT_TRUE(complete_dxt_chain(chain.data(), w, h, kind, stored));
            EXPECT_TRUE(std::equal(before.begin(), before.end(), chain.begin())) << "stored levels kept";

            at = 0;
            Bytes above;
            for (size_t k = 0; k < sides.size(); ++k) {
                const auto [lw, lh] = sides[k];
                const Bytes blocks(chain.begin() + long(at), chain.begin() + long(at + dxt_level_bytes(lw, lh, kind)));
                const Bytes level = decoded(blocks, lw, lh, kind);
                if (k >= stored) {
                    const Bytes want = halved(above, sides[k - 1].first, sides[k - 1].second);
                    // Within what the encoder loses on a block.
                    EXPECT_LE(worst_difference(level, want, kind == IMAGE_DXT1 ? 3 : 4), 40) << "level " << k;
                }
                // Keeps the decoded level, not the ideal one, so each comparison allows for the
                // loss of one encoding and errors do not add up down the chain.
                above = level;
                at += blocks.size();
            }
        }
    }
}

}  // namespace
