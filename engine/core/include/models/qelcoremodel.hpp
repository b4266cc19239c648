// The core's model records: CoreModel, the object behind every model resource, with its element
// records, its vertex (muscle) animations and the skeletal animations of the animation sets attached
// to it, and the per-entity model-instance record. Filling and building a core model:
// models/qelcoremodelbuild.hpp.
//
// Numbering: vertex, bone and surface numbers inside the records are as each field says; vertex n
// and bone n are 1-based (record n - 1 of their arrays), 0 meaning none; surfaces and polygons are
// 0-based indices.
#pragma once

#include <models/qelcoremodelanimation.hpp>

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapimatrix.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vplist.hpp>

#include <cstddef>
#include <cstdint>

class QelModelInterface_cl;
class QelSkeletalAnimationSet_cl;
class QelSurface_cl;
class VArchive;
class VTextureObject;
struct ElementQueueCache;
struct FastGeometryBlock_t;

// ---------------------------------------------------------------------------------------------------
// Element records

struct BlendPoint
{
    float m_fPosition[3]; // the vertex in the space of the bone below
    int32_t m_iBone;      // 1-based bone number
};

constexpr int MODELVERTEX_MAX_BONES = 4;
constexpr int MODELVERTEX_MAX_BLENDPOINTS = 3;

struct ModelVertex
{
    uint16_t m_iIdVertex;       // 0, or the 1-based vertex whose normal and animated flag this one shares
    uint16_t m_iNumBones;       // bones weighting the vertex, 0..4
    uint16_t m_iLODThreshold;   // 0..32767
    uint16_t m_iCollapseTarget; // 1-based vertex number
    uint16_t m_iBones[MODELVERTEX_MAX_BONES]; // 1-based; after CheckBlendPoints slot 0 is the bone
                                              // without blend point, slot i + 1 that of blend point i
    uint16_t m_iSurface;                      // surface index of the last polygon that uses the vertex
    uint8_t m_iNumBlendPoints;                // 0..3
    uint8_t m_bAnimated;                      // the vertex has vertex deltas
    float m_fWeights[MODELVERTEX_MAX_BONES];
    BlendPoint* m_pBlendPoints; // 3 records, allocated with the first blend point
    float m_fPosition[3];
    float m_fNormal[3];
};

// The vertex a model is drawn from (56 bytes, the system-memory stride of the model pass). The model
// vertex it belongs to is held as its 0-based index, which keeps the record at 56 bytes on 64-bit
// machines; render vertex i always belongs to model vertex i.
struct RenderVertex
{
    uint32_t m_iModelVertex;
    float m_fPosition[3];  // 4
    float m_fTexCoord0[2]; // 16
    float m_fTexCoord1[2]; // 24
    float m_fNormal[3];    // 32
    float m_fTangent[3];   // 44: the model pass's three-component coordinate
};
static_assert(sizeof(RenderVertex) == 56, "56 bytes per render vertex");
static_assert(offsetof(RenderVertex, m_fPosition) == 4 && offsetof(RenderVertex, m_fTexCoord0) == 16 &&
                  offsetof(RenderVertex, m_fTexCoord1) == 24 && offsetof(RenderVertex, m_fNormal) == 32 &&
                  offsetof(RenderVertex, m_fTangent) == 44,
              "the offsets the model pass reads");

struct ModelPolygon
{
    uint16_t m_iSurface;        // 0-based surface index
    uint16_t m_iVertices[3];    // 1-based vertex numbers
    VTextureObject* m_pTexture; // the surface's base texture
    uint8_t m_iTranslucency;    // low byte of the surface's translucency
    uint8_t m_iSurfaceByte;     // the surface's byte value
    uint8_t m_bAdded;           // 1 once the polygon is added
};

