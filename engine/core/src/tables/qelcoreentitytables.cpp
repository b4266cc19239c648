// Serves entity creation and every frame's passes: the per-entity tables.
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <models/qelcoremodel.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/vassert.hpp>

#include <cstring>
#include <iterator>

// The highest slot number the arrays can hold. They are allocated with one element more, so that
// entity numbers can index them directly from 1.
uint32_t g_iEntityTableCapacity = 0;
uint32_t g_iHighestEntityNumber = 0;
uint8_t g_bEntityTableFlag = 1;

// Unlike the arrays indexed by entity, this is a counted list: element 0 is the highest slot used
// and the entity numbers follow, with 0 for a gap. ObjectElementQueueListIndex remembers each
// entity's slot.
uint32_t* ObjectElementQueueList = nullptr;
ObjectAnimationStatus_t** ObjectAnimationStatus = nullptr;
SkeletalVertexCache_t** ObjectSkeletalVertexCache = nullptr;
void** ObjectDisplayCache = nullptr;
int8_t* ObjectLODBias = nullptr;
uint8_t* ObjectCastShadows = nullptr;
uint8_t* ObjectLODChanged = nullptr;
uint8_t* ObjectElementQueuesValid = nullptr;
uint8_t* ObjectRecomputeVisibility = nullptr;
uint8_t* ObjectVisAreaState = nullptr;
uint8_t* ObjectCacheInvalid = nullptr;
uint8_t* ObjectAlwaysInForeground = nullptr;
uint32_t* ObjectVisibleBitmask = nullptr;
uint8_t* ObjectExcludeFromVisTest = nullptr;
uint8_t* ObjectReceivesNoWorldShadows = nullptr;
uint8_t* ObjectCollisionMeshDetailA = nullptr;
uint8_t* ObjectCollisionMeshDetailB = nullptr;
uint8_t* ObjectShaderPassFlags = nullptr;
uint8_t* ObjectCacheability = nullptr;
uint8_t* ObjectTranslucencyWriteToZBuffer = nullptr;
uint8_t* ObjectCacheState = nullptr;
const void** ObjectCachedLightingKey = nullptr;
uint32_t* ObjectCachedLightingVersion = nullptr;
// Belongs to the entity when ObjectOwnElementQueues is 1; otherwise it is borrowed from the
// model's queue cache. The same holds for the polygon flags, the vertex remap and the index list.
uint8_t** ObjectQueueVertexFlags = nullptr;
uint8_t** ObjectQueuePolygonFlags = nullptr;
QelMatrix3x3_cl* ObjectRotationMatrix = nullptr;
ObjectTaListEntry_t** ObjectTaListEntryTable = nullptr;
void** ObjectQueueIndexList = nullptr;
uint32_t* ObjectElementQueueListIndex = nullptr;
QelVector_cl* ObjectPosition = nullptr;
uint32_t* ObjectCurrentLOD = nullptr;
uint32_t* ObjectDisplayCacheCopyBlock = nullptr;
uint32_t* ObjectDisplayCacheBlock = nullptr;
int32_t* ObjectFarClipDistance = nullptr;
uint16_t* ObjectAnimationLODDistance = nullptr;
uint32_t* ObjectTriangleCount = nullptr;
uint32_t* ObjectDisplayCacheListIndex = nullptr;
uint32_t* ObjectTag = nullptr;
uint32_t* ObjectChangeStamp = nullptr;
uint32_t* ObjectAnimChangeStamp = nullptr;
uint32_t* ObjectPositionStamp = nullptr;
uint32_t* ObjectLODFrame = nullptr;
uint32_t* ObjectCollisionStamp = nullptr;
uint32_t* ObjectDisplayCacheList = nullptr;
uint32_t* ObjectVisBoxStamp = nullptr;
uint32_t* ObjectVisAreaStamp = nullptr;
void** ObjectDisplayCacheCopy = nullptr;
uint16_t** ObjectQueueVertexRemap = nullptr;
uint16_t* ObjectVisArea = nullptr;
SurfaceShaderSet** ObjectShaders = nullptr;
void** ObjectShaderTextures = nullptr;
CoreModel** ObjectModelPtr = nullptr;
uint16_t* ObjectVisibleList = nullptr;
uint32_t g_iNumVisibleEntities = 0;
uint32_t* ObjectVisibleFrame = nullptr;
uint32_t* ObjectShadowCasterStamp = nullptr;
CustomBoneRecord_t** ObjectCustomBones = nullptr;
HiddenBoneRecord_t** ObjectHiddenBonesFirst = nullptr;
HiddenBoneRecord_t** ObjectHiddenBonesLast = nullptr;
BBox_t* ObjectVisBox = nullptr;
int8_t* ObjectPrimarySortingKey = nullptr;
float* ObjectScaleFactor = nullptr;
uint8_t* ObjectIsScaled = nullptr;
uint8_t* ObjectLightingChanged = nullptr;
LightRelevanceRecord** ObjectLightList = nullptr;
uint16_t* ObjectExclusiveShadowLight = nullptr;
uint8_t* ObjectOwnElementQueues = nullptr;
float** ObjectCustomProjection = nullptr;
uint32_t* ObjectLightInfluenceBitMask = nullptr;
QelCoreModelInstance* ObjectModelInstance = nullptr;
ObjectDepthSortEntry_t* ObjectDepthSortTable = nullptr;
ObjectLightGridInfo_t* ObjectLightGridInfo = nullptr;
uint32_t* ObjectHardwareLightStamp = nullptr;

