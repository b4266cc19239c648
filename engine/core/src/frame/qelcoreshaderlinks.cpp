// Serves the effect core: what it reaches above the materials area (the running system's GPU
// features, the main camera's inverse eye matrix, entities and light sources by key).
#include <materials/qelcoreshaderfx.hpp>
#include <renderer/qelcoregl.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicubemaphandle.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivideo.hpp>
#include <engine/qelapiworld.hpp>

#include <cstddef>
#include <cstring>

namespace
{
// Lets the effect core reach the running engine through one constant table of function pointers.
// Each function forwards to the global video, world or game object and turns the answer into plain
// values: a clamped count, a flag or a number. Apart from the clamp there is no logic and no
// state.
void GetRunningFeatures(GpuFeatureRecord& record)
{
    const GLScreenInfo_t* info = Quelta::Video.GetGLScreenInfo();
    int units = info ? info->iTextureUnits : 0;
    // The result stays within 0 to 8: a missing screen info gives 0, and 12 units become 8.
    units = units < 0 ? 0 : (units > 8 ? 8 : units);
    record.m_iTextureUnits = uint16_t(units);
    record.m_iStageCount = uint16_t(units);
    // Copies as many bytes as m_Flags holds from the start of the extension record, so both
    // layouts must agree over that length.
    std::memcpy(record.m_Flags, &Quelta::Video.GetGLExtensions(), sizeof(record.m_Flags));
}

float* GetInverseEyeMatrix()
{
    return Quelta::World.GetInverseEyeMatrix();
}

QelBaseEntity_cl* SearchEntity(const char* key, bool& cubeMap)
{
    QelBaseEntity_cl* entity = Quelta::Game.SearchEntity(key);
    // The cast of a null entity is null, so an unknown key gives false here.
    cubeMap = dynamic_cast<CubeMapHandle_cl*>(entity) != nullptr;
    return entity;
}

void SendMsg(QelBaseEntity_cl* entity, int id, intptr_t param1, intptr_t param2)
{
    Quelta::Game.SendMsg(entity, id, param1, param2);
}

bool SearchLightSource(const char* key, int& number)
{
    QelLightSource_cl* light = Quelta::Game.SearchLightSource(key);
    if (!light)
        return false;
    // Written only when a light was found; otherwise the caller's number keeps its value.
    number = light->GetNumber();
    return true;
}
} // namespace

constinit const ShaderSystemLinks_t g_ShaderSystemLinks = {
    .pfnGetRunningGpuFeatures = GetRunningFeatures,
    .pfnGetInverseEyeMatrix = GetInverseEyeMatrix,
    .pfnSearchEntity = SearchEntity,
    .pfnSendMsg = SendMsg,
    .pfnSearchLightSource = SearchLightSource,
    .pfnCreateCubeMap = CreateCubeMapCore,
};
