// Serves the frame's render step: the scene step of the current render context and its debug queue.
// The frame's render step for the current render context (its scene step, its debug queue and its
// view for the renderer core), and the main context as the renderer core's mode set reaches it.
#include <pipeline/qelcorescenestep.hpp>

#include <engine/qelapicamera.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapivector.hpp>
#include <engine/qelapivisibilityobject.hpp>
#include <engine/qelapiworld.hpp>

#include <pipeline/qelcoreskypass.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcorebeziertessellation.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoredepthsort.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcoreocclusion.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreview.hpp>

#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreskeleton.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <kesto/vassert.hpp>

#include <cmath>

namespace
{

// The context's viewport, and its camera's view when it has a camera.
void GetRenderView(const QelRenderContext_cl& context, RenderView_t& view)
{
    context.GetViewport(view.iViewport[0], view.iViewport[1], view.iViewport[2], view.iViewport[3]);
    view.bCamera = false;
    const QelContextCamera_cl* camera = context.GetCamera();
    if (!camera || view.iViewport[2] <= 0 || view.iViewport[3] <= 0)
        return;
    view.vPosition = camera->GetPosition();
    camera->GetRotation().GetVectors(view.vDirection, view.vLeft, view.vUp);
    float fovX = 90.0f, fovY = 0.0f;
    context.GetFOV(fovX, fovY);
    context.GetClipPlanes(view.fNear, view.fFar);
    constexpr float kHalfDegree = 3.14159265f / 360.0f;
    view.fTanX = std::tan(fovX * kHalfDegree);
    // A vertical field of view of 0 follows from the view's aspect ratio.
    view.fTanY = fovY > 0.0f ? std::tan(fovY * kHalfDegree)
                             : view.fTanX * float(view.iViewport[3]) / float(view.iViewport[2]);
    view.bCamera = view.fTanX > 0.0f && view.fTanY > 0.0f;
}

// The first scene step after a core start: its frame is the reference of the light change
// detection, so lights last changed while the world loaded do not count as changed.
// Vertical sync into the state cache's shadow and the swap interval.
void ApplyVerticalSync()
{
    g_GLState.iVerticalSync = g_RendererCore.bVerticalSync;
    SetSwapInterval(g_RendererCore.bVerticalSync != 0);
}

bool SetMainContextViewport(int x, int y, int width, int height)
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    if (!main)
        return false;
    main->SetViewport(x, y, width, height);
    return true;
}

// The context slots that held the main context a new mode set replaced: the new one takes them.
uint32_t g_iMainContextSlots = 0;

void ReleaseMainContext()
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    if (!main)
        return;
    RefCountedPtr<QelRenderContext_cl> keep(main);
    g_iMainContextSlots = 0;
    for (int i = 0; i < QelContext_cl::SLOT_COUNT; ++i)
        if (Quelta::Contexts.GetContext(i) == main)
            g_iMainContextSlots |= 1u << i;
    main->ReleaseContext();
    for (int i = 0; i < QelContext_cl::SLOT_COUNT; ++i)
        if (g_iMainContextSlots & (1u << i))
            Quelta::Contexts.SetContext(i, nullptr);
}

void CreateMainContext()
{
    QelRenderContext_cl::CreateMainRenderContext();
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    for (int i = 0; i < QelContext_cl::SLOT_COUNT; ++i)
        if (main && (g_iMainContextSlots & (1u << i)))
            Quelta::Contexts.SetContext(i, main);
    g_iMainContextSlots = 0;
}

bool GetMainContextSize(int& width, int& height)
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    if (!main)
        return false;
    main->GetSize(width, height);
    return true;
}

void SetMainContextSize(int width, int height)
{
    if (QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext())
        main->SetSize(width, height);
}

bool GetCurrentContextSize(int& width, int& height)
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context)
        return false;
    context->GetSize(width, height);
    return true;
}

int GetCurrentContextRenderFlags()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    return context ? context->GetRenderFlags() : 0;
}

void RefreshWorldEyeMatrix()
{
    Quelta::World.GetInverseEyeMatrix();
}

bool GetCurrentCameraPosition(float position[3])
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context || !context->GetCamera())
        return false;
    const QelVector_cl p = context->GetCamera()->GetPosition();
    position[0] = p.x;
    position[1] = p.y;
    position[2] = p.z;
    return true;
}

bool UseAnimationBoundingBoxes()
{
    return g_RendererSettings.bUseAnimationBoundingBoxes != 0;
}
} // namespace

