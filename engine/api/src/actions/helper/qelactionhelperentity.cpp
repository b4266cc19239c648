// Serves the console at any frame: the helper entity that the command families act through.
#include <actions/helper/qelactionhelperentity.hpp>

// Holds the helper entity's static variable lists, its answer to the remove message and the
// function that creates an instance.
LinkedList_cl<Variable*>* QelActionHelperEntity_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QelActionHelperEntity_cl::g_pVarList = nullptr;

LinkedList_cl<Variable*>* QelActionHelperEntity_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QelActionHelperEntity_cl_BuildVarList);
}

void QelActionHelperEntity_cl::MessageFunction(int id, intptr_t param1, intptr_t param2)
{
    (void)param1;
    (void)param2;
    // Other message ids are ignored and are not passed on to the base class.
    if (id == MSG_REMOVE)
        Remove();
}

void QelActionHelperEntity_cl::QelActionHelperEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    // The class adds no variables of its own, so its list holds what the base class puts in.
    QelBaseEntity_cl::QelBaseEntity_cl_BuildVarList(list);
}

void QelActionHelperEntity_cl::QelActionHelperEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VarManager_cl* CreateActionHelperEntityInstance()
{
    return K_NEW QelActionHelperEntity_cl;
}
