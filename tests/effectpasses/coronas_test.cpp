// Coronas, lens flares and volumetric glares on the offscreen context: the fading of the corona
// records over frames, the depth-buffer visibility test against a known depth pattern, the flare
// chain's sprite positions, a glare's mask against the depth it was read from and its shells, and
// the glares' settings and archive form.
#include "effectpasses.hpp"
#include "memoryarchive.hpp"

#include <pipeline/qelcoreskypass.hpp>
#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightqueries.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <engine/Quelta.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using fxtest::ReadPixel;
using qtest::Rgb;

// The main context's records, tested with the frame camera of the fixture's core camera (origin,
// looking along +z, 2.56 pixels per unit at depth 100).
class CoronaTest : public fxtest::EffectPassTest
{
protected:
    void SetUp() override
    {
        fxtest::EffectPassTest::SetUp();
        if (HasFatalFailure())
            return;
        m_SavedCore = g_RendererCore;
        m_pContext = QelRenderContext_cl::GetMainRenderContext();
        ASSERT_NE(m_pContext, nullptr);
        m_pContext->FreeCoronaSettings();
        m_pContext->SetPerspectiveScale(256.0f, 256.0f);
        m_SavedCamera = g_CoreCamera;
        for (int i = 0; i < 9; ++i)
            g_CoreCamera.fRotation[i] = i % 4 == 0 ? 1.0f : 0.0f;
        m_pContext->StoreRenderCamera();
        m_SavedSlots = g_LensFlareTextures;
        m_spWhite = fxtest::MakePlainTexture(Rgb{255, 255, 255}, 4);
    }
    void TearDown() override
    {
        if (m_pContext)
            m_pContext->FreeCoronaSettings();
        QelLightSource_cl::ElementManagerDeleteAll();
        QelVolumetricGlare_cl::ElementManagerDeleteAll();
        g_RendererCore = m_SavedCore;
        g_CoreCamera = m_SavedCamera;
        g_LensFlareTextures = m_SavedSlots;
        m_spWhite = nullptr;
        g_CoronaFrame.bReadBack = 1;
        fxtest::EffectPassTest::TearDown();
    }
    // A run-time light at the point, its corona or lens flares on, listed visible in the context.
    int AddLight(float x, float y, float z, bool corona)
    {
        auto* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 300.0f, nullptr);
        light->SetAbsPosition(QelVector_cl(x, y, z));
        if (corona)
            light->SetFlag_Corona(1);
        else
            light->SetFlag_LensFlares(1);
        const int number = int(light->GetNumber());
        LightSrcColor[number] = VColorRef(255, 255, 255, 255);
        LightSrcCoronaTexture[number] = m_spWhite.Get();
        m_pContext->AddVisibleCorona(number);
        return number;
    }
    // A record drawn at that value: not newly visible, not fading.
    CoronaSetting* Settled(int light, float value)
    {
        CoronaSetting* s = m_pContext->GetCoronaSetting(light);
        s->m_fCurrentIntensity = s->m_fTargetIntensity = value;
        s->m_bFading = 0;
        s->m_bNewlyVisible = 0;
        return s;
    }
    // The left half of the view (x < 0 at any depth), the top half (y < 0) or all of it covered at
    // depth 50.
    enum Cover
    {
        kLeftHalf,
        kTopHalf,
        kWholeView
    };
    static void DrawOccluder(Cover cover)
    {
        SetMatrixMode(3);
        LoadEyeMatrix();
        SetDepthMask(1);
        SetDepthFunc(4);
        DisableTexture2D(0);
        glColor3ub(90, 90, 90);
        glBegin(GL_QUADS);
        const float right = cover == kLeftHalf ? 0.0f : 100.0f, bottom = cover == kTopHalf ? 0.0f : 100.0f;
        glVertex3f(-100, -100, 50);
        glVertex3f(right, -100, 50);
        glVertex3f(right, bottom, 50);
        glVertex3f(-100, bottom, 50);
        glEnd();
        InvalidateGLStateCache();
    }
    static void ClearBlack()
    {
        glDepthMask(GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        InvalidateGLStateCache();
    }

    QelRenderContext_cl* m_pContext = nullptr;
    RendererCoreState m_SavedCore;
    CoreCamera_t m_SavedCamera;
    LensFlareTextures_t m_SavedSlots;
    VTextureObjectPtr m_spWhite;
};
} // namespace