void InstallMainContextHooks()
{
    g_MainContextHooks.pfnSetViewport = &SetMainContextViewport;
    g_MainContextHooks.pfnCreate = &CreateMainContext;
    g_MainContextHooks.pfnRelease = &ReleaseMainContext;
    g_MainContextHooks.pfnGetSize = &GetMainContextSize;
    g_MainContextHooks.pfnSetSize = &SetMainContextSize;
    g_MainContextHooks.pfnGetCurrentSize = &GetCurrentContextSize;
    g_MainContextHooks.pfnGetCurrentRenderFlags = &GetCurrentContextRenderFlags;
    g_pfnRefreshWorldEyeMatrix = &RefreshWorldEyeMatrix;
    g_SkeletonHooks.pfnGetCameraPosition = &GetCurrentCameraPosition;
    g_SkeletonHooks.pfnUseAnimationBoundingBoxes = &UseAnimationBoundingBoxes;
}

void FirstFrameSetup()
{
    ApplyVerticalSync();
    const int detail = g_RendererCore.iTextureDetail;
    g_fTextureDetailScale = detail == 2 ? 1.0f : detail == 1 ? 0.5f : 0.25f;
    if (g_FrameState.m_bFirstFrameAfterCoreStart)
    {
        // Every entity counts as changed in this frame; OpenGL's state is not what the cache holds.
        const uint32_t frame = g_FrameState.m_iFrameCounter;
        for (uint32_t n = 0; n <= g_iEntityTableCapacity; ++n)
        {
            if (ObjectChangeStamp)
                ObjectChangeStamp[n] = frame;
            if (ObjectAnimChangeStamp)
                ObjectAnimChangeStamp[n] = frame;
            if (ObjectPositionStamp)
                ObjectPositionStamp[n] = frame;
        }
        InvalidateGLStateCache();
        g_FrameState.m_bFirstFrameAfterCoreStart = false;
    }
    g_iFirstFrameAfterCoreStart = g_FrameState.m_iFrameCounter;
}

void ComputeProjectionConstants()
{
    CoreView_t& view = g_CoreView;
    // The halves are integers, as the screen-space code reads them.
    const int halfWidth = g_ScreenSize.iWidth / 2, halfHeight = g_ScreenSize.iHeight / 2;
    view.fProjection[0] = halfWidth > 0 ? 1.0f / float(halfWidth) : 1.0f;
    view.fProjection[1] = halfHeight > 0 ? 1.0f / float(halfHeight) : 1.0f;
    const float n = view.fNearClip, f = float(view.iRenderDepth);
    view.fProjection[2] = -(f + n) / (f - n);
    view.fProjection[3] = -2.0f * f * n / (f - n);
}

void UpdateEntityCacheability()
{
    if (!ObjectVisibleList || !ObjectCacheState || !ObjectCacheability || !ObjectChangeStamp)
        return;
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    const uint32_t count =
        g_iNumVisibleEntities < g_iEntityTableCapacity ? g_iNumVisibleEntities : g_iEntityTableCapacity;
    for (uint32_t i = 1; i <= count; ++i)
    {
        const uint32_t n = ObjectVisibleList[i];
        if (n == 0 || n > g_iEntityTableCapacity)
            continue;
        // Upper four bits: caching was switched off as a fallback; lower four: frames counted.
        const uint8_t state = ObjectCacheState[n];
        const bool fallback = (state & 0xF0) != 0;
        const int frames = state & 0x0F;
        if (fallback && frames >= 4)
        {
            ObjectCacheability[n] = 1;
            ObjectChangeStamp[n] = frame;
            ObjectCacheState[n] = 0;
        }
        else if (!fallback && frames >= 2)
        {
            ObjectCacheability[n] = 0;
            ObjectChangeStamp[n] = frame;
            ObjectCacheState[n] = 0x80;
        }
    }
}

