// Serves the renderer's chunk preparation: the polygon chunks' display caches.
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorepolygonchunks.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoretangentspace.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <kesto/kestomemory.hpp>

#include <cmath>
#include <cstring>
#include <iterator>

// Builds, ages and drops the vertex caches of polygon chunks. CacheChunk takes a slot in
// ChunkCacheList, has FillChunkCache write the chunk's primitives through
// WriteChunkPrimitiveVertices into one block of geometry memory, and adds the size to
// g_iChunkCacheBytes. EvictOldChunks weighs that total and the lastUsedFrame stamps to choose what
// UncacheChunk gives back. A chunk must be cached before AllocChunkFastBlock and then
// CopyChunkToFastMemory can give it a fast copy. ChunkCacheList[0] holds the highest slot in use,
// and an entry of 0 below it is a free slot.
uint64_t g_iChunkCacheBytes = 0;

namespace
{
constexpr uint32_t kVertexBytes = sizeof(WorldVertex_t);
// In bytes; GetChunkCacheBudget reports it until RebalanceRenderCacheBudgets has run for the first
// time.
constexpr uint32_t kBudgetBeforeFirstSet = 524288;

// Chunk numbers start at 1, which leaves 0 free to mark an empty entry in ChunkCacheList.
bool ValidChunk(uint32_t chunk)
{
    return PolygonChunks && chunk >= 1 && chunk <= NumPolygonChunks;
}

// Lighting modes 2 and 4 are lightmapped, every other mode is drawn unlit.
bool IsLightmapped(uint32_t primitive)
{
    return PrimLit[primitive] == 2 || PrimLit[primitive] == 4;
}

// A unit vector perpendicular to the normal (the x axis for a zero normal).
void PerpendicularTangent(const float n[3], float t[3])
{
    const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    float axis[3] = {0.0f, 0.0f, 0.0f};
    // The axis of the smallest component is the one furthest from parallel to n, so removing its
    // share along n leaves a usable length. For n = (2/3, 1/3, 2/3) the y axis is taken, d is 1/3
    // and the result is about (-0.24, 0.94, -0.24).
    axis[ax <= ay && ax <= az ? 0 : (ay <= az ? 1 : 2)] = 1.0f;
    // Subtracting d * n gives a perpendicular vector only if n has unit length or is zero.
    const float d = axis[0] * n[0] + axis[1] * n[1] + axis[2] * n[2];
    float v[3] = {axis[0] - d * n[0], axis[1] - d * n[1], axis[2] - d * n[2]};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0.0f)
    {
        t[0] = 1.0f, t[1] = 0.0f, t[2] = 0.0f;
        return;
    }
    t[0] = v[0] / length, t[1] = v[1] / length, t[2] = v[2] / length;
}

// The tangent frames of vertices a, b, c of the written vertices; false for a degenerate mapping.
bool TriangleTangents(const WorldVertex_t* v, uint32_t a, uint32_t b, uint32_t c, float frames[3][9])
{
    const WorldVertex_t* corner[3] = {&v[a], &v[b], &v[c]};
    float p[3][3], n[3][3], uv[3][2];
    for (int k = 0; k < 3; ++k)
    {
        p[k][0] = corner[k]->x, p[k][1] = corner[k]->y, p[k][2] = corner[k]->z;
        n[k][0] = corner[k]->nx, n[k][1] = corner[k]->ny, n[k][2] = corner[k]->nz;
        uv[k][0] = corner[k]->u, uv[k][1] = corner[k]->v;
    }
    return ComputeTriangleTangentSpace(p, n, uv, frames);
}

void SetTangent(WorldVertex_t& v, const float t[3])
{
    v.tx = t[0], v.ty = t[1], v.tz = t[2];
}

