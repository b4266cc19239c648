// Serves the engine's start and stop: Quelta::Init and Quelta::DeInit.
#include <engine/qelapicallback.hpp>
#include <engine/qelapicamera.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapifont.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapitexturemanager.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapiworld.hpp>
#include <engine/queltaapp.hpp>
#include <materials/qelcoretexturemanager.hpp>

#include <frame/qelcoremain.hpp>
#include <frame/qelcoreworldload.hpp>
#include <pipeline/qelcoremeshbuffer.hpp>
#include <pipeline/qelcoresky.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreshadercallbacks.hpp>
#include <services/qelcoreframestate.hpp>
#include <world/qelcorelightsources.hpp>

#include <kesto/kestoinit.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vactionmanager.hpp>
#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vtype.hpp>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace
{
// Brings the engine's parts up in a fixed order and takes them down again, and holds what lasts in
// between, such as the application, the library path and the initialised flag. A simple
// configuration is widened and passed on to the full Init, which sets up errors, resources,
// modules, shaders and configuration before the start callbacks. DeInit ends the world first, then
// purges resources until nothing more goes, and lets render contexts, cameras and the application
// go towards the end. The flag turns true at the end of Init and false again in DeInit, so the
// pair can be repeated.
constexpr char kUnknownPath[] = "unknown\n";
constexpr int kArchiveVersion = 11;

// Renderer start values of Quelta::Init, set directly without the setters' side effects.
void SetRendererStartValues()
{
    Quelta::Renderer.SetDefaultLightColor(VColorRef(255, 255, 255, 255));
    RendererCoreState& core = g_RendererCore;
    core.iCoronaCheckBlockSize = 4;
    core.iLensFlareCheckBlockSize = 8;
    core.iCoronaGlowTime[0] = core.iCoronaGlowTime[1] = 0;
    core.iLensFlareGlowTime[0] = core.iLensFlareGlowTime[1] = 0;
    core.bCoronaDistanceScale = 0;
    core.bCoronaFadeOut = 0;
    core.fCoronaFadeOutDistance[0] = core.fCoronaFadeOutDistance[1] = 0.0f;
    core.bLensFlareFadeOut = 0;
    core.fLensFlareFadeOutDistance[0] = core.fLensFlareFadeOutDistance[1] = 0.0f;
}
} // namespace

bool Quelta::m_bInitialized = false;
// Must start with the same text as kUnknownPath: InitLibraryPath takes any other content for a
// path already found.
char Quelta::m_szLibraryPath[1024] = "unknown\n";
char* Quelta::m_pszPendingWorld = nullptr;

const char* Quelta::GetVersion()
{
    return "PC-5, 0, 0, 0";
}

int Quelta::GetArchiveVersion()
{
    return kArchiveVersion;
}

bool Quelta::IsValidArchive(const VArchive& archive)
{
    // Version 1 is refused although it is older than the limit: 5 and 11 pass, 1 and 12 do not.
    int version = archive.GetLoadingVersion();
    return version != 1 && version <= kArchiveVersion;
}

VActionManager* Quelta::GetActionManager()
{
    return &m_ActionManager;
}

VTypeManager* Quelta::GetTypeManager()
{
    return &m_TypeManager;
}

void Quelta::SetApplication(IQelApp_cl* application)
{
    m_spApplication = application;
}

IQelApp_cl* Quelta::GetApplication()
{
    // The default application is created on first use and stays owned by m_spApplication; the
    // caller gets a plain pointer to it.
    if (!m_spApplication)
        m_spApplication = K_NEW QueltaApp_cl();
    return m_spApplication;
}

// The library's own file, through one of its own symbols; looked up once per process.
void Quelta::InitLibraryPath()
{
    if (std::strcmp(m_szLibraryPath, kUnknownPath) != 0)
        return;
    Dl_info info = {};
    // On failure the placeholder text stays, so a later start tries again.
    if (!dladdr(reinterpret_cast<void*>(&Quelta::GetVersion), &info) || !info.dli_fname)
        return;
    std::snprintf(m_szLibraryPath, sizeof(m_szLibraryPath), "%s", info.dli_fname);
    Quelta::Error.SystemMessage("Quelta DLL path: %s", m_szLibraryPath);
}

void Quelta::Init(QelConfigSimple_t* config)
{
    if (!config)
    {
        Quelta::Error.FatalError("No simple configuration structure passed to init!");
        return;
    }
    if (config->version != QelConfigSimple_t::VERSION)
        Quelta::Error.FatalError("Wrong config version passed to init. Must be: %i, Passed: %i",
                                 QelConfigSimple_t::VERSION, config->version);
    if (config->size != QelConfigSimple_t::SIZE)
        Quelta::Error.FatalError(
            "Illegal size of simple configuration structure passed (%i instead of %i). \n"
            "Please check that your headers are up to date, and that you use 4bytes "
            "struct alignment!",
            config->size, QelConfigSimple_t::SIZE);
    // Lives only for the length of this call, which is enough because the full Init copies the
    // values into Quelta::Config.
    QelConfig3_t widened;
    WidenSimpleConfig(*config, widened);
    Init(&widened);
}

