// Serves the scene's particle effects and the render loop's particle pass: particle groups, their
// particles, texture, visibility box and effect.
#include <engine/qelapiparticlegroup.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcorescenestep.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishaders.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

// Constant-initialised, so it can be filled in by other start-up code without depending on
// initialisation order. SetParentEntity copes with a pfnModuleParent that is not set.
constinit ParticleGroupEntityHooks_t g_ParticleGroupEntityHooks;

namespace
{
// The transparency type whose textures take a colour key.
constexpr int kColorKeyTransparency = 4;
} // namespace

QelParticleGroup_cl::QelParticleGroup_cl()
{
    ElementManagerAdd();
}

QelParticleGroup_cl::~QelParticleGroup_cl()
{
    FreeParticles();
    // Remove may already have taken the group off the list while someone still held it; it must
    // not be taken off twice.
    if (IsListed())
        ElementManagerRemove();
    m_EffectConfig.SetEffect(nullptr);
    m_spVisObject = nullptr;
    m_spTextureAnim = nullptr;
    m_spTexture = nullptr;
    SetParentEntity(nullptr);
}

void QelParticleGroup_cl::ModSysNotifyFunctionOnDisconnect(int deleteFlag)
{
    // Whatever the reason, the group has no parent any more.
    m_pParentEntity = nullptr;
    // After this the group may no longer exist, so nothing may touch it. A group that is still
    // referenced lives on without a parent.
    if (deleteFlag && GetRefCount() == 0)
        delete this;
}

// SortParticleGroups measures the camera distance to this point. The centre of the box is used
// when there is one, since the particles may lie well away from the group's own position.
QelVector_cl QelParticleGroup_cl::GetSortingCenterPos() const
{
    if (m_spVisObject)
        return m_spVisObject->GetBoundingBoxPtr()->GetCenter();
    return m_vPosition;
}

void QelParticleGroup_cl::Init(QelBaseEntity_cl* parent, int typeId, int particleCount)
{
    m_iTypeId = typeId;
    SetParentEntity(parent);
    // Drops the visibility object, so the group counts as visible, unless hidden, until
    // SetBoundingBox or SetCheckVisibility creates one.
    SetCheckVisibility(0);
    AllocateParticles(particleCount);
}

void QelParticleGroup_cl::FreeParticles()
{
    if (m_pParticles)
        KestoDealloc_dbg(m_pParticles);
    // Cleared so that another call, from AllocateParticles or the destructor, does not free the
    // block twice.
    m_pParticles = nullptr;
}

void QelParticleGroup_cl::AllocateParticles(int count)
{
    FreeParticles();
    m_iParticleCount = count;
    if (count <= 0)
        return;
    // m_iParticleStride must already hold the size of one particle. A stride of 64 and a count of
    // 1000 take 64000 bytes; the product is formed in size_t so that it does not overflow an int.
    // Particles from an earlier allocation are gone by now, not carried over.
    m_pParticles = KestoAlloc_dbg(size_t(m_iParticleStride) * size_t(count), __FILE__, __LINE__);
    if (!m_pParticles)
    {
        // Keeps the count in step with the missing array, so that loops over the particles do not
        // run.
        m_iParticleCount = 0;
        Quelta::Error.FatalError("malloc failed (variable: %s)", "particles");
    }
}

void QelParticleGroup_cl::SetParentEntity(QelBaseEntity_cl* entity)
{
    // The old link is cut before the new parent is stored: ModSysNotifyFunctionOnDisconnect clears
    // m_pParentEntity, and a notification after the assignment would wipe the new parent.
    ModSysDisConnect();
    m_pParentEntity = entity;
    if (!entity)
        return;
    // Without the hook, or when it gives null, the entity is still remembered as parent but no
    // module connection is made.
    if (QelModuleSystemParent_cl* parent = g_ParticleGroupEntityHooks.pfnModuleParent
                                               ? g_ParticleGroupEntityHooks.pfnModuleParent(entity)
                                               : nullptr)
        ModSysConnect(parent);
}

