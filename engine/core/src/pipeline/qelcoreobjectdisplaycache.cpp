// Serves the entity model render: the object display cache of cached vertex colours with its
// budget and eviction, the colours' computation from the global light set, the counters of
// hardware-lit entities, and the model vertex and entity colour buffers in fast geometry memory.
#include <pipeline/qelcoremodelrender.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <models/qelcoremodelanimation.hpp>
#include <models/qelcoremodelupcalls.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreskinning.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreelementqueues.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <cstring>

namespace
{
// Plain geometry memory of the colour arrays.
constexpr int GEOMETRY_KIND_COLOURS = 1;
// Debug render flag of the light lines.
constexpr uint32_t DEBUGRENDER_LIGHT_LINES = 0x4;

// Counts the bytes of the main colour arrays alone. The copies in fast geometry memory and the
// skeletal caches are not included, so they do not weigh on the budget.
constinit uint32_t s_iUsedBytes = 0;

// Entity 0 stands for none. There is no upper bound check, so the number must lie within the
// table.
CoreModel* ModelOf(int entity)
{
    return ObjectModelPtr && entity > 0 ? ObjectModelPtr[entity] : nullptr;
}

// Four bytes per vertex, one each for red, green, blue and alpha: 1000 vertices take 4000 bytes.
uint32_t ColourBytes(const CoreModel* model)
{
    return model ? model->m_iNumVertices * 4u : 0u;
}

// Release callback for colour copies, whose owner value is the entity number. The entry is cleared
// only if it still names this block, so a late release cannot drop a newer copy.
void ReleaseColourBuffer(uintptr_t owner, FastGeometryBlock_t* block)
{
    const int entity = int(owner);
    if (!ObjectDisplayCacheCopy || entity <= 0 || uint32_t(entity) > g_iEntityTableCapacity)
        return;
    if (ObjectDisplayCacheCopy[entity] == block)
    {
        ObjectDisplayCacheCopy[entity] = nullptr;
        ObjectDisplayCacheCopyBlock[entity] = 0;
    }
}

void ReleaseModelBuffer(uintptr_t owner, FastGeometryBlock_t* block)
{
    // For model buffers the owner value is the model's address, and the same test for the current
    // block applies.
    auto* model = reinterpret_cast<CoreModel*>(owner);
    if (model && model->m_pVertexBufferBlock == block)
    {
        model->m_pVertexBufferBlock = nullptr;
        model->m_iVertexBufferHandle = 0;
    }
}
} // namespace

uint32_t GetObjectDisplayCacheUsedBytes()
{
    return s_iUsedBytes;
}

// Until the budgets have been set up, each cache counts on an equal share of the total size.
uint32_t GetObjectDisplayCacheBudget()
{
    return g_bRenderCacheBudgetsInitialized ? g_iRenderCacheBudget[RENDERCACHE_OBJECT]
                                            : g_iRenderCacheSize / RENDERCACHE_COUNT;
}

// Allocates the colour array first, then claims a list slot, and enters both in the entity tables
// only when both succeeded. The order matters for the failure path, which has just the memory to
// give back. False also covers an entity without a model and a cache still full after eviction.
bool AddToObjectDisplayCache(int entity)
{
    ProfilingScope scope(kProfileDisplayCacheAdd);
    CoreModel* model = ModelOf(entity);
    if (!model || !ObjectDisplayCacheList)
        return false;
    // This early check applies only with the cache switch on; the check after insertion always
    // runs.
    if (g_RendererCore.bRenderCacheSwitch && s_iUsedBytes >= GetObjectDisplayCacheBudget())
    {
        EvictObjectDisplayCache();
        if (s_iUsedBytes >= GetObjectDisplayCacheBudget())
            return false;
    }
    const uint32_t bytes = ColourBytes(model);
    uint32_t handle = 0;
    void* colours = g_ModelUpcalls.pfnAllocGeometryMemory(int(bytes), GEOMETRY_KIND_COLOURS, &handle);
    if (!colours)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Object Display Cache", int(bytes));
        return false;
    }
    void* const handleArg = reinterpret_cast<void*>(uintptr_t(handle));
    void* locked = g_ModelUpcalls.pfnLockGeometryMemory(colours, handleArg, GEOMETRY_KIND_COLOURS);
    // The array starts as opaque white, so the entity has defined colours before
    // ComputeModelVertexColours fills them.
    std::memset(locked, 255, bytes);
    g_ModelUpcalls.pfnUnlockGeometryMemory(colours, handleArg, GEOMETRY_KIND_COLOURS, int(bytes));
    const uint32_t slot =
        ClaimCountedListSlot(ObjectDisplayCacheList, uint32_t(entity), g_iEntityTableCapacity);
    if (slot == 0)
    {
        g_ModelUpcalls.pfnFreeGeometryMemory(colours, GEOMETRY_KIND_COLOURS, handle);
        Quelta::Error.FatalError("Insufficient Space for Object Display Cache.");
        return false;
    }
    ObjectDisplayCache[entity] = colours;
    ObjectDisplayCacheBlock[entity] = handle;
    s_iUsedBytes += bytes;
    // Slots count from 1 because element 0 of the list holds its length, which lets index 0 mean
    // "not cached".
    ObjectDisplayCacheListIndex[entity] = slot;
    if (s_iUsedBytes > GetObjectDisplayCacheBudget())
        EvictObjectDisplayCache();
    return true;
}