struct BoneRecord
{
    char* m_szName;          // owned copy
    uint16_t m_iParent;      // bone number, 0 for a root bone
    uint16_t m_iFirstChild;  // bone number, 0 for none
    uint16_t m_iNextSibling; // bone number, 0 for none
    uint16_t m_iFlags;
    uint8_t m_bHidden;                      // set while the bone is hidden
    uint8_t m_iCustomMatrixUsage;           // 0..3 while a custom matrix is installed
    int32_t m_iBox[6];                      // minimum x, y, z, maximum x, y, z in hundredths
    QelMatrix4x4_cl m_mMatrix;              // the bone's matrix, in file order
    const QelMatrix4x4_cl* m_pCustomMatrix; // installed by bone handles; null when the bone is added

    // The box in units, in the bone's own space.
    QelBoundingBox_cl GetBox() const
    {
        return QelBoundingBox_cl(float(m_iBox[0]) / 100.0f, float(m_iBox[1]) / 100.0f,
                                 float(m_iBox[2]) / 100.0f, float(m_iBox[3]) / 100.0f,
                                 float(m_iBox[4]) / 100.0f, float(m_iBox[5]) / 100.0f);
    }
};
static_assert(sizeof(QelMatrix4x4_cl) == 64, "a bone matrix is 16 floats");

// One 16-bit index list the rendering draws: the triangle count, the buffer that holds the same
// indices (0 none), then 3 x the count 16-bit vertex indices (0-based render vertices). Index blocks
// of the element queues have this form.
struct ModelIndexList_t
{
    uint16_t iTriangleCount;
    uint16_t iReserved;
    uint32_t iBuffer;

    const uint16_t* GetIndices() const { return reinterpret_cast<const uint16_t*>(this + 1); }
};
static_assert(sizeof(ModelIndexList_t) == 8, "the indices follow the 32-bit buffer handle");

// The render queue (built by BuildModelArrays): entry 0 the number S of distinct surfaces that
// polygons use, entry 1 the sub-queues per block (1), then S + 1 blocks, block 0 listing every
// polygon and blocks 1..S one surface each (opaque before translucent, by ascending sort key). A
// block: surface index (0 for block 0), the number of entries that follow in it (4 + polygons), then
// its sub-queue: the marker, a reserved 0, the index block slot (0 when built; the rendering stores
// an entity's ModelIndexList_t pointer there), the polygon count and the 0-based polygon indices in
// ascending order. Entries are pointer-sized because of the slot.
using RenderQueueEntry_t = uintptr_t;
constexpr RenderQueueEntry_t RENDERQUEUE_SUBQUEUE_MARKER = 0xBBBBCCCC;

// ---------------------------------------------------------------------------------------------------
// Vertex (muscle) animation

struct VertexDelta
{
    int32_t m_iVertex; // 1-based vertex number
    float m_fDelta[3];
    int8_t m_iNormal[3]; // the normal x 127, rounded; 127, 0, 0 when the file gives none
};

struct MuscleFrame
{
    int32_t m_iDuration;  // milliseconds
    int32_t m_iStartTime; // milliseconds
    int32_t m_iNumDeltas;
    VertexDelta* m_pDeltas;
};

struct MuscleAnim : public KestoObject
{
    MuscleAnim() = default;
    ~MuscleAnim() override;
    MuscleAnim(const MuscleAnim&) = delete;
    MuscleAnim& operator=(const MuscleAnim&) = delete;

    const char* GetName() const { return m_szName; }
    // Replaces the name by a copy.
    void SetName(const char* name);
    // Frame i, null outside 0..count-1.
    MuscleFrame* GetFrame(int i) const
    {
        return m_pFrames && i >= 0 && i < m_iNumFrames ? &m_pFrames[i] : nullptr;
    }
    // 0 without frames; otherwise i made non-negative by adding the frame count, modulo the count.
    int WrapFrameIndex(int i) const;
    // Each frame's start is the sum of the durations before it; the length the sum of all.
    void ComputeStartTimes();
    // Frees the frames and their deltas.
    void FreeFrames();

    char* m_szName = nullptr;
    int32_t m_iNumFrames = 0;
    int32_t m_iLength = 0; // milliseconds
    MuscleFrame* m_pFrames = nullptr;
};

