// Serves the frame's render step: render contexts, their slots, their records and projections.
#include <engine/qelapidisplay.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapimessage.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapivideo.hpp>
#include <engine/qelapiworld.hpp>
#include <engine/queltarenderloop.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/kgl.hpp>
#include <kesto/vassert.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcorescenestep.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>
#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoreocclusion.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorepbuffer.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <cmath>
#include <new>

namespace
{
// The window and OpenGL context an activation asks the next frame set-up to make current, and the
// pair last made current by it.
void* g_pPendingDC = nullptr;
void* g_pPendingRC = nullptr;
void* g_pLastDC = nullptr;
void* g_pLastRC = nullptr;

// Deletes the query the word names (its low 24 bits; the bits above are its record's flags) while an
// OpenGL context is current, and forgets it.
void ReleaseOcclusionQuery(uint32_t& query)
{
    // Without a current OpenGL context the query is not deleted, yet the word is still cleared
    // below, flag bits included, so a second release does nothing.
    if (query && KGLGetCurrentContext())
        DeleteOcclusionQuery(query);
    query = 0;
}

// Calls f for every live context.
template <class F>
void ForAllContexts(F&& f)
{
    // The size is read once, so a context that f appends past it is not visited in this pass.
    // Empty slots give null and are skipped.
    const unsigned int count = QelRenderContext_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
        if (QelRenderContext_cl* context = QelRenderContext_cl::elementTable.Get(i))
            f(*context);
}
} // namespace

QelRenderContext_cl::QelRenderContext_cl()
{
    Initialize(nullptr, 90.0f, 90.0f, 256, 256, 5.0f, 10000.0f, 0);
}

QelRenderContext_cl::QelRenderContext_cl(const QelContextCamera_cl* camera, float fovX, float fovY, int width,
                                         int height, float nearClip, float farClip, int renderFlags)
{
    Initialize(camera, fovX, fovY, width, height, nearClip, farClip, renderFlags);
}

// SetFOV, SetViewport and SetClipPlanes end in ApplyView, which returns at once for a context that
// is not current. During construction they therefore fill in members and leave the core's view
// alone.
void QelRenderContext_cl::Initialize(const QelContextCamera_cl* camera, float fovX, float fovY, int width,
                                     int height, float nearClip, float farClip, int renderFlags)
{
    m_bCustomProjection = 0;
    m_iRenderFlags = renderFlags;
    m_iFrameCounter = 0;
    m_bClearScreen = 1;
    m_spRenderTarget = nullptr;
    m_iWidth = width;
    m_iHeight = height;
    SetCamera(const_cast<QelContextCamera_cl*>(camera));
    SetFOV(fovX, fovY);
    SetViewport(0, 0, width, height);
    SetClipPlanes(nearClip, farClip);
    m_iMeshBufferObjectMask = 0xFFFFFFFFu;
    m_iContextKey = 0xFFFFFFFFu;
    m_iRenderFilterMask = 1;
    m_iVisibleCoronaCount = 0;
    // Enters the context in the element table that ForAllContexts and QelContext_cl::DoesExist
    // walk; the destructor takes it out again.
    ElementManagerAdd();
    // The handles start empty. SetGLContextHandles or SetRenderTarget must supply them before the
    // first Activate, because MakeCurrent asserts that both are set.
    m_pDC = m_pRC = nullptr;
}

// The context must be neither current nor main by now, which ReleaseContext arranges by clearing
// those pointers before it lets go of its own reference.
QelRenderContext_cl::~QelRenderContext_cl()
{
    VASSERT_TEXT(this != g_spCurrentContext.Get(), "this != g_spCurrentContext");
    VASSERT_TEXT(this != g_spMainRenderContext.Get(), "this != g_spMainRenderContext");
    // A switch still waiting for this context's handles is cancelled, so ApplyPendingContextSwitch
    // will not select them after the context is gone. One matching handle is enough, and both go
    // because they are used as a pair.
    if ((m_pDC && g_pPendingDC == m_pDC) || (m_pRC && g_pPendingRC == m_pRC))
        g_pPendingDC = g_pPendingRC = nullptr;
    ClearGlareRecords();
    // The query names live in this context's records, so they must be given back before those
    // records disappear.
    ReleaseOcclusionQueries();
    FreeCoronaSettings();
    ElementManagerRemove();
}

void QelRenderContext_cl::ReleaseContext()
{
    // Holds a reference for the whole call. Clearing the global pointers below could otherwise
    // drop the last one and destroy the object while its method is still running.
    RefCountedPtr<QelRenderContext_cl> self(this);
    // The main pointer is cleared before the current one is handled, so a main context being
    // released is not activated again below.
    if (g_spMainRenderContext.Get() == this)
        g_spMainRenderContext = nullptr;
    if (g_spLastRenderedContext.Get() == this)
        g_spLastRenderedContext = nullptr;
    if (g_spCurrentContext.Get() == this)
    {
        // The current pointer is emptied first, so MakeCurrent finds no previous context when the
        // main one takes over. A render target left bound is then undone through its
        // g_iBoundFramebuffer check.
        g_spCurrentContext = nullptr;
        if (g_spMainRenderContext)
            g_spMainRenderContext->Activate();
    }
}

