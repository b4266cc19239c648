// Serves the render passes and the scene step: the per-frame edge steps of Bezier patches, their
// grid tessellation in the patch display cache, and the texture coordinates, normals and
// fast-geometry copies the passes ask for.
#include <renderer/qelcorebeziertessellation.hpp>

#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vtextureobject.hpp>

#include <cmath>
#include <cstring>

// Turns Bezier patches into vertex samples and a triangle strip, redone only when an edge's step
// changes or the patch has left the cache. PreparePatchTesselation settles the four edge steps,
// then samples the borders, fills the interior, enters the patch in the cache and writes the
// strip. Texture coordinates and normals come later, on request, and stay until the buffers are
// released. A nonzero m_iCacheSlot marks a cached patch, and this counter tracks the bytes charged
// for such patches. The grid tables and index map are shared scratch, so one build must finish
// before the next starts.
uint32_t g_iPatchCacheUsedBytes = 0;

namespace
{
// The render flag that lets a context choose patch detail from its camera.
constexpr int kRenderFlagLod = 0x1000;
// Bytes a cached patch counts per grid position.
constexpr uint32_t kCacheBytesPerGridPosition = 72;
constexpr uint16_t kStripEndMarker = 0xABCD;
// The row and column tables hold 128 entries; the finest edge step keeps grids at 65.
constexpr int kMaxGrid = 128;
static_assert(int(1.0f / PATCH_FINEST_STEP) + 1 <= kMaxGrid, "the finest step fits the grid tables");

// One grid row (or column): where it meets the side u = 0 (v = 0) and how far its other end lies
// beyond that.
struct GridLine_t
{
    float a, d;
};
// Scratch for the build in progress, filled by FillGridLines and read while the inner samples are
// placed; the next build overwrites it.
GridLine_t g_RowTable[kMaxGrid];
GridLine_t g_ColumnTable[kMaxGrid];
// The grid index map of the tessellation being built: (128 + 1)^2 entries cover every grid.
uint16_t g_GridIndexMap[(kMaxGrid + 1) * (kMaxGrid + 1)];

BezierPatchRecord& Record(int patch)
{
    return BezierPatches[patch];
}

// Returns the shared edge itself, not a copy, so a change made through it reaches the other
// patches on that edge. The id is not checked here; EdgesValid must have passed first.
BezierPatchEdge& EdgeOf(const BezierPatchRecord& record, int side)
{
    return BezierPatchEdges[record.m_iEdge[side]];
}

// Edge ids start at 1, so 0 means no edge, and an id must lie within both the edges counted so far
// and the table's capacity. Later steps index the edge table unchecked and rely on this test.
bool EdgesValid(const BezierPatchRecord& record)
{
    for (uint32_t edge : record.m_iEdge)
        if (!BezierPatchEdges || edge < 1 || edge > PatchEdgeCounter || edge > PatchEdgeCapacity)
            return false;
    return true;
}

// Keeps rounding at the far end from leaving the patch's 0 to 1 parameter range. A NaN fails both
// comparisons and comes back unchanged.
float Clamp01(float t)
{
    return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

bool FastGeometryMemoryOn()
{
    return g_RendererCore.bFastGeomMemory && IsFastGeometryMemoryActive();
}

// A freed fast block: the patch that held it forgets it (and draws from system memory).
void ReleasePatchFastBlock(uintptr_t owner, FastGeometryBlock_t* block)
{
    // The owner value is the patch number given at allocation. Comparing the block as well keeps a
    // late release from clearing a different block that the patch has since been given.
    if (BezierPatches && owner >= 1 && owner <= GetPatchCapacity() &&
        BezierPatches[owner].m_pFastBlock == block)
    {
        BezierPatches[owner].m_pFastBlock = nullptr;
        BezierPatches[owner].m_iFastBlockHandle = 0;
    }
}

// Both places that create patch buffers, the build and the fast memory allocation, call this
// first, so the release callbacks are in place before there is anything to release.
void InstallReleases()
{
    SetPatchTesselationRelease(&FreePatchTesselation);
    SetFastGeometryOwnerRelease(FASTGEOM_OWNER_PATCH, &ReleasePatchFastBlock);
}

// Frees whatever buffers the record holds (the cache bookkeeping is the caller's).
void ReleaseTesselationBuffers(BezierPatchRecord& record)
{
    // Every pointer is cleared once its buffer is freed, so calling this again, or on a half-built
    // record, frees nothing twice. The computed flags are cleared too, because new samples start
    // without texture coordinates and normals.
    if (record.m_pIndices)
        FreeIndexMemory(record.m_pIndices, GEOMMEM_INDEX, record.m_iIndexHandle);
    record.m_pIndices = nullptr;
    record.m_iIndexHandle = 0;
    KestoDealloc_dbg(record.m_pShadowAdjacency);
    KestoDealloc_dbg(record.m_pShadowIndices);
    record.m_pShadowAdjacency = nullptr;
    record.m_pShadowIndices = nullptr;
    record.m_iShadowIndexCount = 0;
    record.m_bShadowAdjacencyBuilt = 0;
    KestoDealloc_dbg(record.m_pSampleParams);
    record.m_pSampleParams = nullptr;
    if (record.m_pSampleVertices)
        FreeIndexMemory(record.m_pSampleVertices, 0, record.m_iSampleVertexHandle);
    record.m_pSampleVertices = nullptr;
    record.m_iSampleVertexHandle = 0;
    record.m_iGridIndexCount = 0;
    record.m_iSampleVertexCount = 0;
    record.m_bTexCoordsComputed = 0;
    record.m_bNormalsComputed = 0;
    if (record.m_pFastBlock)
        FreeFastGeometryMemory(record.m_pFastBlock);
    record.m_pFastBlock = nullptr;
    record.m_iFastBlockHandle = 0;
}

// A sample vertex at (u, v) with its position.
uint16_t AddSample(BezierPatchRecord& record, float u, float v, const QelVector_cl& position)
{
    // There is no bounds check: the caller's buffers must have room for the sample. Parameters are
    // stored as u, v pairs at 2i and 2i + 1, parallel to the vertex array.
    const uint32_t i = record.m_iSampleVertexCount++;
    record.m_pSampleParams[2 * i] = u;
    record.m_pSampleParams[2 * i + 1] = v;
    WorldVertex_t& vertex = record.m_pSampleVertices[i];
    // Everything but the position starts at zero; ComputePatchTextureCoords and
    // ExtractPatchNormals fill in the rest on request.
    vertex = WorldVertex_t{};
    vertex.x = position.x;
    vertex.y = position.y;
    vertex.z = position.z;
    return uint16_t(i);
}

// The border samples of each side, at the samples of its edge: the points come from the edge's own
// curve at the edge's parameters, so every patch along the edge gets the same points exactly.
void EmitBorderSamples(int patch, BezierPatchRecord& record, uint32_t first[4])
{
    for (int side = 0; side < 4; ++side)
    {
        // Remembers where this side's run begins, so the grid map can address its samples by
        // offset. Corners are emitted once per side that touches them, so each exists twice.
        first[side] = record.m_iSampleVertexCount;
        const uint32_t edge = record.m_iEdge[side];
        const BezierPatchEdge& e = BezierPatchEdges[edge];
        const bool reversed = IsPatchSideReversed(patch, side);
        const uint32_t n = e.m_iSampleCount;
        for (uint32_t k = 0; k < n; ++k)
        {
            // A reversed side walks the edge backwards so that its samples still run with the
            // patch's own parameter. With 5 samples and a step of 0.25, k = 0 gives j = 4, te = 1
            // and t = 0. The point is evaluated at te, the edge's parameter, while t is what gets
            // stored for the patch.
            const uint32_t j = reversed ? n - 1 - k : k;
            const float te = Clamp01(float(j) * e.m_fStep);
            const float t = reversed ? 1.0f - te : te;
            QelVector_cl position;
            EvaluatePatchEdgePoint(position, te, edge);
            switch (side)
            {
            case 0: AddSample(record, t, 0.0f, position); break;
            case 1: AddSample(record, t, 1.0f, position); break;
            case 2: AddSample(record, 0.0f, t, position); break;
            default: AddSample(record, 1.0f, t, position); break;
            }
        }
    }
}

// Where line i of the grid meets the sides low and high (2 and 3 for rows, 0 and 1 for columns).
void FillGridLines(const BezierPatchRecord& record, GridLine_t* table, int count, float step, int low,
                   int high)
{
    const float lowStep = EdgeOf(record, low).m_fStep, highStep = EdgeOf(record, high).m_fStep;
    for (int i = 0; i < count; ++i)
    {
        const float t = float(i) * step;
        const float a = float(int(t / lowStep + 0.5f)) * lowStep;
        const float b = float(int(t / highStep + 0.5f)) * highStep;
        table[i] = GridLine_t{a, b - a};
    }
}

bool AllocateShadowData(BezierPatchRecord& record, int columns, int rows)
{
    // Each grid cell makes two triangles: six 32-bit indices and two adjacency records. A 5 by 5
    // grid has 16 cells, hence 96 indices and 32 records.
    const uint32_t cells = uint32_t(columns - 1) * uint32_t(rows - 1);
    const uint32_t indexBytes = cells * 6 * uint32_t(sizeof(uint32_t));
    const uint32_t adjacencyBytes = cells * 2 * uint32_t(sizeof(PatchShadowAdjacency_t));
    record.m_pShadowIndices = static_cast<uint32_t*>(KestoAlloc_dbg(indexBytes, __FILE__, __LINE__));
    if (!record.m_pShadowIndices)
    {
        Quelta::Error.FatalError("Could not kMemAlloc %i bytes for Patch Shadow Data.", int(indexBytes));
        return false;
    }
    record.m_pShadowAdjacency =
        static_cast<PatchShadowAdjacency_t*>(KestoAlloc_dbg(adjacencyBytes, __FILE__, __LINE__));
    // The index buffer is already attached to the record at this point, so a failure here leaves
    // it for ReleaseTesselationBuffers to free.
    if (!record.m_pShadowAdjacency)
    {
        Quelta::Error.FatalError("Could not kMemAlloc %i bytes for Patch Shadow Data.", int(adjacencyBytes));
        return false;
    }
    std::memset(record.m_pShadowAdjacency, 0, adjacencyBytes);
    return true;
}

// Builds samples, grid map, cache entry and strip for edge steps that are already chosen. It
// returns true only if the strip exists, since that is the last thing made.
bool BuildPatchTesselation(int patch)
{
    InstallReleases();
    BezierPatchRecord& record = Record(patch);
    // A patch beyond an edge's seven keeps its old tessellation when the edge's step changes: it goes
    // here, with its cache bytes.
    FreePatchTesselation(patch);
    // FreePatchTesselation returns early for a patch without a cache slot, so buffers left by a
    // build that stopped before taking a slot are released here.
    ReleaseTesselationBuffers(record);
    int columns = 0, rows = 0;
    float columnStep = 1.0f, rowStep = 1.0f;
    // The old tessellation must be gone before the record's grid size is overwritten below,
    // because the cache bytes to give back are computed from the stored size.
    ComputePatchGridCounts(patch, columns, rows);
    ComputePatchGridSteps(patch, columnStep, rowStep);
    if (columns < 2 || rows < 2 || columns > kMaxGrid || rows > kMaxGrid)
        return false;
    // The borders need at most 2 * columns + 2 * rows samples, corners counted twice, and the
    // interior (columns - 2) * (rows - 2), together columns * rows + 4. The extra row and column
    // cover that for grids of 2 by 2 and up: a 5 by 5 grid needs at most 29 samples and gets room
    // for 36.
    const uint32_t capacity = uint32_t(columns + 1) * uint32_t(rows + 1);
    record.m_iGridColumns = columns;
    record.m_iGridRows = rows;
    record.m_iGridIndexCount = 0;
    record.m_iShadowIndexCount = 0;

    // Eight bytes per sample hold its two float parameters.
    record.m_pSampleParams = static_cast<float*>(KestoAlloc_dbg(capacity * 8, __FILE__, __LINE__));
    if (!record.m_pSampleParams)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Patch Sample Vertices", 0);
        return false;
    }
    record.m_pSampleVertices = static_cast<WorldVertex_t*>(
        AllocIndexMemory(int(capacity * sizeof(WorldVertex_t)), 0, &record.m_iSampleVertexHandle));
    if (!record.m_pSampleVertices)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Patch Sample Vertex Properties", 0);
        return false;
    }
    LockGeometryMemory(record.m_pSampleVertices, nullptr, 0);
    if (g_RendererCore.bWorldCastsShadows && !AllocateShadowData(record, columns, rows))
        return false;

