// QueltaConsoleEntity_cl: the in-game console, an entity. So far it is a registered entity class;
// opening the console only counts the requests until the console exists.
#pragma once

#include <engine/qelapibaseentity.hpp>

class QueltaConsoleEntity_cl : public QelBaseEntity_cl
{
public:
    QueltaConsoleEntity_cl() = default;
    ~QueltaConsoleEntity_cl() override = default;

    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    // Opens the in-game console.
    static void CreateConsole();
    static int GetCreateConsoleCount();

    static void QueltaConsoleEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QueltaConsoleEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;
};

// Registry creator.
VarManager_cl* CreateConsoleEntityInstance();
