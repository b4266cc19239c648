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

VTypeManager* g_pFirstManager = nullptr;
} // namespace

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
    record->m_iRegistered = 1;
    VModule* module = record->m_pModule;
    if (!module)
        return;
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
        if (module->m_pLastType == type)
            module->m_pLastType = previous;
        break;
    }
    m_pRecord->m_pNextClass = nullptr;
    m_pRecord->m_iRegistered = 0;
}

VTypeManager::VTypeManager()
{
    m_pNextManager = g_pFirstManager;
    g_pFirstManager = this;
}

VTypeManager::~VTypeManager()
{
    for (VTypeManager** link = &g_pFirstManager; *link; link = &(*link)->m_pNextManager)
    {
        if (*link == this)
        {
            *link = m_pNextManager;
            break;
        }
    }
    std::free(m_ppModules);
}

bool VTypeManager::IsModuleRegistered(const VModule* module) const
{
    for (int i = 0; i < m_iModuleCount; ++i)
        if (m_ppModules[i] == module)
            return true;
    return false;
}

bool VTypeManager::RegisterModule(VModule* module)
{
    VASSERT_TEXT(module && !IsModuleRegistered(module), "module registered twice");
    if (!module || IsModuleRegistered(module))
        return false;
    // A record whose name another registered module already has stays hidden behind the first one.
    for (VType* type = module->m_pFirstType; type; type = type->m_pNextClass)
    {
        VType* existing = FindType(type->m_lpszClassName);
        VASSERT_TEXT(!existing || existing == type, "two class records of one name");
    }
    if (m_iModuleCount == m_iModuleCapacity)
    {
        int capacity = m_iModuleCapacity ? m_iModuleCapacity * 2 : 4;
        auto** modules =
            static_cast<VModule**>(std::realloc(m_ppModules, sizeof(VModule*) * size_t(capacity)));
        if (!modules)
            return false;
        m_ppModules = modules;
        m_iModuleCapacity = capacity;
    }
    m_ppModules[m_iModuleCount++] = module;
    return true;
}

bool VTypeManager::UnregisterModule(VModule* module)
{
    for (int i = 0; i < m_iModuleCount; ++i)
    {
        if (m_ppModules[i] != module)
            continue;
        std::memmove(m_ppModules + i, m_ppModules + i + 1, sizeof(VModule*) * size_t(m_iModuleCount - i - 1));
        --m_iModuleCount;
        return true;
    }
    VASSERT_TEXT(false, "module is not registered");
    return false;
}

VType* VTypeManager::FindType(const char* className) const
{
    if (!className)
        return nullptr;
    for (VType* type : g_libraryTypes)
        if (std::strcmp(type->m_lpszClassName, className) == 0)
            return type;
    for (int i = 0; i < m_iModuleCount; ++i)
        for (VType* type = m_ppModules[i]->m_pFirstType; type; type = type->m_pNextClass)
            if (type->m_lpszClassName && std::strcmp(type->m_lpszClassName, className) == 0)
                return type;
    return nullptr;
}

void VTypeManager::UnregisterFromAll(VModule* module)
{
    for (VTypeManager* manager = g_pFirstManager; manager; manager = manager->m_pNextManager)
        if (manager->IsModuleRegistered(module))
            manager->UnregisterModule(module);
}

VModuleCleanup::~VModuleCleanup()
{
    VTypeManager::UnregisterFromAll(m_pModule);
    VActionManager::UnregisterFromAll(m_pModule);
}
