// Serves the library's load: the calls the services make up into the areas above them.
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivideo.hpp>

#include <console/_queltaconsoleentity.hpp>
#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <services/qelcoreupcalls.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <world/qelcoreshadowmaps.hpp>

#include <kesto/vmemorystreammanager.hpp>

#include <iterator>

namespace
{
// Gathers in two constant tables what the layers below need from above: a set of callbacks and a
// list of resource managers. The small functions here adapt engine objects to the plain function
// pointers of the callback table, while some entries point straight at functions defined
// elsewhere. Nothing here keeps state of its own; each call goes to the global engine objects.
void LeaveVideoMode()
{
    Quelta::Video.DeInit();
}

void SetResourceChartVisible(CoreResourceSystem& system, bool visible)
{
    system.SetResourceChartVisible(visible);
}

void DrawResourceChart(CoreResourceSystem& system, float frameTime)
{
    system.DrawResourceChart(frameTime);
}

// Only while the video mode is set: the replacement is an OpenGL texture.
void DataDirectoryAdded()
{
    if (g_TextureManager.IsInitialized())
        g_TextureManager.LoadMissingTextureReplacement("Editor\\textures\\missing.tga");
}
const char* GetMissingTextureReplacementName()
{
    // Without a replacement texture the result is an empty string rather than null, so a caller
    // can use it as a string without a check.
    const VTextureObject* replacement = g_TextureManager.GetMissingTextureReplacement();
    return replacement ? replacement->GetFilename() : "";
}
} // namespace

// Constant initialisation fills the table before constructors of global objects run, so it can be
// read during start-up.
constinit const ServiceUpcalls_t g_ServiceUpcalls = {
    .pfnLeaveVideoMode = LeaveVideoMode,
    .pfnOpenConsole = QueltaConsoleEntity_cl::CreateConsole,
    .pfnSetEntityCaching = SetEntityCaching,
    .pfnSetResourceChartVisible = SetResourceChartVisible,
    .pfnDrawResourceChart = DrawResourceChart,
    .pfnDataDirectoryAdded = DataDirectoryAdded,
    .pfnGetMissingTextureReplacementName = GetMissingTextureReplacementName,
};

// Only addresses are stored, so the table is ready before the managers themselves are constructed.
constinit const SystemResourceManager_t g_SystemResourceManagers[] = {
    {&g_TextureManager, 0x0000FF},
    {&g_ModelManager, 0xFF0000},
    {&g_BoneAnimSetManager, 0x00FFFF},
    {&g_CollisionMeshManager, 0xB40000},
    {&g_EffectLibManager, 0x800064},
    {&g_ShaderFXManager, 0xFF00C8},
    {&g_ShaderInstanceManager, 0x000080},
    {&g_DynlightShaderManager, 0x004080},
    {&g_MeshBufferManager, 0x00C800},
    {&g_ShadowMapManager, 0xFFC400},
    {&g_BitmapManager, 0x00B4FF},
    {&g_MemoryStreamManager, 0xFFC8B4},
    {&g_ShaderProgramRegistry.m_IncludeManager, 0xFFC8B4},
};
// Taken from the array, so a new row is counted without a second edit.
constinit const int g_iSystemResourceManagerCount = int(std::size(g_SystemResourceManagers));
