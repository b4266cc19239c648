// Serves the engine's start, the video-mode set and the frame's render step: the renderer core's
// field of view, render depth, core-only settings and render-to-texture jobs.
#include <renderer/qelcorerenderersettings.hpp>

#include <materials/qelcoretexturemanager.hpp>

#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>

#include <services/qelcoreframestate.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <cstring>
#include <new>

// Holds renderer settings that have to be worked out or checked before use. CompleteFieldOfView
// derives the missing view angle from the screen's shape and passes the result to the view and the
// camera. The Apply functions limit a requested value to what the driver or the engine allows and
// keep Quelta::Config and the core's own state in step. The render-to-texture jobs live in a
// growing array whose entries are reused, and FreeRenderToTextureJobs releases them all.
CoreFieldOfView_t g_CoreFieldOfView;
RendererSettingsCore_t g_RendererSettings;
RenderToTextureJobs_t g_RenderToTextureJobs;

namespace
{
constexpr float kPi = 3.1415927f;

// 2·atan(value) in degrees.
float DoubleAtanDegrees(float value)
{
    return std::atan(value) * 360.0f / kPi;
}

// The counterpart of DoubleAtanDegrees: 90 degrees give 1, and 1 gives 90 degrees back.
float TanHalfAngle(float degrees)
{
    return std::tan(degrees * kPi / 360.0f);
}
} // namespace

// The wider the angle, the smaller the factor: 90 degrees give 160. The angle must lie between 0
// and 180 degrees for a positive, finite result.
float AngleToPerspective(float angle)
{
    return 160.0f / TanHalfAngle(angle);
}

void CompleteFieldOfView()
{
    const int width = g_ScreenSize.iWidth, height = g_ScreenSize.iHeight;
    // Without a screen size there is no aspect ratio, so the previous angles and factors stay as
    // they are.
    if (width == 0 || height == 0)
        return;
    CoreFieldOfView_t& fov = g_CoreFieldOfView;
    const float aspect = float(width) / float(height);
    const float h = fov.fAngle[0], v = fov.fAngle[1];
    // An angle of 0 means not given. The other one is scaled through its tangent, since angles do
    // not grow in proportion to the sides: at 1600 x 800 a horizontal 90 gives a vertical angle of
    // about 53.1 degrees, not 45.
    if (v == 0.0f)
    {
        // The given angle applies to the longer side.
        if (aspect >= 1.0f)
        {
            fov.fFinal[0] = h;
            fov.fFinal[1] = DoubleAtanDegrees(TanHalfAngle(h) / aspect);
        }
        else
        {
            fov.fFinal[1] = h;
            fov.fFinal[0] = DoubleAtanDegrees(TanHalfAngle(h) * aspect);
        }
    }
    else if (h == 0.0f)
    {
        // The given angle applies to the shorter side.
        if (aspect >= 1.0f)
        {
            fov.fFinal[1] = v;
            fov.fFinal[0] = DoubleAtanDegrees(TanHalfAngle(v) * aspect);
        }
        else
        {
            fov.fFinal[0] = v;
            fov.fFinal[1] = DoubleAtanDegrees(TanHalfAngle(v) / aspect);
        }
    }
    else
    {
        // With both angles given, the aspect ratio plays no part.
        fov.fFinal[0] = h;
        fov.fFinal[1] = v;
    }
    float* perspective = g_CoreView.fGlobalPerspective;
    perspective[0] = AngleToPerspective(fov.fFinal[0]);
    perspective[1] = AngleToPerspective(fov.fFinal[1]);
    VASSERT_TEXT(perspective[0] > 0.0f, "GlobalPerspectiveX>0.f");
    VASSERT_TEXT(perspective[1] > 0.0f, "GlobalPerspectiveY>0.f");
    // The core camera's integer perspective follows from them.
    g_CoreCamera.fHorizontalFactor = perspective[0];
    g_CoreCamera.fVerticalFactor = perspective[1];
}

void ApplyCoreRenderDepth(int32_t depth)
{
    if (depth > MAX_RENDER_DEPTH)
    {
        Quelta::Error.Warning("Tried to set RenderDepth beyond limit! Clamped to 160000000 units!");
        depth = MAX_RENDER_DEPTH;
    }
    // Compared after the limit is applied, so repeated requests beyond it raise the change flag
    // only once.
    if (depth == g_CoreView.iRenderDepth)
        return;
    g_CoreView.iRenderDepth = depth;
    Quelta::Config.renderDepth = depth;
    g_CoreView.bRenderDepthChanged = 1;
}

void ApplyTextureCompressionSwitch(QEL_CFG_OnOff on)
{
    if (!GLExtensions.texture_compression_s3tc)
    {
        // The configuration keeps the requested value, so ReapplyTextureCompressionSwitches can
        // still turn compression on in a later context that supports it.
        g_RendererCore.bTextureCompression = 0;
        return;
    }
    Quelta::Config.useTextureCompression = on;
    g_RendererCore.bTextureCompression = on != QEL_CFG_OFF ? 1 : 0;
}

