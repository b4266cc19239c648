// Serves the world load and entity creation: model resources.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapitypedengineobject.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/varchive.hpp>

#include <cstring>
#include <strings.h>

template <>
QelResourceManager_cl* QelRMElementManager_cl<QelModelInterface_cl*>::g_pResourceManager = &g_ModelManager;

VType QelModelInterface_cl::classQelModelInterface_cl = {"QelModelInterface_cl",
                                                         &QelModelInterface_cl::CreateObject,
                                                         int(sizeof(QelModelInterface_cl)),
                                                         0,
                                                         &VTypedObject::classVTypedObject,
                                                         &g_QueltaEngineModule,
                                                         nullptr,
                                                         0,
                                                         {0, 0}};

QelModelInterface_cl::QelModelInterface_cl(int kind, const char* name, const QelVector_cl& offset)
    : VManagedResource(g_pResourceManager), m_vOffset(offset)
{
    SetFilename(name ? name : "");
    m_iKind = (name && *name) ? kind : KIND_NONE;
    if (m_iKind == KIND_MEMORY || m_iKind == KIND_WORLDMODEL)
        CreateCoreModel();
    FlagAsLoaded();
}

QelModelInterface_cl::~QelModelInterface_cl()
{
    delete m_pModel;
}

void QelModelInterface_cl::CreateCoreModel()
{
    m_pModel = K_NEW CoreModel(this);
    if (!m_pModel)
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pModel");
}

bool QelModelInterface_cl::IsWorldEntityModel(const char* name)
{
    return name && strncasecmp(name, "WorldModel#<", 12) == 0;
}

bool QelModelInterface_cl::HasSpecularSurfaces() const
{
    return m_pModel && m_pModel->m_bHasSpecularSurfaces;
}

int QelModelInterface_cl::GetNumSkeletalAnimationSets() const
{
    return m_pModel ? m_pModel->GetNumSkeletalAnimationSets() : 0;
}

void QelModelInterface_cl::AssignEffectToSurface(int surface, QelCompiledEffect_cl* effect)
{
    if (!m_pModel)
        return;
    if (QelSurface_cl* target = m_pModel->GetSurface(surface))
        target->m_spEffect = effect;
    if (effect)
        m_pModel->m_bHasEffects = 1;
}

void QelModelInterface_cl::Serialize(VArchive& archive)
{
    VTypedObject::Serialize(archive);
    if (archive.IsSaving())
    {
        archive << m_iKind << GetFilename() << m_vOffset;
        return;
    }
    int kind = 0;
    archive >> kind;
    char* name = nullptr;
    archive >> name;
    archive >> m_vOffset;
    SetFilename(name ? name : "");
    KGLFree(name);
    m_iKind = *GetFilename() ? kind : KIND_NONE;
    if ((m_iKind == KIND_MEMORY || m_iKind == KIND_WORLDMODEL) && !m_pModel)
        CreateCoreModel();
}

VTypedObject* QelModelInterface_cl::CreateObject()
{
    return K_NEW QelModelInterface_cl;
}

VArchive& operator>>(VArchive& archive, QelModelInterface_cl*& model)
{
    model = static_cast<QelModelInterface_cl*>(
        archive.ReadObject(&QelModelInterface_cl::classQelModelInterface_cl));
    return archive;
}
