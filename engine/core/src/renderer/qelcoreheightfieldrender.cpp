// Serves the scene step and the render passes: the level each heightfield draws for the camera, the
// render data built from it with its T-junctions repaired, and the heightfield render cache.
#include <renderer/qelcoreheightfieldrender.hpp>

#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <cstring>

// The sum of HeightfieldRenderCost over the cached heightfields. InsertHeightfieldRenderCache adds
// to it and FreeHeightfieldRenderCache subtracts.
uint32_t HeightfieldRenderCacheUsedBytes = 0;

namespace
{
// Without this render flag SelectHeightfieldLod keeps the level a heightfield already has.
constexpr int kRenderFlagLod = 0x1000;
// Marks grid points that the level does not use. It lies far above the 65536 vertices that a build
// can number.
constexpr uint32_t kUnusedPoint = 9999999;
// Working limits of one repair: outline corners, vertices taken from neighbours, extra indices.
constexpr int kMaxOutline = 64;
// The build keeps this many numbers free below the 16-bit limit: it accepts at most 65536 - 256 =
// 65280 vertices before the repair.
constexpr int kMaxExtraVertices = 256;
// Room for 682 whole triangles, which take 2046 of the entries.
constexpr int kMaxExtraIndices = 2048;
// 16-bit indices address this many vertices.
constexpr uint32_t kMaxRenderVertices = 65536;

HeightfieldRecord& Record(int heightfield)
{
    return Heightfields[heightfield];
}

// 64 bytes for a vertex, 8 for its grid coordinates and 2 for each triangle index: 100 vertices
// with 300 indices cost 7800. The counts must not change between insertion and release, or the
// used total drifts. Strips and the mirror are not counted.
uint32_t HeightfieldRenderCost(const HeightfieldRecord& record)
{
    return record.vertexCount * 64 + record.vertexCount * 8 + record.indexCount * 2;
}

void ReleaseRenderData(int heightfield)
{
    FreeHeightfieldRenderCache(heightfield);
}

// A freed fast block: the heightfield that held it forgets it (and draws from system memory).
void ReleaseHeightfieldMirror(uintptr_t owner, FastGeometryBlock_t* block)
{
    // The compare with the block protects a record that holds another block by now.
    if (Heightfields && owner >= 1 && owner <= GetHeightfieldCapacity() &&
        Heightfields[owner].vertexBuffer == block)
    {
        Heightfields[owner].vertexBuffer = nullptr;
        Heightfields[owner].mirrorBlockHandle = 0;
    }
}

// Both entry points, the scene step and the build, call this, so the release functions are set
// before either creates render data.
void InstallReleases()
{
    SetHeightfieldRenderRelease(&ReleaseRenderData);
    SetFastGeometryOwnerRelease(FASTGEOM_OWNER_HEIGHTFIELD, &ReleaseHeightfieldMirror);
}

int RenderFlags()
{
    return g_MainContextHooks.pfnGetCurrentRenderFlags ? g_MainContextHooks.pfnGetCurrentRenderFlags() : 0;
}

// Clamped to 0..4, since the result indexes tables of five entries.
int RenderDetail()
{
    const int detail = g_RendererCore.iHeightfieldDetail;
    return detail < 0 ? 0 : (detail > 4 ? 4 : detail);
}

// The vertex of grid point (x, y) into a render vertex (position only) and its grid coordinates.
void WriteGridVertex(int heightfield, int32_t x, int32_t y, WorldVertex_t& vertex, float* coordinates)
{
    float p[3];
    // The flat position goes in and the displaced one comes out of the same array.
    ComputeHeightfieldBasePosition(heightfield, x, y, p);
    ComputeHeightfieldVertex(x, y, heightfield, p, p);
    // Clears the normal, tangent and texture coordinates; the attribute passes fill them later.
    vertex = WorldVertex_t{};
    vertex.x = p[0];
    vertex.y = p[1];
    vertex.z = p[2];
    coordinates[0] = float(x);
    coordinates[1] = float(y);
}

// One build's repair state: the extra vertices taken from neighbours and the extra triangles.
struct RepairState_t
{
    // Vertex numbers below this belong to the level; higher ones count into extraVertex.
    uint32_t vertexCount = 0; // render vertices before the extra ones
    // Points at the coordinates of the running build, which owns and frees them.
    const float* coordinates = nullptr;
    int extraVertices = 0;
    WorldVertex_t extraVertex[kMaxExtraVertices] = {};
    float extraCoordinates[2 * kMaxExtraVertices] = {};
    int extraIndices = 0;
    uint32_t extraIndex[kMaxExtraIndices] = {};
    // Set when a working limit is reached; it ends the triangle loop of
    // BuildHeightfieldRenderCache.
    bool failed = false;

    void Point(uint32_t vertex, float out[3]) const
    {
        // With 100 level vertices, number 103 is extra vertex 3, whose coordinates start at entry
        // 6. The height is left at 0 so that the segment tests work in the flat grid.
        const float* c =
            vertex < vertexCount ? coordinates + 2 * vertex : extraCoordinates + 2 * (vertex - vertexCount);
        out[0] = c[0];
        out[1] = c[1];
        out[2] = 0.0f;
    }

