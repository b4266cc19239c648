// Serves the world load and the core's teardown: the stencil shadow volumes' vertex and index
// buffers, the world vertex cache and the adjacency of world polygons and triangle lists.
#include <renderer/qelcoreshadowbuffers.hpp>

#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <cstring>

// Builds and owns the buffers stencil shadow volumes are written into, and works out which world
// surfaces share an edge. AllocShadowBuffers makes the buffers and zeroed adjacency tables, then
// BuildWorldShadowAdjacency files each primitive's corners under their vertices and links the
// pairs that meet there. All of it lives in this one global, which the build, query and free
// functions share. Primitives, vertices and vertex references are numbered from 1, so 0 means
// none. Queries return null or 0 until the tables exist, and FreeShadowBuffers puts the global
// back to its initial state.
ShadowBuffers_t g_ShadowBuffers;

namespace
{
constexpr int kStreamUsage = 2;
// Three floats per vertex, matching the system memory buffers, which hold three floats for each
// vertex of capacity.
constexpr uint32_t kVertexBytes = 12;
// The polygon adjacency reaches 128 bytes past the vertex references.
constexpr uint32_t kPolygonAdjacencySpare = 128 / sizeof(uint32_t);

template <class T>
T* Allocate(size_t count)
{
    // Callers take null for failure, so an empty request still asks for 16 bytes and isn't
    // mistaken for one. The contents count as uninitialised; callers that need zeros clear the
    // block themselves.
    return static_cast<T*>(
        KestoAlloc_dbg(count * sizeof(T) > 0 ? count * sizeof(T) : 16, __FILE__, __LINE__));
}

template <class T>
void Free(T*& block)
{
    // Takes the pointer by reference and clears it, because the rest of the code reads a null
    // pointer as "not allocated".
    KestoDealloc_dbg(block);
    block = nullptr;
}

// A fast-geometry block that memory management frees: the buffer forgets it (it is made again, or
// kept in system memory, before the next batch is written into it).
void ReleaseShadowBufferBlock(uintptr_t owner, FastGeometryBlock_t* block)
{
    // The owner value is the buffer index NewBlock passed in. Comparing the block as well keeps
    // the release of an older block from clearing a slot that already holds its replacement.
    if (owner < SHADOW_BUFFER_COUNT && g_ShadowBuffers.pBlocks[owner] == block)
        g_ShadowBuffers.pBlocks[owner] = nullptr;
}

bool NewBlock(uint32_t buffer)
{
    ShadowBuffers_t& s = g_ShadowBuffers;
    // The release callback is registered before the allocation, so a block is never handed out
    // without a way to clear its slot. The returned pointer only tells success; callers read the
    // block from pBlocks[buffer].
    SetFastGeometryOwnerRelease(FASTGEOM_OWNER_SHADOW_BUFFER, &ReleaseShadowBufferBlock);
    return AllocFastGeometryMemory(int(s.iVertexCapacity * kVertexBytes), FASTGEOM_OWNER_SHADOW_BUFFER,
                                   buffer, &s.pBlocks[buffer], kStreamUsage) != nullptr;
}

// The vertex a reference names with duplicates replaced by the vertex they repeat; 0 for a number
// outside the vertex table.
uint32_t Canonical(uint32_t vertex)
{
    if (vertex == 0 || vertex > VertexCounter)
        return 0;
    // Only one step is followed, so VertexIdentity must name the final vertex directly. With 9
    // mapped to 4, and 4 to itself or 0, both give 4. An entry that is 0, negative or beyond
    // VertexCounter leaves the vertex as it is.
    const int32_t identity = VertexIdentity ? VertexIdentity[vertex] : 0;
    return identity > 0 && uint32_t(identity) <= VertexCounter ? uint32_t(identity) : vertex;
}

bool IsPolygon(uint32_t primitive)
{
    return PrimListKind[primitive] == PRIMLIST_FAN;
}

// A triangle list or strip of the world.
bool IsTriangleBatch(uint32_t primitive)
{
    return PrimType[primitive] < PRIMTYPE_FIRST_PATCH && PrimListKind[primitive] != PRIMLIST_FAN;
}

// The primitive's vertex-reference count, 0 when its references do not lie within the table.
uint32_t ReferenceCount(uint32_t primitive)
{
    // The entry at first holds the count and the references follow at first + 1 to first + count.
    // The test keeps the last one inside the table: with capacity 100 and first 90, a count of 10
    // passes and 11 gives 0.
    const uint32_t first = PrimFirstVertexRef[primitive];
    const uint32_t capacity = GetVertexRefCapacity();
    if (first == 0 || first > capacity)
        return 0;
    const uint32_t count = VertexRefs[first];
    return count <= capacity - first ? count : 0;
}

uint32_t CornerVertex(uint32_t primitive, uint32_t triangle, uint32_t corner)
{
    return Canonical(VertexRefs[TriangleCornerRef(primitive, triangle, corner)]);
}

uint32_t PolygonVertex(uint32_t primitive, uint32_t k)
{
    return Canonical(VertexRefs[PrimFirstVertexRef[primitive] + k]);
}

// Links two triangles that meet at one vertex, if they also share an edge through it. ka and kb
// are corner positions 3t + c + 1. Both batches need their entries built beforehand, and
// degenerate triangles are never linked.
void LinkTriangles(uint32_t pa, uint32_t ka, uint32_t pb, uint32_t kb)
{
    uint32_t countA = 0, countB = 0;
    TriangleAdjacency_t* a = const_cast<TriangleAdjacency_t*>(GetTriBatchAdjacency(pa, countA));
    TriangleAdjacency_t* b = const_cast<TriangleAdjacency_t*>(GetTriBatchAdjacency(pb, countB));
    if (!a || !b || ka == 0 || kb == 0)
        return;
    // Undoes the position numbering: ka = 5 gives triangle 1, corner 1.
    const uint32_t ta = (ka - 1) / 3, ca = (ka - 1) % 3, tb = (kb - 1) / 3, cb = (kb - 1) % 3;
    if (ta >= countA || tb >= countB || (pa == pb && ta == tb) || a[ta].m_bDegenerate || b[tb].m_bDegenerate)
        return;
    const uint32_t nextA = (ca + 1) % 3, prevA = (ca + 2) % 3, nextB = (cb + 1) % 3, prevB = (cb + 2) % 3;
    TriangleAdjacency_t& ea = a[ta];
    TriangleAdjacency_t& eb = b[tb];
    auto link = [&](uint32_t slotA, uint32_t slotB)
    {
        ea.m_iNeighbourPatch[slotA] = pb;
        ea.m_iNeighbourTriangle[slotA] = tb;
        eb.m_iNeighbourPatch[slotB] = pa;
        eb.m_iNeighbourTriangle[slotB] = ta;
    };
    // Slot e stands for the edge from corner e to corner e + 1. Two triangles match only when they
    // run along the shared edge in opposite directions, so A's next corner is compared with B's
    // previous one and the other way round. Both slots must still be 0: the first pair found keeps
    // the edge, and meeting the same pair again at the edge's other end changes nothing.
    if (CornerVertex(pa, ta, nextA) == CornerVertex(pb, tb, prevB) && ea.m_iNeighbourPatch[ca] == 0 &&
        eb.m_iNeighbourPatch[prevB] == 0)
        link(ca, prevB);
    else if (CornerVertex(pa, ta, prevA) == CornerVertex(pb, tb, nextB) && ea.m_iNeighbourPatch[prevA] == 0 &&
             eb.m_iNeighbourPatch[cb] == 0)
        link(prevA, cb);
}

// The polygon counterpart of LinkTriangles. The adjacency table runs parallel to VertexRefs: entry
// first + k holds the neighbour across the edge from vertex k to the next one, and the entry
// beside the count stays unused.
void LinkPolygons(uint32_t pa, uint32_t ka, uint32_t pb, uint32_t kb)
{
    ShadowBuffers_t& s = g_ShadowBuffers;
    const uint32_t na = ReferenceCount(pa), nb = ReferenceCount(pb);
    if (pa == pb || ka == 0 || kb == 0 || ka > na || kb > nb || !s.pPolygonAdjacency)
        return;
    // Positions run from 1 to n and wrap round: in a four-sided polygon the vertex after 4 is 1,
    // and the one before 1 is 4.
    auto next = [](uint32_t k, uint32_t n) { return k == n ? 1 : k + 1; };
    auto previous = [](uint32_t k, uint32_t n) { return k == 1 ? n : k - 1; };
    uint32_t* adjacency = s.pPolygonAdjacency;
    const uint32_t fa = PrimFirstVertexRef[pa], fb = PrimFirstVertexRef[pb];
    // As with triangles, the edge must run in opposite directions in the two polygons, and both
    // entries must be free, so an edge shared by three polygons links only the first matching
    // pair.
    if (PolygonVertex(pa, next(ka, na)) == PolygonVertex(pb, previous(kb, nb)) && adjacency[fa + ka] == 0 &&
        adjacency[fb + previous(kb, nb)] == 0)
    {
        adjacency[fa + ka] = pb;
        adjacency[fb + previous(kb, nb)] = pa;
    }
    else if (PolygonVertex(pa, previous(ka, na)) == PolygonVertex(pb, next(kb, nb)) &&
             adjacency[fa + previous(ka, na)] == 0 && adjacency[fb + kb] == 0)
    {
        adjacency[fa + previous(ka, na)] = pb;
        adjacency[fb + kb] = pa;
    }
}
} // namespace

