// The small render state that mesh buffers, particle groups, screen masks and debug triangles
// carry, and that the renderer applies; and the drawing interface the library's helpers draw
// through, which the engine implements.
#pragma once

#include "kestobase.hpp"
#include "vcolorref.hpp"
#include "vvertex.hpp"

#include <cstring>

// Four bytes: the transparency type (QEL_TransparencyType), a zero byte and the flags word. Read as
// one unsigned 32-bit value the four bytes are the render-state key, which the renderer compares
// with the last applied key to skip repeated state changes.
struct SimpleRenderState_t
{
    enum Flags_e : uint16_t
    {
        FLAG_FRONTFACES = 0x1,  // front faces drawn
        FLAG_BACKFACES = 0x2,   // back faces drawn
        FLAG_NODEPTHTEST = 0x4, // depth test always passes (else less-or-equal)
        FLAG_DEPTHWRITE = 0x8,
        FLAG_ALPHATEST = 0x10,
        FLAG_FOG = 0x20 // only while the world's fog is on
    };

    uint8_t m_iTransparency = 0;
    uint8_t m_iReserved = 0;
    uint16_t m_iFlags = FLAG_FRONTFACES;

    constexpr SimpleRenderState_t() = default;
    constexpr SimpleRenderState_t(uint8_t transparency, uint16_t flags)
        : m_iTransparency(transparency), m_iFlags(flags)
    {
    }

    uint8_t GetTransparency() const { return m_iTransparency; }
    unsigned int GetFlags() const { return m_iFlags; }
    uint32_t GetKey() const
    {
        uint32_t key;
        std::memcpy(&key, this, sizeof(key));
        return key;
    }
    bool operator==(const SimpleRenderState_t& other) const { return GetKey() == other.GetKey(); }
    bool operator!=(const SimpleRenderState_t& other) const { return GetKey() != other.GetKey(); }
};
static_assert(sizeof(SimpleRenderState_t) == 4, "the render state is four bytes");

// What the library's drawing helpers call to draw: lines and triangles in world space, text at a
// screen position (pixels from the top left) or at a world position. The text calls draw nothing
// unless the implementation provides them.
class IVRenderInterface
{
public:
    virtual ~IVRenderInterface() = default;
    virtual void DrawLine(const VVertex3f& p1, const VVertex3f& p2, VColorRef colour, float width) = 0;
    virtual void DrawTriangle(const VVertex3f& p1, const VVertex3f& p2, const VVertex3f& p3, VColorRef colour,
                              const SimpleRenderState_t& renderState) = 0;
    virtual void DrawText(float x, float y, const char* text, VColorRef colour)
    {
        (void)x;
        (void)y;
        (void)text;
        (void)colour;
    }
    virtual void DrawText3D(const VVertex3f& position, const char* text, VColorRef colour)
    {
        (void)position;
        (void)text;
        (void)colour;
    }
};
