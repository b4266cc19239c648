// Whole frames of the sample world through the default render loop on the 64 x 48 screen: the
// camera in room A looking along +x towards the doorway to room B. The surfaces show their
// textures' colours (green floor tiles, red-brown bricks, the grey flat-coloured ceiling), a
// dynamic light brightens the floor it reaches and nothing else, and a context that leaves out the
// world keeps the clear colour.
#include <engine/Quelta.hpp>

#include "startedengine.hpp"

#include <materials/qelcoreshaderfx.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/kgl.hpp>
#include <kesto/vshaderstruct.hpp>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{
using qtest::Rgb;
constexpr int kW = qtest::kScreenWidth, kH = qtest::kScreenHeight;
// A clear colour that no surface shows.
const Rgb kClear{200, 0, 200};

class SampleFrame : public qtest::StartedSampleWorldTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedSampleWorldTest<>::SetUp();
        if (HasFatalFailure())
            return;
        Quelta::Renderer.SetScreenBlanking(QEL_CFG_ON, QEL_CLEARSCREEN_COLOR, VColorRef(200, 0, 200));
        PlaceCamera();
    }
    // In room A looking along +x; the camera entity's view when left as it is.
    virtual void PlaceCamera()
    {
        Quelta::Camera.Set(QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1), QelVector_cl(256, 256, 128));
    }
    void TearDown() override
    {
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        qtest::StartedSampleWorldTest<>::TearDown();
    }
    // Runs a frame and reads the screen back, rows bottom to top; GL errors fail the test.
    std::vector<Rgb> Frame()
    {
        EXPECT_TRUE(m_spApp->Run());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        std::vector<unsigned char> rgb(size_t(kW) * kH * 3);
        Quelta::Game.WriteScreenToBuffer(0, 0, kW, kH, rgb.data(), 1);
        std::vector<Rgb> out(size_t(kW) * kH);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
        return out;
    }
    static Rgb At(const std::vector<Rgb>& frame, int x, int y) { return frame[size_t(y) * kW + size_t(x)]; }
    static int Differing(const std::vector<Rgb>& a, const std::vector<Rgb>& b)
    {
        int differing = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            differing += a[i] == b[i] ? 0 : 1;
        return differing;
    }
};

// Green dominates the floor tiles (texture about 60, 120, 70), red the bricks (about 160, 70, 50);
// the ceiling's flat colour is grey.
bool FloorLike(const Rgb& c)
{
    return c.g > c.r + 5 && c.g > c.b + 5;
}
bool WallLike(const Rgb& c)
{
    return c.r > c.g + 10 && c.g >= c.b;
}
bool GreyLike(const Rgb& c)
{
    return std::abs(c.r - c.g) <= 2 && c.b >= c.r && c.b - c.r <= 10 && c.r > 0;
}
} // namespace

