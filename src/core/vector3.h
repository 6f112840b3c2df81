// 3D vectors. Every component is computed in double and rounded to float once, when
// it is stored, so results do not depend on how the compiler keeps intermediates.
#pragma once

#include <cstdint>

struct Vector3 {
    float x, y, z;

    Vector3& operator+=(const Vector3& w);
    Vector3& operator-=(const Vector3& w);
    Vector3& operator*=(float s);
    // A zero vector stays zero instead of turning into NaNs.
    void normalize();
};

static_assert(sizeof(Vector3) == 3 * sizeof(float), "Vector3 is handed to GL as float[3]");

Vector3 operator+(const Vector3& a, const Vector3& b);
Vector3 operator-(const Vector3& a, const Vector3& b);
Vector3 operator*(float s, const Vector3& v);
Vector3 operator*(const Vector3& v, float s);
Vector3 operator/(const Vector3& v, float s);

float dot(const Vector3& a, const Vector3& b);
Vector3 cross(const Vector3& a, const Vector3& b);
float length_squared(const Vector3& v);
float square(float x);

// Approximate 1/sqrt(x) for x > 0: one Newton step, low by at most about 0.18 %.
float fast_rsqrt(float x);

// Direction to RGB bytes: trunc((c + 1) * 127.5) per component, x in the low byte.
// Vectors longer than 1 are normalised first; shorter ones keep their length.
uint32_t pack_direction(Vector3 v);
