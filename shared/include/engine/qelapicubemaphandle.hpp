// CubeMapHandle_cl: the entity that provides cube maps for the shader system. So far it is a
// registered entity class with its variables that hands out and takes its cube map; rendering the
// cube map comes with the render pipeline.
#pragma once

#include <engine/qelapibaseentity.hpp>

#include <kesto/vtextureobject.hpp>

class CubeMapHandle_cl : public QelBaseEntity_cl
{
public:
    CubeMapHandle_cl() = default;
    ~CubeMapHandle_cl() override = default;

    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;
    // With param2 4 (a pointer-sized payload at param1): 0x10001 writes the cube map (or null) to
    // the payload, 0x10002 takes the texture of the payload and switches thinking on.
    void MessageFunction(int id, intptr_t param1, intptr_t param2) override;

    static void CubeMapHandle_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void CubeMapHandle_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;

    int32_t m_iSize = 128;               // edge length of the texture, a power of 2
    int32_t m_bUpdate = 0;               // updated again and again, or computed once
    float m_fUpdateInterval = 1.0f;      // seconds; 0 updates every frame
    int32_t m_iUpdateCount = 1000000000; // updates while bUpdate is on
    VTextureObjectPtr m_spCubeMap;       // the texture rendered into
};

// Registry creator.
VarManager_cl* CreateCubeMapHandleInstance();
