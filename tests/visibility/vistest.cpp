/*
 * Fills the world tables by hand for tests of portals and frusta. SetUp starts the core, clears
 * the table counters and allocates small tables; the helpers then append vertices, portal records
 * and primitives and return the new number. Portals and primitives count from 1, and a test has to
 * stay within the allocated sizes or allocate larger tables first.
 */
#include "vistest.hpp"

#include <cstring>

namespace vistest
{

FrustumStackEntry Frustum(std::initializer_list<QelPlane_cl> planes)
{
    // Zero-filled, so numPlanes starts at 0 and serves as the next free slot.
    FrustumStackEntry entry = {};
    for (const QelPlane_cl& plane : planes)
        entry.planes[entry.numPlanes++] = plane;
    return entry;
}

void VisibilityTest::SetUp()
{
    StartedCoreTest::SetUp();
    std::memset(WorldTableCounts, 0, sizeof(WorldTableCounts));
    ASSERT_TRUE(AllocateVisAreaPortals(64));
    ASSERT_TRUE(AllocatePrimitiveData(32));
    ASSERT_TRUE(AllocateWorldVertices(256));
    ASSERT_TRUE(AllocateVertexReferences(512));
    // Drops messages from startup, so tests count only their own.
    m_Capture.Clear();
}

uint32_t VisibilityTest::AddPortalRecord(uint16_t source, uint16_t target, uint16_t first, uint16_t count,
                                         const QelPlane_cl& plane)
{
    uint32_t index = ++VisAreaPortalCounter;
    VisibilityPortalRecord& portal = VisAreaPortals[index];
    portal.m_iSourceArea = source;
    portal.m_iTargetArea = target;
    portal.m_iFirstVertex = first;
    portal.m_iVertexCount = count;
    portal.m_Plane = plane;
    return index;
}

uint32_t VisibilityTest::AddPortal(uint16_t source, uint16_t target, const std::vector<VVertex3f>& vertices,
                                   const char* key, const QelPlane_cl* plane)
{
    uint16_t first = uint16_t(PortalVertexCounter + 1);
    for (const VVertex3f& v : vertices)
        PortalVertexPool[++PortalVertexCounter] = v;
    QelPlane_cl portalPlane;
    // Without a given plane at least three vertices are needed.
    if (plane)
        portalPlane = *plane;
    else
        PlaneFromPoints(PortalVertexPool[first], PortalVertexPool[first + 1], PortalVertexPool[first + 2],
                        portalPlane);
    uint32_t index = AddPortalRecord(source, target, first, uint16_t(vertices.size()), portalPlane);
    VisAreaPortals[index].m_pKey = WorldDupString(key);
    return index;
}

uint32_t VisibilityTest::AddPrimitive(const std::vector<VVertex3f>& vertices)
{
    uint32_t primitive = ++NumOfWorldPolys;
    // Points at a vertex count followed by the vertex numbers. With both counters at 0, a triangle
    // writes 3, 1, 2, 3.
    PrimFirstVertexRef[primitive] = VertexRefCounter;
    VertexRefs[VertexRefCounter++] = uint32_t(vertices.size());
    for (const VVertex3f& v : vertices)
    {
        VertexPos[++VertexCounter] = v;
        VertexRefs[VertexRefCounter++] = VertexCounter;
    }
    return primitive;
}

} // namespace vistest
