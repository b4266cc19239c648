// QelBase_cl: the base of every scene object that receives messages and carries a class variable
// list. It declares no variables beyond those of BaseEntity_cl.
#pragma once

#include <engine/qelapivarmanager.hpp>

#include <cstdint>

class QelBase_cl : public BaseEntity_cl
{
public:
    QelBase_cl() = default;
    // Messages still queued for the object are dropped.
    ~QelBase_cl() override;

    VType* GetTypeId() const override { return &classQelBase_cl; }
    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    // A message for this object: its id and two parameters, each wide enough for a pointer. Does
    // nothing here.
    virtual void MessageFunction(int id, intptr_t param1, intptr_t param2)
    {
        (void)id;
        (void)param1;
        (void)param2;
    }

    // Hands the message to the game service, which delivers it to the receiver at once.
    void SendMsg(QelBase_cl* receiver, int id, intptr_t param1, intptr_t param2);

    static void QelBase_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QelBase_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelBase_cl; }
    static VType classQelBase_cl;

    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;

private:
    friend class QelGame_cl;
    // Messages for this object waiting in the game's queue, so that only an object with some pays
    // for dropping them.
    mutable uint32_t m_iQueuedMessages = 0;
};

VArchive& operator>>(VArchive& archive, QelBase_cl*& object);

// Registry creator: allocates and constructs one object.
VarManager_cl* CreateBaseInstance();
