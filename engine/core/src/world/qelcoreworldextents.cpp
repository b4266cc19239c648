// Serves the world load, after the records: the world box and the primitives' bounding spheres.
#include <world/qelcoreworldextents.hpp>

#include <tables/qelcoreworldtables.hpp>

#include <cmath>
#include <cstdint>

// Derives bounds from the loaded tables, which must be filled first. The world box is gathered
// from all vertices and primitive boxes in a local box and stored at the end, so a second run does
// not build on the first. The sphere pass uses a primitive's box for heightfields and its vertices
// for other types.
BBox_t g_WorldBox = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                     WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};

void ComputeWorldExtents()
{
    BBox_t box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                  WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    auto truncate = [](float v)
    {
        // NaN is the one value unequal to itself; it becomes 0, as converting it to an integer is
        // undefined.
        if (!(v == v))
            return int32_t(0);
        // This is the largest float below 2^31, so what passes both limits fits. The cast then
        // cuts towards zero: -10.7 becomes -10.
        if (v >= 2147483520.0f)
            return INT32_MAX;
        if (v <= -2147483648.0f)
            return INT32_MIN;
        return int32_t(v);
    };
    for (uint32_t i = 1; i <= VertexCounter; ++i)
    {
        int32_t x = truncate(VertexPos[i].x), y = truncate(VertexPos[i].y), z = truncate(VertexPos[i].z);
        BBox_t point = {x, y, z, x, y, z};
        box.Expand(point);
    }
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
        box.Expand(PrimBox[i]);
    g_WorldBox = box;
}

void ComputePrimitiveBoundingSpheres()
{
    for (uint32_t prim = 1; prim <= NumOfWorldPolys; ++prim)
    {
        BoundingSphere_t& sphere = PrimSphere[prim];
        if (PrimType[prim] >= PRIMTYPE_FIRST_HEIGHTFIELD)
        {
            const BBox_t& box = PrimBox[prim];
            // Doubles, because the difference or sum of two int32 limits can overflow an int32.
            const double sx = double(box.m_iMaxX) - box.m_iMinX, sy = double(box.m_iMaxY) - box.m_iMinY,
                         sz = double(box.m_iMaxZ) - box.m_iMinZ;
            sphere.x = float((double(box.m_iMinX) + box.m_iMaxX) * 0.5);
            sphere.y = float((double(box.m_iMinY) + box.m_iMaxY) * 0.5);
            sphere.z = float((double(box.m_iMinZ) + box.m_iMaxZ) * 0.5);
            // The radius is the whole diagonal: a 60 x 80 x 0 box gets 100, while its corners lie
            // 50 from the centre.
            sphere.radius = float(std::sqrt(sx * sx + sy * sy + sz * sz));
            continue;
        }
        const uint32_t first = PrimFirstVertexRef[prim];
        // The entry at first holds the vertex count, and the vertex numbers follow it. With a
        // count of 0 the start limits cancel out, leaving a sphere of radius 0 at the origin.
        const uint32_t count = VertexRefs[first];
        float lo[3] = {32000000.0f, 32000000.0f, 32000000.0f};
        float hi[3] = {-32000000.0f, -32000000.0f, -32000000.0f};
        for (uint32_t i = 1; i <= count; ++i)
        {
            const VVertex3f& p = VertexPos[VertexRefs[first + i]];
            const float c[3] = {p.x, p.y, p.z};
            for (int axis = 0; axis < 3; ++axis)
            {
                if (c[axis] < lo[axis])
                    lo[axis] = c[axis];
                if (c[axis] > hi[axis])
                    hi[axis] = c[axis];
            }
        }
        const float centre[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
        // The farthest vertex sets the radius: (0,0,0), (8,0,0) and (0,6,0) give centre (4,3,0)
        // and radius 5.
        float radius = 0.0f;
        for (uint32_t i = 1; i <= count; ++i)
        {
            const VVertex3f& p = VertexPos[VertexRefs[first + i]];
            const float dx = p.x - centre[0], dy = p.y - centre[1], dz = p.z - centre[2];
            const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (distance > radius)
                radius = distance;
        }
        sphere.x = centre[0];
        sphere.y = centre[1];
        sphere.z = centre[2];
        sphere.radius = radius;
    }
}