    bool AppendTriangle(uint32_t a, uint32_t b, uint32_t c)
    {
        // The room for all three indices is checked before the first is written, so the list holds
        // whole triangles.
        if (extraIndices + 3 > kMaxExtraIndices)
        {
            Quelta::Error.FatalError(QEL_ERROR_TEXT, "Fatal Heightfield Tesselation Error (NumVRefs_TJunc)");
            failed = true;
            return false;
        }
        extraIndex[extraIndices++] = a;
        extraIndex[extraIndices++] = b;
        extraIndex[extraIndices++] = c;
        return true;
    }
};

// The state is large: one for all builds (heightfields are built one at a time).
RepairState_t g_Repair;

// True when some outline point lies strictly inside one of the candidate's edges.
bool CandidateCutsOutline(const RepairState_t& state, const uint32_t* outline, int corners, uint32_t q0,
                          uint32_t q1, uint32_t q2)
{
    // An edge that passes through an outline point would leave the T-junction the repair is meant
    // to remove. The candidate's own corners do not count, because the segment test leaves out
    // both ends.
    float a[3], b[3], c[3], p[3];
    state.Point(q0, a);
    state.Point(q1, b);
    state.Point(q2, c);
    for (int i = 0; i < corners; ++i)
    {
        state.Point(outline[i], p);
        if (IsPointInsideSegment(a, b, p) || IsPointInsideSegment(c, b, p) || IsPointInsideSegment(a, c, p))
            return true;
    }
    return false;
}

// Repairs level triangle t (its three renumbered corners at indices[3t..3t + 2]): the points on its
// edges become an outline, which replaces it by a fan start and extra triangles. False on a fatal
// repair limit.
bool RepairTriangle(int heightfield, uint32_t* indices, uint32_t t, const uint32_t* numbering)
{
    HeightfieldRecord& record = Record(heightfield);
    RepairState_t& state = g_Repair;
    uint32_t outline[kMaxOutline + 1];
    uint8_t inserted[kMaxOutline + 1];
    int corners = 0;
    auto append = [&](uint32_t vertex, bool isInserted)
    {
        if (corners == kMaxOutline)
        {
            Quelta::Error.FatalError(QEL_ERROR_TEXT,
                                     "Fatal Heightfield Tesselation Error (TempPolygon_TJunc)");
            state.failed = true;
            return false;
        }
        outline[corners] = vertex;
        inserted[corners] = isInserted ? 1 : 0;
        ++corners;
        return true;
    };
    // The corners are copied first because the first fan triangle overwrites the same three
    // entries at the end.
    const uint32_t c[3] = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
    for (int k = 0; k < 3; ++k)
    {
        const uint32_t from = c[k], to = c[(k + 1) % 3];
        if (!append(from, false))
            return false;
        uint8_t side = 0;
        // An edge on the border takes its points from the neighbour's level, an inner edge from
        // the used points of this heightfield. The points follow their starting corner, so the
        // outline stays in order around the triangle.
        if (IsEdgeOnHeightfieldBorder(record, from, to, side, record.gridCoords, false))
        {
            int32_t xs[HEIGHTFIELD_MAX_EDGE_POINTS], ys[HEIGHTFIELD_MAX_EDGE_POINTS];
            int count = 0;
            FindNeighbourBorderPoints(record, side, from, to, xs, ys, count);
            for (int i = 0; i < count; ++i)
            {
                if (state.extraVertices == kMaxExtraVertices)
                {
                    Quelta::Error.FatalError(QEL_ERROR_TEXT,
                                             "Fatal Heightfield Tesselation Error (NumVerts_TJunc)");
                    state.failed = true;
                    return false;
                }
                // The extra vertex is numbered after the level's vertices. The build later appends
                // the extra block in that same order, which makes the number valid.
                const int e = state.extraVertices++;
                // The neighbour's points come relative to this grid, so the rectangle's corner is
                // added.
                WriteGridVertex(heightfield, record.gridRect[0] + xs[i], record.gridRect[1] + ys[i],
                                state.extraVertex[e], state.extraCoordinates + 2 * e);
                if (!append(state.vertexCount + uint32_t(e), true))
                    return false;
            }
        }
        else
        {
            uint32_t points[HEIGHTFIELD_MAX_EDGE_POINTS];
            int count = 0;
            FindEdgeUsedPoints(record, from, to, points, count, record.gridCoords, false);
            // The numbering turns a grid point into its render vertex. The points found here are
            // used ones, so they have a number.
            for (int i = 0; i < count; ++i)
                if (!append(numbering[points[i]], true))
                    return false;
        }
    }
    // No point lies on the edges, and the triangle stays as it is.
    if (corners == 3)
        return true;
    // After this, entry 1 is an inserted point when entry 0 starts the fan.
    RotateOutlineStart(corners, outline, inserted);
    const int m = corners - 1;
    // The first triangle takes the original's place: the start, the entry after it and the last
    // one. The rest of the outline goes to the extra list.
    indices[3 * t] = outline[0];
    indices[3 * t + 1] = outline[1];
    indices[3 * t + 2] = outline[m];
    // Two cursors close in on the remaining outline from both ends. With five corners the fan
    // start is (0, 1, 4), then (4, 1, 2) moves lo to 2 and (4, 2, 3) moves hi to 3: three
    // triangles, the corner count less two.
    int lo = 1, hi = m;
    while (lo + 1 < hi)
    {
        bool rejectedA = false;
        if (lo + 1 < hi)
        {
            if (CandidateCutsOutline(state, outline, corners, outline[hi], outline[lo], outline[lo + 1]))
                rejectedA = true;
            else
            {
                if (!state.AppendTriangle(outline[hi], outline[lo], outline[lo + 1]))
                    return false;
                ++lo;
            }
        }
        if (lo + 1 < hi)
        {
            // When the first candidate was rejected, this one is taken without a test. Each round
            // therefore moves at least one cursor, and the loop ends.
            if (rejectedA ||
                !CandidateCutsOutline(state, outline, corners, outline[hi], outline[lo], outline[hi - 1]))
            {
                if (!state.AppendTriangle(outline[hi], outline[lo], outline[hi - 1]))
                    return false;
                --hi;
            }
        }
    }
    return true;
}

bool IsFastGeometryMemoryOn()
{
    // Both the renderer's switch and the running state of the fast memory must agree before
    // mirrors are created.
    return g_RendererCore.bFastGeomMemory && IsFastGeometryMemoryActive();
}

// The heightfield record of a primitive of heightfield type, 0 for any other.
int HeightfieldOfPrimitive(uint32_t primitive)
{
    if (!PrimType || primitive < 1 || primitive > GetPrimitiveCapacity() ||
        PrimType[primitive] < PRIMTYPE_FIRST_HEIGHTFIELD)
        return 0;
    const int heightfield = PrimPatchIndex[primitive];
    return IsValidHeightfield(heightfield) ? heightfield : 0;
}

QelOncePerWorld_t g_FixedStepLimitWarning;
} // namespace