bool QelRenderContext_cl::DoesExist(const QelRenderContext_cl* context)
{
    return Quelta::Contexts.DoesExist(context);
}

// ---------------------------------------------------------------------------------------------
// Activation

void QelRenderContext_cl::Activate()
{
    Quelta::Profiling.StartElementProfiling(kProfileActivateContext);
    // A context without a render loop shares the main context's loop. If there is no main context,
    // this is the main one, or the main one has no loop either, SetRenderLoop(nullptr) creates a
    // default loop.
    if (!m_spRenderLoop)
    {
        QelRenderContext_cl* main = g_spMainRenderContext;
        if (main && main != this && main->GetRenderLoop())
            m_spRenderLoop = main->GetRenderLoop();
        else
            SetRenderLoop(nullptr);
    }
    // MakeCurrent has to come first, since ApplyView ignores a context that is not current. The
    // view and base state are applied even when the context was current already.
    MakeCurrent();
    ApplyView();
    if (KGLGetCurrentContext())
    {
        ReapplyBaseRenderState();
        ResetEXTAndATIStateCaches();
    }
    Quelta::Profiling.StopElementProfiling(kProfileActivateContext);
}

void QelRenderContext_cl::MakeCurrent()
{
    // A current pointer that is no longer in the element table is dropped here, before the code
    // below reads the previous context's render target through it.
    if (g_spCurrentContext && !DoesExist(g_spCurrentContext))
        g_spCurrentContext = nullptr;
    if (g_spCurrentContext.Get() == this)
        return;
    // A target's image is let go of so that it can be drawn into; leaving a target binds its image
    // to its texture again (and drawing returns to the window).
    if (m_spRenderTarget && m_spRenderTarget->HasPBuffer())
        g_TextureManager.BindPBufferTexture(m_spRenderTarget, true);
    else
    {
        const QelRenderContext_cl* previous = g_spCurrentContext;
        if (previous && previous->m_spRenderTarget && previous->m_spRenderTarget->HasPBuffer())
            g_TextureManager.BindPBufferTexture(previous->m_spRenderTarget, false);
        // Also when the previous context is gone without giving its buffer back.
        if (g_iBoundFramebuffer)
            BindFramebuffer(0);
    }
    VASSERT_TEXT(m_pRC != nullptr && m_pDC != nullptr, "m_pRC!=0 && m_pDC!=0");
    if (KGLGetCurrentWindow() != m_pDC || KGLGetCurrentContext() != m_pRC)
    {
        // OpenGL keeps its error flags per context, so errors of the old context are collected
        // while it is still the current one.
        if (KGLGetCurrentContext())
            CheckGLError(__LINE__, "qelapirendercontext.cpp");
        // The switch is only noted here. ApplyPendingContextSwitch performs it at the next frame
        // set-up, and until then OpenGL calls still go to the old context.
        g_pPendingDC = m_pDC;
        g_pPendingRC = m_pRC;
    }
    g_spCurrentContext = this;
}

void QelRenderContext_cl::ApplyPendingContextSwitch()
{
    if (!g_pPendingDC && !g_pPendingRC)
        return;
    // The pending pair is handed over as it stands, and the result decides whether the render
    // state is set up again below.
    const bool switched = KGLMakeCurrent(g_pPendingDC, g_pPendingRC);
    g_pLastDC = g_pPendingDC;
    g_pLastRC = g_pPendingRC;
    VASSERT_TEXT(switched, "bRes");
    if (switched)
    {
        // OpenGL state belongs to a context, so what was set or cached for the old one does not
        // describe the new one. The base state is set again and the caches are reset.
        ReapplyBaseRenderState();
        ResetEXTAndATIStateCaches();
    }
    // The request is cleared after a failed switch too, so the same pair is not tried again every
    // frame.
    g_pPendingDC = g_pPendingRC = nullptr;
    // Activate applied the view while the old OpenGL context was still selected, so it is applied
    // once more to the new one.
    if (g_spCurrentContext)
        g_spCurrentContext->ApplyView();
}