void AllocShadowBuffers()
{
    // Drops whatever an earlier call made, so a new world load starts from empty state.
    FreeShadowBuffers();
    ShadowBuffers_t& s = g_ShadowBuffers;
    int32_t& vertexSize = g_RendererCore.iStencilShadowBufferSizes[0];
    const int32_t indexSize = g_RendererCore.iStencilShadowBufferSizes[1];
    s.iBufferCount = SHADOW_BUFFER_COUNT;
    // The configured size is a total for all vertex buffers, so each gets an equal share, capped
    // at SHADOW_BUFFER_MAX_VERTICES. A zero or negative setting gives a capacity of 0.
    const uint32_t perBuffer = vertexSize > 0 ? uint32_t(vertexSize) / SHADOW_BUFFER_COUNT : 0;
    s.iVertexCapacity = perBuffer < SHADOW_BUFFER_MAX_VERTICES ? perBuffer : SHADOW_BUFFER_MAX_VERTICES;
    vertexSize = int32_t(s.iVertexCapacity);
    s.iIndexCapacity = indexSize > 0 ? uint32_t(indexSize) : 0;

    s.bBufferObjects = IsFastGeometryMemoryActive() && !g_bShadowBuffersInSystemMemory;
    for (uint32_t i = 0; i < SHADOW_BUFFER_COUNT; ++i)
    {
        if (s.bBufferObjects)
        {
            if (!NewBlock(i))
            {
                Quelta::Error.FatalError("Specified fast geometry memory size too small for shadow vertex "
                                         "buffers. Needs at least %i bytes!",
                                         int(s.iVertexCapacity * kVertexBytes * SHADOW_BUFFER_COUNT));
                return;
            }
            continue;
        }
        s.pSystemVertices[i] = Allocate<float>(size_t(s.iVertexCapacity) * 3);
        if (!s.pSystemVertices[i])
        {
            Quelta::Error.FatalError("Could not allocate memory for shadow vertices!");
            return;
        }
        VASSERT_TEXT(s.pSystemVertices[i] != nullptr, "ShadowVertices!=0");
    }
    s.pIndices = Allocate<uint16_t>(s.iIndexCapacity);
    VASSERT_TEXT(s.pIndices != nullptr, "ShadowIndexes!=0");
    if (!s.pIndices)
        return;

    // The vertex and index buffers are complete at this point. The adjacency is made only for a
    // world that casts shadows and has its primitive tables loaded.
    if (!g_RendererCore.bWorldCastsShadows || !PrimType)
        return;
    // The extra 1 here and in the two sizes below is there because numbering starts at 1: the
    // highest number must itself be a valid index.
    s.iPolygonAdjacencySize = GetVertexRefCapacity() + 1 + kPolygonAdjacencySpare;
    s.iVertexCacheSize = (VertexCounter > s.iVertexCapacity ? VertexCounter : s.iVertexCapacity) + 1;
    s.iPrimitiveSlots = GetPrimitiveCapacity() + 1;
    s.pPolygonAdjacency = Allocate<uint32_t>(s.iPolygonAdjacencySize);
    s.pVertexCache = Allocate<ShadowVertexCacheEntry_t>(s.iVertexCacheSize);
    s.pTriangleAdjacency = Allocate<TriangleAdjacency_t*>(s.iPrimitiveSlots);
    s.pTriangleCounts = Allocate<uint32_t>(s.iPrimitiveSlots);
    const struct
    {
        const void* block;
        size_t bytes;
    } parts[] = {{s.pPolygonAdjacency, s.iPolygonAdjacencySize * sizeof(uint32_t)},
                 {s.pVertexCache, s.iVertexCacheSize * sizeof(ShadowVertexCacheEntry_t)},
                 {s.pTriangleAdjacency, s.iPrimitiveSlots * sizeof(TriangleAdjacency_t*)},
                 {s.pTriangleCounts, s.iPrimitiveSlots * sizeof(uint32_t)}};
    for (const auto& part : parts)
        if (!part.block)
        {
            Quelta::Error.FatalError("Could not kMemAlloc %i bytes for Polygon Adjacency Data.",
                                     int(part.bytes));
            FreeShadowBuffers();
            return;
        }
    std::memset(s.pPolygonAdjacency, 0, s.iPolygonAdjacencySize * sizeof(uint32_t));
    std::memset(s.pVertexCache, 0, s.iVertexCacheSize * sizeof(ShadowVertexCacheEntry_t));
    // The null entries matter as well as the zero counts: BuildTriBatchAdjacency frees a
    // primitive's old entry before storing the new one, and must not find garbage there.
    std::memset(s.pTriangleAdjacency, 0, s.iPrimitiveSlots * sizeof(TriangleAdjacency_t*));
    std::memset(s.pTriangleCounts, 0, s.iPrimitiveSlots * sizeof(uint32_t));
    BuildWorldShadowAdjacency();
}

