// Serves the world load's entry points and the frame's status steps around rendering.
// World-load control and the engine's per-frame status steps around rendering.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicallback.hpp>
#include <engine/qelapicamera.hpp>
#include <engine/qelapicollisiontoolkit.hpp>
#include <engine/qelapidisplay.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimessage.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapipath.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapistatistics.hpp>
#include <engine/qelapitexturemanager.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapiwallmark.hpp>
#include <engine/qelapiworld.hpp>

#include <frame/qelcoremain.hpp>
#include <frame/qelcoreworldload.hpp>
#include <materials/qelcoretextureanim.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcoremessage.hpp>
#include <pipeline/qelcoremodelrender.hpp>
#include <pipeline/qelcorescenestep.hpp>
#include <pipeline/qelcorescreenmask.hpp>
#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreviewfrustum.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cstring>

namespace
{

// Both RenderSceneHelper and RenderScreenMasks call this before they draw, so the counter counts
// rendered scenes, not presented frames: two contexts drawn through RenderSceneHelper in one frame
// advance it by 2.
void AdvanceFrameCounters()
{
    AdvanceCacheFrame(1);
    ++g_FrameState.m_iFrameCounter;
    g_FrameState.m_iLightUpdateCounter = 0;
}

// Does nothing unless a snapshot is in the requested state; the state then goes through WRITING
// and ends at NONE, so one request gives one snapshot even though this step runs every frame.
void PerformanceSnapshotStep()
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    if (profiling.GetSnapshotState() != QelProfiling_cl::SNAPSHOT_REQUESTED)
        return;
    profiling.SetSnapshotState(QelProfiling_cl::SNAPSHOT_WRITING);
    profiling.WritePerformanceSnapshot();
    profiling.SetSnapshotState(QelProfiling_cl::SNAPSHOT_NONE);
}

// Element 256 spans from one profiling step to the next.
void ProfilingStep()
{
    // The frame timer stops before the display reads the figures, and the tables are cleared only
    // after it has read them. The timer restarts last, so the cost of the display itself is left
    // out of the measured span.
    StopProfilingTimer(kProfileFrame);
    Quelta::Profiling.UpdateProfilingDisplay();
    Quelta::Profiling.UpdateProfilingIcons();
    ResetProfilingTables();
    // The triangle count restarts with the profiling span. UpdateStatistics has to read it before
    // this step runs, or it would report zero triangles.
    g_FrameState.m_iFrameTriangleCount = 0;
    StartProfilingTimer(kProfileFrame);
}

void UpdateStatistics()
{
    // Zeroed first, so any source not filled in below is passed on as 0.
    QelStatisticsSources_t sources = {};
    sources.iTrianglesDrawn = g_FrameState.m_iFrameTriangleCount;
    sources.iCurvedPatches = int32_t(PatchCounter);
    sources.iPatchEdges = int32_t(PatchEdgeCounter);
    int width = 0, height = 0;
    Quelta::Display.GetViewSize(width, height);
    sources.iScreenHeight = int16_t(height);
    Quelta::Statistics.UpdateFrame(sources);
}

// The light sources' per-scene step: the core's light boxes and change detection.
void UpdateSceneLightSources()
{
    // AdvanceFrameCounters has just set this counter to 0 for the scene, so it stands at 1 when
    // the light sources are updated.
    ++g_FrameState.m_iLightUpdateCounter;
    UpdateLightSources();
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// World loading

void Quelta::LoadWorld(const char* fileName)
{
    // Loads at once, inside the caller's call, whereas LoadWorldFromEntityCode puts the load off
    // to the end of the frame.
    Quelta::World.LoadWorld(fileName, 1);
}

// Only keeps a copy of the name; UpdateInternalStatusPostRender does the load, after the calling
// entity code has returned. Of several calls in one frame the last one wins, and a null name
// cancels a load that is still waiting.
void Quelta::LoadWorldFromEntityCode(const char* fileName)
{
    if (m_pszPendingWorld)
    {
        KestoDealloc_dbg(m_pszPendingWorld);
        m_pszPendingWorld = nullptr;
    }
    if (!fileName)
        return;
    size_t length = std::strlen(fileName);
    // One byte more than the length holds the terminator, which the copy below includes: "abc"
    // takes 4 bytes.
    m_pszPendingWorld = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
    if (!m_pszPendingWorld)
    {
        // FatalError can return when a message callback takes the error over. The pending name is
        // null by then, so no load follows.
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "pending world name", int(length + 1));
        return;
    }
    std::memcpy(m_pszPendingWorld, fileName, length + 1);
}