void QelRenderContext_cl::ApplyView()
{
    // Only the current context's view reaches the core, and only with an OpenGL context to set.
    if (g_spCurrentContext.Get() != this || !KGLGetCurrentContext())
        return;
    int width = 0, height = 0;
    // The screen size is that of the render target or the window, while the viewport may be a
    // smaller rectangle within it. SetScreenViewport takes the size first, then the viewport's
    // width and height, then its position.
    GetSize(width, height);
    SetScreenViewport(width, height, m_iViewport[2], m_iViewport[3], m_iViewport[0], m_iViewport[1]);
    Quelta::Renderer.ApplyNearPlane(m_fNearClip);
    // A far distance beyond the integer range saturates before the render-depth clamp.
    Quelta::Renderer.ApplyRenderDepth(QelTruncateToInt32(double(m_fFarClip)));
    // In render pass mode 2 the core keeps the field of view it already has.
    if (g_CoreView.iRenderPassMode != 2)
        Quelta::Renderer.UpdateFOV(m_fFovX, m_fFovY);
    // OpenGL measures a viewport's y from the lower edge, so the y comes from g_ScreenSize and not
    // from m_iViewport[1].
    SetGLViewport(m_iViewport[0], g_ScreenSize.iGLViewY, m_iViewport[2], m_iViewport[3]);
    Quelta::Renderer.ApplyReverseCullMode((m_iRenderFlags & QEL_RENDERFLAG_REVERSECULLING) != 0);
    // A context without a camera leaves the core's present camera in place.
    if (m_spCamera)
        m_spCamera->ApplyToCore();
}

void QelRenderContext_cl::CreateMainRenderContext()
{
    RefCountedPtr<QelRenderContext_cl> context = K_NEW QelRenderContext_cl();
    if (!context)
        return;
    // The global pointer is set before the rest of the set-up, so the context is already found as
    // the main one by GetSize and by Activate at the end.
    g_spMainRenderContext = context;
    void* window = KGLGetCurrentWindow();
    void* glContext = KGLGetCurrentContext();
    VASSERT_TEXT(window != nullptr && glContext != nullptr, "pDC!=0 && pRC!=0");
    context->SetGLContextHandles(window, glContext);
    context->SetCamera(Quelta::Camera.GetMainCamera());
    context->SetRenderFlags(QEL_RENDERFLAG_MAINCONTEXT);
    // The vertical angle of 0 asks for one derived from the aspect ratio, as ProjectToScreen shows
    // where it puts the final angle in place of 0.
    context->SetFOV(90.0f, 0.0f);
    context->m_iWidth = Quelta::Video.GetXRes();
    context->m_iHeight = Quelta::Video.GetYRes();
    // SetViewport asserts a positive size, so without a video resolution the 256 by 256 viewport
    // from the constructor stays.
    if (context->m_iWidth > 0 && context->m_iHeight > 0)
        context->SetViewport(0, 0, context->m_iWidth, context->m_iHeight);
    context->SetClipPlanes(5.0f, 32000.0f);
    context->SetRenderLoop(nullptr);
    context->SetContextKey(0xFFFF0001u);
    // Activation comes last because it needs the handles set above, and because the size, angles
    // and clip planes should reach the core together.
    context->Activate();
}

// ---------------------------------------------------------------------------------------------
// Accessors

void QelRenderContext_cl::GetSize(int& width, int& height) const
{
    // A render target reports its texture's size, whatever m_iWidth and m_iHeight hold.
    if (m_spRenderTarget)
    {
        width = m_spRenderTarget->GetTextureWidth();
        height = m_spRenderTarget->GetTextureHeight();
        return;
    }
    const QelRenderContext_cl* main = g_spMainRenderContext;
    // Contexts that draw to the window all report the main context's size, not their own. A
    // context's own size counts only while there is no main context.
    const QelRenderContext_cl* source = main ? main : this;
    width = source->m_iWidth;
    height = source->m_iHeight;
}

// The new handles are only stored here and take effect in MakeCurrent, which returns early for a
// context that is already current.
bool QelRenderContext_cl::SetRenderTarget(const VTextureObject* texture)
{
    m_spRenderTarget = const_cast<VTextureObject*>(texture);
    if (!texture)
    {
        // Without a target the context draws to the window again and so takes over the main
        // context's handles. Its viewport and size are not changed.
        if (const QelRenderContext_cl* main = g_spMainRenderContext)
            main->GetGLContextHandles(m_pDC, m_pRC);
        return true;
    }
    const PBuffer* pbuffer = GetTexturePBuffer(texture);
    // A texture without a PBuffer has no handles to offer, so the handles, viewport and size keep
    // their former values.
    if (!pbuffer)
        return false;
    pbuffer->GetGLContextHandles(m_pDC, m_pRC);
    int width = 0, height = 0, depth = 0;
    texture->GetRealTextureDimensions(width, height, depth);
    // The viewport is set to cover the whole texture, so a smaller one has to be set after the
    // target, not before it.
    SetViewport(0, 0, width, height);
    m_iWidth = width;
    m_iHeight = height;
    return true;
}

