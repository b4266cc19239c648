// QelActionHelperEntity_cl: the entity that carries the light of the "VESpawnLight" command. It
// thinks every frame and removes itself on message 10000.
#pragma once

#include <engine/qelapibaseentity.hpp>

// A nearly passive entity that other objects can be attached to: it switches on its think status
// when initialised, does nothing in its think function, and reacts to a single message. Its
// variable lists are static and therefore shared by all instances.
class QelActionHelperEntity_cl : public QelBaseEntity_cl
{
public:
    static constexpr int MSG_REMOVE = 10000;

    QelActionHelperEntity_cl() = default;
    ~QelActionHelperEntity_cl() override = default;

    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    // Replaces the shared pointer and returns the new one; the former list is not freed here.
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    // PrintEntityStatus shows this status as the X in its Think column.
    void InitFunction() override { SetThinkFunctionStatus(1); }
    void DeInitFunction() override {}
    void ThinkFunction() override {}
    void MessageFunction(int id, intptr_t param1, intptr_t param2) override;

    static void QelActionHelperEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QelActionHelperEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;
};

// Registry creator.
VarManager_cl* CreateActionHelperEntityInstance();
