// Serves the world load and the world's teardown: the world tables.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapitextureanim.hpp>

#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <cstring>
#include <new>

// Holds the world's data as parallel arrays, in which one index selects the same primitive, light
// or vertex across its group, and sizes them from the counts in this array. The derived sums must
// be in place before AllocateWorldTables runs; it completes, checks and pads the counts, then
// calls one allocator per group. Records are numbered from 1, so tables generally get one element
// more than their capacity. Each group has a free function, which its allocator also calls first.
// Capacities describe the allocated room, while the separate fill counters are cleared by
// ResetWorldCounters.
uint32_t WorldTableCounts[WTC_COUNT] = {};
// A running total that grows with each block from AllocWorldTableBlock. FreeWorldArray subtracts
// nothing, so use differences between two readings, as ReportWorldTableAllocation does, and not
// the value itself.
uint64_t WorldAllocatedBytes = 0;
// A general ceiling for counts stated by a world, 16777216 by default. CheckCountLimits takes the
// smaller of this and the field's own limit, but allows 16 times as much for vertex references.
uint32_t g_iWorldCountLimit = 1u << 24;

// Light slots reserved on top of the world's own lights; AllocateWorldTables adds them after the
// limits are checked.
uint32_t g_iMaxExtraLights = 200;
uint32_t g_iMaxPolygonChunks = 512;
uint32_t g_iMaxSurfaces = 512;
bool g_bBumpmapCompression = false;
bool g_bForceFixedStepHFTessel = false;

// Primitives
int16_t* PrimType = nullptr;
uint8_t* PrimListKind = nullptr;
int16_t* PrimSurface = nullptr;
BBox_t* PrimBox = nullptr;
BoundingSphere_t* PrimSphere = nullptr;
QelPlane_cl* PrimPlane = nullptr;
uint32_t* PrimFirstVertexRef = nullptr;
int16_t* PrimTexturePlane = nullptr;
float* PrimTexOffsetU = nullptr;
float* PrimTexOffsetV = nullptr;
uint16_t* PrimCollisionFlags = nullptr;
uint16_t* PrimLightInfluenceMask = nullptr;
uint16_t* PrimTranslucency = nullptr;
uint8_t* PrimLit = nullptr;
uint8_t* PrimCullMode = nullptr;
uint8_t* PrimVisible = nullptr;
uint8_t* PrimDynamic = nullptr;
uint8_t* PrimShaderFlags = nullptr;
int32_t* PrimFarClipDistance = nullptr;
// The array owns its strings: FreePrimitiveData releases each one with WorldFreeString before the
// array itself goes.
char** PrimKey = nullptr;
uint16_t* PrimEntityRef = nullptr;
uint16_t* PrimVisArea = nullptr;
int16_t* PrimPatchIndex = nullptr;
int16_t* PrimLightmapPage = nullptr;
PrimShadowMapInfo* PrimShadowMapInfos = nullptr;
uint32_t* PrimChunk = nullptr;
uint32_t* PrimChunkSlot = nullptr;
// Smart pointers, so this array goes through the Objects form of the walk, which constructs and
// destroys its elements. Treated as a plain array, its references would not be released.
RefCountedPtr<QelCompiledEffect_cl>* PrimShaderList = nullptr;
RefCountedPtr<QelTextureAnimInstance_cl>* PrimTextureAnim = nullptr;
ManagedResourcePtr<VManagedResource>* PrimCollisionMesh = nullptr;
uint32_t* PrimVisStamp = nullptr;
uint32_t* PrimRenderStamp = nullptr;
uint32_t* PrimTagStamp = nullptr;
uint32_t* PrimLightStamp = nullptr;
uint32_t* PrimQueryStamp = nullptr;
PrimSortEntry_t* PrimSortBuffer = nullptr;
uint32_t* g_VisiblePrimitives = nullptr;
// Not part of WalkPrimitiveArrays, because its length does not follow from the primitive count.
// FreePrimitiveData releases it separately.
uint32_t* AreaPrimitiveRefs = nullptr;

// Vertices, vertex references, texture planes
VVertex3f* VertexPos = nullptr;
int32_t* VertexIdentity = nullptr;
float* VertexU = nullptr;
float* VertexV = nullptr;
VertexNormal_t* VertexNormal = nullptr;
uint32_t* VertexRefs = nullptr;
// Runs parallel to VertexRefs and has the same length, so one reference index serves the vertex
// number and both lightmap coordinates.
float* VertexRefLightmapU = nullptr;
float* VertexRefLightmapV = nullptr;
TexturePlane_t* TexturePlaneTable = nullptr;

