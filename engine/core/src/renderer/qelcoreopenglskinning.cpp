// Serves model drawing: skinning of entity vertices and tangents on the processor into the entity's
// skeletal cache.
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoreskinning.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreskeleton.hpp>

#include <kesto/vassert.hpp>

namespace
{
// Transforms a model's vertices and tangents by the bone matrices on the processor and keeps the
// results per entity, so that an entity unchanged since its last skinning is not computed again.
// The two entity-level skinning functions share one path: find model and cache, allocate the cache
// if it is absent, compare stamps, skin, then upload when fast geometry memory is active.
// g_BoneMatrices is read but not filled here, so it must already hold the entity's pose when they
// are called. A separate helper at the end queues the edges of a box as debug lines.
constexpr int kVertexBytes = int(sizeof(CachedSkeletalVertex_t));
constexpr int kTangentBytes = int(sizeof(CachedSkeletalTangent_t));
// System geometry memory of the caches.
constexpr int kSystemCacheKind = 10;

// Entity numbers start at 1 and the capacity itself is still accepted. Zero, negative and larger
// numbers, or a table that does not exist yet, give null, so callers test the result and not the
// number.
SkeletalVertexCache_t* CacheOf(int entity)
{
    return ObjectSkeletalVertexCache && entity >= 1 && uint32_t(entity) <= g_iEntityTableCapacity
               ? ObjectSkeletalVertexCache[entity]
               : nullptr;
}

CoreModel* ModelOf(int entity)
{
    return ObjectModelPtr && entity >= 1 && uint32_t(entity) <= g_iEntityTableCapacity
               ? ObjectModelPtr[entity]
               : nullptr;
}

// The matrix is read as three rows of four floats, with the translation in elements 3, 7 and 11. A
// bone number outside the table falls back to matrix 0, which keeps the read within the table.
const float* BoneMatrix(uint16_t bone)
{
    return g_BoneMatrices[bone < BONE_MATRIX_TABLE_SIZE ? bone : 0].GetFloatPtr();
}

// Callback for fast geometry memory taking back a block. The owner value is the entity number
// given at allocation. Both slots are compared with the block, so one callback serves both owner
// kinds and the slot that lost nothing keeps its memory. With the pointer cleared, the next
// skinning finds no cache and allocates again.
void ReleaseSkinBlock(uintptr_t owner, FastGeometryBlock_t* block)
{
    SkeletalVertexCache_t* cache = CacheOf(int(owner));
    if (!cache)
        return;
    if (cache->m_pFastSkeletalVertexCache == block)
    {
        cache->m_pFastSkeletalVertexCache = nullptr;
        cache->m_iFastVertexBuffer = 0;
    }
    if (cache->m_pFastSkeletalTangentCache == block)
    {
        cache->m_pFastSkeletalTangentCache = nullptr;
        cache->m_iFastTangentBuffer = 0;
    }
}

// One kind of cached data (skinned vertices or tangents): its fast-memory block and buffer, its
// system memory and handle.
struct CacheSlot_t
{
    // The members are references into the entity's cache record, so writing through a slot, even a
    // const one, changes the record itself. A slot must therefore not outlive that record.
    FastGeometryBlock_t*& fast;
    uint32_t& fastBuffer;
    void*& system;
    uint32_t& systemHandle;
};

CacheSlot_t VertexSlot(SkeletalVertexCache_t& cache)
{
    return {cache.m_pFastSkeletalVertexCache, cache.m_iFastVertexBuffer, cache.m_pSystemSkeletalVertexCache,
            cache.m_iSystemVertexHandle};
}

CacheSlot_t TangentSlot(SkeletalVertexCache_t& cache)
{
    return {cache.m_pFastSkeletalTangentCache, cache.m_iFastTangentBuffer,
            cache.m_pSystemSkeletalTangentCache, cache.m_iSystemTangentHandle};
}

// Fast geometry memory when it is active (an evicted block clears the slot's pointer and handle),
// system geometry memory otherwise.
void AllocCacheSlot(int entity, const CacheSlot_t& slot, int size, uint8_t ownerKind, const char* fastText,
                    const char* systemText)
{
    if (IsFastGeometryMemoryActive())
    {
        // The release callback is registered before the allocation, so it is in place by the time
        // a block of this owner kind exists.
        SetFastGeometryOwnerRelease(ownerKind, &ReleaseSkinBlock);
        AllocFastGeometryMemory(size, ownerKind, uintptr_t(entity), &slot.fast, 1);
        VASSERT_TEXT(slot.fast, fastText);
        // The buffer number is copied from the block and must change together with the pointer; a
        // failed allocation leaves it 0.
        slot.fastBuffer = slot.fast ? slot.fast->iBuffer : 0;
    }
    else
    {
        slot.system = AllocIndexMemory(size, kSystemCacheKind, &slot.systemHandle);
        VASSERT_TEXT(slot.system, systemText);
    }
}

// Both kinds of memory are freed: the fast-memory switch may have changed since the cache was made.
void FreeCacheSlot(const CacheSlot_t& slot)
{
    if (slot.fast)
        FreeFastGeometryMemory(slot.fast);
    // Pointers and handles are cleared after freeing, so a second call finds nothing to free and
    // the cache counts as absent.
    slot.fast = nullptr;
    slot.fastBuffer = 0;
    if (slot.system)
        FreeIndexMemory(slot.system, kSystemCacheKind, slot.systemHandle);
    slot.system = nullptr;
    slot.systemHandle = 0;
}

// Tangents follow the first bone alone, whatever the number of influences. They are directions, so
// the translation elements 3, 7 and 11 are left out. A skipped entry keeps what the output held
// before.
void SkinTangents(const ModelVertex* model, const RenderVertex* render, uint32_t count,
                  const uint8_t* skipFlags, CachedSkeletalTangent_t* out)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (skipFlags && skipFlags[i])
            continue;
        const float* m = BoneMatrix(model[i].m_iBones[0]);
        const float* t = render[i].m_fTangent;
        out[i].tx = m[0] * t[0] + m[1] * t[1] + m[2] * t[2];
        out[i].ty = m[4] * t[0] + m[5] * t[1] + m[6] * t[2];
        out[i].tz = m[8] * t[0] + m[9] * t[1] + m[10] * t[2];
    }
}

