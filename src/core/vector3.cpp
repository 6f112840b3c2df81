/*
 * Arithmetic on Vector3 plus a fast inverse square root and a packer from direction to colour
 * bytes; nothing here keeps state between calls. The operators widen float operands to double
 * before computing and cast each result component back once. pack_direction measures its vector
 * through length_squared, which is dot of the vector with itself, and v * s forwards to s * v so
 * both orders round alike.
 */
#include "core/vector3.h"

#include <cmath>
#include <cstring>

Vector3& Vector3::operator+=(const Vector3& w)
{
    x = float(double(x) + w.x);
    y = float(double(y) + w.y);
    z = float(double(z) + w.z);
    return *this;
}

Vector3& Vector3::operator-=(const Vector3& w)
{
    x = float(double(x) - w.x);
    y = float(double(y) - w.y);
    z = float(double(z) - w.z);
    return *this;
}

Vector3& Vector3::operator*=(float s)
{
    x = float(double(x) * s);
    y = float(double(y) * s);
    z = float(double(z) * s);
    return *this;
}

void Vector3::normalize()
{
    // Squares of finite floats neither overflow nor underflow in double, so the length is zero
    // only when all three components are zero.
    double len = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    if (len == 0.0) return;
    double inv = 1.0 / len;
    x = float(x * inv);
    y = float(y * inv);
    z = float(z * inv);
}

Vector3 operator+(const Vector3& a, const Vector3& b)
{
    return {float(double(a.x) + b.x), float(double(a.y) + b.y), float(double(a.z) + b.z)};
}

Vector3 operator-(const Vector3& a, const Vector3& b)
{
    return {float(double(a.x) - b.x), float(double(a.y) - b.y), float(double(a.z) - b.z)};
}

Vector3 operator*(float s, const Vector3& v)
{
    return {float(double(s) * v.x), float(double(s) * v.y), float(double(s) * v.z)};
}

Vector3 operator*(const Vector3& v, float s) { return s * v; }

Vector3 operator/(const Vector3& v, float s)
{
    return {float(double(v.x) / s), float(double(v.y) / s), float(double(v.z) / s)};
}

float dot(const Vector3& a, const Vector3& b)
{
    return float(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z);
}

Vector3 cross(const Vector3& a, const Vector3& b)
{
    return {float(double(a.y) * b.z - double(a.z) * b.y),
            float(double(a.z) * b.x - double(a.x) * b.z),
            float(double(a.x) * b.y - double(a.y) * b.x)};
}

float length_squared(const Vector3& v) { return dot(v, v); }

float square(float x) { return float(double(x) * x); }

float fast_rsqrt(float x)
{
    int32_t i;
    std::memcpy(&i, &x, sizeof i);
    // Halving the bits roughly halves the exponent, and the subtraction negates it: x = 4 gives a
    // first guess near 0.4831, which the Newton step below raises to about 0.4992 (exact: 0.5).
    i = 0x5f3759df - (i >> 1);
    float y;
    std::memcpy(&y, &i, sizeof y);
    return float(double(y) * (1.5 - (0.5 * x) * y * y));
}

uint32_t pack_direction(Vector3 v)
{
    float len2 = length_squared(v);
    if (len2 > 1.0f) v *= float(1.0 / std::sqrt(double(len2)));
    auto to_byte = [](float c) -> uint32_t {
        // The direction (0, 0, 1) gives 127, 127 and 255, packed as 0xff7f7f.
        double b = std::trunc((double(c) + 1.0) * 127.5);
        if (b < 0.0) return 0;
        if (b > 255.0) return 255;
        return uint32_t(b);
    };
    return to_byte(v.x) | to_byte(v.y) << 8 | to_byte(v.z) << 16;
}
