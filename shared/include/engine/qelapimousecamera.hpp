// QelMouseCamera_cl: an entity that carries the main camera and is steered with mouse and keyboard.
// So far it is a registered entity class without behaviour of its own; the steering comes with the
// entities.
#pragma once

#include <engine/qelapibaseentity.hpp>

class QelMouseCamera_cl : public QelBaseEntity_cl
{
public:
    QelMouseCamera_cl() = default;
    ~QelMouseCamera_cl() override = default;

    VType* GetTypeId() const override { return &classQelMouseCamera_cl; }
    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    static void QelMouseCamera_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QelMouseCamera_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelMouseCamera_cl; }
    static VType classQelMouseCamera_cl;
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;
};

// Registry creator.
VarManager_cl* CreateMouseCameraInstance();
