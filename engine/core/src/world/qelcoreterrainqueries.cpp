// Serves the visibility code: patch and heightfield points from their primitives' vertices.
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcoreterrainqueries.hpp>

#include <cmath>

namespace
{
// The vertex of a primitive's i-th vertex reference (0-based), or null beyond its count.
const VVertex3f* PrimitiveVertex(uint32_t primitive, uint32_t i)
{
    if (!PrimFirstVertexRef || primitive == 0 || primitive > NumOfWorldPolys)
        return nullptr;
    const uint32_t ref = PrimFirstVertexRef[primitive];
    if (i >= VertexRefs[ref])
        return nullptr;
    return &VertexPos[VertexRefs[ref + 1 + i]];
}

void Bernstein(float t, float out[4])
{
    const float s = 1.0f - t;
    out[0] = s * s * s;
    out[1] = 3.0f * t * s * s;
    out[2] = 3.0f * t * t * s;
    out[3] = t * t * t;
}
} // namespace

void EvaluatePatchPoint(QelVector_cl& out, float u, float v, int patch)
{
    out = QelVector_cl(0.0f, 0.0f, 0.0f);
    if (!BezierPatches || patch <= 0 || uint32_t(patch) > GetPatchCapacity())
        return;
    const uint32_t primitive = BezierPatches[patch].m_iPrimitive;
    if (!PrimitiveVertex(primitive, 15))
    {
        if (const VVertex3f* first = PrimitiveVertex(primitive, 0))
            out = QelVector_cl(first->x, first->y, first->z);
        return;
    }
    float bu[4], bv[4];
    Bernstein(u, bu);
    Bernstein(v, bv);
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i)
        {
            const VVertex3f& p = *PrimitiveVertex(primitive, j * 4 + i);
            const float w = bu[i] * bv[j];
            out.x += w * p.x;
            out.y += w * p.y;
            out.z += w * p.z;
        }
}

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
    if (!c[3])
        return;
    const float fu = HeightfieldSampleFraction(column - firstColumn, lastColumn - firstColumn + 1);
    const float fv = HeightfieldSampleFraction(row - firstRow, lastRow - firstRow + 1);
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    out.x = lerp(lerp(c[0]->x, c[1]->x, fu), lerp(c[3]->x, c[2]->x, fu), fv);
    out.y = lerp(lerp(c[0]->y, c[1]->y, fu), lerp(c[3]->y, c[2]->y, fu), fv);
    out.z = lerp(lerp(c[0]->z, c[1]->z, fu), lerp(c[3]->z, c[2]->z, fu), fv);
}

bool IsPatchCulledFromCamera(int patch)
{
    (void)patch;
    return false;
}

float FastDistance(const float a[4], const float b[4])
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
