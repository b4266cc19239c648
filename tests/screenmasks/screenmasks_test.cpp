// Screen masks on the offscreen context of 64 x 48 pixels: their loads and properties, the passes
// that draw them (all masks by order, collections), their effects pass by pass, and the profiling
// chart and warning icons that draw through them, read back as pixels from the top left.
#include "../effectpasses/effectpasses.hpp"

#include <materials/qelcoreshaderfx.hpp>
#include <pipeline/qelcorescreenmask.hpp>

#include "tempdir.hpp"

#include <engine/Quelta.hpp>

#include <climits>
#include <string>
#include <vector>

namespace
{
using fxtest::ReadPixel;
using qtest::Rgb;

// Pixels of one colour, rows top first: 24 bits.
std::vector<uint8_t> Pixels(int width, int height, Rgb c)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < width * height; ++i)
        out.insert(out.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
    return out;
}

bool Near(Rgb a, Rgb b, int tolerance = 2)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

class ScreenMasks : public fxtest::EffectPassTest
{
protected:
    void TearDown() override
    {
        m_Masks.clear();
        fxtest::EffectPassTest::TearDown();
    }
    // A mask of one colour from memory (24 bits, 4 x 4) at (x, y) of that size, held by the test.
    QelScreenMask_cl* Solid(Rgb colour, float x, float y, float w, float h)
    {
        m_Pixels.push_back(Pixels(4, 4, colour));
        RefCountedPtr<QelScreenMask_cl> mask = K_NEW QelScreenMask_cl(m_Pixels.back().data(), 4, 4, 24);
        mask->SetPos(x, y);
        mask->SetTargetSize(w, h);
        m_Masks.push_back(mask);
        return mask;
    }
    // Clears to the background and draws every mask through the all-masks pass.
    void DrawAll(unsigned int filter = 0xFFFFFFFFu)
    {
        Clear();
        Quelta::RenderLoopHelper.RenderScreenMasks(filter);
        EndFrame();
    }
    std::vector<RefCountedPtr<QelScreenMask_cl>> m_Masks;
    std::vector<std::vector<uint8_t>> m_Pixels;
};

TEST_F(ScreenMasks, HigherOrdersAreDrawnFirstWhateverTheirRange)
{
    // Red, green and blue strips overlapping from left to right.
    Solid({255, 0, 0}, 0, 10, 30, 10)->SetOrder(5);
    Solid({0, 0, 255}, 20, 10, 30, 10)->SetOrder(-3);
    Solid({0, 255, 0}, 10, 10, 30, 10)->SetOrder(0);
    DrawAll();
    EXPECT_EQ(ReadPixel(5, 15), (Rgb{255, 0, 0}));
    EXPECT_EQ(ReadPixel(15, 15), (Rgb{0, 255, 0})) << "0 over 5";
    EXPECT_EQ(ReadPixel(25, 15), (Rgb{0, 0, 255})) << "-3 over both";
    EXPECT_EQ(ReadPixel(45, 15), (Rgb{0, 0, 255}));
    // The extremes: their difference does not fit in 32 bits, their comparison does.
    m_Masks.clear();
    Solid({255, 0, 0}, 0, 10, 30, 10)->SetOrder(INT_MAX);
    Solid({0, 0, 255}, 10, 10, 30, 10)->SetOrder(INT_MIN);
    DrawAll();
    EXPECT_EQ(ReadPixel(15, 15), (Rgb{0, 0, 255})) << "the lowest order ends on top";
    // A collection keeps its own order and ignores the visible bits.
    QelScreenMaskCollection_cl collection;
    collection.AppendEntry(m_Masks[1]);
    collection.AppendEntry(m_Masks[0]);
    m_Masks[1]->SetVisible(false);
    Clear();
    Quelta::RenderLoopHelper.RenderScreenMasks(collection);
    EndFrame();
    EXPECT_EQ(ReadPixel(15, 15), (Rgb{255, 0, 0})) << "drawn second";
    collection.SortByOrder();
    EXPECT_EQ(collection.GetEntry(0), m_Masks[0].Get());
}