// The output of one skinning: the shared scratch buffer in fast mode (uploaded afterwards), the
// entity's own system cache otherwise.
template <typename Record>
Record* SkinTarget(bool fast, void* system, uint32_t count)
{
    if (!fast)
        return static_cast<Record*>(system);
    // The scratch buffer is shared, so its contents hold only until its next use: the caller has
    // to upload the vertices before tangents or anything else are skinned into it.
    ReserveAlignedScratchBuffer(int(count * sizeof(Record)));
    return static_cast<Record*>(GetAlignedScratchBuffer());
}
} // namespace

// Positions can blend several bones, while normals always use the first bone's rotation and are
// not normalised afterwards. Skipped vertices are left untouched in the output, so skip flags make
// sense only where it still holds earlier results.
void SkinVertices(const ModelVertex* model, const RenderVertex* render, uint32_t count, bool near,
                  const uint8_t* skipFlags, CachedSkeletalVertex_t* out)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (skipFlags && skipFlags[i])
            continue;
        const ModelVertex& v = model[i];
        const float* m = BoneMatrix(v.m_iBones[0]);
        const float* p = render[i].m_fPosition;
        const float* n = render[i].m_fNormal;
        float x = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3];
        float y = m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7];
        float z = m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11];
        const int influences = v.m_iNumBones;
        // Without near, or with a single influence, the first bone's position is used at full
        // weight, which saves the blending for distant entities.
        if (near && influences >= 2 && v.m_pBlendPoints)
        {
            const float w0 = v.m_fWeights[0];
            // The first bone's result is scaled before the others are added. With weights 0.75 and
            // 0.25 and bone results x = 10 and x = 14, this gives 7.5 + 3.5 = 11.
            x *= w0;
            y *= w0;
            z *= w0;
            // Influence 0 uses the render vertex, so influence k takes blend point k - 1, a
            // position stored for that bone. The second limit stops the loop at the stored points:
            // three influences with one blend point run only k = 1.
            for (int k = 1; k < influences && k <= v.m_iNumBlendPoints; ++k)
            {
                const float* b = BoneMatrix(v.m_iBones[k]);
                const float* q = v.m_pBlendPoints[k - 1].m_fPosition;
                const float w = v.m_fWeights[k];
                x += w * (b[0] * q[0] + b[1] * q[1] + b[2] * q[2] + b[3]);
                y += w * (b[4] * q[0] + b[5] * q[1] + b[6] * q[2] + b[7]);
                z += w * (b[8] * q[0] + b[9] * q[1] + b[10] * q[2] + b[11]);
            }
        }
        CachedSkeletalVertex_t& o = out[i];
        o.x = x;
        o.y = y;
        o.z = z;
        o.nx = m[0] * n[0] + m[1] * n[1] + m[2] * n[2];
        o.ny = m[4] * n[0] + m[5] * n[1] + m[6] * n[2];
        o.nz = m[8] * n[0] + m[9] * n[1] + m[10] * n[2];
    }
}

