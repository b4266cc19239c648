// Serves the scene step and the render loop's corona, lens-flare and glare passes: the fading and
// the visibility tests of the render contexts' corona records, the glares' masks, and the drawing
// of coronas, lens-flare chains and glare shells.
#include <engine/qelapierror.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapivolumetricglare.hpp>

#include <collision/qelcoretraceline.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcoreskypass.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcorerenderhelpers.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/vassert.hpp>

#include <algorithm>
#include <cmath>

namespace
{
// Coronas are drawn only from this current value on.
constexpr float kMinimumDrawnValue = 0.003921569f; // 1 / 255
// The flare chain steps this share of the light-to-centre vector, 0.75 of it per flare.
constexpr float kFlareStep = 0.3976f;
// Together the two factors move each flare by about 0.298 of the way to the centre. A light at x =
// 100 with the centre at 400 gives flares near 100, 189, 279, 368 and 458, so the fifth lies
// beyond the centre.
constexpr float kFlareAdvance = 0.75f;
// The brightness of the flares after the first, out of 256.
constexpr int kSecondaryFlareBrightness = 128;
// A glare mask is read as 32-bit depth values; "nothing drawn" is a value at least this.
constexpr uint32_t kFarDepth = 0xFFFF0000u;
// This bounds the static buffers in UpdateGlare, which rejects larger glares before reading
// pixels.
constexpr int kMaxGlareSize = 64;

bool ValidLight(int light)
{
    // Slot 0 stands for no light and NumLightSlots itself is a valid index, so the light arrays
    // need one element more than that number. The sign is tested first because a negative value
    // would become huge in the cast.
    return light > 0 && uint32_t(light) <= NumLightSlots && LightSrcPos && LightSrcIntensity;
}

int Nearest(float value)
{
    return int(std::lround(value));
}

// The screen-space sprite state of coronas, lens flares and glares.
void BeginSprites()
{
    SetMatrixMode(2);
    GLLoadIdentity();
    SetMatrixMode(3);
    GLLoadIdentity();
    // Depth writes are off so that overlapping sprites do not hide one another through the depth
    // buffer.
    SetDepthMask(0);
    SetDepthFunc(2);
    DisableTexture2D(1);
    EnableTexture2D(0);
    SetActiveTextureUnit(0);
    SetShadeModel(2);
    EnableBlending();
    SetBlendFunc(6, 1);
    g_TextureManager.SetTextureEnvMode(3, 0);
    DisableCulling();
}

void EndSprites()
{
    // The blending, culling and depth-write settings of BeginSprites are not set back here, so a
    // pass that follows cannot count on their earlier values.
    SetDepthFunc(4);
    SetupProjectionMatrix();
    SetMatrixMode(3);
}

// A world point on the screen through the core's eye rotation (fixed point, 1.0 = 16384) and
// integer pixel perspective of the current view; false in front of the near plane.
bool ProjectLightToScreen(const VVertex3f& point, float& x, float& y)
{
    return ProjectToScreenInFront(QelVector_cl(point.x, point.y, point.z), g_CoreView.fNearClip, x, y);
}

// The distance of the point along the current camera's viewing direction.
// Corona alpha from the light's intensity against its reference (the intensity it was loaded or
// last evaluated with), full when there is no reference.
float CoronaAlpha(int light)
{
    const float reference = LightSrcStaticIntensity ? LightSrcStaticIntensity[light] : 0.0f;
    if (!(reference > 0.0f))
        return 255.0f;
    // An intensity of 150 against a reference of 200 gives 191.25, and a light brighter than its
    // reference stays at 255. The caller must have checked the index with ValidLight.
    return std::min(255.0f, LightSrcIntensity[light] * 255.0f / reference);
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Corona records

void CoronaSetting::Fade(float milliseconds, int fadeIn, int fadeOut)
{
    float& current = m_fCurrentIntensity;
    const float target = m_fTargetIntensity;
    if (current < target)
    {
        // The fade time is the duration of a full change from 0 to 1: 16 ms with a time of 200
        // adds 0.08. A time of 0 skips the division and jumps to the target below, and an
        // overshoot is cut back to the target.
        if (fadeIn != 0)
            current += milliseconds / float(fadeIn);
        if (fadeIn == 0 || current > target)
        {
            current = target;
            m_bFading = 0;
        }
    }
    else if (current > target)
    {
        if (fadeOut != 0)
            current -= milliseconds / float(fadeOut);
        if (fadeOut == 0 || current < target)
        {
            current = target;
            m_bFading = 0;
        }
    }
}

float CoronaSetting::GetFadeOutFactor(bool isCorona) const
{
    const RendererCoreState& core = g_RendererCore;
    if (!(isCorona ? core.bCoronaFadeOut : core.bLensFlareFadeOut))
        return 1.0f;
    const float* range = isCorona ? core.fCoronaFadeOutDistance : core.fLensFlareFadeOutDistance;
    const float start = range[0], end = range[1];
    if (m_fDepth <= start)
        return 1.0f;
    if (m_fDepth >= end)
        return 0.0f;
    // With a range of 1000 to 3000, a depth of 1500 gives 0.75. Equal start and end do not reach
    // this division, because one of the two tests above has already returned.
    return 1.0f - (m_fDepth - start) / (end - start);
}

void CoronaSetting::UpdateFading(float frameTime, bool isCorona)
{
    const RendererCoreState& core = g_RendererCore;
    const int16_t* glow = isCorona ? core.iCoronaGlowTime : core.iLensFlareGlowTime;
    // The frame time arrives in seconds while the glow times are in milliseconds; the first entry
    // is for fading in, the second for fading out.
    Fade(frameTime * 1000.0f, glow[0], glow[1]);
    if (isCorona ? core.bCoronaFadeOut : core.bLensFlareFadeOut)
        m_fCurrentIntensity *= GetFadeOutFactor(isCorona);
    VASSERT_TEXT(m_fCurrentIntensity < 1.f + (1.0e-4), "m_fCurrentIntensity<1.f+(1.0e-4)");
    VASSERT_TEXT(m_fCurrentIntensity > -(1.0e-4), "m_fCurrentIntensity>-(1.0e-4)");
}

bool CoronaSetting::ProjectLight(const QelRenderContext_cl& context, int light, float& x, float& y) const
{
    if (!ValidLight(light))
        return false;
    const VVertex3f& p = LightSrcPos[light];
    // The projection uses the context's stored frame camera, not the current core view, so the
    // pixel matches the picture whose depth is being tested.
    return context.ProjectWithFrameCamera(p.x, p.y, p.z, x, y);
}

void CoronaSetting::TestDepthBuffer(CoronaSetting& setting, float x, float y, float depth, int blockSize,
                                    const QelRenderContext_cl& context)
{
    constexpr int kMaxBlock = 8;
    // The limit keeps the read within the fixed sample array, whatever block size the settings ask
    // for.
    const int n = std::clamp(blockSize, 1, kMaxBlock);
    int vx = 0, vy = 0, w = 0, h = 0;
    context.GetViewport(vx, vy, w, h);
    float nearClip = 0.0f, farClip = 0.0f;
    context.GetClipPlanes(nearClip, farClip);
    // The block stays inside the viewport: it is shifted, not cut.
    const int half = n / 2;
    // With a width of 640 and a block of 8, a light at x = 639 gives 635, which is pulled back to
    // 632 so that columns 632 to 639 are read.
    const int bx = std::min(std::max(Nearest(x) - half, half), w - n);
    const int by = std::min(std::max(Nearest(y) - half, half), h - n);
    // A viewport smaller than the block would make the start negative, so this exit has to come
    // before the depth read.
    if (depth == 0.0f || w < n || h < n)
    {
        setting.SetTargetValue(0.0f);
        return;
    }
    // The rows by .. by + n - 1 from the viewport's top, in OpenGL's rows from the window's bottom.
    const int windowBottom = g_ScreenSize.iModeHeight - vy - h;
    float samples[kMaxBlock * kMaxBlock];
    // With a mode height and viewport height of 600, vy = 0, by = 100 and n = 8, the read starts
    // at row 492 from the bottom; rows 492 to 499 there are rows 100 to 107 from the top.
    ReadDepthBuffer(bx + vx, windowBottom + h - by - n, n, n, samples);
    int visible = 0;
    for (int i = 0; i < n * n; ++i)
    {
        const float d = samples[i];
        // This turns a depth-buffer value back into a viewing distance: 0 gives the near plane and
        // 1 the far plane. With planes at 1 and 1000, a value of 0.5 is a distance of only about
        // 2.
        const float z = -1.0f / ((d - 1.0f) / nearClip - d / farClip);
        if (z > depth)
            ++visible;
    }
    // The target is the share of samples lying behind the light, so 12 open samples out of 16 give
    // 0.75 and a half-covered light dims instead of vanishing.
    setting.SetTargetValue(float(visible) / float(n * n));
}

void QelRenderContext_cl::UpdateCoronaFading(float frameTime)
{
    Quelta::Profiling.StartElementProfiling(kProfileCoronas);
    const RendererCoreState& core = g_RendererCore;
    const bool distanceFade = core.bCoronaFadeOut || core.bLensFlareFadeOut;
    for (unsigned int light = 0; light < m_CoronaSettings.GetSize(); ++light)
    {
        CoronaSetting* setting = m_CoronaSettings.Get(light);
        // While distance fading is on, settled records are updated too, since their factor depends
        // on depth and not on the fading flag.
        if (!setting || (!setting->m_bFading && !distanceFade))
            continue;
        // A light with both a corona and a lens flare is faded with the corona's times and
        // distances.
        const bool corona = LightSrcCorona && light <= NumLightSlots && LightSrcCorona[light];
        setting->UpdateFading(frameTime, corona);
    }
    Quelta::Profiling.StopElementProfiling(kProfileCoronas);
}

// -------------------------------------------------------------------------------------------------
// Visibility tests

QelRenderContext_cl* QelRenderContext_cl::GetTestedContext()
{
    // A context with a render target tests itself; another one tests the last rendered context if
    // there is one. The camera, the light list and the records then all come from that tested
    // context.
    if (m_spRenderTarget || !g_spLastRenderedContext)
        return this;
    return g_spLastRenderedContext;
}

void QelRenderContext_cl::UpdateCoronaVisibility()
{
    QelRenderContext_cl* tested = GetTestedContext();
    // The existence check comes first because the other conditions already call into the tested
    // context.
    if (!DoesExist(tested) || tested->GetVisibleCoronaCount() == 0 || !LightSrcCorona || !LightSrcLensFlare)
        return;
    const RendererCoreState& core = g_RendererCore;
    const float* r = tested->GetFrameCameraRotation();
    const float* eye = tested->GetFrameCameraPosition();
    for (uint32_t i = 0; i < tested->GetVisibleCoronaCount(); ++i)
    {
        const int light = tested->GetVisibleCorona(i);
        if (!ValidLight(light))
            continue;
        CoronaSetting* setting = tested->GetCoronaSetting(light);
        if (!setting)
            continue;
        const bool corona = LightSrcCorona[light] != 0;
        const float threshold = float(corona ? core.iCoronaMinIntensity : core.iLensFlareMinIntensity);
        const int blockSize = corona ? core.iCoronaCheckBlockSize : core.iLensFlareCheckBlockSize;
        if (LightSrcIntensity[light] < threshold)
        {
            // Setting the target instead of the current value lets a light that became too dim
            // fade out over its glow time.
            setting->SetTargetValue(0.0f);
            continue;
        }
        const VVertex3f& p = LightSrcPos[light];
        // The depth is the offset from the eye projected on the viewing axis, the third row of the
        // rotation, not the straight distance to the light.
        float depth = (p.x - eye[0]) * r[6] + (p.y - eye[1]) * r[7] + (p.z - eye[2]) * r[8] +
                      g_RendererSettings.fCoronaDepthBias;
        if (depth < 1.0f)
        {
            setting->SetTargetValue(0.0f);
            if (LightSrcVisibleFrame)
                LightSrcVisibleFrame[light] = 0;
            continue;
        }
        // Lights between 1 and 4 units deep are treated as 4 deep, both for the occlusion test and
        // for the distance fade.
        depth = std::max(depth, 4.0f);
        setting->SetDepth(depth);
        float x = 0.0f, y = 0.0f;
        const bool projected = setting->ProjectLight(*tested, light, x, y);
        if (g_CoronaFrame.bReadBack)
        {
            // A light before the frame camera's near plane has no point to test: hidden.
            if (projected)
                CoronaSetting::TestDepthBuffer(*setting, x, y, depth, blockSize, *tested);
            else
                setting->SetTargetValue(0.0f);
        }
        else
        {
            const QelVector_cl eyePoint(eye[0], eye[1], eye[2]);
            const QelVector_cl lightPoint(p.x, p.y, p.z);
            // The line test is all or nothing, unlike the share of samples from the depth buffer.
            // The second test is skipped when the world already blocks the line.
            const bool blocked =
                IsCoronaLineBlockedByWorld(eyePoint, lightPoint) || IsCoronaLineBlocked(eyePoint, lightPoint);
            setting->SetTargetValue(blocked ? 0.0f : 1.0f);
        }
    }
    SetReadBuffer(2);
}

// -------------------------------------------------------------------------------------------------
// Coronas and lens flares

void QelRenderContext_cl::RenderCoronas()
{
    if (m_iVisibleCoronaCount == 0 || !LightSrcCorona || !LightSrcCoronaTexture || !LightSrcColor)
        return;
    const RendererCoreState& core = g_RendererCore;
    BeginSprites();
    for (uint32_t i = 0; i < m_iVisibleCoronaCount; ++i)
    {
        const int light = GetVisibleCorona(i);
        if (!ValidLight(light) || !LightSrcCorona[light] ||
            LightSrcIntensity[light] < float(core.iCoronaMinIntensity))
            continue;
        CoronaSetting* setting = FindCoronaSetting(light);
        if (!setting || setting->m_bNewlyVisible)
            continue;
        if (setting->m_bFading)
            setting->UpdateFading(0.0f, true);
        const float value = setting->GetCurrentValue();
        if (value < kMinimumDrawnValue)
            continue;
        const float alpha = CoronaAlpha(light) * value;
        g_TextureManager.BindTexture2D(LightSrcCoronaTexture[light].Get(), 0);
        const VVertex3f& p = LightSrcPos[light];
        const float angle = ComputeCoronaRotation(light);
        float x = 0.0f, y = 0.0f;
        if (!ProjectLightToScreen(p, x, y))
            continue;
        // The cast drops the fraction: an alpha of 191.25 at a fade value of 0.5 is 95.6 and is
        // drawn as 95.
        DrawCoronaQuad(x, y, angle, LightSrcColor[light], int(alpha), light);
    }
    // Skipped lights use continue, so each BeginSprites is matched by this call.
    EndSprites();
}

void QelRenderContext_cl::RenderLensFlares()
{
    if (m_iVisibleCoronaCount == 0 || !LightSrcLensFlare || !LightSrcColor)
        return;
    const RendererCoreState& core = g_RendererCore;
    const float w = float(g_ScreenSize.iWidth), h = float(g_ScreenSize.iHeight);
    const float cx = float(g_ScreenSize.iWidth >> 1), cy = float(g_ScreenSize.iHeight >> 1);
    const float maxDist = std::sqrt(cx * cx + cy * cy);
    const float margin = float(core.iLensFlareRadius);
    // The chain wraps back to slot 2 after the highest loaded slot.
    const int highest = g_LensFlareTextures.iHighestSlot;
    BeginSprites();
    for (uint32_t i = 0; i < m_iVisibleCoronaCount; ++i)
    {
        const int light = GetVisibleCorona(i);
        if (!ValidLight(light) || !LightSrcLensFlare[light])
            continue;
        CoronaSetting* setting = FindCoronaSetting(light);
        if (!setting || setting->m_bNewlyVisible)
            continue;
        if (setting->m_bFading)
            setting->UpdateFading(0.0f, false);
        const float value = setting->GetCurrentValue();
        if (value < kMinimumDrawnValue)
            continue;
        float x = 0.0f, y = 0.0f;
        if (!ProjectLightToScreen(LightSrcPos[light], x, y))
            continue;
        // The value is 1 at the centre and falls to 0 at the corners. On a view of 800 by 600 the
        // largest distance is 500, so a light at (100, 300) is 300 away and gives 0.4.
        const float centre =
            std::clamp(1.0f - std::sqrt((cx - x) * (cx - x) + (cy - y) * (cy - y)) / maxDist, 0.0f, 1.0f);
        // A light may lie up to the flare radius outside the view and still draw its chain. Stated
        // as a negated condition, the test also drops a position that is not a number.
        if (!(x > -margin && x < w + margin && y > -margin && y < h + margin))
            continue;
        const float stepX = (cx - x) * kFlareStep, stepY = (cy - y) * kFlareStep;
        const int first = std::min(255, Nearest(value * 255.0f));
        // At full value the integer part gives 256 * 128 / 256 = 128; a centre factor of 0.4 then
        // leaves 51, while the first flare is drawn with 255.
        const int others =
            Nearest(float((Nearest(value * 256.0f) * kSecondaryFlareBrightness) / 256) * centre);
        int slot = 1;
        for (int flare = 0; flare < core.iLensFlareCount; ++flare)
        {
            BindLensFlareTexture(slot);
            DrawCoronaQuad(x, y, 0.0f, LightSrcColor[light], slot == 1 ? first : others, 0);
            x += stepX * kFlareAdvance;
            y += stepY * kFlareAdvance;
            // With a highest slot of 4, six flares use slots 1, 2, 3, 4, 2 and 3. Slot 1 does not
            // come back, so the first flare alone gets the full brightness.
            if (++slot > highest)
                slot = 2;
        }
    }
    EndSprites();
}

// -------------------------------------------------------------------------------------------------
// Volumetric glares

void QelRenderContext_cl::UpdateVolumetricGlares()
{
    QelRenderContext_cl* tested = GetTestedContext();
    if (!DoesExist(tested))
        return;
    const unsigned int count = QelVolumetricGlare_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
        if (QelVolumetricGlare_cl* glare = QelVolumetricGlare_cl::elementTable.Get(i))
            if (glare->IsActive())
                tested->UpdateGlare(*glare, int(i));
}

void QelRenderContext_cl::UpdateGlare(QelVolumetricGlare_cl& glare, int index)
{
    QelGlareRecord_t& record = GetGlareRecord(index);
    const int size = glare.GetTextureSize();
    const uint8_t* mask = glare.GetMask();
    const QelVector_cl& d = glare.GetDirection();
    const float* r = m_fFrameCameraRotation;
    // The glare is a direction without a position, so moving the camera does not shift it on the
    // screen; turning the camera does.
    const float ex = d.x * r[0] + d.y * r[1] + d.z * r[2];
    const float ey = d.x * r[3] + d.y * r[4] + d.z * r[5];
    const float ez = d.x * r[6] + d.y * r[7] + d.z * r[8];
    if (!(ez > 0.0f) || !mask || size < 1 || size > kMaxGlareSize)
    {
        record.m_iVisibleFrame = 0;
        return;
    }
    const int vx = m_iViewport[0], vy = m_iViewport[1], w = m_iViewport[2], h = m_iViewport[3];
    const float sx = ex * m_fPerspectiveScale[0] / ez + float(w >> 1);
    // The y coordinate counts from the bottom to suit the depth read: a scaled offset of 100 in a
    // height of 600 gives 200 here, where RenderGlare gets 400 from the top.
    const float sy = float(h) - (ey * m_fPerspectiveScale[1] / ez + float(h >> 1));
    const int x0 = Nearest(sx) - size / 2, y0 = Nearest(sy) - size / 2;
    if (x0 >= w || y0 >= h || x0 + size < 1 || y0 + size <= 0)
    {
        record.m_iVisibleFrame = 0;
        return;
    }
    // The depth values of the block, rows from the bottom; the parts outside the viewport count as
    // drawn.
    static uint32_t s_Depth[kMaxGlareSize * kMaxGlareSize];
    // Both buffers are shared by all calls, so two glares cannot be updated at the same time on
    // different threads.
    static uint8_t s_Image[kMaxGlareSize * kMaxGlareSize];
    const int windowBottom = g_ScreenSize.iModeHeight - vy - h;
    GLReadDepthPixels(vx + x0, windowBottom + y0, size, size, s_Depth);
    auto clearColumns = [size](int from, int to)
    {
        // The limits keep the write inside the block even if the given range reaches past it.
        for (int row = 0; row < size; ++row)
            for (int column = std::max(0, from); column < std::min(size, to); ++column)
                s_Depth[row * size + column] = 0;
    };
    auto clearRows = [size](int from, int to)
    {
        for (int row = std::max(0, from); row < std::min(size, to); ++row)
            for (int column = 0; column < size; ++column)
                s_Depth[row * size + column] = 0;
    };
    if (x0 < 0)
    {
        VASSERT_TEXT(-x0 <= size, "iBorderLeft<=pGlare->texsize");
        // With x0 = -5 the first five columns lie left of the viewport and are cleared to 0, which
        // later reads as covered.
        clearColumns(0, -x0);
    }
    if (y0 < 0)
    {
        VASSERT_TEXT(-y0 <= size, "iBorderTop<=pGlare->texsize");
        clearRows(0, -y0);
    }
    if (x0 + size >= w)
    {
        VASSERT_TEXT(w - x0 >= 0, "iBorderRight>=0");
        // With a width of 640, a size of 32 and x0 = 620, columns 20 to 31 are cleared. A block
        // that ends exactly at the edge gives an empty range.
        clearColumns(w - x0, size);
    }
    if (y0 + size >= h)
    {
        VASSERT_TEXT(h - y0 >= 0, "iBorderBottom>=0");
        clearRows(h - y0, size);
    }
    bool any = false;
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column)
        {
            // The depth rows run from the bottom but the mask and the image from the top, so with
            // a size of 32 image row 0 reads depth row 31.
            const bool open = s_Depth[(size - 1 - row) * size + column] >= kFarDepth;
            const uint8_t value = open ? mask[row * size + column] : 0;
            s_Image[row * size + column] = value;
            any = any || value != 0;
        }
    // A fully covered glare is marked hidden before a texture is made for it.
    if (!any)
    {
        record.m_iVisibleFrame = 0;
        return;
    }
    g_TextureManager.CreateMemoryTexture(&record.m_spMask, size, size, GL_LUMINANCE, GL_LUMINANCE, nullptr,
                                         0.0f, BuildTextureFlags(true, true, true, false, false, false),
                                         s_Image, "<glaremask>");
    // The record gets its frame number after the mask has been made; 0 is the mark for hidden in
    // each earlier exit.
    record.m_iVisibleFrame = g_FrameState.m_iFrameCounter;
}

void QelRenderContext_cl::RenderVolumetricGlares()
{
    const unsigned int count = QelVolumetricGlare_cl::ElementManagerGetSize();
    if (count == 0)
        return;
    BeginSprites();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelVolumetricGlare_cl* glare = QelVolumetricGlare_cl::elementTable.Get(i);
        if (!glare || !glare->IsActive())
            continue;
        const QelGlareRecord_t& record = m_GlareRecords.Get(i);
        // The test for 0 is needed on its own, because a hidden record would pass the comparison
        // if m_iVisibilityFrame were 0 too.
        if (record.m_iVisibleFrame != 0 && record.m_iVisibleFrame >= m_iVisibilityFrame && record.m_spMask)
            RenderGlare(*glare, record);
    }
    EndSprites();
}