void FreeShadowBuffers()
{
    ShadowBuffers_t& s = g_ShadowBuffers;
    if (s.bBufferObjects)
        DeleteShadowBufferFences();
    // The per-primitive arrays are reachable only through this table, so they go before the table
    // itself is freed below.
    if (s.pTriangleAdjacency)
        for (uint32_t p = 1; p < s.iPrimitiveSlots; ++p)
            FreeTriBatchAdjacency(p);
    Free(s.pPolygonAdjacency);
    Free(s.pVertexCache);
    Free(s.pTriangleAdjacency);
    Free(s.pTriangleCounts);
    for (uint32_t i = 0; i < SHADOW_BUFFER_COUNT; ++i)
    {
        if (s.pBlocks[i])
            FreeFastGeometryMemory(s.pBlocks[i]);
        s.pBlocks[i] = nullptr;
        Free(s.pSystemVertices[i]);
    }
    Free(s.pIndices);
    // Resets the capacities, counts and the buffer object flag along with the pointers already
    // cleared.
    s = ShadowBuffers_t();
}

// Works in two passes. The first records, for each vertex, which primitives use it and at which
// position, and builds the triangle entries. The second tries every pair of uses at a vertex, so
// primitives are compared only where they already share a point.
void BuildWorldShadowAdjacency()
{
    const uint32_t vertices = VertexCounter;
    // Each vertex owns a fixed run of SHADOW_VERTEX_MAX_USES slots. The use counter is a byte, so
    // that limit must not exceed 255.
    const size_t slots = size_t(vertices + 1) * SHADOW_VERTEX_MAX_USES;
    uint8_t* useCount = Allocate<uint8_t>(vertices + 1);
    uint32_t* usePrimitive = Allocate<uint32_t>(slots);
    uint16_t* usePosition = Allocate<uint16_t>(slots);
    if (!useCount || !usePrimitive || !usePosition)
    {
        Quelta::Error.FatalError("Could not allocate memory for temporary adjacency data!");
        Free(useCount);
        Free(usePrimitive);
        Free(usePosition);
        return;
    }
    std::memset(useCount, 0, vertices + 1);

    const uint32_t primitives =
        NumOfWorldPolys < GetPrimitiveCapacity() ? NumOfWorldPolys : GetPrimitiveCapacity();
    for (uint32_t p = 1; p <= primitives; ++p)
    {
        if (PrimType[p] >= PRIMTYPE_FIRST_PATCH || !PrimVisible[p])
            continue;
        // A polygon's uses are its vertex positions; a triangle batch's are its triangles' corners
        // (3t + c + 1), which for a list are its positions and for a strip name each corner of the
        // triangles a vertex is part of.
        const bool polygon = IsPolygon(p);
        const uint32_t count = polygon ? ReferenceCount(p) : 3 * TriangleCount(p);
        // Positions are stored in 16 bits, so the loop stops at 65535; corners beyond that take no
        // part in linking.
        for (uint32_t k = 1; k <= count && k <= 0xFFFFu; ++k)
        {
            const uint32_t reference =
                polygon ? PrimFirstVertexRef[p] + k : TriangleCornerRef(p, (k - 1) / 3, (k - 1) % 3);
            const uint32_t vertex = Canonical(VertexRefs[reference]);
            // Uses past the limit are dropped. An edge they belong to can still be linked from its
            // other end, if both uses were recorded there.
            if (vertex == 0 || useCount[vertex] >= SHADOW_VERTEX_MAX_USES)
                continue;
            const size_t slot = size_t(vertex) * SHADOW_VERTEX_MAX_USES + useCount[vertex]++;
            usePrimitive[slot] = p;
            usePosition[slot] = uint16_t(k);
        }
        if (!polygon)
            BuildTriBatchAdjacency(p);
    }
    // Linking waits until all batches have been visited, because LinkTriangles needs the entries
    // of both sides.
    for (uint32_t v = 1; v <= vertices; ++v)
    {
        // Uses were filed under the vertex that duplicates stand for, so a vertex that maps to
        // another one is passed over.
        if (Canonical(v) != v)
            continue;
        const size_t base = size_t(v) * SHADOW_VERTEX_MAX_USES;
        for (uint32_t i = 0; i < useCount[v]; ++i)
            for (uint32_t j = i + 1; j < useCount[v]; ++j)
                LinkAdjacentPrimitives(usePrimitive[base + i], usePosition[base + i], usePrimitive[base + j],
                                       usePosition[base + j]);
    }
    Free(useCount);
    Free(usePrimitive);
    Free(usePosition);
}

