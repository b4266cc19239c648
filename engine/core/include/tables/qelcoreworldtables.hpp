// The core's world tables: the whole static world as process-wide structure-of-arrays tables, one
// heap block per field, indexed by 1-based record numbers. Element 0 is never a record, loops run
// 1..count and 0 means none in every reference. Capacities are the world file's counts plus 16
// spare records and every element is zero after allocation. There is one world at a time.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapitextureanim.hpp>
#include <engine/qelapivector.hpp>

#include <services/qelcorestrings.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vtextureobject.hpp>
#include <kesto/vvertex.hpp>

#include <cstdint>
#include <new>

class QelSurface_cl;
struct AreaSplitTreeNode;
struct BezierPatchRecord;
struct BezierPatchEdge;
struct HeightfieldRecord;
class StaticShadowMap;

// ---------------------------------------------------------------------------------------------
// Table counts

enum WorldTableCount_e
{
    WTC_PRIMITIVES = 0, // polygons + patches + heightfields + triangle lists (computed)
    WTC_POLYGONS = 1,
    WTC_PATCHES = 2,
    WTC_HEIGHTFIELDS = 3,
    WTC_TRILISTS = 4,
    WTC_TEXTUREPLANES = 5,
    WTC_VISAREAS = 6,
    WTC_VISAREAPLANES = 7,
    WTC_VISPORTALS = 8,
    WTC_VISANTIPORTALS = 9,
    WTC_ALLPORTALS = 10, // portals + antiportals (computed)
    WTC_LIGHTS = 11,
    WTC_SURFACES = 12,
    WTC_VERTICES = 13,
    WTC_VERTEXREFS = 14,
    WTC_ENTITYTABLE = 15, // size of the core's entity tables; kept across loads
    WTC_COUNT = 16
};

// A count the world file did not give.
constexpr uint32_t WORLD_COUNT_MISSING = 0xFFFFFFFFu;

extern uint32_t WorldTableCounts[WTC_COUNT];
// Running total of the bytes allocated for world tables.
extern uint64_t WorldAllocatedBytes;

// Upper bound of every table count that a world file may give (each table is also bounded by the
// width of the fields that hold its record numbers). The default fits worlds of several million
// vertices; tests and the fuzz target lower it.
extern uint32_t g_iWorldCountLimit;

// Entries 0 and 10 from their parts (wrapping like the unsigned counts they are).
void RecomputeDerivedWorldCounts();

// ---------------------------------------------------------------------------------------------
// Primitives

// Bounding sphere: centre and radius.
struct BoundingSphere_t
{
    float x, y, z, radius;
};

// A reference to a static shadow map (world/qelcoreshadowmaps.hpp, which defines the operations);
// none by default. Assigning adds a reference to the new map before it releases the old one.
class StaticShadowMapPtr
{
public:
    StaticShadowMapPtr() = default;
    StaticShadowMapPtr(const StaticShadowMapPtr& other);
    ~StaticShadowMapPtr();
    StaticShadowMapPtr& operator=(const StaticShadowMapPtr& other);
    StaticShadowMapPtr& operator=(StaticShadowMap* map);
    StaticShadowMap* Get() const { return m_pPtr; }
    StaticShadowMap* operator->() const { return m_pPtr; }
    explicit operator bool() const { return m_pPtr != nullptr; }

private:
    StaticShadowMap* m_pPtr = nullptr;
};

// A primitive's static shadow maps: one slot per light that has a map for the primitive; an empty
// slot is free. The operations are defined with the shadow maps (world/qelcoreshadowmaps.cpp); the
// table's release clears every record.
struct PrimShadowMapInfo
{
    int16_t m_iNumLights = 0;
    StaticShadowMapPtr* m_pEntryPtr = nullptr;

    PrimShadowMapInfo() = default;
    PrimShadowMapInfo(const PrimShadowMapInfo&) = delete;
    PrimShadowMapInfo& operator=(const PrimShadowMapInfo&) = delete;
    ~PrimShadowMapInfo() { Clear(); }