// A fan is flat, so all its vertices share one tangent: that of the first three consecutive
// vertices with a usable texture mapping, or a perpendicular to the normal if there are none.
void PolygonTangents(WorldVertex_t* v, uint32_t count)
{
    float tangent[3];
    bool found = false;
    float frames[3][9];
    for (uint32_t i = 0; i + 2 < count && !found; ++i)
    {
        if (TriangleTangents(v, i, i + 1, i + 2, frames))
        {
            tangent[0] = frames[0][0], tangent[1] = frames[0][1], tangent[2] = frames[0][2];
            found = true;
        }
    }
    if (!found)
    {
        // v[0] is read even when count is 0, so the output needs room for at least one vertex;
        // FillChunkCache allocates four spare ones.
        const float n[3] = {v[0].nx, v[0].ny, v[0].nz};
        PerpendicularTangent(n, tangent);
    }
    for (uint32_t i = 0; i < count; ++i)
        SetTangent(v[i], tangent);
}

// Per triangle the tangent of each corner; a degenerate triangle takes the primitive's last tangent
// that succeeded, or before any, at each corner a unit vector perpendicular to its normal.
void ListTangents(WorldVertex_t* v, uint32_t count)
{
    float last[3];
    bool haveLast = false;
    float frames[3][9];
    uint32_t i = 0;
    for (; i + 2 < count; i += 3)
    {
        if (TriangleTangents(v, i, i + 1, i + 2, frames))
        {
            for (uint32_t k = 0; k < 3; ++k)
                SetTangent(v[i + k], frames[k]);
            // The third corner's tangent stands in for later degenerate triangles of this
            // primitive.
            last[0] = frames[2][0], last[1] = frames[2][1], last[2] = frames[2][2];
            haveLast = true;
            continue;
        }
        for (uint32_t k = 0; k < 3; ++k)
        {
            if (haveLast)
            {
                SetTangent(v[i + k], last);
                continue;
            }
            const float n[3] = {v[i + k].nx, v[i + k].ny, v[i + k].nz};
            float t[3];
            PerpendicularTangent(n, t);
            SetTangent(v[i + k], t);
        }
    }
    // One or two vertices left over after the last full triangle; with a count of 5 these are
    // vertices 3 and 4.
    for (; i < count; ++i)
    {
        const float n[3] = {v[i].nx, v[i].ny, v[i].nz};
        float t[3];
        PerpendicularTangent(n, t);
        SetTangent(v[i], haveLast ? last : t);
    }
}

// Compared exactly, without a tolerance. Unlit primitives have 0 in all these coordinates, so
// their vertices always match here.
bool SameLightmapCoords(const WorldVertex_t& a, const WorldVertex_t& b)
{
    return a.lu == b.lu && a.lv == b.lv;
}

