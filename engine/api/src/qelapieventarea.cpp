#include <engine/qelapibaseentity.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

VType QelEventMaker_cl::classQelEventMaker_cl = {"QelEventMaker_cl",
                                                 &QelEventMaker_cl::CreateObject,
                                                 int(sizeof(QelEventMaker_cl)),
                                                 1,
                                                 &QelTypedEngineObject_cl::classQelTypedEngineObject_cl,
                                                 &g_QueltaEngineModule,
                                                 nullptr,
                                                 0,
                                                 {0, 0}};

VTypedObject* QelEventMaker_cl::CreateObject()
{
    return K_NEW QelEventMaker_cl;
}

void QelEventMaker_cl::Set(float delay, int parameter)
{
    m_iActive = 1;
    m_iMode = 1;
    m_fFireTime = Quelta::Timer.GetTime() + delay;
    m_iParameter = parameter;
    if (m_pOwner)
        m_pOwner->SetStatusFlags(m_pOwner->GetStatusFlags() | QelBaseEntity_cl::STATUS_HAS_EVENTS);
}

void QelEventMaker_cl::Clear()
{
    m_iActive = 0;
    m_iMode = 0;
    m_vTarget.Set(0.0f, 0.0f, 0.0f);
    m_fFireTime = 0.0f;
}

void QelEventMaker_cl::Handle()
{
    if (m_iActive && m_iMode == 1)
        HandleTime(Quelta::Timer.GetTime());
}

void QelEventMaker_cl::HandleTime(float now)
{
    if (!m_iActive || m_iMode != 1 || m_fFireTime > now)
        return;
    Clear();
    if (m_iParameter != 0)
        Quelta::Game.SendMsg(m_pOwner, QEL_MSG_EVENTMAKER, m_iParameter, 0);
}
