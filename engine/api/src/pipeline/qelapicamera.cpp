// Serves the frame's render step: context cameras.
#include <engine/qelapicamera.hpp>

#include <kesto/kestomemory.hpp>

QelContextCamera_cl::QelContextCamera_cl()
{
    ElementManagerAdd();
}

QelContextCamera_cl::~QelContextCamera_cl()
{
    ElementManagerRemove();
}

void QelContextCamera_cl::Set(const QelMatrix3x3_cl& rotation, const QelVector_cl& position)
{
    m_iAttachFlags = 0;
    m_pEntity = nullptr;
    m_mRotation = rotation;
    m_vPosition = position;
}

void QelContextCamera_cl::AttachToEntity(QelBaseEntity_cl* entity, const QelVector_cl& offset,
                                         const QelMatrix3x3_cl* rotation)
{
    if (!entity)
    {
        m_pEntity = nullptr;
        m_iAttachFlags = 0;
        return;
    }
    m_pEntity = entity;
    m_vOffset = offset;
    m_iAttachFlags = 1;
    if (rotation)
    {
        m_mRelativeRotation = *rotation;
        m_iAttachFlags |= 2;
    }
    else
        m_mRelativeRotation.Identity();
}

void QelContextCamera_cl::Update()
{
    // Following the entity needs the entity's placement, which comes with the entities.
}

void QelCamera_cl::Init()
{
    if (!m_spMainCamera)
        m_spMainCamera = K_NEW QelContextCamera_cl();
}

void QelCamera_cl::Set(const QelMatrix3x3_cl& rotation, const QelVector_cl& position)
{
    if (m_spMainCamera)
        m_spMainCamera->Set(rotation, position);
}

void QelCamera_cl::AttachToEntity(QelBaseEntity_cl* entity, const QelVector_cl& offset,
                                  const QelMatrix3x3_cl* rotation)
{
    if (m_spMainCamera)
        m_spMainCamera->AttachToEntity(entity, offset, rotation);
}

void QelCamera_cl::Update()
{
    if (m_spMainCamera)
        m_spMainCamera->Update();
}

void QelCamera_cl::ReComputeVisibility()
{
    if (m_spMainCamera)
        m_spMainCamera->ReComputeVisibility();
}

QelBaseEntity_cl* QelCamera_cl::GetEntity() const
{
    return m_spMainCamera ? m_spMainCamera->GetEntity() : nullptr;
}
