#include <engine/qelapibase.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapigloballistener.hpp>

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

// Messages

void QelGame_cl::SendMsg(QelBase_cl* dest, int id, intptr_t param1, intptr_t param2)
{
    VASSERT_TEXT(dest, "0 && (pDest)");
    if (!dest)
        return;
    dest->MessageFunction(id, param1, param2);
}
