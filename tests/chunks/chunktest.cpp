/*
 * Fills the world tables by hand so that chunk tests need no world file. Allocate comes first and
 * resets the counters, then vertices are added, then primitives that name them by the returned
 * index. Indices start at 1, and nothing checks them against the table sizes.
 */
#include "chunktest.hpp"

#include <world/qelcoreworldpolygons.hpp>

#include <cmath>

namespace chunktest
{

void HandWorld::Allocate(uint32_t primitives, uint32_t vertices, uint32_t refs)
{
    FreePrimitiveData();
    FreeWorldVertices();
    FreeVertexReferences();
    ASSERT_TRUE(AllocatePrimitiveData(primitives + 16));
    ASSERT_TRUE(AllocateWorldVertices(vertices + 16));
    // Each primitive stores its vertex count ahead of its references, hence one more entry per
    // primitive.
    ASSERT_TRUE(AllocateVertexReferences(refs + primitives + 16));
    NumOfWorldPolys = 0;
    VertexCounter = 0;
    // The next free entry, unlike the other two counters, which hold the last used index. A first
    // quad puts its count at 1 and its references at 2 to 5, leaving 6 here.
    VertexRefCounter = 1;
}

uint32_t HandWorld::AddVertex(const VertexDesc& desc)
{
    const uint32_t v = ++VertexCounter;
    VertexPos[v] = VVertex3f(desc.x, desc.y, desc.z);
    VertexU[v] = desc.u * 1024.0f;
    VertexV[v] = desc.v * 1024.0f;
    VertexNormal[v] = {desc.nx, desc.ny, desc.nz};
    return v;
}

uint32_t HandWorld::AddPrimitive(const std::vector<uint32_t>& vertices, uint8_t listKind, uint8_t lit,
                                 const std::vector<LightmapCoord>& lightmap, int16_t type, uint8_t visible)
{
    const uint32_t p = ++NumOfWorldPolys;
    PrimType[p] = type;
    PrimListKind[p] = listKind;
    PrimLit[p] = lit;
    PrimVisible[p] = visible;
    const uint32_t first = VertexRefCounter;
    PrimFirstVertexRef[p] = first;
    VertexRefs[first] = uint32_t(vertices.size());
    for (size_t k = 0; k < vertices.size(); ++k)
    {
        VertexRefs[first + 1 + k] = vertices[k];
        VertexRefLightmapU[first + 1 + k] = k < lightmap.size() ? lightmap[k].u : 0.0f;
        VertexRefLightmapV[first + 1 + k] = k < lightmap.size() ? lightmap[k].v : 0.0f;
    }
    VertexRefCounter = first + 1 + uint32_t(vertices.size());
    // Other list kinds get no plane written here.
    if (listKind == PRIMLIST_FAN)
        ComputePolygonPlane(int(vertices.size()), &VertexRefs[first + 1], p);
    return p;
}

void HandWorld::AddPolygons(uint32_t count, uint32_t n)
{
    std::vector<uint32_t> ring;
    for (uint32_t k = 0; k < n; ++k)
    {
        const float a = 6.2831853f * float(k) / float(n);
        ring.push_back(
            AddVertex({std::cos(a) * 100.0f, std::sin(a) * 100.0f, 0.0f, std::cos(a), std::sin(a)}));
    }
    for (uint32_t i = 0; i < count; ++i)
        AddPrimitive(ring);
}

} // namespace chunktest