PolygonChunkRecord* PolygonChunks = nullptr;
uint32_t* ChunkCacheList = nullptr;
uint32_t NumPolygonChunks = 0;

class QelBaseEntity_cl;
// The entity table is defined once with the library's static objects (as its class declares it).
template <>
DynArray_cl<QelBaseEntity_cl*> QelElementManager_cl<QelBaseEntity_cl*>::elementTable;

namespace
{
// The entity class's table of live objects (the entity itself is the scene's): an entity that is
// listed holds a slot in the arrays.
using LiveEntities = QelElementManager_cl<QelBaseEntity_cl*>;

// One per-entity array: the address of its pointer and its element size. The pointers are read and
// written as plain object pointers (all share one representation).
struct EntityArray_t
{
    // The address of the global pointer itself, not of the array, so a resize can put a new array
    // in its place.
    void* pointerAddress;
    uint32_t elementSize;
    bool lightGridOnly;
};

// Takes the element size from the pointer's type, so a row cannot disagree with its array: a
// uint8_t array gives 1, and an array of pointers gives the size of a pointer.
template <class T>
constexpr EntityArray_t Row(T** pointer, bool lightGridOnly = false)
{
    return EntityArray_t{pointer, uint32_t(sizeof(T)), lightGridOnly};
}

// Allocation, growth and release go through this list, so an array without a row here stays null.
// The light grid row must remain last, because SetEntityLightGridInUse takes it by that position.
const EntityArray_t g_EntityArrays[] = {
    Row(&ObjectElementQueueList),
    Row(&ObjectAnimationStatus),
    Row(&ObjectSkeletalVertexCache),
    Row(&ObjectDisplayCache),
    Row(&ObjectLODBias),
    Row(&ObjectCastShadows),
    Row(&ObjectLODChanged),
    Row(&ObjectElementQueuesValid),
    Row(&ObjectRecomputeVisibility),
    Row(&ObjectVisAreaState),
    Row(&ObjectCacheInvalid),
    Row(&ObjectAlwaysInForeground),
    Row(&ObjectVisibleBitmask),
    Row(&ObjectExcludeFromVisTest),
    Row(&ObjectReceivesNoWorldShadows),
    Row(&ObjectCollisionMeshDetailA),
    Row(&ObjectCollisionMeshDetailB),
    Row(&ObjectShaderPassFlags),
    Row(&ObjectCacheability),
    Row(&ObjectTranslucencyWriteToZBuffer),
    Row(&ObjectCacheState),
    Row(&ObjectCachedLightingKey),
    Row(&ObjectCachedLightingVersion),
    Row(&ObjectQueueVertexFlags),
    Row(&ObjectQueuePolygonFlags),
    Row(&ObjectRotationMatrix),
    Row(&ObjectTaListEntryTable),
    Row(&ObjectQueueIndexList),
    Row(&ObjectElementQueueListIndex),
    Row(&ObjectPosition),
    Row(&ObjectCurrentLOD),
    Row(&ObjectDisplayCacheCopyBlock),
    Row(&ObjectDisplayCacheBlock),
    Row(&ObjectFarClipDistance),
    Row(&ObjectAnimationLODDistance),
    Row(&ObjectTriangleCount),
    Row(&ObjectDisplayCacheListIndex),
    Row(&ObjectTag),
    Row(&ObjectChangeStamp),
    Row(&ObjectAnimChangeStamp),
    Row(&ObjectPositionStamp),
    Row(&ObjectLODFrame),
    Row(&ObjectCollisionStamp),
    Row(&ObjectDisplayCacheList),
    Row(&ObjectVisBoxStamp),
    Row(&ObjectVisAreaStamp),
    Row(&ObjectDisplayCacheCopy),
    Row(&ObjectQueueVertexRemap),
    Row(&ObjectVisArea),
    Row(&ObjectShaders),
    Row(&ObjectShaderTextures),
    Row(&ObjectModelPtr),
    Row(&ObjectVisibleList),
    Row(&ObjectVisibleFrame),
    Row(&ObjectShadowCasterStamp),
    Row(&ObjectCustomBones),
    Row(&ObjectHiddenBonesFirst),
    Row(&ObjectHiddenBonesLast),
    Row(&ObjectVisBox),
    Row(&ObjectPrimarySortingKey),
    Row(&ObjectScaleFactor),
    Row(&ObjectIsScaled),
    Row(&ObjectLightingChanged),
    Row(&ObjectLightList),
    Row(&ObjectExclusiveShadowLight),
    Row(&ObjectOwnElementQueues),
    Row(&ObjectCustomProjection),
    Row(&ObjectLightInfluenceBitMask),
    Row(&ObjectModelInstance),
    Row(&ObjectDepthSortTable),
    Row(&ObjectHardwareLightStamp),
    Row(&ObjectLightGridInfo, true),
};

constexpr const char* kEntitiesName = "Entities";

bool g_bLightGridInUse = false;
uint32_t g_iPolygonChunkCapacity = 0;
uint32_t g_iSurfaceTableSize = 0;

// The bytes of the pointer are copied because the globals have different pointer types, and
// reading them through a void** would break the language's aliasing rules.
void* GetArray(const EntityArray_t& row)
{
    void* array;
    std::memcpy(&array, row.pointerAddress, sizeof(array));
    return array;
}

void SetArray(const EntityArray_t& row, void* array)
{
    std::memcpy(row.pointerAddress, &array, sizeof(array));
}

bool RowInUse(const EntityArray_t& row)
{
    return !row.lightGridOnly || g_bLightGridInUse;
}

size_t ArrayBytes(const EntityArray_t& row, uint32_t capacity)
{
    // One element is added for slot 0: capacity 1000 with 4-byte elements takes 4004 bytes. The
    // sum is done in size_t so that a large capacity does not overflow 32 bits.
    return size_t(row.elementSize) * (size_t(capacity) + 1);
}

// A zero-filled array for the capacity, or null after the fatal error.
void* NewArray(const EntityArray_t& row, uint32_t capacity)
{
    return AllocWorldTableBlock(ArrayBytes(row, capacity));
}

void ReleaseArrays(void** arrays)
{
    for (size_t i = 0; i < std::size(g_EntityArrays); ++i)
        KestoDealloc_dbg(arrays[i]);
}
} // namespace

