// Serves the frame's input step: the console entity.
#include <console/_queltaconsoleentity.hpp>

LinkedList_cl<Variable*>* QueltaConsoleEntity_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QueltaConsoleEntity_cl::g_pVarList = nullptr;

namespace
{
int g_iCreateConsoleCount = 0;
} // namespace

void QueltaConsoleEntity_cl::CreateConsole()
{
    ++g_iCreateConsoleCount;
}

int QueltaConsoleEntity_cl::GetCreateConsoleCount()
{
    return g_iCreateConsoleCount;
}

LinkedList_cl<Variable*>* QueltaConsoleEntity_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QueltaConsoleEntity_cl_BuildVarList);
}

void QueltaConsoleEntity_cl::QueltaConsoleEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    QelBaseEntity_cl::QelBaseEntity_cl_BuildVarList(list);
}

void QueltaConsoleEntity_cl::QueltaConsoleEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VarManager_cl* CreateConsoleEntityInstance()
{
    return K_NEW QueltaConsoleEntity_cl;
}