// The strip's independent triangles (three written vertices each) into one strip, in place.
uint32_t RebuildStrip(uint32_t primitive, WorldVertex_t* v, uint32_t count)
{
    const uint32_t triangles = count / 3;
    if (triangles == 0)
        return count;
    // The entry at PrimFirstVertexRef is the vertex count; the references start one after it.
    const uint32_t* refs = &VertexRefs[PrimFirstVertexRef[primitive] + 1];
    auto distinct = [&](uint32_t i)
    { return refs[i] != refs[i + 1] && refs[i] != refs[i + 2] && refs[i + 1] != refs[i + 2]; };
    // The new order as indices into the written vertices; a strip is never longer than the list.
    uint32_t stackOrder[3 * 64];
    uint32_t* order =
        count <= std::size(stackOrder)
            ? stackOrder
            : static_cast<uint32_t*>(KestoAlloc_dbg(sizeof(uint32_t) * count, __FILE__, __LINE__));
    if (!order)
        return count;
    uint32_t length = 0;
    order[length++] = 0, order[length++] = 1, order[length++] = 2;
    bool odd = false;
    int degenerate = 0;
    for (uint32_t t = 1; t < triangles; ++t, odd = !odd)
    {
        const uint32_t i = 3 * t;
        // The two ways a triangle can share an edge with the one before it in a strip. For the
        // second triangle (i = 3) the first test is v[3] = v[2] and v[4] = v[1]; for the third (i
        // = 6) the second test is v[6] = v[3] and v[7] = v[5].
        const bool continues =
            (SameLightmapCoords(v[i], v[i - 1]) && SameLightmapCoords(v[i + 1], v[i - 2])) ||
            (SameLightmapCoords(v[i], v[i - 3]) && SameLightmapCoords(v[i + 1], v[i - 1]));
        // Only a lightmap seam between two triangles with three different vertices each needs a
        // bridge; a triangle that repeats a reference has no area and just runs on.
        if (!continues && distinct(i) && distinct(i - 3))
        {
            // Restarts the strip by repeating the shared edge with the new lightmap coordinates,
            // swapped by parity to fit the strip's alternating winding. Two triangles with a seam
            // give 0, 1, 2, 4, 3, 5, without one 0, 1, 2, 5.
            order[length++] = odd ? i : i + 1;
            order[length++] = odd ? i + 1 : i;
            degenerate += 2;
        }
        order[length++] = i + 2;
    }
    Quelta::Error.SystemMessage("LightMapping generated %i degenerate triangles.", degenerate);
    // Rewrite in the new order from a copy of the written vertices.
    WorldVertex_t stackCopy[3 * 16];
    WorldVertex_t* copy =
        count <= std::size(stackCopy)
            ? stackCopy
            : static_cast<WorldVertex_t*>(KestoAlloc_dbg(sizeof(WorldVertex_t) * count, __FILE__, __LINE__));
    if (copy)
    {
        // The new order can read a vertex whose place has already been overwritten, as with 4, 3
        // above, so the source must be a copy.
        std::memcpy(copy, v, sizeof(WorldVertex_t) * count);
        for (uint32_t k = 0; k < length; ++k)
            v[k] = copy[order[k]];
        if (copy != stackCopy)
            KestoDealloc_dbg(copy);
    }
    else
    {
        length = count;
    }
    if (order != stackOrder)
        KestoDealloc_dbg(order);
    return length;
}

// Frees a chunk's cache lists and geometry memory.
void FreeCacheMemory(PolygonChunkRecord& record)
{
    // vertexData stays null when filling failed early, so this also cleans up a half-built cache.
    // The handle is needed for the release and is cleared only afterwards.
    if (record.vertexData)
        FreeIndexMemory(record.vertexData, 0, uint32_t(record.geometryHandle));
    KestoDealloc_dbg(record.firstVertex);
    KestoDealloc_dbg(record.vertexCount);
    record.vertexData = nullptr;
    record.firstVertex = nullptr;
    record.vertexCount = nullptr;
    record.geometryHandle = 0;
}

// Fills the cache of the chunk; false after a fatal error (nothing of the cache is kept then).
bool FillChunkCache(uint32_t chunk)
{
    PolygonChunkRecord& record = PolygonChunks[chunk];
    uint64_t total = 0;
    // The reference counts are an upper bound, because RebuildStrip can shorten a primitive but
    // never lengthen it. Writing to a temporary buffer first lets the final block be sized by what
    // was really written.
    for (uint32_t i = 0; i < record.primitiveCount; ++i)
        total += VertexRefs[PrimFirstVertexRef[record.primitives[i]]];
    const uint64_t bufferBytes = (total + 4) * kVertexBytes;
    auto* buffer = static_cast<WorldVertex_t*>(KestoAlloc_dbg(size_t(bufferBytes), __FILE__, __LINE__));
    if (!buffer)
    {
        Quelta::Error.FatalError("Could not allocate polygon chunk cache memory!");
        return false;
    }
    std::memset(buffer, 0, size_t(bufferBytes));
    uint32_t written = 0;
    for (uint32_t i = 0; i < record.primitiveCount; ++i)
    {
        const uint32_t primitive = record.primitives[i];
        PrimChunkSlot[primitive] = i;
        const uint32_t count = WriteChunkPrimitiveVertices(primitive, buffer + written);
        // Start and length are positions in the packed buffer, kept per primitive because a
        // strip's length is known only after its rebuild.
        record.firstVertex[i] = written;
        record.vertexCount[i] = count;
        written += count;
    }
    record.cachedVertices = written;
    uint32_t handle = 0;
    // At least one vertex, so that an empty chunk still gets an address.
    void* memory = AllocIndexMemory(int((written ? written : 1) * kVertexBytes), 0, &handle);
    void* address = memory ? LockGeometryMemory(memory, nullptr, GEOMMEM_FAST_BLOCK) : nullptr;
    if (!address)
    {
        if (memory)
            FreeIndexMemory(memory, 0, handle);
        KestoDealloc_dbg(buffer);
        Quelta::Error.FatalError("Could not allocate polygon chunk cache memory!");
        return false;
    }
    record.geometryHandle = handle;
    record.vertexData = static_cast<WorldVertex_t*>(address);
    // The vertices are packed without gaps, so the first `written` entries of the buffer are the
    // whole cache.
    std::memcpy(record.vertexData, buffer, size_t(written) * kVertexBytes);
    KestoDealloc_dbg(buffer);
    UnlockGeometryMemory(record.vertexData, reinterpret_cast<void*>(record.geometryHandle), 1,
                         int(written * kVertexBytes));
    return true;
}