TEST_F(ScreenMasks, AlphaSizeDepthAndVisibleBits)
{
    QelScreenMask_cl* white = Solid({255, 255, 255}, 8, 8, 16, 16);
    white->SetTransparency(QEL_TRANSP_ALPHA, 0.5f);
    EXPECT_EQ(white->GetColor().a, 127);
    EXPECT_NEAR(white->GetTransparencyAlpha(), 127.0f / 255.0f, 1e-6f);
    white->SetTransparency(QEL_TRANSP_ALPHA, 3.0f);
    EXPECT_EQ(white->GetColor().a, 255) << "opacity is clamped";
    white->SetTransparency(QEL_TRANSP_ALPHA, 0.5f);
    DrawAll();
    const Rgb b = Background();
    const Rgb half{(255 * 127 + b.r * 128) / 255, (255 * 127 + b.g * 128) / 255,
                   (255 * 127 + b.b * 128) / 255};
    EXPECT_TRUE(Near(ReadPixel(16, 16), half)) << ReadPixel(16, 16) << " " << half;

    // A negative width becomes 0: nothing to see.
    white->SetTargetSize(-1, 20);
    float w = 0, h = 0;
    white->GetTargetSize(w, h);
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 20.0f);
    DrawAll();
    EXPECT_EQ(ReadPixel(16, 16), b);

    // Depth: at z 0 a mask passes every depth test; elsewhere it is tested. The depth buffer holds
    // the nearest value everywhere.
    QelScreenMask_cl* near = Solid({255, 0, 0}, 0, 0, 64, 24);
    QelScreenMask_cl* far = Solid({0, 255, 0}, 0, 24, 64, 24);
    near->SetPos(0, 0, 0.0f);
    EXPECT_TRUE(near->GetRenderState().GetFlags() & SimpleRenderState_t::FLAG_NODEPTHTEST);
    far->SetZVal(0.5f);
    EXPECT_FALSE(far->GetRenderState().GetFlags() & SimpleRenderState_t::FLAG_NODEPTHTEST);
    far->SetZVal(100.0f);
    Clear();
    glClearDepth(0.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);
    Quelta::RenderLoopHelper.RenderScreenMasks(0xFFFFFFFFu);
    EndFrame();
    EXPECT_EQ(ReadPixel(32, 10), (Rgb{255, 0, 0}));
    EXPECT_EQ(ReadPixel(32, 40), b) << "behind what the depth buffer holds";

    // Visible bits meet the filter mask.
    far->SetZVal(0.0f);
    far->SetVisibleBitmask(2);
    DrawAll(1);
    EXPECT_EQ(ReadPixel(32, 40), b);
    DrawAll(3);
    EXPECT_EQ(ReadPixel(32, 40), (Rgb{0, 255, 0}));
}

TEST_F(ScreenMasks, ARefillReadsOnlyTheNewPixelsAndKeepsTheMasksSize)
{
    QelScreenMask_cl* mask = Solid({255, 0, 0}, 0, 0, 32, 32);
    mask->SetUseOpenGLTexelShift(0);
    mask->SetFiltering(0);
    // Two by two of green in the four by four texture's top left (exactly four pixels held).
    std::vector<uint8_t> small = Pixels(2, 2, {0, 255, 0});
    ASSERT_EQ(mask->LoadFromMemory(small.data(), 2, 2, 24), 1);
    int tw = 0, th = 0;
    mask->GetTextureSize(tw, th);
    EXPECT_EQ(tw, 4);
    float w = 0, h = 0, s0, t0, s1, t1;
    mask->GetTargetSize(w, h);
    mask->GetTextureRange(s0, t0, s1, t1);
    EXPECT_EQ(w, 32.0f);
    EXPECT_EQ(s1, 4.0f);
    EXPECT_EQ(mask->GetSourcePixels(), small.data());
    DrawAll();
    EXPECT_EQ(ReadPixel(4, 4), (Rgb{0, 255, 0}));
    EXPECT_EQ(ReadPixel(20, 4), (Rgb{255, 0, 0}));
    EXPECT_EQ(ReadPixel(4, 20), (Rgb{255, 0, 0}));
    // A larger image: its top left four by four, row by row.
    std::vector<uint8_t> large = Pixels(8, 8, {0, 0, 255});
    for (int x = 0; x < 8; ++x)
        large[size_t(8 + x) * 3 + 0] = 255; // row 1 magenta
    ASSERT_EQ(mask->LoadFromMemory(large.data(), 8, 8, 24), 1);
    DrawAll();
    EXPECT_EQ(ReadPixel(4, 4), (Rgb{0, 0, 255}));
    EXPECT_EQ(ReadPixel(28, 12), (Rgb{255, 0, 255})) << "the second row of the caller's rows";
    EXPECT_EQ(ReadPixel(28, 20), (Rgb{0, 0, 255}));
    EXPECT_EQ(mask->LoadFromMemory(nullptr, 4, 4, 24), 0);
}