// Entity arrays

bool AllocateEntityArrays(uint32_t capacity)
{
    if (ObjectModelPtr)
    {
        // Arrays kept at the last release: for entities that still hold slots they stay (new
        // arrays would lose those slots); once those entities are gone they are released first.
        if (LiveEntities::ElementManagerGetSize() > 0)
        {
            VASSERT_TEXT(false, "g_iEntityTableCapacity==0");
            return false;
        }
        FreeEntityArrays();
    }
    // Asking for capacity 0 is a valid way to end up without arrays, so it succeeds after the
    // release above.
    if (capacity == 0)
        return true;
    if (capacity > ENTITY_NUMBER_LIMIT + 1)
        capacity = ENTITY_NUMBER_LIMIT + 1;

    // The new arrays are gathered here and put into the globals when the last one has succeeded. A
    // failure part of the way frees this set and leaves no mix of present and absent arrays.
    void* arrays[std::size(g_EntityArrays)] = {};
    uint64_t before = WorldAllocatedBytes;
    for (size_t i = 0; i < std::size(g_EntityArrays); ++i)
    {
        if (!RowInUse(g_EntityArrays[i]))
            continue;
        arrays[i] = NewArray(g_EntityArrays[i], capacity);
        if (!arrays[i])
        {
            ReleaseArrays(arrays);
            return false;
        }
    }
    // Rows not in use are written as well, with the null they got at the start.
    for (size_t i = 0; i < std::size(g_EntityArrays); ++i)
        SetArray(g_EntityArrays[i], arrays[i]);
    g_iEntityTableCapacity = capacity;
    g_iNumVisibleEntities = 0;
    ReportWorldTableAllocation(before, kEntitiesName);
    return true;
}