// ---------------------------------------------------------------------------------------------
// Level of detail

uint8_t ChooseHeightfieldLod(int heightfield)
{
    // Gives level 0 for the finest and higher numbers for coarser ones. A fixed level comes first,
    // then the fixed table when the option is off, and last the distance to the camera.
    const HeightfieldRecord& record = Record(heightfield);
    // fixedLod counts from 1, and 0 means none: 1 selects level 0, and values past the last level
    // are cut to it.
    if (record.fixedLod != 0)
        return uint8_t(record.fixedLod - 1 < HEIGHTFIELD_LEVELS ? record.fixedLod - 1
                                                                : HEIGHTFIELD_LEVELS - 1);
    const int detail = RenderDetail();
    if (!g_RendererCore.bHeightfieldsOption)
    {
        static constexpr uint8_t kFixedLevel[5] = {7, 5, 3, 1, 0};
        return kFixedLevel[detail];
    }
    const float* camera = g_CoreView.fCameraPosition;
    const int32_t c[3] = {int32_t(std::lround(camera[0])), int32_t(std::lround(camera[1])),
                          int32_t(std::lround(camera[2]))};
    const BBox_t& box = PrimBox[record.primitive];
    int32_t largest = 0;
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis)
    {
        const int32_t lo = box.Min(axis), hi = box.Max(axis);
        // The distance to the box along one axis, 0 between its faces. 64 bits keep the difference
        // of two far apart 32-bit values from overflowing.
        const int64_t d = c[axis] < lo ? int64_t(lo) - c[axis] : (c[axis] > hi ? int64_t(c[axis]) - hi : 0);
        // The largest of the three axis distances is used, not the straight line: 30, 40 and 0
        // give 40.
        if (d > largest)
            largest = int32_t(d > INT32_MAX ? INT32_MAX : d);
        inside = inside && c[axis] > lo && c[axis] < hi;
    }
    float dist = inside ? 1.0f : float(largest);
    // A camera inside the box or close to it counts as distance 1.
    if (dist < 1.0f)
        dist = 1.0f;
    static constexpr float kFactor[5] = {8.0f, 6.0f, 4.5f, 3.0f, 1.5f};
    // 256 stands in while the view has no positive scale, which also prevents a division by zero.
    const float projection = g_CoreView.iZScaleX > 0 ? float(g_CoreView.iZScaleX) : 256.0f;
    // The factor is larger for lower detail, so the same distance gives a coarser level. A
    // distance of 1024 at projection 256 gives 6 for detail 4 and 32 for detail 0.
    const float scaled = dist / projection * kFactor[detail];
    // The limit comes before the cast because converting a float outside the int range is
    // undefined.
    const int n = scaled >= 1.0e9f ? 1000000000 : int(scaled);
    int level = 0;
    // Counts the thresholds that the value has reached, so the table must ascend.
    while (level < HEIGHTFIELD_LEVELS - 1 && float(n) >= LodThresholds[level])
        ++level;
    // The detail setting also bounds how fine a near heightfield may get: detail 0 stops at level
    // 5, detail 4 may reach level 0.
    static constexpr uint8_t kFinest[5] = {5, 4, 3, 1, 0};
    return uint8_t(level < kFinest[detail] ? kFinest[detail] : level);
}

// Picks the level and, when it changes, decodes its triangles and used points. The vertices are
// not built here; BuildHeightfieldRenderCache does that from the decoded data.
void SelectHeightfieldLod(int heightfield)
{
    if (!IsValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Record(heightfield);
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    // Stamped before the fixed-step return, because the eviction reads it for every cached
    // heightfield.
    record.frameStamp = frame;
    if (record.fixedStep)
        return;
    uint8_t lod;
    // The number of level changes is limited. Past the limit a heightfield keeps its level, but
    // one without any level still gets one, as it could not be drawn otherwise.
    if ((RenderFlags() & kRenderFlagLod) && HeightfieldLevelChangeCount < HeightfieldLevelChangeLimit)
        lod = ChooseHeightfieldLod(heightfield);
    else
        lod =
            record.currentLod != HEIGHTFIELD_NO_LEVEL ? record.currentLod : ChooseHeightfieldLod(heightfield);
    // Finer levels than 16-bit indices can draw are left out.
    if (lod < record.finestDrawableLod)
        lod = record.finestDrawableLod;
    // A level without a split stream cannot be decoded, and the current level needs no work.
    if (lod >= HEIGHTFIELD_LEVELS || !record.splitStream[lod] || lod == record.currentLod)
        return;
    ++HeightfieldLevelChangeCount;
    FreeHeightfieldTesselation(heightfield);
    // These two stamps tell the build what is out of date: the first for this heightfield and its
    // neighbours, the second as a quick test that nothing changed anywhere.
    record.lodChangeFrame = frame;
    HeightfieldLastLevelChangeFrame = frame;
    record.currentLod = lod;
    const uint32_t triangles = record.triangleCount[lod];
    const uint32_t maskBytes = UsedPointMaskBytes(record);
    // Three 32-bit indices make 12 bytes per triangle; one spare triangle keeps the size above
    // zero.
    auto* list = static_cast<uint32_t*>(KestoAlloc_dbg(size_t(triangles) * 12 + 12, __FILE__, __LINE__));
    auto* mask = static_cast<uint8_t*>(KestoAlloc_dbg(maskBytes, __FILE__, __LINE__));
    if (!list || !mask)
    {
        KestoDealloc_dbg(list);
        KestoDealloc_dbg(mask);
        // With no current level the next selection starts again, instead of taking the missing
        // data for decoded.
        record.currentLod = HEIGHTFIELD_NO_LEVEL;
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Heightfield tesselation preparation",
                                 int(triangles * 12 + maskBytes));
        return;
    }
    // The bits of the used points start at zero.
    std::memset(mask, 0, maskBytes);
    InsertTesselationEntry(heightfield, list, mask);
    uint32_t count = 0, cursor = 0;
    const int32_t w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
    const uint8_t* stream = record.splitStream[lod];
    // The two calls cover the two halves of the grid. The second continues at the count and stream
    // position the first one reached, so their order must follow the stream.
    DecodeTesselation(record, 0, w, 0, h, 0, 0, list, count, triangles, mask, stream, cursor);
    DecodeTesselation(record, w, 0, w, 0, h, h, list, count, triangles, mask, stream, cursor);
}

