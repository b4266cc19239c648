// The core's model records: CoreModel, the object behind every model resource, with the fields that
// the world, the surfaces and the entities read, and the per-entity model-instance record. The model
// subsystem fills them from model files; so far models are filled from memory.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapimatrix.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vcolorref.hpp>

#include <cstdint>

class QelModelInterface_cl;
class QelSurface_cl;
class VArchive;
struct FastGeometryBlock_t;

// The vertex a model is drawn from in system memory (56 bytes); in fast geometry memory models
// keep the 64-byte world vertex instead.
struct ModelRenderVertex_t
{
    uint32_t iReserved;
    float fPosition[3]; // 4
    float fUV[2];       // 16: base coordinates
    float fUV2[2];      // 24: second coordinates
    float fNormal[3];   // 32
    float fUVW[3];      // 44: three-component coordinates
};
static_assert(sizeof(ModelRenderVertex_t) == 56, "56 bytes per model vertex in system memory");

// One index list of a model surface: the triangle count, the buffer that holds the same indices
// (0 none), then 3 x the count 16-bit vertex indices.
struct ModelIndexList_t
{
    uint16_t iTriangleCount;
    uint16_t iReserved;
    uint32_t iBuffer;

    const uint16_t* GetIndices() const { return reinterpret_cast<const uint16_t*>(this + 1); }
};
static_assert(sizeof(ModelIndexList_t) == 8, "the indices follow the 32-bit buffer handle");

// The surface with the given index of the core model of model interface modelIndex. Asserts
// "pMI && pMI->GetCoreModel()" and gives null when that model interface or its core model does not
// exist.
QelSurface_cl* GetCoreModelSurface(int modelIndex, int surfaceIndex);

// A skeletal animation of a model.
struct CoreAnimSequence
{
    uint8_t m_bModifier = 0; // a modifier plays on top of a basic animation

    uint8_t IsModifier() const { return m_bModifier; }
};

// One bone of a model (bone numbers are 1-based: bone n is record n - 1).
struct BoneRecord
{
    char* m_szName = nullptr; // not owned here
    uint16_t m_iParent = 0;
    int32_t m_iBox[6] = {}; // minimum x, y, z, maximum x, y, z in hundredths
    QelMatrix4x4_cl m_mMatrix;

    // The box in units, in the bone's own space.
    QelBoundingBox_cl GetBox() const
    {
        return QelBoundingBox_cl(float(m_iBox[0]) / 100.0f, float(m_iBox[1]) / 100.0f,
                                 float(m_iBox[2]) / 100.0f, float(m_iBox[3]) / 100.0f,
                                 float(m_iBox[4]) / 100.0f, float(m_iBox[5]) / 100.0f);
    }
};

// The model's vertex (muscle) animations.
struct MuscleAnimList
{
    int32_t m_iCount = 0;

    bool HasEntries() const { return m_iCount > 0; }
};

// One vertex and one triangle of a model filled from memory (vertex numbers from 1).
struct CoreModelVertex_t
{
    float fPosition[3];
    float fNormal[3];
    float fUV[2];
    float fUV2[2];
};
struct CoreModelPolygon_t
{
    int32_t iVertex[3];
    int32_t iSurface; // 0-based
};

// The sizes of a model to be filled from memory.
struct ModelCreateInfo_t
{
    int32_t iSurfaceCount;
    int32_t iBoneCount;
    int32_t iVertexCount;
    int32_t iPolygonCount;
    int32_t iReserved[3];
};

class CoreModel : public KestoObject
{
public:
    explicit CoreModel(QelModelInterface_cl* owner) : m_pAPIModel(owner) {}
    ~CoreModel() override;
    CoreModel(const CoreModel&) = delete;
    CoreModel& operator=(const CoreModel&) = delete;

