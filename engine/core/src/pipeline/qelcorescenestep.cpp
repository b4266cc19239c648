// Serves the frame's render step: the scene step of the current render context and its debug queue.
// The frame's render step for the current render context (its scene step, its debug queue and its
// view for the renderer core), and the main context as the renderer core's mode set reaches it.
#include <pipeline/qelcorescenestep.hpp>

#include <engine/qelapicamera.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapivector.hpp>

#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcorerenderer.hpp>

#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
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
void FirstFrameSetup()
{
    if (!g_FrameState.m_bFirstFrameAfterCoreStart)
        return;
    g_FrameState.m_bFirstFrameAfterCoreStart = false;
    g_iFirstFrameAfterCoreStart = g_FrameState.m_iFrameCounter;
}

bool SetMainContextViewport(int x, int y, int width, int height)
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    if (!main)
        return false;
    main->SetViewport(x, y, width, height);
    return true;
}
} // namespace

void InstallMainContextHooks()
{
    g_MainContextHooks.pfnSetViewport = &SetMainContextViewport;
    g_MainContextHooks.pfnCreate = &QelRenderContext_cl::CreateMainRenderContext;
}

void RenderSceneCore()
{
    Quelta::Profiling.StartElementProfiling(kProfileRenderSceneCore);
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    VASSERT_TEXT(context, "pContext");
    if (context)
    {
        QelRenderContext_cl::ApplyPendingContextSwitch();
        SetClearColor();
        FirstFrameSetup();
        Quelta::Profiling.StartElementProfiling(kProfileRenderLoop);
        if (IQelRenderLoop_cl* renderLoop = context->GetRenderLoop())
            renderLoop->OnDoRenderLoop(nullptr);
        Quelta::Profiling.StopElementProfiling(kProfileRenderLoop);
    }
    Quelta::Profiling.StopElementProfiling(kProfileRenderSceneCore);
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