TEST_F(SampleFrame, KnownPixelsShowTheirSurfacesAndNoneTheClearColour)
{
    Frame();
    const std::vector<Rgb> frame = Frame();
    struct Probe
    {
        int x, y;
        bool (*test)(const Rgb&);
        const char* surface;
    } const probes[] = {
        {32, 1, FloorLike, "floor below the view centre"},
        {4, 4, FloorLike, "floor at the lower left"},
        {60, 4, FloorLike, "floor at the lower right"},
        {8, 24, WallLike, "wall left of the doorway"},
        {56, 24, WallLike, "wall right of the doorway"},
        {32, 38, WallLike, "lintel above the doorway"},
        {32, 46, GreyLike, "ceiling"},
        {4, 46, GreyLike, "ceiling at the upper left"},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(p.test(At(frame, p.x, p.y)))
            << p.surface << " at " << p.x << "," << p.y << ": " << At(frame, p.x, p.y);
    int clear = 0;
    for (const Rgb& c : frame)
        clear += c == kClear ? 1 : 0;
    EXPECT_EQ(clear, 0) << "the room encloses the camera: every pixel shows a surface";
    // The floor shows its tiles: the texture's light and dark squares and its joints.
    int floorShades = 0;
    Rgb last{-1, -1, -1};
    for (int x = 0; x < kW; ++x)
        if (!(At(frame, x, 2) == last))
        {
            last = At(frame, x, 2);
            ++floorShades;
        }
    EXPECT_GT(floorShades, 3);
}

TEST_F(SampleFrame, TheCeilingShowsItsFlatColourUnderItsLightmap)
{
    // Primitive 2 is room A's ceiling, a lightmapped flat-coloured polygon.
    QelSurface_cl* ceiling = Quelta::World.GetSurfaceFromPrimitiveID(2);
    ASSERT_NE(ceiling, nullptr);
    ASSERT_EQ(ceiling->m_spBaseTexture.Get(), nullptr);
    Frame();
    const Rgb grey = At(Frame(), 32, 46);
    ceiling->m_Color = VColorRef(255, 0, 0, 255);
    Frame();
    const Rgb red = At(Frame(), 32, 46);
    EXPECT_GT(red.r, grey.r) << grey << " -> " << red;
    EXPECT_EQ(red.g, 0) << red;
    EXPECT_EQ(red.b, 0) << red;
}

TEST_F(SampleFrame, ADynamicLightBrightensOnlyTheFloorInItsRange)
{
    Frame();
    const std::vector<Rgb> off = Frame();
    // Low over the floor, its range of 180 units short of the walls and the ceiling; the camera sees
    // the floor from 171 units ahead on.
    QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 360.0f, nullptr);
    light->SetXYZ(320, 256, 4);
    light->SetColor(255, 255, 255);
    ASSERT_TRUE(light->IsDynamic());
    ASSERT_FLOAT_EQ(float(light->GetRange()), 180.0f);
    Frame();
    const std::vector<Rgb> on = Frame();
    int brighter = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
        {
            const Rgb a = At(off, x, y), b = At(on, x, y);
            const bool lit = b.r > a.r + 2 || b.g > a.g + 2 || b.b > a.b + 2;
            EXPECT_FALSE(b.r < a.r || b.g < a.g || b.b < a.b) << x << "," << y << ": " << a << " -> " << b;
            if (!lit)
                continue;
            ++brighter;
            EXPECT_TRUE(FloorLike(a)) << "lit pixel " << x << "," << y << " is not floor: " << a;
        }
    EXPECT_GT(brighter, 10) << "the light reaches the floor";
    // The walls and the ceiling far from the light keep their colour.
    EXPECT_EQ(At(on, 8, 24), At(off, 8, 24));
    EXPECT_EQ(At(on, 32, 46), At(off, 32, 46));
    light->Remove();
    Frame();
    const std::vector<Rgb> again = Frame();
    EXPECT_EQ(At(again, 32, 12), At(off, 32, 12)) << "removed, the light is gone";
}

TEST_F(SampleFrame, RenderFlagNoWorldLeavesTheClearColour)
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    ASSERT_NE(main, nullptr);
    main->SetRenderFlags(main->GetRenderFlags() | 0x4);
    Frame();
    const std::vector<Rgb> frame = Frame();
    int clear = 0;
    for (const Rgb& c : frame)
        clear += c == kClear ? 1 : 0;
    EXPECT_EQ(clear, kW * kH) << At(frame, 32, 2);
    main->SetRenderFlags(main->GetRenderFlags() & ~0x4);
    EXPECT_TRUE(FloorLike(At(Frame(), 32, 1)));
}

TEST_F(SampleFrame, ARefusedModeSetKeepsTheRunningScreenAndAGrantedOneDrawsTheSameFrame)
{
    Frame();
    const std::vector<Rgb> before = Frame();
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    void* glContext = KGLGetCurrentContext();
    void* window = KGLGetCurrentWindow();
    const int64_t fastMemory = g_iTotalAllocatedFastGeomMem;

    // Larger than the window layer makes a window: nothing of the running screen goes.
    EXPECT_EQ(Quelta::Video.SetMode(20000, 20000, 32, 32, 0, 0, 0, 0), 0);
    EXPECT_EQ(QelRenderContext_cl::GetMainRenderContext(), main);
    EXPECT_EQ(KGLGetCurrentContext(), glContext);
    EXPECT_EQ(KGLGetCurrentWindow(), window);
    EXPECT_EQ(g_iTotalAllocatedFastGeomMem, fastMemory);
    EXPECT_EQ(Quelta::Video.GetXRes(), kW);
    EXPECT_EQ(Differing(Frame(), before), 0) << "after the refused mode set";

    // A new mode of the same size: the world draws with its textures and lightmaps as before.
    ASSERT_EQ(Quelta::Video.SetMode(kW, kH, 32, 32, 0, 0, 0, 0), 1) << m_Capture.Dump();
    EXPECT_NE(KGLGetCurrentContext(), glContext);
    Quelta::Renderer.SetScreenBlanking(QEL_CFG_ON, QEL_CLEARSCREEN_COLOR, VColorRef(200, 0, 200));
    Frame();
    const std::vector<Rgb> after = Frame();
    EXPECT_EQ(Differing(after, before), 0) << "floor " << At(before, 32, 1) << " -> " << At(after, 32, 1)
                                           << ", wall " << At(before, 8, 24) << " -> " << At(after, 8, 24);
}