// Lights
VVertex3f* LightSrcPos = nullptr;
int16_t (*LightSrcDir)[3] = nullptr;
int16_t (*LightSrcSpotAxisU)[3] = nullptr;
int16_t (*LightSrcSpotAxisV)[3] = nullptr;
uint16_t* LightSrcType = nullptr;
float* LightSrcIntensity = nullptr;
float* LightSrcStaticIntensity = nullptr;
int32_t* LightSrcRange = nullptr;
VColorRef* LightSrcColor = nullptr;
uint16_t* LightSrcDynamic = nullptr;
uint8_t* LightSrcModifiable = nullptr;
uint8_t* LightSrcExcluded = nullptr;
uint8_t* LightSrcSpotAngle = nullptr;
uint8_t* LightSrcProjectedAngle2 = nullptr;
BBox_t* LightSrcBox = nullptr;
VVertex3f* LightSrcPrevPos = nullptr;
int16_t (*LightSrcPrevDir)[3] = nullptr;
uint8_t* LightSrcPrevType = nullptr;
VColorRef* LightSrcPrevColor = nullptr;
uint32_t* LightSrcChangedFrame = nullptr;
uint32_t* LightSrcExistChangedFrame = nullptr;
uint32_t* LightSrcInfluenceMaskEntity = nullptr;
uint32_t* LightSrcInfluenceMaskWorld = nullptr;
uint16_t* LightSrcCastShadows = nullptr;
uint8_t* LightSrcForceWorldShadows = nullptr;
uint8_t* LightSrcCorona = nullptr;
uint8_t* LightSrcLensFlare = nullptr;
VTextureObjectPtr* LightSrcCoronaTexture = nullptr;
VTextureObjectPtr* LightSrcProjectedTexture = nullptr;
RefCountedPtr<QelCompiledEffect_cl>* LightSrcCustomEffect = nullptr;
RefCountedPtr<QelCompiledEffect_cl>* LightSrcCustomEffect2 = nullptr;
uint8_t* LightSrcRecomputeVisibility = nullptr;
uint16_t* LightSrcArea = nullptr;
uint16_t* LightSrcStaticArea = nullptr;
uint16_t* LightSrcCoronaArea = nullptr;
uint32_t** LightSrcAffectedPrimitives = nullptr;
uint32_t* LightSrcVisibleFrame = nullptr;
uint32_t* LightSrcTagStamp = nullptr;
int16_t* ActiveLights = nullptr;
uint16_t* ChangedLights = nullptr;
uint16_t* Type6Lights = nullptr;
uint16_t* g_VisibleDynamicLights = nullptr;
uint16_t* g_VisibleLights = nullptr;
uint16_t g_iNumVisibleLights = 0;
// Has room for eight entries per light plus one, unlike the arrays that hold one element per
// light.
uint16_t* AreaLightRefs = nullptr;

// Visibility
VisibilityAreaRecord* VisAreas = nullptr;
uint16_t* OctreeLeafAreaRefs = nullptr;
uint16_t* StartAreaList = nullptr;
QelPlane_cl* VisAreaPlanes = nullptr;
VisibilityPortalRecord* VisAreaPortals = nullptr;

// Patches and surfaces
BezierPatchRecord* BezierPatches = nullptr;
BezierPatchRecord** BezierPatchPointers = nullptr;
BezierPatchEdge* BezierPatchEdges = nullptr;
// Set by both AllocatePatchEdges and ResizePatchEdges, whereas the bucket count below changes only
// on allocation and release.
uint32_t PatchEdgeCapacity = 0;
uint32_t* PatchEdgeBuckets = nullptr;
uint32_t PatchEdgeBucketCount = 0;
uint32_t* PatchDisplayCacheList = nullptr;
QelSurface_cl* WorldSurfaces = nullptr;

// Fill counters
uint32_t NumOfWorldPolys = 0;
uint32_t VertexCounter = 0;
uint32_t TexturePlaneCounter = 0;
uint32_t VertexRefCounter = 0;
uint32_t SurfaceCounter = 0;
uint32_t HeightmapCounter = 0;
uint32_t NumLightSlots = 0;
uint32_t NumActiveLights = 0;
uint32_t NumChangedLights = 0;
uint32_t NumType6Lights = 0;
uint32_t PatchCounter = 0;
uint32_t PatchEdgeCounter = 0;
uint32_t HeightfieldCounter = 0;
uint32_t VisAreaCounter = 0;
uint32_t VisAreaPlaneCounter = 0;
uint32_t VisAreaPortalCounter = 0;
uint32_t PortalVertexCounter = 0;
uint32_t AreaPrimitiveRefCounter = 0;
uint32_t OctreeNodeCounter = 0;
uint32_t NumVisiblePrimitives = 0;
uint32_t NumVisibleObjects = 0;