    // Releases every slot and the array; count 0.
    void Clear();
    // Releases the old slots, then n empty slots (none for n <= 0). False when the array cannot be
    // allocated (the record is then empty).
    bool Allocate(int n);
    // Slot i = map; an index outside the slots asserts and stores nothing.
    void SetEntry(int index, StaticShadowMap* map);
    // Puts the map into the first empty slot; false (with an assertion) when every slot is filled.
    bool AddEntry(StaticShadowMap* map);
    // A slot whose map the loader refused: the last slot goes when it is empty (false otherwise), so
    // that the slots in use stay filled.
    bool DropEmptySlot();
    // The map of the first slot, in slot order, that belongs to the light; an empty slot asserts and
    // is skipped.
    StaticShadowMap* FindShadowMapForLight(int light) const;
};

// Scratch entry of the translucent-patch sort.
struct PrimSortEntry_t
{
    uint32_t m_iKey;
    uint32_t m_iPrimitive;
};

// Primitive type codes.
constexpr int PRIMTYPE_SKY = 80;
constexpr int PRIMTYPE_FIRST_PATCH = 128;
constexpr int PRIMTYPE_LAST_PATCH = 139;
constexpr int PRIMTYPE_FIRST_HEIGHTFIELD = 140;
// List kinds.
constexpr uint8_t PRIMLIST_TRIANGLES = 0;
constexpr uint8_t PRIMLIST_STRIP = 1;
constexpr uint8_t PRIMLIST_FAN = 31;

// The empty integer box.
constexpr int32_t WORLD_BOX_EMPTY_MIN = 32000000;
constexpr int32_t WORLD_BOX_EMPTY_MAX = -32000000;

// WorldPrimitiveTable, indexed by primitive number 1..NumOfWorldPolys.
extern int16_t* PrimType;            // 0 polygon or list, 80 sky, 128..139 patch kinds, 140.. heightfields
extern uint8_t* PrimListKind;        // 31 fan (polygon), 1 strip, other values a triangle list
extern int16_t* PrimSurface;         // world surface number 1..SurfaceCounter
extern BBox_t* PrimBox;              // integer box of the vertices (rounded to nearest)
extern BoundingSphere_t* PrimSphere; // computed after the load
extern QelPlane_cl* PrimPlane;       // polygon plane (unit normal, distance); zero for other kinds
extern uint32_t* PrimFirstVertexRef; // index into VertexRefs: the count, then the vertex numbers
extern int16_t* PrimTexturePlane;    // texture plane number, 0 none
extern float* PrimTexOffsetU;
extern float* PrimTexOffsetV;
extern uint16_t* PrimCollisionFlags;
extern uint16_t* PrimLightInfluenceMask; // ANDed with a light's world influence mask
extern uint16_t* PrimTranslucency;       // from the surface; non-zero means translucent
extern uint8_t* PrimLit;                 // from the surface's lighting mode; non-zero means lightmapped
extern uint8_t* PrimCullMode;            // from the surface's double-sided flag
extern uint8_t* PrimVisible;             // 1 when the primitive takes part in rendering
extern uint8_t* PrimDynamic;             // 1 when the geometry may change after loading
extern uint8_t* PrimShaderFlags;         // bit 1: a pass replaces the base pass
extern int32_t* PrimFarClipDistance;     // 0 none
extern char** PrimKey;                   // heap copy of the key, or null; freed by the world teardown
extern uint16_t* PrimEntityRef;          // n of "WorldModel#<n>", 0 none
extern uint16_t* PrimVisArea;            // owning visibility area, 0 none or several
extern int16_t* PrimPatchIndex;          // record in BezierPatches or in the heightfield table
extern int16_t* PrimLightmapPage;
extern PrimShadowMapInfo* PrimShadowMapInfos;
extern uint32_t* PrimChunk; // polygon chunk number, 0 none
extern uint32_t* PrimChunkSlot;
extern RefCountedPtr<QelCompiledEffect_cl>* PrimShaderList;       // the primitive's own effect
extern RefCountedPtr<QelTextureAnimInstance_cl>* PrimTextureAnim; // texture animation instance
// The primitive's collision mesh (collision/qelcorecollisionmesh.hpp), created on its first request;
// one reference, released with the table.
extern ManagedResourcePtr<VManagedResource>* PrimCollisionMesh;
extern uint32_t* PrimVisStamp;
extern uint32_t* PrimRenderStamp;
extern uint32_t* PrimTagStamp;
extern uint32_t* PrimLightStamp;
extern uint32_t* PrimQueryStamp;
extern PrimSortEntry_t* PrimSortBuffer;
// Visible list of the last camera pass (1-based primitive numbers), and the area primitive
// reference table (filled by the area set-up, released with the primitive data).
extern uint32_t* g_VisiblePrimitives;
extern uint32_t* AreaPrimitiveRefs;