// A freed fast block: the chunk forgets it.
void ReleaseChunkFastBlock(uintptr_t owner, FastGeometryBlock_t* block)
{
    if (!ValidChunk(uint32_t(owner)))
        return;
    PolygonChunkRecord& record = PolygonChunks[owner];
    // The comparison keeps a release of some other block from clearing the one the chunk holds
    // now.
    if (record.fastBlock == block)
    {
        record.fastBlock = nullptr;
        record.fastHandle = 0;
    }
}
} // namespace

uint32_t GetChunkCacheBudget()
{
    return g_bRenderCacheBudgetsInitialized ? g_iRenderCacheBudget[RENDERCACHE_POLYGONCHUNK]
                                            : kBudgetBeforeFirstSet;
}

// Writes the primitive's vertices to out and returns how many are to be drawn. out needs room for
// the full reference count, even though a strip can come back shorter.
uint32_t WriteChunkPrimitiveVertices(uint32_t primitive, WorldVertex_t* out)
{
    const uint32_t first = PrimFirstVertexRef[primitive];
    const uint32_t count = VertexRefs[first];
    const bool lightmapped = IsLightmapped(primitive);
    const bool polygon = PrimListKind[primitive] == PRIMLIST_FAN;
    constexpr float kTexScale = 1.0f / 1024.0f;
    // Scales a stored normal component of 127 to about 1.0, as kTexScale turns a texture
    // coordinate of 1024 into 1.0.
    constexpr float kNormalScale = 0.007874016f;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t ref = first + 1 + k;
        const uint32_t vertex = VertexRefs[ref];
        WorldVertex_t& v = out[k];
        v.x = VertexPos[vertex].x, v.y = VertexPos[vertex].y, v.z = VertexPos[vertex].z;
        v.u = VertexU[vertex] * kTexScale;
        v.v = VertexV[vertex] * kTexScale;
        v.lu = lightmapped ? VertexRefLightmapU[ref] : 0.0f;
        v.lv = lightmapped ? VertexRefLightmapV[ref] : 0.0f;
        std::memset(v.color, 0, sizeof(v.color));
        v.u3 = v.v3 = 0.0f;
        // A fan takes the plane's normal for every vertex and so is shaded flat; the other kinds
        // use the normals stored per vertex.
        if (polygon)
        {
            const QelPlane_cl& plane = PrimPlane[primitive];
            v.nx = plane.nx, v.ny = plane.ny, v.nz = plane.nz;
        }
        else
        {
            const VertexNormal_t& n = VertexNormal[vertex];
            v.nx = n.x * kNormalScale, v.ny = n.y * kNormalScale, v.nz = n.z * kNormalScale;
        }
    }
    // Tangents come before RebuildStrip, because ListTangents expects three separate vertices per
    // triangle, an order the rebuild removes.
    if (polygon)
        PolygonTangents(out, count);
    else
        ListTangents(out, count);
    if (PrimListKind[primitive] == PRIMLIST_STRIP)
        return RebuildStrip(primitive, out, count);
    return count;
}