struct MuscleAnimList
{
    MuscleAnimList() = default;
    ~MuscleAnimList() { Clear(); }
    MuscleAnimList(const MuscleAnimList&) = delete;
    MuscleAnimList& operator=(const MuscleAnimList&) = delete;

    bool HasEntries() const { return m_iCount > 0; }
    int GetCount() const { return m_iCount; }
    // Appends the animation (the list owns it).
    void Add(MuscleAnim* anim);
    MuscleAnim* Get(int i) const { return i >= 0 && i < m_iCount ? m_Anims.Get(unsigned(i)) : nullptr; }
    // First animation of that name (ASCII case ignored; entries without animation or name are
    // skipped), null when none.
    MuscleAnim* FindByName(const char* name) const;
    // The name of animation i, null outside the list.
    const char* GetName(int i) const;
    // Destroys every animation.
    void Clear();
    void ComputeStartTimes();

    int32_t m_iCount = 0;
    DynArray_cl<MuscleAnim*> m_Anims{0, nullptr};
};

// Whether a muscle frame belongs to the animation: its name starts with the animation's name (case
// ignored), is longer, and the rest is decimal digits. Asserts "szAnimName" for a nameless animation.
bool IsMuscleFrameOfAnim(const char* animName, const char* frameName);
// The name of the animation a first frame starts: the frame name without its last character, which
// must be the digit 0 (asserted). Into a buffer of `size` bytes; false when it does not fit.
bool GetMuscleAnimNameOfFrame(const char* frameName, char* out, int size);

// The model reader's two temporary buffers (module state, one model load at a time): 2048 frame
// slots ("g_pTempFrame") and 65,000 delta slots ("g_pTempDelta"), each created zeroed on first use.
constexpr int TEMP_MUSCLE_FRAME_SLOTS = 2048;
constexpr int TEMP_VERTEX_DELTA_SLOTS = 65000;
// The next frame slot with the duration, null when all are taken.
MuscleFrame* NewTempMuscleFrame(int duration);
// The next delta slot, null when all are taken.
VertexDelta* NewTempVertexDelta();
int GetTempMuscleFrameCount();
int GetTempVertexDeltaCount();
// Zero a buffer and its count.
void ClearTempMuscleFrames();
void ClearTempVertexDeltas();
// The frame gets the delta buffer's count and a copy of its deltas (no array when empty).
void FinishTempMuscleFrame(MuscleFrame* frame);
// The animation gets a copy of the frame buffer's frames (the frames keep their delta arrays).
void FinishTempMuscleAnim(MuscleAnim* anim);
// Frees both buffers (end of a model load).
void FreeTempMuscleBuffers();

// ---------------------------------------------------------------------------------------------------
// Skeletal animation

constexpr uint16_t ANIMBONE_NONE = 65535;

struct CoreAnimFrame
{
    int32_t m_iDuration;  // milliseconds
    int32_t m_iStartTime; // milliseconds
    float* m_pMatrices;   // 16 floats per bone of the animation
    float m_fOffsetDelta[3];
    int32_t m_iBox[6]; // as the file gives them
    float m_fRotationDelta;
    int8_t m_iRotationAxis; // -1 none, else 0, 1 or 2

    // The matrix of animation bone b (16 floats).
    const float* GetMatrix(int b) const { return m_pMatrices + 16 * b; }
};

struct CoreAnimSequence
{
    CoreAnimSequence() = default;
    ~CoreAnimSequence() { FreeData(); }
    CoreAnimSequence(const CoreAnimSequence&) = delete;
    CoreAnimSequence& operator=(const CoreAnimSequence&) = delete;