    uint32_t first[4];
    // The borders come first because the grid map below refers to them through the start offsets
    // gathered here.
    EmitBorderSamples(patch, record, first);
    FillGridLines(record, g_RowTable, rows, rowStep, 2, 3);
    FillGridLines(record, g_ColumnTable, columns, columnStep, 0, 1);

    const uint32_t counts[4] = {EdgeOf(record, 0).m_iSampleCount, EdgeOf(record, 1).m_iSampleCount,
                                EdgeOf(record, 2).m_iSampleCount, EdgeOf(record, 3).m_iSampleCount};
    // The map is row-major with one entry per grid position, so entry (i - 1) * columns + (j - 1)
    // holds the sample number for row i and column j.
    uint16_t* map = g_GridIndexMap;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= columns; ++j)
        {
            uint32_t index;
            if (i == 1)
                index = first[0] + uint32_t(j - 1) * counts[0] / uint32_t(columns);
            else if (i == rows)
                index = first[1] + uint32_t(j - 1) * counts[1] / uint32_t(columns);
            else if (j == 1)
                index = first[2] + uint32_t(i - 1) * counts[2] / uint32_t(rows);
            else if (j == columns)
                index = first[3] + uint32_t(i - 1) * counts[3] / uint32_t(rows);
            else
            {
                // Where the line between the row's border samples crosses the column's.
                const GridLine_t& r = g_RowTable[i - 1];
                const GridLine_t& c = g_ColumnTable[j - 1];
                const float denominator = 1.0f - c.d * r.d;
                // The row line is v = r.a + u * r.d and the column line is u = c.a + v * c.d;
                // substituting one into the other gives this u. For r.a = 0.25, r.d = 0.25, c.a =
                // 0.5 and c.d = 0, the crossing is u = 0.5, v = 0.375. A zero denominator falls
                // back to the column's start.
                const float u = Clamp01(denominator != 0.0f ? (r.a * c.d + c.a) / denominator : c.a);
                const float v = Clamp01(u * r.d + r.a);
                QelVector_cl position;
                EvaluatePatchPoint(position, u, v, patch);
                index = AddSample(record, u, v, position);
            }
            map[record.m_iGridIndexCount++] = uint16_t(index);
        }

    // This may trigger an eviction. The patch being built survives it because
    // PreparePatchTesselation has already stamped it with the current frame, which makes its age
    // 0.
    AddToPatchDisplayCache(patch);
    if (record.m_pShadowAdjacency)
    {
        BuildPatchShadowTriangles(patch);
        ComputePatchShadowTrianglePlanes(patch);
        ResetPatchAdjacencyAround(patch);
    }
    // Needs the grid map just filled, so it has to run before another patch is built.
    BuildPatchTriangleStrip(patch);
    UnlockGeometryMemory(record.m_pSampleVertices, nullptr, 0, 0);
    return record.m_pIndices != nullptr;
}

