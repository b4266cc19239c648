// QelModelInterface_cl: the public face of one model, a resource of the "Models" manager named by
// its model file. It owns the core model (vertices, triangles, surfaces, bones, vertex animations)
// and the model's animation sequences, and carries the skeletal animation sets attached to it. A
// model interface is of no model (an empty name), a model read from a ".k3o" file, a model built
// from the world primitives whose entity reference is n ("WorldModel#<n>"), or a model filled from
// memory by its creator (QelGame_cl::CreateStaticModel). Every query answers 0, null or false while
// there is no core model.
#pragma once

#include <engine/qelapimodelanimsequence.hpp>
#include <engine/qelapirmelementmanager.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vresource.hpp>
#include <kesto/vtype.hpp>

#include <cstdint>

class CoreModel;
class QelBoundingBox_cl;
class QelCompiledEffect_cl;
class QelSkeletalAnimationSet_cl;
class QelSurface_cl;
class QelSurfaceHandle_cl;

// The settings of a conversion of world primitives into a model (QelWorld_cl::
// CreateModelFromWorldGeometry, QelModelInterface_cl::RebuildWorldModel). The first field holds the
// record's size in bytes.
struct QelWorldModelSettings_t
{
    int32_t m_iSize = 20;
    int32_t m_bKeepLightmaps = 1; // lightmapped surfaces keep the primitives' lightmap pages
    int32_t m_bSort = 1;          // primitives in descending order of surface and lightmap page
    // Detail levels 0..4 of the tessellation, 255 for the current curved-surface detail level: the
    // low byte for Bezier patches, the high byte for heightfields.
    int16_t m_iDetailLevels = -1;
    int16_t m_iPadding = 0;
    uint32_t m_iUserData = 0; // free for the application; no conversion reads it
};
static_assert(sizeof(QelWorldModelSettings_t) == 20, "the size the record states");

enum QelModelType_e
{
    QEL_MODELTYPE_NONE = 0,
    QEL_MODELTYPE_FILE = 1,
    QEL_MODELTYPE_WORLDMODEL = 2,
    QEL_MODELTYPE_MEMORY = 3 // filled by its creator; nothing to read on a reload
};

