// Serves the think pass of the particle kinds' parent entities: what the ready-made kinds share.
#include <engine/qelapipgroupkind.hpp>

#include <scene/qelcoreparticlekinds.hpp>
#include <services/qelcoreprofiling.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

void QelPGroupKind_cl::InitKind(QelBaseEntity_cl* parent, int particleCount, const char* textureName)
{
    Init(parent, KIND_TYPE_ID, particleCount);
    SetTransparencyType(3);
    m_vPosition = pgroupkinds::ParentPosition(parent);
    SetTexture(textureName);
}

void QelPGroupKind_cl::ModSysNotifyFunctionParentAltered(int flags)
{
    if (!(flags & 1) || !m_iFollowParent || !m_pParentEntity)
        return;
    m_vPosition = m_pParentEntity->GetPosition();
    BuildBoundingBox();
}

void QelPGroupKind_cl::ModSysNotifyFunctionHandle()
{
    if (IsHidden())
        return;
    StartProfilingTimer(kProfileParticleUpdate);
    const bool remove = Update(Quelta::Timer.GetTimeDifference());
    StopProfilingTimer(kProfileParticleUpdate);
    if (remove)
        Remove(); // the group may be gone from here on
}