// The vertices as the passes read them: the fast block when the patch has one, else system memory.
template <class Write>
void WriteSampleVertices(BezierPatchRecord& record, Write write)
{
    // The system memory vertex is always written and stays the master copy. The fast block gets a
    // copy of the whole vertex, and only if it can be locked and is large enough for all samples.
    WorldVertex_t* block = nullptr;
    if (record.m_pFastBlock)
        block =
            static_cast<WorldVertex_t*>(LockGeometryMemory(nullptr, record.m_pFastBlock, GEOMMEM_FAST_BLOCK));
    const bool fits =
        block && record.m_iSampleVertexCount * sizeof(WorldVertex_t) <= record.m_pFastBlock->iSize;
    for (uint32_t i = 0; i < record.m_iSampleVertexCount; ++i)
    {
        write(i, record.m_pSampleVertices[i]);
        if (fits)
            block[i] = record.m_pSampleVertices[i];
    }
    if (record.m_pFastBlock)
        UnlockGeometryMemory(nullptr, record.m_pFastBlock, GEOMMEM_FAST_BLOCK, 0);
}
} // namespace

// -------------------------------------------------------------------------------------------------
// Edge steps

float ComputePatchEdgeLod(int edge)
{
    // The sign of an edge id is ignored. An unknown edge gets step 1, which spans the whole edge
    // at once.
    const uint32_t id = uint32_t(edge < 0 ? -edge : edge);
    if (!BezierPatchEdges || id < 1 || id > PatchEdgeCounter)
        return 1.0f;
    const BezierPatchEdge& record = BezierPatchEdges[id];
    const int detail = CurvedSurfaceDetailLevel > 4 ? 4 : CurvedSurfaceDetailLevel;
    const float camera[4] = {g_CoreView.fCameraPosition[0], g_CoreView.fCameraPosition[1],
                             g_CoreView.fCameraPosition[2], 0.0f};
    float ends[2][4] = {};
    for (int e = 0; e < 2; ++e)
    {
        // Entries 0 and 3 of an edge's four control vertices are its end points. An end whose
        // vertex is out of range stays at the origin.
        const uint32_t vertex = record.m_iVertex[e * 3];
        if (VertexPos && vertex >= 1 && vertex <= GetVertexCapacity())
        {
            ends[e][0] = VertexPos[vertex].x;
            ends[e][1] = VertexPos[vertex].y;
            ends[e][2] = VertexPos[vertex].z;
        }
    }
    // The nearer end decides, so an edge running away from the camera gets the detail its close
    // end needs. Only edge data enters the calculation, so patches sharing the edge agree on the
    // result.
    const float a = FastDistance(camera, ends[0]), b = FastDistance(camera, ends[1]);
    const float scaled = (a < b ? a : b) * kPatchDistanceFactor[detail];
    // The self-comparison is true only for NaN, which joins everything from 65 up in the last
    // index. Testing before the conversion keeps huge values out of the integer cast. A scaled
    // distance of 12.4 gives index 12.
    const int index = scaled >= 65.0f || scaled != scaled ? 65 : int(std::nearbyint(scaled));
    VASSERT_TEXT(index >= 0 && index <= 65, "step_index[0]>=0 && step_index[0]<=65");
    const float step = record.m_fLevelStep[PatchDistanceIndexLevel(index)];
    // The detail level sets a floor under the step, so a close camera cannot refine an edge beyond
    // it.
    return step < kPatchSmallestStep[detail] ? kPatchSmallestStep[detail] : step;
}

