// Serves the entity model render: the level of detail's replacement and kill tables, and the
// element queues built from them with the models' shared queue caches.
#include <tables/qelcoreelementqueues.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelupcalls.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <kesto/kestomemory.hpp>

#include <cstring>

namespace
{
// Index memory of the index blocks.
constexpr int GEOMETRY_KIND_INDEX_BLOCKS = 5;

// The scratch tables shared by every model render, and the collapse chain of one walk.
constinit uint16_t s_VertexRemap[LOD_SCRATCH_ENTRIES] = {};
// For each vertex, 1 means the matching entry in s_VertexRemap replaces it, and 0 means the vertex
// stands for itself.
constinit uint8_t s_VertexFlags[LOD_SCRATCH_ENTRIES] = {};
constinit uint8_t s_KillFlags[LOD_SCRATCH_ENTRIES] = {}; // the "LODKILL array"
constinit uint32_t s_Chain[LOD_CHAIN_LIMIT] = {};
// Per vertex the walk that last visited it, to stop a chain that comes back on itself.
constinit uint16_t s_WalkMark[LOD_SCRATCH_ENTRIES] = {};
// Marks in s_WalkMark start at 0, so 0 is not handed out as a walk number; NextWalk skips it when
// the counter wraps.
constinit uint16_t s_iWalk = 0;
// Per vertex 1 once a broken chain kept it: it is not walked again in the same build.
constinit uint8_t s_Kept[LOD_SCRATCH_ENTRIES] = {};
// The largest vertex count whose tables hold non-identity entries, and whether the model rendered
// before had a level of detail.
constinit uint32_t s_iHighWater = 0;
// BuildLodVertexReplacement compares this with the present model to decide whether leftovers in
// the scratch tables have to be turned back into identity entries.
constinit bool s_bPreviousHadLod = false;

CoreModel* ModelOf(int entity)
{
    return ObjectModelPtr && entity > 0 ? ObjectModelPtr[entity] : nullptr;
}

// Whether the model uses the collapse tables: the flag, within the scratch tables' size.
bool UsesLod(const CoreModel* model)
{
    // Both limits matter: the vertex count bounds s_VertexRemap and s_VertexFlags, the polygon
    // count bounds s_KillFlags. A model past either limit is drawn without collapse, even with its
    // flag set.
    return model->m_bLevelOfDetail && model->m_iNumVertices <= LOD_SCRATCH_ENTRIES &&
           model->m_iNumPolygons <= LOD_SCRATCH_ENTRIES;
}

uint32_t Capped(uint32_t count)
{
    return count < LOD_SCRATCH_ENTRIES ? count : LOD_SCRATCH_ENTRIES;
}

// A fresh walk mark (the marks are cleared when the counter comes round).
uint16_t NextWalk()
{
    // After 65535 walks the counter wraps to 0. Old marks could then equal a reused number and
    // stop a chain that has no loop, so the whole table is cleared and counting restarts at 1.
    if (++s_iWalk == 0)
    {
        std::memset(s_WalkMark, 0, sizeof(s_WalkMark));
        s_iWalk = 1;
    }
    return s_iWalk;
}

// Every vertex of the chain from v collapses into its survivor.
void WalkCollapseChain(const ModelVertex* vertices, uint32_t count, uint32_t v, int detail)
{
    // A fresh number makes all marks of earlier walks stale at once, which saves clearing the
    // table for each chain.
    const uint16_t walk = NextWalk();
    int length = 0;
    uint32_t current = v;
    uint32_t survivor = v;
    bool broken = false;
    for (;;)
    {
        // The threshold test comes before the vertex is marked and stored, so a proper survivor
        // stays out of the chain and keeps flag 0. With detail 10, vertex 0 (threshold 3, target
        // 3) leads to vertex 2 (threshold 5, target 2) and on to vertex 1 (threshold 12). The walk
        // ends there, and vertices 0 and 2 both get remap 1.
        if (int(vertices[current].m_iLODThreshold) >= detail)
        {
            survivor = current;
            break;
        }
        // Malformed data: a loop or an over-long chain keeps the last vertex reached.
        if (length == LOD_CHAIN_LIMIT || s_WalkMark[current] == walk)
        {
            // At least one vertex is stored by now, since a new walk has no marks of its own when
            // it begins; the index is therefore not negative.
            survivor = s_Chain[length - 1];
            broken = true;
            break;
        }
        s_WalkMark[current] = walk;
        s_Chain[length++] = current;
        s_VertexFlags[current] = 1;
        const uint32_t target = vertices[current].m_iCollapseTarget;
        // Collapse targets count from 1, so 0 means there is no target and a value equal to count
        // still names the last vertex. A vertex that should collapse but has nowhere to go becomes
        // the survivor itself.
        if (target == 0 || target > count)
        {
            survivor = current;
            broken = true;
            break;
        }
        current = target - 1;
    }
    // Each vertex on the path gets the final survivor rather than its direct target, so a later
    // lookup takes one step and does not have to follow the chain again.
    for (int i = 0; i < length; ++i)
        s_VertexRemap[s_Chain[i]] = uint16_t(survivor);
    if (broken)
    {
        // In a broken chain the survivor is itself a chain member: it was flagged as replaced, and
        // the loop above pointed it at itself. Clearing the flag makes it an ordinary kept vertex,
        // and s_Kept is what stops the build loop from walking it again now that the flag is 0.
        s_VertexFlags[survivor] = 0;
        s_Kept[survivor] = 1;
    }
}

void* AllocOrFail(size_t size, const char* name)
{
    // A request for zero bytes is raised to one, so that an empty table still has a pointer and
    // null can be read as failure. The callers test for null, because execution may go on after
    // FatalError.
    void* memory = KestoAlloc_dbg(size ? size : 1, __FILE__, __LINE__);
    if (!memory)
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, name, int(size));
    return memory;
}