// Removes the entity with the oldest frame stamp, one per round, until usage fits the budget or
// only recent entities remain. Each round searches the whole list again.
void EvictObjectDisplayCache()
{
    uint32_t* list = ObjectDisplayCacheList;
    if (!list)
        return;
    for (;;)
    {
        uint32_t oldest = 0;
        uint16_t oldestAge = 0;
        for (uint32_t slot = 1; slot <= list[0]; ++slot)
        {
            const uint32_t entity = list[slot];
            if (entity == 0)
                continue;
            // The 16-bit difference survives a wrap of the counter: a count of 5 against a stamp
            // of 65530 gives an age of 11.
            const uint16_t age = uint16_t(g_FrameState.m_iFrameCounter - ObjectLODFrame[entity]);
            if (oldest == 0 || age > oldestAge)
            {
                oldest = slot;
                oldestAge = age;
            }
        }
        // Ages 0 and 1 mean stamped in this frame or the one before. Such entities stay even when
        // the cache is over budget, and the cache frame is noted as the last use.
        if (oldest == 0 || oldestAge < 2)
        {
            g_iRenderCacheLastUse[RENDERCACHE_OBJECT] = g_FrameState.m_iCacheFrame;
            return;
        }
        const int entity = int(list[oldest]);
        // Must come before the removal, which resets the current LOD that selects the queues to
        // free.
        FreeElementQueues(entity, int(ObjectCurrentLOD[entity]));
        RemoveFromObjectDisplayCache(entity);
        if (s_iUsedBytes <= GetObjectDisplayCacheBudget())
            return;
    }
}

// Frees the colour array, its fast-memory copy and the skeletal caches, then clears the entity's
// entries. The copy and the skeletal caches are handled even if the entity has no list slot.
void RemoveFromObjectDisplayCache(int entity)
{
    if (!ObjectDisplayCacheListIndex)
        return;
    const uint32_t slot = ObjectDisplayCacheListIndex[entity];
    if (slot && ObjectDisplayCacheList && slot <= ObjectDisplayCacheList[0])
    {
        ObjectDisplayCacheList[slot] = 0;
        // The size is worked out again from the current model, so the entity must still have the
        // model it was cached with. The subtraction stops at 0, since an unsigned total would wrap
        // to a huge value.
        const uint32_t bytes = ColourBytes(ModelOf(entity));
        s_iUsedBytes = s_iUsedBytes > bytes ? s_iUsedBytes - bytes : 0;
        if (ObjectDisplayCache[entity])
            g_ModelUpcalls.pfnFreeGeometryMemory(ObjectDisplayCache[entity], GEOMETRY_KIND_COLOURS,
                                                 ObjectDisplayCacheBlock[entity]);
        ObjectDisplayCache[entity] = nullptr;
        ObjectDisplayCacheBlock[entity] = 0;
    }
    if (auto* copy = static_cast<FastGeometryBlock_t*>(ObjectDisplayCacheCopy[entity]))
        FreeFastGeometryMemory(copy);
    ObjectDisplayCacheCopy[entity] = nullptr;
    ObjectDisplayCacheCopyBlock[entity] = 0;
    FreeSkeletalVertexCache(entity);
    FreeSkeletalTangentCache(entity);
    ObjectDisplayCacheListIndex[entity] = 0;
    ObjectCurrentLOD[entity] = 0;
}

void FlushObjectDisplayCache()
{
    if (s_iUsedBytes > GetObjectDisplayCacheBudget())
        EvictObjectDisplayCache();
}

// The light list counts from 1, with NumActiveLights as its last index; entries of 0 or less are
// empty.
void DrawEntityLightLines(int entity)
{
    if (!ActiveLights || !LightSrcPos || !LightSrcColor)
        return;
    const QelVector_cl& p = ObjectPosition[entity];
    DebugQueue_t& queue = g_DebugQueue;
    for (uint32_t i = 1; i <= NumActiveLights; ++i)
    {
        const int light = ActiveLights[i];
        if (light <= 0)
            continue;
        const VVertex3f& l = LightSrcPos[light];
        const VColorRef c = LightSrcColor[light];
        queue.lines[unsigned(queue.iLineCount)] = {l.x, l.y, l.z, p.x, p.y, p.z, 1.0f, c.r, c.g, c.b, 0};
        ++queue.iLineCount;
    }
}