TEST_F(ScreenMasks, ALoadAfterAnUnloadShowsTheMaskAgainButNotOneTheHostHid)
{
    VTextureObjectPtr blue = fxtest::MakePlainTexture({0, 0, 255});
    QelScreenMask_cl* mask = Solid({255, 0, 0}, 0, 0, 16, 16);
    mask->SetTextureObject(blue);
    EXPECT_EQ(mask->GetSourceKind(), QelScreenMask_cl::SOURCE_NONE);
    EXPECT_TRUE(mask->IsVisible()) << "the unload that the texture's set-up runs does not hide it";
    mask->SetTargetSize(16, 16);
    std::vector<uint8_t> green = Pixels(4, 4, {0, 255, 0});
    mask->LoadFromMemory(green.data(), 4, 4, 24);
    EXPECT_EQ(mask->GetSourceKind(), QelScreenMask_cl::SOURCE_MEMORY);
    EXPECT_TRUE(mask->IsVisible());
    DrawAll();
    EXPECT_EQ(ReadPixel(2, 2), (Rgb{0, 255, 0})) << "a new texture of its own, at its size";
    // Unload alone hides it; a mask the host hid stays hidden through a reload.
    mask->Unload();
    EXPECT_FALSE(mask->IsVisible());
    EXPECT_EQ(mask->GetTextureObject(), nullptr);
    mask->SetVisible(false);
    mask->SetTextureObject(blue);
    EXPECT_FALSE(mask->IsVisible());
}

TEST_F(ScreenMasks, AColourKeyReloadsTheFileOnceWithTheKey)
{
    qtest::TempDir dir;
    // A 2 x 2 TGA of white.
    std::string tga(18, '\0');
    tga[2] = 2, tga[12] = 2, tga[14] = 2, tga[16] = 24;
    tga += std::string(12, '\xff');
    ASSERT_TRUE(dir.Write("masks/white.tga", tga));
    ASSERT_TRUE(Quelta::File.AddDataDirectory(dir.Path().c_str()));
    RefCountedPtr<QelScreenMask_cl> mask = K_NEW QelScreenMask_cl("masks/white.tga");
    ASSERT_NE(mask->GetTextureObject(), nullptr);
    EXPECT_EQ(mask->GetSourceKind(), QelScreenMask_cl::SOURCE_FILE);
    EXPECT_FALSE(mask->GetTextureObject()->GetLoadFlags() & TEXFLAG_COLORKEY);
    VTextureObject* first = mask->GetTextureObject();
    mask->SetTransparency(QEL_TRANSP_COLORKEY, 0.5f);
    EXPECT_EQ(mask->GetColor().a, 127);
    VTextureObject* keyed = mask->GetTextureObject();
    ASSERT_NE(keyed, nullptr);
    EXPECT_NE(keyed, first);
    EXPECT_TRUE(keyed->GetLoadFlags() & TEXFLAG_COLORKEY);
    mask->SetTransparency(QEL_TRANSP_COLORKEY, 1.0f);
    EXPECT_EQ(mask->GetTextureObject(), keyed) << "already colour keyed: no reload";
    // A null name warns and changes nothing.
    EXPECT_EQ(mask->LoadFromFile(nullptr), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning,
                                   "QelScreenMask_cl::LoadFromFile: NULL pointer passed as fileName"));
    EXPECT_EQ(mask->GetTextureObject(), keyed);
    Quelta::File.RemoveDataDirectory(dir.Path().c_str());
}

// The effect test's callback: what it returns, how often it ran, and a mask it releases.
struct CallbackScript
{
    int result = 0;
    int calls = 0;
    QelScreenMask_cl* release = nullptr;
};
CallbackScript g_Callback;
int MaskCallback(int kind, int number, Shader_t*)
{
    EXPECT_EQ(kind, 3) << "a screen mask";
    EXPECT_GE(number, 0);
    ++g_Callback.calls;
    if (g_Callback.release)
    {
        g_Callback.release->Release();
        g_Callback.release = nullptr;
    }
    const int result = g_Callback.result;
    if (result == 8)
        g_Callback.result = 0; // repeat once
    return result;
}