namespace
{
// Records of each allocated table besides element 0.
uint32_t g_iPrimitiveCapacity = 0;
uint32_t g_iPatchCapacity = 0;
uint32_t g_iTexturePlaneCapacity = 0;
uint32_t g_iVisAreaCapacity = 0;
uint32_t g_iVisAreaPlaneCapacity = 0;
uint32_t g_iPortalCapacity = 0;
uint32_t g_iLightCapacity = 0;
uint32_t g_iVertexCapacity = 0;
uint32_t g_iVertexRefCapacity = 0;

const char* const kOldFormatWarning =
    "Old K3D format! Map may cause system crashes or other problems and will be inefficient!";

// Allocates `elements` zeroed elements of a plain array.
template <class T>
bool AllocWorldArray(T*& array, uint64_t elements)
{
    // The size is worked out in 64 bits, so a large element count cannot wrap to a small block on
    // the way to the allocator. The pointer is assigned only on success; whatever it held before
    // must already be released.
    void* block = AllocWorldTableBlock(uint64_t(sizeof(T)) * elements);
    if (!block)
        return false;
    array = static_cast<T*>(block);
    return true;
}

template <class T>
void FreeWorldArray(T*& array)
{
    // Runs no destructors, so it suits only plain element types. Clearing the pointer lets the
    // null tests in the free functions tell whether a table exists.
    KestoDealloc_dbg(array);
    array = nullptr;
}

// Count limits: the world file's limit and the widths of the fields that carry record numbers.
struct CountLimit
{
    // The key serves the error message alone; the entry selects the count to test. A count of
    // 40000 lights is reported as "[NUMLIGHTS=40000] (at most 32000)".
    WorldTableCount_e m_eEntry;
    const char* m_szKey;
    uint32_t m_iFieldLimit;
};

// Limits below the full 32 bits keep record numbers within 16-bit fields, with room for later
// padding. For lights, 32000 plus 200 extra slots plus 16 spare records gives 32216, which still
// fits the signed 16-bit entries of ActiveLights.
const CountLimit kCountLimits[] = {
    {WTC_POLYGONS, "[NUMPOLYGONS=", 0xFFFFFFFFu},
    {WTC_PATCHES, "[NUMPATCHES=", 32767},           // patch numbers are 16-bit
    {WTC_HEIGHTFIELDS, "[NUMHEIGHTFIELDS=", 32767}, // heightfield numbers are 16-bit
    {WTC_TRILISTS, "[NUMTRILISTS=", 0xFFFFFFFFu},
    {WTC_TEXTUREPLANES, "[NUMTEXTUREPLANES=", 32767},
    {WTC_VISAREAS, "[NUMVISAREAS=", 65000},
    {WTC_VISAREAPLANES, "[NUMVISAREAPLANES=", 65000},
    {WTC_VISPORTALS, "[NUMVISAREAPORTALS=", 65000},
    {WTC_VISANTIPORTALS, "[NUMVISAREAANTIPORTALS=", 65000},
    {WTC_LIGHTS, "[NUMLIGHTS=", 32000},
    {WTC_SURFACES, "[NUMSURFACES=", 32767}, // surface numbers are 16-bit
    {WTC_VERTICES, "[NUMVERTICES=", 0xFFFFFFFFu},
    {WTC_VERTEXREFS, "[NUMVERTEXREFS=", 0xFFFFFFFFu},
};

bool CheckCountLimits()
{
    for (const CountLimit& limit : kCountLimits)
    {
        // With the default ceiling of 16777216, polygons are held to that number and patches to
        // 32767. Vertex references get 268435456 instead; the test against 0x0FFFFFFF keeps the
        // multiplication by 16 from wrapping when the ceiling is raised.
        uint32_t bound = limit.m_iFieldLimit < g_iWorldCountLimit ? limit.m_iFieldLimit : g_iWorldCountLimit;
        // Vertex references run several per primitive.
        if (limit.m_eEntry == WTC_VERTEXREFS)
            bound = g_iWorldCountLimit > 0x0FFFFFFFu ? 0xFFFFFFFFu : g_iWorldCountLimit * 16;
        uint32_t value = WorldTableCounts[limit.m_eEntry];
        if (value > bound)
        {
            Quelta::Error.FatalError("Invalid world table count %s%u] (at most %u).", limit.m_szKey, value,
                                     bound);
            return false;
        }
    }
    // Portals and antiportals share one table, so their sum needs its own test: 40000 and 30000
    // each pass the loop above but together exceed 65000. The sum is formed in 64 bits.
    if (uint64_t(WorldTableCounts[WTC_VISPORTALS]) + WorldTableCounts[WTC_VISANTIPORTALS] > 65000)
    {
        Quelta::Error.FatalError("Invalid world table count: %u portals and antiportals (at most 65000).",
                                 WorldTableCounts[WTC_VISPORTALS] + WorldTableCounts[WTC_VISANTIPORTALS]);
        return false;
    }
    return true;
}
} // namespace

void* AllocWorldTableBlock(uint64_t bytes, const char* failure)
{
    // Where size_t has 32 bits, the cast would cut a larger size down and yield a block that is
    // too small. Such a request is treated as a failed allocation instead.
    void* block = bytes <= SIZE_MAX ? KestoAlloc_dbg(size_t(bytes), __FILE__, __LINE__) : nullptr;
    if (!block)
    {
        // The text is passed as an argument, not as the format, so a percent sign in it is printed
        // as it stands.
        Quelta::Error.FatalError("%s", failure);
        return nullptr;
    }
    // Zeroing is part of the contract: the plain tables have no constructors, and the free
    // functions walk unused records as well, expecting null pointers in them.
    std::memset(block, 0, size_t(bytes));
    WorldAllocatedBytes += bytes;
    return block;
}

