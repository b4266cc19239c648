// Serves the renderer's render-to-texture calls, its job queue and the cube maps: the scene rendered
// by a render context into a texture's off-screen buffer, or into the window and copied.
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>

#include <engine/qelapicamera.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>

#include <kesto/vtextureobject.hpp>

namespace
{
// Renders the scene into a texture or the window through a render context, either the caller's own
// or a temporary one built for the call. Both renders remember the current context, activate the
// chosen one, draw the scene under a non-zero pass mode, then set the mode to 0 and bring the
// previous context back. The queue step feeds its stored jobs to the texture render one by one.
// The pass mode, the in-progress flag and the culling switch are globals that other render code
// shares, so none of them may keep a job's value afterwards.
constexpr uint32_t kOffscreenContextKey = 0xFFFF0002u;

// The pass mode that the view set-up, the frustum and the render loop read.
void SetRenderPassMode(uint8_t mode)
{
    // Both globals hold the same mode and have to change together: 1 for a texture render, 2 for a
    // cube face, 0 once either has ended.
    g_CoreView.iRenderPassMode = mode;
    g_iRenderToTextureMode = mode;
}

// A temporary context's end: the previous context (or the main one) current again, the temporary
// one released.
void RestoreContext(QelRenderContext_cl* previous, QelRenderContext_cl* temporary)
{
    // The callers hold a counted reference to the previous context, so the pointer can still be
    // tested here. The switch comes before the release, so that the temporary context is not the
    // current one when it goes.
    if (previous && QelRenderContext_cl::DoesExist(previous))
        previous->Activate();
    else if (QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext())
        main->Activate();
    // Null when the caller supplied the context, which therefore stays unreleased.
    if (temporary)
        temporary->ReleaseContext();
}

// The scene of the current context, with the queue held back (a job's own render is no frame start).
void RenderScene()
{
    // The old value is saved, not assumed to be false: a render nested in another one leaves the
    // flag set for the outer one.
    const bool inProgress = g_FrameState.m_bRenderToTextureInProgress;
    g_FrameState.m_bRenderToTextureInProgress = true;
    Quelta::RenderSceneHelper();
    g_FrameState.m_bRenderToTextureInProgress = inProgress;
}

// The face rotations, rows of the camera matrix.
constexpr float kFaceRotations[6][9] = {
    {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 1, 0, 0, 0, 1, 1, 0, 0},
    {0, 1, 0, 0, 0, -1, -1, 0, 0}, {0, 1, 0, 1, 0, 0, 0, 0, -1},  {0, -1, 0, -1, 0, 0, 0, 0, -1},
};

QelMatrix3x3_cl FaceRotation(int face)
{
    // The index is used as given; RenderCubeMapFace lets only 0 to 5 through.
    const float* r = kFaceRotations[face];
    return QelMatrix3x3_cl(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
}
} // namespace

void SetRenderContextUsage(QelRenderContext_cl* context, int usage)
{
    if (context)
        context->SetUsage(usage);
}

// With a caller's context, the position, rotation, field of view and clip plane arguments are not
// read, since that context brings its own. Without one they configure a temporary context, and a
// texture with a positive size is required. A false return comes before any state has changed.
bool RenderToTextureCore(VTextureObject* texture, int width, int height, const QelVector_cl& position,
                         const QelMatrix3x3_cl& rotation, const float fov[2], float nearClip, float farClip,
                         int flags, QelRenderContext_cl* context)
{
    // Without a renderer (no main context) there is nothing to render with.
    if (!QelRenderContext_cl::GetMainRenderContext() || (!context && (!texture || width <= 0 || height <= 0)))
        return false;
    RefCountedPtr<QelRenderContext_cl> previous = QelRenderContext_cl::GetCurrentContext();
    RefCountedPtr<QelRenderContext_cl> temporary;
    if (!context)
    {
        temporary = K_NEW QelRenderContext_cl();
        RefCountedPtr<QelContextCamera_cl> camera = K_NEW QelContextCamera_cl();
        // A null target sends the render to the window, the route for a texture without an
        // off-screen buffer; the copy after the render then fills the texture.
        temporary->SetRenderTarget(texture->HasPBuffer() ? texture : nullptr);
        temporary->SetCamera(camera);
        // A window render must fit the window; a texture larger than it is copied in part.
        int viewWidth = width, viewHeight = height;
        if (!texture->HasPBuffer())
        {
            int windowWidth = 0, windowHeight = 0;
            temporary->GetSize(windowWidth, windowHeight);
            // For example, a 1024 by 1024 texture and an 800 by 600 window give a viewport of 800
            // by 600.
            viewWidth = width < windowWidth ? width : windowWidth;
            viewHeight = height < windowHeight ? height : windowHeight;
        }
        if (viewWidth > 0 && viewHeight > 0)
            temporary->SetViewport(0, 0, viewWidth, viewHeight);
        temporary->SetFOV(fov[0], fov[1]);
        // A near plane of 0 or less, or one beyond the far plane, leaves the new context's own
        // clip planes in place.
        if (nearClip > 0.0f && nearClip <= farClip)
            temporary->SetClipPlanes(nearClip, farClip);
        temporary->SetRenderFlags(flags);
        temporary->SetContextKey(kOffscreenContextKey);
        SetRenderContextUsage(temporary, 2);
        camera->Set(rotation, position);
        context = temporary;
    }
    // This reference keeps a caller's context alive until the function returns, even if the scene
    // render drops the last other one.
    RefCountedPtr<QelRenderContext_cl> held = context;
    context->Activate();
    SetRenderPassMode(1);
    RenderScene();

    if (temporary)
    {
        if (!texture->HasPBuffer())
            CopyScreenToTexture(texture, 0, 0, width, height, flags);
        else
            InvalidateGLStateCache();
    }
    else
    {
        // The context's real size replaces the arguments, which is why the queue can pass 0 by 0
        // for a job with a context.
        context->GetSize(width, height);
        VTextureObject* target = context->GetRenderTarget();
        // A copy happens only if the context draws to the window and a texture was given. Queue
        // jobs with a context pass no texture, so nothing is copied for them.
        if (target && target->HasPBuffer())
            InvalidateGLStateCache();
        else if (!target && texture)
            CopyScreenToTexture(texture, 0, 0, width, height, flags);
    }
    SetRenderPassMode(0);
    RestoreContext(previous, temporary);
    return true;
}

// A caller's context is only turned to the face: its camera keeps its position, and the position
// and size arguments go unused beyond the check below. The image stays in the context's target, as
// nothing is copied here.
void RenderCubeMapFace(int face, const float* position, int size, QelRenderContext_cl* context)
{
    if (face < 0 || face > 5 || !position || size <= 0 || !QelRenderContext_cl::GetMainRenderContext())
        return;
    const QelVector_cl where(position[0], position[1], position[2]);
    RefCountedPtr<QelRenderContext_cl> previous = QelRenderContext_cl::GetCurrentContext();
    RefCountedPtr<QelRenderContext_cl> temporary;
    QelMatrix3x3_cl oldRotation;
    QelContextCamera_cl* camera = context ? context->GetCamera() : nullptr;
    if (context)
    {
        if (camera)
        {
            oldRotation = camera->GetRotation();
            camera->Set(FaceRotation(face), camera->GetPosition());
        }
    }
    else
    {
        temporary = K_NEW QelRenderContext_cl();
        RefCountedPtr<QelContextCamera_cl> faceCamera = K_NEW QelContextCamera_cl();
        temporary->SetRenderTarget(nullptr);
        temporary->SetCamera(faceCamera);
        int windowWidth = 0, windowHeight = 0;
        temporary->GetSize(windowWidth, windowHeight);
        // The face has to stay square, so it shrinks to the shorter window side: a size of 700 in
        // an 800 by 600 window becomes 600.
        if (size > windowWidth || size > windowHeight)
            size = windowWidth < windowHeight ? windowWidth : windowHeight;
        if (size > 0)
            temporary->SetViewport(0, 0, size, size);
        temporary->SetClipPlanes(5.0f, 1000000.0f);
        temporary->SetContextKey(kOffscreenContextKey);
        SetRenderContextUsage(temporary, 4);
        faceCamera->Set(FaceRotation(face), where);
        context = temporary;
    }
    RefCountedPtr<QelRenderContext_cl> held = context;
    SetRenderPassMode(2);
    context->Activate();
    SetupCubeMapFaceProjection();
    RenderScene();
    // Only the rotation goes back to its old value; the position is read again, so a camera moved
    // during the render stays where it is.
    if (camera)
        camera->Set(oldRotation, camera->GetPosition());
    SetRenderPassMode(0);
    RestoreContext(previous, temporary);
}

void ProcessRenderToTextureQueue()
{
    RenderToTextureJobs_t& jobs = g_RenderToTextureJobs;
    const bool reverseCulling = g_bReverseCulling;
    for (int i = 0; i < jobs.iCount; ++i)
    {
        RenderToTextureJob_t& job = *jobs.pJobs[i];
        // Each job brings its own culling direction; the value from before the loop returns after
        // the last job.
        g_bReverseCulling = job.bReverseCull != 0;
        // A job's context takes precedence over its texture. A job with neither renders nothing
        // but is still cleared, and a failed render is not retried, since the result is ignored.
        if (job.pContext)
            RenderToTextureCore(nullptr, 0, 0, job.vPosition, job.mRotation, job.fFOV, job.fNearClip,
                                job.fFarClip, job.iFlags, job.pContext);
        else if (VTextureObject* texture = job.spTexture)
        {
            int width = 0, height = 0, depth = 0;
            texture->GetRealTextureDimensions(width, height, depth);
            RenderToTextureCore(texture, width, height, job.vPosition, job.mRotation, job.fFOV, job.fNearClip,
                                job.fFarClip, job.iFlags, nullptr);
        }
        // The job lets go of its target; the record is kept for the next frame's jobs.
        job.spTexture = nullptr;
        job.pContext = nullptr;
    }
    g_bReverseCulling = reverseCulling;
    jobs.iCount = 0;
    // The frame is stamped even when the queue was empty.
    g_FrameState.m_iRenderToTextureQueueFrame = g_FrameState.m_iFrameCounter;
}