TEST_F(ScreenMasks, AnEffectDrawsItsPassesInPlaceOfTheMasksState)
{
    VTextureObjectPtr green = fxtest::MakePlainTexture({0, 255, 0});
    QelShaderInstance_cl* const passes[] = {K_NEW QelShaderInstance_cl(&g_ShaderInstanceManager)};
    Shader_t& pass = passes[0]->m_Shader;
    pass.m_iStageCount = 1;
    pass.m_Stages[0].m_cSourceKind = 5; // the stage's own texture
    pass.m_Stages[0].m_cTexEnvMode = 3;
    pass.m_Stages[0].m_spTexture = green;
    pass.m_iRenderContextMask = 0xFFFFFFFFu;
    pass.m_pPerPrimitive = &MaskCallback;
    RefCountedPtr<QelCompiledEffect_cl> effect =
        K_NEW QelCompiledEffect_cl("fx", nullptr, 0, nullptr, passes, 1, 0);
    QelScreenMask_cl* mask = Solid({255, 0, 0}, 0, 0, 16, 16);
    ASSERT_EQ(Quelta::Shaders.AssignFXToScreenMask(mask, effect), 1);
    g_Callback = CallbackScript();
    DrawAll();
    EXPECT_EQ(ReadPixel(8, 8), (Rgb{0, 255, 0}));
    EXPECT_EQ(g_Callback.calls, 1);
    // 4 draws nothing; 8 draws once more.
    g_Callback = {4, 0, nullptr};
    DrawAll();
    EXPECT_EQ(ReadPixel(8, 8), Background());
    g_Callback = {8, 0, nullptr};
    DrawAll();
    EXPECT_EQ(g_Callback.calls, 2);

    // A callback that lets go of the next mask of the pass: that one is no longer drawn.
    QelScreenMask_cl* later = K_NEW QelScreenMask_cl(m_Pixels.back().data(), 4, 4, 24);
    later->AddRef();
    later->SetPos(32, 0);
    later->SetTargetSize(16, 16);
    later->SetOrder(-1);
    g_Callback = {0, 0, later};
    DrawAll();
    EXPECT_EQ(g_Callback.calls, 1);
    EXPECT_EQ(ReadPixel(40, 8), Background());
    Quelta::Shaders.RemoveFXFromScreenMask(mask);
    DrawAll();
    EXPECT_EQ(ReadPixel(8, 8), (Rgb{255, 0, 0}));
}

TEST_F(ScreenMasks, AnAnimatedTextureGetsItsOwnInstanceAndShowsItsCurrentFrame)
{
    const Rgb colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    std::vector<VTextureObjectPtr> frames;
    std::vector<VTextureObject*> raw;
    for (const Rgb& c : colours)
    {
        frames.push_back(fxtest::MakePlainTexture(c));
        raw.push_back(frames.back().Get());
    }
    // Ten frames a second, looping.
    RefCountedPtr<QelTextureAnimInstance_cl> own =
        QelTextureAnimInstance_cl::CreateNewTextureAnim(raw.data(), 3, ANIMTYPE_LOOP, 0.1f, 0);
    ASSERT_NE(own, nullptr);
    QelScreenMask_cl* mask = Solid({255, 255, 255}, 0, 0, 16, 16);
    mask->SetTextureObject(frames[0]);
    mask->SetTargetSize(16, 16);
    QelTextureAnimInstance_cl* instance = mask->GetTextureAnimInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(instance, own.Get()) << "one instance per user";
    EXPECT_EQ(instance->GetFirstFrame(), frames[0].Get());
    DrawAll();
    EXPECT_EQ(ReadPixel(8, 8), colours[0]);
    instance->IncAnimPhase(0.15f);
    ASSERT_EQ(instance->GetCurrentFrameNumber(), 1);
    DrawAll();
    EXPECT_EQ(ReadPixel(8, 8), colours[1]) << "the instance's frame, not the first";
    EXPECT_EQ(own->GetCurrentFrameNumber(), 0) << "the other instance stays";
    // A still texture has none; the unload lets the instance go.
    mask->SetTextureObject(fxtest::MakePlainTexture({255, 255, 0}));
    EXPECT_EQ(mask->GetTextureAnimInstance(), nullptr);
}