// Fading over frames of 30 ms: with glow times 100 (in) and 200 (out) the value climbs 0.3 a frame
// and falls 0.15 a frame, stopping at the target; with glow time 0 it jumps; the fade-out distance
// factor multiplies it at every update.
TEST_F(CoronaTest, FadingFollowsTheGlowTimesAndTheDistanceFactor)
{
    g_RendererCore.iCoronaGlowTime[0] = 100;
    g_RendererCore.iCoronaGlowTime[1] = 200;
    CoronaSetting s;
    EXPECT_EQ(s.m_bFading, 1);
    s.SetTargetValue(1.0f);
    const float rising[] = {0.3f, 0.6f, 0.9f, 1.0f};
    for (float expected : rising)
    {
        s.UpdateFading(0.03f, true);
        EXPECT_NEAR(s.GetCurrentValue(), expected, 1e-5f);
    }
    EXPECT_EQ(s.m_bFading, 0) << "the target is reached";
    s.SetTargetValue(1.0f);
    EXPECT_EQ(s.m_bFading, 0) << "the same target marks nothing";
    s.SetTargetValue(0.0f);
    const float falling[] = {0.85f, 0.7f, 0.55f, 0.4f, 0.25f, 0.1f, 0.0f};
    for (float expected : falling)
    {
        s.UpdateFading(0.03f, true);
        EXPECT_NEAR(s.GetCurrentValue(), expected, 1e-5f);
    }
    // Lens flares take their own glow times: 0 and 0 here, a jump.
    s.SetTargetValue(0.5f);
    s.UpdateFading(0.001f, false);
    EXPECT_FLOAT_EQ(s.GetCurrentValue(), 0.5f);
    // Depth 200 between the fade-out distances 100 and 300: a factor of 0.5 on every update.
    g_RendererCore.bCoronaFadeOut = 1;
    g_RendererCore.fCoronaFadeOutDistance[0] = 100.0f;
    g_RendererCore.fCoronaFadeOutDistance[1] = 300.0f;
    g_RendererCore.iCoronaGlowTime[0] = 0;
    s.SetDepth(200.0f);
    s.SetTargetValue(1.0f);
    s.UpdateFading(0.03f, true);
    EXPECT_FLOAT_EQ(s.GetCurrentValue(), 0.5f);
    for (const auto& [depth, factor] :
         std::vector<std::pair<float, float>>{{50, 1}, {100, 1}, {250, 0.25f}, {300, 0}})
    {
        s.SetDepth(depth);
        EXPECT_FLOAT_EQ(s.GetFadeOutFactor(true), factor) << depth;
        EXPECT_FLOAT_EQ(s.GetFadeOutFactor(false), 1.0f) << "the lens flares' switch is off";
    }

    // The context's step: records that do not fade are passed over while no distance switch is on.
    g_RendererCore.bCoronaFadeOut = 0;
    g_RendererCore.iCoronaGlowTime[0] = 100;
    const int light = AddLight(0, 0, 100, true);
    CoronaSetting* record = Settled(light, 0.0f);
    record->m_fTargetIntensity = 1.0f;
    m_pContext->UpdateCoronaFading(0.03f);
    EXPECT_FLOAT_EQ(record->GetCurrentValue(), 0.0f) << "not fading: passed over";
    record->SetTargetValue(0.5f);
    m_pContext->UpdateCoronaFading(0.03f);
    EXPECT_NEAR(record->GetCurrentValue(), 0.3f, 1e-5f);
}

