// QelModelInterface_cl: a model resource of the "Models" manager, registered under its file name.
// Kind 1 is a model read from a file, kind 2 a world model built from world primitives, kind 3 a
// model filled from memory, kind 0 (an empty name) a model interface without a core model. Reading
// model files comes with the model subsystem: so far kinds 2 and 3 have a core model, an empty one
// that its creator fills.
#pragma once

#include <engine/qelapirmelementmanager.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vresource.hpp>
#include <kesto/vtype.hpp>

#include <cstdint>

class CoreModel;
class QelCompiledEffect_cl;

// The settings of a conversion of world primitives into a model (QelWorld_cl::
// CreateModelFromWorldGeometry). The first field holds the record's size in bytes; the conversion
// does not read the others yet.
struct QelWorldModelSettings_t
{
    int32_t m_iSize = 20;
    int32_t m_iReserved[4] = {0, 0, 0, 0};
};
static_assert(sizeof(QelWorldModelSettings_t) == 20, "the size the record states");

class QelModelInterface_cl : public VManagedResource,
                             public VTypedObject,
                             public QelRMElementManager_cl<QelModelInterface_cl*>
{
public:
    // Both bases bring the base library's allocator.
    using VManagedResource::operator new;
    using VManagedResource::operator delete;

    static constexpr int KIND_NONE = 0;
    static constexpr int KIND_FILE = 1;
    static constexpr int KIND_WORLDMODEL = 2;
    static constexpr int KIND_MEMORY = 3;

    QelModelInterface_cl(int kind, const char* name, const QelVector_cl& offset);
    // Kind 0 without a name (the archive's create function).
    QelModelInterface_cl() : QelModelInterface_cl(KIND_NONE, nullptr, QelVector_cl()) {}
    ~QelModelInterface_cl() override;

    VType* GetTypeId() const override { return &classQelModelInterface_cl; }
    // The kind, the file name and the offset.
    void Serialize(VArchive& archive) override;

    int GetKind() const { return m_iKind; }
    CoreModel* GetModel() const { return m_pModel; }
    const char* GetModelFileName() const { return GetFilename(); }
    const QelVector_cl& GetOffset() const { return m_vOffset; }
    // True for a name that begins with "WorldModel#<".
    static bool IsWorldEntityModel(const char* name);
    bool HasSpecularSurfaces() const;
    int GetNumSkeletalAnimationSets() const;
    // Gives the model's surface the effect; a non-null effect also marks the model as having effects.
    void AssignEffectToSurface(int surface, QelCompiledEffect_cl* effect);

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelModelInterface_cl; }
    static VType classQelModelInterface_cl;

private:
    void CreateCoreModel();

    int m_iKind = KIND_NONE;
    QelVector_cl m_vOffset;
    CoreModel* m_pModel = nullptr;
};

template <>
QelResourceManager_cl* QelRMElementManager_cl<QelModelInterface_cl*>::g_pResourceManager;

VArchive& operator>>(VArchive& archive, QelModelInterface_cl*& model);

using QelModelInterfacePtr = ManagedResourcePtr<QelModelInterface_cl>;