// World models (models named "WorldModel#<n>", built from the primitives whose PrimEntityRef is n;
// the conversion of their geometry is the renderer's, renderer/qelcoreworldmodel.hpp).
// The primitives of reference n in ascending order: their count, and the first `capacity` of them
// written into numbers (which may be null).
int FindWorldModelPrimitives(int reference, int* numbers, int capacity);
// A model has taken the listed primitives over (a count, then the numbers; numbers outside the world
// are skipped): they are hidden and their collision flags become 0xFFFE.
void TakeOverWorldPrimitives(const int* primitives);
// The primitives of reference n are shown again; their collision flags stay.
void RestoreWorldModelPrimitives(int reference);

// ---------------------------------------------------------------------------------------------
// Vertices, vertex references, texture planes

struct VertexNormal_t
{
    int8_t x, y, z;
};

// WorldVertexTable, indexed by vertex number 1..VertexCounter.
extern VVertex3f* VertexPos;
extern int32_t* VertexIdentity;
extern float* VertexU; // texture coordinates times 1024
extern float* VertexV;
extern VertexNormal_t* VertexNormal; // each component times 127, truncated

// Per primitive one run: the vertex count, then that many vertex numbers.
extern uint32_t* VertexRefs;
extern float* VertexRefLightmapU;
extern float* VertexRefLightmapV;

// TexturePlaneTable: U and V axes as signed 16-bit components, the float component times 256.
struct TexturePlane_t
{
    int16_t m_iU[3];
    int16_t m_iV[3];
};
extern TexturePlane_t* TexturePlaneTable;

// ---------------------------------------------------------------------------------------------
// Light sources (the core light table), indexed by light number 1..NumLightSlots

extern VVertex3f* LightSrcPos;
extern int16_t (*LightSrcDir)[3];       // direction, unit vector times 16384
extern int16_t (*LightSrcSpotAxisU)[3]; // axes perpendicular to the direction, times 16384
extern int16_t (*LightSrcSpotAxisV)[3];
extern uint16_t* LightSrcType;         // 1 point, 3 directional, 5 spot, 6 projected, 255 point-like
extern float* LightSrcIntensity;       // never negative
extern float* LightSrcStaticIntensity; // static: the loaded intensity; dynamic: last frame's
extern int32_t* LightSrcRange;         // range (box half size of dynamic lights)
extern VColorRef* LightSrcColor;
extern uint16_t* LightSrcDynamic;        // non-zero for dynamic lights, 0 for lightmapped ones
extern uint8_t* LightSrcModifiable;      // style; non-zero: a static light that may change
extern uint8_t* LightSrcExcluded;        // kept out of the light evaluation at a point
extern uint8_t* LightSrcSpotAngle;       // full cone angle in degrees
extern uint8_t* LightSrcProjectedAngle2; // second cone angle of projected lights
extern BBox_t* LightSrcBox;
extern VVertex3f* LightSrcPrevPos; // previous-frame copies for change detection
extern int16_t (*LightSrcPrevDir)[3];
extern uint8_t* LightSrcPrevType;
extern VColorRef* LightSrcPrevColor;
extern uint32_t* LightSrcChangedFrame;      // frame counter of the last change
extern uint32_t* LightSrcExistChangedFrame; // frame counter of creation or destruction
extern uint32_t* LightSrcInfluenceMaskEntity;
extern uint32_t* LightSrcInfluenceMaskWorld;
extern uint16_t* LightSrcCastShadows; // 2 on the world, 1 on entities
extern uint8_t* LightSrcForceWorldShadows;
extern uint8_t* LightSrcCorona;
extern uint8_t* LightSrcLensFlare;
extern VTextureObjectPtr* LightSrcCoronaTexture;
extern VTextureObjectPtr* LightSrcProjectedTexture;
extern RefCountedPtr<QelCompiledEffect_cl>* LightSrcCustomEffect;
extern RefCountedPtr<QelCompiledEffect_cl>* LightSrcCustomEffect2;
extern uint8_t* LightSrcRecomputeVisibility;
extern uint16_t* LightSrcArea;
extern uint16_t* LightSrcStaticArea;
extern uint16_t* LightSrcCoronaArea;          // the area of the light's corona
extern uint32_t** LightSrcAffectedPrimitives; // static lights: heap list of the primitives reached
extern uint32_t* LightSrcVisibleFrame;
extern uint32_t* LightSrcTagStamp;