void Quelta::ReloadWorld(const char* fileName, int flags)
{
    // Nothing in this method ends the pause again.
    Quelta::Game.Pause();
    // Paths and entities chosen by the flags go before ReloadWorldEntities runs, so the reloaded
    // ones do not join the old ones. The same flags are handed on to it.
    if (flags & WORLDRELOAD_PATHS)
        QelPath_cl::ElementManagerDeleteAllUnRef(true);
    if (flags & WORLDRELOAD_ENTITIES)
        Quelta::Game.FreeAllEntities();
    ReloadWorldEntities(fileName, flags);
}

void Quelta::BeginWorldLoad()
{
    // Callbacks and listeners are told first, while the old world still exists and they can let go
    // of what they hold in it.
    Quelta::Callbacks.OnWorldDeInit.TriggerCallbacks();
    Quelta::Game.NotifyListenersUnloadWorld();
    Quelta::Game.DeInitWorld();
    Quelta::Main.DeInit();
    // The dialog has to come before the reset, which would otherwise drop the old world's entries
    // unshown. The new load then starts with an empty report.
    Quelta::Error.ShowReportDialog(1);
    Quelta::Error.ResetReportEntries();
    Quelta::Main.InitCore();
    Quelta::Timer.Init();
    Quelta::Game.PrepareWorld();
    ApplyRendererConfig();
    Quelta::CollisionToolkit.ResetTraceLineState();
}

void Quelta::EndWorldLoad()
{
    RefreshSurfaceTextures();
    // The size counts slots, not objects: a slot may be empty, hence the null test here and in the
    // entity loop.
    for (unsigned int i = 0; i < QelContextCamera_cl::ElementManagerGetSize(); ++i)
        if (QelContextCamera_cl* camera = QelContextCamera_cl::elementTable.Get(i))
            camera->ReComputeVisibility();
    for (unsigned int i = 0; i < QelBaseEntity_cl::ElementManagerGetSize(); ++i)
        if (QelBaseEntity_cl* entity = QelBaseEntity_cl::elementTable.Get(i))
            entity->ReComputeVisibility();
    Quelta::Message.LoadFont("allyouneed");
    Quelta::Renderer.SetHardwareLineMode(Quelta::Config.hardwareLineMode);
    CreateAllTextureAnimInstances();
    // The callbacks run ahead of the report dialog, so entries they add still appear in it. The
    // listeners hear of the new world last, once everything above is in place.
    Quelta::Callbacks.OnWorldLoadFinished.TriggerCallbacks();
    Quelta::Error.ShowReportDialog(1);
    Quelta::Game.NotifyListenersNewWorldLoaded();
}

// ---------------------------------------------------------------------------------------------------
// Frame status

void Quelta::UpdateInternalStatusPreRender()
{
    // Read once, so that coronas, wallmarks and the resource system all advance by the same time
    // step.
    const float frameTime = Quelta::Timer.GetTimeDifference();
    // Arms the render-to-texture queue for this frame; the first RenderSceneHelper call that gets
    // past its world test clears the flag again.
    g_FrameState.m_bFirstRenderOfFrame = true;
    PerformanceSnapshotStep();
    UpdateScreenMasks();
    QelRenderContext_cl::UpdateCoronaFadingOfAllContexts(frameTime);
    Quelta::Game.HandleTextureAnimations();
    QelWallmark_cl::HandleAllWallmarks(frameTime);
    Quelta::ResourceSystem.UpdateResourceSystem(frameTime);
}

