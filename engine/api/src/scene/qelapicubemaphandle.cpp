// Serves the world load and the frame's render step: the cube-map entity.
#include <engine/qelapicubemaphandle.hpp>

LinkedList_cl<Variable*>* CubeMapHandle_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* CubeMapHandle_cl::g_pVarList = nullptr;

LinkedList_cl<Variable*>* CubeMapHandle_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &CubeMapHandle_cl_BuildVarList);
}

void CubeMapHandle_cl::CubeMapHandle_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    QelBaseEntity_cl::QelBaseEntity_cl_BuildVarList(list);
    VarList_Add(list, "iSize", "one dimensional size of the texture; has to be a power of 2", QEL_VARTYPE_INT,
                QEL_VAR_OFFSET(CubeMapHandle_cl, m_iSize), "128", 0);
    VarList_Add(list, "bUpdate",
                "indicates whether cube map shall be updated or just be computed one single time",
                QEL_VARTYPE_BOOL, QEL_VAR_OFFSET(CubeMapHandle_cl, m_bUpdate), "0", 0);
    VarList_Add(list, "fUpdateInterval",
                "update interval of the cube map in seconds, 0.0f updates the cube map each frame",
                QEL_VARTYPE_FLOAT, QEL_VAR_OFFSET(CubeMapHandle_cl, m_fUpdateInterval), "1.0f", 0);
    VarList_Add(list, "iUpdateCount",
                "indicates how often the cube map will be updated if bUpdate is activated", QEL_VARTYPE_INT,
                QEL_VAR_OFFSET(CubeMapHandle_cl, m_iUpdateCount), "1000000000", 0);
}

void CubeMapHandle_cl::CubeMapHandle_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VarManager_cl* CreateCubeMapHandleInstance()
{
    return K_NEW CubeMapHandle_cl;
}

void CubeMapHandle_cl::MessageFunction(int id, intptr_t param1, intptr_t param2)
{
    if (param2 != 4 || !param1)
        return;
    auto** payload = reinterpret_cast<VTextureObject**>(param1);
    if (id == 0x10001)
        *payload = m_spCubeMap.Get();
    else if (id == 0x10002)
    {
        m_spCubeMap = *payload;
        SetThinkFunctionStatus(1);
    }
}