// Lists beside the light table.
extern int16_t* ActiveLights;   // 1-based, NumActiveLights entries
extern uint16_t* ChangedLights; // 0-based, NumChangedLights entries
extern uint16_t* Type6Lights;   // 1-based, NumType6Lights entries
extern uint16_t* g_VisibleDynamicLights;
// Visible list of the last camera pass: light numbers from element 1 on, g_iNumVisibleLights of them.
extern uint16_t* g_VisibleLights;
extern uint16_t g_iNumVisibleLights;
extern uint16_t* AreaLightRefs; // eight per light plus one

// ---------------------------------------------------------------------------------------------
// Visibility records

struct VisibilityAreaRecord
{
    uint16_t m_iPlaneCount, m_iFirstPlane;           // planes in VisAreaPlanes (inside: distance >= 0)
    uint16_t m_iPortalCount, m_iFirstPortal;         // portals in VisAreaPortals
    uint16_t m_iAntiPortalCount, m_iFirstAntiPortal; // antiportals in VisAreaPortals
    uint32_t m_iFirstPrimRef, m_iPrimRefCount;       // range in AreaPrimitiveRefs
    BBox_t m_Box;                                    // from the VISAREA record, grown by 1 per side
    uint32_t m_iFrameStamp;                          // g_iVisFrame of the last pass that reached it
    float m_fLastTimeVisible;                        // engine time of the last camera pass reaching it
    uint32_t m_iQueryStamp;                          // last spatial query that handled the area
    AreaSplitTreeNode* m_pSplitTree;                 // none while the primitives are kept flat
    // Per-pass output ranges (first, count), or (head, tail) while a pass builds them.
    uint16_t m_iCoronaFirst, m_iCoronaCount;
    uint16_t m_iDynLightFirst, m_iDynLightCount;
    uint16_t m_iStaticLightFirst, m_iStaticLightCount;
    uint16_t m_iEntityFirst, m_iEntityCount;
    uint16_t m_iFrameFirst, m_iFrameCount; // the fourth per-frame pair
    // Visibility objects assigned to the area (element indices); grows by 512.
    uint32_t* m_piVisObjects;
    uint32_t m_iVisObjectCount;
    uint32_t m_iVisObjectCapacity;
};

struct VisibilityPortalRecord
{
    uint16_t m_iSourceArea, m_iTargetArea;   // target 0xFFFF marks an antiportal
    uint16_t m_iVertexCount, m_iFirstVertex; // in the portal vertex pool
    QelPlane_cl m_Plane;                     // faces the target area
    uint32_t m_iStatus;                      // 0 open, 1 closed (read through the low byte)
    uint32_t m_iFrameStamp;                  // g_iVisFrame of the last pass that tested it
    uint32_t m_iLastVisibleScene;            // scene number of the last visibility
    uint32_t m_iWalkStamp;                   // last sphere walk that tested it
    QelPlane_cl* m_pEdgePlanes;              // one per vertex, built on first use, freed with the table
    char* m_pKey;                            // heap copy of the record's key, or null
};

