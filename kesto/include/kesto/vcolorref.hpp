// VColorRef: a colour of four bytes, red, green, blue and alpha.
// As a 32-bit value red is the low byte and alpha the high byte, so a 24-bit value has alpha 0.
#pragma once

#include "kestobase.hpp"

struct VColorRef
{
    uint8_t r = 0, g = 0, b = 0, a = 0;

    constexpr VColorRef() = default;
    // The component form without alpha gives alpha 0.
    constexpr VColorRef(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 0)
        : r(red), g(green), b(blue), a(alpha)
    {
    }
    static constexpr VColorRef FromUInt(uint32_t value)
    {
        return VColorRef(uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24));
    }
    constexpr uint32_t ToUInt() const
    {
        return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
    }

    constexpr void Set(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 0)
    {
        r = red;
        g = green;
        b = blue;
        a = alpha;
    }
    constexpr void Clear() { r = g = b = a = 0; }

    constexpr bool operator==(const VColorRef& other) const { return ToUInt() == other.ToUInt(); }
    constexpr bool operator!=(const VColorRef& other) const { return ToUInt() != other.ToUInt(); }

    // Component-wise sum, saturating at 255.
    constexpr VColorRef operator+(const VColorRef& other) const
    {
        auto add = [](uint8_t x, uint8_t y) { return uint8_t(x + y > 255 ? 255 : x + y); };
        return VColorRef(add(r, other.r), add(g, other.g), add(b, other.b), add(a, other.a));
    }
};
static_assert(sizeof(VColorRef) == 4, "VColorRef is four bytes");
