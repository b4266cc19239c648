#include <kesto/vaction.hpp>
#include <kesto/vactionmanager.hpp>

#include <cstdarg>
#include <cstdio>

VType VAction::classVAction = {
    "VAction", nullptr, sizeof(VAction), 0, &VTypedObject::classVTypedObject, nullptr, nullptr, 0, {0, 0}};

namespace
{
void Forward(VActionManager* manager, int kind, const char* format, va_list args)
{
    if (!manager)
        return;
    char text[4096];
    if (std::vsnprintf(text, sizeof(text), format, args) < 0)
        text[0] = '\0';
    manager->Output(kind, text);
}
} // namespace

void VAction::Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Forward(m_pActionManager, VBROADCAST_OUTPUT, format, args);
    va_end(args);
}

void VAction::PrintWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Forward(m_pActionManager, VBROADCAST_WARNING, format, args);
    va_end(args);
}

VActionType::VActionType(VModule* module, const char* commandName, VType* actionClass, VType* secondClass,
                         const char* syntax)
    : m_pModule(module), m_szName(commandName ? commandName : ""), m_pActionClass(actionClass),
      m_pSecondClass(secondClass), m_szSyntax(syntax)
{
    if (!module)
        return;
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
        if (m_pModule->m_pLastAction == this)
            m_pModule->m_pLastAction = previous;
        break;
    }
}
