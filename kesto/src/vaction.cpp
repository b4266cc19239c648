/*
 * Gives actions formatted output through their manager and keeps the list of action types in each
 * module. A VActionType appends itself to its module's list when constructed and unlinks itself
 * when destroyed, so the module must outlive it. VActionManager walks these lists to find a
 * command.
 */
#include <kesto/vaction.hpp>
#include <kesto/vactionmanager.hpp>

#include <cstdarg>

VType VAction::classVAction = {
    "VAction", nullptr, sizeof(VAction), 0, &VTypedObject::classVTypedObject, nullptr, nullptr, 0, {0, 0}};

void VAction::Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // An action that has not been given a manager prints nothing.
    if (m_pActionManager)
        m_pActionManager->OutputV(VBROADCAST_OUTPUT, format, args);
    va_end(args);
}

void VAction::PrintWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (m_pActionManager)
        m_pActionManager->OutputV(VBROADCAST_WARNING, format, args);
    va_end(args);
}

VActionType::VActionType(VModule* module, const char* commandName, VType* actionClass, VType* secondClass,
                         const char* syntax)
    : m_pModule(module), m_szName(commandName ? commandName : ""), m_pActionClass(actionClass),
      m_pSecondClass(secondClass), m_szSyntax(syntax)
{
    if (!module)
        return;
    // Appending keeps the order of construction, which is also the order in which FindAction
    // searches.
    if (module->m_pLastAction)
        module->m_pLastAction->m_pNext = this;
    else
        module->m_pFirstAction = this;
    module->m_pLastAction = this;
}

VActionType::~VActionType()
{
    if (!m_pModule)
        return;
    VActionType* previous = nullptr;
    for (VActionType* type = m_pModule->m_pFirstAction; type; previous = type, type = type->m_pNext)
    {
        if (type != this)
            continue;
        if (previous)
            previous->m_pNext = m_pNext;
        else
            m_pModule->m_pFirstAction = m_pNext;
        // When the tail goes, its predecessor takes over, or null if the list is now empty.
        if (m_pModule->m_pLastAction == this)
            m_pModule->m_pLastAction = previous;
        break;
    }
}