// Moves the arrays to a new capacity and keeps the entities' rows. Pointers into the old arrays
// are invalid after success; after a failure the old arrays and the old capacity still stand.
bool GrowEntityTables(uint32_t capacity)
{
    // The new capacity must be above the highest number in use, so an equal value is refused too,
    // and there must be arrays to grow.
    if (g_iHighestEntityNumber >= capacity || capacity > ENTITY_NUMBER_LIMIT + 1 || !ObjectModelPtr)
    {
        Quelta::Error.FatalError(
            "Tried to resize dynamic world array to invalid value! in line %i of file %s", __LINE__,
            "engine/core/src/qelcorevisibility"); // the name this message gives, not the build path
        return false;
    }
    void* arrays[std::size(g_EntityArrays)] = {};
    uint64_t total = 0;
    for (size_t i = 0; i < std::size(g_EntityArrays); ++i)
    {
        const EntityArray_t& row = g_EntityArrays[i];
        if (!RowInUse(row))
            continue;
        arrays[i] = NewArray(row, capacity);
        if (!arrays[i])
        {
            ReleaseArrays(arrays);
            return false;
        }
        total += ArrayBytes(row, capacity);
        // Only the slots up to the highest number in use carry over; the rest start at 0.
        if (void* old = GetArray(row))
            std::memcpy(arrays[i], old, size_t(row.elementSize) * (size_t(g_iHighestEntityNumber) + 1));
    }
    for (size_t i = 0; i < std::size(g_EntityArrays); ++i)
    {
        if (!RowInUse(g_EntityArrays[i]))
            continue;
        // The old arrays are released after the whole new set is ready, so for a short time both
        // sets are in memory.
        KestoDealloc_dbg(GetArray(g_EntityArrays[i]));
        SetArray(g_EntityArrays[i], arrays[i]);
    }
    g_iEntityTableCapacity = capacity;
    Quelta::Error.SystemMessage("Quelta Core: Resized memory for %s to  %i kB.", kEntitiesName,
                                int(total / 1024));
    return true;
}

// Releases the arrays, but refuses while live entities are listed, since they still use their
// slots. In that case the arrays stay, and AllocateEntityArrays deals with them at its next call.
void FreeEntityArrays()
{
    unsigned int count = LiveEntities::ElementManagerGetSize();
    if (count > 0)
    {
        VASSERT_TEXT(LiveEntities::ElementTableAt(count - 1) != nullptr,
                     "QelBaseEntity_cl::ElementManagerGet(iLastObjectIndex)!=0");
        return;
    }
    for (uint32_t i = 0; i < g_iEntityTableCapacity && ObjectModelPtr; ++i)
    {
        // Freeing an array does not free what its elements point to. These checks catch records
        // that should have been released with their entity and would be lost here.
        VASSERT_TEXT(ObjectSkeletalVertexCache[i] == nullptr, "ObjectSkeletalVertexCache[i]==0");
        VASSERT_TEXT(ObjectAnimationStatus[i] == nullptr, "ObjectAnimationStatus[i]==0");
        VASSERT_TEXT(ObjectCustomProjection[i] == nullptr, "ObjectCustomProjection[i]==0");
    }
    for (const EntityArray_t& row : g_EntityArrays)
    {
        // Rows are cleared whether in use or not. Setting the pointers to null is what tells
        // AllocateEntityArrays and GrowEntityTables that there are no arrays.
        KestoDealloc_dbg(GetArray(row));
        SetArray(row, nullptr);
    }
    g_iEntityTableCapacity = 0;
    g_iNumVisibleEntities = 0;
}

// The bytes one entity takes across the arrays in use; the light grid row counts while it is
// switched on.
uint32_t GetEntitySlotSize()
{
    uint32_t size = 0;
    for (const EntityArray_t& row : g_EntityArrays)
        if (RowInUse(row))
            size += row.elementSize;
    return size;
}

// Switches caching for the entities in the tables and marks their caches invalid either way, so
// nothing cached under the old setting is taken as current. Before the arrays exist it does
// nothing, and the setting is not remembered for later.
void SetEntityCaching(bool on)
{
    if (!ObjectReceivesNoWorldShadows || !ObjectCacheability || !ObjectCacheInvalid || !ObjectCacheState)
        return;
    uint32_t last =
        g_iHighestEntityNumber < g_iEntityTableCapacity ? g_iHighestEntityNumber : g_iEntityTableCapacity;
    // Slot 0 is skipped because entity numbers start at 1. The last number is limited to the
    // capacity, which is itself a valid index.
    for (uint32_t n = 1; n <= last; ++n)
    {
        ObjectReceivesNoWorldShadows[n] = 1;
        ObjectCacheability[n] = on ? 1 : 0;
        ObjectCacheInvalid[n] = 1;
        ObjectCacheState[n] = 0;
    }
}