void Quelta::RenderSceneHelper()
{
    if (!g_FrameState.m_bWorldLoaded)
        return;
    Quelta::Profiling.StartElementProfiling(kProfileRenderScene);
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (context && context->GetCamera())
        context->GetCamera()->Update();
    // The queue is processed by the first scene of the frame only. The second test keeps a scene
    // drawn during a render to texture from starting the queue again.
    if (g_FrameState.m_bFirstRenderOfFrame && !g_FrameState.m_bRenderToTextureInProgress)
        ProcessRenderToTextureQueue();
    g_FrameState.m_bFirstRenderOfFrame = false;
    AdvanceFrameCounters();
    // The frustum follows the camera update above and precedes the visibility step, and light
    // sources are updated before the core draws. Moving a step would make it work with the
    // previous scene's state.
    BuildViewFrustum();
    DetermineVisibility();
    Quelta::TextureManager.UpdateProceduralTextures();
    UpdateSceneLightSources();
    FlushObjectDisplayCache();
    RenderSceneCore();
    RebalanceRenderCacheBudgets();
    Quelta::Profiling.StartElementProfiling(kProfileOverlays);
    // Fetched again because the current context may have changed while the scene was drawn; the
    // messages and the render record belong to the one current now.
    context = QelRenderContext_cl::GetCurrentContext();
    if (context && (context->GetRenderFlags() & QEL_RENDERFLAG_MESSAGES))
        DrawMessageList();
    if (context)
    {
        context->MarkRendered(g_FrameState.m_iFrameCounter);
        context->StoreRenderCamera();
    }
    Quelta::Profiling.StopElementProfiling(kProfileRenderScene);
    Quelta::Profiling.StopElementProfiling(kProfileOverlays);
}

void Quelta::UpdateInternalStatusPostRender()
{
    Quelta::Mouse.Handle();
    UpdateStatistics();
    Quelta::Game.UpdateVisibilityAreaPositions();
    if (m_pszPendingWorld)
    {
        // The name stays valid during the load; a load that asks for another world replaces it
        // only after this one is done.
        char* pending = m_pszPendingWorld;
        // Cleared before the load starts: LoadWorldFromEntityCode frees whatever this member
        // points to, so a request made during the load would otherwise free the name in use. Such
        // a request waits for the next call of this method.
        m_pszPendingWorld = nullptr;
        Quelta::World.LoadWorld(pending, 1);
        KestoDealloc_dbg(pending);
    }
}

void Quelta::UpdateProfiling()
{
    ProfilingStep();
}

// Runs a complete frame of masks and lines without a scene, combining the status steps that
// otherwise surround rendering. It does not look at the pending world, which stays queued until
// UpdateInternalStatusPostRender runs.
void Quelta::RenderScreenMasks()
{
    PerformanceSnapshotStep();
    ProfilingStep();
    UpdateScreenMasks();
    Quelta::Game.HandleTextureAnimations();
    Quelta::Timer.Update();
    g_FrameState.m_iFrameTriangleCount = 0;
    AdvanceFrameCounters();
    ClearFrameBuffers();
    ComputeProjectionConstants();
    Quelta::RenderLoopHelper.RenderScreenMasks();
    Quelta::RenderLoopHelper.RenderMeshBufferObjects(Quelta::RenderLoopHelper.GetVisibleMeshBufferObjects(),
                                                     0x1000000);
    Quelta::Game.RenderLines();
    StartProfilingTimer(kProfileOverlays);
    Quelta::Mouse.Handle();
    UpdateStatistics();
    StopProfilingTimer(kProfileOverlays);
    StopProfilingTimer(kProfileRenderScene);
}

int Quelta::DefineViewport(int x, int y, int width, int height)
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetMainRenderContext();
    VASSERT_TEXT(context != nullptr, "pContext != 0");
    if (!context)
        return 0;
    int contextWidth = 0, contextHeight = 0;
    context->GetSize(contextWidth, contextHeight);
    // The display takes the context size first and the position last. For a 1280 by 720 context,
    // DefineViewport(10, 20, 300, 200) passes 1280, 720, 300, 200, 10, 20. The result is 1 on
    // success and 0 on failure or without a main context.
    return Quelta::Display.DefineViewport(contextWidth, contextHeight, width, height, x, y) ? 1 : 0;
}

void Quelta::DefineViewport()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetMainRenderContext();
    VASSERT_TEXT(context != nullptr, "pContext != 0");
    if (!context)
        return;
    int width = 0, height = 0;
    context->GetSize(width, height);
    // The context's size serves as both the full size and the viewport size, at position 0, 0, so
    // the viewport covers the whole context.
    Quelta::Display.DefineViewport(width, height, width, height, 0, 0);
}
