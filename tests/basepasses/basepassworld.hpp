// Test fixture of the base passes: a started engine with a hand-made world on the offscreen
// context, an orthographic view of one unit per pixel (x to the right, y up, larger z nearer), and
// the same triangles drawn again in plain OpenGL for comparison.
#pragma once

#include "startedengine.hpp"

#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcoregl.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace basetest
{

// An RGBA colour of a texture or a pixel.
struct Rgba
{
    uint8_t r, g, b, a;
};
inline std::ostream& operator<<(std::ostream& out, const Rgba& c)
{
    return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

class BasePassTest : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Tables for up to 32 primitives, 8 surfaces, 4 patches and 4 heightfields.
    void AllocateWorld();
    // Surface s (1..8) with a 2 x 2 texture of these texels (none: no texture), lighting mode and
    // transparency type.
    void MakeSurface(int s, const std::vector<Rgba>& texels, int lightingMode, int transparency);
    // An axis-aligned quad as a fan (or a triangle list of two triangles) from (x0, y0) to (x1, y1)
    // at depth z, its texture coordinates 0..1 and lightmap coordinates 0..1 on page `page`.
    uint32_t AddQuad(int surface, float x0, float y0, float x1, float y1, float z,
                     uint8_t listKind = PRIMLIST_FAN, int16_t page = 1);
    // A patch (type 129, curvature class 3) over the rectangle from (x0, y0) to (x1, y1) at depth 0,
    // its four inner control vertices raised to `bulge`; texture and lightmap coordinates follow the
    // patch parameters. It is tessellated when a pass prepares it.
    uint32_t AddPatch(int surface, float x0, float y0, float x1, float y1, float bulge = 0.0f);
    // A patch (type 129) over these 16 control points with their texture coordinates.
    uint32_t AddPatchFrom(int surface, const VVertex3f points[16], const float texCoords[16][2],
                          int curvatureClass);
    // A 3 x 3 vertex grid from (x0, y0) to (x1, y1) as heightfield (type 140) with its tessellation:
    // two strips of six indices (regular heightfield grid).
    uint32_t AddHeightfield(int surface, float x0, float y0, float x1, float y1);
    // Groups the polygons into chunks.
    void BuildChunks();
    // Two lightmap pages (entries 0 and 1) of 4 x 4 texels; page 0 grey, page 1 in this colour.
    void MakeLightmapPages(Rgba page1);

    // Clear to the colour (depth 1).
    void Clear(Rgba colour);
    // The frame's end: no OpenGL error may be pending.
    void EndFrame();
    Rgba Pixel(int x, int y) const;
    std::vector<uint8_t> Frame() const;
    float Depth(int x, int y) const;

    // The primitives drawn again in plain OpenGL, with the state the passes draw them with: base
    // texture replace, lightmap modulate, and the blending and alpha test of the type given.
    void DrawReference(const std::vector<uint32_t>& primitives, bool lightmapped);
    // The patch or heightfield primitive's tessellation in plain OpenGL.
    void DrawReferenceGrid(uint32_t primitive, bool lightmapped);
    // The engine's state shadows no longer match OpenGL after plain calls.
    static void ResyncStateCache();

    std::vector<uint32_t> m_Polygons;
    VTextureObjectPtr m_spTextures[9];
};

} // namespace basetest
