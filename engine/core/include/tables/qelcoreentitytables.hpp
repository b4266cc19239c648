// The core's object tables.
//
// The per-entity tables: one dense array per entity property, indexed by the entity number. Every
// array has g_iEntityTableCapacity + 1 elements; element 0 belongs to no entity (numbers start at
// 1), and every element is 0 after allocation and growth. The arrays move when they grow, during
// entity creation: keep entity numbers, never pointers into an array. Rows marked "lists" are not
// indexed by entity number: they hold a count in element 0 and entity numbers after it.
//
// The same functions allocate and release the world store's polygon chunks and surfaces.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapivector.hpp>

#include <cstddef>
#include <cstdint>

class CoreModel;
struct ObjectAnimationStatus_t;
struct QelCoreModelInstance;
struct SkeletalVertexCache_t;
struct SurfaceShaderSet;
struct LightRelevanceRecord;
struct ObjectTaListEntry_t;
class QelTextureAnimInstance_cl;
class VTextureObject;
struct CustomBoneRecord_t;
struct HiddenBoneRecord_t;

// One entry of the depth sort of visible entities.
struct ObjectDepthSortEntry_t
{
    int32_t m_iKey;       // built from the model sorting criterion
    uint16_t m_iDistance; // along the viewing direction, 0 to 65535
    uint16_t m_iEntity;
};
static_assert(sizeof(ObjectDepthSortEntry_t) == 8, "eight bytes per sort entry");

// The entity's light-grid record (kept only while the render loop helper has a light grid); its
// fields come with the light grid.
struct ObjectLightGridInfo_t
{
    uint32_t m_iWords[19];
};
static_assert(sizeof(ObjectLightGridInfo_t) == 76, "76 bytes per light-grid record");

extern uint32_t g_iEntityTableCapacity; // usable entity numbers, 0 while the arrays do not exist
extern uint32_t g_iHighestEntityNumber; // highest entity number in use, 0 for none

// The entity-table flag: 1 except while a world loads with load flag 0x20000; while it is 0 the
// core's start and stop leave the entity tables alone.
extern uint8_t g_bEntityTableFlag;

// Initial capacity and growth step; the tables grow when the highest number comes within the
// margin of the capacity.
constexpr uint32_t ENTITY_TABLE_INITIAL_CAPACITY = 32;
constexpr uint32_t ENTITY_TABLE_GROWTH = 64;
constexpr uint32_t ENTITY_TABLE_MARGIN = 4;
// Entity numbers are 16-bit values: at most this many entities live at once.
constexpr uint32_t ENTITY_NUMBER_LIMIT = 65535;

