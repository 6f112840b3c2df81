/*
 * Pins down the results of the vector helpers: packed direction bytes, an approximate reciprocal
 * root, and component arithmetic. Most arithmetic is compared exactly, since small whole numbers
 * have exact float values. The tests share no state.
 */
#include "core/vector3.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct PackCase {
    Vector3 v;
    uint32_t packed;
};

TEST(PackDirection, MapsComponentsToBytes)
{
    // x lands in the lowest byte, y in the next, z in the third, and the top byte stays 0. The
    // values fit c * 127.5 + 127.5 with the fraction dropped: 0.5 gives 191.25, so 0xBF.
    const PackCase cases[] = {
        {{0, 0, 1}, 0x00FF7F7F},      // unit vector is not rescaled
        {{1, 0, 0}, 0x007F7FFF},
        {{0, 0, 0}, 0x007F7F7F},      // 0 maps to 127, not 128
        {{0, 0, 0.5f}, 0x00BF7F7F},   // short vectors keep their length
        {{0, 0, 2}, 0x00FF7F7F},      // long vectors are normalised
        {{-1, 0, 0}, 0x007F7F00},
        {{2, 2, 2}, 0x00C9C9C9},      // each 1/sqrt(3)
    };
    for (const PackCase& c : cases)
        EXPECT_EQ(pack_direction(c.v), c.packed) << c.v.x << "," << c.v.y << "," << c.v.z;
}

TEST(FastRsqrt, IsTheOneStepApproximation)
{
    EXPECT_NEAR(fast_rsqrt(1.0f), 0.99831f, 5e-6f);
    EXPECT_NEAR(fast_rsqrt(4.0f), 0.49915f, 5e-6f);
    // The approximation may fall short of the exact root by less than 0.2 percent but must not
    // exceed it.
    for (float x : {0.01f, 0.5f, 3.0f, 1000.0f}) {
        float exact = 1.0f / std::sqrt(x);
        EXPECT_LE(fast_rsqrt(x), exact);
        EXPECT_GT(fast_rsqrt(x), exact * 0.998f);
    }
}

TEST(Vector3Ops, ArithmeticAndProducts)
{
    Vector3 a{1, 2, 3}, b{4, -5, 6};
    Vector3 s = a + b, d = a - b, m = 2.0f * a, n = a * 2.0f;
    EXPECT_EQ(s.x, 5); EXPECT_EQ(s.y, -3); EXPECT_EQ(s.z, 9);
    EXPECT_EQ(d.x, -3); EXPECT_EQ(d.y, 7); EXPECT_EQ(d.z, -3);
    EXPECT_EQ(m.y, 4); EXPECT_EQ(n.z, 6);
    EXPECT_EQ(dot(a, b), 4 - 10 + 18);
    Vector3 z = cross({1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(z.x, 0); EXPECT_EQ(z.y, 0); EXPECT_EQ(z.z, 1);
    EXPECT_EQ(length_squared(a), 14);
    EXPECT_EQ(square(-3), 9);

    Vector3 v = a;
    v += b; v -= b; v *= 3.0f;
    EXPECT_EQ(v.x, 3); EXPECT_EQ(v.y, 6); EXPECT_EQ(v.z, 9);
}

TEST(Vector3Ops, DivisionIsPerComponent)
{
    // A true division rounds once; multiplying by a rounded 1/3 may not match it.
    Vector3 v{1, 2, 10};
    Vector3 q = v / 3.0f;
    EXPECT_EQ(q.x, float(1.0 / 3.0));
    EXPECT_EQ(q.y, float(2.0 / 3.0));
    EXPECT_EQ(q.z, float(10.0 / 3.0));
}

TEST(Vector3Ops, NormalizeUsesExactRoot)
{
    Vector3 v{3, 0, 4};
    v.normalize();
    EXPECT_EQ(v.x, 0.6f);
    EXPECT_EQ(v.z, 0.8f);
    // A zero vector has no direction; it must stay zero instead of turning into NaN through 0 / 0.
    Vector3 zero{0, 0, 0};
    zero.normalize();
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_FALSE(std::isnan(zero.y));
}

}  // namespace