void LinkAdjacentPrimitives(uint32_t primitiveA, uint32_t positionA, uint32_t primitiveB, uint32_t positionB)
{
    // Polygons and triangle batches keep their neighbours in separate tables of different layout,
    // so a mixed pair is left unlinked.
    if (IsPolygon(primitiveA) != IsPolygon(primitiveB))
        return;
    if (IsPolygon(primitiveA))
        LinkPolygons(primitiveA, positionA, primitiveB, positionB);
    else
        LinkTriangles(primitiveA, positionA, primitiveB, positionB);
}

// Makes one entry per triangle with its plane and empty neighbour slots. Links come only from
// later LinkAdjacentPrimitives calls, so rebuilding a batch loses those it held. Hidden
// primitives, patches and fans end up without entries.
void BuildTriBatchAdjacency(uint32_t primitive)
{
    ShadowBuffers_t& s = g_ShadowBuffers;
    if (!s.pTriangleAdjacency || primitive == 0 || primitive >= s.iPrimitiveSlots)
        return;
    FreeTriBatchAdjacency(primitive);
    if (!PrimVisible[primitive] || !IsTriangleBatch(primitive))
        return;
    const uint32_t triangles = TriangleCount(primitive);
    if (triangles == 0)
        return;
    TriangleAdjacency_t* entries = Allocate<TriangleAdjacency_t>(triangles);
    if (!entries)
    {
        Quelta::Error.FatalError("Could not kMemAlloc %i bytes for tri batch adjacency detection",
                                 int(triangles * sizeof(TriangleAdjacency_t)));
        return;
    }
    std::memset(entries, 0, triangles * sizeof(TriangleAdjacency_t));
    for (uint32_t t = 0; t < triangles; ++t)
    {
        uint32_t corner[3];
        for (uint32_t c = 0; c < 3; ++c)
            corner[c] = VertexRefs[TriangleCornerRef(primitive, t, c)];
        TriangleAdjacency_t& entry = entries[t];
        // The references are checked before VertexPos is read with them. A bad triangle keeps its
        // entry, marked degenerate, so that triangle numbers still match array positions.
        if (corner[0] == 0 || corner[1] == 0 || corner[2] == 0 || corner[0] > VertexCounter ||
            corner[1] > VertexCounter || corner[2] > VertexCounter)
        {
            entry.m_bDegenerate = 1;
            continue;
        }
        const VVertex3f& a = VertexPos[corner[0]];
        const VVertex3f& b = VertexPos[corner[1]];
        const VVertex3f& c = VertexPos[corner[2]];
        const float e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Written as a negated comparison so that a NaN length is caught along with zero. Either
        // would spoil the division below.
        if (!(length > 0.0f))
        {
            entry.m_bDegenerate = 1;
            continue;
        }
        for (float& component : n)
            component /= length;
        entry.m_fPlane[0] = n[0];
        entry.m_fPlane[1] = n[1];
        entry.m_fPlane[2] = n[2];
        // Chosen so that n · p + d is 0 on the plane; any corner would do. For corners (0,0,5),
        // (1,0,5), (0,1,5) the normal is (0,0,1) and d is -5.
        entry.m_fPlane[3] = -(n[0] * b.x + n[1] * b.y + n[2] * b.z);
    }
    s.pTriangleAdjacency[primitive] = entries;
    s.pTriangleCounts[primitive] = triangles;
}