void SetupFrame()
{
    Quelta::Profiling.StartElementProfiling(kProfileSetupFrame);
    // The context's OpenGL context current, then the per-render-scene update of all passes.
    QelRenderContext_cl::ApplyPendingContextSwitch();
    Quelta::Shaders.UpdateAllShadersPerRenderScene();
    // Polygon mode from the wireframe setting.
    if (g_CoreView.bWireframe)
        SetWireframeOn();
    else
        SetWireframeOff();
    g_iFastGeomFailuresThisFrame = 0;
    ComputeProjectionConstants();
    // The current context's own projection, or its projection field to receive the frustum.
    if (QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext())
    {
        g_CoreView.pCustomProjection =
            context->HasCustomProjection() ? context->GetProjectionMatrix().GetFloatPtr() : nullptr;
        g_CoreView.pContextProjection = context->GetProjectionMatrixPtr();
    }
    // Vertical sync when the setting changed.
    if (g_RendererCore.bVerticalSync != g_GLState.iVerticalSync)
        ApplyVerticalSync();
    // The patch detail factor needs a positive projection scale.
    VASSERT_TEXT(g_CoreView.iZScaleX > 0, "ZScale_X>0.f");
    SetClearColor();
    if (g_FrameState.m_bFirstFrameAfterCoreStart)
        FirstFrameSetup();
    // The view matrices (the sky's per-frame set-up and the dynamic lights come with them).
    SetupViewMatrices();
    ClearDynamicLightPrecalcFlags();
    g_bHardwareLightsDirty = 1;
    // Each context makes its own heightfield level changes, up to the limit.
    HeightfieldLevelChangeCount = 0;
    // Depth range from the depth offset, counter-clockwise front faces, one-sided lighting.
    GLDepthRange(g_RendererCore.fDepthOffsetEpsilon, 1.0);
    SetFrontFaceCCW();
    GLLightModelTwoSideOff();
    // The corona read-back switch for the frame's visibility tests; depth function less-or-equal,
    // past the state cache.
    g_CoronaFrame.bReadBack = g_RendererCore.bCoronaReadBack;
    GLDepthFunc(4);
    Quelta::Profiling.StopElementProfiling(kProfileSetupFrame);
}

void RenderSceneCore()
{
    Quelta::Profiling.StartElementProfiling(kProfileRenderSceneCore);
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    VASSERT_TEXT(context, "pContext");
    if (context)
    {
        SetupFrame();
        FilterVisiblePrimitivesBySurface();
        if (g_RendererCore.bSortTranslucent && g_iNumVisibleEntities > 0)
            SortObjectsByDepth();
        if (g_RendererCore.bHWLightingFallback)
            UpdateEntityCacheability();
        Quelta::RenderLoopHelper.FillVisibleCollections();
        // Every chunk seen in this scene gets its vertices before any pass draws from it.
        Quelta::Profiling.StartElementProfiling(kProfilePolygonChunks);
        PreparePolygonChunks();
        Quelta::Profiling.StopElementProfiling(kProfilePolygonChunks);
        // The visible patches tessellated (and copied into fast geometry memory) before the passes.
        PreCacheHigherOrderPrimitivesCore(false);
        if (g_RendererCore.bSortTranslucent)
        {
            QelPrimitiveCollection_cl& unlit = Quelta::RenderLoopHelper.GetTranslucentUnlitForSort();
            QelPrimitiveCollection_cl& lit = Quelta::RenderLoopHelper.GetTranslucentLitForSort();
            SortTranslucentPatches(unlit.GetDataPtr(), int(unlit.GetNumEntries()), lit.GetDataPtr(),
                                   int(lit.GetNumEntries()));
        }
        if (g_RendererCore.bFinishAfterSetup)
        {
            Quelta::Profiling.StartElementProfiling(kProfileVideoWait);
            GLFinish();
            Quelta::Profiling.StopElementProfiling(kProfileVideoWait);
        }
        // The results of the queries the previous frame issued: portals and entities, then the
        // visibility objects.
        Quelta::Profiling.StartElementProfiling(kProfileOcclusionResults);
        FetchOcclusionQueryResults();
        Quelta::Profiling.StopElementProfiling(kProfileOcclusionResults);
        if (context->GetRenderFlags() & QEL_RENDERFLAG_OCCLUSION)
        {
            Quelta::Profiling.StartElementProfiling(kProfileOcclusionQueries);
            QelVisibilityObject_cl::PerformOcclusionQueries();
            Quelta::Profiling.StopElementProfiling(kProfileOcclusionQueries);
        }
        Quelta::RenderLoopHelper.FillVisibleObjectCollections();
        UpdateCoronasAndGlares();
        Quelta::Profiling.StartElementProfiling(kProfileRenderLoop);
        if (IQelRenderLoop_cl* renderLoop = context->GetRenderLoop())
            renderLoop->OnDoRenderLoop(nullptr);
        Quelta::Profiling.StopElementProfiling(kProfileRenderLoop);
        if (g_CoreView.pDebugTexture)
            DrawDebugTextureOverlay(g_CoreView.pDebugTexture);
        // The sky has seen a changed far plane in this frame's loop.
        g_CoreView.bRenderDepthChanged = 0;
        if (g_RendererCore.bCheckGLErrors)
            CheckGLError(__LINE__, "qelcorescenestep.cpp");
    }
    Quelta::Profiling.StopElementProfiling(kProfileRenderSceneCore);
}