void FreeQueueTables(uint8_t* flags, uint16_t* remap, uint8_t* kill)
{
    KestoDealloc_dbg(flags);
    KestoDealloc_dbg(remap);
    KestoDealloc_dbg(kill);
}

// Frees the patch list's index blocks (and takes each out of the queue slot that holds it), then
// the list.
void FreePatchList(CoreModel* model, uintptr_t* patch)
{
    if (!patch)
        return;
    // patch[0] counts the entries that follow, two per sub-queue: the slot's index in the render
    // queue, then the block. With patch[0] = 4 the pairs start at 1 and 3, and the loop stops at
    // 5.
    for (uintptr_t i = 1; i + 1 <= patch[0]; i += 2)
    {
        auto* block = reinterpret_cast<ModelIndexList_t*>(patch[i + 1]);
        if (!block)
            continue;
        // The render queue is shared by the entities of the model, so the slot may meanwhile hold
        // a block from another entity's list. It is cleared just when it still points at the block
        // being freed; otherwise a block in use would be dropped from drawing.
        if (model && model->m_pRenderQueue && model->m_pRenderQueue[patch[i]] == patch[i + 1])
            model->m_pRenderQueue[patch[i]] = 0;
        // The block's own header supplies the buffer handle that BuildPatchList stored there, so
        // it is read before the memory goes back.
        g_ModelUpcalls.pfnFreeGeometryMemory(block, GEOMETRY_KIND_INDEX_BLOCKS, block->iBuffer);
    }
    KestoDealloc_dbg(patch);
}

