#include <engine/qelapibaseentity.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapistatistics.hpp>
#include <engine/qelapitextureanim.hpp>
#include <engine/qelapitimer.hpp>

#include "qelcorerenderer.hpp"

#include <kesto/kgl.hpp>
#include <kesto/vassert.hpp>

// Global listeners: the game is their front; the listener class's element table is the registry.

int QelGame_cl::AddGlobalListenerEntry(QelGlobalListener_cl* listener)
{
    if (!listener || listener->IsListed())
        return 0;
    listener->ElementManagerAdd();
    return 1;
}

int QelGame_cl::RemoveGlobalListenerEntry(QelGlobalListener_cl* listener)
{
    if (!listener || !listener->IsListed())
        return 0;
    listener->ElementManagerRemove();
    return 1;
}

void QelGame_cl::RemoveAllGlobalListeners()
{
    unsigned int count = QelGlobalListener_cl::g_iElementCount;
    for (unsigned int i = 0; i < count; ++i)
        if (QelGlobalListener_cl* listener = QelGlobalListener_cl::elementTable.Get(i))
            listener->ElementManagerRemove();
}

void QelGame_cl::NotifyListenersNewWorldLoaded()
{
    unsigned int count = QelGlobalListener_cl::g_iElementCount;
    for (unsigned int i = 0; i < count; ++i)
        if (QelGlobalListener_cl* listener = QelGlobalListener_cl::elementTable.Get(i))
            listener->NewWorldLoaded();
}

void QelGame_cl::NotifyListenersUnloadWorld()
{
    unsigned int count = QelGlobalListener_cl::g_iElementCount;
    for (unsigned int i = 0; i < count; ++i)
        if (QelGlobalListener_cl* listener = QelGlobalListener_cl::elementTable.Get(i))
            listener->UnloadWorld();
}

// ---------------------------------------------------------------------------------------------------
// Messages

void QelGame_cl::SendMsg(QelBase_cl* dest, int id, int param1, int param2)
{
    VASSERT_TEXT(dest, "0 && (pDest)");
    if (dest)
        dest->MessageFunction(id, param1, param2);
}

void QelGame_cl::PostMsg(QelBase_cl* dest, int id, int param1, int param2)
{
    VASSERT_TEXT(dest, "0 && (pDest)");
    if (!dest)
        return;
    QueuedMessage_t& message = m_MessageQueue[unsigned(m_iMessageCount)];
    message.pDest = dest;
    message.iId = id;
    message.iParam1 = param1;
    message.iParam2 = param2;
    ++m_iMessageCount;
}

void QelGame_cl::ProcessMessageQueue()
{
    // The count is read anew each time: a message posted by a MessageFunction is delivered in the
    // same call. The record is copied out first, since posting may grow the array.
    for (int i = 0; i < m_iMessageCount; ++i)
    {
        QueuedMessage_t message = m_MessageQueue.Get(unsigned(i));
        if (message.pDest)
            message.pDest->MessageFunction(message.iId, message.iParam1, message.iParam2);
    }
    m_iMessageCount = 0;
}

void QelGame_cl::FreeMessageQueue()
{
    m_MessageQueue.Reset();
    m_iMessageCount = 0;
}

void QelGame_cl::DropMessagesTo(const QelBase_cl* dest)
{
    for (int i = 0; i < m_iMessageCount; ++i)
        if (m_MessageQueue.Get(unsigned(i)).pDest == dest)
            m_MessageQueue[unsigned(i)].pDest = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Freeing

void QelGame_cl::FreeRemovedEntities()
{
    unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelBaseEntity_cl* entity = QelBaseEntity_cl::elementTable.Get(i);
        if (entity && entity->IsRemoved())
            entity->Free();
    }
}

int QelGame_cl::FreeAllEntities()
{
    unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        if (QelBaseEntity_cl* entity = QelBaseEntity_cl::elementTable.Get(i))
        {
            entity->DeInitFunction();
            entity->FreeOwnedData();
            entity->Remove();
        }
    }
    int freed = 0;
    for (unsigned int i = 0; i < QelBaseEntity_cl::ElementManagerGetSize(); ++i)
    {
        QelBaseEntity_cl* entity = QelBaseEntity_cl::elementTable.Get(i);
        if (entity && entity->IsRemoved())
        {
            delete entity;
            ++freed;
        }
    }
    return freed;
}

bool QelGame_cl::FreeAllWorldObjects()
{
    bool freedAny = false;
    for (;;)
    {
        int freed = FreeAllEntities();
        freed += QelScreenMask_cl::ElementManagerDeleteAllUnRef(true);
        if (freed == 0)
            break;
        freedAny = true;
    }
    return freedAny;
}

int QelGame_cl::CountEntities() const
{
    return int(QelBaseEntity_cl::ElementManagerGetUsedCount());
}

// ---------------------------------------------------------------------------------------------------
// Frame and world steps

void QelGame_cl::PrepareWorld() {}

void QelGame_cl::DeInitWorld()
{
    Quelta::Profiling.CloseDebugConsole();
    FreeAllWorldObjects();
    Quelta::Statistics.Reset();
}

void QelGame_cl::HandleTextureAnimations()
{
    HandleAllTextureAnimations(Quelta::Timer.GetTimeDifference());
}

void QelGame_cl::Pause()
{
    Quelta::Mouse.Handle();
    KGLProcessMessage();
    Quelta::Timer.SkipOneFrame();
}