// Allocates from whichever memory is active now and overwrites the slot, so call it only when
// HasSkeletalVertexCache reports false. The size follows the model's vertex count, so the entity
// needs its model first; without one nothing happens.
void AllocSkeletalVertexCache(int entity)
{
    SkeletalVertexCache_t* cache = CacheOf(entity);
    const CoreModel* model = ModelOf(entity);
    if (cache && model)
        AllocCacheSlot(entity, VertexSlot(*cache), int(model->m_iNumVertices) * kVertexBytes,
                       FASTGEOM_OWNER_SKIN_CACHE_FIRST,
                       "ObjectSkeletalVertexCache[iObject]->m_pFastSkeletalVertexCache",
                       "ObjectSkeletalVertexCache[iObject]->m_pSystemSkeletalVertexCache");
}

void AllocSkeletalTangentCache(int entity)
{
    SkeletalVertexCache_t* cache = CacheOf(entity);
    const CoreModel* model = ModelOf(entity);
    if (cache && model)
        AllocCacheSlot(entity, TangentSlot(*cache), int(model->m_iNumVertices) * kTangentBytes,
                       FASTGEOM_OWNER_SKIN_CACHE_SECOND,
                       "ObjectSkeletalVertexCache[iObject]->m_pFastSkeletalTangentCache",
                       "ObjectSkeletalVertexCache[iObject]->m_pSystemSkeletalTangentCache");
}

void FreeSkeletalVertexCache(int entity)
{
    if (SkeletalVertexCache_t* cache = CacheOf(entity))
        FreeCacheSlot(VertexSlot(*cache));
}

void FreeSkeletalTangentCache(int entity)
{
    if (SkeletalVertexCache_t* cache = CacheOf(entity))
        FreeCacheSlot(TangentSlot(*cache));
}

// Only the kind of memory active now counts. After the fast-memory switch changes, a cache of the
// other kind reads as absent, and the next skinning allocates a fitting one.
bool HasSkeletalVertexCache(int entity)
{
    const SkeletalVertexCache_t* cache = CacheOf(entity);
    if (!cache)
        return false;
    return IsFastGeometryMemoryActive() ? cache->m_pFastSkeletalVertexCache != nullptr
                                        : cache->m_pSystemSkeletalVertexCache != nullptr;
}

bool HasSkeletalTangentCache(int entity)
{
    const SkeletalVertexCache_t* cache = CacheOf(entity);
    if (!cache)
        return false;
    return IsFastGeometryMemoryActive() ? cache->m_pFastSkeletalTangentCache != nullptr
                                        : cache->m_pSystemSkeletalTangentCache != nullptr;
}

