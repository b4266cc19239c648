#include <kesto/kestomessage.hpp>
#include <kesto/vaction.hpp>
#include <kesto/vactionmanager.hpp>
#include <kesto/varglist.hpp>
#include <kesto/vassert.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
VActionManager* g_pFirstActionManager = nullptr;
} // namespace

VActionManager::VActionManager()
{
    m_pNextManager = g_pFirstActionManager;
    g_pFirstActionManager = this;
}

VActionManager::~VActionManager()
{
    for (VActionManager** link = &g_pFirstActionManager; *link; link = &(*link)->m_pNextManager)
    {
        if (*link == this)
        {
            *link = m_pNextManager;
            break;
        }
    }
    std::free(m_ppModules);
}

bool VActionManager::IsModuleRegistered(const VModule* module) const
{
    for (int i = 0; i < m_iModuleCount; ++i)
        if (m_ppModules[i] == module)
            return true;
    return false;
}

bool VActionManager::RegisterModule(VModule* module)
{
    VASSERT_TEXT(module && !IsModuleRegistered(module), "module registered twice");
    if (!module || IsModuleRegistered(module))
        return false;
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

bool VActionManager::UnregisterModule(VModule* module)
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

void VActionManager::UnregisterFromAll(VModule* module)
{
    for (VActionManager* manager = g_pFirstActionManager; manager; manager = manager->m_pNextManager)
        if (manager->IsModuleRegistered(module))
            manager->UnregisterModule(module);
}

VActionType* VActionManager::FindAction(const char* commandName) const
{
    if (!commandName || !*commandName)
        return nullptr;
    for (int i = 0; i < m_iModuleCount; ++i)
        for (VActionType* type = m_ppModules[i]->m_pFirstAction; type; type = type->GetNext())
            if (kstricmp(type->GetName(), commandName) == 0)
                return type;
    return nullptr;
}

int VActionManager::Execute(const VString& line, int echo, int reserved)
{
    (void)reserved;
    VArgList args;
    if (!args.Parse(line.GetSafeStr()))
        return 0;
    VActionType* type = FindAction(args.GetCommand());
    if (!type)
        return 0;
    if (echo || m_bInternalLog)
        Print("%s", line.GetSafeStr());
    VType* actionClass = type->GetActionClass();
    if (!actionClass || !actionClass->IsDerivedFrom(&VAction::classVAction))
    {
        KestoMessage(KESTO_MSG_WARNING, "command '%s' names no action class", type->GetName());
        return 0;
    }
    VTypedObject* object = actionClass->CreateObject();
    if (!object)
        return 0;
    auto* action = static_cast<VAction*>(object);
    action->SetActionManager(this);
    int result = action->Do(args);
    delete action;
    return result;
}

void VActionManager::Output(int kind, const char* text)
{
    if (m_Broadcaster.GetReceiverCount() > 0)
        m_Broadcaster.Broadcast(kind, text);
    else
        KestoMessage(kind == VBROADCAST_WARNING ? KESTO_MSG_WARNING : KESTO_MSG_SYSTEM, "%s",
                     text ? text : "");
}

void VActionManager::Print(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(text, sizeof(text), format, args) < 0)
        text[0] = '\0';
    va_end(args);
    Output(VBROADCAST_OUTPUT, text);
}

void VActionManager::PrintWarning(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(text, sizeof(text), format, args) < 0)
        text[0] = '\0';
    va_end(args);
    Output(VBROADCAST_WARNING, text);
}