// The index blocks of every sub-queue of the model's render queue for the tables, into a new patch
// list; null after a fatal error.
uintptr_t* BuildPatchList(const CoreModel* model, const uint8_t* flags, const uint16_t* remap,
                          const uint8_t* kill)
{
    const RenderQueueEntry_t* queue = model->m_pRenderQueue;
    // The queue's first entry holds the number of blocks less one, so 0 means one block; the
    // second holds the largest number of sub-queues in a block.
    const uint32_t blocks = uint32_t(queue[0]) + 1;
    const uint32_t perBlock = uint32_t(queue[1]);
    const uint32_t polygons = model->m_iNumPolygons;
    // Room for one pair per possible sub-queue, plus the count in front and one spare. Two blocks
    // of three sub-queues give 14 entries, of which at most 13 are used.
    auto* patch = static_cast<uintptr_t*>(AllocOrFail(sizeof(uintptr_t) * (size_t(blocks) * perBlock * 2 + 2),
                                                      "Index List for Object Element Queues"));
    auto* indices = static_cast<uint16_t*>(
        AllocOrFail(sizeof(uint16_t) * 3 * (size_t(polygons) + 1), "Temp List for Object Element Queues"));
    if (!patch || !indices)
    {
        KestoDealloc_dbg(patch);
        KestoDealloc_dbg(indices);
        return nullptr;
    }
    patch[0] = 0;
    size_t pos = 2;
    for (uint32_t b = 0; b < blocks; ++b)
    {
        // Each block has a header of two entries, the second being the length of what follows. For
        // a block at 2 with length 7, end is 11 and the sub-queues start at 4.
        const size_t end = pos + 2 + queue[pos + 1];
        pos += 2;
        // Blocks may hold fewer sub-queues than the maximum, so the walk also ends at the block's
        // end or at the first entry that is not a marker. The marker's four header entries must
        // fit before they are read.
        for (uint32_t s = 0; s < perBlock && pos + 4 <= end && queue[pos] == RENDERQUEUE_SUBQUEUE_MARKER; ++s)
        {
            // The third header entry is the one that receives the index block. Its position is
            // stored, not its address, so ApplyElementQueues can index the model's queue with it.
            const size_t slot = pos + 2;
            const uint32_t count = uint32_t(queue[pos + 3]);
            uint32_t written = 0;
            for (uint32_t i = 0; i < count; ++i)
            {
                const uint32_t t = uint32_t(queue[pos + 4 + i]);
                // Polygon numbers outside the model are skipped before kill is read with them.
                if (t >= polygons || kill[t])
                    continue;
                for (uint16_t corner : model->m_pPolygons[t].m_iVertices)
                {
                    const uint32_t v = corner - 1u;
                    // Corners count from 1 in the model and from 0 in the index block. Corner 5
                    // becomes vertex 4; if flags[4] is set and remap[4] is 2, index 2 is written.
                    indices[written++] = flags[v] ? remap[v] : uint16_t(v);
                }
            }
            // A sub-queue whose triangles are all killed gets block 0 but still gets a pair.
            // Without it, ApplyElementQueues would leave the slot as it was, and the triangles of
            // the entity drawn before would show up again.
            uintptr_t block = 0;
            if (written > 0)
            {
                const int size = int(sizeof(ModelIndexList_t) + sizeof(uint16_t) * written);
                uint32_t handle = 0;
                void* memory =
                    g_ModelUpcalls.pfnAllocGeometryMemory(size, GEOMETRY_KIND_INDEX_BLOCKS, &handle);
                if (!memory)
                {
                    Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Object Element Queue", size);
                    KestoDealloc_dbg(indices);
                    // Passing no model leaves the render queue alone: the blocks made so far have
                    // not been put into its slots. The pairs already counted in patch[0] are the
                    // ones released.
                    FreePatchList(nullptr, patch);
                    return nullptr;
                }
                void* const handleArg = reinterpret_cast<void*>(uintptr_t(handle));
                auto* list = static_cast<ModelIndexList_t*>(
                    g_ModelUpcalls.pfnLockGeometryMemory(memory, handleArg, GEOMETRY_KIND_INDEX_BLOCKS));
                list->iTriangleCount = uint16_t(written / 3);
                list->iReserved = 0;
                // The handle travels in the block's header because the patch list keeps just the
                // block pointer, and FreePatchList needs both to release the memory.
                list->iBuffer = handle;
                std::memcpy(list + 1, indices, sizeof(uint16_t) * written);
                g_ModelUpcalls.pfnUnlockGeometryMemory(memory, handleArg, GEOMETRY_KIND_INDEX_BLOCKS, size);
                block = reinterpret_cast<uintptr_t>(memory);
            }
            patch[patch[0] + 1] = slot;
            patch[patch[0] + 2] = block;
            // The count is raised after its pair is complete, so the list can be handed to
            // FreePatchList at any turn of the loop.
            patch[0] += 2;
            pos += 4 + count;
        }
        // Going to the stored end, and not to where the sub-queues stopped, keeps the walk in step
        // when a block has unused entries left.
        pos = end;
    }
    KestoDealloc_dbg(indices);
    return patch;
}
} // namespace

