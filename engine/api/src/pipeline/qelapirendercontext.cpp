// Serves the frame's render step: render contexts and their slots.
#include <engine/qelapimath.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapivideo.hpp>
#include <engine/queltarenderloop.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/kgl.hpp>
#include <kesto/vassert.hpp>

#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreprofiling.hpp>

namespace
{
// The window and OpenGL context an activation asks the next frame set-up to make current.
void* g_pPendingDC = nullptr;
void* g_pPendingRC = nullptr;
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

void QelRenderContext_cl::Initialize(const QelContextCamera_cl* camera, float fovX, float fovY, int width,
                                     int height, float nearClip, float farClip, int renderFlags)
{
    m_bCustomProjection = 0;
    m_iRenderFlags = renderFlags;
    m_iFrameCounter = 0;
    m_bClearScreen = 1;
    m_iWidth = width;
    m_iHeight = height;
    SetCamera(const_cast<QelContextCamera_cl*>(camera));
    SetFOV(fovX, fovY);
    SetViewport(0, 0, width, height);
    SetClipPlanes(nearClip, farClip);
    m_iContextKey = 0xFFFFFFFFu;
    m_iRenderFilterMask = 1;
    ElementManagerAdd();
    m_pDC = m_pRC = nullptr;
}

QelRenderContext_cl::~QelRenderContext_cl()
{
    VASSERT_TEXT(this != g_spCurrentContext.Get(), "this != g_spCurrentContext");
    VASSERT_TEXT(this != g_spMainRenderContext.Get(), "this != g_spMainRenderContext");
    if ((m_pDC && g_pPendingDC == m_pDC) || (m_pRC && g_pPendingRC == m_pRC))
        g_pPendingDC = g_pPendingRC = nullptr;
    ElementManagerRemove();
}

void QelRenderContext_cl::ReleaseContext()
{
    RefCountedPtr<QelRenderContext_cl> self(this);
    if (g_spMainRenderContext.Get() == this)
        g_spMainRenderContext = nullptr;
    if (g_spLastRenderedContext.Get() == this)
        g_spLastRenderedContext = nullptr;
    if (g_spCurrentContext.Get() == this)
    {
        g_spCurrentContext = nullptr;
        if (g_spMainRenderContext)
            g_spMainRenderContext->Activate();
    }
}

void QelRenderContext_cl::Activate()
{
    Quelta::Profiling.StartElementProfiling(kProfileActivateContext);
    if (!m_spRenderLoop)
    {
        QelRenderContext_cl* main = g_spMainRenderContext;
        if (main && main != this && main->GetRenderLoop())
            m_spRenderLoop = main->GetRenderLoop();
        else
            SetRenderLoop(nullptr);
    }
    MakeCurrent();
    ApplyView();
    if (KGLGetCurrentContext())
        ReapplyBaseRenderState();
    Quelta::Profiling.StopElementProfiling(kProfileActivateContext);
}

void QelRenderContext_cl::MakeCurrent()
{
    if (g_spCurrentContext && !DoesExist(g_spCurrentContext))
        g_spCurrentContext = nullptr;
    if (g_spCurrentContext.Get() == this)
        return;
    VASSERT_TEXT(m_pRC != nullptr && m_pDC != nullptr, "m_pRC!=0 && m_pDC!=0");
    if (KGLGetCurrentWindow() != m_pDC || KGLGetCurrentContext() != m_pRC)
    {
        g_pPendingDC = m_pDC;
        g_pPendingRC = m_pRC;
    }
    g_spCurrentContext = this;
}

void QelRenderContext_cl::ApplyPendingContextSwitch()
{
    if (!g_pPendingDC && !g_pPendingRC)
        return;
    bool switched = KGLMakeCurrent(g_pPendingDC, g_pPendingRC);
    VASSERT_TEXT(switched, "bRes");
    g_pPendingDC = g_pPendingRC = nullptr;
    if (g_spCurrentContext)
        g_spCurrentContext->ApplyView();
}

void QelRenderContext_cl::ApplyView()
{
    if (g_spCurrentContext.Get() != this || !KGLGetCurrentContext())
        return;
    // The context's own size is the mode the viewport lies in.
    const int width = m_iWidth, height = m_iHeight;
    SetScreenViewport(width, height, m_iViewport[2], m_iViewport[3], m_iViewport[0], m_iViewport[1]);
    Quelta::Renderer.ApplyNearPlane(m_fNearClip);
    // A far plane beyond the integer range saturates (and then clamps) instead of wrapping.
    Quelta::Renderer.ApplyRenderDepth(QelTruncateToInt32(double(m_fFarClip)));
    if (g_CoreView.iRenderPassMode != 2)
        Quelta::Renderer.UpdateFOV(m_fFovX, m_fFovY);
    Quelta::Renderer.ApplyReverseCullMode((m_iRenderFlags & QEL_RENDERFLAG_REVERSECULLING) != 0);
    // The viewport's y is counted from the bottom of the window.
    SetGLViewport(m_iViewport[0], height - m_iViewport[1] - m_iViewport[3], m_iViewport[2], m_iViewport[3]);
}

void QelRenderContext_cl::CreateMainRenderContext()
{
    RefCountedPtr<QelRenderContext_cl> context = K_NEW QelRenderContext_cl();
    if (!context)
        return;
    g_spMainRenderContext = context;
    void* window = KGLGetCurrentWindow();
    void* glContext = KGLGetCurrentContext();
    VASSERT_TEXT(window != nullptr && glContext != nullptr, "pDC!=0 && pRC!=0");
    context->SetGLContextHandles(window, glContext);
    context->SetCamera(Quelta::Camera.GetMainCamera());
    context->SetRenderFlags(QEL_RENDERFLAG_MAINCONTEXT);
    context->SetFOV(90.0f, 0.0f);
    context->m_iWidth = Quelta::Video.GetXRes();
    context->m_iHeight = Quelta::Video.GetYRes();
    if (context->m_iWidth > 0 && context->m_iHeight > 0)
        context->SetViewport(0, 0, context->m_iWidth, context->m_iHeight);
    context->SetClipPlanes(5.0f, 32000.0f);
    context->SetRenderLoop(nullptr);
    context->SetContextKey(0xFFFF0001u);
    context->Activate();
}

bool QelRenderContext_cl::DoesExist(const QelRenderContext_cl* context)
{
    return Quelta::Contexts.DoesExist(context);
}

void QelRenderContext_cl::RemoveEntityFromAllContexts(int entity)
{
    unsigned int count = ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelRenderContext_cl* context = elementTable.Get(i);
        if (context && unsigned(entity) < context->m_EntityOcclusion.GetSize())
            context->m_EntityOcclusion[unsigned(entity)] = 0;
    }
}

