// Serves the world load and the frame's render step: the cube-map entity.
#include <engine/qelapicubemaphandle.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiglextensions.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapivideo.hpp>

// Renders the surroundings of an entity into a cube-map texture, either once or again and again at
// an interval. The texture arrives by message, which also switches thinking on; InitFunction picks
// the starting state and fits the size to the screen. ThinkFunction then moves through the states
// and renders when one calls for it. Once the work is done, the next think switches thinking off.
LinkedList_cl<Variable*>* CubeMapHandle_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* CubeMapHandle_cl::g_pVarList = nullptr;

CubeMapHandle_cl::CubeMapHandle_cl()
{
    // ThinkFunction has no case for STATE_UNSUPPORTED, so a think in that state lands in the
    // default branch and ends the thinking.
    m_iState = Quelta::Video.GetGLExtensions().texture_cube_map ? STATE_NEW : STATE_UNSUPPORTED;
}

CubeMapHandle_cl::~CubeMapHandle_cl()
{
    m_spCubeMap = nullptr;
}

LinkedList_cl<Variable*>* CubeMapHandle_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &CubeMapHandle_cl_BuildVarList);
}

void CubeMapHandle_cl::CubeMapHandle_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    // The base class adds its variables first, so the list holds the inherited ones as well.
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
    // param1 carries the address of a texture pointer, which is read or written below, so a zero
    // there has to be turned away first.
    if (param2 != 4 || !param1)
        return;
    auto** payload = reinterpret_cast<VTextureObject**>(param1);
    if (id == 0x10001)
        *payload = m_spCubeMap.Get();
    else if (id == 0x10002)
    {
        m_spCubeMap = *payload;
        SetThinkFunctionStatus(1);
        // Remembers the assignment for InitFunction, which sets the think status from this flag.
        // Without it, a texture assigned before InitFunction would have its thinking switched off
        // again.
        m_bActive = 1;
    }
}

void CubeMapHandle_cl::InitFunction()
{
    // Starts with a full interval on the clock so that the first think in STATE_UPDATING renders
    // at once. With an interval of 1.0, waiting would otherwise leave the texture unrendered for a
    // second.
    m_fElapsed = m_fUpdateInterval;
    SetThinkFunctionStatus(m_bActive ? 1 : 0);
    if (m_bUpdate)
        m_iState = STATE_UPDATING;
    else if (m_iState == STATE_NEW)
        m_iState = STATE_RENDER_ONCE;
    const int width = Quelta::Video.GetXRes(), height = Quelta::Video.GetYRes();
    const int limit = width < height ? width : height;
    bool halved = false;
    // Halving keeps a power of 2 a power of 2: at 800 x 600 the limit is 600, and a size of 1024
    // becomes 512.
    while (m_iSize > limit && m_iSize > 0)
    {
        m_iSize /= 2;
        halved = true;
    }
    if (halved)
        Quelta::Error.Warning("Cubemap dimension larger than frame buffer resolution. Rescaled texture.");
}

void CubeMapHandle_cl::ThinkFunction()
{
    // Until a texture has been assigned, a think changes neither the state nor the clock.
    if (!m_spCubeMap)
        return;
    // Reads the position at each call, so an entity that has moved renders from its new place.
    const auto update = [this] { Quelta::Shaders.CreateCubeMap(m_spCubeMap, GetPosition(), m_iSize); };
    switch (m_iState)
    {
    // An entity still in STATE_NEW passes two thinks before it reaches a state that renders.
    case STATE_NEW: m_iState = STATE_WAITED; break;
    case STATE_WAITED: m_iState = m_bUpdate == 1 ? STATE_UPDATING : STATE_RENDER_ONCE; break;
    case STATE_RENDER_ONCE:
        update();
        m_iState = STATE_DONE;
        break;
    case STATE_UPDATING:
        m_fElapsed += Quelta::Timer.GetTimeDifference();
        // An interval of 0 passes this test on each think and so renders every time.
        if (m_fElapsed < m_fUpdateInterval)
            break;
        update();
        m_fElapsed = 0.0f;
        // Counts down after rendering: a count of 3 gives three updates, and a count of 0 still
        // gives one.
        if (--m_iUpdateCount <= 0)
            m_iState = STATE_DONE;
        break;
    default: SetThinkFunctionStatus(0); break;
    }
}
