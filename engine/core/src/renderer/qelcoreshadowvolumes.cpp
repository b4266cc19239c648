// Serves the render loop helper's stencil shadows: per light the depth-fail volumes of the world
// primitives, patches, heightfields and entities that face it, built on the CPU into the rotating
// shadow buffers and drawn into the stencil buffer.
#include <renderer/qelcoreshadowvolumes.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <models/qelcoremodel.hpp>
#include <renderer/qelcorebeziertessellation.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreheightfieldrender.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreshadowbuffers.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/vassert.hpp>

#include <cmath>
#include <cstring>

// Turns casters into closed shadow volumes and counts them in the stencil buffer.
// RenderStencilShadowVolumesCore sets the state, stores the light in g_ShadowBatch, opens a batch,
// then emits world primitives, patches, heightfields and entity meshes in that order. Emitters
// write each vertex as a near slot followed by its extruded far slot, a side quad for each edge
// whose neighbour does not face the light, and the caps. Room has to be reserved before writing,
// because Quad and Cap check nothing. A full batch is ended, drawn and replaced by Flush, which
// moves on to the next buffer.
ShadowBatch_t g_ShadowBatch;
// Both hooks start out null, and EmitEntityShadowCasters emits nothing until both are set.
ShadowCasterHooks_t g_ShadowCasterHooks = {nullptr, nullptr};

namespace
{
// World primitives, patches and heightfields are extruded this far.
constexpr float kWorldExtrusion = 64000.0f;
// Debug flags: the volumes shown translucent, the silhouette edges drawn.
constexpr uint32_t kShowVolumes = 0x100u;
constexpr uint32_t kShowSilhouettes = 0x80u;
// Engine values: compares 2 always, 4 less-or-equal; stencil operations 1 keep, 7 and 8 increment
// and decrement with wrap; cull faces 1 front, 2 back; blend factors 6 and 7 source alpha and one
// minus it.
constexpr int kAlways = 2, kLessEqual = 4;
constexpr int kKeep = 1, kIncrementWrap = 7, kDecrementWrap = 8;
constexpr int kCullFront = 1, kCullBack = 2;

// One index array serves both streams: sides fill the lower half, caps the upper half. With a
// capacity of 6000, sides use entries 0 to 2999 and caps start at entry 3000.
uint32_t HalfIndexCapacity()
{
    return g_ShadowBuffers.iIndexCapacity / 2;
}

// Patch types are the range from PRIMTYPE_FIRST_PATCH up to, but not including,
// PRIMTYPE_FIRST_HEIGHTFIELD. The bounds test comes first, so an index of 0 or past the capacity
// is refused before PrimType is read.
bool IsPatchType(uint32_t primitive)
{
    return primitive > 0 && primitive <= GetPrimitiveCapacity() &&
           PrimType[primitive] >= PRIMTYPE_FIRST_PATCH && PrimType[primitive] < PRIMTYPE_FIRST_HEIGHTFIELD;
}

// A primitive counts as lit when its stamp equals the current visibility frame, so stamps of
// earlier frames expire without being cleared. Index 0 is a legal argument: BeginShadowBatch keeps
// its stamp one frame behind, so it reads as unlit.
bool IsLit(uint32_t primitive)
{
    return PrimLightStamp[primitive] == g_iVisFrame;
}

// The batch's room for that many more vertex slots, side indices and cap indices.
bool Fits(uint32_t slots, uint32_t sides, uint32_t caps)
{
    // The comparisons are strict, so a request that would fill a stream exactly is refused. With
    // half at 3000 and 2988 side indices in use, 8 more fit but 12 do not.
    const ShadowBatch_t& b = g_ShadowBatch;
    const uint32_t half = HalfIndexCapacity();
    return b.iVertexCount + slots < g_ShadowBuffers.iVertexCapacity && b.iSideCount + sides < half &&
           b.iCapCount + caps < half;
}

bool BatchHoldsAnything()
{
    return g_ShadowBatch.iSideCount > 0 || g_ShadowBatch.iCapCount > 0;
}

// Draws what the batch holds and opens the next one.
void Flush()
{
    // The order matters: a locked vertex buffer has to be unlocked before it is drawn, and the
    // draw needs the counts that BeginShadowBatch resets. After this call pVertices may be null,
    // so callers test it again before writing.
    ShadowBatch_t& b = g_ShadowBatch;
    EndShadowBatchWrites();
    // An overflowed batch holds a volume that is cut short. Drawing it would leave the stencil
    // counts unbalanced, so the whole batch is dropped.
    if (!b.bIndexOverflow)
        DrawShadowBatch(b.pCaps, b.iCapCount, b.pSides, b.iSideCount);
    BeginShadowBatch();
}

// Room for a caster's needs: the open batch when it fits, else a fresh one; false when not even an
// empty batch holds it (the caster is skipped rather than overflow the buffers).
bool MakeRoom(uint32_t slots, uint32_t sides, uint32_t caps)
{
    if (!g_ShadowBatch.pVertices)
        return false;
    if (Fits(slots, sides, caps))
        return true;
    // An empty batch is not flushed, since a fresh one would offer no more room.
    if (g_ShadowBatch.iVertexCount > 0 || BatchHoldsAnything())
        Flush();
    return g_ShadowBatch.pVertices && Fits(slots, sides, caps);
}

// Appends one side quad. Callers pass near, far, far, near, so entries 0 and 3 are the near ends
// of the edge; DrawShadowVolumeOutlines relies on that layout to draw silhouettes. Indices are cut
// to 16 bits, so slot numbers must stay below 65,536.
void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    uint16_t* out = g_ShadowBatch.pSides + g_ShadowBatch.iSideCount;
    out[0] = uint16_t(a);
    out[1] = uint16_t(b);
    out[2] = uint16_t(c);
    out[3] = uint16_t(d);
    g_ShadowBatch.iSideCount += 4;
}

