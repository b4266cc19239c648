// Serves the world load: planes of polygon primitives.
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <kesto/vstring.hpp>

#include <cmath>

void ComputePolygonPlane(int vertexCount, const uint32_t* vertices, uint32_t primitive)
{
    float nx = 0.0f, ny = 0.0f, nz = 0.0f;
    float best = 0.0f;
    for (int i = 0; i < vertexCount; ++i)
    {
        const VVertex3f& a = VertexPos[vertices[i]];
        const VVertex3f& next = VertexPos[vertices[(i + 1) % vertexCount]];
        VVertex3f e1 = next - a;
        for (int j = 0; j < vertexCount; ++j)
        {
            VVertex3f e2 = VertexPos[vertices[j]] - a;
            float cx = e1.y * e2.z - e1.z * e2.y;
            float cy = e1.z * e2.x - e1.x * e2.z;
            float cz = e1.x * e2.y - e1.y * e2.x;
            float square = cx * cx + cy * cy + cz * cz;
            if (square >= best)
            {
                best = square;
                nx = cx;
                ny = cy;
                nz = cz;
            }
        }
    }
    if (best > 0.0f)
    {
        float scale = 1.0f / std::sqrt(best);
        nx *= scale;
        ny *= scale;
        nz *= scale;
    }
    else
    {
        nx = ny = nz = 0.0f;
    }
    QelPlane_cl& plane = PrimPlane[primitive];
    plane.nx = nx;
    plane.ny = ny;
    plane.nz = nz;
    plane.d = 0.0f;
    if (vertexCount > 0)
    {
        const VVertex3f& first = VertexPos[vertices[0]];
        plane.d = -(nx * first.x + ny * first.y + nz * first.z);
    }
}

void BuildPolygonChunks() {}

int FindWorldPrimitivesByKey(const char* key, int* numbers, int max)
{
    if (!key || !PrimKey)
        return 0;
    int found = 0;
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
    {
        if (!PrimKey[i] || kstricmp(PrimKey[i], key) != 0)
            continue;
        if (numbers)
        {
            if (max >= 0 && found >= max)
                break;
            numbers[found] = int(i);
        }
        ++found;
    }
    return found;
}
