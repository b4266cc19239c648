/*
 * Runs command lines and routes their output. Execute parses a line, looks up its command among
 * the action types of the registered modules, then creates, runs and deletes one action object.
 * Text from the manager and its actions goes to the broadcaster's receivers, or to KestoMessage
 * when there are none.
 */
#include <kesto/kestomessage.hpp>
#include <kesto/vaction.hpp>
#include <kesto/vactionmanager.hpp>
#include <kesto/varglist.hpp>
#include <kesto/vassert.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool VActionManager::RegisterModule(VModule* module)
{
    return m_Modules.Add(module);
}

bool VActionManager::UnregisterModule(VModule* module)
{
    return m_Modules.Remove(module);
}

VActionType* VActionManager::FindAction(const char* commandName) const
{
    if (!commandName || !*commandName)
        return nullptr;
    // The first match wins, so a name used by two modules belongs to whichever comes first in
    // m_Modules.
    for (int i = 0; i < m_Modules.GetCount(); ++i)
        for (VActionType* type = m_Modules.Get(i)->m_pFirstAction; type; type = type->GetNext())
            if (kstricmp(type->GetName(), commandName) == 0)
                return type;
    return nullptr;
}

int VActionManager::Execute(const VString& line, int echo, int reserved)
{
    (void)reserved;
    VArgList args;
    // A line that cannot be run gives 0, which the caller cannot tell apart from an action whose
    // Do returns 0.
    if (!args.Parse(line.GetSafeStr()))
        return 0;
    VActionType* type = FindAction(args.GetCommand());
    if (!type)
        return 0;
    if (echo || m_bInternalLog)
        Print("%s", line.GetSafeStr());
    VType* actionClass = type->GetActionClass();
    // The cast to VAction below relies on this check.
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
    // The object lives for a single command, so an action cannot keep state in its members between
    // calls.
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

void VActionManager::OutputV(int kind, const char* format, va_list args)
{
    char text[4096];
    // Longer text is cut to 4095 bytes. The argument list is used up here, and the caller still
    // has to end it.
    if (std::vsnprintf(text, sizeof(text), format, args) < 0)
        text[0] = '\0';
    Output(kind, text);
}

void VActionManager::Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OutputV(VBROADCAST_OUTPUT, format, args);
    va_end(args);
}

void VActionManager::PrintWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OutputV(VBROADCAST_WARNING, format, args);
    va_end(args);
}