// The current tables read by the render. They point at the scratch tables until ApplyElementQueues
// turns them to an entity's or a cache entry's own tables; those pointers must not outlive the
// tables, which is what ResetLodScratchPointers is for.
uint16_t* g_pCurrentVertexRemap = s_VertexRemap;
uint8_t* g_pCurrentVertexFlags = s_VertexFlags;
uint8_t* g_pCurrentKillFlags = s_KillFlags;

void ResetLodScratchPointers()
{
    g_pCurrentVertexRemap = s_VertexRemap;
    g_pCurrentVertexFlags = s_VertexFlags;
    g_pCurrentKillFlags = s_KillFlags;
}

// Fills the shared vertex tables for the entity's model at the given detail. It has to run before
// BuildTriangleKillFlags, which reads the remap, and before BuildElementQueues, which copies the
// tables. Raising detail collapses more vertices, as a vertex stays only while its threshold is at
// least detail.
void BuildLodVertexReplacement(int entity, int detail)
{
    ProfilingScope scope(kProfileModelLod);
    const CoreModel* model = ModelOf(entity);
    if (!model || !model->m_pModelVertices)
        return;
    const bool lod = UsesLod(model);
    const uint32_t count = model->m_iNumVertices;
    if (lod && ObjectLODChanged[entity])
    {
        std::memset(s_VertexFlags, 0, count);
        std::memset(s_Kept, 0, count);
        for (uint32_t v = 0; v < count; ++v)
        {
            // Vertices met on an earlier vertex's chain already have their survivor, so they need
            // no walk of their own.
            if (s_VertexFlags[v] || s_Kept[v])
                continue;
            if (int(model->m_pModelVertices[v].m_iLODThreshold) >= detail)
                s_VertexRemap[v] = uint16_t(v);
            else
                WalkCollapseChain(model->m_pModelVertices, count, v, detail);
        }
    }
    else
    {
        std::memset(s_KillFlags, 0, Capped(model->m_iNumPolygons));
        // Going from a model with level of detail to one without, the entries left behind are set
        // back to identity. The mark covers the largest count used since the last reset: after
        // models of 300 and 500 vertices, a plain model of 200 resets 500 entries.
        if (s_bPreviousHadLod && !lod)
        {
            if (s_iHighWater < Capped(count))
                s_iHighWater = Capped(count);
            for (uint32_t v = 0; v < s_iHighWater; ++v)
            {
                s_VertexFlags[v] = 0;
                s_VertexRemap[v] = uint16_t(v);
            }
            s_iHighWater = 0;
        }
    }
    // This is stored after the test above, which needs the value of the previous model.
    s_bPreviousHadLod = lod;
    if (lod && s_iHighWater < count)
        s_iHighWater = count;
}

// Kills a triangle when two of its corners collapse into the same vertex, or when a corner belongs
// to a hidden bone. For the second test MarkHiddenBoneVertices must have stamped this entity's
// model beforehand, as the stamp table is shared by all entities.
void BuildTriangleKillFlags(int entity)
{
    ProfilingScope scope(kProfileTriangleKill);
    const CoreModel* model = ModelOf(entity);
    if (!model || !model->m_pPolygons)
        return;
    const bool lod = UsesLod(model);
    const bool hidden = ObjectHiddenBonesFirst && ObjectHiddenBonesFirst[entity] && g_pHiddenVertexStamps &&
                        model->m_iNumBones > 0;
    const uint32_t polygons = Capped(model->m_iNumPolygons);
    const uint16_t stamp = g_iHiddenVertexStamp;
    for (uint32_t t = 0; t < polygons; ++t)
    {
        const uint16_t* c = model->m_pPolygons[t].m_iVertices;
        uint8_t kill = 0;
        if (lod)
        {
            // Corners 1, 2 and 3 read remap entries 0, 1 and 2. If those hold 1, 1 and 2, the
            // first two corners coincide, the triangle has no area and it is killed.
            const uint16_t a = s_VertexRemap[c[0] - 1], b = s_VertexRemap[c[1] - 1],
                           d = s_VertexRemap[c[2] - 1];
            kill = a == b || b == d || a == d;
        }
        // The stamp table is indexed by the corner number as it stands, counted from 1, unlike the
        // remap table. One hidden corner is enough to remove the triangle.
        if (!kill && hidden)
            kill = g_pHiddenVertexStamps[c[0]] == stamp || g_pHiddenVertexStamps[c[1]] == stamp ||
                   g_pHiddenVertexStamps[c[2]] == stamp;
        s_KillFlags[t] = kill;
    }
}