// ---------------------------------------------------------------------------------------------
// The render cache

uint32_t GetHeightfieldRenderCacheBudget()
{
    // Until the budgets are set up, a quarter of the whole render cache size applies.
    return g_bRenderCacheBudgetsInitialized ? g_iRenderCacheBudget[RENDERCACHE_HEIGHTFIELD]
                                            : g_iRenderCacheSize / 4;
}

// Takes over the three arrays and accounts for them. The vertex and index counts must already be
// in the record, since the cost is computed from them.
void InsertHeightfieldRenderCache(int heightfield, WorldVertex_t* vertices, float* coordinates,
                                  uint16_t* indices)
{
    HeightfieldRecord& record = Record(heightfield);
    HeightfieldRenderCacheUsedBytes += HeightfieldRenderCost(record);
    record.vertexBlock = vertices;
    record.gridCoords = coordinates;
    record.triangleIndices = indices;
    uint32_t* list = HeightfieldRenderCacheList;
    // Entry 0 holds the highest slot in use. A freed slot is reused first: with {3, 7, 0, 9} the
    // new heightfield goes to slot 2. If there is no gap, the list grows by one.
    uint32_t slot = 1;
    while (slot <= list[0] && list[slot] != 0)
        ++slot;
    if (slot > list[0])
        list[0] = slot;
    list[slot] = uint32_t(heightfield);
    record.renderCacheSlot = slot;
    // This can free other heightfields. One selected in the current frame has age 0 and is kept.
    if (HeightfieldRenderCacheUsedBytes >= GetHeightfieldRenderCacheBudget())
        EvictHeightfieldRenderCache();
}

// Frees the heightfields that have gone unselected the longest until the total falls below the
// budget. The total is tested after a release, so a call frees one old entry even if the budget
// was already met.
void EvictHeightfieldRenderCache()
{
    const uint32_t* list = HeightfieldRenderCacheList;
    if (!list)
        return;
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    for (;;)
    {
        uint32_t oldest = 0, oldestAge = 0;
        for (uint32_t slot = 1; slot <= list[0]; ++slot)
        {
            const uint32_t heightfield = list[slot];
            if (!heightfield)
                continue;
            // Unsigned subtraction gives the right age even after the frame counter wraps around.
            const uint32_t age = frame - Heightfields[heightfield].frameStamp;
            if (oldest == 0 || age > oldestAge)
            {
                oldest = heightfield;
                oldestAge = age;
            }
        }
        // Anything selected in this frame or the one before stays, so the cache may remain over
        // its budget. The caller has to test the total again.
        if (oldest == 0 || oldestAge < 2)
        {
            g_iRenderCacheLastUse[RENDERCACHE_HEIGHTFIELD] = g_FrameState.m_iCacheFrame;
            return;
        }
        FreeHeightfieldRenderCache(int(oldest));
        if (HeightfieldRenderCacheUsedBytes < GetHeightfieldRenderCacheBudget())
            return;
    }
}

// Returns a record to the state without render data. A heightfield without a slot is left alone,
// so a second call does nothing.
void FreeHeightfieldRenderCache(int heightfield)
{
    if (!Heightfields || heightfield < 1 || uint32_t(heightfield) > GetHeightfieldCapacity())
        return;
    HeightfieldRecord& record = Record(heightfield);
    if (record.renderCacheSlot == 0)
        return;
    // Computed before the counts are cleared below, so it equals the amount added at insertion.
    const uint32_t cost = HeightfieldRenderCost(record);
    // Stops at 0 instead of wrapping to a huge total.
    HeightfieldRenderCacheUsedBytes =
        HeightfieldRenderCacheUsedBytes > cost ? HeightfieldRenderCacheUsedBytes - cost : 0;
    if (record.vertexBlock)
        FreeIndexMemory(record.vertexBlock, 0, record.vertexBlockHandle);
    record.vertexBlock = nullptr;
    record.vertexBlockHandle = 0;
    KestoDealloc_dbg(record.gridCoords);
    record.gridCoords = nullptr;
    // The links name triangles by number and mean nothing without the index list.
    FreeHeightfieldAdjacency(heightfield);
    if (record.triangleIndices)
        FreeIndexMemory(record.triangleIndices, GEOMMEM_INDEX, record.triangleIndexHandle);
    if (record.stripIndices)
        FreeIndexMemory(record.stripIndices, GEOMMEM_INDEX, record.stripIndexHandle);
    record.triangleIndices = nullptr;
    record.stripIndices = nullptr;
    record.triangleIndexHandle = record.stripIndexHandle = 0;
    if (record.vertexBuffer)
        FreeFastGeometryMemory(record.vertexBuffer);
    record.vertexBuffer = nullptr;
    record.mirrorBlockHandle = 0;
    // New vertices start without these attributes, so the passes must compute them again.
    record.texCoordsDone = record.normalsDone = record.tangentsDone = 0;
    record.vertexCount = record.indexCount = record.stripIndexCount = 0;
    // The slot becomes a gap for the next insertion; the highest slot in entry 0 does not shrink.
    if (HeightfieldRenderCacheList && record.renderCacheSlot <= HeightfieldRenderCacheList[0])
        HeightfieldRenderCacheList[record.renderCacheSlot] = 0;
    record.renderCacheSlot = 0;
}