// Returns true only when the edge's stored step changes. The caller uses that, together with the
// cache slot, to decide whether the patch must be rebuilt.
bool ChoosePatchEdgeStep(int patch, int side)
{
    BezierPatchRecord& record = Record(patch);
    const uint32_t edge = record.m_iEdge[side];
    BezierPatchEdge& e = BezierPatchEdges[edge];
    const int detail = CurvedSurfaceDetailLevel > 4 ? 4 : CurvedSurfaceDetailLevel;
    const int scheme = g_RendererCore.iPatchTesselationScheme;
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    float step = e.m_fStep;
    // Scheme 1 ties every edge to the detail level, while scheme 2 does so only for edges marked
    // fixed. Such edges ignore the camera.
    if (scheme == 1 || (scheme == 2 && e.m_bFixed))
        step = e.m_fLevelStep[kPatchFixedLevel[detail]];
    else
    {
        const int flags =
            g_MainContextHooks.pfnGetCurrentRenderFlags ? g_MainContextHooks.pfnGetCurrentRenderFlags() : 0;
        // Only a context with the detail flag moves a step once it is chosen.
        if ((flags & kRenderFlagLod) ? e.m_iLodStamp != frame : e.m_fStep == 0.0f)
            step = ComputePatchEdgeLod(int(edge));
        e.m_iLodStamp = frame;
    }
    if (step == e.m_fStep)
        return false;
    // The neighbours' border points were made with the old step and would no longer meet the new
    // ones. Freeing them clears their cache slots, which makes each rebuild on its next prepare
    // even though it finds the step unchanged.
    for (uint32_t i = 0; i < e.m_iAdjacentCount && i < PATCH_EDGE_MAX_ADJACENT; ++i)
        FreePatchTesselation(int(e.m_iAdjacent[i]));
    SetPatchEdgeStep(patch, side, step);
    return true;
}