// Appends one cap triangle to the upper half of the index array. The caller picks the winding:
// near and far caps of the same triangle are wound opposite ways, so that both face out of the
// volume.
void Cap(uint32_t a, uint32_t b, uint32_t c)
{
    uint16_t* out = g_ShadowBatch.pCaps + g_ShadowBatch.iCapCount;
    out[0] = uint16_t(a);
    out[1] = uint16_t(b);
    out[2] = uint16_t(c);
    g_ShadowBatch.iCapCount += 3;
}

// A polygon facing the light: the side of every edge whose polygon across is not lit, and both caps
// as fans around its first vertex.
void EmitPolygon(uint32_t primitive, uint32_t n)
{
    // VertexRefs holds the corner count at `first` and the corners at first + 1 to first + n. Edge
    // k runs from corner k to corner k + 1, and edge n closes back to corner 1.
    const uint32_t first = PrimFirstVertexRef[primitive];
    const uint16_t v1 = EmitWorldShadowVertex(VertexRefs[first + 1]);
    uint16_t previous = v1;
    for (uint32_t k = 1; k <= n; ++k)
    {
        // Carrying the last slot over as `previous` means each corner is looked up once, although
        // two edges share it.
        const uint16_t a = k == 1 ? v1 : previous;
        const uint16_t b = k == n ? v1 : EmitWorldShadowVertex(VertexRefs[first + k + 1]);
        // The polygon across is judged only by its light stamp, not by a plane test. An edge with
        // polygon 0 across it reads as unlit and gets a side, which closes the volume at open
        // borders.
        if (!IsLit(GetAdjacentPolygon(primitive, k)))
            Quad(b, b + 1u, a + 1u, a);
        // Edges 1 and n touch the fan's first corner and span no triangle of their own. For n = 4
        // the steps k = 2 and k = 3 give triangles (1, 2, 3) and (1, 3, 4), so 12 cap indices for
        // both caps.
        if (k >= 2 && k < n)
        {
            // Triangle (1, k, k + 1) of the fan.
            Cap(b, a, v1);
            Cap(v1 + 1u, a + 1u, b + 1u);
        }
        previous = b;
    }
}

// The triangles of a list or strip that face the light, each edge against its neighbour.
void EmitTriangleBatch(uint32_t primitive, const TriangleAdjacency_t* entries, uint32_t triangles,
                       const float light[3])
{
    for (uint32_t t = 0; t < triangles; ++t)
    {
        const TriangleAdjacency_t& entry = entries[t];
        // Triangles turned away from the light add nothing. Their edges are closed from the other
        // side, by a facing neighbour that finds this triangle not facing.
        if (entry.m_bDegenerate || !TriangleFacesLight(entry.m_fPlane, light))
            continue;
        const uint16_t a = EmitWorldShadowVertex(VertexRefs[TriangleCornerRef(primitive, t, 0)]);
        const uint16_t b = EmitWorldShadowVertex(VertexRefs[TriangleCornerRef(primitive, t, 1)]);
        const uint16_t c = EmitWorldShadowVertex(VertexRefs[TriangleCornerRef(primitive, t, 2)]);
        // Neighbour entry 0 belongs to edge a-b, entry 1 to b-c and entry 2 to c-a. A side runs
        // along its edge in the opposite direction to the caps, which keeps the winding of the
        // closed volume consistent; changing one order means changing the others.
        if (!WorldTriangleFacesLight(entry.m_iNeighbourPatch[0], entry.m_iNeighbourTriangle[0], light))
            Quad(b, b + 1u, a + 1u, a);
        if (!WorldTriangleFacesLight(entry.m_iNeighbourPatch[1], entry.m_iNeighbourTriangle[1], light))
            Quad(c, c + 1u, b + 1u, b);
        if (!WorldTriangleFacesLight(entry.m_iNeighbourPatch[2], entry.m_iNeighbourTriangle[2], light))
            Quad(a, a + 1u, c + 1u, c);
        Cap(c, b, a);
        Cap(a + 1u, b + 1u, c + 1u);
    }
}

// Reserves the worst case before anything is written, so that one primitive's indices and vertices
// land in a single batch. A flush halfway would start a new vertex buffer and leave the slots
// already handed out pointing at the wrong data.
void EmitWorldPrimitive(uint32_t primitive, const float light[3])
{
    if (PrimListKind[primitive] == PRIMLIST_FAN)
    {
        const uint32_t first = PrimFirstVertexRef[primitive];
        const uint32_t n = first > 0 && first <= GetVertexRefCapacity() ? VertexRefs[first] : 0;
        // A fan of n corners needs at most n vertex pairs, n sides of 4 indices and two caps of n
        // - 2 triangles. For n = 4 that is 8 slots, 16 side indices and 12 cap indices. The corner
        // count is also checked against the end of the reference table.
        if (n < 3 || n > GetVertexRefCapacity() - first || !MakeRoom(2 * n, 4 * n, 6 * (n - 2)))
            return;
        EmitPolygon(primitive, n);
        return;
    }
    uint32_t triangles = 0;
    const TriangleAdjacency_t* entries = GetTriBatchAdjacency(primitive, triangles);
    // Per triangle the worst case is 3 unshared corners (6 slots), 3 sides (12 indices) and 2 caps
    // (6 indices). Corners shared through the vertex cache and triangles facing away lower the
    // real use.
    if (!entries || triangles == 0 || !MakeRoom(6 * triangles, 12 * triangles, 6 * triangles))
        return;
    EmitTriangleBatch(primitive, entries, triangles, light);
}

// Every patch linked to one of the patch's four edges.
template <class Visit>
void ForEachEdgeNeighbour(int patch, Visit visit)
{
    // The same neighbour can be visited more than once when it is linked to several edges, so
    // `visit` must tolerate repeats. The patch itself and invalid patch numbers are skipped, and
    // the stored count is capped to the size of the adjacency array.
    const BezierPatchRecord& record = BezierPatches[patch];
    for (uint32_t edge : record.m_iEdge)
    {
        if (edge == 0 || edge > PatchEdgeCapacity)
            continue;
        const BezierPatchEdge& e = BezierPatchEdges[edge];
        for (uint32_t i = 0; i < e.m_iAdjacentCount && i < PATCH_EDGE_MAX_ADJACENT; ++i)
            if (e.m_iAdjacent[i] != uint32_t(patch) && IsValidPatch(int(e.m_iAdjacent[i])))
                visit(int(e.m_iAdjacent[i]));
    }
}