constexpr uint16_t VISPORTAL_ANTIPORTAL_TARGET = 0xFFFF;

extern VisibilityAreaRecord* VisAreas;
extern uint16_t* OctreeLeafAreaRefs; // 2 x capacity + 1 entries
extern uint16_t* StartAreaList;      // the areas a camera pass starts from, count in element 0
extern QelPlane_cl* VisAreaPlanes;
extern VisibilityPortalRecord* VisAreaPortals;

// Tracking record of the visibility areas that a position is in.
struct VisibilityAreaInfo_t
{
    QelVector_cl m_vPosition;
    int16_t m_iCurrentArea = -1; // result of the last walk; -1 none
    int16_t m_iMoved = 0;
    DynArray_cl<int> m_AreaIDs; // element 0 the count, then the area numbers

    VisibilityAreaInfo_t() : m_AreaIDs(0, 0) {}

    void SetPosition(const QelVector_cl& position) { m_vPosition = position; }
    void GetPosition(QelVector_cl& position) const { position = m_vPosition; }
    // Stores the walk result and, when a list is given, its count and area numbers.
    void SetAreaIDs(short current, const int* list);
    // Writes the last walk result and copies the count and the areas into list (count 0 when none);
    // list must hold the count plus one entries.
    void GetAreaIDs(int& current, int* list) const;
};

// ---------------------------------------------------------------------------------------------
// Patches, patch edges, heightfields, surfaces

extern BezierPatchRecord* BezierPatches;
extern BezierPatchRecord** BezierPatchPointers;
extern BezierPatchEdge* BezierPatchEdges;
extern uint32_t PatchEdgeCapacity; // records in BezierPatchEdges besides element 0
// The edge lookup of RegisterPatchEdge: per bucket its first edge (0 none), chained through the
// edges; the count is a power of two, allocated with the edge table.
extern uint32_t* PatchEdgeBuckets;
extern uint32_t PatchEdgeBucketCount;
// The patch display cache of the tessellation: 1-based patch numbers, the count in element 0, a free
// slot 0; allocated with the patch table, as many entries as patches.
extern uint32_t* PatchDisplayCacheList;

// The heightfield table, 1-based (element 0 is no heightfield).
extern HeightfieldRecord* Heightfields;

// Patch records are created and freed by tables/qelcorebezierpatches.hpp, heightfield records by
// tables/qelcoreheightfields.hpp.

// World surfaces 1..SurfaceCounter (element 0 is no surface).
extern QelSurface_cl* WorldSurfaces;

// ---------------------------------------------------------------------------------------------
// Fill counters (reset by the core's start and stop)

extern uint32_t NumOfWorldPolys;
extern uint32_t VertexCounter;
extern uint32_t TexturePlaneCounter;
extern uint32_t VertexRefCounter; // next free entry of VertexRefs
extern uint32_t SurfaceCounter;
extern uint32_t HeightmapCounter;
extern uint32_t NumLightSlots;
extern uint32_t NumActiveLights;
extern uint32_t NumChangedLights;
extern uint32_t NumType6Lights;
extern uint32_t PatchCounter;
extern uint32_t PatchEdgeCounter;
extern uint32_t HeightfieldCount;
extern uint32_t VisAreaCounter;
extern uint32_t VisAreaPlaneCounter;
extern uint32_t VisAreaPortalCounter;
extern uint32_t PortalVertexCounter;
extern uint32_t AreaPrimitiveRefCounter;
extern uint32_t OctreeNodeCounter;
extern uint32_t NumVisiblePrimitives;
extern uint32_t NumVisibleObjects;

// Sets every fill counter to 0.
void ResetWorldCounters();

// ---------------------------------------------------------------------------------------------
// Allocation and release

// Sizes and allocates every table from WorldTableCounts; false after a fatal error (missing or
// oversized counts, no memory).
bool AllocateWorldTables();
// Releases every table allocated here and empties the pointers; freeing twice is harmless.
void FreeWorldTables();