// Relights the cached colours on the CPU from the global lights plus surface and entity ambient.
// It does so only when forced, when the lighting hash differs or when the entity was marked
// invalid, and it needs the colour array to exist already.
void ComputeModelVertexColours(int entity, bool force)
{
    ProfilingScope scope(kProfileModelVertexColours);
    CoreModel* model = ModelOf(entity);
    if (!model || !model->m_pRenderVertices || !model->m_pModelVertices)
        return;
    if (g_RendererCore.iShadowDebugFlags & DEBUGRENDER_LIGHT_LINES)
        DrawEntityLightLines(entity);
    const bool changed =
        ObjectCachedLightingVersion[entity] != GlobalLightingInfosHash || ObjectCacheInvalid[entity];
    if (changed)
    {
        ObjectCacheInvalid[entity] = 0;
        ObjectCachedLightingVersion[entity] = GlobalLightingInfosHash;
    }
    // Cacheable entities with unchanged lighting leave here, before the counter below is touched.
    if (!force && !changed && ObjectCacheability[entity])
        return;
    uint8_t& state = ObjectCacheState[entity];
    const uint8_t counter = uint8_t(state & 0x0F);
    // The low four bits count calls and stop at 8, while the upper four bits are kept as they are.
    state = uint8_t((state & 0xF0) | (counter < 8 ? counter + 1 : 8));
    auto* colours = static_cast<uint8_t*>(ObjectDisplayCache[entity]);
    if (!colours || !(force || changed))
        return;
    const bool bones = model->m_iNumBones > 0;
    const VColorRef entityAmbient =
        ObjectModelInstance ? ObjectModelInstance[entity].m_AmbientColor : VColorRef();
    const RenderVertex* render = model->m_pRenderVertices;
    for (uint32_t v = 0; v < model->m_iNumVertices; ++v)
    {
        const ModelVertex& mv = model->m_pModelVertices[v];
        const float* m = g_fCurrentObjectMatrix;
        // Only the first bone of a vertex is used for lighting, and an index outside the table
        // falls back to bone 0.
        if (bones)
            m = g_BoneMatrices[mv.m_iBones[0] < BONE_MATRIX_TABLE_SIZE ? mv.m_iBones[0] : 0].GetFloatPtr();
        const float* p = render[v].m_fPosition;
        const float* n = render[v].m_fNormal;
        const QelVector_cl point(m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3],
                                 m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7],
                                 m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11]);
        // Normals take only the 3x3 part, as translation must not affect directions.
        const QelVector_cl normal(m[0] * n[0] + m[1] * n[1] + m[2] * n[2],
                                  m[4] * n[0] + m[5] * n[1] + m[6] * n[2],
                                  m[8] * n[0] + m[9] * n[1] + m[10] * n[2]);
        uint8_t light[3] = {0, 0, 0};
        EvaluateLightInfosAtPoint(point, normal, light);
        const QelSurface_cl* surface =
            mv.m_iSurface < model->m_iNumSurfaces ? &model->m_pSurface[mv.m_iSurface] : nullptr;
        const VColorRef surfaceAmbient = surface ? surface->m_AmbientColor : VColorRef();
        const uint8_t ambient[3][2] = {{surfaceAmbient.r, entityAmbient.r},
                                       {surfaceAmbient.g, entityAmbient.g},
                                       {surfaceAmbient.b, entityAmbient.b}};
        // A colour surface has no texture to modulate: its colour is folded into the cached colour.
        const bool colourSurface = surface && !surface->m_spBaseTexture.Get() &&
                                   (surface->m_iPrimitiveType == 1 || surface->m_iPrimitiveType == 2 ||
                                    surface->m_iPrimitiveType == 128);
        const uint8_t tint[3] = {colourSurface ? surface->m_Color.r : uint8_t(255),
                                 colourSurface ? surface->m_Color.g : uint8_t(255),
                                 colourSurface ? surface->m_Color.b : uint8_t(255)};
        for (int c = 0; c < 3; ++c)
        {
            // Added as int and capped before tinting, because three bytes can reach 765. A sum of
            // 300 becomes 255, and a tint of 128 then gives 128.
            int sum = int(light[c]) + ambient[c][0] + ambient[c][1];
            sum = sum > 255 ? 255 : sum;
            colours[4 * v + uint32_t(c)] = uint8_t(sum * tint[c] / 255);
        }
        colours[4 * v + 3] = 255;
    }
    // A copy in fast geometry memory would go on showing the old light, so it is refreshed from
    // the new array.
    if (auto* copy = static_cast<FastGeometryBlock_t*>(ObjectDisplayCacheCopy[entity]))
        UploadVertexBufferData(copy, colours, int(model->m_iNumVertices * 4));
}