void QelRenderContext_cl::SetCustomProjectionMatrix(const QelMatrix4x4_cl* matrix)
{
    // Null switches the custom projection off; the matrix stored earlier stays in the member but
    // no longer counts.
    m_bCustomProjection = matrix ? 1 : 0;
    if (matrix)
        m_mProjection = *matrix;
}

void QelRenderContext_cl::GetViewport(int& x, int& y, int& width, int& height) const
{
    x = m_iViewport[0];
    y = m_iViewport[1];
    width = m_iViewport[2];
    height = m_iViewport[3];
}

// m_iViewport holds x, y, width and height in that order, and ApplyView, GetViewport and both
// projection methods index it accordingly.
void QelRenderContext_cl::SetViewport(int x, int y, int width, int height)
{
    VASSERT_TEXT(x >= 0 && y >= 0 && width > 0 && height > 0,
                 "iPosX >= 0 && iPosY >= 0 && iWidth > 0 && iHeight > 0");
    m_iViewport[0] = x;
    m_iViewport[1] = y;
    m_iViewport[2] = width;
    m_iViewport[3] = height;
    ApplyView();
}

// Either angle may be 0, which stands for the angle derived from the aspect ratio.
void QelRenderContext_cl::SetFOV(float fovX, float fovY)
{
    m_fFovX = fovX;
    m_fFovY = fovY;
    ApplyView();
}

void QelRenderContext_cl::GetFOV(float& fovX, float& fovY) const
{
    fovX = m_fFovX;
    fovY = m_fFovY;
}

// Keeps the rule that the near plane is positive and the far plane, cut to a whole number, lies
// beyond it. The negated comparisons also turn away a near distance that is not a number.
void QelRenderContext_cl::SetClipPlanes(float nearClip, float farClip)
{
    VASSERT_TEXT(nearClip <= farClip && nearClip > 0.0f,
                 "fNearClipDist <= fFarClipDist && fNearClipDist > 0");
    // A near plane that is not positive, or one that the render-depth limit leaves no room behind,
    // gives no frustum: the planes stay as they were.
    if (!(nearClip > 0.0f))
        return;
    if (!(nearClip < float(MAX_RENDER_DEPTH)))
    {
        Quelta::Error.Warning("Near clip distance %g is beyond the render depth limit; the clip planes stay "
                              "%g to %g",
                              double(nearClip), double(m_fNearClip), double(m_fFarClip));
        return;
    }
    // The far plane reaches the core as an integer render depth, which must lie beyond the near
    // plane: otherwise it is widened to the first whole number that does.
    if (!(float(QelTruncateToInt32(double(farClip))) > nearClip))
    {
        // With near 5 and far 5.5 the far plane would reach the core as 5, which is not beyond
        // near, so it becomes 6. With near 0.5 and far 0.9 it becomes 1.
        farClip = std::floor(nearClip) + 1.0f;
        // Large floats are more than 1 apart: 16777216 plus 1 rounds back to 16777216. In that
        // case the next representable value above near is taken.
        if (!(farClip > nearClip))
            farClip = std::nextafter(nearClip, float(MAX_RENDER_DEPTH));
    }
    m_fNearClip = nearClip;
    m_fFarClip = farClip;
    ApplyView();
}

void QelRenderContext_cl::GetClipPlanes(float& nearClip, float& farClip) const
{
    nearClip = m_fNearClip;
    farClip = m_fFarClip;
}

void QelRenderContext_cl::SetRenderFlags(int flags)
{
    m_iRenderFlags = flags;
    ApplyView();
}

void QelRenderContext_cl::SetRenderLoop(IQelRenderLoop_cl* renderLoop)
{
    // Null asks for a new default loop rather than for none, which is how Activate and
    // CreateMainRenderContext use it.
    if (!renderLoop)
        renderLoop = K_NEW QueltaRenderLoop_cl();
    m_spRenderLoop = renderLoop;
}

void QelRenderContext_cl::GetGLContextHandles(void*& window, void*& context) const
{
    window = m_pDC;
    context = m_pRC;
}

void QelRenderContext_cl::SetGLContextHandles(void* window, void* context)
{
    m_pDC = window;
    m_pRC = context;
}

// Copies the core's camera as it stands now, so that ProjectWithFrameCamera can later project with
// this frame's view even if the camera has moved since.
void QelRenderContext_cl::StoreRenderCamera()
{
    // Contexts that draw into a texture do not count as the last rendered one.
    if (!m_spRenderTarget)
        g_spLastRenderedContext = this;
    for (int i = 0; i < 9; ++i)
        m_fFrameCameraRotation[i] = g_CoreCamera.fRotation[i];
    for (int i = 0; i < 3; ++i)
        m_fFrameCameraPosition[i] = g_CoreView.fCameraPosition[i];
}

// ---------------------------------------------------------------------------------------------
// Projections