void QelParticleGroup_cl::SetTexture(const char* textureName)
{
    if (!textureName || !textureName[0])
        return;
    // The colour key depends on the transparency type at this moment, so that type has to be set
    // before the texture is loaded.
    const unsigned int flags =
        BuildTextureFlags(true, true, true, true, true, GetTransparencyType() == kColorKeyTransparency);
    SetTextureObject(LoadTextureByName(textureName, flags));
}

void QelParticleGroup_cl::SetTextureObject(VTextureObject* texture)
{
    m_spTexture = texture;
    // Null for a still texture.
    m_spTextureAnim = g_TextureManager.CreateTextureAnimInstance(texture);
}

void QelParticleGroup_cl::TriggerTextureAnimation()
{
    if (m_spTextureAnim)
        m_spTextureAnim->SetTriggerStatus(1);
}

void QelParticleGroup_cl::SetCheckVisibility(int on)
{
    if (!on)
    {
        m_spVisObject = nullptr;
        return;
    }
    // An existing object is kept, and its box with it.
    if (m_spVisObject)
        return;
    // 0xFF leaves out the highest of the nine test flags that mesh-buffer objects set with 0x1FF.
    m_spVisObject = K_NEW QelVisibilityObjectAABox_cl(0xFF);
    if (m_spVisObject)
        m_spVisObject->SetActivate(1, 15, 0);
}

void QelParticleGroup_cl::SetBoundingBox(const QelBoundingBox_cl& box)
{
    // Setting a box also switches the visibility check on, because the box is stored in the
    // visibility object.
    SetCheckVisibility(1);
    VASSERT_TEXT(m_spVisObject, "m_spVisObject");
    if (m_spVisObject)
        m_spVisObject->SetBoundingBox(box);
}

int QelParticleGroup_cl::GetBoundingBox(float& minX, float& minY, float& minZ, float& maxX, float& maxY,
                                        float& maxZ) const
{
    // Without a visibility object the six outputs stay untouched, so the caller has to look at the
    // result before using them.
    if (!m_spVisObject)
        return 0;
    const QelBoundingBox_cl& box = *m_spVisObject->GetBoundingBoxPtr();
    minX = box.m_vMin.x, minY = box.m_vMin.y, minZ = box.m_vMin.z;
    maxX = box.m_vMax.x, maxY = box.m_vMax.y, maxZ = box.m_vMax.z;
    return 1;
}

void QelParticleGroup_cl::ReComputeVisibility()
{
    if (m_spVisObject)
        m_spVisObject->ReComputeVisibility();
}

// The order of the tests matters: hidden wins over everything, then a group drawn without depth
// test counts as visible whatever its visibility object says. Only then does the object's result
// count, and that result comes from the previous frame.
bool QelParticleGroup_cl::IsVisible() const
{
    if (IsHidden())
        return false;
    if (m_RenderState.m_iFlags & SimpleRenderState_t::FLAG_NODEPTHTEST)
        return true;
    if (!m_spVisObject)
        return true;
    return m_spVisObject->WasVisibleLastFrame() != 0;
}

QelCompiledEffect_cl* QelParticleGroup_cl::SetEffect(const char* effectName, const char* params,
                                                     const char* further)
{
    QelCompiledEffect_cl* effect = Quelta::Shaders.CreateEffect(effectName, params, 1, further);
    m_EffectConfig.SetEffect(effect);
    return effect;
}

void QelParticleGroup_cl::Remove()
{
    // Held groups stay alive for their holders, unlisted and without parent, so that nothing frees
    // memory someone still points at.
    if (IsListed())
        ElementManagerRemove();
    SetParentEntity(nullptr);
    // The caller must not use the group after this call unless it holds a reference.
    if (GetRefCount() == 0)
        delete this;
}