// The depth-buffer test against the left (or top) half of the view covered at depth 50: a light at
// depth 100 behind it is hidden, one beside it visible, one on the edge half visible; the block near
// a covered edge is the one around the light.
TEST_F(CoronaTest, TheDepthBufferTestCountsTheSamplesBeyondTheLight)
{
    g_RendererCore.iCoronaCheckBlockSize = 4;
    g_RendererCore.iCoronaMinIntensity = 20;
    g_CoronaFrame.bReadBack = 1;
    struct Case
    {
        const char* what;
        Cover cover;
        float x, y, z; // world point; at depth 100 pixel (32 + 2.56 x, 24 + 2.56 y)
        float target;
    };
    const Case cases[] = {
        {"behind the occluder", kLeftHalf, -6.25f, 0, 100, 0.0f},
        {"beside it", kLeftHalf, 6.25f, 0, 100, 1.0f},
        {"on its edge: two of four columns", kLeftHalf, 0, 0, 100, 0.5f},
        {"in front of it", kLeftHalf, -6.25f, 0, 30, 1.0f},
        {"two rows below the top half", kTopHalf, 0, 0.78125f, 100, 1.0f},
        {"at the view's corner: the block shifted in", kLeftHalf, 24.0f, 18.0f, 100, 1.0f},
    };
    for (const Case& c : cases)
    {
        ClearBlack();
        DrawOccluder(c.cover);
        m_pContext->ResetVisibleCoronas();
        const int light = AddLight(c.x, c.y, c.z, true);
        m_pContext->UpdateCoronaVisibility();
        const CoronaSetting* s = m_pContext->FindCoronaSetting(light);
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_FLOAT_EQ(s->GetTargetValue(), c.target) << c.what;
        EXPECT_FLOAT_EQ(s->GetDepth(), c.z) << c.what;
        QelLightSource_cl::ElementManagerDeleteAll();
    }
    // Below depth 1 the target is 0 at once and the light's visible frame goes; at depth 1 it is
    // tested (and kept at 4 at least); an intensity below the minimum fades out.
    ClearBlack();
    m_pContext->ResetVisibleCoronas();
    const int close = AddLight(0, 0, 0.99f, true), atOne = AddLight(0, 0, 1.0f, true),
              dim = AddLight(10, 0, 100, true);
    LightSrcVisibleFrame[close] = 77;
    LightSrcIntensity[dim] = 10.0f;
    Settled(dim, 1.0f);
    m_pContext->UpdateCoronaVisibility();
    EXPECT_EQ(m_pContext->FindCoronaSetting(close)->GetTargetValue(), 0.0f);
    EXPECT_EQ(LightSrcVisibleFrame[close], 0u);
    EXPECT_FLOAT_EQ(m_pContext->FindCoronaSetting(atOne)->GetDepth(), 4.0f);
    EXPECT_EQ(m_pContext->FindCoronaSetting(dim)->GetTargetValue(), 0.0f);
    EXPECT_EQ(m_pContext->FindCoronaSetting(dim)->m_bFading, 1) << "it fades out rather than vanishing";
    // With the read-back off the world is traced from the frame camera to the light, whatever the
    // depth buffer holds: the empty world has nothing in the way; a world whose trace hits every
    // segment ending left of the view's axis hides only the light there.
    g_CoronaFrame.bReadBack = 0;
    DrawOccluder(kWholeView);
    m_pContext->ResetVisibleCoronas();
    const int traced = AddLight(-6.25f, 0, 100, true);
    m_pContext->UpdateCoronaVisibility();
    EXPECT_EQ(m_pContext->FindCoronaSetting(traced)->GetTargetValue(), 1.0f);
    static std::vector<QelVector_cl> s_Segments;
    s_Segments.clear();
    SetWorldPrimitiveTrace(
        [](const QelVector_cl& from, const QelVector_cl& to, int flags)
        {
            s_Segments.push_back(from);
            s_Segments.push_back(to);
            EXPECT_EQ(flags, TRACEFLAG_SKIP_SKY | TRACEFLAG_INCLUDE_NONCOLLIDABLE)
                << "the sky lets light through";
            return to.x < 0.0f ? 1 : 0;
        });
    const int beside = AddLight(6.25f, 0, 100, true);
    m_pContext->UpdateCoronaVisibility();
    SetWorldPrimitiveTrace(nullptr);
    EXPECT_EQ(m_pContext->FindCoronaSetting(traced)->GetTargetValue(), 0.0f);
    EXPECT_EQ(m_pContext->FindCoronaSetting(beside)->GetTargetValue(), 1.0f);
    ASSERT_EQ(s_Segments.size(), 4u);
    EXPECT_EQ(s_Segments[0], QelVector_cl(0, 0, 0)) << "from the frame camera";
    EXPECT_EQ(s_Segments[1], QelVector_cl(-6.25f, 0, 100)) << "to the light";
    EndFrame();
}