void Quelta::Init(QelConfig3_t* config)
{
    // A second start without a stop in between asserts and returns before it touches the running
    // engine's state.
    if (m_bInitialized)
    {
        VASSERT_TEXT(false, "0 && (!m_bInitialized)");
        return;
    }
    if (!config)
    {
        Quelta::Error.FatalError("No configuration structure passed to init!");
        return;
    }
    Quelta::Camera.Init();
    InitLibraryPath();
    Quelta::Error.SystemMessage("Quelta(TM), Version %s", GetVersion());
    KestoInit();
    Quelta::Error.Init();
    Quelta::ResourceSystem.InitResourceSystem();
    m_ActionManager.InternalLogActivate(false);
    // DeInit unregisters the same module from both managers, so a later start can register it
    // anew.
    m_ActionManager.RegisterModule(&g_QueltaEngineModule);
    m_TypeManager.RegisterModule(&g_QueltaEngineModule);
    SetRendererStartValues();
    Quelta::Renderer.SetObjectLevelOfDetailStatus(1, 1);
    Quelta::Shaders.Init();
    RegisterBuiltInShaderCallbacks();
    Quelta::Profiling.SetAllowDebugConsole(true);
    InitMBSimpleVertexDescriptor();
    Quelta::Main.InitCore();
    Quelta::Config.size = QelConfig3_t::SIZE;
    CheckAndCopyConfig(config, &Quelta::Config);
    ApplyRendererConfig();
    Quelta::TextureManager.InitProceduralTextures();
    PluginManager_Init();
    // Runs before the flag is set, so a listener still finds m_bInitialized false.
    Quelta::Callbacks.OnEngineInit.TriggerCallbacks();
    m_bInitialized = true;
}

void Quelta::DeInit()
{
    VASSERT_TEXT(m_bInitialized, "m_bInitialized");
    Quelta::Callbacks.OnWorldDeInit.TriggerCallbacks();
    // Comes before RemoveAllGlobalListeners, as the notice would otherwise no longer reach the
    // global listeners, and before DeInitWorld takes the world down.
    Quelta::Game.NotifyListenersUnloadWorld();
    Quelta::Game.RemoveAllGlobalListeners();
    Quelta::Game.DeInitWorld();
    Quelta::Game.FreeMessageQueue();
    Quelta::Main.DeInit();
    // Scheduled render-to-texture jobs let go of their targets.
    FreeRenderToTextureJobs();
    // The engine's stop (not the core stop before each world load) lets the special textures and
    // the debug font's texture and the dynamic-light library go; the next start's first world load
    // reads them again.
    g_TextureManager.ReleaseSpecialTextures();
    Quelta::DebugFont.ReleaseTexture();
    FreeSkyConfig();
    ReleaseDynlightShaderLibrary();
    // The procedural textures' records let their textures go before the purges.
    Quelta::TextureManager.FreeProceduralTextures();
    // Freed world objects can let go of resources, and purged resources can let go of others, so
    // both steps repeat. If a round purges 0 resources but frees objects, another follows; the
    // loop ends only when neither step found anything.
    for (;;)
    {
        int purged = Quelta::ResourceSystem.PurgeResourceManagers(2, true);
        bool freed = Quelta::Game.FreeAllWorldObjects();
        if (purged == 0 && !freed)
            break;
    }
    Quelta::World.SetWorldName(nullptr);
    Quelta::World.DeleteAllShapes();
    SetWorldLightGrid(nullptr);
    // Placed after the loop, since an earlier dump would also list resources that the purge still
    // frees, and before the resource system itself stops.
    Quelta::ResourceSystem.DumpResourceLeaks(0);
    Quelta::ResourceSystem.DeInitResourceSystem();
    Quelta::Renderer.SetGlobalAlphaTestThreshold(0.25f);
    Quelta::Callbacks.OnEngineDeInit.TriggerCallbacks();
    Quelta::Shaders.DeInit();
    DeInitMeshBufferSystem();
    // A stop without a start has asserted above; the counterparts of the start's registrations then
    // stay out of it.
    if (m_ActionManager.IsModuleRegistered(&g_QueltaEngineModule))
        m_ActionManager.UnregisterModule(&g_QueltaEngineModule);
    if (m_TypeManager.IsModuleRegistered(&g_QueltaEngineModule))
        m_TypeManager.UnregisterModule(&g_QueltaEngineModule);
    // The report needs the error system, which the next line stops.
    Quelta::Error.ShowReportDialog(1);
    Quelta::Error.DeInit();
    // The counterpart of KestoInit, left out when no start has completed.
    if (m_bInitialized)
        KestoDeInit();
    Quelta::File.SetManager(nullptr);
    // The application is asked only when one is set: stopping the engine does not create one.
    if (m_spApplication)
        m_spApplication->SetPhysicsModule(nullptr);
    RefCountedPtr<QelRenderContext_cl>* const contextPointers[] = {
        &QelRenderContext_cl::g_spMainRenderContext, &QelRenderContext_cl::g_spCurrentContext,
        &QelRenderContext_cl::g_spLastRenderedContext};
    // Two of these pointers can hold the same context. Each has its own reference, so the context
    // is still alive when the loop meets it again; with all three cleared they no longer keep it
    // from the deletion below.
    for (RefCountedPtr<QelRenderContext_cl>* pointer : contextPointers)
    {
        if (QelRenderContext_cl* context = *pointer)
        {
            context->ReleaseContext();
            *pointer = nullptr;
        }
    }
    QelRenderContext_cl::ElementManagerDeleteAllUnRef(true);
    VASSERT_TEXT(QelRenderContext_cl::ElementManagerGetSize() == 0,
                 "QelRenderContext_cl::ElementManagerGetSize()==0");
    // The main camera is let go first, since a camera still referenced here could survive the
    // deletion and trip the assertion.
    Quelta::Camera.SetMainCamera(nullptr);
    QelContextCamera_cl::ElementManagerDeleteAllUnRef(true);
    VASSERT_TEXT(QelContextCamera_cl::ElementManagerGetSize() == 0,
                 "QelContextCamera_cl::ElementManagerGetSize()==0");
    // Dropped after its last use above; a later GetApplication creates a new default one unless
    // SetApplication came first.
    m_spApplication = nullptr;
    m_bInitialized = false;
    g_FrameState.m_bWorldLoaded = false;
}