TEST_F(SampleFrame, PolygonsDrawnOnlyByTheirEffectAppearFromTheFirstFrame)
{
    // Every world polygon is drawn by one pass of a plain colour before the base pass, which leaves
    // them to it. No chunk has a display cache before the first frame.
    for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
        ASSERT_EQ(PolygonChunks[c].vertexData, nullptr) << "chunk " << c;
    const Rgb colour{10, 90, 30};
    QelShaderInstance_cl* const passes[] = {K_NEW QelShaderInstance_cl(&g_ShaderInstanceManager)};
    Shader_t& pass = passes[0]->m_Shader;
    pass.m_cOrder = 1;
    pass.m_bDepthWrite = 1;
    pass.m_bVertexColor = 1;
    pass.m_Color = VColorRef(uint8_t(colour.r), uint8_t(colour.g), uint8_t(colour.b), 255);
    pass.m_iRenderContextMask = 0xFFFFFFFFu;
    RefCountedPtr<QelCompiledEffect_cl> effect =
        K_NEW QelCompiledEffect_cl("plain", nullptr, 0, nullptr, passes, 1, 0);
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
        if (PrimType[p] < 128)
        {
            PrimShaderList[p] = effect;
            PrimShaderFlags[p] |= 1;
        }
    // The stone patch and the lamp's corona are no polygons: the rest of the view shows the pass.
    const std::vector<Rgb> frame = Frame();
    int painted = 0, clear = 0;
    for (const Rgb& c : frame)
    {
        painted +=
            std::abs(c.r - colour.r) <= 2 && std::abs(c.g - colour.g) <= 2 && std::abs(c.b - colour.b) <= 2;
        clear += c == kClear ? 1 : 0;
    }
    EXPECT_EQ(clear, 0);
    EXPECT_GT(painted, kW * kH * 9 / 10) << At(frame, 32, 1) << " " << At(frame, 8, 24);
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
        PrimShaderList[p] = nullptr;
}

namespace
{
// The frames from the sample's camera entity, as the sample host shows them.
class SampleEntityView : public SampleFrame
{
protected:
    void PlaceCamera() override {}
};
} // namespace

TEST_F(SampleEntityView, TheScreenInRoomBShowsThroughTheDoorway)
{
    // The antiportal lies a few units inside the screen's edges: the screen is drawn and covers room
    // C, which the antiportal hides; no clear colour shows through the doorways.
    Frame();
    const std::vector<Rgb> frame = Frame();
    int clear = 0;
    for (const Rgb& c : frame)
        clear += c == kClear ? 1 : 0;
    EXPECT_EQ(clear, 0);
}

TEST_F(SampleFrame, RoomCsProjectorLightsNothingOfRoomB)
{
    // Room B shows through the doorway in the middle of the view; the projector hangs in room C
    // and its cone ends on room C's floor: the grate's black border keeps the clamped texture from
    // lighting what lies outside the cone.
    Frame();
    const std::vector<Rgb> with = Frame();
    QelLightSource_cl* projector = Quelta::Game.SearchLightSource("projector_C");
    ASSERT_NE(projector, nullptr);
    projector->Remove();
    Frame();
    const std::vector<Rgb> without = Frame();
    EXPECT_EQ(Differing(with, without), 0) << "the doorway's middle: " << At(with, 32, 20)
                                           << " with the projector, " << At(without, 32, 20) << " without";
}
