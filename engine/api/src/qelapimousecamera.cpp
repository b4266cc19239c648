/*
 * Makes QelMouseCamera_cl known to the type and variable systems through its type record, variable
 * lists and factories.
 */
#include <engine/qelapimousecamera.hpp>

// Naming QelBaseEntity_cl as the base lets the IsOfType check in QelGame_cl::CreateEntity accept a
// mouse camera.
VType QelMouseCamera_cl::classQelMouseCamera_cl = {"QelMouseCamera_cl",
                                                   &QelMouseCamera_cl::CreateObject,
                                                   int(sizeof(QelMouseCamera_cl)),
                                                   1,
                                                   &QelBaseEntity_cl::classQelBaseEntity_cl,
                                                   &g_QueltaEngineModule,
                                                   nullptr,
                                                   0,
                                                   {0, 0}};

LinkedList_cl<Variable*>* QelMouseCamera_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QelMouseCamera_cl::g_pVarList = nullptr;

LinkedList_cl<Variable*>* QelMouseCamera_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QelMouseCamera_cl_BuildVarList);
}

void QelMouseCamera_cl::QelMouseCamera_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    // Only the base class fills the list, so a mouse camera has the same variables as a
    // QelBaseEntity_cl.
    QelBaseEntity_cl::QelBaseEntity_cl_BuildVarList(list);
}

void QelMouseCamera_cl::QelMouseCamera_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VTypedObject* QelMouseCamera_cl::CreateObject()
{
    return K_NEW QelMouseCamera_cl;
}

VarManager_cl* CreateMouseCameraInstance()
{
    // Creates the same object as CreateObject but returns it as a VarManager_cl pointer, the type
    // CreateEntity works with.
    return K_NEW QelMouseCamera_cl;
}