int PatchOf(uint32_t primitive)
{
    // PrimPatchIndex holds a patch number for patch types and a heightfield number for heightfield
    // types, so the caller checks the type first. Patch 0 stands for none.
    const int patch = PrimPatchIndex[primitive];
    return IsValidPatch(patch) ? patch : 0;
}

// The triangles of a patch or heightfield that face the light, from its 64-byte vertices, its index
// triples and their adjacency entries; `neighbourFaces (neighbour, triangle)` tests the triangle across
// an edge. The batch has room for them (the caller made it).
template <class Index, class NeighbourFaces>
void EmitAdjacentTriangles(const WorldVertex_t* vertices, uint32_t vertexCount, const Index* indices,
                           uint32_t indexCount, const PatchShadowAdjacency_t* adjacency,
                           NeighbourFaces neighbourFaces)
{
    // These vertices are not in the world vertex table, so the vertex cache is bypassed. The whole
    // array is copied in one go, and vertex i lands at slots base + 2i and base + 2i + 1: with
    // base 100, vertex 7 is at 114 and 115.
    const uint32_t base = g_ShadowBatch.iVertexCount;
    for (uint32_t v = 0; v < vertexCount; ++v)
        EmitShadowVertexPair(base + 2 * v, &vertices[v].x, kWorldExtrusion);
    g_ShadowBatch.iVertexCount = base + 2 * vertexCount;
    const float* light = g_ShadowBatch.fLight;
    for (uint32_t t = 0; t < indexCount / 3; ++t)
    {
        const PatchShadowAdjacency_t& entry = adjacency[t];
        if (entry.m_bDegenerate || !TriangleFacesLight(entry.m_fPlane, light))
            continue;
        const Index* corner = &indices[3 * t];
        // A bad index would address slots outside this caster's block, so the triangle is dropped.
        if (corner[0] >= vertexCount || corner[1] >= vertexCount || corner[2] >= vertexCount)
            continue;
        const uint32_t a = base + 2u * corner[0], b = base + 2u * corner[1], c = base + 2u * corner[2];
        // Sides and caps are wound the other way round from EmitTriangleBatch. Both are flipped
        // together, so the volume still closes.
        if (!neighbourFaces(entry.m_iNeighbourPatch[0], entry.m_iNeighbourTriangle[0]))
            Quad(a, a + 1, b + 1, b);
        if (!neighbourFaces(entry.m_iNeighbourPatch[1], entry.m_iNeighbourTriangle[1]))
            Quad(b, b + 1, c + 1, c);
        if (!neighbourFaces(entry.m_iNeighbourPatch[2], entry.m_iNeighbourTriangle[2]))
            Quad(c, c + 1, a + 1, a);
        Cap(a, b, c);
        Cap(c + 1, b + 1, a + 1);
    }
}

void PreparePatches(int count, const unsigned int* primitives)
{
    {
        // Preparation runs in two passes: the listed patches and their edge neighbours are
        // tessellated before adjacency is built, because adjacency entries name triangles of other
        // patches. Neighbours need adjacency as well, since PatchNeighbourFacesLight reads the
        // plane and the degenerate flag from their entries.
        ProfilingScope scope(kProfileShadowPreparePatches);
        for (int i = 0; i < count; ++i)
        {
            const int patch = IsPatchType(primitives[i]) ? PatchOf(primitives[i]) : 0;
            if (patch == 0)
                continue;
            PreparePatchTesselation(patch, false);
            ForEachEdgeNeighbour(patch, [](int neighbour) { PreparePatchTesselation(neighbour, false); });
        }
        for (int i = 0; i < count; ++i)
        {
            const int patch = IsPatchType(primitives[i]) ? PatchOf(primitives[i]) : 0;
            if (patch == 0)
                continue;
            BuildPatchTriangleAdjacency(patch);
            ForEachEdgeNeighbour(patch, [](int neighbour) { BuildPatchTriangleAdjacency(neighbour); });
        }
    }
    ProfilingScope scope(kProfileShadowComputePatches);
    // The buffer about to be written may still be in use by an earlier draw, so its fence is
    // waited for before vertices go in.
    FinishShadowBufferFence(int(g_ShadowBatch.iCurrentBuffer));
    for (int i = 0; i < count; ++i)
    {
        const int patch = IsPatchType(primitives[i]) ? PatchOf(primitives[i]) : 0;
        if (patch == 0)
            continue;
        const BezierPatchRecord& record = BezierPatches[patch];
        const uint32_t vertices = record.m_iSampleVertexCount, indices = record.m_iShadowIndexCount;
        // The index count is three per triangle, so 4 and 2 per index equal 12 side and 6 cap
        // indices per triangle. A patch with 96 indices has 32 triangles and reserves 384 side and
        // 192 cap indices.
        if (!record.m_pSampleVertices || !record.m_pShadowIndices || !record.m_pShadowAdjacency ||
            indices < 3 || !MakeRoom(2 * vertices, 4 * indices, 2 * indices))
            continue;
        const float* light = g_ShadowBatch.fLight;
        EmitAdjacentTriangles(record.m_pSampleVertices, vertices, record.m_pShadowIndices, indices,
                              record.m_pShadowAdjacency,
                              [patch, light](uint32_t neighbour, uint32_t triangle)
                              { return PatchNeighbourFacesLight(patch, int(neighbour), triangle, light); });
    }
}

// Unlike PatchOf, this checks the primitive number and its type itself, so it can be called on an
// unfiltered list. It returns 0 for anything that is not a valid heightfield.
int HeightfieldOf(uint32_t primitive)
{
    const bool listed = primitive > 0 && primitive <= GetPrimitiveCapacity();
    const int heightfield =
        listed && PrimType[primitive] >= PRIMTYPE_FIRST_HEIGHTFIELD ? PrimPatchIndex[primitive] : 0;
    return IsValidHeightfield(heightfield) ? heightfield : 0;
}