// One allocate and one free operation per table, each taking the record capacity n (count + 16);
// nothing happens for n = 0.
bool AllocatePrimitiveData(uint32_t n);
bool AllocatePatches(uint32_t n);
bool AllocatePatchEdges(uint32_t n);
bool AllocateHeightfields(uint32_t n);
bool AllocateTexturePlanes(uint32_t n);
bool AllocateVisAreas(uint32_t n);
bool AllocateVisAreaPlanes(uint32_t n);
bool AllocateVisAreaPortals(uint32_t n);
bool AllocateLights(uint32_t n);
bool AllocateWorldVertices(uint32_t n);
bool AllocateVertexReferences(uint32_t n);
void FreePrimitiveData();
void FreePatches();
void FreePatchEdges();
void FreeHeightfields();
void FreeTexturePlanes();
void FreeVisAreas();
void FreeVisAreaPlanes();
void FreeVisAreaPortals();
void FreeLights();
void FreeWorldVertices();
void FreeVertexReferences();

// Grows the patch-edge table to n + 1 records, keeping the used ones; n = 0 frees it.
bool ResizePatchEdges(uint32_t n);

// Capacities (records besides element 0) of the allocated tables, 0 when a table is not allocated.
uint32_t GetPrimitiveCapacity();
uint32_t GetVertexCapacity();
uint32_t GetVertexRefCapacity();
uint32_t GetTexturePlaneCapacity();
uint32_t GetLightCapacity();
uint32_t GetVisAreaCapacity();
uint32_t GetVisAreaPlaneCapacity();
uint32_t GetPortalCapacity();
uint32_t GetPatchCapacity();
uint32_t GetHeightfieldCapacity();

// The renderer's limits that the core reads (set by QelRenderer_cl::SetGlobalMaxSizes).
extern uint32_t g_iMaxExtraLights;     // extra light slots, 200
extern uint32_t g_iMaxPolygonChunks;   // 512
extern uint32_t g_iMaxSurfaces;        // 512
extern bool g_bBumpmapCompression;     // bump maps may be compressed
extern bool g_bForceFixedStepHFTessel; // every heightfield tessellates in fixed steps

// Reports "Quelta Core: Allocated %i kB of memory for %s" with the bytes WorldAllocatedBytes rose
// by since bytesBefore.
void ReportWorldTableAllocation(uint64_t bytesBefore, const char* displayName);

// A zero-filled block of `bytes` from the debug allocator for a table, counted in WorldAllocatedBytes;
// null after the fatal error `failure`.
void* AllocWorldTableBlock(uint64_t bytes, const char* failure = "Could not kMemAlloc dynamic world array");

// `elements` zeroed elements of a plain array in one table block; false after the fatal error.
template <class T>
bool AllocWorldArray(T*& array, uint64_t elements)
{
    void* block = AllocWorldTableBlock(uint64_t(sizeof(T)) * elements);
    if (!block)
        return false;
    array = static_cast<T*>(block);
    return true;
}

// Releases an AllocWorldArray block and empties the pointer.
template <class T>
void FreeWorldArray(T*& array)
{
    KestoDealloc_dbg(array);
    array = nullptr;
}

// `elements` constructed objects in one table block; false after the fatal error.
template <class T>
bool AllocWorldObjectArray(T*& array, uint64_t elements)
{
    void* block =
        AllocWorldTableBlock(uint64_t(sizeof(T)) * elements, "Could not allocate(new) dynamic world array");
    if (!block)
        return false;
    array = static_cast<T*>(block);
    for (uint64_t i = 0; i < elements; ++i)
        new (&array[i]) T();
    return true;
}

// Destroys the objects of an AllocWorldObjectArray block, releases it and empties the pointer.
template <class T>
void FreeWorldObjectArray(T*& array, uint64_t elements)
{
    if (array)
    {
        for (uint64_t i = 0; i < elements; ++i)
            array[i].~T();
        KestoDealloc_dbg(array);
    }
    array = nullptr;
}
