// CubeMapHandle_cl: the entity that provides cube maps for the shader system. The shaders hand it
// the cube map of its key; it then renders the six views of the scene from its position into it,
// once, or every fUpdateInterval seconds iUpdateCount times.
#pragma once

#include <engine/qelapibaseentity.hpp>

#include <kesto/vtextureobject.hpp>

class CubeMapHandle_cl : public QelBaseEntity_cl
{
public:
    // States of the update: new, waited one frame, render once, done, updating; 5 and above do
    // nothing (6 without cube-map support).
    enum State_e : int32_t
    {
        STATE_NEW = 0,
        STATE_WAITED = 1,
        STATE_RENDER_ONCE = 2,
        STATE_DONE = 3,
        STATE_UPDATING = 4,
        STATE_UNSUPPORTED = 6
    };

    CubeMapHandle_cl();
    ~CubeMapHandle_cl() override;

    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;
    // With param2 4 (a pointer-sized payload at param1): 0x10001 writes the cube map (or null) to
    // the payload, 0x10002 takes the texture of the payload and switches thinking on.
    void MessageFunction(int id, intptr_t param1, intptr_t param2) override;
    // Arms the first update, thinks while a texture is assigned and fits iSize to the frame buffer.
    void InitFunction() override;
    // One step of the update state machine; nothing while no texture is assigned.
    void ThinkFunction() override;

    static void CubeMapHandle_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void CubeMapHandle_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;

    int32_t m_iState = STATE_NEW;
    float m_fElapsed = 0.0f;             // seconds since the last update
    uint8_t m_bActive = 0;               // 1 once a texture was assigned
    int32_t m_iSize = 128;               // edge length of the texture, a power of 2
    int32_t m_bUpdate = 0;               // updated again and again, or computed once
    float m_fUpdateInterval = 1.0f;      // seconds; 0 updates every frame
    int32_t m_iUpdateCount = 1000000000; // updates while bUpdate is on
    VTextureObjectPtr m_spCubeMap;       // the texture rendered into
};

// Registry creator.
VarManager_cl* CreateCubeMapHandleInstance();