void FreeTriBatchAdjacency(uint32_t primitive)
{
    ShadowBuffers_t& s = g_ShadowBuffers;
    if (!s.pTriangleAdjacency || primitive == 0 || primitive >= s.iPrimitiveSlots)
        return;
    Free(s.pTriangleAdjacency[primitive]);
    s.pTriangleCounts[primitive] = 0;
}

// Returns null and a count of 0 when the primitive has no entries. The array still belongs to the
// shadow buffers, and rebuilding or freeing the batch ends its life.
const TriangleAdjacency_t* GetTriBatchAdjacency(uint32_t primitive, uint32_t& triangles)
{
    const ShadowBuffers_t& s = g_ShadowBuffers;
    triangles = 0;
    if (!s.pTriangleAdjacency || primitive == 0 || primitive >= s.iPrimitiveSlots)
        return nullptr;
    triangles = s.pTriangleCounts[primitive];
    return s.pTriangleAdjacency[primitive];
}

// k is the position, from 1, of the vertex where the edge starts. 0 means no neighbour; k is
// checked against the table's size, not against the polygon's own vertex count.
uint32_t GetAdjacentPolygon(uint32_t primitive, uint32_t k)
{
    const ShadowBuffers_t& s = g_ShadowBuffers;
    if (!s.pPolygonAdjacency || primitive == 0 || primitive >= s.iPrimitiveSlots)
        return 0;
    const uint32_t position = PrimFirstVertexRef[primitive] + k;
    return position < s.iPolygonAdjacencySize ? s.pPolygonAdjacency[position] : 0;
}