// -------------------------------------------------------------------------------------------------
// Tessellation

bool PreparePatchTesselation(int patch, bool unused)
{
    (void)unused;
    if (!IsValidPatch(patch) || !EdgesValid(Record(patch)))
        return false;
    ProfilingScope scope(kProfilePatchTesselation);
    // At or over budget nothing is built in this call; room is made for later calls and the patch
    // reports failure, so callers must be ready to skip it.
    if (g_RendererCore.bRenderCacheSwitch && g_iPatchCacheUsedBytes >= GetPatchCacheBudget())
    {
        EvictPatchDisplayCache();
        return false;
    }
    BezierPatchRecord& record = Record(patch);
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    // Several passes may ask for the same patch in one frame; the edge choice runs only for the
    // first.
    if (record.m_iTesselationStamp == frame)
        return true;
    // Set before the build, because eviction measures a patch's age from this stamp.
    record.m_iTesselationStamp = frame;
    bool changed = false;
    for (int side = 0; side < 4; ++side)
        changed = ChoosePatchEdgeStep(patch, side) || changed;
    // An unchanged step is not enough: a neighbour may have freed this patch when it moved a
    // shared edge, and then the slot is 0.
    if (!changed && record.m_iCacheSlot != 0)
        return true;
    return BuildPatchTesselation(patch);
}

void ComputePatchGridSteps(int patch, float& columnStep, float& rowStep)
{
    const BezierPatchRecord& record = Record(patch);
    const float s0 = EdgeOf(record, 0).m_fStep, s1 = EdgeOf(record, 1).m_fStep;
    const float s2 = EdgeOf(record, 2).m_fStep, s3 = EdgeOf(record, 3).m_fStep;
    // Sides 0 and 1 run along u and set the column spacing, sides 2 and 3 run along v and set the
    // row spacing. The finer of each pair wins, so the grid is at least as dense as its finest
    // border.
    columnStep = s0 < s1 ? s0 : s1;
    rowStep = s2 < s3 ? s2 : s3;
}

void ComputePatchGridCounts(int patch, int& columns, int& rows)
{
    const BezierPatchRecord& record = Record(patch);
    const uint32_t c0 = EdgeOf(record, 0).m_iSampleCount, c1 = EdgeOf(record, 1).m_iSampleCount;
    const uint32_t c2 = EdgeOf(record, 2).m_iSampleCount, c3 = EdgeOf(record, 3).m_iSampleCount;
    // The side with more samples decides, matching the smaller step taken in
    // ComputePatchGridSteps.
    columns = int(c0 > c1 ? c0 : c1);
    rows = int(c2 > c3 ? c2 : c3);
}

// The contents belong to the patch built last and are laid out with that patch's column count; the
// next build replaces them.
const uint16_t* GetPatchGridIndexMap()
{
    return g_GridIndexMap;
}

void BuildPatchTriangleStrip(int patch)
{
    BezierPatchRecord& record = Record(patch);
    const int cellRows = record.m_iGridRows - 1, cellColumns = record.m_iGridColumns - 1;
    if (cellRows < 1 || cellColumns < 1)
        return;
    // Each cell row uses two indices per column line, plus two joining indices between rows. A 3
    // by 3 grid gives 2 * 2 * 3 + 2 = 14.
    const uint32_t n = uint32_t(cellRows) * 2 * uint32_t(cellColumns + 1) + 2 * uint32_t(cellRows - 1);
    if (n > 3 * record.m_iGridIndexCount)
    {
        Quelta::Error.FatalError("Patch VRef counter exceeded");
        return;
    }
    // Two bytes per index, plus one word for the count in front and one for the end marker. The 3
    // by 3 grid's 14 indices take 32 bytes.
    const int bytes = int(n * 2 + 4);
    auto* strip = static_cast<uint16_t*>(AllocIndexMemory(bytes, GEOMMEM_INDEX, &record.m_iIndexHandle));
    if (!strip)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Patch Triangle Strip", 0);
        return;
    }
    const uint16_t* map = g_GridIndexMap;
    const int columns = record.m_iGridColumns;
    uint32_t at = 0;
    // The first word is the index count, so the strip's indices start at element 1. Even a 128 by
    // 128 grid needs only 32764, which fits 16 bits.
    strip[at++] = uint16_t(n);
    for (int y = 0; y < cellRows; ++y)
    {
        if (y > 0)
        {
            // Two degenerate triangles: the last vertex of row y, then its first.
            strip[at++] = map[y * columns + cellColumns];
            // The row before ended on the first of these two and the next starts on the second, so
            // every joining triangle repeats an index and has no area. Adding an even number of
            // indices also keeps the winding of the next row.
            strip[at++] = map[y * columns];
        }
        for (int x = 0; x <= cellColumns; ++x)
        {
            strip[at++] = map[y * columns + x];
            strip[at++] = map[(y + 1) * columns + x];
        }
    }
    strip[at] = kStripEndMarker;
    // The record owns the strip from here on, and ReleaseTesselationBuffers frees it.
    record.m_pIndices = strip;
    if (record.m_iIndexHandle)
        UnlockGeometryMemory(strip, reinterpret_cast<void*>(uintptr_t(record.m_iIndexHandle)), GEOMMEM_INDEX,
                             bytes);
}

