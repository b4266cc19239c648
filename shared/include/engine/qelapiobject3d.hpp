// QelBase_cl: the base of scene objects that receive messages; QelObject3D_cl: a placed object with
// change flags that the scene's passes read and clear.
//
// So far QelObject3D_cl carries its object flags, its position and its module-system parent part
// (the objects attached to it); orientation, deltas, the parent link and the archive form come with
// the entities.
#pragma once

#include <engine/qelapimodulesystem.hpp>
#include <engine/qelapivarmanager.hpp>
#include <engine/qelapivector.hpp>

class QelBase_cl : public BaseEntity_cl
{
public:
    QelBase_cl() = default;
    ~QelBase_cl() override = default;

    VType* GetTypeId() const override { return &classQelBase_cl; }
    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    // A message for this object (Quelta::Game delivers them); does nothing here.
    virtual void MessageFunction(int id, int param1, int param2)
    {
        (void)id;
        (void)param1;
        (void)param2;
    }
    // Delivers a message to the receiver at once.
    void SendMsg(QelBase_cl* receiver, int id, int param1, int param2);

    static void QelBase_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QelBase_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelBase_cl; }
    static VType classQelBase_cl;
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;
};

// Object flags.
enum QelObjectFlag_e : uint32_t
{
    QEL_OBJECTFLAG_POSITION_CHANGED = 1,
    QEL_OBJECTFLAG_ORIENTATION_CHANGED = 2,
    QEL_OBJECTFLAG_MOTIONDELTA = 4,
    QEL_OBJECTFLAG_NEW = 8, // the object has not lived a frame yet
    QEL_OBJECTFLAG_ROTATIONDELTA = 16,
    QEL_OBJECTFLAG_USE_EULER_ANGLES = 32,
    QEL_OBJECTFLAG_USE_YPR_ANGLES = 64,
    // What the scene's update pass clears each frame.
    QEL_OBJECTFLAG_FRAME_CHANGES = 1 | 2 | 4 | 8 | 16
};

class QelObject3D_cl : public QelBase_cl, public QelModuleSystemParent_cl
{
public:
    QelObject3D_cl() = default;
    ~QelObject3D_cl() override = default;

    VType* GetTypeId() const override { return &classQelObject3D_cl; }
    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    uint32_t GetObjectFlags() const { return m_iObjectFlags; }
    void SetObjectFlags(uint32_t flags) { m_iObjectFlags = flags; }

    const QelVector_cl& GetPosition() const { return m_vPosition; }
    // Sets the position-changed flag.
    void SetPosition(const QelVector_cl& position);

    static void QelObject3D_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QelObject3D_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelObject3D_cl; }
    static VType classQelObject3D_cl;
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;

protected:
    QelVector_cl m_vPosition;
    uint32_t m_iObjectFlags = QEL_OBJECTFLAG_NEW;
};

// Registry creators.
VarManager_cl* CreateBaseInstance();
VarManager_cl* CreateObject3DInstance();