TEST_F(CoronaTest, CoronasDrawAtTheirValueOverEverythingButNotWhenNewlyVisible)
{
    g_RendererCore.iCoronaMinIntensity = 20;
    g_RendererCore.iCoronaScale = 256;
    g_RendererCore.bCoronaRotation = 0;
    const int half = AddLight(-10, 0, 100, true), fresh = AddLight(10, 0, 100, true);
    Settled(half, 0.5f);
    Settled(fresh, 1.0f)->m_bNewlyVisible = 1;
    ClearBlack();
    DrawOccluder(kLeftHalf);
    m_pContext->RenderCoronas();
    // White over the grey occluder at alpha 0.5 x 255: additive, past the depth test.
    const Rgb drawn = ReadPixel(32 - 26, 24);
    EXPECT_NEAR(drawn.r, 90 + 127, 2) << drawn;
    EXPECT_EQ(ReadPixel(32 + 26, 24), (Rgb{0, 0, 0})) << "newly visible: not drawn";
    EndFrame();
}

// Eight flares from the light at pixel (8, 6) towards the centre (32, 24): each 0.2982 of that
// vector after the one before, the last beyond the centre; slot 1 at the light at full alpha, then
// slots 2, 3, 2, 3, ... at half brightness times the centre factor 1 - 30/40.
TEST_F(CoronaTest, TheFlareChainStepsAlongTheLineThroughTheCentre)
{
    const VTextureObjectPtr red = fxtest::MakePlainTexture({255, 0, 0}, 2),
                            green = fxtest::MakePlainTexture({0, 255, 0}, 2),
                            blue = fxtest::MakePlainTexture({0, 0, 255}, 2);
    for (VTextureObject*& slot : g_LensFlareTextures.pTextures)
        slot = nullptr;
    g_LensFlareTextures.pTextures[1] = red.Get();
    g_LensFlareTextures.pTextures[2] = green.Get();
    g_LensFlareTextures.pTextures[3] = blue.Get();
    g_LensFlareTextures.iHighestSlot = 3;
    g_RendererCore.iLensFlareCount = 8;
    g_RendererCore.iLensFlareScale = 256;
    g_RendererCore.iLensFlareRadius = 5;
    const int light = AddLight(-24.0f / 2.56f, -18.0f / 2.56f, 100, false);
    Settled(light, 1.0f);
    ClearBlack();
    m_pContext->RenderLensFlares();
    const int others = int(std::lround(128 * 0.25));
    for (int k = 0; k < 8; ++k)
    {
        const float t = 0.2982f * float(k);
        const int x = int(std::floor(8.0f + 24.0f * t)), y = int(std::floor(6.0f + 18.0f * t));
        const Rgb pixel = ReadPixel(x, y);
        const int slot = k == 0 ? 1 : 2 + (k - 1) % 2;
        const Rgb expected = slot == 1 ? Rgb{255, 0, 0} : slot == 2 ? Rgb{0, others, 0} : Rgb{0, 0, others};
        EXPECT_NEAR(pixel.r, expected.r, 2) << "flare " << k << " at " << x << "," << y << ": " << pixel;
        EXPECT_NEAR(pixel.g, expected.g, 2) << "flare " << k;
        EXPECT_NEAR(pixel.b, expected.b, 2) << "flare " << k;
    }
    EXPECT_GT(8.0f + 24.0f * 0.2982f * 7, 32.0f) << "the chain ends beyond the centre";
    EXPECT_EQ(ReadPixel(8, 20), (Rgb{0, 0, 0}));
    // Outside the view by more than the lens-flare radius: no flare at all.
    ClearBlack();
    LightSrcPos[light] = VVertex3f(-20.0f, 0.0f, 100.0f); // pixel -19
    m_pContext->RenderLensFlares();
    EXPECT_EQ(ReadPixel(2, 24), (Rgb{0, 0, 0}));
    EndFrame();
}