int QelRenderContext_cl::ProjectToScreen(const QelVector_cl& point, float& x, float& y) const
{
    // Works from the camera object as it is now, unlike ProjectWithFrameCamera. On a return of 0,
    // x and y are left untouched.
    if (!m_spCamera)
        return 0;
    QelVector_cl direction, left, up;
    m_spCamera->GetRotation().GetVectors(direction, left, up);
    const QelVector_cl d = point - m_spCamera->GetPosition();
    // Screen x grows to the right and y downwards, so the offsets along left and up are negated.
    const float ex = -d.Dot(left), ey = -d.Dot(up), depth = d.Dot(direction);
    // Points behind the camera or nearly level with it are refused, which also keeps the divisions
    // below away from zero. The negated form refuses a depth that is not a number as well.
    if (!(depth >= 0.001f))
        return 0;
    // An angle of 0 stands for the one derived from the aspect ratio: the final one.
    float fovX = m_fFovX, fovY = m_fFovY;
    float finalX = 0.0f, finalY = 0.0f;
    Quelta::Renderer.GetFinalFOV(finalX, finalY);
    if (fovX == 0.0f)
        fovX = finalX;
    if (fovY == 0.0f)
        fovY = finalY;
    // The perspective value is scaled by the screen size in units of 320, so it doubles at a width
    // of 640.
    const float sx = QelRenderer_cl::AngleXToPerspective(fovX) * (float(g_ScreenSize.iWidth) / 320.0f);
    const float sy = QelRenderer_cl::AngleXToPerspective(fovY) * (float(g_ScreenSize.iHeight) / 320.0f);
    // The result is relative to the viewport's own corner, as its x and y are not added. A point
    // straight ahead in a 640 by 480 viewport gives 320, 240.
    x = sx * ex / depth + float(m_iViewport[2]) / 2.0f;
    y = sy * ey / depth + float(m_iViewport[3]) / 2.0f;
    return 1;
}

bool QelRenderContext_cl::ProjectWithFrameCamera(float px, float py, float pz, float& x, float& y) const
{
    // The rotation is stored row by row: elements 0 to 2 give screen x, 3 to 5 give screen y and 6
    // to 8 give depth. No signs are turned here, as the first two rows already point right and
    // down.
    const float* r = m_fFrameCameraRotation;
    const float dx = px - m_fFrameCameraPosition[0], dy = py - m_fFrameCameraPosition[1],
                dz = pz - m_fFrameCameraPosition[2];
    const float ex = dx * r[0] + dy * r[1] + dz * r[2];
    const float ey = dx * r[3] + dy * r[4] + dz * r[5];
    const float depth = dx * r[6] + dy * r[7] + dz * r[8];
    // The limit is this context's near plane, not the fixed 0.001 of ProjectToScreen, so the two
    // can disagree about very close points.
    if (!(depth >= m_fNearClip))
        return false;
    // The centre is halved as an integer: a viewport 641 wide has its centre at 320 here, but at
    // 320.5 in ProjectToScreen.
    x = ex * m_fPerspectiveScale[0] / depth + float(m_iViewport[2] >> 1);
    y = ey * m_fPerspectiveScale[1] / depth + float(m_iViewport[3] >> 1);
    return true;
}

int QelWorld_cl::Project2D(const QelVector_cl& point, float& x, float& y)
{
    // The main context answers even while another one is current. Without a main context the
    // result is 0 and x and y are not written.
    const QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    return main ? main->ProjectToScreen(point, x, y) : 0;
}

// ---------------------------------------------------------------------------------------------
// Occlusion, glare and corona records

void QelRenderContext_cl::ClearGlareRecords()
{
    // The records return to their defaults while the array keeps its size, so glare indices stay
    // valid.
    for (unsigned int i = 0; i < m_GlareRecords.GetSize(); ++i)
        m_GlareRecords[i] = QelGlareRecord_t();
}

void QelRenderContext_cl::ReleaseOcclusionQueries()
{
    // Only the query word of each record is cleared; its other fields stay as they were.
    for (unsigned int i = 0; i < m_EntityOcclusion.GetSize(); ++i)
        ReleaseOcclusionQuery(m_EntityOcclusion[i].m_iQuery);
    for (unsigned int i = 0; i < m_VisObjOcclusion.GetSize(); ++i)
        ReleaseOcclusionQuery(m_VisObjOcclusion[i].m_iQuery);
    for (unsigned int i = 0; i < m_PortalOcclusion.GetSize(); ++i)
        ReleaseOcclusionQuery(m_PortalOcclusion[i].m_iQuery);
}