TEST_F(ScreenMasks, AFrameBufferMaskCopiesItsRectangleAndCopiesItAgainOnUpdate)
{
    // Quadrants: red top left, blue top right, green bottom left, white bottom right.
    QelScreenMask_cl* quadrants[4] = {Solid({255, 0, 0}, 0, 0, 32, 24), Solid({0, 0, 255}, 32, 0, 32, 24),
                                      Solid({0, 255, 0}, 0, 24, 32, 24),
                                      Solid({255, 255, 255}, 32, 24, 32, 24)};
    DrawAll();
    // The 16 x 24 rectangle at (24, 12) from the bottom left: the screen's x 24..39, y 12..35.
    RefCountedPtr<QelScreenMask_cl> copy = K_NEW QelScreenMask_cl(24, 12, 16, 24, 24);
    ASSERT_NE(copy->GetTextureObject(), nullptr);
    EXPECT_EQ(copy->GetSourceKind(), QelScreenMask_cl::SOURCE_FRONTBUFFER);
    EXPECT_EQ(copy->GetTextureCreationFormat(), int(GL_RGB));
    int x = 0, y = 0, w = 0, h = 0;
    copy->GetFrontBufferSource(x, y);
    EXPECT_EQ(x, 24);
    EXPECT_EQ(y, 12);
    copy->GetTextureSize(w, h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 24);
    for (QelScreenMask_cl* quadrant : quadrants)
        quadrant->SetVisible(false);
    copy->SetUseOpenGLTexelShift(0);
    copy->SetFiltering(0);
    DrawAll();
    // Drawn upright at the top left at its size.
    EXPECT_EQ(ReadPixel(3, 5), (Rgb{255, 0, 0}));
    EXPECT_EQ(ReadPixel(12, 5), (Rgb{0, 0, 255}));
    EXPECT_EQ(ReadPixel(3, 18), (Rgb{0, 255, 0}));
    EXPECT_EQ(ReadPixel(12, 18), (Rgb{255, 255, 255}));
    EXPECT_EQ(ReadPixel(20, 5), Background());
    // The update copies the same rectangle of the frame drawn last: now only background.
    copy->UpdateMask();
    DrawAll();
    EXPECT_EQ(ReadPixel(3, 5), Background());
    EXPECT_EQ(ReadPixel(12, 18), Background());

    // Refused: a depth other than 24 and 32 (nothing changes), a first copy outside the view.
    VTextureObject* texture = copy->GetTextureObject();
    EXPECT_EQ(copy->LoadFromFrontBuffer(0, 0, 8, 8, 16, 0), 0);
    EXPECT_EQ(copy->GetTextureObject(), texture);
    m_Capture.Clear();
    RefCountedPtr<QelScreenMask_cl> outside = K_NEW QelScreenMask_cl(100, 0, 8, 8, 32);
    EXPECT_EQ(outside->GetTextureObject(), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "lies outside")) << m_Capture.Dump();
    EXPECT_EQ(outside->LoadFromFrontBuffer(0, 0, 8, 8, 32, 1), 1);
    EXPECT_EQ(outside->GetTextureCreationFormat(), int(GL_LUMINANCE)) << "flag bit 0";
}

TEST_F(ScreenMasks, TheProfilingChartDrawsTopRightAndAWarningIconWhereItsConditionHolds)
{
    ASSERT_TRUE(Quelta::File.AddDataDirectory(qtest::SourcePath("data/base").c_str()));
    QelProfiling_cl& profiling = Quelta::Profiling;
    // 32 x 16 at the top right of the 64-pixel-wide context: its background at 0.6 over ours.
    profiling.ShowChartFPS(32, 16, 60, 1000);
    DrawAll();
    const Rgb b = Background();
    const Rgb chart{(0 * 153 + b.r * 102) / 255, (0 * 153 + b.g * 102) / 255, (170 * 153 + b.b * 102) / 255};
    EXPECT_TRUE(Near(ReadPixel(48, 8), chart)) << ReadPixel(48, 8) << " " << chart;
    EXPECT_TRUE(Near(ReadPixel(33, 1), chart));
    EXPECT_EQ(ReadPixel(30, 8), b) << "left of the chart";
    EXPECT_EQ(ReadPixel(48, 18), b) << "below it";
    profiling.HideChart();

    // The frame-rate icon at (32, 32), 32 x 32, shown while the frame rate is below the minimum.
    profiling.EnableProfilingIcons();
    Quelta::Timer.ForceFrameRate(60);
    Quelta::Timer.Update();
    profiling.UpdateProfilingIcons();
    DrawAll();
    EXPECT_EQ(ReadPixel(48, 40), b) << "60 frames a second: hidden";
    Quelta::Timer.ForceFrameRate(5);
    Quelta::Timer.Update();
    profiling.UpdateProfilingIcons();
    DrawAll();
    const Rgb icon = ReadPixel(48, 40);
    EXPECT_NE(icon, b);
    EXPECT_EQ(ReadPixel(30, 40), b) << "left of the icon";
    EXPECT_EQ(ReadPixel(48, 30), b) << "above it";
    profiling.DisableProfilingIcons();
    Quelta::Timer.ForceFrameRate(0);
    Quelta::File.RemoveDataDirectory(qtest::SourcePath("data/base").c_str());
}
} // namespace