TEST_F(CoronaTest, GlareSettingsClampAndTheMaskFallsOffBeyondAThird)
{
    QelVolumetricGlare_cl glare(16);
    glare.SetShells(0);
    EXPECT_EQ(glare.GetShells(), 1);
    glare.SetShells(300);
    EXPECT_EQ(glare.GetShells(), 255);
    glare.SetDiameter(5000);
    EXPECT_EQ(glare.GetDiameter(), 2048);
    glare.SetDiameter(2);
    EXPECT_EQ(glare.GetDiameter(), 8);
    EXPECT_EQ(QelVolumetricGlare_cl(48).GetTextureSize(), 64);
    EXPECT_EQ(QelVolumetricGlare_cl(4).GetTextureSize(), 8);
    EXPECT_EQ(QelVolumetricGlare_cl(32).GetTextureSize(), 32);
    EXPECT_EQ(glare.GetColor(), VColorRef(255, 210, 180, 0));
    EXPECT_EQ(glare.GetIntensity(), 100);
    EXPECT_TRUE(glare.IsActive());
    // Size 16: 255 up to distance 5 (a third is 5.33), 191 at 6, 0 from 8 on.
    const uint8_t* mask = glare.GetMask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask[8 * 16 + 8], 255);
    EXPECT_EQ(mask[8 * 16 + 13], 255);
    EXPECT_EQ(mask[8 * 16 + 14], 191);
    EXPECT_EQ(mask[8 * 16 + 0], 0);
    EXPECT_EQ(mask[0], 0);

    // The archive form reads back every setting and builds the mask again.
    qtest::EngineTypes types;
    glare.SetDirection(QelVector_cl(0.5f, 0.25f, 1.0f));
    glare.DeActivate();
    const std::vector<uint8_t> bytes =
        qtest::WriteArchive(types.Get(), [&](VArchive& a) { a << static_cast<const VTypedObject*>(&glare); });
    QelVolumetricGlare_cl* read = nullptr;
    ASSERT_TRUE(qtest::ReadArchive(bytes, types.Get(), -1, [&](VArchive& a) { a >> read; }));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetShells(), 255);
    EXPECT_EQ(read->GetDiameter(), 8);
    EXPECT_EQ(read->GetTextureSize(), 16);
    EXPECT_FALSE(read->IsActive());
    EXPECT_EQ(read->GetDirection().y, 0.25f);
    ASSERT_NE(read->GetMask(), nullptr);
    EXPECT_EQ(read->GetMask()[8 * 16 + 14], 191);
    delete read;
}

// A glare straight ahead with a 16-pixel mask, the left half of the view covered: the mask keeps its
// values where nothing was drawn and is 0 over the occluder; the shells draw it in the glare's
// colour. Behind the camera or fully covered, nothing is visible.
TEST_F(CoronaTest, AGlaresMaskFollowsTheDepthItWasReadFrom)
{
    QelVolumetricGlare_cl glare(1, 16, 8, 100, QelVector_cl(0, 0, 1), 255, 210, 180);
    const int index = int(glare.GetNumber());
    ClearBlack();
    DrawOccluder(kLeftHalf);
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    m_pContext->UpdateVolumetricGlares();
    QelGlareRecord_t& record = m_pContext->GetGlareRecord(index);
    EXPECT_EQ(record.m_iVisibleFrame, frame);
    ASSERT_TRUE(record.m_spMask);
    // The mask covers pixels 24..39 x 16..31; columns 0..7 of it lie over the occluder.
    std::vector<uint8_t> texels(16 * 16);
    g_TextureManager.BindTexture2D(record.m_spMask.Get(), 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, texels.data());
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column)
            ASSERT_EQ(texels[size_t(row * 16 + column)], column < 8 ? 0 : glare.GetMask()[row * 16 + column])
                << row << "," << column;
    // One shell of intensity 100 in the glare's colour, added where the mask is 255.
    ClearBlack();
    DrawOccluder(kLeftHalf);
    m_pContext->RenderVolumetricGlares();
    const Rgb lit = ReadPixel(34, 24);
    EXPECT_NEAR(lit.r, 100, 2) << lit;
    EXPECT_NEAR(lit.g, 82, 2) << lit;
    EXPECT_NEAR(lit.b, 71, 2) << lit;
    EXPECT_EQ(ReadPixel(29, 24), (Rgb{90, 90, 90})) << "the occluder keeps its colour";
    EXPECT_EQ(ReadPixel(45, 24), (Rgb{0, 0, 0})) << "outside the shell";
    // Behind the camera, or with everything covered: stamp 0.
    glare.SetDirection(QelVector_cl(0, 0, -1));
    m_pContext->UpdateVolumetricGlares();
    EXPECT_EQ(record.m_iVisibleFrame, 0u);
    glare.SetDirection(QelVector_cl(0, 0, 1));
    DrawOccluder(kWholeView);
    m_pContext->UpdateVolumetricGlares();
    EXPECT_EQ(record.m_iVisibleFrame, 0u);
    EndFrame();
}