CoronaSetting* QelRenderContext_cl::GetCoronaSetting(int light)
{
    VASSERT_TEXT(light >= 0, "iLight>=0");
    if (light < 0)
        return nullptr;
    // A reference to the table's slot, so the setting created below is stored in the table itself
    // and found again on the next call.
    CoronaSetting*& setting = m_CoronaSettings[unsigned(light)];
    if (!setting)
    {
        // The memory comes from the Kesto allocator and the object is built in place. It must
        // therefore be freed as DeleteCoronaSetting does it, by an explicit destructor call and
        // KestoDealloc_dbg, not by delete.
        void* memory = KestoAlloc_dbg(sizeof(CoronaSetting), __FILE__, __LINE__);
        if (!memory)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "pCoronaSetting");
            return nullptr;
        }
        setting = new (memory) CoronaSetting();
    }
    return setting;
}

CoronaSetting* QelRenderContext_cl::FindCoronaSetting(int light) const
{
    // Looks a setting up without creating one, so unlike GetCoronaSetting it can be used on a
    // const context.
    return light >= 0 ? m_CoronaSettings.Get(unsigned(light)) : nullptr;
}

void QelRenderContext_cl::DeleteCoronaSetting(int light)
{
    if (light < 0 || unsigned(light) >= m_CoronaSettings.GetSize())
        return;
    CoronaSetting*& setting = m_CoronaSettings[unsigned(light)];
    if (setting)
    {
        setting->~CoronaSetting();
        KestoDealloc_dbg(setting);
        // The slot is emptied so that a later GetCoronaSetting builds a new setting instead of
        // returning freed memory.
        setting = nullptr;
    }
}

void QelRenderContext_cl::FreeCoronaSettings()
{
    // The table holds plain pointers, so the settings are destroyed one by one before the table is
    // reset. The visible list and its count are emptied together to stay in step.
    for (unsigned int i = 0; i < m_CoronaSettings.GetSize(); ++i)
        DeleteCoronaSetting(int(i));
    m_CoronaSettings.Reset();
    m_VisibleCoronas.Reset();
    m_iVisibleCoronaCount = 0;
}

void QelRenderContext_cl::UpdateCoronaFadingOfAllContexts(float frameTime)
{
    ForAllContexts([frameTime](QelRenderContext_cl& context) { context.UpdateCoronaFading(frameTime); });
}

void QelRenderContext_cl::FreeCoronaSettingsOfAllContexts()
{
    ForAllContexts([](QelRenderContext_cl& context) { context.FreeCoronaSettings(); });
}

void QelRenderContext_cl::DeleteCoronaSettingInAllContexts(int light)
{
    ForAllContexts([light](QelRenderContext_cl& context) { context.DeleteCoronaSetting(light); });
}

void QelRenderContext_cl::RemoveEntityFromAllContexts(int entity)
{
    ForAllContexts(
        [entity](QelRenderContext_cl& context)
        {
            // A context whose table does not reach this index has no record for the entity and is
            // passed over.
            if (entity >= 0 && unsigned(entity) < context.m_EntityOcclusion.GetSize())
            {
                QelOcclusionRecord_t& record = context.m_EntityOcclusion[unsigned(entity)];
                // The query is released before the record is overwritten; otherwise its name would
                // be lost and the OpenGL object would leak. The fresh record keeps a later entity
                // with the same index from inheriting old results.
                ReleaseOcclusionQuery(record.m_iQuery);
                record = QelOcclusionRecord_t();
            }
        });
}

void QelRenderContext_cl::RemoveVisibilityObjectFromAllContexts(int object)
{
    ForAllContexts(
        [object](QelRenderContext_cl& context)
        {
            if (object >= 0 && unsigned(object) < context.m_VisObjOcclusion.GetSize())
            {
                VisibilityObjectContextState& record = context.m_VisObjOcclusion[unsigned(object)];
                // As with entities, the query has to go before the record that names it is reset.
                ReleaseOcclusionQuery(record.m_iQuery);
                record = VisibilityObjectContextState();
            }
        });
}

void QelRenderContext_cl::ResetOcclusionQueryInAllContexts(int portal)
{
    ForAllContexts(
        [portal](QelRenderContext_cl& context)
        {
            if (portal >= 0 && unsigned(portal) < context.m_PortalOcclusion.GetSize())
            {
                QelOcclusionRecord_t& record = context.m_PortalOcclusion[unsigned(portal)];
                // Resets the whole portal record, not only its query, so its earlier visibility
                // result is forgotten too.
                ReleaseOcclusionQuery(record.m_iQuery);
                record = QelOcclusionRecord_t();
            }
        });
}

void QelRenderContext_cl::RemoveGlareFromAllContexts(int glare)
{
    ForAllContexts(
        [glare](QelRenderContext_cl& context)
        {
            if (glare >= 0 && unsigned(glare) < context.m_GlareRecords.GetSize())
                context.m_GlareRecords[unsigned(glare)] = QelGlareRecord_t();
        });
}

// ---------------------------------------------------------------------------------------------
// The render interface