void ReportWorldTableAllocation(uint64_t bytesBefore, const char* displayName)
{
    // The shift divides by 1024 and rounds down, so 5000 bytes are reported as 4 kB. The caller
    // must read the total before its first allocation.
    Quelta::Error.SystemMessage("Quelta Core: Allocated %i kB of memory for %s",
                                int((WorldAllocatedBytes - bytesBefore) >> 10), displayName);
}

void RecomputeDerivedWorldCounts()
{
    // For example, 900 polygons, 10 patches, 2 heightfields and 5 triangle lists make 917
    // primitives. The sums do not follow later changes to their parts, so call this again after
    // changing one.
    WorldTableCounts[WTC_PRIMITIVES] = WorldTableCounts[WTC_POLYGONS] + WorldTableCounts[WTC_PATCHES] +
                                       WorldTableCounts[WTC_HEIGHTFIELDS] + WorldTableCounts[WTC_TRILISTS];
    WorldTableCounts[WTC_ALLPORTALS] =
        WorldTableCounts[WTC_VISPORTALS] + WorldTableCounts[WTC_VISANTIPORTALS];
}

void ResetWorldCounters()
{
    // Clears how far the tables are filled, but not their contents, capacities or the world's
    // counts. The free functions mostly leave these counters alone, so a teardown needs this call
    // as well.
    NumOfWorldPolys = 0;
    VertexCounter = 0;
    TexturePlaneCounter = 0;
    VertexRefCounter = 0;
    SurfaceCounter = 0;
    HeightmapCounter = 0;
    NumLightSlots = 0;
    NumActiveLights = 0;
    NumChangedLights = 0;
    NumType6Lights = 0;
    PatchCounter = 0;
    PatchEdgeCounter = 0;
    HeightfieldCounter = 0;
    VisAreaCounter = 0;
    VisAreaPlaneCounter = 0;
    VisAreaPortalCounter = 0;
    PortalVertexCounter = 0;
    AreaPrimitiveRefCounter = 0;
    OctreeNodeCounter = 0;
    NumVisiblePrimitives = 0;
    NumVisibleObjects = 0;
    g_iNumVisibleLights = 0;
}

uint32_t GetPrimitiveCapacity()
{
    // As with the getters below, this is the usable highest number, not the element count, which
    // is one larger for element 0. It is not the world's stated count either, since allocation
    // adds spare records.
    return g_iPrimitiveCapacity;
}
uint32_t GetVertexCapacity()
{
    return g_iVertexCapacity;
}
uint32_t GetVertexRefCapacity()
{
    return g_iVertexRefCapacity;
}
uint32_t GetTexturePlaneCapacity()
{
    return g_iTexturePlaneCapacity;
}
uint32_t GetLightCapacity()
{
    return g_iLightCapacity;
}
uint32_t GetVisAreaCapacity()
{
    return g_iVisAreaCapacity;
}
uint32_t GetVisAreaPlaneCapacity()
{
    return g_iVisAreaPlaneCapacity;
}
uint32_t GetPortalCapacity()
{
    return g_iPortalCapacity;
}
uint32_t GetPatchCapacity()
{
    return g_iPatchCapacity;
}