void ApplyCompressionDependentSwitch(QEL_CFG_OnOff on, bool videoInitialized)
{
    // Before video is initialized the extension table says nothing yet, so the request is taken as
    // it is. Afterwards a missing S3TC turns it off, in the configuration too.
    const QEL_CFG_OnOff value = videoInitialized && !GLExtensions.texture_compression_s3tc ? QEL_CFG_OFF : on;
    Quelta::Config.compressionDependentSwitch = value;
    g_RendererCore.bCompressionDependentSwitch = value != QEL_CFG_OFF ? 1 : 0;
}

void ReapplyTextureCompressionSwitches()
{
    ApplyTextureCompressionSwitch(Quelta::Config.useTextureCompression);
    ApplyCompressionDependentSwitch(Quelta::Config.compressionDependentSwitch, true);
}

// Both values must be near zero to turn the offset off; a factor of 0 with units of -1 still
// enables it.
void SetPolygonZOffsetCore(float factor, float units)
{
    if (std::fabs(factor) < 0.0001f && std::fabs(units) < 0.0001f)
    {
        g_GL.Disable(GL_POLYGON_OFFSET_FILL);
        QEL_GL_CHECK();
        return;
    }
    g_GL.Enable(GL_POLYGON_OFFSET_FILL);
    QEL_GL_CHECK();
    g_GL.PolygonOffset(factor, units);
    QEL_GL_CHECK();
}

// Returns the job for this texture or context, or an empty one with fresh set to true, which the
// caller has to fill in. The result is null only when memory runs out.
RenderToTextureJob_t* AcquireRenderToTextureJob(const VTextureObject* texture,
                                                const QelRenderContext_cl* context, bool& fresh)
{
    RenderToTextureJobs_t& jobs = g_RenderToTextureJobs;
    fresh = false;
    for (int i = 0; i < jobs.iCount; ++i)
    {
        RenderToTextureJob_t* job = jobs.pJobs[i];
        // The null checks keep an argument that was not given from matching a job whose field is
        // empty.
        if ((texture && job->spTexture.Get() == texture) || (context && job->pContext == context))
            return job;
        if (!job->spTexture && !job->pContext)
        {
            *job = RenderToTextureJob_t();
            fresh = true;
            return job;
        }
    }
    if (jobs.iCount == jobs.iCapacity)
    {
        // Only the pointer array is reallocated, by one entry. The jobs are separate objects, so
        // job pointers handed out earlier stay valid.
        const int capacity = jobs.iCapacity + 1;
        auto** grown = static_cast<RenderToTextureJob_t**>(
            KestoAlloc_dbg(sizeof(RenderToTextureJob_t*) * size_t(capacity), __FILE__, __LINE__));
        RenderToTextureJob_t* job = new (std::nothrow) RenderToTextureJob_t;
        if (!grown || !job)
        {
            // One of the two allocations may have succeeded; the existing array is left untouched.
            KestoDealloc_dbg(grown);
            delete job;
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pRenderJobs");
            return nullptr;
        }
        if (jobs.iCapacity > 0)
            std::memcpy(grown, jobs.pJobs, sizeof(RenderToTextureJob_t*) * size_t(jobs.iCapacity));
        KestoDealloc_dbg(jobs.pJobs);
        grown[jobs.iCapacity] = job;
        jobs.pJobs = grown;
        jobs.iCapacity = capacity;
    }
    RenderToTextureJob_t* job = jobs.pJobs[jobs.iCount++];
    *job = RenderToTextureJob_t();
    fresh = true;
    return job;
}

void FreeRenderToTextureJobs()
{
    RenderToTextureJobs_t& jobs = g_RenderToTextureJobs;
    // Runs to the capacity rather than the count, because every allocated entry owns a job, in use
    // or not.
    for (int i = 0; i < jobs.iCapacity; ++i)
        delete jobs.pJobs[i];
    KestoDealloc_dbg(jobs.pJobs);
    jobs = RenderToTextureJobs_t();
}

bool CopyScreenToTexture(VTextureObject* texture, int x, int y, int width, int height, int flags)
{
    if (!texture)
        return false;
    // The texture manager takes the address of a pointer, so it gets this local one and the
    // caller's pointer cannot change.
    VTextureObjectPtr target = texture;
    g_TextureManager.CopyFramebufferToTexture(&target, x, y, width, height,
                                              (flags & 1) ? GL_LUMINANCE : GL_RGB,
                                              BuildTextureFlags(false, false, true, false, false, false), 1);
    // True only says that there was a texture to copy to; the copy itself reports nothing back.
    return true;
}