// Counts the links that don't hold up: the neighbour triangle must exist, and exactly two of its
// corners must be the ends of the edge in slot e. Edges without a neighbour are skipped, and 0
// means every stored link passed.
uint32_t CheckTriBatchAdjacency()
{
    const ShadowBuffers_t& s = g_ShadowBuffers;
    uint32_t unsound = 0;
    for (uint32_t p = 1; p < s.iPrimitiveSlots && s.pTriangleAdjacency; ++p)
    {
        uint32_t triangles = 0;
        const TriangleAdjacency_t* entries = GetTriBatchAdjacency(p, triangles);
        for (uint32_t t = 0; entries && t < triangles; ++t)
            for (uint32_t e = 0; e < 3; ++e)
            {
                const uint32_t other = entries[t].m_iNeighbourPatch[e];
                if (other == 0)
                    continue;
                uint32_t otherTriangles = 0;
                const uint32_t ot = entries[t].m_iNeighbourTriangle[e];
                if (!GetTriBatchAdjacency(other, otherTriangles) || ot >= otherTriangles)
                {
                    ++unsound;
                    continue;
                }
                const uint32_t from = CornerVertex(p, t, e), to = CornerVertex(p, t, (e + 1) % 3);
                int shared = 0;
                for (uint32_t c = 0; c < 3; ++c)
                {
                    const uint32_t v = CornerVertex(other, ot, c);
                    shared += (v == from || v == to) ? 1 : 0;
                }
                unsound += shared == 2 ? 0 : 1;
            }
    }
    return unsound;
}