bool AllocateWorldTables()
{
    // The changes below are written into WorldTableCounts itself, so later readers see the padded
    // values. Running this twice on the same counts would add the padding twice.
    uint32_t* counts = WorldTableCounts;
    if (counts[WTC_TRILISTS] == WORLD_COUNT_MISSING)
    {
        Quelta::Error.Warning("%s", kOldFormatWarning);
        // This has to come before the vertex reference estimate, which multiplies the triangle
        // list count by 2048.
        counts[WTC_TRILISTS] = 0;
        counts[WTC_PRIMITIVES] += 2;
    }
    if (counts[WTC_VERTEXREFS] == WORLD_COUNT_MISSING)
    {
        Quelta::Error.Warning("%s", kOldFormatWarning);
        // A generous guess by kind of record: 2 patches, 1 heightfield and 1000 primitives without
        // triangle lists give 32 + 8 + 8000 = 8040. It is summed in 64 bits and capped, and then
        // has to pass CheckCountLimits like a stated count.
        uint64_t estimate = 16ull * counts[WTC_PATCHES] + 8ull * counts[WTC_HEIGHTFIELDS] +
                            8ull * counts[WTC_PRIMITIVES] + 2048ull * counts[WTC_TRILISTS];
        counts[WTC_VERTEXREFS] = estimate > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(estimate);
    }
    // A count still missing here is fatal; tested before the light slots are added, which would
    // otherwise hide a missing light count.
    for (int i = 0; i < WTC_COUNT; ++i)
    {
        if (counts[i] == WORLD_COUNT_MISSING)
        {
            Quelta::Error.FatalError("Insufficient world array dimension information specified.");
            return false;
        }
    }
    if (!CheckCountLimits())
        return false;

    // Padding comes after the limit check, so a world at its limit still loads: 32000 lights pass
    // and become 32200 here.
    counts[WTC_VERTEXREFS] += counts[WTC_PRIMITIVES];
    counts[WTC_LIGHTS] += g_iMaxExtraLights;
    // A world without visibility areas still gets one, so the area count read later is never zero.
    if (counts[WTC_VISAREAS] == 0)
        counts[WTC_VISAREAS] = 1;

    // The chain stops at the first failure and returns false; groups already allocated stay in
    // place. The 16 spare records exist only in the capacities, not in the counts. Four edges are
    // planned per patch, so 100 patches give an edge capacity of 416.
    return AllocateSurfaces(counts[WTC_SURFACES]) && AllocatePrimitiveData(counts[WTC_PRIMITIVES] + 16) &&
           AllocatePatches(counts[WTC_PATCHES] + 16) && AllocatePatchEdges(4 * counts[WTC_PATCHES] + 16) &&
           AllocateHeightfields(counts[WTC_HEIGHTFIELDS] + 16) &&
           AllocateTexturePlanes(counts[WTC_TEXTUREPLANES] + 16) &&
           AllocateVisAreas(counts[WTC_VISAREAS] + 16) &&
           AllocateVisAreaPlanes(counts[WTC_VISAREAPLANES] + 16) &&
           AllocateVisAreaPortals(counts[WTC_ALLPORTALS] + 16) && AllocateLights(counts[WTC_LIGHTS] + 16) &&
           AllocateWorldVertices(counts[WTC_VERTICES] + 16) &&
           AllocateVertexReferences(counts[WTC_VERTEXREFS] + 16);
}

void FreeWorldTables()
{
    // Each call also works on a group that was never allocated or only partly so, since a failed
    // load can leave later groups empty. Capacities return to zero along with the arrays.
    FreePrimitiveData();
    FreePatches();
    FreePatchEdges();
    FreeHeightfields();
    FreeTexturePlanes();
    FreeVisAreas();
    FreeVisAreaPlanes();
    FreeVisAreaPortals();
    FreeLights();
    FreeWorldVertices();
    FreeVertexReferences();
}