    // 1 when at least one skeletal animation set is attached.
    int IsSkeletal() const { return m_iNumSkeletalAnimSets != 0 ? 1 : 0; }
    // Animation i of the attached skeletal sets, null outside the list.
    CoreAnimSequence* GetSkeletalAnimation(int i) const
    {
        return i >= 0 ? m_SkeletalAnims.Get(unsigned(i)) : nullptr;
    }
    // Surface i (asserts that the array exists and i is below the count).
    QelSurface_cl* GetSurface(int i) const;
    // Makes the model ready for custom vertex deltas of its entities.
    void PrepareForCustomVertexDeltas() { m_bPreparedForCustomDeltas = 1; }

    QelModelInterface_cl* m_pAPIModel;
    uint32_t m_iNumBones = 0;
    BoneRecord* m_pBones = nullptr; // m_iNumBones records
    float m_fRadius = 0.0f;         // bounding sphere radius, unscaled
    QelBoundingBox_cl m_BoundingBox{QelVector_cl(), QelVector_cl()};
    uint32_t m_iNumPolygons = 0;
    uint8_t m_bHasSpecularSurfaces = 0;
    uint8_t m_bHasEffects = 0; // a surface holds a shader effect
    uint8_t m_bPreparedForCustomDeltas = 0;
    uint32_t m_iNumSurfaces = 0;
    QelSurface_cl* m_pSurface = nullptr; // not owned here
    MuscleAnimList m_MuscleAnims;
    int m_iNumSkeletalAnimSets = 0;
    DynArray_cl<CoreAnimSequence*> m_SkeletalAnims{0, nullptr};

    // Filled from memory (AllocateModelData and the Add functions below).
    uint32_t m_iNumVertices = 0;
    uint32_t m_iVertexCapacity = 0;
    CoreModelVertex_t* m_pVertices = nullptr;
    uint32_t m_iPolygonCapacity = 0;
    CoreModelPolygon_t* m_pPolygons = nullptr;
    uint32_t m_iSurfaceCapacity = 0;
    QelSurface_cl* m_pOwnedSurfaces = nullptr; // m_pSurface when the model made its own surfaces
    int32_t m_iUserValue = 0;                  // the host's value of a model built from memory

    // What the model pass draws (not owned here): the vertices in a fast-geometry block (world
    // vertex layout) or in system memory, one index list per surface, and the alpha-test reference
    // of translucent surfaces (negative: the global threshold).
    FastGeometryBlock_t* m_pRenderBlock = nullptr;
    ModelRenderVertex_t* m_pRenderVertices = nullptr;
    ModelIndexList_t** m_ppSurfaceIndexLists = nullptr; // m_iNumSurfaces entries, null ones skipped
    float m_fAlphaTestRef = -1.0f;
};

// Building a core model from memory. The render arrays and tangent space come with the model
// subsystem; so far the data are kept as given.
// Sizes the vertex, polygon and surface arrays (the bone count must be 0); false when they cannot be
// allocated.
bool AllocateModelData(const ModelCreateInfo_t& info, CoreModel* model);
// Appends a surface and returns its index. A specularity outside 0..8 is fatal.
int ParseModelSurface(CoreModel* model, const char* name, const char* directory, int specularity,
                      const char* baseTexture, const char* normalMap, float bumpScale, int surfaceType,
                      int lightingMode, int transparency, int property16, int property8,
                      const uint8_t ambient[3], const char* effects);
// Appends a vertex; fatal "Too many vertices defined in model %s." when the model is full.
void AddModelVertex(CoreModel* model, const float* position, const float* normal, const float* uv,
                    const float* uv2);
// Appends a polygon of at most three 1-based vertex numbers on a surface; fatal for more vertices,
// an invalid surface and more polygons than the model holds (at most 65000).
void AddModelPolygon(CoreModel* model, int vertexCount, const int* vertexNumbers, int surface);
// Finishes the model after its data are in.
void BuildModelArrays(CoreModel* model);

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

// n of a name "WorldModel#<n>" (asserts 1 <= n < 1000000), -1 for other names.
int GetWorldEntityModelRef(const char* name);