// -------------------------------------------------------------------------------------------------
// The patch display cache

uint32_t GetPatchCacheBudget()
{
    return g_iRenderCacheBudget[RENDERCACHE_PATCH];
}

void AddToPatchDisplayCache(int patch)
{
    uint32_t* list = PatchDisplayCacheList;
    BezierPatchRecord& record = Record(patch);
    // A patch that already has a slot is not charged again.
    if (!list || record.m_iCacheSlot != 0)
        return;
    uint32_t slot = 0;
    // Element 0 holds the highest slot handed out, and a 0 in a later element is a hole left by a
    // freed patch. With the list 3, 7, 0, 9 the new patch takes slot 2 and the list does not grow.
    for (uint32_t i = 1; i <= list[0] && slot == 0; ++i)
        if (list[i] == 0)
            slot = i;
    if (slot == 0)
    {
        const uint32_t declared = WorldTableCounts[WTC_PATCHES];
        const uint32_t limit = declared < GetPatchCapacity() ? declared : GetPatchCapacity();
        if (list[0] + 1 > limit)
        {
            Quelta::Error.FatalError("Too many patches assigned to vis areas.");
            return;
        }
        slot = ++list[0];
    }
    list[slot] = uint32_t(patch);
    record.m_iCacheSlot = slot;
    // The charge follows the grid size, not the bytes allocated: a 5 by 9 grid counts 45 * 72 =
    // 3240. FreePatchTesselation must find the same grid size to give the same amount back.
    g_iPatchCacheUsedBytes +=
        uint32_t(record.m_iGridColumns * record.m_iGridRows) * kCacheBytesPerGridPosition;
    if (g_iPatchCacheUsedBytes > GetPatchCacheBudget())
        EvictPatchDisplayCache();
}

void EvictPatchDisplayCache()
{
    const uint32_t* list = PatchDisplayCacheList;
    if (!list)
        return;
    // Only a cache above its budget records the frame; one exactly at the budget, which also
    // brings PreparePatchTesselation here, does not.
    if (g_iPatchCacheUsedBytes > GetPatchCacheBudget())
        g_iRenderCacheLastUse[RENDERCACHE_PATCH] = g_FrameState.m_iCacheFrame;
    const uint16_t now = uint16_t(g_FrameState.m_iFrameCounter);
    // Each round scans the whole list for the oldest patch and frees it. The budget is tested
    // after freeing, so a call at exactly the budget still drops one patch if one is old enough.
    for (;;)
    {
        uint32_t oldest = 0;
        uint16_t oldestAge = 0;
        for (uint32_t i = 1; i <= list[0]; ++i)
        {
            const uint32_t patch = list[i];
            if (patch == 0)
                continue;
            // The 16-bit subtraction stays correct when the counter wraps: with now = 3 and a
            // stamp of 65534 the age is 5.
            const uint16_t age = uint16_t(now - uint16_t(BezierPatches[patch].m_iTesselationStamp));
            if (oldest == 0 || age > oldestAge)
            {
                oldest = patch;
                oldestAge = age;
            }
        }
        // Drawn in this or the previous scene render: kept.
        if (oldest == 0 || oldestAge < 2)
            return;
        FreePatchTesselation(int(oldest));
        if (g_iPatchCacheUsedBytes <= GetPatchCacheBudget())
            return;
    }
}

void FreePatchTesselation(int patch)
{
    if (!BezierPatches || patch < 1 || uint32_t(patch) > GetPatchCapacity())
        return;
    BezierPatchRecord& record = Record(patch);
    if (record.m_iCacheSlot == 0)
        return;
    // The entry becomes a hole for AddToPatchDisplayCache to reuse; the list's length stays, so
    // the other patches keep their slot numbers.
    if (PatchDisplayCacheList && record.m_iCacheSlot <= PatchDisplayCacheList[0])
        PatchDisplayCacheList[record.m_iCacheSlot] = 0;
    const uint32_t bytes = uint32_t(record.m_iGridColumns * record.m_iGridRows) * kCacheBytesPerGridPosition;
    // The counter is unsigned, so it is held at 0 instead of wrapping to a huge value that would
    // keep the cache over budget.
    g_iPatchCacheUsedBytes = g_iPatchCacheUsedBytes > bytes ? g_iPatchCacheUsedBytes - bytes : 0;
    record.m_iCacheSlot = 0;
    ReleaseTesselationBuffers(record);
}

// Walks the patch table rather than the cache list; patches without a slot drop out at once in
// FreePatchTesselation.
void FreeAllPatchTesselations()
{
    if (!BezierPatches)
        return;
    for (uint32_t patch = 1; patch <= GetPatchCapacity(); ++patch)
        FreePatchTesselation(int(patch));
}

