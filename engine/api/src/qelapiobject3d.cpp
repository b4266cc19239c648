/*
 * Links QelBase_cl and QelObject3D_cl into the engine's type and variable systems. Each class has
 * a type record that points to its base, and a list builder that calls the builder of its base, so
 * the chain runs from QelObject3D_cl through QelBase_cl to BaseEntity_cl.
 */
#include <engine/qelapigame.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapiquelta.hpp>

VType QelBase_cl::classQelBase_cl = {"QelBase_cl",
                                     &QelBase_cl::CreateObject,
                                     int(sizeof(QelBase_cl)),
                                     1,
                                     &BaseEntity_cl::classBaseEntity_cl,
                                     &g_QueltaEngineModule,
                                     nullptr,
                                     0,
                                     {0, 0}};

// The records refer to one another by address only, so the order in which they are initialised
// doesn't matter.
VType QelObject3D_cl::classQelObject3D_cl = {"QelObject3D_cl",
                                             &QelObject3D_cl::CreateObject,
                                             int(sizeof(QelObject3D_cl)),
                                             1,
                                             &QelBase_cl::classQelBase_cl,
                                             &g_QueltaEngineModule,
                                             nullptr,
                                             0,
                                             {0, 0}};

LinkedList_cl<Variable*>* QelBase_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QelBase_cl::g_pVarList = nullptr;
LinkedList_cl<Variable*>* QelObject3D_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QelObject3D_cl::g_pVarList = nullptr;

LinkedList_cl<Variable*>* QelBase_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QelBase_cl_BuildVarList);
}

void QelBase_cl::SendMsg(QelBase_cl* receiver, int id, int param1, int param2)
{
    // The game service delivers at once and handles a null receiver. The parameters are int here,
    // so on a 64-bit platform a pointer doesn't fit through this call.
    Quelta::Game.SendMsg(receiver, id, param1, param2);
}

void QelBase_cl::QelBase_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    BaseEntity_cl::BaseEntity_cl_BuildVarList(list);
}

void QelBase_cl::QelBase_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VTypedObject* QelBase_cl::CreateObject()
{
    return K_NEW QelBase_cl;
}

LinkedList_cl<Variable*>* QelObject3D_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QelObject3D_cl_BuildVarList);
}

void QelObject3D_cl::SetPosition(const QelVector_cl& position)
{
    m_vPosition = position;
    // The flag is set even if the new position equals the old one. Writing m_vPosition directly
    // would leave code that tests the flag unaware of the move.
    m_iObjectFlags |= QEL_OBJECTFLAG_POSITION_CHANGED;
}

void QelObject3D_cl::QelObject3D_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    QelBase_cl::QelBase_cl_BuildVarList(list);
}

void QelObject3D_cl::QelObject3D_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VTypedObject* QelObject3D_cl::CreateObject()
{
    return K_NEW QelObject3D_cl;
}

// Returns the object as a VarManager_cl pointer, as the registration of the entity class expects,
// where CreateObject serves the type record.
VarManager_cl* CreateBaseInstance()
{
    return K_NEW QelBase_cl;
}

VarManager_cl* CreateObject3DInstance()
{
    return K_NEW QelObject3D_cl;
}