// Brings the entity's skinned vertices up to date. Models without bones or without vertex data are
// left alone, and a failed allocation ends the call before any stamp is written, so a later call
// tries again.
void SkinObjectVertices(int entity, bool force, const uint8_t* skipFlags)
{
    const CoreModel* model = ModelOf(entity);
    if (!model || model->m_iNumBones == 0 || !model->m_pModelVertices || !model->m_pRenderVertices)
        return;
    SkeletalVertexCache_t* cache = CacheOf(entity);
    VASSERT_TEXT(cache != nullptr, "ObjectSkeletalVertexCache[iObject]!=0");
    if (!cache)
        return;
    if (!HasSkeletalVertexCache(entity))
    {
        AllocSkeletalVertexCache(entity);
        if (!HasSkeletalVertexCache(entity))
            return;
        // Fresh memory holds no skinned data, so the old stamp must not let the work be skipped.
        force = true;
    }
    // With a cache stamped at frame 120, a change stamp of 120 or less returns here and 121 skins
    // again. The entity index is known to be in range because its cache was found.
    if (!force && ObjectChangeStamp[entity] <= cache->m_iVertexStamp)
        return;
    cache->m_iVertexStamp = g_FrameState.m_iFrameCounter;
    ProfilingScope scope(kProfileSkinning);
    const bool fast = IsFastGeometryMemoryActive();
    const uint32_t count = model->m_iNumVertices;
    // The render vertices keep their system copy (geometry memory kind 2), read directly.
    CachedSkeletalVertex_t* out =
        SkinTarget<CachedSkeletalVertex_t>(fast, cache->m_pSystemSkeletalVertexCache, count);
    if (!out)
        return;
    // Skip flags are dropped in fast mode: the scratch buffer is uploaded whole, and a skipped
    // vertex would send leftovers of an earlier use. The system cache keeps its own earlier
    // results, so skipping works there.
    SkinVertices(model->m_pModelVertices, model->m_pRenderVertices, count, IsWithinAnimationDistance(entity),
                 fast ? nullptr : skipFlags, out);
    if (fast)
        UploadVertexBufferData(cache->m_pFastSkeletalVertexCache, out, int(count) * kVertexBytes);
}

// Works as SkinObjectVertices does but with its own slot and stamp, so tangents can be brought up
// to date independently of the vertices and skinning one does not mark the other as current.
void SkinObjectTangents(int entity, bool force, const uint8_t* skipFlags)
{
    const CoreModel* model = ModelOf(entity);
    if (!model || model->m_iNumBones == 0 || !model->m_pModelVertices || !model->m_pRenderVertices)
        return;
    SkeletalVertexCache_t* cache = CacheOf(entity);
    VASSERT_TEXT(cache != nullptr, "ObjectSkeletalVertexCache[iObject]!=0");
    if (!cache)
        return;
    if (!HasSkeletalTangentCache(entity))
    {
        AllocSkeletalTangentCache(entity);
        if (!HasSkeletalTangentCache(entity))
            return;
        force = true;
    }
    if (!force && ObjectChangeStamp[entity] <= cache->m_iTangentStamp)
        return;
    cache->m_iTangentStamp = g_FrameState.m_iFrameCounter;
    ProfilingScope scope(kProfileSkinning);
    const bool fast = IsFastGeometryMemoryActive();
    const uint32_t count = model->m_iNumVertices;
    CachedSkeletalTangent_t* out =
        SkinTarget<CachedSkeletalTangent_t>(fast, cache->m_pSystemSkeletalTangentCache, count);
    if (!out)
        return;
    SkinTangents(model->m_pModelVertices, model->m_pRenderVertices, count, fast ? nullptr : skipFlags, out);
    if (fast)
        UploadVertexBufferData(cache->m_pFastSkeletalTangentCache, out, int(count) * kTangentBytes);
}

// Adds twelve lines to the debug queue and draws nothing itself. The integer bounds become floats,
// indexed 0 for minimum and 1 for maximum so that corner bits can select them.
void DrawIntBoxLines(const BBox_t& box, uint8_t red, uint8_t green, uint8_t blue)
{
    const float x[2] = {float(box.m_iMinX), float(box.m_iMaxX)};
    const float y[2] = {float(box.m_iMinY), float(box.m_iMaxY)};
    const float z[2] = {float(box.m_iMinZ), float(box.m_iMaxZ)};
    DebugQueue_t& queue = g_DebugQueue;
    // Takes two corner numbers from 0 to 7. Corner 5, binary 101, is maximum x, minimum y and
    // maximum z.
    auto line = [&](int a, int b)
    {
        DebugLine_t& l = queue.lines[unsigned(queue.iLineCount)];
        l = {x[a & 1], y[(a >> 1) & 1], z[a >> 2], x[b & 1], y[(b >> 1) & 1], z[b >> 2], 1.0f,
             red,      green,           blue,      0};
        ++queue.iLineCount;
    };
    // Corner c has x from bit 0, y from bit 1, z from bit 2; an edge joins corners one bit apart.
    for (int c = 0; c < 8; ++c)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(c & bit))
                line(c, c | bit);
}
