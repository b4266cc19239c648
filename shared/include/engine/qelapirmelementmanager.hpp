// QelRMElementManager_cl: gives a resource class its resource manager and index access to its
// resources. The class passes g_pResourceManager to its VManagedResource base, so every instance
// registers with that manager. Each class defines its own g_pResourceManager:
//     template <> QelResourceManager_cl* QelRMElementManager_cl<MyResource_cl*>::g_pResourceManager =
//     &manager;
// and declares it (without the initialiser) in its header. Using the accessors before the manager
// exists is a programming error: they assert "g_pResourceManager".
#pragma once

#include <engine/qelapiresourcesystem.hpp>

#include <kesto/vassert.hpp>

// ELEMTYPE is a pointer to the resource class, which derives from QelRMElementManager_cl<ELEMTYPE>.
template <class ELEMTYPE>
class QelRMElementManager_cl
{
public:
    // Slots of the manager, free ones included.
    static unsigned int ElementManagerGetSize()
    {
        VASSERT_TEXT(g_pResourceManager, "g_pResourceManager");
        return g_pResourceManager ? unsigned(g_pResourceManager->GetResourceCount()) : 0u;
    }
    static unsigned int ElementManagerGetUsedCount()
    {
        VASSERT_TEXT(g_pResourceManager, "g_pResourceManager");
        return g_pResourceManager ? unsigned(g_pResourceManager->GetUsedResourceCount()) : 0u;
    }
    // The resource in slot i, or null.
    static ELEMTYPE ElementManagerGet(unsigned int i)
    {
        VASSERT_TEXT(g_pResourceManager, "g_pResourceManager");
        if (!g_pResourceManager)
            return nullptr;
        return static_cast<ELEMTYPE>(g_pResourceManager->GetResourceByIndex(int(i)));
    }

protected:
    static QelResourceManager_cl* g_pResourceManager;
};