void FreeAllHeightfieldRenderCaches()
{
    for (uint32_t h = 1; Heightfields && h <= HeightfieldCount && h <= GetHeightfieldCapacity(); ++h)
        FreeHeightfieldRenderCache(int(h));
}

// False means that the budget is still full after an eviction. True does not promise render data:
// it is also returned when nothing had to be built or memory ran out, so callers test vertexBlock.
bool BuildHeightfieldRenderCache(int heightfield)
{
    if (!IsValidHeightfield(heightfield))
        return true;
    InstallReleases();
    ProfilingScope scope(kProfileHeightfieldRenderData);
    if (g_RendererCore.bRenderCacheSwitch &&
        HeightfieldRenderCacheUsedBytes >= GetHeightfieldRenderCacheBudget())
    {
        EvictHeightfieldRenderCache();
        if (HeightfieldRenderCacheUsedBytes >= GetHeightfieldRenderCacheBudget())
            return false;
    }
    HeightfieldRecord& record = Record(heightfield);
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    // A heightfield already handled or drawn in this frame must keep its arrays until the next.
    if (record.renderCacheFrame == frame || record.drawFrame == frame)
        return true;
    // No level has changed anywhere since the last check, so neither this outline nor its borders
    // can be out of date.
    if (!record.fixedStep && record.renderCacheSlot != 0 &&
        record.renderCacheFrame > HeightfieldLastLevelChangeFrame)
        return true;
    // Kept before the stamp is replaced, because the neighbours' changes are compared with the
    // previous check.
    const uint32_t previous = record.renderCacheFrame;
    record.renderCacheFrame = frame;
    if (record.fixedStep)
    {
        BuildFixedStepRenderCache(heightfield);
        return true;
    }
    // The borders take points from the neighbours, so a neighbour's new level also forces a
    // rebuild. The compare includes equality, since a change in the same frame may not have been
    // seen.
    bool rebuild = record.lodChangeFrame == frame || record.renderCacheSlot == 0;
    for (uint32_t n : record.neighbour)
        if (IsValidHeightfield(int(n)) && Record(int(n)).lodChangeFrame >= previous)
            rebuild = true;
    // Nothing decoded (no drawable level): nothing to build.
    if (!rebuild || !record.levelTriangles || !record.usedPointMask ||
        record.currentLod >= HEIGHTFIELD_LEVELS)
        return true;

    // The neighbours' links go too, as they name triangles of this heightfield that are about to
    // be replaced.
    FreeHeightfieldAdjacency(heightfield);
    for (uint32_t n : record.neighbour)
        if (IsValidHeightfield(int(n)))
            FreeHeightfieldAdjacency(int(n));
    FreeHeightfieldRenderCache(heightfield);

    const int32_t w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
    // A grid of 64 x 64 cells has 65 * 65 = 4225 points.
    const uint32_t points = uint32_t(w + 1) * uint32_t(h + 1);
    auto* numbering = static_cast<uint32_t*>(KestoAlloc_dbg(size_t(points) * 4, __FILE__, __LINE__));
    if (!numbering)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "heightfield render cache temporary memory",
                                 int(points * 4));
        return true;
    }
    // Gives the used points consecutive render numbers: bits 1, 0, 1 become 0, unused, 1. The
    // vertex block thus holds no gaps.
    uint32_t used = 0;
    for (uint32_t n = 0; n < points; ++n)
        numbering[n] = IsUsedPointBit(record.usedPointMask, n) ? used++ : kUnusedPoint;
    const uint32_t levelIndices = record.triangleCount[record.currentLod] * 3;
    // Levels that pass the 16-bit indices are never decoded; a stream that still did is not drawn.
    if (used > kMaxRenderVertices - kMaxExtraVertices)
    {
        KestoDealloc_dbg(numbering);
        return true;
    }
    uint32_t vertexHandle = 0;
    // The sizes count 64 bytes per vertex, so a change to WorldVertex_t has to be carried through
    // here, in the copies below and in HeightfieldRenderCost.
    auto* vertices = static_cast<WorldVertex_t*>(AllocIndexMemory(int(used * 64), 0, &vertexHandle));
    auto* coordinates = static_cast<float*>(KestoAlloc_dbg(size_t(used) * 8 + 8, __FILE__, __LINE__));
    auto* scratch = static_cast<uint32_t*>(KestoAlloc_dbg(size_t(levelIndices) * 4 + 4, __FILE__, __LINE__));
    if (!vertices || !coordinates || !scratch)
    {
        if (vertices)
            FreeIndexMemory(vertices, 0, vertexHandle);
        KestoDealloc_dbg(coordinates);
        KestoDealloc_dbg(scratch);
        KestoDealloc_dbg(numbering);
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "heightfield render cache", int(used * 72));
        return true;
    }
    LockGeometryMemory(vertices, nullptr, 0);
    for (int32_t i = 0; i <= w; ++i)
        for (int32_t j = 0; j <= h; ++j)
        {
            // Rows of w + 1 points, the same order that the mask bits and the level's triangles
            // use.
            const uint32_t n = uint32_t(j) * uint32_t(w + 1) + uint32_t(i);
            if (numbering[n] == kUnusedPoint)
                continue;
            WriteGridVertex(heightfield, record.gridRect[0] + i, record.gridRect[1] + j,
                            vertices[numbering[n]], coordinates + 2 * numbering[n]);
        }
    // The repair reads the new coordinates through the record (its edge queries take them there).
    record.gridCoords = coordinates;
    // Set for the time of the repair and cleared after it. The arrays may still be replaced or
    // freed on a failure, and the record must not keep them.
    record.vertexCount = used;
    RepairState_t& state = g_Repair;
    state.vertexCount = used;
    state.coordinates = coordinates;
    state.extraVertices = 0;
    state.extraIndices = 0;
    state.failed = false;
    const uint32_t levelTriangles = record.triangleCount[record.currentLod];
    for (uint32_t t = 0; t < levelTriangles && !state.failed; ++t)
    {
        // The corners are turned from grid points into render numbers just before the repair,
        // which expects renumbered corners.
        for (int k = 0; k < 3; ++k)
            scratch[3 * t + uint32_t(k)] = numbering[record.levelTriangles[3 * t + uint32_t(k)]];
        RepairTriangle(heightfield, scratch, t, numbering);
    }
    record.gridCoords = nullptr;
    record.vertexCount = 0;
    uint32_t vertexCount = used;
    uint32_t indexCount = levelIndices;
    // The repair added something, so all three arrays are made anew with the extra parts at the
    // end.
    if (state.extraVertices > 0 || state.extraIndices > 0)
    {
        const uint32_t newVertices = used + uint32_t(state.extraVertices);
        const uint32_t newIndices = levelIndices + uint32_t(state.extraIndices);
        uint32_t newHandle = 0;
        auto* grownVertices =
            static_cast<WorldVertex_t*>(AllocIndexMemory(int(newVertices * 64), 0, &newHandle));
        auto* grownCoordinates =
            static_cast<float*>(KestoAlloc_dbg(size_t(newVertices) * 8, __FILE__, __LINE__));
        auto* grownScratch =
            static_cast<uint32_t*>(KestoAlloc_dbg(size_t(newIndices) * 4, __FILE__, __LINE__));
        if (!grownVertices || !grownCoordinates || !grownScratch)
        {
            // On failure both the old and the new blocks are freed. The record has no slot at this
            // point, so a later call can build again.
            if (grownVertices)
                FreeIndexMemory(grownVertices, 0, newHandle);
            KestoDealloc_dbg(grownCoordinates);
            KestoDealloc_dbg(grownScratch);
            FreeIndexMemory(vertices, 0, vertexHandle);
            KestoDealloc_dbg(coordinates);
            KestoDealloc_dbg(scratch);
            KestoDealloc_dbg(numbering);
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "heightfield render cache T-Junction fixing",
                                     int(newVertices * 72));
            return true;
        }
        LockGeometryMemory(grownVertices, nullptr, 0);
        std::memcpy(grownVertices, vertices, size_t(used) * 64);
        // The extra vertices start at number used, which is what the repair counted on when it
        // numbered them.
        std::memcpy(grownVertices + used, state.extraVertex, size_t(state.extraVertices) * 64);
        std::memcpy(grownCoordinates, coordinates, size_t(used) * 8);
        std::memcpy(grownCoordinates + 2 * used, state.extraCoordinates, size_t(state.extraVertices) * 8);
        std::memcpy(grownScratch, scratch, size_t(levelIndices) * 4);
        std::memcpy(grownScratch + levelIndices, state.extraIndex, size_t(state.extraIndices) * 4);
        FreeIndexMemory(vertices, 0, vertexHandle);
        KestoDealloc_dbg(coordinates);
        KestoDealloc_dbg(scratch);
        vertices = grownVertices;
        vertexHandle = newHandle;
        coordinates = grownCoordinates;
        scratch = grownScratch;
        vertexCount = newVertices;
        indexCount = newIndices;
    }
    VASSERT_TEXT(vertexCount <= kMaxRenderVertices, "vertexCount<=65536");
    uint32_t indexHandle = 0;
    auto* indices =
        static_cast<uint16_t*>(AllocIndexMemory(int(indexCount * 2), GEOMMEM_INDEX, &indexHandle));
    if (!indices)
    {
        FreeIndexMemory(vertices, 0, vertexHandle);
        KestoDealloc_dbg(coordinates);
        KestoDealloc_dbg(scratch);
        KestoDealloc_dbg(numbering);
        Quelta::Error.FatalError("Could not malloc memory for short heightfield vertex index buffer");
        return true;
    }
    LockGeometryMemory(indices, reinterpret_cast<void*>(uintptr_t(indexHandle)), GEOMMEM_INDEX);
    // The work was done in 32 bits because of the unused marker; the vertex limit makes the values
    // fit 16.
    for (uint32_t i = 0; i < indexCount; ++i)
        indices[i] = uint16_t(scratch[i]);
    KestoDealloc_dbg(scratch);
    // Counts and handles go in before the insertion, which computes the cost from the counts.
    record.vertexCount = vertexCount;
    record.indexCount = indexCount;
    record.vertexBlockHandle = vertexHandle;
    record.triangleIndexHandle = indexHandle;
    InsertHeightfieldRenderCache(heightfield, vertices, coordinates, indices);
    KestoDealloc_dbg(numbering);
    UnlockGeometryMemory(indices, reinterpret_cast<void*>(uintptr_t(indexHandle)), GEOMMEM_INDEX,
                         int(indexCount * 2));
    UnlockGeometryMemory(nullptr, nullptr, 0, 0);
    return true;
}

