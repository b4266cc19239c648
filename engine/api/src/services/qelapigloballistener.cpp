// Serves the world load, the world's teardown and every frame's tick: global listeners.
#include <engine/qelapierror.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoregloballisteners.hpp>

QelGlobalListener_cl::~QelGlobalListener_cl()
{
    if (IsListed())
    {
        Quelta::Error.Warning(
            "global listener object is still registered! Unregister listener before destroying object!");
        ElementManagerRemove();
    }
}

void QelGlobalListener_cl::TriggerTickFunction()
{
    // The walk ends at the count read at its start and skips slots emptied on the way.
    unsigned int count = g_iElementCount;
    for (unsigned int i = 0; i < count; ++i)
        if (QelGlobalListener_cl* listener = elementTable.Get(i))
            listener->TickFunction();
}

int AddGlobalListenerEntry(QelGlobalListener_cl* listener)
{
    if (!listener || listener->IsListed())
        return 0;
    listener->ElementManagerAdd();
    return 1;
}

int RemoveGlobalListenerEntry(QelGlobalListener_cl* listener)
{
    if (!listener || !listener->IsListed())
        return 0;
    listener->ElementManagerRemove();
    return 1;
}