    const char* GetName() const { return m_szName; }
    int GetNumFrames() const { return m_iNumFrames; }
    int GetLength() const { return m_iLength; }
    QelSkeletalAnimationSet_cl* GetOwner() const { return m_pOwner; }
    // Frame i, null outside 0..count-1.
    CoreAnimFrame* GetFrame(int i) const
    {
        return m_pFrames && i >= 0 && i < m_iNumFrames ? &m_pFrames[i] : nullptr;
    }
    uint8_t IsModifier() const { return m_bModifier; }
    uint8_t HasOffsetDeltas() const { return m_bHasOffsetDeltas; }
    uint8_t HasRotationDeltas() const { return m_bHasRotationDeltas; }
    uint8_t GetAffectsAllBones() const { return m_bAffectsAllBones; }
    void SetAffectsAllBones(bool affects) { m_bAffectsAllBones = affects ? 1 : 0; }

    // Stores n and, for n above 0, allocates the bone-name table (null entries), the changed flags
    // (0) and the animation index (65535) where not yet allocated; their sizes count into the memory
    // size.
    void SetBoneCount(int n);
    // 1 when the animation affects all bones, else the bone's changed flag.
    int IsBoneChangedInAction(int bone) const;
    // The animation's bone slot for model bone index `bone` (ANIMBONE_NONE when it has none).
    int GetAnimationBoneIndex(int bone) const;
    void ComputeStartTimes();
    // Builds the bone tables for the model's bones (once: later calls return at once).
    void BindToModel(const class CoreModel* model);
    // The memory size field + 48 + 64 per frame.
    int GetMemSize() const { return int(m_iMemSize) + 48 + 64 * m_iNumFrames; }
    // Frees the name, the bone names and tables, the frames and their matrices.
    void FreeData();

    char* m_szName = nullptr;
    int32_t m_iNumFrames = 0;
    int32_t m_iLength = 0; // milliseconds
    QelSkeletalAnimationSet_cl* m_pOwner = nullptr;
    char** m_szBoneName = nullptr;         // one per animation bone
    uint8_t* m_cChangedInAction = nullptr; // per model bone
    uint16_t* m_iAnimationIndex = nullptr; // per model bone
    uint16_t m_iNumBones = 0;
    uint8_t m_bAffectsAllBones = 0;
    uint8_t m_bModifier = 0;
    uint8_t m_bBound = 0;
    CoreAnimFrame* m_pFrames = nullptr;
    uint32_t m_iMemSize = 0; // bytes of names, tables and matrices
    uint8_t m_bHasRotationDeltas = 0;
    uint8_t m_bHasOffsetDeltas = 0;
};

// The frame of the animation shown at a time in seconds: the last frame whose start time is not
// above the time in milliseconds (taken modulo length + 1, so the length itself gives the last
// frame; negative times give frame 0); -1 without frames or length.
int GetMusclePhaseByTime(const MuscleAnim* anim, float seconds);
int GetSkeletalPhaseByTime(const CoreAnimSequence* anim, float seconds);

// ---------------------------------------------------------------------------------------------------
// The core model

constexpr int CORE_MODEL_MAX_ANIMATED_TEXTURES = 6;

class CoreModel : public KestoObject
{
public:
    // Empty, for the model interface that owns it (asserted).
    explicit CoreModel(QelModelInterface_cl* owner);
    ~CoreModel() override;
    CoreModel(const CoreModel&) = delete;
    CoreModel& operator=(const CoreModel&) = delete;

    // The owning model interface's file name.
    const char* GetFileName() const;
    // First surface of that name (ASCII case ignored), null when none.
    QelSurface_cl* GetSurfaceByName(const char* name) const;
    // Surface i (asserts that the array exists and i is below the count; null otherwise).
    QelSurface_cl* GetSurface(int i) const;
    // Sizes the surface array (asserted empty before) with n default surfaces.
    void AllocateSurfaces(int n);
    // Trims the surface array to the surfaces added, when fewer were added than allocated.
    void CompactSurfaces();

    // 1 when at least one skeletal animation set is attached.
    int IsSkeletal() const { return m_iNumSkeletalAnimSets != 0 ? 1 : 0; }