// Returns true when the chunk is cached, whether it already was or has just been filled. On false
// it holds no cache.
bool CacheChunk(uint32_t chunk)
{
    if (!ValidChunk(chunk) || !ChunkCacheList)
        return false;
    PolygonChunkRecord& record = PolygonChunks[chunk];
    // A slot other than 0 means cached; the fresh stamp resets the chunk's age for EvictOldChunks.
    if (record.cacheSlot != 0)
    {
        record.lastUsedFrame = g_FrameState.m_iFrameCounter;
        return true;
    }
    // Makes room before building. If the chunks are too young to evict and the total still reaches
    // the budget, the request is refused. With the switch off, the budget refuses nothing.
    if (g_RendererCore.bRenderCacheSwitch && g_iChunkCacheBytes >= GetChunkCacheBudget())
    {
        EvictOldChunks();
        if (g_iChunkCacheBytes >= GetChunkCacheBudget())
            return false;
    }

    uint32_t slot = 0;
    // Slots emptied by UncacheChunk are reused before the list grows.
    for (uint32_t i = 1; i <= ChunkCacheList[0]; ++i)
    {
        if (ChunkCacheList[i] == 0)
        {
            slot = i;
            break;
        }
    }
    if (slot == 0)
    {
        // Entry 0 is taken by the count, so a capacity of 4 leaves slots 1 to 3.
        if (ChunkCacheList[0] + 1 >= GetPolygonChunkCapacity())
        {
            Quelta::Error.FatalError("Insufficient Space for Polygon Chunk Display Cache");
            return false;
        }
        slot = ++ChunkCacheList[0];
    }

    // One entry more than needed, so that a chunk without primitives does not ask for zero bytes.
    const size_t listBytes = sizeof(uint32_t) * (size_t(record.primitiveCount) + 1);
    record.firstVertex = static_cast<uint32_t*>(KestoAlloc_dbg(listBytes, __FILE__, __LINE__));
    record.vertexCount = static_cast<uint32_t*>(KestoAlloc_dbg(listBytes, __FILE__, __LINE__));
    if (!record.firstVertex || !record.vertexCount)
    {
        FreeCacheMemory(record);
        Quelta::Error.FatalError("Could not allocate %i bytes for Polygon Chunk Generation.",
                                 int(4 * (2 * record.primitiveCount + 2)));
        return false;
    }
    record.lastUsedFrame = g_FrameState.m_iFrameCounter;
    if (!FillChunkCache(chunk))
    {
        FreeCacheMemory(record);
        return false;
    }
    ChunkCacheList[slot] = chunk;
    record.cacheSlot = slot;
    g_iChunkCacheBytes += uint64_t(record.cachedVertices) * kVertexBytes;
    // The new chunk has age 0, so with a timeout above 0 the eviction stops before reaching it.
    if (g_iChunkCacheBytes > GetChunkCacheBudget())
        EvictOldChunks();
    return true;
}

// Does nothing for a chunk that is not cached, so it can be called for every chunk in turn.
void UncacheChunk(uint32_t chunk)
{
    if (!ValidChunk(chunk))
        return;
    PolygonChunkRecord& record = PolygonChunks[chunk];
    if (record.cacheSlot == 0)
        return;
    if (ChunkCacheList && ChunkCacheList[record.cacheSlot] == chunk)
        ChunkCacheList[record.cacheSlot] = 0;
    // Must come before cachedVertices is cleared, since the same product was added in CacheChunk.
    g_iChunkCacheBytes -= uint64_t(record.cachedVertices) * kVertexBytes;
    FreeCacheMemory(record);
    record.cacheSlot = 0;
    record.cachedVertices = 0;
    // Dates the last use to the previous frame, so the chunk does not count as used in this one.
    record.lastUsedFrame = g_FrameState.m_iFrameCounter - 1;
    if (record.fastBlock)
        FreeFastGeometryMemory(record.fastBlock);
    record.fastBlock = nullptr;
    record.fastHandle = 0;
}