// The per-entity arrays, in the order of allocation, growth and release.
extern uint32_t* ObjectElementQueueList;                // lists: entities with built element queues
extern ObjectAnimationStatus_t** ObjectAnimationStatus; // animation status record or null
extern SkeletalVertexCache_t** ObjectSkeletalVertexCache;
extern void** ObjectDisplayCache; // mapped fast-memory block, 4 bytes per model vertex
extern int8_t* ObjectLODBias;     // -30..100
extern uint8_t* ObjectCastShadows;
extern uint8_t* ObjectLODChanged;
extern uint8_t* ObjectElementQueuesValid;
extern uint8_t* ObjectRecomputeVisibility;
extern uint8_t* ObjectVisAreaState;
extern uint8_t* ObjectCacheInvalid; // the renderer must rebuild the entity's caches
extern uint8_t* ObjectAlwaysInForeground;
extern uint32_t* ObjectVisibleBitmask; // compared with a render context's filter mask
extern uint8_t* ObjectExcludeFromVisTest;
extern uint8_t* ObjectReceivesNoWorldShadows;
extern uint8_t* ObjectCollisionMeshDetailA;
extern uint8_t* ObjectCollisionMeshDetailB;
extern uint8_t* ObjectShaderPassFlags; // bit 1 shaders before the base pass, bit 2 after it
extern uint8_t* ObjectCacheability;    // the renderer may cache the entity
extern uint8_t* ObjectTranslucencyWriteToZBuffer;
extern uint8_t* ObjectCacheState;
extern const void** ObjectCachedLightingKey;
extern uint32_t* ObjectCachedLightingVersion;
extern uint8_t** ObjectQueueVertexFlags;  // per model vertex one byte
extern uint8_t** ObjectQueuePolygonFlags; // per model polygon one byte
extern QelMatrix3x3_cl* ObjectRotationMatrix;
extern ObjectTaListEntry_t** ObjectTaListEntryTable;
extern void** ObjectQueueIndexList;
extern uint32_t* ObjectElementQueueListIndex; // position in ObjectElementQueueList, 0 none
extern QelVector_cl* ObjectPosition;
extern uint32_t* ObjectCurrentLOD;
extern uint32_t* ObjectDisplayCacheCopyBlock;
extern uint32_t* ObjectDisplayCacheBlock;
extern int32_t* ObjectFarClipDistance;       // 0 none
extern uint16_t* ObjectAnimationLODDistance; // 0 none, at most 64000
extern uint32_t* ObjectTriangleCount;
extern uint32_t* ObjectDisplayCacheListIndex;
extern uint32_t* ObjectTag;
extern uint32_t* ObjectChangeStamp; // frame stamps, compared unsigned
extern uint32_t* ObjectAnimChangeStamp;
extern uint32_t* ObjectPositionStamp;
extern uint32_t* ObjectLODFrame;
extern uint32_t* ObjectCollisionStamp;
extern uint32_t* ObjectDisplayCacheList; // lists: entities that hold a display cache
extern uint32_t* ObjectVisBoxStamp;      // 0 none
extern uint32_t* ObjectVisAreaStamp;
extern void** ObjectDisplayCacheCopy;
extern uint16_t** ObjectQueueVertexRemap;
extern uint16_t* ObjectVisArea;
extern SurfaceShaderSet** ObjectShaders;
extern void** ObjectShaderTextures;
extern CoreModel** ObjectModelPtr;
extern uint16_t* ObjectVisibleList; // lists: entity numbers from element 1 on
// Entries of ObjectVisibleList that the last visibility pass filled.
extern uint32_t g_iNumVisibleEntities;
extern uint32_t* ObjectVisibleFrame;
extern uint32_t* ObjectShadowCasterStamp;
extern CustomBoneRecord_t** ObjectCustomBones;
extern HiddenBoneRecord_t** ObjectHiddenBonesFirst;
extern HiddenBoneRecord_t** ObjectHiddenBonesLast;
extern BBox_t* ObjectVisBox;
extern int8_t* ObjectPrimarySortingKey;
extern float* ObjectScaleFactor; // the largest scaling component
extern uint8_t* ObjectIsScaled;
extern uint8_t* ObjectLightingChanged;         // the light influence table must be rebuilt
extern LightRelevanceRecord** ObjectLightList; // the light influence table, or null
extern uint16_t* ObjectExclusiveShadowLight;   // light number, 0 none
extern uint8_t* ObjectOwnElementQueues;
extern float** ObjectCustomProjection; // 16 floats or null
extern uint32_t* ObjectLightInfluenceBitMask;
extern QelCoreModelInstance* ObjectModelInstance;
extern ObjectDepthSortEntry_t* ObjectDepthSortTable; // lists: scratch of the depth sort
extern ObjectLightGridInfo_t* ObjectLightGridInfo;   // only while a light grid is in use
// The global light set's hash when the entity's hardware light state was last updated.
extern uint32_t* ObjectHardwareLightStamp;

// The entity's model in its slot: the surface effects, animated textures, render state, bones and
// box that the entity sets up with its model and releases when it drops the model or goes.

// Puts the effects of the entity's model surfaces into ObjectShaders[entity], creating the entry
// when needed; releases the entry when no surface has an effect.
void AssignEntitySurfaceEffects(int entity, const char* surfaceName, bool assign);
// Releases ObjectShaders[entity].
void FreeEntitySurfaceEffects(int entity);
// Collects the distinct animated textures of the entity's model surfaces (at most 1024, with a
// warning past them) into ObjectTaListEntryTable[entity], each with a new animation instance; null
// when there is none.
void BuildObjectTextureAnimList(int entity);
// The instance of that texture in the entity's list, or null.
QelTextureAnimInstance_cl* GetObjectTextureAnimInstance(int entity, const VTextureObject* texture);
// Frees ObjectTaListEntryTable[entity] with its references.
void FreeObjectTextureAnimList(int entity);
// The entity's current integer box in world space: kept while ObjectChangeStamp is below a
// non-zero ObjectVisBoxStamp, otherwise computed again (at most once per frame) from the model box,
// the scale and the placement in the core slot.
const BBox_t& ComputeAnimatedBoundingBox(int entity);
// Frees the entity's custom-bone and hidden-bone lists.
void FreeEntityCustomBones(int entity);
// The entity's object matrix: its rotation and position in the core slot.
void GetEntityObjectMatrix(int entity, QelMatrix4x4_cl& matrix);
// The hidden-vertex stamp (16-bit, from 5000): raised by every entity mesh update and model render;
// a vertex whose entry in g_pHiddenVertexStamps equals it belongs to a hidden bone.
extern uint16_t g_iHiddenVertexStamp;
// Per model vertex i entry i + 1: the stamp of the vertex's first bone at the last marking.
extern uint16_t* g_pHiddenVertexStamps;
// When the entity's model has bones: its hidden bones get the current stamp, and every model vertex
// the entry of its first bone (others keep an older stamp).
void MarkHiddenBoneVertices(int entity);
// Frees the per-vertex stamps (the core's stop).
void FreeHiddenVertexStamps();
// The model and animation part of the entity's depth-sort key: with muscle animations 7 x the first
// muscle entry's weight, rounded (0 above 7), plus 8 x the low 10 bits of its keyframe; then, with a
// model, 8192 x the model resource's manager slot.
int32_t GetEntityModelSortKey(int entity);