namespace
{
// The two walks over a group of tables: one allocates every array with its element count, the other
// releases it. Object arrays (smart pointers) are constructed and destroyed element by element.
struct ArrayAllocator
{
    template <class T>
    bool operator()(T*& array, uint64_t elements) const
    {
        // The result matters: false ends the && chain of the walk, so no further arrays are
        // requested after a failure.
        return AllocWorldArray(array, elements);
    }
    template <class T>
    bool Objects(T*& array, uint64_t elements) const
    {
        return AllocWorldObjectArray(array, elements);
    }
};

struct ArrayReleaser
{
    template <class T>
    bool operator()(T*& array, uint64_t) const
    {
        // The element count is not needed for plain memory. Returning true without exception keeps
        // the && chain going, so the release reaches the last array.
        FreeWorldArray(array);
        return true;
    }
    template <class T>
    bool Objects(T*& array, uint64_t elements) const
    {
        // The count must be the one used at allocation, because it tells how many elements to
        // destroy. The free functions therefore reset their capacity only after the walk.
        FreeWorldObjectArray(array, elements);
        return true;
    }
};

// Every per-primitive array for n records, in one list for both walks; stops at the first failure.
template <class Walk>
bool WalkPrimitiveArrays(const Walk& walk, uint32_t n)
{
    // Widened before adding 1 for element 0; in 32 bits the largest n would wrap to zero elements.
    const uint64_t e = uint64_t(n) + 1;
    // A new per-primitive array belongs in this chain, which gets it both allocated and released.
    // Smart pointers and other types with constructors need walk.Objects; plain data uses walk.
    return walk(PrimType, e) && walk(PrimListKind, e) && walk(PrimSurface, e) && walk(PrimBox, e) &&
           walk(PrimSphere, e) && walk(PrimPlane, e) && walk(PrimFirstVertexRef, e) &&
           walk(PrimTexturePlane, e) && walk(PrimTexOffsetU, e) && walk(PrimTexOffsetV, e) &&
           walk(PrimCollisionFlags, e) && walk(PrimLightInfluenceMask, e) && walk(PrimTranslucency, e) &&
           walk(PrimLit, e) && walk(PrimCullMode, e) && walk(PrimVisible, e) && walk(PrimDynamic, e) &&
           walk(PrimShaderFlags, e) && walk(PrimFarClipDistance, e) && walk(PrimKey, e) &&
           walk(PrimEntityRef, e) && walk(PrimVisArea, e) && walk(PrimPatchIndex, e) &&
           walk(PrimLightmapPage, e) && walk.Objects(PrimShadowMapInfos, e) && walk(PrimChunk, e) &&
           walk(PrimChunkSlot, e) && walk.Objects(PrimShaderList, e) && walk.Objects(PrimTextureAnim, e) &&
           walk(PrimVisStamp, e) && walk(PrimRenderStamp, e) && walk(PrimTagStamp, e) &&
           walk(PrimLightStamp, e) && walk(PrimQueryStamp, e) && walk(PrimSortBuffer, e) &&
           walk(g_VisiblePrimitives, e) && walk.Objects(PrimCollisionMesh, e);
}

// Every per-light array for n records, as WalkPrimitiveArrays.
template <class Walk>
bool WalkLightArrays(const Walk& walk, uint32_t n)
{
    const uint64_t e = uint64_t(n) + 1;
    // Two arrays depart from the common size: ChangedLights has exactly n elements, without the
    // extra one, and AreaLightRefs has 8 * n + 1. For a capacity of 216 that makes 216 and 1729,
    // against 217 for the others.
    return walk(LightSrcPos, e) && walk(LightSrcDir, e) && walk(LightSrcSpotAxisU, e) &&
           walk(LightSrcSpotAxisV, e) && walk(LightSrcType, e) && walk(LightSrcIntensity, e) &&
           walk(LightSrcStaticIntensity, e) && walk(LightSrcRange, e) && walk(LightSrcColor, e) &&
           walk(LightSrcDynamic, e) && walk(LightSrcModifiable, e) && walk(LightSrcExcluded, e) &&
           walk(LightSrcSpotAngle, e) && walk(LightSrcProjectedAngle2, e) && walk(LightSrcBox, e) &&
           walk(LightSrcPrevPos, e) && walk(LightSrcPrevDir, e) && walk(LightSrcPrevType, e) &&
           walk(LightSrcPrevColor, e) && walk(LightSrcChangedFrame, e) &&
           walk(LightSrcExistChangedFrame, e) && walk(LightSrcInfluenceMaskEntity, e) &&
           walk(LightSrcInfluenceMaskWorld, e) && walk(LightSrcCastShadows, e) &&
           walk(LightSrcForceWorldShadows, e) && walk(LightSrcCorona, e) && walk(LightSrcLensFlare, e) &&
           walk.Objects(LightSrcCoronaTexture, e) && walk.Objects(LightSrcProjectedTexture, e) &&
           walk.Objects(LightSrcCustomEffect, e) && walk.Objects(LightSrcCustomEffect2, e) &&
           walk(LightSrcRecomputeVisibility, e) && walk(LightSrcArea, e) && walk(LightSrcStaticArea, e) &&
           walk(LightSrcCoronaArea, e) && walk(LightSrcAffectedPrimitives, e) &&
           walk(LightSrcVisibleFrame, e) && walk(LightSrcTagStamp, e) && walk(ActiveLights, e) &&
           walk(ChangedLights, uint64_t(n)) && walk(Type6Lights, e) && walk(g_VisibleDynamicLights, e) &&
           walk(g_VisibleLights, e) && walk(AreaLightRefs, 8 * uint64_t(n) + 1);
}
} // namespace

bool AllocatePrimitiveData(uint32_t n)
{
    // Releasing first means the walk starts from null pointers, so no old block is lost when its
    // pointer is overwritten. An n of zero therefore simply empties the group and counts as
    // success.
    FreePrimitiveData();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    if (!WalkPrimitiveArrays(ArrayAllocator(), n))
        return false;
    // Set only after the whole walk succeeded, so a nonzero capacity means that every array of the
    // group is there.
    g_iPrimitiveCapacity = n;
    ReportWorldTableAllocation(before, "primitive data");
    return true;
}

void FreePrimitiveData()
{
    // The strings must go while the pointer array still exists. The loop includes element 0 and
    // unused records, whose entries are null from the zeroing; the 64-bit index keeps it finite
    // even at the largest capacity.
    if (PrimKey)
        for (uint64_t i = 0; i <= g_iPrimitiveCapacity; ++i)
            WorldFreeString(PrimKey[i]);
    WalkPrimitiveArrays(ArrayReleaser(), g_iPrimitiveCapacity);
    FreeWorldArray(AreaPrimitiveRefs);
    g_iPrimitiveCapacity = 0;
}

bool AllocatePatches(uint32_t n)
{
    FreePatches();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    // On failure the arrays already made keep their pointers, and the next FreePatches releases
    // them. The capacity is still zero then, so no patch records are visited.
    if (!AllocWorldArray(BezierPatches, uint64_t(n) + 1) ||
        !AllocWorldArray(BezierPatchPointers, uint64_t(n) + 1) ||
        !AllocWorldArray(PatchDisplayCacheList, uint64_t(n) + 1))
        return false;
    g_iPatchCapacity = n;
    ReportWorldTableAllocation(before, "Patches");
    return true;
}

void FreePatches()
{
    // Each patch is released through its number while the record table still stands. Patch numbers
    // start at 1, so element 0 is skipped.
    if (BezierPatches)
        for (uint32_t patch = 1; patch <= g_iPatchCapacity; ++patch)
            FreeBezierPatch(int(patch));
    FreeWorldArray(BezierPatches);
    FreeWorldArray(BezierPatchPointers);
    FreeWorldArray(PatchDisplayCacheList);
    g_iPatchCapacity = 0;
}