void UpdateCoronasAndGlares()
{
    Quelta::Profiling.StartElementProfiling(kProfileCoronas);
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (context)
    {
        // Effect flag bits 0 and 1: coronas and lens flares on.
        if ((g_RendererCore.iEffectFlags & 3u) && (context->GetRenderFlags() & QEL_RENDERFLAG_CORONAS))
            context->UpdateCoronaVisibility();
        context->UpdateVolumetricGlares();
    }
    Quelta::Profiling.StopElementProfiling(kProfileCoronas);
}

namespace
{
// One record of the result pass: with results due and a query issued (bit 31), fewer than
// OCCLUSION_VISIBLE_PIXELS pixels hide the object; otherwise only the issued bit goes and the object
// counts as visible. Entities keep the outcome in bit 30 (hidden) or 29 (visible) and are read only
// while their visible flag is set.
void SettleOcclusionRecord(QelOcclusionRecord_t& record, bool due, bool entity)
{
    constexpr uint32_t kIssued = 0x80000000u, kWasHidden = 0x40000000u, kWasVisible = 0x20000000u;
    if (!due)
    {
        record.m_iQuery &= ~kIssued;
        record.m_iState = 1;
        return;
    }
    if (!(record.m_iQuery & kIssued) || (entity && !record.m_iState))
        return;
    record.m_iQuery &= OCCLUSION_QUERY_NAME_MASK;
    uint32_t pixels = OCCLUSION_VISIBLE_PIXELS;
    GetOcclusionQueryPixelCount(record.m_iQuery, pixels);
    if (pixels < OCCLUSION_VISIBLE_PIXELS)
    {
        record.m_iState = 0;
        if (entity)
            record.m_iQuery |= kWasHidden;
    }
    else if (entity)
        record.m_iQuery |= kWasVisible;
}
} // namespace

void FetchOcclusionQueryResults()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    const bool entities = g_RendererSettings.bHardwareOcclusion[0] != 0;
    const bool portals = g_RendererSettings.bHardwareOcclusion[1] != 0;
    if (!context || !GLExtensions.occlusion_query ||
        !(context->GetRenderFlags() & QEL_RENDERFLAG_OCCLUSION) || !(entities || portals))
        return;
    const QelContextCamera_cl* camera = context->GetCamera();
    const bool due = camera && camera->GetLastVisibilityFrame() < context->GetVisibilityFrame();
    if (portals)
        for (uint32_t portal = 1; portal <= VisAreaPortalCounter; ++portal)
            SettleOcclusionRecord(context->GetPortalOcclusionRecord(int(portal)), due, false);
    if (entities && ObjectVisibleList)
    {
        const uint32_t count =
            g_iNumVisibleEntities < g_iEntityTableCapacity ? g_iNumVisibleEntities : g_iEntityTableCapacity;
        for (uint32_t i = 1; i <= count; ++i)
        {
            QelOcclusionRecord_t& record = context->GetEntityOcclusionRecord(int(ObjectVisibleList[i]));
            if (record.m_iQuery & OCCLUSION_QUERY_NAME_MASK)
                SettleOcclusionRecord(record, due, true);
        }
    }
}

void RenderDebugQueue()
{
    Quelta::Profiling.StartElementProfiling(kProfileRenderLines);
    const DebugQueue_t& queue = g_DebugQueue;
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if ((queue.iTriangleCount > 0 || queue.iLineCount > 0) && context &&
        (context->GetRenderFlags() & QEL_RENDERFLAG_DEBUGLINES))
    {
        RenderView_t view;
        GetRenderView(*context, view);
        RenderDebugTriangles(queue.triangles.GetDataPtr(), queue.iTriangleCount, view);
        RenderDebugLines(queue.lines.GetDataPtr(), queue.iLineCount, view);
    }
    Quelta::Profiling.StopElementProfiling(kProfileRenderLines);
}

bool ProjectPointToScreen(const QelVector_cl& point, float* x, float* y)
{
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context)
        return false;
    RenderView_t view;
    GetRenderView(*context, view);
    if (!view.bCamera)
        return false;
    const QelVector_cl d = point - view.vPosition;
    const float depth = view.vDirection.Dot(d);
    if (!(depth >= 0.001f))
        return false;
    const float right = -view.vLeft.Dot(d);
    const float down = -view.vUp.Dot(d);
    const float halfWidth = float(view.iViewport[2]) * 0.5f, halfHeight = float(view.iViewport[3]) * 0.5f;
    const float scaleX = halfWidth / view.fTanX, scaleY = halfHeight / view.fTanY;
    if (x)
        *x = scaleX * right / depth + float(view.iViewport[0]) + halfWidth;
    if (y)
        *y = scaleY * down / depth + float(view.iViewport[1]) + halfHeight;
    return true;
}