void SetEntityLightGridInUse(bool inUse)
{
    if (inUse == g_bLightGridInUse)
        return;
    // The flag is changed first, so that later allocations and resizes take the light grid row
    // into account even when no arrays exist at this moment.
    g_bLightGridInUse = inUse;
    // Switching in either direction drops the old array; switching on starts again from zeroed
    // entries and does not bring back earlier light grid data.
    KestoDealloc_dbg(ObjectLightGridInfo);
    ObjectLightGridInfo = nullptr;
    if (inUse && g_iEntityTableCapacity > 0)
    {
        const EntityArray_t& row = g_EntityArrays[std::size(g_EntityArrays) - 1];
        ObjectLightGridInfo = static_cast<ObjectLightGridInfo_t*>(NewArray(row, g_iEntityTableCapacity));
    }
}

bool IsEntityLightGridInUse()
{
    return g_bLightGridInUse;
}

// The whole set

void AllocateEntityTables()
{
    AllocatePolygonChunks(g_iMaxPolygonChunks);
    // The flag covers the entity arrays alone, here and in FreeEntityTables; the polygon chunks
    // are handled regardless of it.
    if (g_bEntityTableFlag)
        AllocateEntityArrays(ENTITY_TABLE_INITIAL_CAPACITY);
}

void FreeEntityTables()
{
    FreeHiddenVertexStamps();
    FreePolygonChunks();
    FreeSurfaces();
    if (g_bEntityTableFlag)
        FreeEntityArrays();
}

// Polygon chunks

bool AllocatePolygonChunks(uint32_t count)
{
    // Earlier chunks are dropped before the count is looked at, so a count of 0 just frees them.
    // This also sets ChunkCacheList to null, which the failure test below depends on.
    FreePolygonChunks();
    if (count == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    PolygonChunks = static_cast<PolygonChunkRecord*>(
        AllocWorldTableBlock(sizeof(PolygonChunkRecord) * (size_t(count) + 1)));
    if (PolygonChunks)
        ChunkCacheList = static_cast<uint32_t*>(AllocWorldTableBlock(sizeof(uint32_t) * (size_t(count) + 1)));
    // One test covers both allocations: if the chunks failed, the list was not tried and is still
    // null. FreePolygonChunks then releases the chunks when the list alone failed.
    if (!ChunkCacheList)
    {
        FreePolygonChunks();
        return false;
    }
    // Set after both arrays exist, so the capacity stays 0 on failure. It leaves out the extra
    // element that each array has.
    g_iPolygonChunkCapacity = count;
    ReportWorldTableAllocation(before, "Polygon Chunks");
    return true;
}

void FreePolygonChunks()
{
    KestoDealloc_dbg(PolygonChunks);
    KestoDealloc_dbg(ChunkCacheList);
    PolygonChunks = nullptr;
    ChunkCacheList = nullptr;
    NumPolygonChunks = 0;
    g_iPolygonChunkCapacity = 0;
}

uint32_t GetPolygonChunkCapacity()
{
    return g_iPolygonChunkCapacity;
}

// Surfaces

bool AllocateSurfaces(uint32_t count)
{
    FreeSurfaces();
    uint64_t before = WorldAllocatedBytes;
    // Surfaces are objects with constructors, so they are made with array new and not as a zeroed
    // block. One more than count is made, so even a count of 0 gives an array with one surface.
    QelSurface_cl* surfaces = new (0, __FILE__, __LINE__) QelSurface_cl[size_t(count) + 1];
    if (!surfaces)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "Surfaces");
        return false;
    }
    WorldSurfaces = surfaces;
    g_iSurfaceTableSize = count;
    // The size is added by hand because array new does not go through AllocWorldTableBlock; the
    // report below starts from the total taken before.
    WorldAllocatedBytes += uint64_t(sizeof(QelSurface_cl)) * (uint64_t(count) + 1);
    ReportWorldTableAllocation(before, "Surfaces");
    return true;
}

void FreeSurfaces()
{
    // delete[] runs the destructor of each surface, which releasing the memory as a plain block
    // would not do.
    delete[] WorldSurfaces;
    WorldSurfaces = nullptr;
    g_iSurfaceTableSize = 0;
}

uint32_t GetSurfaceCapacity()
{
    return g_iSurfaceTableSize;
}
