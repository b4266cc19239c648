/*
 * Keeps the class records by which a type is found by name and tested for descent. Registration
 * objects chain records onto their module, module lists hold pointers to modules, and the type
 * manager searches the library's own records first, then the chains of its registered modules. The
 * lists also link themselves into one global chain, so that a module being cleaned up can be
 * dropped from every list at once. Records and modules are referenced, not copied, and no lock
 * guards the chains.
 */
#include <kesto/vaction.hpp>
#include <kesto/vactionmanager.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vtype.hpp>

#include <cstdlib>
#include <cstring>

VType VTypedObject::classVTypedObject = {
    "VTypedObject", nullptr, sizeof(VTypedObject), 0, nullptr, nullptr, nullptr, 0, {0, 0}};

namespace
{
// Records of the library itself, always found.
VType* const g_libraryTypes[] = {&VTypedObject::classVTypedObject, &VAction::classVAction};

} // namespace

// A type counts as derived from itself. A null base gives false, because the walk ends before null
// is compared.
bool VType::IsDerivedFrom(const VType* base) const
{
    for (const VType* type = this; type; type = type->m_pBaseClass)
        if (type == base)
            return true;
    return false;
}

VClassRegistration::VClassRegistration(VType* record)
{
    if (!record || record->m_iRegistered)
        return;
    // Marked even when the record has no module, so a second registration of the same record
    // returns above and cannot link it twice.
    record->m_iRegistered = 1;
    VModule* module = record->m_pModule;
    if (!module)
        return;
    // Set only for a record that gets linked below; the destructor uses it to decide whether there
    // is anything to unlink.
    m_pRecord = record;
    record->m_pNextClass = nullptr;
    if (module->m_pLastType)
        module->m_pLastType->m_pNextClass = record;
    else
        module->m_pFirstType = record;
    module->m_pLastType = record;
}

VClassRegistration::~VClassRegistration()
{
    if (!m_pRecord)
        return;
    VModule* module = m_pRecord->m_pModule;
    VType* previous = nullptr;
    for (VType* type = module->m_pFirstType; type; previous = type, type = type->m_pNextClass)
    {
        if (type != m_pRecord)
            continue;
        if (previous)
            previous->m_pNextClass = type->m_pNextClass;
        else
            module->m_pFirstType = type->m_pNextClass;
        // Keeps the tail valid for later appends: removing C from A, B, C makes B the last, and
        // removing a sole record leaves both ends null.
        if (module->m_pLastType == type)
            module->m_pLastType = previous;
        break;
    }
    m_pRecord->m_pNextClass = nullptr;
    m_pRecord->m_iRegistered = 0;
}

namespace
{
// Constant-initialised, so it is already null when static module lists in other source files link
// themselves, whatever their construction order.
VModuleList* g_pFirstModuleList = nullptr;
} // namespace

VModuleList::VModuleList()
{
    m_pNextList = g_pFirstModuleList;
    g_pFirstModuleList = this;
}

VModuleList::~VModuleList()
{
    // Walks the links rather than the lists, so the head needs no case of its own.
    for (VModuleList** link = &g_pFirstModuleList; *link; link = &(*link)->m_pNextList)
    {
        if (*link == this)
        {
            *link = m_pNextList;
            break;
        }
    }
    std::free(m_ppModules);
}

bool VModuleList::Contains(const VModule* module) const
{
    for (int i = 0; i < m_iCount; ++i)
        if (m_ppModules[i] == module)
            return true;
    return false;
}

bool VModuleList::Add(VModule* module)
{
    VASSERT_TEXT(module && !Contains(module), "module registered twice");
    if (!module || Contains(module))
        return false;
    if (m_iCount == m_iCapacity)
    {
        // Capacity runs 4, 8, 16. A failed realloc leaves the old array and count untouched.
        int capacity = m_iCapacity ? m_iCapacity * 2 : 4;
        auto** modules =
            static_cast<VModule**>(std::realloc(m_ppModules, sizeof(VModule*) * size_t(capacity)));
        if (!modules)
            return false;
        m_ppModules = modules;
        m_iCapacity = capacity;
    }
    m_ppModules[m_iCount++] = module;
    return true;
}

bool VModuleList::Remove(VModule* module)
{
    for (int i = 0; i < m_iCount; ++i)
    {
        if (m_ppModules[i] != module)
            continue;
        // Closes the gap and keeps registration order, which decides lookups: with 5 modules,
        // removing index 1 moves 3 pointers.
        std::memmove(m_ppModules + i, m_ppModules + i + 1, sizeof(VModule*) * size_t(m_iCount - i - 1));
        --m_iCount;
        return true;
    }
    VASSERT_TEXT(false, "module is not registered");
    return false;
}

void VModuleList::RemoveFromAll(VModule* module)
{
    // Contains is asked first because Remove asserts on a module the list does not hold.
    for (VModuleList* list = g_pFirstModuleList; list; list = list->m_pNextList)
        if (list->Contains(module))
            list->Remove(module);
}

bool VTypeManager::RegisterModule(VModule* module)
{
    VASSERT_TEXT(module && !IsModuleRegistered(module), "module registered twice");
    if (!module || IsModuleRegistered(module))
        return false;
    // A record whose name another registered module already has stays hidden behind the first one.
    for (VType* type = module->m_pFirstType; type; type = type->m_pNextClass)
    {
        // Runs before the module is added, so its own records are not found as duplicates. A clash
        // only asserts; the module is still registered.
        VType* existing = FindType(type->m_lpszClassName);
        VASSERT_TEXT(!existing || existing == type, "two class records of one name");
    }
    return m_Modules.Add(module);
}

bool VTypeManager::UnregisterModule(VModule* module)
{
    return m_Modules.Remove(module);
}

VType* VTypeManager::FindType(const char* className) const
{
    if (!className)
        return nullptr;
    for (VType* type : g_libraryTypes)
        if (std::strcmp(type->m_lpszClassName, className) == 0)
            return type;
    for (int i = 0; i < m_Modules.GetCount(); ++i)
        for (VType* type = m_Modules.Get(i)->m_pFirstType; type; type = type->m_pNextClass)
            if (type->m_lpszClassName && std::strcmp(type->m_lpszClassName, className) == 0)
                return type;
    return nullptr;
}

VModuleCleanup::~VModuleCleanup()
{
    VModuleList::RemoveFromAll(m_pModule);
}
