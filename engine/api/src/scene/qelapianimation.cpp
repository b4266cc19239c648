// Serves the frame's pre-think pass (entity animation): animation components.
#include <engine/qelapianimation.hpp>
#include <engine/qelapibaseentity.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <kesto/varchive.hpp>

VType QelAnimation_cl::classQelAnimation_cl = {"QelAnimation_cl",
                                               &QelAnimation_cl::CreateObject,
                                               int(sizeof(QelAnimation_cl)),
                                               0,
                                               &QelTypedEngineObject_cl::classQelTypedEngineObject_cl,
                                               &g_QueltaEngineModule,
                                               nullptr,
                                               0,
                                               {0, 0}};

void QelAnimation_cl::InitMuscle(QelBaseEntity_cl* entity)
{
    m_iType = TYPE_MUSCLE;
    m_pEntity = entity;
    Stop();
}

void QelAnimation_cl::InitSkeletal(QelBaseEntity_cl* entity)
{
    m_iType = TYPE_SKELETAL;
    m_pEntity = entity;
    Stop();
}

void QelAnimation_cl::Play(CoreAnimSequence* sequence)
{
    m_pSequence = sequence;
    m_bPlaying = true;
    if (m_pEntity)
        m_pEntity->SetStatusFlags(m_pEntity->GetStatusFlags() | QelBaseEntity_cl::STATUS_ANIMATING);
}

void QelAnimation_cl::Stop()
{
    m_bPlaying = false;
    m_pSequence = nullptr;
}

void QelAnimation_cl::Update(float time)
{
    (void)time;
    if (!m_bPlaying || !m_pEntity || !m_pEntity->IsListed() || !ObjectAnimationStatus)
        return;
    ObjectAnimationStatus_t* status = ObjectAnimationStatus[m_pEntity->GetNumber()];
    if (!status)
        return;
    if (m_iType == TYPE_SKELETAL)
    {
        if (status->m_iNumComponents >= 4)
            return;
        SkeletalAnimComponent_t& component = status->components[status->m_iNumComponents++];
        component.pSkelAnim[0] = m_pSequence;
        component.m_iKeyframes[0] = 0;
        component.m_fWeights[0] = 1.0f;
        component.m_fWeighting = 1.0f;
        component.m_iNumBlendedAnims = 1;
        m_pEntity->SetStatusFlags(m_pEntity->GetStatusFlags() | QelBaseEntity_cl::STATUS_SKELETAL_CHANGED);
    }
    else if (m_iType == TYPE_MUSCLE)
    {
        m_pEntity->SetStatusFlags(m_pEntity->GetStatusFlags() | QelBaseEntity_cl::STATUS_VERTEXANIM_CHANGED);
    }
}

void QelAnimation_cl::Serialize(VArchive& archive)
{
    QelTypedEngineObject_cl::Serialize(archive);
    if (archive.IsSaving())
    {
        archive << m_iType << static_cast<const VTypedObject*>(m_pEntity);
        archive << m_bPlaying;
        return;
    }
    archive >> m_iType;
    m_pEntity = static_cast<QelBaseEntity_cl*>(archive.ReadObject(&QelBaseEntity_cl::classQelBaseEntity_cl));
    // The sequence is the model's; without one nothing plays after reading.
    bool playing = false;
    archive >> playing;
    m_bPlaying = false;
    m_pSequence = nullptr;
}

VTypedObject* QelAnimation_cl::CreateObject()
{
    return K_NEW QelAnimation_cl;
}

VArchive& operator>>(VArchive& archive, QelAnimation_cl*& animation)
{
    animation = static_cast<QelAnimation_cl*>(archive.ReadObject(&QelAnimation_cl::classQelAnimation_cl));
    return archive;
}
