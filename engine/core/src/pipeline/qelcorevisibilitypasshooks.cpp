// Serves the frame's visibility step: what the world's camera pass reads and writes of the current
// render context, its camera and the renderer settings.
#include <engine/qelapicamera.hpp>
#include <engine/qelapifrustum.hpp>
#include <engine/qelapirendercontext.hpp>

#include <pipeline/qelcorescenestep.hpp>
#include <pipeline/qelcorevisibilitypasshooks.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <world/qelcorevisibility.hpp>

namespace
{
// Looked up afresh on every call, so each hook acts on whichever context is current at that
// moment; the result may be null and callers test it.
QelRenderContext_cl* Context()
{
    return QelRenderContext_cl::GetCurrentContext();
}

// Folds "no context" and "context without a camera" into one null, so callers need a single test.
QelContextCamera_cl* Camera()
{
    QelRenderContext_cl* context = Context();
    return context ? context->GetCamera() : nullptr;
}

// Succeeds only with both a current context and a camera; on false, out has not been touched.
bool GetContext(VisibilityPassContext_t& out)
{
    QelRenderContext_cl* context = Context();
    QelContextCamera_cl* camera = context ? context->GetCamera() : nullptr;
    if (!camera)
        return false;
    out.vEye = camera->GetPosition();
    // Stores the address of the object the camera hands out, not a copy, so it must not be used
    // after that object is gone.
    out.pMembership = &camera->GetVisibilityAreaInfo();
    out.iCameraArea = camera->GetVisAreaID();
    out.iFilterMask = context->GetRenderFilterMask();
    out.iVisibilityFrame = context->GetVisibilityFrame();
    const RendererCoreState& core = g_RendererCore;
    // Bit 0 switches coronas and bit 1 lens flares: a flag value of 2 gives bCoronas 0 and
    // bLensFlares 1.
    out.bCoronas = (core.iEffectFlags & 1) ? 1 : 0;
    out.bLensFlares = (core.iEffectFlags & 2) ? 1 : 0;
    out.iCoronaSize = int16_t(core.iCoronaRadius);
    out.iLensFlareSize = int16_t(core.iLensFlareRadius);
    out.iCoronaMinIntensity = core.iCoronaMinIntensity;
    out.iLensFlareMinIntensity = core.iLensFlareMinIntensity;
    out.bFarClipForCoronas = g_RendererSettings.bUseFarClipPlaneForCoronas;
    out.bProceduralTextures = core.bProceduralTextures;
    out.bWorldShadows = core.bWorldCastsShadows;
    return true;
}

void SetCameraArea(int area)
{
    if (QelContextCamera_cl* camera = Camera())
        camera->SetVisAreaID(area);
}

// Claims the camera's pending update. On true the frame is already recorded and the flag cleared,
// so the caller has to carry out the update; on false nothing has changed.
bool ConsumeCameraUpdate(uint32_t frame)
{
    QelContextCamera_cl* camera = Camera();
    if (!camera || !camera->NeedsVisibilityUpdate())
        return false;
    camera->SetLastVisibilityFrame(frame);
    camera->ClearVisibilityUpdateFlag();
    return true;
}

void SetAreaVisible(uint32_t area, uint8_t visible)
{
    if (QelRenderContext_cl* context = Context())
        context->SetAreaVisible(int(area), visible);
}

void MarkEntityVisible(uint32_t entity, uint32_t scene)
{
    if (QelRenderContext_cl* context = Context())
    {
        // This result is what IsEntityVisible reads back; the stamp beside it records the scene in
        // which the entity was marked.
        context->SetEntityOcclusionResult(int(entity), 1);
        context->SetEntityVisibilityStamp(int(entity), scene);
    }
}

// Without a context an entity counts as not visible, whereas IsPortalQueryHidden then answers "not
// hidden".
bool IsEntityVisible(uint32_t entity)
{
    QelRenderContext_cl* context = Context();
    return context && context->GetEntityOcclusionResult(int(entity)) != 0;
}

bool IsPortalQueryHidden(uint32_t portal)
{
    QelRenderContext_cl* context = Context();
    if (!context)
        return false;
    const QelOcclusionRecord_t& record = context->GetPortalOcclusionRecord(int(portal));
    // A portal is hidden only if it has a query and that query's state is 0. Query 7 with state 0
    // is hidden; query 0 with state 0 is not.
    return record.m_iQuery != 0 && record.m_iState == 0;
}

// Leaves m_iQuery alone; state 1 is enough to make IsPortalQueryHidden return false for this
// portal.
void SetPortalQueryVisible(uint32_t portal)
{
    if (QelRenderContext_cl* context = Context())
        context->GetPortalOcclusionRecord(int(portal)).m_iState = 1;
}

void ResetVisibleCoronas()
{
    if (QelRenderContext_cl* context = Context())
        context->ResetVisibleCoronas();
}

// Returns false for a light already added in this scene, which keeps it from being listed twice.
// It does not stamp the light itself; AddVisibleCorona does that.
bool BeginCorona(uint32_t light, uint32_t scene)
{
    QelRenderContext_cl* context = Context();
    CoronaSetting* setting = context ? context->GetCoronaSetting(int(light)) : nullptr;
    if (!setting || setting->m_iLastVisibleFrame == scene)
        return false;
    // Must run before AddVisibleCorona overwrites the stamp. With a context visibility frame of 41
    // and scene 42, a light stamped 41 gets 0, and one stamped 30 gets 1.
    setting->m_bNewlyVisible = setting->m_iLastVisibleFrame == context->GetVisibilityFrame() ? 0 : 1;
    return true;
}

// Makes no duplicate check of its own, so call it after BeginCorona has returned true for the same
// light and scene.
void AddVisibleCorona(uint32_t light, uint32_t scene)
{
    QelRenderContext_cl* context = Context();
    CoronaSetting* setting = context ? context->GetCoronaSetting(int(light)) : nullptr;
    if (!setting)
        return;
    context->AddVisibleCorona(int(light));
    setting->m_iLastVisibleFrame = scene;
}

bool LightInFrontOfCamera(uint32_t light)
{
    return IsLightInFrontOfCamera(int(light));
}

// The planes array must have room for every plane the frustum reports. Count is zeroed first, so a
// failed Set leaves it at 0.
bool FrustumAroundBox(const QelVector_cl& eye, const QelBoundingBox_cl& box, QelPlane_cl* planes, int& count)
{
    QelFrustum_cl frustum;
    count = 0;
    if (!frustum.Set(eye, box, true, 0.0f))
        return false;
    // The write index advances only when GetPlane succeeds, so the planes obtained fill slots 0 to
    // count - 1 without gaps.
    for (int i = 0; i < frustum.GetNumPlanes(); ++i)
        if (frustum.GetPlane(unsigned(i), planes[count]))
            ++count;
    return count > 0;
}

void QueueDebugBox(const QelVector_cl& lo, const QelVector_cl& hi, const uint8_t colour[4], float width)
{
    // Corners 0 to 3 lie on the lo.x face and 4 to 7 on the hi.x face, with corner i + 4 directly
    // across from corner i.
    const QelVector_cl c[8] = {{lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {lo.x, hi.y, hi.z},
                               {lo.x, lo.y, hi.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z},
                               {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}};
    // Four edges around each x face, then four joining them; this depends on the corner order
    // above.
    static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    DebugQueue_t& queue = g_DebugQueue;
    for (const auto& edge : kEdges)
    {
        const QelVector_cl& a = c[edge[0]];
        const QelVector_cl& b = c[edge[1]];
        // The fourth colour byte is not read; the line's last field is set to 0.
        queue.lines[unsigned(queue.iLineCount)] = {a.x,   a.y,       a.z,       b.x,       b.y, b.z,
                                                   width, colour[0], colour[1], colour[2], 0};
        ++queue.iLineCount;
    }
}
} // namespace

// The functions above have internal linkage, so callers elsewhere reach them through this table,
// which must be filled before the hooks are used. Repeating the call stores the same pointers.
void InstallVisibilityPassHooks()
{
    VisibilityPassHooks_t& hooks = g_VisibilityPassHooks;
    hooks.pfnGetContext = &GetContext;
    hooks.pfnSetCameraArea = &SetCameraArea;
    hooks.pfnConsumeCameraUpdate = &ConsumeCameraUpdate;
    hooks.pfnSetAreaVisible = &SetAreaVisible;
    hooks.pfnMarkEntityVisible = &MarkEntityVisible;
    hooks.pfnIsEntityVisible = &IsEntityVisible;
    hooks.pfnIsPortalQueryHidden = &IsPortalQueryHidden;
    hooks.pfnSetPortalQueryVisible = &SetPortalQueryVisible;
    hooks.pfnResetVisibleCoronas = &ResetVisibleCoronas;
    hooks.pfnBeginCorona = &BeginCorona;
    hooks.pfnAddVisibleCorona = &AddVisibleCorona;
    hooks.pfnIsLightInFrontOfCamera = &LightInFrontOfCamera;
    hooks.pfnFrustumAroundBox = &FrustumAroundBox;
    hooks.pfnQueueDebugBox = &QueueDebugBox;
}
