// VActionManager: runs console commands and carries their text output.
//
// Modules register with a manager; only then are their commands (VActionType objects) found by
// name, ignoring case, the first registered module first. Execute splits a line into the command
// name and its arguments, creates the action through its class record, runs Do and frees it.
// Print and PrintWarning broadcast their text to the manager's receivers; while there is none, the
// text goes to the library's message hook as a system message.
#pragma once

#include "vbroadcaster.hpp"
#include "vstring.hpp"
#include "vtype.hpp"

#include <cstdarg>

class VActionType;
struct VModule;

class VActionManager
{
public:
    VActionManager() = default;
    VActionManager(const VActionManager&) = delete;
    VActionManager& operator=(const VActionManager&) = delete;

    // Registering twice or unregistering a module that is not registered asserts and does nothing.
    bool RegisterModule(VModule* module);
    bool UnregisterModule(VModule* module);
    bool IsModuleRegistered(const VModule* module) const { return m_Modules.Contains(module); }
    int GetModuleCount() const { return m_Modules.GetCount(); }

    // The command of a registered module with this name (ignoring case), or null.
    VActionType* FindAction(const char* commandName) const;

    // Runs a line. Returns the action's result: 0 when the command is unknown, its action cannot be
    // created or Do returns 0. A non-zero `echo` (or the internal log) prints the line first; the
    // last argument is reserved.
    int Execute(const VString& line, int echo, int reserved);
    // Echo every executed line.
    void InternalLogActivate(bool on) { m_bInternalLog = on; }
    bool IsInternalLogActive() const { return m_bInternalLog; }

    void Print(const char* format, ...) KESTO_PRINTF(2, 3);
    void PrintWarning(const char* format, ...) KESTO_PRINTF(2, 3);
    // Formats (longer texts are cut) and broadcasts as `kind` (VBROADCAST_OUTPUT or _WARNING).
    void OutputV(int kind, const char* format, va_list args);
    // Broadcasts already formatted text.
    void Output(int kind, const char* text);

    VBroadcaster& GetBroadcaster() { return m_Broadcaster; }

private:
    VBroadcaster m_Broadcaster;
    VModuleList m_Modules;
    bool m_bInternalLog = false;
};