void QelRenderContext_cl::UpdateCoronaFadingOfAllContexts(float frameTime)
{
    unsigned int count = ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
        if (QelRenderContext_cl* context = elementTable.Get(i))
            context->UpdateCoronaFading(frameTime);
}

void QelRenderContext_cl::GetSize(int& width, int& height) const
{
    const QelRenderContext_cl* main = g_spMainRenderContext;
    const QelRenderContext_cl* source = main ? main : this;
    width = source->m_iWidth;
    height = source->m_iHeight;
}

void QelRenderContext_cl::SetCustomProjectionMatrix(const QelMatrix4x4_cl* matrix)
{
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

void QelRenderContext_cl::SetClipPlanes(float nearClip, float farClip)
{
    VASSERT_TEXT(nearClip <= farClip && nearClip > 0.0f,
                 "fNearClipDist <= fFarClipDist && fNearClipDist > 0");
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

void QelRenderContext_cl::StoreRenderCamera()
{
    g_spLastRenderedContext = this;
    if (m_spCamera)
    {
        m_vFrameCameraPosition = m_spCamera->GetPosition();
        m_mFrameCameraRotation = m_spCamera->GetRotation();
    }
}

void QelContext_cl::SetContext(int index, QelRenderContext_cl* context)
{
    VASSERT_TEXT(index >= 0 && index < SLOT_COUNT, "iIndex>=0 && iIndex<32");
    if (index < 0 || index >= SLOT_COUNT)
        return;
    RefCountedPtr<QelRenderContext_cl> previous = m_spContexts[index];
    m_spContexts[index] = context;
    if (context)
    {
        m_iUsedMask |= 1u << index;
        return;
    }
    m_iUsedMask &= ~(1u << index);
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
    unsigned int count = QelRenderContext_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
        if (QelRenderContext_cl::elementTable.Get(i) == context)
            return true;
    return false;
}