// Gives the entity its element queues for the detail, from the model's cache if another entity
// already built them, or newly from the scratch tables. Queues of an entity with hidden bones
// depend on that entity's own triangles, so they bypass the cache and belong to the entity.
void BuildElementQueues(int entity, int detail)
{
    CoreModel* model = ModelOf(entity);
    if (!model || !model->m_pRenderQueue || !model->m_pPolygons)
        return;
    const bool hidden = ObjectHiddenBonesFirst && ObjectHiddenBonesFirst[entity];
    // This must be set before ApplyElementQueues runs, which picks the entity's own tables or the
    // cache entry by it; FreeElementQueues later decides ownership by the same value.
    ObjectOwnElementQueues[entity] = hidden ? 1 : 0;
    if (!hidden)
    {
        if (ElementQueueCache* entry = FindQueueCacheEntry(model, detail))
        {
            ObjectQueueVertexFlags[entity] = entry->m_pVertexFlags;
            ObjectQueueVertexRemap[entity] = entry->m_pVertexRemap;
            ObjectQueuePolygonFlags[entity] = entry->m_pPolygonFlags;
            ObjectQueueIndexList[entity] = entry->m_pPatchList;
            // Each entity using the entry holds one reference, given back in FreeElementQueues.
            ++entry->m_iRefCount;
            ApplyElementQueues(entity, detail);
            return;
        }
    }
    const uint32_t vertices = Capped(model->m_iNumVertices);
    const uint32_t polygons = Capped(model->m_iNumPolygons);
    auto* flags = static_cast<uint8_t*>(AllocOrFail(vertices, "Object Element Queue vertex flags"));
    auto* remap =
        static_cast<uint16_t*>(AllocOrFail(size_t(vertices) * 4, "Object Element Queue vertex remap"));
    auto* kill = static_cast<uint8_t*>(AllocOrFail(polygons, "Object Element Queue polygon flags"));
    if (!flags || !remap || !kill)
    {
        FreeQueueTables(flags, remap, kill);
        return;
    }
    const bool lod = UsesLod(model);
    // The scratch tables are overwritten for the next model, so the queues get copies. Without
    // level of detail the copy is plain identity whatever the scratch tables hold.
    for (uint32_t v = 0; v < vertices; ++v)
    {
        const bool replaced = lod && s_VertexFlags[v];
        flags[v] = replaced ? 1 : 0;
        remap[v] = replaced ? s_VertexRemap[v] : uint16_t(v);
    }
    std::memcpy(kill, s_KillFlags, polygons);
    uintptr_t* patch = BuildPatchList(model, flags, remap, kill);
    if (!patch)
    {
        FreeQueueTables(flags, remap, kill);
        return;
    }
    if (!hidden)
    {
        // The entry is added after the patch list exists, so an earlier failure leaves nothing in
        // the cache to undo. From here the cache entry owns the tables, and the entity's pointers
        // below are borrowed from it.
        ElementQueueCache* entry = AddQueueCacheEntry(model, detail);
        if (!entry)
        {
            FreePatchList(model, patch);
            FreeQueueTables(flags, remap, kill);
            return;
        }
        entry->m_pVertexFlags = flags;
        entry->m_pVertexRemap = remap;
        entry->m_pPolygonFlags = kill;
        entry->m_pPatchList = patch;
        entry->m_iRefCount = 1;
    }
    ObjectQueueVertexFlags[entity] = flags;
    ObjectQueueVertexRemap[entity] = remap;
    ObjectQueuePolygonFlags[entity] = kill;
    ObjectQueueIndexList[entity] = patch;
    ApplyElementQueues(entity, detail);
}