bool AllocatePatchEdges(uint32_t n)
{
    FreePatchEdges();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    // The lookup buckets: a power of two at least the capacity; a resize keeps them, since edge
    // numbers stay.
    uint32_t buckets = 16;
    // For a capacity of 416 the count doubles from 16 up to 512. The second condition stops at the
    // highest power of two in 32 bits, where another shift would give zero and the loop would not
    // end.
    while (buckets < n && buckets < 0x80000000u)
        buckets <<= 1;
    if (!AllocWorldArray(BezierPatchEdges, uint64_t(n) + 1) || !AllocWorldArray(PatchEdgeBuckets, buckets))
        return false;
    PatchEdgeCapacity = n;
    PatchEdgeBucketCount = buckets;
    ReportWorldTableAllocation(before, "Patch Edges");
    return true;
}

void FreePatchEdges()
{
    // Edges and buckets are dropped together, because the buckets refer to edges by number and
    // would be meaningless without the table.
    FreeWorldArray(BezierPatchEdges);
    FreeWorldArray(PatchEdgeBuckets);
    PatchEdgeCapacity = 0;
    PatchEdgeBucketCount = 0;
}

bool ResizePatchEdges(uint32_t n)
{
    if (n == 0)
    {
        FreePatchEdges();
        return true;
    }
    BezierPatchEdge* edges = nullptr;
    // The new table is built beside the old one, so when memory runs out the existing edges remain
    // usable.
    if (!AllocWorldArray(edges, uint64_t(n) + 1))
        return false;
    // Shrinking is allowed only while the new capacity stays above the number of edges in use.
    // With 100 edges, 101 is accepted and 100 is refused; the new block is then given back and the
    // old table kept.
    if (PatchEdgeCounter >= n)
    {
        FreeWorldArray(edges);
        Quelta::Error.FatalError(
            "Tried to resize dynamic world array to invalid value! in line %i of file %s", __LINE__,
            "engine/core/src/qelcorevisibility"); // the name this message gives, not the build path
        return false;
    }
    // Copies element 0 and the edges in use; the rest of the new table stays zero from its
    // allocation. The elements are moved as raw bytes, so BezierPatchEdge has to remain a plain
    // type.
    if (BezierPatchEdges)
        std::memcpy(edges, BezierPatchEdges, sizeof(BezierPatchEdge) * (size_t(PatchEdgeCounter) + 1));
    FreeWorldArray(BezierPatchEdges);
    // The old block has been released by now, so pointers to single edges taken before the resize
    // are no longer valid; edge numbers still are.
    BezierPatchEdges = edges;
    PatchEdgeCapacity = n;
    Quelta::Error.SystemMessage("Quelta Core: Resized memory for %s to  %i kB.", "Patch Edges",
                                int((sizeof(BezierPatchEdge) * (uint64_t(n) + 1)) >> 10));
    return true;
}

bool AllocateTexturePlanes(uint32_t n)
{
    FreeTexturePlanes();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    if (!AllocWorldArray(TexturePlaneTable, uint64_t(n) + 1))
        return false;
    g_iTexturePlaneCapacity = n;
    ReportWorldTableAllocation(before, "Texture Planes");
    return true;
}

void FreeTexturePlanes()
{
    FreeWorldArray(TexturePlaneTable);
    g_iTexturePlaneCapacity = 0;
}

bool AllocateVisAreas(uint32_t n)
{
    FreeVisAreas();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    // The leaf references get two entries per area plus one, so 17 areas give 35 entries there and
    // 18 in the other two arrays.
    if (!AllocWorldArray(VisAreas, uint64_t(n) + 1) ||
        !AllocWorldArray(OctreeLeafAreaRefs, 2 * uint64_t(n) + 1) ||
        !AllocWorldArray(StartAreaList, uint64_t(n) + 1))
        return false;
    g_iVisAreaCapacity = n;
    ReportWorldTableAllocation(before, "Vis Areas");
    return true;
}

void FreeVisAreas()
{
    // Each area owns its object list, which must be released before the records that point to it.
    // Areas without a list hold null.
    if (VisAreas)
        for (uint64_t i = 0; i <= g_iVisAreaCapacity; ++i)
            FreeWorldArray(VisAreas[i].m_piVisObjects);
    FreeWorldArray(VisAreas);
    FreeWorldArray(OctreeLeafAreaRefs);
    FreeWorldArray(StartAreaList);
    g_iVisAreaCapacity = 0;
}

bool AllocateVisAreaPlanes(uint32_t n)
{
    FreeVisAreaPlanes();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    if (!AllocWorldArray(VisAreaPlanes, uint64_t(n) + 1))
        return false;
    g_iVisAreaPlaneCapacity = n;
    ReportWorldTableAllocation(before, "Vis Area Planes");
    return true;
}

void FreeVisAreaPlanes()
{
    FreeWorldArray(VisAreaPlanes);
    g_iVisAreaPlaneCapacity = 0;
}