// Drops the longest unused chunk, one per round, until the total fits the budget, the list is
// empty or the oldest chunk is younger than the timeout.
void EvictOldChunks()
{
    if (!ChunkCacheList)
        return;
    const uint32_t timeout = uint32_t(g_RendererCore.iCacheTimeoutFrames);
    for (;;)
    {
        uint32_t oldest = 0;
        uint32_t oldestAge = 0;
        for (uint32_t i = 1; i <= ChunkCacheList[0]; ++i)
        {
            const uint32_t chunk = ChunkCacheList[i];
            if (chunk == 0)
                continue;
            // The 16-bit difference stays right when the frame counter wraps: counter 3 and stamp
            // 65534 give an age of 5.
            const uint32_t age = uint16_t(g_FrameState.m_iFrameCounter - PolygonChunks[chunk].lastUsedFrame);
            if (oldest == 0 || age > oldestAge)
            {
                oldest = chunk;
                oldestAge = age;
            }
        }
        if (oldest == 0)
            return;
        if (oldestAge < timeout)
        {
            // Everything left is still in use, so the cache is short of space. The stamp tells
            // RebalanceRenderCacheBudgets to enlarge this budget.
            g_iRenderCacheLastUse[RENDERCACHE_POLYGONCHUNK] = g_FrameState.m_iCacheFrame;
            return;
        }
        UncacheChunk(oldest);
        if (g_iChunkCacheBytes <= GetChunkCacheBudget())
            return;
    }
}

// Needs a cached chunk without a fast block. It only reserves the memory; CopyChunkToFastMemory
// fills it.
bool AllocChunkFastBlock(uint32_t chunk)
{
    if (!ValidChunk(chunk))
        return false;
    PolygonChunkRecord& record = PolygonChunks[chunk];
    if (!record.vertexData || record.fastBlock)
        return false;
    // Registered before the allocation, so that the chunk learns of it when its block is released
    // from elsewhere.
    SetFastGeometryOwnerRelease(FASTGEOM_OWNER_CHUNK, &ReleaseChunkFastBlock);
    FastGeometryBlock_t* out = nullptr;
    FastGeometryBlock_t* block = AllocFastGeometryMemory(int(record.cachedVertices * kVertexBytes),
                                                         FASTGEOM_OWNER_CHUNK, chunk, &out, 0);
    if (!block)
        return false;
    record.fastBlock = block;
    record.fastHandle = reinterpret_cast<uintptr_t>(out);
    block->bUploaded = 0;
    return true;
}

void CopyChunkToFastMemory(uint32_t chunk)
{
    if (!ValidChunk(chunk))
        return;
    PolygonChunkRecord& record = PolygonChunks[chunk];
    if (!record.vertexData || !record.fastBlock)
        return;
    const int bytes = int(record.cachedVertices * kVertexBytes);
    void* source = LockGeometryMemory(record.vertexData, reinterpret_cast<void*>(record.geometryHandle), 1);
    void* target = LockGeometryMemory(nullptr, record.fastBlock, GEOMMEM_FAST_BLOCK);
    // Copies only if both locks gave an address; both unlocks follow either way.
    if (source && target)
        std::memcpy(target, source, size_t(bytes));
    UnlockGeometryMemory(nullptr, record.fastBlock, GEOMMEM_FAST_BLOCK, 0);
    UnlockGeometryMemory(record.vertexData, reinterpret_cast<void*>(record.geometryHandle), 1, bytes);
}

// Goes through UncacheChunk so that the byte total and the records stay in step, then empties the
// slot list.
void UncacheAllChunks()
{
    for (uint32_t chunk = 1; chunk <= NumPolygonChunks; ++chunk)
        UncacheChunk(chunk);
    if (ChunkCacheList)
        ChunkCacheList[0] = 0;
}

// The caches go first, so that no chunk still counts as cached when the primitive lists are freed.
void FreeAllChunks()
{
    UncacheAllChunks();
    FreeChunkPrimitiveLists();
}