void QelRenderInterface_cl::DrawLine(const VVertex3f& p1, const VVertex3f& p2, VColorRef colour, float width)
{
    // Written as a negated comparison so that a width that is not a number is turned away along
    // with zero and negative ones.
    if (!(width > 0.0f))
        return;
    // Nothing is drawn here: the line is copied into the shared debug queue, with the count
    // advanced once the entry is filled.
    DebugQueue_t& queue = g_DebugQueue;
    DebugLine_t& line = queue.lines[unsigned(queue.iLineCount)];
    line = {p1.x, p1.y, p1.z, p2.x, p2.y, p2.z, width, colour.r, colour.g, colour.b, 0};
    ++queue.iLineCount;
}

void QelRenderInterface_cl::DrawTriangle(const VVertex3f& p1, const VVertex3f& p2, const VVertex3f& p3,
                                         VColorRef colour, const SimpleRenderState_t& renderState)
{
    DebugQueue_t& queue = g_DebugQueue;
    DebugTriangle_t& triangle = queue.triangles[unsigned(queue.iTriangleCount)];
    triangle.vCorners[0] = p1;
    triangle.vCorners[1] = p2;
    triangle.vCorners[2] = p3;
    triangle.colour = colour;
    // The state is rebuilt from its transparency and the low 16 bits of its flags; higher flag
    // bits do not reach the queue.
    triangle.renderState =
        SimpleRenderState_t(renderState.GetTransparency(), uint16_t(renderState.GetFlags()));
    ++queue.iTriangleCount;
}

void QelRenderInterface_cl::DrawText(float x, float y, const char* text, VColorRef colour)
{
    if (!text)
        return;
    Quelta::Message.SetTextColor(colour);
    // The text goes through a "%s" format, so percent signs in it are printed as they are.
    // Coordinates are cut to whole pixels: 10.9 becomes 10.
    Quelta::Message.Print(1, int(x), int(y), "%s", text);
    // The text colour is state shared with other messages, so it is set back to opaque white, not
    // to whatever it was before.
    Quelta::Message.SetTextColor(VColorRef::FromUInt(0xFFFFFFFFu));
}

void QelRenderInterface_cl::DrawText3D(const VVertex3f& position, const char* text, VColorRef colour)
{
    if (!text)
        return;
    Quelta::Message.SetTextColor(colour);
    Quelta::Message.DrawMessage3D(text, QelVector_cl(position.x, position.y, position.z), 1);
    Quelta::Message.SetTextColor(VColorRef::FromUInt(0xFFFFFFFFu));
}

// ---------------------------------------------------------------------------------------------
// Core routines of the scene step

void FilterVisiblePrimitivesBySurface()
{
    Quelta::Profiling.StartElementProfiling(kProfileSurfaceFilter);
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (context && g_VisiblePrimitives)
    {
        const uint32_t capacity = GetPrimitiveCapacity();
        // Entries run from 1 to NumVisiblePrimitives, and the count is limited to the primitive
        // capacity before the list is walked.
        const uint32_t count = NumVisiblePrimitives < capacity ? NumVisiblePrimitives : capacity;
        if (context->GetRenderFlags() & QEL_RENDERFLAG_NOWORLD)
            NumVisiblePrimitives = 0;
        else if (QelSurfaceRenderFilterCallback_t filter = Quelta::World.GetSurfaceRenderFilterCallback())
        {
            // The answer for a surface holds while the surface repeats.
            uint32_t kept = 0;
            int lastSurface = -1;
            int keep = 0;
            for (uint32_t i = 1; i <= count; ++i)
            {
                const uint32_t primitive = g_VisiblePrimitives[i];
                const int surface = (primitive >= 1 && primitive <= capacity && PrimSurface)
                                        ? int(PrimSurface[primitive])
                                        : 0;
                // The test for i == 1 makes sure that the filter is asked for the first primitive,
                // whatever its surface number is.
                if (surface != lastSurface || i == 1)
                {
                    keep = filter(surface, const_cast<QelRenderContext_cl*>(context));
                    lastSurface = surface;
                }
                // The list is compacted in place. kept never passes i, so no entry is overwritten
                // before it is read. For primitives 7, 8, 9 on surfaces 2, 2, 5 and a filter
                // refusing 2, the filter is asked twice and the list becomes just 9.
                if (keep)
                    g_VisiblePrimitives[++kept] = primitive;
            }
            NumVisiblePrimitives = kept;
        }
    }
    Quelta::Profiling.StopElementProfiling(kProfileSurfaceFilter);
}