// Puts the entity's index blocks into the model's render queue. Because that queue is shared, it
// shows the entity applied last, so another entity of the same model with different queues needs
// its own call before it is drawn.
void ApplyElementQueues(int entity, int detail)
{
    CoreModel* model = ModelOf(entity);
    if (!model || !model->m_pRenderQueue)
        return;
    uint8_t* flags = ObjectQueueVertexFlags[entity];
    uint16_t* remap = ObjectQueueVertexRemap[entity];
    uint8_t* kill = ObjectQueuePolygonFlags[entity];
    const uintptr_t* patch = static_cast<const uintptr_t*>(ObjectQueueIndexList[entity]);
    if (!ObjectOwnElementQueues[entity])
    {
        ElementQueueCache* entry = FindQueueCacheEntry(model, detail);
        if (!entry)
        {
            Quelta::Error.FatalError(
                "Get queues : Could not retrieve shared index buffer for object %i, Model %s!", entity,
                model->GetFileName());
            return;
        }
        flags = entry->m_pVertexFlags;
        remap = entry->m_pVertexRemap;
        kill = entry->m_pPolygonFlags;
        patch = entry->m_pPatchList;
    }
    if (UsesLod(model))
    {
        g_pCurrentKillFlags = kill;
        g_pCurrentVertexRemap = remap;
        g_pCurrentVertexFlags = flags;
    }
    if (!patch)
        return;
    // Slots with block 0 are written too, which clears what another entity's list left there.
    for (uintptr_t i = 1; i + 1 <= patch[0]; i += 2)
        model->m_pRenderQueue[patch[i]] = patch[i + 1];
}

// Gives up the entity's queues: private tables are freed at once, shared ones when the last
// reference goes. The detail must be the one the queues were built with, since it is the key to
// the cache entry.
void FreeElementQueues(int entity, int detail)
{
    if (!ObjectElementQueuesValid || !ObjectElementQueuesValid[entity])
        return;
    CoreModel* model = ModelOf(entity);
    const bool own = ObjectOwnElementQueues[entity] != 0;
    ElementQueueCache* entry = nullptr;
    uintptr_t* patch = static_cast<uintptr_t*>(ObjectQueueIndexList[entity]);
    if (own)
        FreeQueueTables(ObjectQueueVertexFlags[entity], ObjectQueueVertexRemap[entity],
                        ObjectQueuePolygonFlags[entity]);
    else
    {
        entry = model ? FindQueueCacheEntry(model, detail) : nullptr;
        if (!entry)
            Quelta::Error.FatalError(
                "Free queues : Could not retrieve shared index buffer for object %i, Model %s!", entity,
                model ? model->GetFileName() : "");
        else
        {
            --entry->m_iRefCount;
            patch = entry->m_pPatchList;
        }
    }
    // The entity's row is cleared whether or not the shared entry was found or is still in use, so
    // the entity keeps no pointer to tables that another release may free.
    ObjectQueueVertexFlags[entity] = nullptr;
    ObjectQueueVertexRemap[entity] = nullptr;
    ObjectQueuePolygonFlags[entity] = nullptr;
    ObjectQueueIndexList[entity] = nullptr;
    ObjectElementQueuesValid[entity] = 0;
    ObjectCurrentLOD[entity] = 0;
    const uint32_t slot = ObjectElementQueueListIndex[entity];
    // The list entry is set to 0 rather than closed up, because other entities remember their slot
    // numbers; ClaimCountedListSlot fills the gap later.
    if (slot && ObjectElementQueueList && slot <= ObjectElementQueueList[0])
        ObjectElementQueueList[slot] = 0;
    ObjectElementQueueListIndex[entity] = 0;
    if (!own && (!entry || entry->m_iRefCount > 0))
        return;
    // The blocks and tables are released while entry is still valid; RemoveQueueCacheEntry comes
    // last because it replaces or frees the array that entry points into.
    FreePatchList(model, patch);
    if (entry)
    {
        FreeQueueTables(entry->m_pVertexFlags, entry->m_pVertexRemap, entry->m_pPolygonFlags);
        RemoveQueueCacheEntry(model, detail);
    }
}

// The detail is narrowed to 16 bits here just as when it is stored, so -1 is kept as 65535 and
// found again. The pointer returned leads into the cache array and is good until an entry is added
// or removed.
ElementQueueCache* FindQueueCacheEntry(CoreModel* model, int detail)
{
    for (int i = 0; model && i < model->m_iNumQueueCacheEntries; ++i)
        if (model->m_pQueueCache[i].m_iDetail == uint16_t(detail))
            return &model->m_pQueueCache[i];
    return nullptr;
}