// The 64-byte world vertex of chunk, patch and heightfield vertex arrays.
struct WorldVertex_t
{
    float x, y, z;    // 0
    float u, v;       // 12: base texture coordinates
    float lu, lv;     // 20: lightmap coordinates
    uint8_t color[4]; // 28
    float nx, ny, nz; // 32
    float u3, v3;     // 44: a third coordinate pair
    float tx, ty, tz; // 52: tangent
};
static_assert(sizeof(WorldVertex_t) == 64, "64 bytes per world vertex");
static_assert(offsetof(WorldVertex_t, u) == 12 && offsetof(WorldVertex_t, lu) == 20 &&
                  offsetof(WorldVertex_t, color) == 28 && offsetof(WorldVertex_t, nx) == 32 &&
                  offsetof(WorldVertex_t, u3) == 44 && offsetof(WorldVertex_t, tx) == 52,
              "world vertex layout");

struct FastGeometryBlock_t;

// One world polygon render chunk: a run of world polygons and triangle lists, in primitive order,
// with its display cache of ready-made vertices. Frame values are g_FrameState.m_iFrameCounter. The
// records (1-based, capacity the renderer's chunk limit) are allocated with the entity tables
// (AllocatePolygonChunks); renderer/qelcorepolygonchunks.hpp builds and drops the caches.
struct PolygonChunkRecord
{
    uint32_t* primitives;  // the chunk's primitive numbers, primitiveCount of them
    uint32_t* firstVertex; // per primitive slot: its first cached vertex (while cached)
    uint32_t* vertexCount; // per primitive slot: its cached vertices (while cached)
    uint32_t primitiveCount;
    uint32_t cachedVertices;        // vertices in the display cache
    uint32_t cacheSlot;             // entry in ChunkCacheList, 0 when not cached
    uintptr_t geometryHandle;       // buffer name of the geometry memory (0 for plain system memory)
    uintptr_t fastHandle;           // what the fast geometry allocation stored through its out pointer
    WorldVertex_t* vertexData;      // the cached vertices
    FastGeometryBlock_t* fastBlock; // a copy of the vertices in fast geometry memory, or null
    uint32_t lastUsedFrame;         // last frame that needed the cache
    uint32_t visibleFrame;          // last frame in which one of its primitives was visible
};

// The world store's polygon chunk records (1..NumPolygonChunks in use) and the cache list: the
// cached chunks' numbers from element 1 on, the number of entries in element 0 (an entry is 0 once
// its chunk was dropped).
extern PolygonChunkRecord* PolygonChunks;
extern uint32_t* ChunkCacheList;
extern uint32_t NumPolygonChunks;

// The core's object-data start: the polygon chunks, then (with the entity-table flag) the entity
// arrays at the initial capacity.
void AllocateEntityTables();
// The core's stop: polygon chunks, surfaces, then (with the entity-table flag) the entity arrays.
void FreeEntityTables();

// Allocates every per-entity array for the capacity, zero-filled; fatal when memory runs out.
// Arrays kept at the last release are released first once no entity is listed; while entities
// still hold slots in them they stay as they are, with an assertion.
bool AllocateEntityArrays(uint32_t capacity);
// Reallocates every array to the larger capacity, keeping the slots 0 .. highest number in use;
// fatal when the capacity does not exceed the highest number in use.
bool GrowEntityTables(uint32_t capacity);
// Releases every array, unless entities are still listed (then nothing is released).
void FreeEntityArrays();
// Bytes of one slot across all arrays that exist.
uint32_t GetEntitySlotSize();

// The caching hot keys (Alt+F8 off, Alt+F9 on): every entity in use, up to the highest number
// within the capacity, receives no world shadows, gets the cacheability asked for and an invalid,
// reset cache. Nothing while the arrays do not exist.
void SetEntityCaching(bool on);

// The light-grid array exists exactly while a light grid is in use; the world light grid
// (SetWorldLightGrid, behind the render loop helper's SetLightGrid) switches it.
void SetEntityLightGridInUse(bool inUse);
bool IsEntityLightGridInUse();

bool AllocatePolygonChunks(uint32_t count);
void FreePolygonChunks();
uint32_t GetPolygonChunkCapacity();

// Creates count + 1 world surfaces (element 0 is no surface); fatal "malloc failed" on failure.
bool AllocateSurfaces(uint32_t count);
// Destroys every world surface and releases the table.
void FreeSurfaces();
// Surfaces the table holds besides element 0 (0 when there is none).
uint32_t GetSurfaceCapacity();
