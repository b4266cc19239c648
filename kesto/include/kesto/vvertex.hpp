// Small vertex records of the library.
#pragma once

#include "kestobase.hpp"

// Holds three floats, or a texture coordinate pair, as plain values that start at zero; the
// vector's arithmetic works per component and returns a new value, leaving both operands
// unchanged.
struct VVertex3f
{
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr VVertex3f() = default;
    constexpr VVertex3f(float fx, float fy, float fz) : x(fx), y(fy), z(fz) {}

    constexpr void Set(float fx, float fy, float fz)
    {
        x = fx;
        y = fy;
        z = fz;
    }
    // 0 x, 1 y, 2 z (or any other number).
    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    // Exact comparison without a tolerance: 0.0 equals -0.0, and a vector holding a NaN differs
    // even from itself.
    constexpr bool operator==(const VVertex3f& o) const { return x == o.x && y == o.y && z == o.z; }
    constexpr bool operator!=(const VVertex3f& o) const { return !(*this == o); }
    constexpr VVertex3f operator+(const VVertex3f& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr VVertex3f operator-(const VVertex3f& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr VVertex3f operator*(float f) const { return {x * f, y * f, z * f}; }
};
// Three 4-byte floats without padding; an added field or virtual function breaks the build here.
static_assert(sizeof(VVertex3f) == 12, "VVertex3f is three floats");

// Texture mapping coordinates.
struct VMappingVertex
{
    float u = 0.0f, v = 0.0f;
};