// Hands out either a system memory pointer or a fast geometry block, never both; the other stays
// null. Returns false for a buffer number out of range or when neither can be had.
bool AcquireShadowVertexBuffer(uint32_t buffer, float*& systemMemory, FastGeometryBlock_t*& block)
{
    ShadowBuffers_t& s = g_ShadowBuffers;
    systemMemory = nullptr;
    block = nullptr;
    if (buffer >= s.iBufferCount)
        return false;
    // A block that fast geometry memory let go (a new OpenGL context) is made again; when that fails
    // the buffer goes on in system memory.
    if (s.bBufferObjects && !s.pBlocks[buffer] && !s.pSystemVertices[buffer] && IsFastGeometryMemoryActive())
        NewBlock(buffer);
    // Also reached when NewBlock has just failed. Once a buffer has system memory the test above
    // no longer asks for a block, so it stays there until the buffers are freed.
    if (!s.pBlocks[buffer] && !s.pSystemVertices[buffer])
        s.pSystemVertices[buffer] = Allocate<float>(size_t(s.iVertexCapacity) * 3);
    systemMemory = s.pSystemVertices[buffer];
    block = s.pBlocks[buffer];
    return systemMemory || block;
}

uint32_t TriangleCount(uint32_t primitive)
{
    if (primitive == 0 || primitive > GetPrimitiveCapacity() || PrimListKind[primitive] == PRIMLIST_FAN)
        return 0;
    // A strip gains a triangle with each reference after the second, so 5 references make 3
    // triangles. A list needs three apiece, so 7 make 2 and the last reference is ignored.
    const uint32_t references = ReferenceCount(primitive);
    if (PrimListKind[primitive] == PRIMLIST_STRIP)
        return references >= 3 ? references - 2 : 0;
    return references / 3;
}

// Returns an index into VertexRefs, not a vertex. Nothing is range-checked here, so callers must
// keep triangle below TriangleCount and corner below 3.
uint32_t TriangleCornerRef(uint32_t primitive, uint32_t triangle, uint32_t corner)
{
    const uint32_t first = PrimFirstVertexRef[primitive] + 1;
    if (PrimListKind[primitive] != PRIMLIST_STRIP)
        return first + 3 * triangle + corner;
    // Every second triangle of a strip runs the other way round: its first two corners swap.
    if ((triangle & 1) != 0 && corner < 2)
        corner ^= 1;
    // In a strip, triangle 0 takes references 1, 2, 3 and triangle 1 takes 3, 2, 4. Without the
    // swap, neighbours in a strip would run along their shared edge in the same direction,
    // LinkTriangles would not match them, and every second plane would face the other way.
    return first + triangle + corner;
}