    // The flat list of the skeletal animations of every attached set.
    int GetNumSkeletalAnimations() const { return int(m_iNumSkeletalAnims); }
    CoreAnimSequence* GetSkeletalAnimation(int i) const
    {
        return i >= 0 && unsigned(i) < m_iNumSkeletalAnims ? m_SkeletalAnims.Get(unsigned(i)) : nullptr;
    }
    const char* GetSkeletalAnimationName(int i) const;
    CoreAnimFrame* GetSkeletalAnimationFrames(int i) const;
    CoreAnimFrame* GetSkeletalAnimationFrame(int i, int frame) const;
    // First animation of that name (ASCII case ignored), null when none.
    CoreAnimSequence* FindSkeletalAnim(const char* name) const;

    // Attaches the set (loaded first, one reference held, its animations bound to this model): false
    // for null, true for one attached already.
    bool AddSkeletalAnimationSet(QelSkeletalAnimationSet_cl* set);
    // False for null or a set that is not attached.
    bool RemoveSkeletalAnimationSet(QelSkeletalAnimationSet_cl* set);
    void RemoveAllSkeletalAnimationSets();
    int GetNumSkeletalAnimationSets() const { return int(m_iNumSkeletalAnimSets); }
    QelSkeletalAnimationSet_cl* GetSkeletalAnimationSet(int i) const;
    // The attached set of that file name (the skeletal animation extension added when missing).
    QelSkeletalAnimationSet_cl* GetSkeletalAnimationSetByName(const char* fileName) const;

    // vertices x 120 + polygons x 16 + bones x 108 + surfaces x 80 + per muscle animation 16, per
    // frame 20 and per delta 20.
    int GetMemSize() const;
    // Tells the owning resource its memory size.
    void ReportModelMemory() const;

    // Flags of the construction.
    void SetCustomMuscleAnim(bool on) { m_bCustomMuscleAnim = on ? 1 : 0; }
    void SetLevelOfDetail() { m_bLevelOfDetail = 1; }
    void SetBoneLOD() { m_bBoneLOD = 1; }
    void SetAnimateNormals() { m_bAnimateNormals = 1; }
    void SetVersion143(bool on) { m_bVersion143 = on ? 1 : 0; }
    void MarkAllVerticesAnimated();
    void SetSphereRadius(float radius) { m_fRadius = radius; }
    void SetBoundingBox(const QelBoundingBox_cl& box) { m_BoundingBox = box; }
    void SetCollisionBox(const QelBoundingBox_cl& box) { m_CollisionBox = box; }
    // The current render vertices become the base render vertices.
    void ResetCurrentVertices() { m_pCurrentRenderVertices = m_pRenderVertices; }
    // For an entity that supplies its own vertex deltas: the custom-muscle-animation flag and every
    // vertex animated.
    void PrepareForCustomVertexDeltas();

