// Console actions: a VAction is a small command object that the action manager creates for one
// execution, runs with the line's arguments and frees. A VActionType is the static object that maps a
// command name to the action's class record within a module; the commands become callable when
// their module is registered with an action manager.
#pragma once

#include "vtype.hpp"

class VActionManager;
class VArgList;

class VAction : public VTypedObject
{
public:
    VAction() = default;
    ~VAction() override = default;

    VType* GetTypeId() const override { return &classVAction; }

    // Carries the command out; 0 reports a failed command.
    virtual int Do(VArgList& args) = 0;
    // Calls Do again.
    virtual int Redo(VArgList& args) { return Do(args); }
    virtual int Undo(VArgList& args)
    {
        (void)args;
        return 0;
    }
    virtual int IsUndoable() { return 0; }
    virtual int IsLoggable() { return 1; }

    // Text for the action manager's receivers (output and warnings); dropped without a manager.
    void Print(const char* format, ...) KESTO_PRINTF(2, 3);
    void PrintWarning(const char* format, ...) KESTO_PRINTF(2, 3);

    // The manager that runs this action.
    VActionManager* GetActionManager() const { return m_pActionManager; }
    void SetActionManager(VActionManager* manager) { m_pActionManager = manager; }

    static VType* GetClassTypeId() { return &classVAction; }
    static VType classVAction;

private:
    VActionManager* m_pActionManager = nullptr;
};

class VActionType
{
public:
    // Appends itself to the module's commands. `secondClass` and `syntax` are kept, not used.
    VActionType(VModule* module, const char* commandName, VType* actionClass, VType* secondClass,
                const char* syntax);
    // Takes itself out of its module (a plug-in's commands go away with the plug-in).
    ~VActionType();
    VActionType(const VActionType&) = delete;
    VActionType& operator=(const VActionType&) = delete;

    VModule* GetModule() const { return m_pModule; }
    const char* GetName() const { return m_szName; }
    VType* GetActionClass() const { return m_pActionClass; }
    VType* GetSecondClass() const { return m_pSecondClass; }
    const char* GetSyntax() const { return m_szSyntax; }
    VActionType* GetNext() const { return m_pNext; }

private:
    VModule* m_pModule;
    const char* m_szName;
    VType* m_pActionClass;
    VType* m_pSecondClass;
    const char* m_szSyntax;
    VActionType* m_pNext = nullptr; // next command of the module
};
