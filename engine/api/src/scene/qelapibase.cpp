// Serves the frame's message queue: the base of scene objects that receive messages.
#include <engine/qelapibase.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>

// Names CreateObject as the factory and BaseEntity_cl as the parent type. ReadObject is given this
// record when an object is loaded.
VType QelBase_cl::classQelBase_cl = {"QelBase_cl",
                                     &QelBase_cl::CreateObject,
                                     int(sizeof(QelBase_cl)),
                                     1,
                                     &BaseEntity_cl::classBaseEntity_cl,
                                     &g_QueltaEngineModule,
                                     nullptr,
                                     0,
                                     {0, 0}};

LinkedList_cl<Variable*>* QelBase_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QelBase_cl::g_pVarList = nullptr;

QelBase_cl::~QelBase_cl()
{
    // Messages still queued for this object would otherwise be delivered to freed memory.
    Quelta::Game.DropMessagesTo(this);
}

LinkedList_cl<Variable*>* QelBase_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QelBase_cl_BuildVarList);
}

void QelBase_cl::SendMsg(QelBase_cl* receiver, int id, intptr_t param1, intptr_t param2)
{
    Quelta::Game.SendMsg(receiver, id, param1, param2);
}

// The class adds no variables of its own; the list holds what the parent class contributes.
void QelBase_cl::QelBase_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    BaseEntity_cl_BuildVarList(list);
}

void QelBase_cl::QelBase_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VTypedObject* QelBase_cl::CreateObject()
{
    return K_NEW QelBase_cl;
}

VArchive& operator>>(VArchive& archive, QelBase_cl*& object)
{
    // The cast relies on ReadObject being given this class's type record.
    object = static_cast<QelBase_cl*>(archive.ReadObject(&QelBase_cl::classQelBase_cl));
    return archive;
}

// Hands the new object out as its VarManager_cl base; the caller takes over ownership.
VarManager_cl* CreateBaseInstance()
{
    return K_NEW QelBase_cl;
}