    int32_t m_iResourceNumber = 0; // surface IDs carry it plus 1 in their upper 16 bits
    QelModelInterface_cl* m_pAPIModel = nullptr;
    ModelVertex* m_pModelVertices = nullptr;          // vertex count + 1 records
    RenderVertex* m_pRenderVertices = nullptr;        // vertex count + 1; geometry memory after the build
    RenderVertex* m_pCurrentRenderVertices = nullptr; // what rendering uses this frame; null after the build
    uint32_t m_iNumVertices = 0;
    ModelPolygon* m_pPolygons = nullptr; // polygon count + 1 records
    uint32_t m_iNumPolygons = 0;
    BoneRecord* m_pBones = nullptr; // bone count + 1 records
    uint32_t m_iNumBones = 0;
    float m_fRadius = 0.0f; // sphere radius, unscaled
    VPList m_RootBones;     // numbers of the bones without parent (as pointer-sized values), file order
    MuscleAnimList m_MuscleAnims;
    uint32_t m_iNumAnimatedTextures = 0;
    VTextureObject* m_pAnimatedTextures[CORE_MODEL_MAX_ANIMATED_TEXTURES] = {};
    QelBoundingBox_cl m_BoundingBox{QelVector_cl(), QelVector_cl()};
    QelBoundingBox_cl m_CollisionBox{QelVector_cl(), QelVector_cl()};
    RenderQueueEntry_t* m_pRenderQueue = nullptr;
    uint8_t m_bHasTranslucentSurfaces = 0;
    uint8_t m_bHasLitSurfaces = 0;
    uint8_t m_bHasLightmappedSurfaces = 0;
    uint8_t m_bHasSpecularSurfaces = 0; // cleared at creation; set by no operation of the model code
    uint8_t m_bCustomMuscleAnim = 0;    // the entity supplies vertex deltas itself
    uint32_t m_iNumSurfaces = 0;        // size of the surface array
    uint32_t m_iTempSrfCounter = 0;     // surfaces added so far
    QelSurface_cl* m_pSurface = nullptr;
    FastGeometryBlock_t* m_pVertexBufferBlock = nullptr; // fast geometry memory, kind 1; null when none
    ObjectAnimationStatus_t m_AnimSnapshot;              // the status of the last cached rendering
    uint32_t m_iVertexBufferHandle = 0;
    uint32_t m_iRenderVertexHandle = 0; // geometry-memory handle of the render vertices
    uint8_t m_bTangentsPrepared = 0;
    uint8_t m_bHasEffects = 0;           // a surface holds a shader effect
    uint8_t m_bVersion143 = 0;           // the animated box then uses the skeletal keyframe boxes
    uint8_t m_iNumQueueCacheEntries = 0; // at most 40
    uint8_t m_bBoneLOD = 0;
    uint8_t m_bHasAmbientColors = 0;
    uint8_t m_bAnimateNormals = 0;
    uint8_t m_bLevelOfDetail = 0;
    uint8_t m_bBuilt = 0;
    float m_fCustomAlphaThreshold = -1.0f; // -1 for none
    ElementQueueCache* m_pQueueCache = nullptr;
    uint32_t m_iNumSkeletalAnimSets = 0;
    DynArray_cl<QelSkeletalAnimationSet_cl*> m_pSkelAnimSet{0, nullptr}; // one reference each
    uint32_t m_iNumSkeletalAnims = 0;
    uint32_t m_iNumSkeletalFrames = 0; // sum over all skeletal animations
    DynArray_cl<CoreAnimSequence*> m_SkeletalAnims{0, nullptr};

    // The host's value of a model built from memory (QelGame_cl::CreateStaticModel), kept unchanged.
    int32_t m_iUserValue = 0;
    // The allocated counts of the construction (AllocateModelArrays): no element goes beyond them.
    uint32_t m_iVertexCapacity = 0;
    uint32_t m_iPolygonCapacity = 0;
    uint32_t m_iBoneCapacity = 0;

private:
    // Non-null sets to the front in order, the flat animation list anew.
    void RebuildSkeletalAnimList();
};

// The surface with the given index of the core model of model interface modelIndex. Asserts
// "pMI && pMI->GetCoreModel()" and gives null when that model interface or its core model does not
// exist.
QelSurface_cl* GetCoreModelSurface(int modelIndex, int surfaceIndex);

// The per-entity model-instance record.
struct QelCoreModelInstance
{
    static constexpr uint32_t FLAG_RENORMALIZE_MATRIX = 1;

    VColorRef m_AmbientColor;
    float m_fMaxShadowVolumeDistance = 0.0f;
    uint32_t m_iFlags = 0;
};
static_assert(sizeof(QelCoreModelInstance) == 12, "ambient colour, distance and flag word");

// Archive form: the flag word (int), the distance (float), the colour as an unsigned 32-bit value.
VArchive& operator<<(VArchive& archive, const QelCoreModelInstance& instance);
VArchive& operator>>(VArchive& archive, QelCoreModelInstance& instance);
VArchive& operator<<(VArchive& archive, const QelCoreModelInstance* instance);
VArchive& operator>>(VArchive& archive, QelCoreModelInstance* instance);

// n of a name "WorldModel#<n>" (asserts 1 <= n < 1000000), -1 for other names.
int GetWorldEntityModelRef(const char* name);