void UpdateHardwareLightState(int entity)
{
    ProfilingScope scope(kProfileHardwareLightState);
    ObjectCacheInvalid[entity] = 0;
    uint8_t& state = ObjectCacheState[entity];
    // Only entities with the top bit set keep a change counter. A position stamp of this frame or
    // a new lighting hash sets the low four bits back to zero.
    if (state & 0x80)
    {
        bool changed = ObjectPositionStamp[entity] == g_FrameState.m_iFrameCounter;
        if (ObjectHardwareLightStamp[entity] != GlobalLightingInfosHash)
        {
            ObjectHardwareLightStamp[entity] = GlobalLightingInfosHash;
            changed = true;
        }
        state = changed ? uint8_t(state & 0xF0) : uint8_t(state + 1);
    }
    if (g_RendererCore.iShadowDebugFlags & DEBUGRENDER_LIGHT_LINES)
        DrawEntityLightLines(entity);
}

// Builds the model's vertex buffer once and reuses it; an existing block returns true at once.
// Models without render vertices give false.
bool CreateModelVertexBuffer(CoreModel* model)
{
    ProfilingScope scope(kProfileModelVertexBuffers);
    if (!model)
        return false;
    if (model->m_pVertexBufferBlock)
        return true;
    if (!model->m_pRenderVertices || model->m_iNumVertices == 0)
        return false;
    // Registered ahead of the allocation, so the callback is in place before a block of this owner
    // kind exists.
    SetFastGeometryOwnerRelease(FASTGEOM_OWNER_MODEL, &ReleaseModelBuffer);
    // Muscle animation or bones can alter the vertices, so such models ask for a different kind of
    // block than rigid ones.
    const bool dynamic =
        model->m_MuscleAnims.HasEntries() || model->m_bCustomMuscleAnim || model->m_iNumBones > 0;
    FastGeometryBlock_t* block = AllocFastGeometryMemory(
        int(model->m_iNumVertices * sizeof(WorldVertex_t)), FASTGEOM_OWNER_MODEL,
        reinterpret_cast<uintptr_t>(model), &model->m_pVertexBufferBlock, dynamic ? 2 : 0);
    if (!block)
        return false;
    model->m_iVertexBufferHandle = block->iBuffer;
    auto* out = static_cast<WorldVertex_t*>(LockGeometryMemory(nullptr, block, GEOMMEM_FAST_BLOCK));
    if (!out)
        return false;
    for (uint32_t v = 0; v < model->m_iNumVertices; ++v)
    {
        const RenderVertex& r = model->m_pRenderVertices[v];
        WorldVertex_t& w = out[v];
        // Clears the fields that the render vertex does not supply, since the locked memory may
        // hold old data.
        std::memset(static_cast<void*>(&w), 0, sizeof(w));
        w.x = r.m_fPosition[0], w.y = r.m_fPosition[1], w.z = r.m_fPosition[2];
        w.u = r.m_fTexCoord0[0], w.v = r.m_fTexCoord0[1];
        w.lu = r.m_fTexCoord1[0], w.lv = r.m_fTexCoord1[1];
        w.nx = r.m_fNormal[0], w.ny = r.m_fNormal[1], w.nz = r.m_fNormal[2];
        w.tx = r.m_fTangent[0], w.ty = r.m_fTangent[1], w.tz = r.m_fTangent[2];
    }
    UnlockGeometryMemory(nullptr, block, GEOMMEM_FAST_BLOCK, 0);
    return true;
}

// Copies the entity's cached colours to fast geometry memory. The model's vertex buffer and the
// colour array must both exist first, so CreateModelVertexBuffer and AddToObjectDisplayCache come
// before it.
bool CreateEntityColourBuffer(int entity)
{
    ProfilingScope scope(kProfileModelVertexBuffers);
    CoreModel* model = ModelOf(entity);
    if (!model || !model->m_pVertexBufferBlock || !ObjectCacheability[entity] || !model->m_bBuilt ||
        !ObjectDisplayCache[entity])
        return false;
    SetFastGeometryOwnerRelease(FASTGEOM_OWNER_MODEL_OBJECT, &ReleaseColourBuffer);
    FastGeometryBlock_t* copy = nullptr;
    // The block arrives through the local pointer, and the tables are written only once it is
    // known to be valid.
    AllocFastGeometryMemory(int(ColourBytes(model)), FASTGEOM_OWNER_MODEL_OBJECT, uintptr_t(entity), &copy,
                            2);
    if (!copy)
        return false;
    ObjectDisplayCacheCopy[entity] = copy;
    ObjectDisplayCacheCopyBlock[entity] = copy->iBuffer;
    UploadVertexBufferData(copy, ObjectDisplayCache[entity], int(ColourBytes(model)));
    return true;
}