bool AllocateVisAreaPortals(uint32_t n)
{
    FreeVisAreaPortals();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    if (!AllocWorldArray(VisAreaPortals, uint64_t(n) + 1))
        return false;
    g_iPortalCapacity = n;
    ReportWorldTableAllocation(before, "Vis Area Portals");
    return true;
}

void FreeVisAreaPortals()
{
    if (VisAreaPortals)
    {
        // Every portal owns its edge planes and its key string, so both go before the portal
        // table. Spare records are covered too, as their pointers are null.
        for (uint64_t i = 0; i <= g_iPortalCapacity; ++i)
        {
            FreeWorldArray(VisAreaPortals[i].m_pEdgePlanes);
            WorldFreeString(VisAreaPortals[i].m_pKey);
            VisAreaPortals[i].m_pKey = nullptr;
        }
    }
    FreeWorldArray(VisAreaPortals);
    g_iPortalCapacity = 0;
}

bool AllocateLights(uint32_t n)
{
    FreeLights();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    if (!WalkLightArrays(ArrayAllocator(), n))
        return false;
    g_iLightCapacity = n;
    ReportWorldTableAllocation(before, "Lights");
    return true;
}

void FreeLights()
{
    // The walk comes first because it needs the old capacity to destroy the texture and effect
    // pointers. The visible light count is cleared too, since g_VisibleLights no longer exists.
    WalkLightArrays(ArrayReleaser(), g_iLightCapacity);
    g_iNumVisibleLights = 0;
    g_iLightCapacity = 0;
}

bool AllocateWorldVertices(uint32_t n)
{
    FreeWorldVertices();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    uint64_t e = uint64_t(n) + 1;
    // The arrays are parallel, so a vertex number is valid in all of them or in none; the capacity
    // is set only when all five exist.
    if (!AllocWorldArray(VertexPos, e) || !AllocWorldArray(VertexIdentity, e) ||
        !AllocWorldArray(VertexU, e) || !AllocWorldArray(VertexV, e) || !AllocWorldArray(VertexNormal, e))
        return false;
    g_iVertexCapacity = n;
    ReportWorldTableAllocation(before, "World Vertices");
    return true;
}

void FreeWorldVertices()
{
    FreeWorldArray(VertexPos);
    FreeWorldArray(VertexIdentity);
    FreeWorldArray(VertexU);
    FreeWorldArray(VertexV);
    FreeWorldArray(VertexNormal);
    g_iVertexCapacity = 0;
}

bool AllocateVertexReferences(uint32_t n)
{
    FreeVertexReferences();
    if (n == 0)
        return true;
    // Two more references are reserved per primitive, on top of the padding already in n. With
    // 6000 stated references and 1000 primitives, n is 7016 and the capacity 9016, giving 9017
    // elements per array.
    uint64_t capacity = uint64_t(n) + 2ull * WorldTableCounts[WTC_PRIMITIVES];
    // Keeps the capacity and the element count, which is one higher, within 32 bits, so the cast
    // below loses nothing.
    if (capacity > 0xFFFFFFFEu)
    {
        Quelta::Error.FatalError("Could not kMemAlloc dynamic world array");
        return false;
    }
    uint64_t before = WorldAllocatedBytes;
    if (!AllocWorldArray(VertexRefs, capacity + 1) || !AllocWorldArray(VertexRefLightmapU, capacity + 1) ||
        !AllocWorldArray(VertexRefLightmapV, capacity + 1))
        return false;
    g_iVertexRefCapacity = uint32_t(capacity);
    ReportWorldTableAllocation(before, "Vertex References");
    return true;
}

void FreeVertexReferences()
{
    FreeWorldArray(VertexRefs);
    FreeWorldArray(VertexRefLightmapU);
    FreeWorldArray(VertexRefLightmapV);
    g_iVertexRefCapacity = 0;
}

void VisibilityAreaInfo_t::SetAreaIDs(short current, const int* list)
{
    // The current area is stored even without a list; a null list leaves the stored IDs as they
    // were.
    m_iCurrentArea = current;
    if (!list)
        return;
    // Element 0 of the list holds the number of IDs that follow, so {2, 5, 9} means areas 5 and 9.
    // A negative number is stored as zero.
    int count = list[0] > 0 ? list[0] : 0;
    m_AreaIDs[0] = count;
    for (int i = 1; i <= count; ++i)
        m_AreaIDs[unsigned(i)] = list[i];
}

void VisibilityAreaInfo_t::GetAreaIDs(int& current, int* list) const
{
    current = m_iCurrentArea;
    if (!list)
        return;
    // Uses the same layout as SetAreaIDs, with the count first. The caller's list needs room for
    // the count plus one, as no size is passed; with a null list only the current area is
    // returned.
    int count = m_AreaIDs.Get(0);
    list[0] = count;
    for (int i = 1; i <= count; ++i)
        list[i] = m_AreaIDs.Get(unsigned(i));
}