// Appends an entry by copying the cache into an array one larger. Pointers to older entries are
// invalid afterwards. The new entry has no tables and no references; the caller fills both in.
ElementQueueCache* AddQueueCacheEntry(CoreModel* model, int detail)
{
    const int count = model->m_iNumQueueCacheEntries;
    if (count + 1 > QUEUE_CACHE_LIMIT)
    {
        Quelta::Error.FatalError("Too many entries in shared queue cache for model %s!",
                                 model->GetFileName());
        return nullptr;
    }
    auto* entries = static_cast<ElementQueueCache*>(
        KestoAlloc_dbg(sizeof(ElementQueueCache) * size_t(count + 1), __FILE__, __LINE__));
    if (!entries)
    {
        Quelta::Error.FatalError("Could not allocate shared queue cache for model %s, detail level %i!",
                                 model->GetFileName(), detail);
        return nullptr;
    }
    if (count > 0)
        std::memcpy(entries, model->m_pQueueCache, sizeof(ElementQueueCache) * size_t(count));
    ElementQueueCache& entry = entries[count];
    entry = ElementQueueCache{uint16_t(detail), 0, nullptr, nullptr, nullptr, nullptr};
    KestoDealloc_dbg(model->m_pQueueCache);
    model->m_pQueueCache = entries;
    model->m_iNumQueueCacheEntries = uint8_t(count + 1);
    return &entry;
}

void RemoveQueueCacheEntry(CoreModel* model, int detail)
{
    const int count = model->m_iNumQueueCacheEntries;
    // With one entry left the array goes altogether, which leaves the model with a null cache and
    // a count of 0.
    if (count <= 1)
    {
        KestoDealloc_dbg(model->m_pQueueCache);
        model->m_pQueueCache = nullptr;
        model->m_iNumQueueCacheEntries = 0;
        return;
    }
    ElementQueueCache* found = FindQueueCacheEntry(model, detail);
    if (!found)
    {
        Quelta::Error.FatalError("Element Queue Cache Entry for model %s, detail level %i not found!",
                                 model->GetFileName(), detail);
        return;
    }
    auto* entries = static_cast<ElementQueueCache*>(
        KestoAlloc_dbg(sizeof(ElementQueueCache) * size_t(count - 1), __FILE__, __LINE__));
    if (!entries)
    {
        Quelta::Error.FatalError("Could not allocate shared queue cache for model %s, detail level %i!",
                                 model->GetFileName(), detail);
        return;
    }
    // The other entries are copied bit by bit in their old order; the tables they point to stay
    // where they are and keep their owners.
    int out = 0;
    for (int i = 0; i < count; ++i)
        if (&model->m_pQueueCache[i] != found)
            entries[out++] = model->m_pQueueCache[i];
    KestoDealloc_dbg(model->m_pQueueCache);
    model->m_pQueueCache = entries;
    model->m_iNumQueueCacheEntries = uint8_t(count - 1);
}

// Puts the entity into a list whose element 0 is the highest slot used, and returns its slot, or 0
// when the list is full. Gaps are filled first: in {3, 7, 0, 9} the entity takes slot 2 and the
// count stays 3, while {2, 7, 9} grows to slot 3. Entity 0 cannot be listed, as 0 marks a gap.
uint32_t ClaimCountedListSlot(uint32_t* list, uint32_t entity, uint32_t capacity)
{
    uint32_t slot = 0;
    for (uint32_t i = 1; i <= list[0] && slot == 0; ++i)
        if (list[i] == 0)
            slot = i;
    if (slot == 0)
    {
        if (list[0] + 1 > capacity)
            return 0;
        slot = ++list[0];
    }
    list[slot] = entity;
    return slot;
}

void AddToQueueList(int entity)
{
    if (!ObjectElementQueueList)
        return;
    const uint32_t slot =
        ClaimCountedListSlot(ObjectElementQueueList, uint32_t(entity), g_iEntityTableCapacity);
    if (slot == 0)
        Quelta::Error.FatalError("Insufficient Space for Object Element Queue List.");
    // On a full list this stores 0, which FreeElementQueues reads as not listed.
    ObjectElementQueueListIndex[entity] = slot;
}

void PreCacheEntityModels() {}