// -------------------------------------------------------------------------------------------------
// What the passes ask for

void ExtractPatchNormals(int patch)
{
    if (!IsValidPatch(patch))
        return;
    BezierPatchRecord& record = Record(patch);
    if (record.m_bNormalsComputed || !record.m_pSampleVertices)
        return;
    ProfilingScope scope(kProfilePatchNormals);
    WriteSampleVertices(record,
                        [&](uint32_t i, WorldVertex_t& vertex)
                        {
                            QelVector_cl normal, tangent;
                            EvaluatePatchNormalAndTangent(normal, &tangent, record.m_pSampleParams[2 * i],
                                                          record.m_pSampleParams[2 * i + 1], patch);
                            vertex.nx = normal.x, vertex.ny = normal.y, vertex.nz = normal.z;
                            vertex.tx = tangent.x, vertex.ty = tangent.y, vertex.tz = tangent.z;
                        });
    record.m_bNormalsComputed = 1;
}

void ComputePatchTextureCoords(int patch)
{
    if (!IsValidPatch(patch))
        return;
    BezierPatchRecord& record = Record(patch);
    if (record.m_bTexCoordsComputed || !record.m_pSampleVertices)
        return;
    ProfilingScope scope(kProfilePatchTextureCoords);
    const uint32_t primitive = record.m_iPrimitive;
    const bool validPrimitive = PrimTexturePlane && primitive >= 1 && primitive <= GetPrimitiveCapacity();
    const int mapping = validPrimitive ? PrimTexturePlane[primitive] : 0;
    // Only a positive mapping within the table selects the planar form; zero, negative or
    // out-of-range values take the control vertices' coordinates instead.
    if (mapping > 0 && TexturePlaneTable && uint32_t(mapping) <= GetTexturePlaneCapacity())
    {
        // Planar mapping from control vertex 0 along the mapping's axes, in texels of the base texture.
        const TexturePlane_t& plane = TexturePlaneTable[mapping];
        // The axes are stored as integers in units of 1/256, so 256 stands for 1.0 and 384 for
        // 1.5.
        const float s[3] = {plane.m_iU[0] / 256.0f, plane.m_iU[1] / 256.0f, plane.m_iU[2] / 256.0f};
        const float t[3] = {plane.m_iV[0] / 256.0f, plane.m_iV[1] / 256.0f, plane.m_iV[2] / 256.0f};
        float x[16], y[16], z[16];
        GetPatchControlPoints(patch, x, y, z);
        const VTextureObject* texture = GetPrimitiveBaseTexture(primitive);
        // Clamps the size to the table's indices, 0 to 2047, so a larger texture uses the last
        // entry.
        auto reciprocal = [](int n) { return g_fReciprocalTable[n < 0 ? 0 : (n > 2047 ? 2047 : n)]; };
        // Without a texture the scale is 0, and every coordinate along that axis becomes 0.
        const float sw = texture ? reciprocal(texture->GetTextureWidth()) * g_fTextureDetailScale : 0.0f;
        const float th = texture ? reciprocal(texture->GetTextureHeight()) * g_fTextureDetailScale : 0.0f;
        const float offsetS = PrimTexOffsetU[primitive], offsetT = PrimTexOffsetV[primitive];
        for (uint32_t i = 0; i < record.m_iSampleVertexCount; ++i)
        {
            WorldVertex_t& v = record.m_pSampleVertices[i];
            const float d[3] = {v.x - x[0], v.y - y[0], v.z - z[0]};
            // The offset is added before scaling, so it is in texels too: 64 units along an axis
            // of length 1 with an offset of 32 give 96 texels.
            v.u = (d[0] * s[0] + d[1] * s[1] + d[2] * s[2] + offsetS) * sw;
            v.v = (d[0] * t[0] + d[1] * t[1] + d[2] * t[2] + offsetT) * th;
        }
    }
    else
    {
        // The inner control vertices' coordinates (stored times 1024), interpolated bilinearly.
        float cu[4] = {}, cv[4] = {};
        static constexpr int kInner[4] = {5, 6, 9, 10};
        for (int k = 0; k < 4; ++k)
        {
            // A missing control vertex contributes zero coordinates.
            const uint32_t vertex = GetPatchControlVertex(patch, kInner[k]);
            if (vertex && VertexU && VertexV)
            {
                cu[k] = VertexU[vertex] / 1024.0f;
                cv[k] = VertexV[vertex] / 1024.0f;
            }
        }
        for (uint32_t i = 0; i < record.m_iSampleVertexCount; ++i)
        {
            const float u = record.m_pSampleParams[2 * i], v = record.m_pSampleParams[2 * i + 1];
            // The four weights sum to 1, and each patch corner takes one inner vertex's
            // coordinates unmixed. At u = 0.25, v = 0.5 they are 0.375, 0.125, 0.375 and 0.125.
            const float w[4] = {(1 - u) * (1 - v), u * (1 - v), (1 - u) * v, u * v};
            WorldVertex_t& vertex = record.m_pSampleVertices[i];
            vertex.u = w[0] * cu[0] + w[1] * cu[1] + w[2] * cu[2] + w[3] * cu[3];
            vertex.v = w[0] * cv[0] + w[1] * cv[1] + w[2] * cv[2] + w[3] * cv[3];
        }
    }
    // Lightmap coordinates depend only on the patch parameters, whichever texture mapping was used
    // above.
    if (record.m_bLightmapped)
        for (uint32_t i = 0; i < record.m_iSampleVertexCount; ++i)
        {
            WorldVertex_t& vertex = record.m_pSampleVertices[i];
            vertex.lu = record.m_pSampleParams[2 * i] * record.m_fLightmapScaleU + record.m_fLightmapOffsetU;
            vertex.lv =
                record.m_pSampleParams[2 * i + 1] * record.m_fLightmapScaleV + record.m_fLightmapOffsetV;
        }
    // A block filled before holds the old coordinates: the next draw fills it again.
    if (record.m_pFastBlock)
        record.m_pFastBlock->bUploaded = 0;
    record.m_bTexCoordsComputed = 1;
}