// A vertex of CopyCompactModelVertices.
struct QelCompactObjectVertex_t
{
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

// A triangle of CopyCompactModelTriangles: its surface and three 0-based vertex indices.
struct QelCompactObjectTriangle_t
{
    QelSurface_cl* pSurface;
    uint16_t iVertex[3];
};

// Flags of CopyCompactModelVertices.
constexpr int QEL_COMPACTVERTEX_POSITION = 1;
constexpr int QEL_COMPACTVERTEX_NORMAL = 2;
constexpr int QEL_COMPACTVERTEX_TEXCOORD = 4;

class QelModelInterface_cl : public VManagedResource,
                             public QelTypedEngineObject_cl,
                             public QelRMElementManager_cl<QelModelInterface_cl*>
{
public:
    // Both bases bring the base library's allocator.
    using VManagedResource::operator new;
    using VManagedResource::operator delete;

    static constexpr int KIND_NONE = QEL_MODELTYPE_NONE;
    static constexpr int KIND_FILE = QEL_MODELTYPE_FILE;
    static constexpr int KIND_WORLDMODEL = QEL_MODELTYPE_WORLDMODEL;
    static constexpr int KIND_MEMORY = QEL_MODELTYPE_MEMORY;

    // Stores the kind, the name and the offset and creates the core model: a file model is read at
    // once (a file that cannot be read leaves it unloaded, without core model).
    QelModelInterface_cl(int kind, const char* name, const QelVector_cl& offset);
    // No model (the archive's create function).
    QelModelInterface_cl();
    ~QelModelInterface_cl() override;
    QelModelInterface_cl(const QelModelInterface_cl&) = delete;
    QelModelInterface_cl& operator=(const QelModelInterface_cl&) = delete;

    VType* GetTypeId() const override { return &classQelModelInterface_cl; }
    // The kind, the file name, the offset, the sequences and the skeletal animation sets.
    void Serialize(VArchive& archive) override;

    // The resource manager's calls: Reload reads a file model (false for a world model, whose
    // primitives are converted by RebuildWorldModel); Unload deletes the core model.
    int Reload() override;
    int Unload() override;
    void UpdateMemSize();

    int GetKind() const { return m_eModelType; }
    QelModelType_e GetModelType() const { return QelModelType_e(m_eModelType); }
    CoreModel* GetModel() const { return m_pModel; }
    const char* GetModelFileName() const { return GetFilename(); }
    const QelVector_cl& GetOffset() const { return m_vOffset; }
    // The origin a world model's geometry is built around (the conversion may have moved it).
    void SetOffset(const QelVector_cl& offset) { m_vOffset = offset; }
    void SetUserData(void* data) { m_pUserData = data; }
    void* GetUserData() const { return m_pUserData; }

    // Counts and boxes.
    int GetNumOfVertices() const;
    int GetNumOfPolygons() const;
    int GetNumOfBones() const;
    int GetSurfaceCount() const;
    bool GetModelBoundingBox(QelBoundingBox_cl& box) const;
    bool GetCollisionBoundingBox(QelBoundingBox_cl& box) const;

    // Sequences. GetSequence creates the sequence of the core animation of that name under the id
    // (null, with a load report entry, for an id in use or a name without animation); NewSequence one
    // bound to no animation.
    QelModelAnimSequence_cl* GetSequence(QelModelAnimType_e type, const char* name, int id,
                                         float period = 1.0f, int flags = 0, float blendTime = 0.0f,
                                         float spare = 0.0f);
    QelModelAnimSequence_cl* NewSequence(QelModelAnimType_e type, int id, float period = 1.0f, int flags = 0,
                                         float blendTime = 0.0f, float spare = 0.0f);
    QelModelAnimSequence_cl* GetSequenceByID(int id) const;
    QelModelAnimSequence_cl* GetSequenceByName(QelModelAnimType_e type, const char* name) const;
    // One more than the largest id (1 without sequences).
    int GetAvailableSequenceID() const;
    // The number of core animations of the type (not of sequence objects).
    int GetNumOfSequences(QelModelAnimType_e type) const;
    const char* GetSequenceName(QelModelAnimType_e type, int i) const;
    bool DoesSequenceExist(QelModelAnimType_e type, const char* name) const;
    // The sequence slots (a slot may be null).
    int GetSequenceSlotCount() const { return int(m_iNumSequences); }
    QelModelAnimSequence_cl* GetSequenceSlot(int i) const;

    // Surfaces.
    QelSurface_cl* GetSurfaceByIndex(int i) const;
    QelSurface_cl* GetSurfaceByName(const char* name) const;
    // Each list walks the surfaces in order and returns how many it walked; max 0 (or below 1 for
    // the names) means no limit, and a null name list counts the surfaces.
    int GetSurfaceNameList(const char** names, int max) const;
    int GetSurfacePtrList(QelSurface_cl** surfaces, int max) const;
    int GetSurfaceIDList(int* ids, int max) const;
    // The ID of the first surface of that name (case ignored), 0 when none.
    int GetSurfaceNumberByName(const char* name) const;
    bool GetSurfaceHandle(const char* name, QelSurfaceHandle_cl& handle);
    // Gives the model's surface the effect; a non-null effect also marks the model as having effects.
    void AssignEffectToSurface(int surface, QelCompiledEffect_cl* effect);
    bool HasTranslucentSurfaces() const;
    bool HasLightmappedSurfaces() const;
    bool HasSpecularSurfaces() const;
    bool HasLitSurfaces() const;
    void SetCustomAlphaThreshold(float value);
    float GetCustomAlphaThreshold() const;

    // Bones.
    const char* GetRootBoneName() const;
    bool DoesBoneExist(const char* name) const;
    int SetJointTranslationConstraints(const char*, float, float, float, float, float, float) { return 0; }
    int SetJointRotationConstraints(const char*, float, float, float, float, float, float) { return 0; }

    // Geometry copies (out null: the count).
    int CopyCompactModelVertices(QelCompactObjectVertex_t* out, int max, int flags) const;
    int CopyCompactModelTriangles(QelCompactObjectTriangle_t* out, int max) const;

    // Skeletal animation sets.
    bool AddSkeletalAnimationSet(QelSkeletalAnimationSet_cl* set);
    // Deletes the sequences bound to the set's animations; the others close up in their order.
    bool RemoveSkeletalAnimationSet(QelSkeletalAnimationSet_cl* set);
    int GetNumSkeletalAnimationSets() const;
    QelSkeletalAnimationSet_cl* GetSkeletalAnimationSet(int i) const;
    QelSkeletalAnimationSet_cl* GetSkeletalAnimationSetByName(const char* name) const;

    // World models.
    // True for a name that begins with "WorldModel#<".
    static bool IsWorldEntityModel(const char* name);
    // n of "WorldModel#<n>" (asserted 1 <= n < 1000000), -1 for other names.
    static int GetWorldEntityModelRef(const char* name);
    // The same without the assertion: -1 for other names and for numbers outside 1..999999, which
    // names from data (entity records, archives) may hold.
    static int FindWorldEntityModelRef(const char* name);
    // Builds the core model from the world primitives of the model's reference with the default
    // settings around the model's offset, then hides those primitives and takes them out of the
    // collision; false when nothing could be built.
    bool RebuildWorldModel();
    // Shows the world primitives of the model's reference again.
    void RestoreWorldPrimitives();

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelModelInterface_cl; }
    static VType classQelModelInterface_cl;

private:
    void CreateCoreModel();
    bool AllocateCoreModel();
    bool IdInUse(int id) const;
    bool HoldsSequence(const QelModelAnimSequence_cl* sequence) const;
    void AppendSequence(QelModelAnimSequence_cl* sequence);
    void ReportSequence(int group, const char* name) const;

    int m_eModelType = QEL_MODELTYPE_NONE;
    CoreModel* m_pModel = nullptr;
    QelVector_cl m_vOffset;
    uint32_t m_iNumSequences = 0;
    DynArray_cl<QelModelAnimSequence_cl*> m_Sequences{0, nullptr};
    void* m_pUserData = nullptr;
};

template <>
QelResourceManager_cl* QelRMElementManager_cl<QelModelInterface_cl*>::g_pResourceManager;

VArchive& operator>>(VArchive& archive, QelModelInterface_cl*& model);

using QelModelInterfacePtr = ManagedResourcePtr<QelModelInterface_cl>;