// Builds a regular grid with one step for both axes and no repair. The data stays until it is
// released or the level change stamp names this frame.
void BuildFixedStepRenderCache(int heightfield)
{
    HeightfieldRecord& record = Record(heightfield);
    if (record.lodChangeFrame != g_FrameState.m_iFrameCounter && record.renderCacheSlot != 0)
        return;
    // The neighbours' shadow links name this heightfield's old triangles: they go with them, as in the
    // adaptive build.
    for (uint32_t n : record.neighbour)
        if (IsValidHeightfield(int(n)))
            FreeHeightfieldAdjacency(int(n));
    FreeHeightfieldRenderCache(heightfield);
    // The number of points along a side comes from the width alone, so the grid is taken as
    // square.
    const int32_t n = HeightfieldGridWidth(record) + 1;
    static constexpr int32_t kDetailStep[5] = {8, 4, 2, 1, 1};
    int32_t s = kDetailStep[RenderDetail()];
    const int bias = record.lodBias;
    // A positive bias makes the step coarser: detail 2 starts at step 2, and bias 3 makes it 16.
    if (bias >= 7)
        s *= 32;
    else if (bias >= 5)
        s *= 16;
    else if (bias >= 3)
        s *= 8;
    else if (bias >= 2)
        s *= 4;
    else if (bias == 1)
        s *= 2;
    if (bias <= -7)
        s >>= 5;
    if (bias <= -5)
        s >>= 4;
    if (bias <= -3)
        s >>= 3;
    if (bias <= -2)
        s >>= 2;
    if (bias <= -1)
        s >>= 1;
    // The step ends between 1 and 32 and does not exceed the number of points on a side.
    s = s < 1 ? 1 : (s > n ? n : s);
    s = s > 32 ? 32 : s;
    // The points that remain on a side: 65 points at step 4 leave 64 / 4 + 1 = 17.
    int32_t m = (n - 1) / s + 1;
    // A grid that 16-bit indices cannot address takes the next step that fits.
    while (uint64_t(m) * uint64_t(m) > kMaxRenderVertices)
    {
        // With 513 points and step 1 the grid has 263169 vertices; step 2 still leaves 257 * 257 =
        // 66049, and step 4 fits with 129 * 129 = 16641.
        s *= 2;
        m = (n - 1) / s + 1;
        if (g_FixedStepLimitWarning.First())
            Quelta::Error.Warning(
                "Heightfield %i: its grid needs more than %u vertices at the chosen step; it is "
                "drawn with step %i.",
                heightfield, kMaxRenderVertices, s);
    }
    const uint32_t vertexCount = uint32_t(m) * uint32_t(m);
    uint32_t vertexHandle = 0;
    auto* coordinates = static_cast<float*>(KestoAlloc_dbg(size_t(vertexCount) * 8, __FILE__, __LINE__));
    auto* vertices = static_cast<WorldVertex_t*>(AllocIndexMemory(int(vertexCount * 64), 0, &vertexHandle));
    // Room for 4 strip indices per cell, while the strips use 2 * m per row. For m = 17 that is
    // 1024 reserved and 544 used.
    const uint32_t stripCount = uint32_t(m - 1) * uint32_t(m - 1) * 4;
    const uint32_t indexCount = uint32_t(m - 1) * uint32_t(m - 1) * 6;
    uint32_t stripHandle = 0, indexHandle = 0;
    // Each index block is requested only after the one before it succeeded, so a failure leaves
    // the later pointers null and the cleanup frees what exists.
    auto* strips =
        vertices ? static_cast<uint16_t*>(AllocIndexMemory(int(stripCount * 2), GEOMMEM_INDEX, &stripHandle))
                 : nullptr;
    auto* indices =
        strips ? static_cast<uint16_t*>(AllocIndexMemory(int(indexCount * 2), GEOMMEM_INDEX, &indexHandle))
               : nullptr;
    if (!coordinates || !vertices || !strips || !indices)
    {
        KestoDealloc_dbg(coordinates);
        if (vertices)
            FreeIndexMemory(vertices, 0, vertexHandle);
        if (strips)
            FreeIndexMemory(strips, GEOMMEM_INDEX, stripHandle);
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "heightfield render cache", int(vertexCount * 72));
        return;
    }
    LockGeometryMemory(vertices, nullptr, 0);
    for (int32_t r = 0; r < m; ++r)
        for (int32_t c = 0; c < m; ++c)
        {
            const int32_t ox = c * s < n - 1 ? c * s : n - 1, oy = r * s < n - 1 ? r * s : n - 1;
            const uint32_t v = uint32_t(r) * uint32_t(m) + uint32_t(c);
            WriteGridVertex(heightfield, record.gridRect[0] + ox, record.gridRect[1] + oy, vertices[v],
                            coordinates + 2 * v);
        }
    LockGeometryMemory(strips, reinterpret_cast<void*>(uintptr_t(stripHandle)), GEOMMEM_INDEX);
    uint32_t at = 0;
    // One strip per row of cells, from the last column to the first, alternating between the row
    // and the next one. For m = 3 the first strip is 2, 5, 1, 4, 0, 3.
    for (int32_t r = 0; r + 1 < m; ++r)
        for (int32_t c = m - 1; c >= 0; --c)
        {
            strips[at++] = uint16_t(r * m + c);
            strips[at++] = uint16_t((r + 1) * m + c);
        }
    // The rest of the block (the count the draw reads its strips within) stays defined.
    for (; at < stripCount; ++at)
        strips[at] = 0;
    LockGeometryMemory(indices, reinterpret_cast<void*>(uintptr_t(indexHandle)), GEOMMEM_INDEX);
    at = 0;
    for (int32_t r = 0; r + 1 < m; ++r)
        for (int32_t c = 0; c + 1 < m; ++c)
        {
            const uint16_t a = uint16_t(r * m + c), b = uint16_t(a + 1), d = uint16_t((r + 1) * m + c),
                           e = uint16_t(d + 1);
            // Two triangles per cell that share the diagonal from a to e. For m = 3 the first cell
            // has a = 0, b = 1, d = 3 and e = 4, giving (0, 4, 3) and (1, 4, 0).
            const uint16_t cell[6] = {a, e, d, b, e, a};
            for (uint16_t index : cell)
                indices[at++] = index;
        }
    // As in the adaptive build, the counts must stand before the insertion computes the cost.
    record.vertexCount = vertexCount;
    record.indexCount = indexCount;
    record.stripIndexCount = stripCount;
    record.stripIndices = strips;
    record.stripIndexHandle = stripHandle;
    record.vertexBlockHandle = vertexHandle;
    record.triangleIndexHandle = indexHandle;
    InsertHeightfieldRenderCache(heightfield, vertices, coordinates, indices);
    UnlockGeometryMemory(nullptr, nullptr, 0, 0);
    UnlockGeometryMemory(strips, reinterpret_cast<void*>(uintptr_t(stripHandle)), GEOMMEM_INDEX,
                         int(stripCount * 2));
    UnlockGeometryMemory(indices, reinterpret_cast<void*>(uintptr_t(indexHandle)), GEOMMEM_INDEX,
                         int(indexCount * 2));
}