// Returns true if the patch has a block afterwards, whether old or new. The samples must exist
// first, because their count sets the block's size.
bool AllocPatchFastMemory(int patch)
{
    if (!IsValidPatch(patch))
        return false;
    BezierPatchRecord& record = Record(patch);
    const uint32_t primitive = record.m_iPrimitive;
    if (!PrimType || primitive < 1 || primitive > GetPrimitiveCapacity() || PrimType[primitive] != 129 ||
        record.m_iSampleVertexCount == 0)
        return false;
    if (record.m_pFastBlock)
        return true;
    InstallReleases();
    FastGeometryBlock_t* out = nullptr;
    // The patch number goes along as owner, which is how ReleasePatchFastBlock finds the record if
    // the block is taken away.
    FastGeometryBlock_t* block =
        AllocFastGeometryMemory(int(record.m_iSampleVertexCount * sizeof(WorldVertex_t)),
                                FASTGEOM_OWNER_PATCH, uintptr_t(patch), &out, 0);
    if (!block)
        return false;
    record.m_pFastBlock = block;
    record.m_iFastBlockHandle = reinterpret_cast<uintptr_t>(out);
    // A new block holds no vertices yet; CopyPatchToFastMemory sets the flag once it has filled
    // it.
    block->bUploaded = 0;
    return true;
}

// Copies the samples as they stand, with whatever coordinates and normals have been computed so
// far. A block too small for all of them is left untouched instead of being filled in part.
void CopyPatchToFastMemory(int patch)
{
    if (!IsValidPatch(patch))
        return;
    BezierPatchRecord& record = Record(patch);
    FastGeometryBlock_t* block = record.m_pFastBlock;
    const uint32_t bytes = record.m_iSampleVertexCount * uint32_t(sizeof(WorldVertex_t));
    if (!block || !record.m_pSampleVertices || bytes > block->iSize)
        return;
    ProfilingScope scope(kProfilePatchFastCopy);
    void* target = LockGeometryMemory(nullptr, block, GEOMMEM_FAST_BLOCK);
    if (target)
        std::memcpy(target, record.m_pSampleVertices, bytes);
    UnlockGeometryMemory(nullptr, block, GEOMMEM_FAST_BLOCK, 0);
    // If the lock gave no memory, the flag stays 0 and the copy still counts as due.
    block->bUploaded = target ? 1 : 0;
}

// -------------------------------------------------------------------------------------------------
// The scene step

void PreCacheHigherOrderPrimitivesCore(bool all)
{
    const uint32_t capacity = GetPrimitiveCapacity();
    uint32_t count = all ? NumOfWorldPolys : NumVisiblePrimitives;
    count = count < capacity ? count : capacity;
    if (!PrimType || (!all && !g_VisiblePrimitives))
        return;
    DisableVertexArray();
    ProfilingScope scope(kProfileCurvedSurfaces);
    const bool fast = FastGeometryMemoryOn();
    for (uint32_t i = 1; i <= count; ++i)
    {
        const uint32_t primitive = all ? i : g_VisiblePrimitives[i];
        // Entries of the visible list are checked before they index the type table; primitives
        // that are not patches are passed over.
        if (primitive < 1 || primitive > GetPrimitiveCapacity() ||
            PrimType[primitive] < PRIMTYPE_FIRST_PATCH || PrimType[primitive] > PRIMTYPE_LAST_PATCH)
            continue;
        const int patch = PrimPatchIndex[primitive];
        // A patch that cannot be prepared is skipped for this call, and without fast memory the
        // tessellation is all that is needed.
        if (!PreparePatchTesselation(patch, true) || !fast)
            continue;
        BezierPatchRecord& record = Record(patch);
        // A block that survived is marked as used this frame. A rebuild has released the old
        // block, so the patch arrives here without one and gets a block sized for its new sample
        // count.
        if (record.m_pFastBlock)
            record.m_pFastBlock->iLastUse = g_FrameState.m_iFrameCounter;
        // Only the textured kind keeps a fast copy; the others draw from system memory.
        else if (PrimType[primitive] == 129 && !AllocPatchFastMemory(patch))
            Quelta::Error.FatalError("Insufficient fast geometry memory!");
    }
}
