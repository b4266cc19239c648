// Serves the visibility code: heightfield points from their primitives' vertices and the patches'
// cull-plane test.
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcoreterrainqueries.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/qelapisurface.hpp>

namespace
{
// The vertex of a primitive's i-th vertex reference (0-based), or null beyond its count.
const VVertex3f* PrimitiveVertex(uint32_t primitive, uint32_t i)
{
    if (!PrimFirstVertexRef || primitive == 0 || primitive > NumOfWorldPolys)
        return nullptr;
    const uint32_t ref = PrimFirstVertexRef[primitive];
    // The element at ref holds the primitive's vertex count and the vertex indices follow it, so i
    // = 0 reads ref + 1 and i equal to the count is already past the end.
    if (i >= VertexRefs[ref])
        return nullptr;
    return &VertexPos[VertexRefs[ref + 1 + i]];
}

} // namespace

// All four outputs are 0 for an id outside 1 to the capacity. Both ends of the rectangle are
// inclusive, which is why callers add 1 to get a sample count.
void GetHeightfieldSampleRect(int heightfield, int& firstColumn, int& firstRow, int& lastColumn, int& lastRow)
{
    firstColumn = firstRow = lastColumn = lastRow = 0;
    if (!Heightfields || heightfield <= 0 || uint32_t(heightfield) > GetHeightfieldCapacity())
        return;
    const HeightfieldRecord& record = Heightfields[heightfield];
    firstColumn = record.m_iRectMin[0];
    firstRow = record.m_iRectMin[1];
    lastColumn = record.m_iRectMax[0];
    lastRow = record.m_iRectMax[1];
}

// Maps sample i of count to 0..1 with both ends hit exactly: i = 2 of 5 gives 2 / 4 = 0.5. A
// single sample yields 0 instead of dividing by zero.
float HeightfieldSampleFraction(int i, int count)
{
    return count > 1 ? float(i) / float(count - 1) : 0.0f;
}

void GetHeightfieldSamplePosition(int heightfield, int column, int row, QelVector_cl& out)
{
    out = QelVector_cl(0.0f, 0.0f, 0.0f);
    int firstColumn, firstRow, lastColumn, lastRow;
    GetHeightfieldSampleRect(heightfield, firstColumn, firstRow, lastColumn, lastRow);
    if (!Heightfields || heightfield <= 0)
        return;
    const uint32_t primitive = Heightfields[heightfield].m_iPrimitive;
    const VVertex3f* c[4] = {PrimitiveVertex(primitive, 0), PrimitiveVertex(primitive, 1),
                             PrimitiveVertex(primitive, 2), PrimitiveVertex(primitive, 3)};
    // The vertex lookup fails for every index past the count, so a fourth vertex guarantees the
    // other three.
    if (!c[3])
        return;
    const float fu = HeightfieldSampleFraction(column - firstColumn, lastColumn - firstColumn + 1);
    const float fv = HeightfieldSampleFraction(row - firstRow, lastRow - firstRow + 1);
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    // Bilinear blend of the corners, which run around the outline: 0 to 1 is the edge at fv = 0
    // and 3 to 2 the edge at fv = 1. Swapping 2 and 3 would twist the surface. Nothing clamps the
    // fractions, so a column outside the rectangle extrapolates.
    out.x = lerp(lerp(c[0]->x, c[1]->x, fu), lerp(c[3]->x, c[2]->x, fu), fv);
    out.y = lerp(lerp(c[0]->y, c[1]->y, fu), lerp(c[3]->y, c[2]->y, fu), fv);
    out.z = lerp(lerp(c[0]->z, c[1]->z, fu), lerp(c[3]->z, c[2]->z, fu), fv);
}

bool IsPatchCulledFromCamera(int patch)
{
    if (!IsValidPatch(patch))
        return false;
    const uint32_t primitive = BezierPatches[patch].m_iPrimitive;
    if (!PrimSurface || primitive < 1 || primitive > GetPrimitiveCapacity())
        return false;
    const int surface = PrimSurface[primitive];
    // A double-sided surface shows its back too, so facing away from the eye is no reason to cull
    // it.
    if (WorldSurfaces && surface >= 1 && uint32_t(surface) <= SurfaceCounter &&
        WorldSurfaces[surface].m_bDoubleSided)
        return false;
    return IsPatchBehindCullPlanes(patch, g_vVisEye);
}