void QelRenderContext_cl::RenderGlare(QelVolumetricGlare_cl& glare, const QelGlareRecord_t& record)
{
    const QelVector_cl& d = glare.GetDirection();
    // The position comes from the current core view, while the mask was made with the stored frame
    // camera. Dividing by 16384 undoes the fixed-point scale set in ApplyToCore.
    const int32_t* r = g_CoreView.iCameraRotation;
    const float ex = (d.x * float(r[0]) + d.y * float(r[1]) + d.z * float(r[2])) / 16384.0f;
    const float ey = (d.x * float(r[3]) + d.y * float(r[4]) + d.z * float(r[5])) / 16384.0f;
    const float ez = (d.x * float(r[6]) + d.y * float(r[7]) + d.z * float(r[8])) / 16384.0f;
    if (!(ez > 0.0f))
        return;
    const float sx = ex * m_fPerspectiveScale[0] / ez + float(m_iViewport[2] >> 1);
    const float sy = ey * m_fPerspectiveScale[1] / ez + float(m_iViewport[3] >> 1);
    float half = float(glare.GetTextureSize() / 2);
    // A diameter of 64 with 4 shells gives a step of 8, so a texture size of 32 is drawn with half
    // sizes 16, 24, 32 and 40.
    const float step = float(glare.GetDiameter() / 2) / float(glare.GetShells());
    const float depth = (g_CoreView.fNearClip + 10.0f) * 16384.0f;
    g_TextureManager.BindTexture2D(record.m_spMask.Get(), 0);
    const VColorRef colour = glare.GetColor();
    for (int shell = 0; shell < glare.GetShells(); ++shell)
    {
        // Outer shells grow fainter: an intensity of 200 gives 200, 100, 67 and 50. The limit
        // keeps larger intensities within the range of an alpha value.
        const int alpha = std::clamp(Nearest(float(glare.GetIntensity()) / float(shell + 1)), 0, 255);
        float corners[4][4] = {{sx - half, sy - half, depth, 1.0f},
                               {sx + half, sy - half, depth, 1.0f},
                               {sx + half, sy + half, depth, 1.0f},
                               {sx - half, sy + half, depth, 1.0f}};
        DrawScreenQuad(corners, colour, alpha);
        half += step;
    }
}
