// Serves the visibility code: heightfield points from their grids and the patches' cull-plane test.
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcoreterrainqueries.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/qelapisurface.hpp>

void GetHeightfieldSampleRect(int heightfield, int& firstColumn, int& firstRow, int& lastColumn, int& lastRow)
{
    firstColumn = firstRow = lastColumn = lastRow = 0;
    if (!IsValidHeightfield(heightfield))
        return;
    const HeightfieldRecord& record = Heightfields[heightfield];
    firstColumn = record.gridRect[0];
    firstRow = record.gridRect[1];
    lastColumn = record.gridRect[2];
    lastRow = record.gridRect[3];
}

void GetHeightfieldSamplePosition(int heightfield, int column, int row, QelVector_cl& out)
{
    out = QelVector_cl(0.0f, 0.0f, 0.0f);
    if (!IsValidHeightfield(heightfield))
        return;
    float p[3];
    GetHeightfieldGridVertex(heightfield, column, row, p);
    out = QelVector_cl(p[0], p[1], p[2]);
}

bool IsPatchCulledFromCamera(int patch)
{
    if (!IsValidPatch(patch))
        return false;
    const uint32_t primitive = BezierPatches[patch].m_iPrimitive;
    if (!PrimSurface || primitive < 1 || primitive > GetPrimitiveCapacity())
        return false;
    const int surface = PrimSurface[primitive];
    if (WorldSurfaces && surface >= 1 && uint32_t(surface) <= SurfaceCounter &&
        WorldSurfaces[surface].m_bDoubleSided)
        return false;
    return IsPatchBehindCullPlanes(patch, g_vVisEye);
}