// A heightfield's level for the frame, its render data and, when it has them, its triangle adjacency;
// false when the render cache gave up on it.
bool PrepareHeightfield(int heightfield)
{
    // The level is chosen first because the render data is built for it, and the adjacency is then
    // found from that data.
    SelectHeightfieldLod(heightfield);
    if (!BuildHeightfieldRenderCache(heightfield))
        return false;
    DetectHeightfieldAdjacency(heightfield);
    return true;
}

void PrepareHeightfields(int count, const unsigned int* primitives)
{
    {
        ProfilingScope scope(kProfileShadowPrepareHeightfields);
        for (int i = 0; i < count; ++i)
        {
            const int heightfield = HeightfieldOf(primitives[i]);
            if (heightfield == 0 || !PrepareHeightfield(heightfield))
                continue;
            // The neighbours' triangles are what the border edges are tested against.
            for (uint32_t neighbour : Heightfields[heightfield].neighbour)
                if (IsValidHeightfield(int(neighbour)))
                    PrepareHeightfield(int(neighbour));
        }
        // Linking across borders waits until the first loop has prepared the heightfields and
        // their neighbours, because it joins triangles of two heightfields.
        for (int i = 0; i < count; ++i)
            if (const int heightfield = HeightfieldOf(primitives[i]))
                LinkHeightfieldAdjacencyAcrossBorders(heightfield);
    }
    ProfilingScope scope(kProfileShadowComputeHeightfields);
    FinishShadowBufferFence(int(g_ShadowBatch.iCurrentBuffer));
    for (int i = 0; i < count; ++i)
    {
        const int heightfield = HeightfieldOf(primitives[i]);
        if (heightfield == 0)
            continue;
        const HeightfieldRecord& record = Heightfields[heightfield];
        const uint32_t vertices = record.vertexCount, indices = record.indexCount;
        // Room is made before the vertex block is locked below, so a flush and its draw do not
        // happen while the block is held.
        if (!record.vertexBlock || !record.triangleIndices || !record.adjacency || indices < 3 ||
            !MakeRoom(2 * vertices, 4 * indices, 2 * indices))
            continue;
        const auto* block =
            static_cast<const WorldVertex_t*>(LockGeometryMemory(record.vertexBlock, nullptr, 0));
        if (!block)
            continue;
        const float* light = g_ShadowBatch.fLight;
        EmitAdjacentTriangles(
            block, vertices, record.triangleIndices, indices, record.adjacency,
            [heightfield, light](uint32_t neighbour, uint32_t triangle)
            { return HeightfieldNeighbourFacesLight(heightfield, int(neighbour), triangle, light); });
        UnlockGeometryMemory(nullptr, nullptr, 0, 0);
    }
}

const char* ModelFileName(int entity)
{
    const CoreModel* model = ObjectModelPtr ? ObjectModelPtr[entity] : nullptr;
    const char* name = model ? model->GetFileName() : nullptr;
    return name ? name : "";
}

// One entity's mesh: its v vertices as pairs extruded by its maximum shadow volume distance, and per
// triangle facing the light the sides of the edges whose neighbour does not face it, the far cap and,
// when the entity is drawn in this frame (or fake shadows are accurate), the near cap.
void EmitEntityMesh(int entity, QelCollisionMeshEntity_cl& mesh)
{
    // This is a reference to the global batch, so after a Flush it already shows the new buffer
    // and the reset counts.
    ShadowBatch_t& batch = g_ShadowBatch;
    VCollisionMesh& data = mesh.GetCollisionMeshData();
    const VVertex3f* vertices = data.GetVertexPtr();
    const uint16_t* indices = data.GetIndexPtr();
    const QelPlane_cl* planes = mesh.GetTrianglePlanes(true);
    VASSERT_TEXT(vertices && planes, "pColVertex && pColPlane");
    // Negative counts become 0 before the conversion to unsigned, where they would turn into huge
    // values.
    const uint32_t v = uint32_t(mesh.GetVertexCount() > 0 ? mesh.GetVertexCount() : 0);
    const uint32_t t = uint32_t(mesh.GetTriangleCount() > 0 ? mesh.GetTriangleCount() : 0);
    if (!vertices || !planes || !indices || v == 0 || t == 0 || data.GetIndexCount() < int(3 * t))
        return;
    const uint32_t half = HalfIndexCapacity(), capacity = g_ShadowBuffers.iVertexCapacity;
    // The batch counts vertex slots: the mesh needs two per vertex.
    if (batch.iVertexCount + 2 * v > capacity || batch.iSideCount + 12 * t >= half ||
        batch.iCapCount + 6 * t >= half)
    {
        // The test above asks for the full 12 side indices per triangle. If that fails, the mesh
        // gets a fresh batch, even though it may need far fewer once the triangles facing away
        // drop out.
        if (batch.iVertexCount > 0 || BatchHoldsAnything())
            Flush();
        if (!batch.pVertices)
            return;
    }
    if (2 * v > capacity)
    {
        Quelta::Error.SystemMessage(
            "WARNING: Insufficient Shadow Vertex Buffer Size to compute stencil shadows for model %s",
            ModelFileName(entity));
        return;
    }
    // Caps can take 6 indices per triangle, so a mesh at this limit cannot fit even in an empty
    // batch. Sides are allowed to exceed their worst case here: with half at 3000, a mesh of 300
    // triangles passes (1800 cap indices) although its worst case is 3600 side indices, and the
    // loop below watches the real count.
    if (6 * t >= half)
    {
        Quelta::Error.SystemMessage("WARNING: Insufficient Shadow Index Buffer Size to compute stencil "
                                    "shadows for model %s. Current: %i, Required: %i",
                                    ModelFileName(entity), int(g_ShadowBuffers.iIndexCapacity), int(12 * t));
        return;
    }
    const float extrusion = ObjectModelInstance[entity].m_fMaxShadowVolumeDistance;
    const uint32_t base = batch.iVertexCount;
    for (uint32_t i = 0; i < v; ++i)
        EmitShadowVertexPair(base + 2 * i, &vertices[i].x, extrusion);
    batch.iVertexCount = base + 2 * v;
    // Cleared only after the flush above. If the previous mesh overflowed, its nearly full side
    // stream forces that flush while the flag is still set, so the incomplete batch is dropped
    // rather than drawn.
    batch.bIndexOverflow = false;
    const bool nearCap =
        g_RendererSettings.bAccurateFakeShadows || ObjectVisibleFrame[entity] == g_FrameState.m_iFrameCounter;
    const float* light = batch.fLight;
    // The range test makes a missing or out-of-range neighbour count as not facing, so an open
    // edge gets a side.
    auto faces = [&](uint32_t triangle)
    { return triangle < t && EntityTriangleFacesLight(planes[triangle], light); };
    for (uint32_t i = 0; i < t; ++i)
    {
        if (!EntityTriangleFacesLight(planes[i], light))
            continue;
        // Leaves room for the three sides one triangle can add. Caps need no such test, because
        // their worst case was checked before the loop.
        if (batch.iSideCount + 12 >= half)
        {
            Quelta::Error.SystemMessage(
                "WARNING: Insufficient Shadow Index Buffer Size to compute stencil shadows for model %s",
                ModelFileName(entity));
            batch.bIndexOverflow = true;
            return;
        }
        const uint16_t* corner = &indices[3 * i];
        if (corner[0] >= v || corner[1] >= v || corner[2] >= v)
            continue;
        const uint32_t a = base + 2u * corner[0], b = base + 2u * corner[1], c = base + 2u * corner[2];
        const uint32_t* neighbours = mesh.GetTriangleNeighbours(int(i));
        const uint32_t none[3] = {QEL_NO_NEIGHBOUR, QEL_NO_NEIGHBOUR, QEL_NO_NEIGHBOUR};
        // A mesh without neighbour data treats each edge as open: every facing triangle then gets
        // three sides and forms a closed volume by itself.
        if (!neighbours)
            neighbours = none;
        if (!faces(neighbours[1]))
            Quad(c, c + 1, b + 1, b);
        if (!faces(neighbours[0]))
            Quad(b, b + 1, a + 1, a);
        if (!faces(neighbours[2]))
            Quad(a, a + 1, c + 1, c);
        if (nearCap)
            Cap(c, b, a);
        Cap(a + 1, b + 1, c + 1);
    }
}
} // namespace