// Turns the outline so that it starts at the entry before the first inserted point, keeping the
// cyclic order and thereby the winding. For A, B, x, C with x inserted the result is B, x, C, A.
void RotateOutlineStart(int n, uint32_t* outline, uint8_t* inserted)
{
    // Entry 0 is a corner of the triangle, so the search starts at 1 and f - 1 is a valid index.
    int f = 1;
    while (f < n && !inserted[f])
        ++f;
    VASSERT_TEXT(f - 1 >= 0, "j>=0");
    // Nothing was inserted, and the outline stays as it is.
    if (f >= n)
        return;
    uint32_t rotated[kMaxOutline + 1];
    uint8_t flags[kMaxOutline + 1];
    int count = 0;
    for (int i = f - 1; i < n; ++i, ++count)
        rotated[count] = outline[i], flags[count] = inserted[i];
    for (int i = 0; i < f - 1; ++i, ++count)
        rotated[count] = outline[i], flags[count] = inserted[i];
    VASSERT_TEXT(count == n, "newctr==numrefs");
    std::memcpy(outline, rotated, size_t(n) * sizeof(uint32_t));
    std::memcpy(inserted, flags, size_t(n));
}

// True for a point strictly between a and b and, within a tolerance, on their line. For a = (0, 0)
// and b = (4, 0), (2, 0) passes, while (4, 0) and (2, 1) do not.
bool IsPointInsideSegment(const float a[3], const float b[3], const float p[3])
{
    float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A segment without length has no inside, and dividing by its length would fail.
    if (dl <= 0.0f)
        return false;
    for (float& c : d)
        c /= dl;
    const float sp = d[0] * (p[0] - a[0]) + d[1] * (p[1] - a[1]) + d[2] * (p[2] - a[2]);
    const float sb = d[0] * (b[0] - a[0]) + d[1] * (b[1] - a[1]) + d[2] * (b[2] - a[2]);
    // The projection along the segment must lie past a and before b, which leaves out the end
    // points. It also ensures that the length below is not zero.
    if (sp <= 0.0001f || sp >= sb)
        return false;
    float e[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const float el = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    for (float& c : e)
        c /= el;
    // Compares unit directions, so the allowed distance from the line grows with the distance from
    // a.
    return std::fabs(e[0] - d[0]) <= 0.0001f && std::fabs(e[1] - d[1]) <= 0.0001f &&
           std::fabs(e[2] - d[2]) <= 0.0001f;
}

// ---------------------------------------------------------------------------------------------
// The scene step

void PreCacheHeightfields(bool all)
{
    // The count is limited by the primitive capacity, because the loops below index tables of that
    // size.
    const uint32_t capacity = GetPrimitiveCapacity();
    uint32_t count = all ? NumOfWorldPolys : NumVisiblePrimitives;
    count = count < capacity ? count : capacity;
    if (!PrimType || (!all && !g_VisiblePrimitives) || HeightfieldCount == 0)
        return;
    InstallReleases();
    {
        // The levels of all heightfields are chosen before the first one is built. The repair
        // reads the neighbours' levels, and building in the same loop could match a border to a
        // level that changes a moment later.
        ProfilingScope scope(kProfileHeightfieldLevels);
        for (uint32_t i = 1; i <= count; ++i)
            if (const int heightfield = HeightfieldOfPrimitive(all ? i : g_VisiblePrimitives[i]))
                SelectHeightfieldLod(heightfield);
    }
    // Asked once for the whole step; without fast memory the loop builds the render data and
    // creates no mirrors.
    const bool fast = IsFastGeometryMemoryOn();
    for (uint32_t i = 1; i <= count; ++i)
    {
        const uint32_t primitive = all ? i : g_VisiblePrimitives[i];
        const int heightfield = HeightfieldOfPrimitive(primitive);
        // When the budget refuses the build, the mirror is skipped as well.
        if (!heightfield || !BuildHeightfieldRenderCache(heightfield) || !fast)
            continue;
        HeightfieldRecord& record = Record(heightfield);
        // The stamp marks the block as used in this frame. A rebuild frees the old mirror, so a
        // rebuilt heightfield goes on to the creation below.
        if (record.vertexBuffer)
            record.vertexBuffer->iLastUse = g_FrameState.m_iFrameCounter;
        // Only the lightmapped kind keeps a mirror; the others draw from system memory.
        else if (PrimType[primitive] == 141 && record.vertexBlock &&
                 !CreateHeightfieldVertexBuffer(heightfield))
            Quelta::Error.FatalError("Insufficient fast geometry memory!");
    }
}