bool DoesLineHitPrimitive(int primitive, float x, float y, float z)
{
    // Primitive numbers start at 1, and the geometry tables may not be loaded yet; either case
    // counts as no hit.
    if (primitive < 1 || uint32_t(primitive) > GetPrimitiveCapacity() || !PrimPlane || !PrimFirstVertexRef ||
        !VertexRefs || !VertexPos)
        return false;
    const float* eye = g_CoreView.fCameraPosition;
    const QelVector_cl origin(eye[0], eye[1], eye[2]);
    const QelVector_cl direction = QelVector_cl(x, y, z) - origin;
    const QelPlane_cl& plane = PrimPlane[primitive];
    const QelVector_cl normal(plane.nx, plane.ny, plane.nz);
    const float along = normal.Dot(direction);
    // The line runs parallel to the plane, and the division below would have no result.
    if (along == 0.0f)
        return false;
    // The line, not only the segment, meets the plane.
    const float t = -(normal.Dot(origin) + plane.d) / along;
    // With normal (0, 0, 1), d of -10, the eye at z 0 and the given point at z 5, along is 5 and t
    // is 2, so the hit lies at z 10, past the point.
    const QelVector_cl hit = origin + direction * t;
    // The first word of a primitive's references is its vertex count and the vertex indices follow
    // it, hence the 1 + i in the helper below.
    const uint32_t* refs = VertexRefs + PrimFirstVertexRef[primitive];
    const uint32_t count = refs[0];
    const auto vertex = [&](uint32_t i)
    {
        const VVertex3f& v = VertexPos[refs[1 + i]];
        return QelVector_cl(v.x, v.y, v.z);
    };
    // Four vertices give the triangles 0, 1, 2 and 0, 2, 3. Comparing i + 1 with count, not i with
    // count - 1, keeps the unsigned arithmetic from wrapping when count is 0.
    for (uint32_t i = 1; i + 1 < count; ++i)
    {
        const QelVector_cl a = vertex(0), b = vertex(i), c = vertex(i + 1);
        // Inside the fan triangle when the hit lies on the same side of its three edges.
        const float s0 = normal.Dot((b - a).Cross(hit - a));
        const float s1 = normal.Dot((c - b).Cross(hit - b));
        const float s2 = normal.Dot((a - c).Cross(hit - c));
        // Both sign patterns are accepted, so the winding of the vertices does not matter, and a
        // hit exactly on an edge counts.
        if ((s0 >= 0.0f && s1 >= 0.0f && s2 >= 0.0f) || (s0 <= 0.0f && s1 <= 0.0f && s2 <= 0.0f))
            return true;
    }
    return false;
}

bool IsLightInFrontOfCamera(int light)
{
    // Light numbers start at 1 like primitive numbers, and without a loaded position table no
    // light is in front.
    if (light < 1 || uint32_t(light) > GetLightCapacity() || !LightSrcPos)
        return false;
    const VVertex3f& p = LightSrcPos[light];
    const float* eye = g_CoreView.fCameraPosition;
    // The third row of the core's rotation is the viewing direction, the same row
    // ProjectWithFrameCamera uses for depth.
    const float* forward = g_CoreCamera.fRotation + 6;
    const float depth =
        (p.x - eye[0]) * forward[0] + (p.y - eye[1]) * forward[1] + (p.z - eye[2]) * forward[2];
    // Only the distance along the viewing direction is compared, so a light far off to the side
    // still passes once it reaches the near plane.
    return depth >= g_CoreView.fNearClip;
}

// ---------------------------------------------------------------------------------------------
// The context table

void QelContext_cl::SetContext(int index, QelRenderContext_cl* context)
{
    VASSERT_TEXT(index >= 0 && index < SLOT_COUNT, "iIndex>=0 && iIndex<32");
    if (index < 0 || index >= SLOT_COUNT)
        return;
    // Holds the old context until the end of the call. Otherwise emptying the slot could destroy
    // it before it is compared below and before the main context has taken over from it.
    RefCountedPtr<QelRenderContext_cl> previous = m_spContexts[index];
    m_spContexts[index] = context;
    if (context)
    {
        // Each bit of the mask tells whether the slot with its number is filled: index 3 sets 0x8.
        m_iUsedMask |= 1u << index;
        return;
    }
    m_iUsedMask &= ~(1u << index);
    // Emptying the slot of the current context hands drawing to the main one. Putting another
    // context in the slot returns above and does not change which one is current.
    if (previous && previous.Get() == QelRenderContext_cl::GetCurrentContext())
        if (QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext())
            main->Activate();
}

QelRenderContext_cl* QelContext_cl::GetContext(int index) const
{
    return index >= 0 && index < SLOT_COUNT ? m_spContexts[index].Get() : nullptr;
}

bool QelContext_cl::DoesExist(const QelRenderContext_cl* context) const
{
    if (!context)
        return false;
    const unsigned int count = QelRenderContext_cl::ElementManagerGetSize();
    // The given pointer is compared by address and never followed, so it may belong to a context
    // already destroyed. MakeCurrent relies on this to test the current pointer.
    for (unsigned int i = 0; i < count; ++i)
        if (QelRenderContext_cl::elementTable.Get(i) == context)
            return true;
    return false;
}