// -------------------------------------------------------------------------------------------------
// Vertices

void ExtrudeShadowVertex(const float v[3], const float l[3], float extrusion, float out[3])
{
    // The far copy lies on the ray from the light through the vertex, normally `extrusion` units
    // beyond the vertex. Where that would cross the view's far plane, it is pulled back, because a
    // far cap clipped away would spoil the depth-fail count.
    const QelPlane_cl& far = g_ViewPlanes[VIEWPLANE_FAR];
    const float d[3] = {v[0] - l[0], v[1] - l[1], v[2] - l[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // t is where the ray meets the far plane, measured in light-to-vertex lengths: 0 at the light,
    // 1 at the vertex. A ray parallel to the plane divides by zero; the infinite or undefined
    // result fails one of the tests below, and the full extrusion is used.
    const float t = -(far.nx * l[0] + far.ny * l[1] + far.nz * l[2] + far.d) /
                    (far.nx * d[0] + far.ny * d[1] + far.nz * d[2]);
    // A vertex at the light has no direction: its far copy stays where it is.
    const float along = length > 0.0f ? extrusion / length : 0.0f;
    // Holds when the plane lies at or past the vertex and within the extrusion. With the vertex 10
    // units from the light, extrusion 100 and the plane hit at 50, t is 5 and (5 - 1) * 10 = 40
    // fits, so the far copy goes to 0.9 * 5 * 10 = 45 units from the light, short of the plane.
    if (!(t < 1.0f) && (t - 1.0f) * length <= extrusion)
    {
        const float scale = 0.9f * t;
        for (int i = 0; i < 3; ++i)
            out[i] = l[i] + d[i] * scale;
        return;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = v[i] + d[i] * along;
}

void EmitShadowVertexPair(uint32_t slot, const float position[3], float extrusion)
{
    // Each slot is three floats, so the near vertex starts at slot * 3 and the far one right after
    // it. The caller must have reserved both slots, and it advances iVertexCount itself.
    float* out = g_ShadowBatch.pVertices + size_t(slot) * 3;
    out[0] = position[0];
    out[1] = position[1];
    out[2] = position[2];
    ExtrudeShadowVertex(position, g_ShadowBatch.fLight, extrusion, out + 3);
}

uint16_t EmitWorldShadowVertex(uint32_t vertex)
{
    ShadowBatch_t& b = g_ShadowBatch;
    // A reference outside the vertex table stands for vertex 0 rather than reach past the tables.
    if (vertex > VertexCounter || vertex >= g_ShadowBuffers.iVertexCacheSize)
        vertex = 0;
    ShadowVertexCacheEntry_t& entry = g_ShadowBuffers.pVertexCache[vertex];
    // A matching stamp means the vertex is already in this batch, so its pair is reused. A vertex
    // first met at a count of 40 takes slots 40 and 41; later uses in the same batch get 40 back,
    // and callers add 1 for the far copy.
    if (entry.iStamp == b.iStamp)
        return entry.iIndex;
    entry.iStamp = b.iStamp;
    entry.iIndex = uint16_t(b.iVertexCount);
    EmitShadowVertexPair(b.iVertexCount, &VertexPos[vertex].x, kWorldExtrusion);
    b.iVertexCount += 2;
    return entry.iIndex;
}

// -------------------------------------------------------------------------------------------------
// Facing

bool TriangleFacesLight(const float plane[4], const float light[3])
{
    // The signed distance must be strictly positive, so a light lying in the triangle's plane does
    // not face it.
    return plane[0] * light[0] + plane[1] * light[1] + plane[2] * light[2] + plane[3] > 0.0f;
}

bool WorldTriangleFacesLight(uint32_t primitive, uint32_t triangle, const float light[3])
{
    // Each failure returns false, which callers read as "this edge needs a side". An unlit
    // neighbour is one of these cases: it emits no volume of its own, so the edge shared with it
    // is part of the outline.
    if (primitive == 0 || primitive > GetPrimitiveCapacity() || !IsLit(primitive))
        return false;
    uint32_t triangles = 0;
    const TriangleAdjacency_t* entries = GetTriBatchAdjacency(primitive, triangles);
    if (!entries || triangle >= triangles || entries[triangle].m_bDegenerate)
        return false;
    return TriangleFacesLight(entries[triangle].m_fPlane, light);
}

bool PatchNeighbourFacesLight(int patch, int neighbour, uint32_t triangle, const float light[3])
{
    (void)patch;
    if (neighbour == 0 || !IsValidPatch(neighbour))
        return false;
    const BezierPatchRecord& record = BezierPatches[neighbour];
    // The triangle number is checked against the neighbour's current index count, because that
    // patch has its own tessellation. The light stamp is looked up through the patch's primitive.
    if (!IsLit(record.m_iPrimitive) || !record.m_pShadowAdjacency ||
        triangle >= record.m_iShadowIndexCount / 3 || record.m_pShadowAdjacency[triangle].m_bDegenerate)
        return false;
    return TriangleFacesLight(record.m_pShadowAdjacency[triangle].m_fPlane, light);
}

bool HeightfieldNeighbourFacesLight(int heightfield, int neighbour, uint32_t triangle, const float light[3])
{
    (void)heightfield;
    if (neighbour < 1 || !IsValidHeightfield(neighbour))
        return false;
    const HeightfieldRecord& record = Heightfields[neighbour];
    // A border neighbour that is unlit, has no adjacency or has fewer triangles than the link
    // expects counts as not facing, which closes the volume at that border.
    if (!IsLit(record.primitive) || !record.adjacency || triangle >= record.indexCount / 3 ||
        record.adjacency[triangle].m_bDegenerate)
        return false;
    return TriangleFacesLight(record.adjacency[triangle].m_fPlane, light);
}

bool EntityTriangleFacesLight(const QelPlane_cl& plane, const float light[3])
{
    return plane.nx * light[0] + plane.ny * light[1] + plane.nz * light[2] + plane.d > 0.0f;
}

bool EntityInShadowRange(int entity)
{
    // A range of 0 turns the limit off. Otherwise the distance runs from the camera, not the
    // light, to the centre of the animated bounding box, and an entity exactly at the range still
    // casts.
    const int32_t range = g_RendererCore.iMaxShadowDistance;
    if (range == 0)
        return true;
    const BBox_t& box = ComputeAnimatedBoundingBox(entity);
    const float* camera = g_CoreView.fCameraPosition;
    const float d[3] = {float(box.GetCenterX()) - camera[0], float(box.GetCenterY()) - camera[1],
                        float(box.GetCenterZ()) - camera[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) <= float(range);
}

// -------------------------------------------------------------------------------------------------
// Batches

bool BeginShadowBatch()
{
    ShadowBatch_t& b = g_ShadowBatch;
    ShadowBuffers_t& s = g_ShadowBuffers;
    b.iSideCount = 0;
    b.iCapCount = 0;
    b.iVertexCount = 0;
    b.pVertices = nullptr;
    b.bLocked = false;
    if (PrimLightStamp)
        PrimLightStamp[0] = g_iVisFrame - 1;
    // A stamp that wraps would meet entries written 65,536 batches ago: the cache starts empty.
    if (++b.iStamp == 0)
    {
        if (s.pVertexCache)
            std::memset(s.pVertexCache, 0, size_t(s.iVertexCacheSize) * sizeof(ShadowVertexCacheEntry_t));
        b.iStamp = 1;
    }
    b.pSides = s.pIndices;
    b.pCaps = s.pIndices ? s.pIndices + HalfIndexCapacity() : nullptr;
    float* system = nullptr;
    FastGeometryBlock_t* block = nullptr;
    // On failure pVertices stays null, which MakeRoom and the stages of the pass read as "nothing
    // can be written".
    if (!s.pIndices || s.iVertexCapacity < 2 || !AcquireShadowVertexBuffer(b.iCurrentBuffer, system, block))
        return false;
    if (block)
    {
        // The fence is waited for first, then the storage is respecified and locked for writing.
        // System memory needs no lock, so bLocked stays false in that case.
        FinishShadowBufferFence(int(b.iCurrentBuffer));
        RespecifyFastGeometryBlock(block);
        b.pVertices = static_cast<float*>(LockGeometryMemory(nullptr, block, GEOMMEM_FAST_BLOCK));
        b.bLocked = b.pVertices != nullptr;
    }
    else
        b.pVertices = system;
    return b.pVertices != nullptr;
}

void EndShadowBatchWrites()
{
    ShadowBatch_t& b = g_ShadowBatch;
    // bLocked makes a second call harmless: Flush and the end of the pass can both call this, and
    // only the first call after a lock unlocks. The block is looked up again by iCurrentBuffer, so
    // this must run before DrawShadowBatch advances that index.
    if (b.bLocked)
    {
        float* system = nullptr;
        FastGeometryBlock_t* block = nullptr;
        AcquireShadowVertexBuffer(b.iCurrentBuffer, system, block);
        UnlockGeometryMemory(nullptr, block, GEOMMEM_FAST_BLOCK, 0);
        b.bLocked = false;
    }
}

void DrawShadowSides(const uint16_t* sides, uint32_t count)
{
    float* system = nullptr;
    FastGeometryBlock_t* block = nullptr;
    AcquireShadowVertexBuffer(g_ShadowBatch.iCurrentBuffer, system, block);
    // The stride of 12 bytes is three floats. This call also sets the vertex source for
    // DrawShadowCaps, so sides have to be submitted before caps, even when there are no side
    // indices.
    SetVertexPointer(block ? nullptr : system, 12, 3, block, 0);
    DrawIndexedQuads(int(count), sides, 0, 0);
    // A quad is 4 indices and 2 triangles, so 8 indices count as 4 triangles.
    g_FrameState.m_iFrameTriangleCount += count / 2;
}

void DrawShadowCaps(const uint16_t* caps, uint32_t count)
{
    DrawIndexedTriangles(int(count), caps, 0, 0);
    g_FrameState.m_iFrameTriangleCount += count / 3;
}

void SetupStencilBackFacePass()
{
    SetCullFace(kCullFront);
    GLStencilFunc(kAlways, 0, 0xFFFFFFFFu);
    // The middle operation applies where the stencil test passes and the depth test fails, which
    // is the depth-fail method: hidden back faces add one and hidden front faces take one away.
    // Wrapping keeps the sum right in any order: an 8-bit value of 0 drops to 255 and returns to 0
    // on the next increment.
    SetStencilOp(kKeep, kIncrementWrap, kKeep);
}

void SetupStencilFrontFacePass()
{
    SetCullFace(kCullBack);
    // The stencil function is not set again here, so this pass depends on SetupStencilBackFacePass
    // having run first.
    SetStencilOp(kKeep, kDecrementWrap, kKeep);
}

void DrawShadowBatch(const uint16_t* caps, uint32_t capCount, const uint16_t* sides, uint32_t sideCount)
{
    // An empty batch returns before the buffer index advances, so the same buffer is used again by
    // the next batch.
    if (capCount < 1 && sideCount < 1)
        return;
    EnableVertexArray();
    // With separate operations for front and back faces, one draw counts both. Without them, the
    // geometry is drawn twice, first for back faces and then for front faces.
    if (!SetupSeparateStencilVolumeOps())
    {
        SetupStencilBackFacePass();
        DrawShadowSides(sides, sideCount);
        DrawShadowCaps(caps, capCount);
        SetupStencilFrontFacePass();
    }
    DrawShadowSides(sides, sideCount);
    DrawShadowCaps(caps, capCount);
    // Outlines are drawn before the index advances, because they look up their vertices through
    // iCurrentBuffer.
    if (g_RendererCore.iShadowDebugFlags & kShowSilhouettes)
        DrawShadowVolumeOutlines(sides, sideCount, 0);
    ShadowBatch_t& b = g_ShadowBatch;
    // The fence goes on the buffer just drawn, so a later wait on the same index knows when it may
    // be rewritten. The index then moves round the ring: with three buffers 0, 1, 2, 0. A count of
    // 0 would make the remainder undefined, so it falls back to 0.
    if (g_ShadowBuffers.bBufferObjects)
        SetShadowBufferFence(int(b.iCurrentBuffer));
    b.iCurrentBuffer =
        g_ShadowBuffers.iBufferCount > 0 ? (b.iCurrentBuffer + 1) % g_ShadowBuffers.iBufferCount : 0;
}

// -------------------------------------------------------------------------------------------------
// State

void BeginStencilShadowState(int clearStencil)
{
    ProfilingScope scope(kProfileShadowStateSetup);
    if (g_RendererCore.iShadowDebugFlags & kShowVolumes)
    {
        EnableBlending();
        GLColor4ub(255, 255, 255, 100);
        SetBlendFunc(6, 7);
    }
    else
    {
        // Volumes only count in the stencil buffer. Writing depth would make later volume faces
        // test against earlier ones instead of the scene.
        GLColorMask(false);
        SetDepthMask(0);
        GLEnableStencilTest();
        DisableBlending();
    }
    DisableTexture2D(1);
    DisableTexture2D(0);
    DisableColorArray();
    // Unit 0 comes last, so it is the active client unit when the loop ends.
    for (int unit : {1, 0})
    {
        SetClientActiveTextureUnit(unit);
        DisableTexCoordArray();
    }
    DisableNormalArray();
    EnableVertexArray();
    DisableAlphaTest();
    EnableCulling();
    SetDepthFunc(kLessEqual);
    if (clearStencil)
    {
        // A set flag means the stencil buffer was cleared beforehand, so that clear is used
        // instead of a second one. The flag is then reset, because this pass fills the buffer and
        // the next caller must clear again.
        if (!g_RendererCore.bStencilCleared)
        {
            GLClearStencil(GetStencilClearValue(g_GLScreenInfo.iStencilBits));
            ClearBuffers(2);
        }
        g_RendererCore.bStencilCleared = 0;
    }
    const double epsilon = g_RendererCore.fDepthOffsetEpsilon;
    // Volumes get a near depth twice as large as the one EndStencilShadowState puts back, so they
    // land slightly farther away than geometry at the same place. With epsilon 0.001, a point
    // halfway through the range maps to 0.501 instead of 0.5005. This settles ties between caps
    // and the surfaces they lie on.
    GLDepthRange(2.0 * epsilon, 1.0);
}

void EndStencilShadowState()
{
    ProfilingScope scope(kProfileShadowStateSetup);
    // Restores colour and depth writes, the stencil test and the depth range, and leaves culling
    // off. The texture units and vertex arrays that BeginStencilShadowState turned off stay off,
    // so later drawing has to enable what it needs.
    GLColorMask(true);
    SetDepthMask(1);
    GLDisableStencilTest();
    DisableCulling();
    GLDepthRange(g_RendererCore.fDepthOffsetEpsilon, 1.0);
}

void DrawShadowVolumeOutlines(const uint16_t* indices, uint32_t count, int mode)
{
    const float* vertices = g_ShadowBatch.pVertices;
    float* system = nullptr;
    FastGeometryBlock_t* block = nullptr;
    AcquireShadowVertexBuffer(g_ShadowBatch.iCurrentBuffer, system, block);
    // Mapped buffer objects are written, not read: outlines come only from system memory.
    if (block || !system || !vertices)
        return;
    SetDepthFunc(kAlways);
    GLColorMask(true);
    GLColor4ub(255, 255, 255, 255);
    auto at = [&](uint32_t i) { return vertices + size_t(indices[i]) * 3; };
    // Mode 0 reads quads and draws one line each, between entries 0 and 3, which is the near
    // silhouette edge. Mode 1 reads triangles and draws their three edges. Other modes draw each
    // quad as a closed loop. An incomplete group at the end of the indices is left out.
    if (mode == 0 || mode == 1)
    {
        GLBeginLines();
        const uint32_t step = mode == 0 ? 4 : 3;
        for (uint32_t i = 0; i + step <= count; i += step)
        {
            if (mode == 0)
            {
                GLVertex3fv(at(i));
                GLVertex3fv(at(i + 3));
                continue;
            }
            for (uint32_t e = 0; e < 3; ++e)
            {
                GLVertex3fv(at(i + e));
                GLVertex3fv(at(i + (e + 1) % 3));
            }
        }
        GLEnd();
    }
    else
        for (uint32_t i = 0; i + 4 <= count; i += 4)
        {
            GLBeginLineLoop();
            for (uint32_t k = 0; k < 4; ++k)
                GLVertex3fv(at(i + k));
            GLEnd();
        }
    // Puts back the depth test and colour mask that the volumes are drawn with, since more batches
    // may follow.
    SetDepthFunc(kLessEqual);
    GLColorMask(false);
}

// -------------------------------------------------------------------------------------------------
// The pass

uint32_t EmitWorldShadowCasters(int count, const unsigned int* primitives)
{
    // Patches and heightfields are only noted here, as flags. They need preparation before they
    // can be emitted, so the caller runs their stages later and skips a stage whose flag is
    // missing.
    uint32_t others = 0;
    // World primitives cast only with the world's adjacency and vertex cache (world shadows on).
    const bool world = g_ShadowBuffers.pVertexCache != nullptr;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t primitive = primitives[i];
        if (primitive == 0 || primitive > GetPrimitiveCapacity())
            continue;
        if (PrimType[primitive] >= PRIMTYPE_FIRST_PATCH)
        {
            others |= IsPatchType(primitive) ? SHADOW_CASTERS_PATCHES : SHADOW_CASTERS_HEIGHTFIELDS;
            continue;
        }
        if (world)
            EmitWorldPrimitive(primitive, g_ShadowBatch.fLight);
    }
    return others;
}

void EmitEntityShadowCasters(int count, QelBaseEntity_cl* const* entities)
{
    const ShadowCasterHooks_t& hooks = g_ShadowCasterHooks;
    if (!hooks.pfnGetEntityNumber || !hooks.pfnGetCollisionMesh || !ObjectModelInstance)
        return;
    FinishShadowBufferFence(int(g_ShadowBatch.iCurrentBuffer));
    // The buffer is tested on each turn, because a flush inside EmitEntityMesh can fail to open
    // the next batch.
    for (int i = 0; i < count && g_ShadowBatch.pVertices; ++i)
    {
        QelBaseEntity_cl* entity = entities[i];
        VASSERT_TEXT(entity, "pEntityList[i]");
        if (!entity)
            continue;
        const int number = hooks.pfnGetEntityNumber(entity);
        if (number < 1 || uint32_t(number) > g_iEntityTableCapacity || !EntityInShadowRange(number))
            continue;
        QelCollisionMeshEntity_cl* mesh;
        {
            ProfilingScope scope(kProfileShadowEntityMeshes);
            mesh = hooks.pfnGetCollisionMesh(entity, QEL_COLMESH_BASE | QEL_COLMESH_PLANES);
            // The mesh is loaded before EmitEntityMesh reads its vertices, indices and planes, and
            // the loading time is profiled apart from the volume building.
            if (mesh)
                mesh->EnsureLoaded();
        }
        if (!mesh)
            continue;
        ProfilingScope scope(kProfileShadowComputeObjects);
        EmitEntityMesh(number, *mesh);
    }
}

void RenderStencilShadowVolumesCore(const float lightPosition[3], int clearStencil, int primitiveCount,
                                    const unsigned int* primitives, int entityCount,
                                    QelBaseEntity_cl* const* entities)
{
    ShadowBatch_t& b = g_ShadowBatch;
    BeginStencilShadowState(clearStencil);
    // The light is stored before any caster is emitted, because extrusion and the facing tests
    // read it from the batch.
    b.fLight[0] = lightPosition[0];
    b.fLight[1] = lightPosition[1];
    b.fLight[2] = lightPosition[2];
    b.bIndexOverflow = false;
    FinishShadowBufferFence(int(b.iCurrentBuffer));
    BeginShadowBatch();

    uint32_t others = 0;
    if (primitiveCount > 0 && primitives)
    {
        {
            ProfilingScope scope(kProfileShadowComputePolygons);
            others = EmitWorldShadowCasters(primitiveCount, primitives);
        }
        ProfilingScope render(kProfileShadowRenderPolygons);
        // Each stage ends with its own flush, so its drawing is profiled under its own scope. The
        // flush may leave no buffer, which is why the stages below test pVertices first.
        Flush();
    }
    if ((others & SHADOW_CASTERS_PATCHES) && g_ShadowBatch.pVertices)
    {
        PreparePatches(primitiveCount, primitives);
        ProfilingScope render(kProfileShadowRenderPatches);
        Flush();
    }
    if ((others & SHADOW_CASTERS_HEIGHTFIELDS) && g_ShadowBatch.pVertices)
    {
        PrepareHeightfields(primitiveCount, primitives);
        ProfilingScope render(kProfileShadowRenderHeightfields);
        Flush();
    }
    if (entityCount > 0 && entities && g_ShadowBatch.pVertices)
        EmitEntityShadowCasters(entityCount, entities);

    ProfilingScope scope(kProfileShadowRenderObjects);
    // The last batch is ended and drawn without opening another, so no buffer stays locked after
    // the pass. The counts are cleared by hand instead.
    EndShadowBatchWrites();
    if (BatchHoldsAnything() && !b.bIndexOverflow)
        DrawShadowBatch(b.pCaps, b.iCapCount, b.pSides, b.iSideCount);
    b.iSideCount = b.iCapCount = b.iVertexCount = 0;
    EndStencilShadowState();
}
