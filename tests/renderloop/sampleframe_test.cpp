// Whole frames of the sample world through the default render loop on the 64 x 48 screen: the
// camera in room A looking along +x towards the doorway to room B. The surfaces show their
// textures' colours (green floor tiles, red-brown bricks, the grey flat-coloured ceiling), a
// dynamic light brightens the floor it reaches and nothing else, and a context that leaves out the
// world keeps the clear colour.
#include <engine/Quelta.hpp>

#include "dynlightpasses.hpp"
#include "startedengine.hpp"

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

#include <kesto/kgl.hpp>
#include <kesto/vshaderstruct.hpp>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
        // The screen in the doorway's view animates its texture with the frame time; the frames
        // compared here hold it still.
        for (unsigned int i = 0; i < QelTextureAnimInstance_cl::ElementManagerGetSize(); ++i)
            if (QelTextureAnimInstance_cl* instance = QelTextureAnimInstance_cl::elementTable.Get(i))
                instance->SetTriggerStatus(0);
        // So does room B's glow light, whose colour curve the modifiable lights pass shows on room
        // B's floor beyond the doorway.
        if (QelLightSource_cl* glow = Quelta::Game.SearchLightSource("glow_B"))
            glow->DisableColorAnimations();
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
        return qtest::ReadScreen(kW, kH);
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
    // Through the per-pixel GLSL passes of the dynamic-light library where the driver has GLSL, and
    // through its fixed-function passes with per-pixel lighting switched off.
    for (const bool perPixel : {true, false})
    {
        SCOPED_TRACE(perPixel ? "per pixel" : "fixed function");
        qtest::UseDynamicLightPasses(perPixel);
        EXPECT_EQ(qtest::DynamicLightPassesUseGLSL(),
                  perPixel && IsProgramSyntaxSupported(VSHADERSYNTAX_GLSL));
        Frame();
        const std::vector<Rgb> off = Frame();
        // Low over the floor, just out of view (and its corona off): its passes reach a quarter of its
        // intensity, 60 units, short of the doorway wall 97 units away; the camera sees the floor
        // from 171 units ahead on.
        QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 240.0f, nullptr);
        light->SetXYZ(415, 256, 4);
        light->SetColor(255, 255, 255);
        light->SetFlag_Corona(0);
        ASSERT_TRUE(light->IsDynamic());
        Frame();
        const std::vector<Rgb> on = Frame();
        int brighter = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
            {
                const Rgb a = At(off, x, y), b = At(on, x, y);
                const bool lit = b.r > a.r + 2 || b.g > a.g + 2 || b.b > a.b + 2;
                EXPECT_FALSE(b.r < a.r || b.g < a.g || b.b < a.b)
                    << x << "," << y << ": " << a << " -> " << b;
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
    qtest::UseDynamicLightPasses(true);
}

// A light bright enough that the fixed-function pass's colour is the light's full colour: the GLSL
// pass of the same light brightens the floor like it, pixel by pixel.
TEST_F(SampleFrame, TheGLSLLightPassLightsTheFloorLikeTheFixedFunctionPass)
{
    if (!IsProgramSyntaxSupported(VSHADERSYNTAX_GLSL))
        GTEST_SKIP() << "the driver has no GLSL";
    std::vector<Rgb> added[2];
    for (const bool perPixel : {true, false})
    {
        SCOPED_TRACE(perPixel ? "per pixel" : "fixed function");
        qtest::UseDynamicLightPasses(perPixel);
        ASSERT_EQ(qtest::DynamicLightPassesUseGLSL(), perPixel);
        Frame();
        const std::vector<Rgb> off = Frame();
        QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 1200.0f, nullptr);
        light->SetXYZ(400, 256, 8);
        light->SetColor(255, 255, 255);
        light->SetFlag_Corona(0);
        Frame();
        const std::vector<Rgb> on = Frame();
        light->Remove();
        std::vector<Rgb>& delta = added[perPixel ? 0 : 1];
        for (size_t i = 0; i < on.size(); ++i)
            delta.push_back({on[i].r - off[i].r, on[i].g - off[i].g, on[i].b - off[i].b});
    }
    qtest::UseDynamicLightPasses(true);
    int lit = 0;
    for (size_t i = 0; i < added[0].size(); ++i)
    {
        const Rgb& glsl = added[0][i];
        const Rgb& fixed = added[1][i];
        if (fixed.g > 8)
            ++lit;
        const int difference =
            std::max({std::abs(glsl.r - fixed.r), std::abs(glsl.g - fixed.g), std::abs(glsl.b - fixed.b)});
        EXPECT_LE(difference, 6) << "pixel " << i % kW << "," << i / kW << ": GLSL adds " << glsl
                                 << ", the fixed-function pass " << fixed;
    }
    EXPECT_GT(lit, 100) << "the light brightens a good part of the floor";
}

// A figure standing in room A beyond lamp_A, a static light that casts shadows: its collision mesh
// casts a stencil shadow volume, and the static lights' shadow pass darkens the floor inside it. Seen
// from above, the frame with the figure casting shadows is darker in its shadow, nowhere brighter,
// and the darkest pixel is darker than the nearest pixel the shadow leaves as it was.
TEST_F(SampleFrame, TheFigureCastsAStencilShadowOnRoomAsFloor)
{
    QelBaseEntity_cl* figure = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(380, 330, 0),
                                                         nullptr, "models\\figure.k3o", nullptr);
    ASSERT_TRUE(figure && figure->GetModelInterface());
    const float pitch = 85.0f * 3.14159265f / 180.0f, c = std::cos(pitch), s = std::sin(pitch);
    QelMatrix3x3_cl rotation;
    rotation.Set(QelVector_cl(c, 0.0f, -s), QelVector_cl(0.0f, 1.0f, 0.0f), QelVector_cl(s, 0.0f, c));
    Quelta::Camera.Set(rotation, QelVector_cl(430, 370, 236));
    auto brightness = [](const Rgb& p) { return p.r + p.g + p.b; };
    figure->SetCastShadows(0);
    Frame();
    const std::vector<Rgb> without = Frame();
    figure->SetCastShadows(1);
    Frame();
    const std::vector<Rgb> with = Frame();
    figure->Remove();
    int darkened = 0, brightened = 0, darkest = 0;
    size_t probe = 0;
    for (size_t i = 0; i < with.size(); ++i)
    {
        const int drop = brightness(without[i]) - brightness(with[i]);
        darkened += drop > 30 ? 1 : 0;
        brightened += drop < -3 ? 1 : 0;
        if (drop > darkest)
            darkest = drop, probe = i;
    }
    EXPECT_GT(darkened, 20) << "the shadow covers part of the floor";
    EXPECT_EQ(brightened, 0) << "a shadow only darkens";
    // The nearest pixel the shadow leaves unchanged.
    const int px = int(probe % kW), py = int(probe / kW);
    int best = -1;
    size_t beside = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
        {
            const size_t i = size_t(y) * kW + size_t(x);
            const int d = (x - px) * (x - px) + (y - py) * (y - py);
            if (with[i] == without[i] && (best < 0 || d < best))
                best = d, beside = i;
        }
    ASSERT_GE(best, 0);
    EXPECT_LT(brightness(with[probe]), brightness(with[beside]))
        << "probe " << px << "," << py << " " << with[probe] << ", outside " << beside % kW << ","
        << beside / kW << " " << with[beside];
}

TEST_F(SampleFrame, RenderFlagNoWorldLeavesTheClearColour)
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    ASSERT_NE(main, nullptr);
    main->SetRenderFlags(main->GetRenderFlags() | 0x4);
    Frame();
    const std::vector<Rgb> frame = Frame();
    // Without the world only the entities in view draw over the clear colour.
    int clear = 0, world = 0;
    for (const Rgb& c : frame)
    {
        clear += c == kClear ? 1 : 0;
        world += FloorLike(c) || WallLike(c) ? 1 : 0;
    }
    EXPECT_EQ(world, 0) << At(frame, 32, 2);
    EXPECT_GT(clear, kW * kH * 9 / 10) << At(frame, 32, 2);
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

namespace
{
struct Vec
{
    double x, y, z;
};
Vec operator-(const Vec& a, const Vec& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec Cross(const Vec& a, const Vec& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Vec& a, const Vec& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Whether the ray from o along d meets the triangle (a, b, c).
bool RayHits(const Vec& o, const Vec& d, const Vec& a, const Vec& b, const Vec& c)
{
    const Vec e1 = b - a, e2 = c - a, p = Cross(d, e2);
    const double det = Dot(e1, p);
    if (std::fabs(det) < 1e-12)
        return false;
    const Vec t = o - a;
    const double u = Dot(t, p) / det;
    const Vec q = Cross(t, e1);
    const double v = Dot(d, q) / det;
    return u >= 0 && v >= 0 && u + v <= 1 && Dot(e2, q) / det > 0;
}
} // namespace

TEST_F(SampleFrame, TheRugIsDrawnAsItsCurvedSurface)
{
    // The rug (the sample's patch) in a colour nothing else has, seen from its side below the top
    // of its hump: the pixels that rays through them find on the curved surface show the colour,
    // the pixels beside it do not.
    uint32_t rug = 0;
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
        if (PrimKey[p] && std::strcmp(PrimKey[p], "rug") == 0)
            rug = p;
    ASSERT_NE(rug, 0u);
    ASSERT_GE(PrimType[rug], PRIMTYPE_FIRST_PATCH);
    std::vector<uint8_t> magenta;
    for (int i = 0; i < 16; ++i)
        magenta.insert(magenta.end(), {255, 0, 255, 255});
    VTextureObjectPtr texture;
    g_TextureManager.CreateMemoryTexture(&texture, 4, 4, GL_RGBA, GL_RGBA8, nullptr, 0.0f,
                                         BuildMemoryTextureFlags(false, false), magenta.data(), "<rugtest>");
    ASSERT_TRUE(texture);
    QelSurface_cl* surface = Quelta::World.GetSurfaceFromPrimitiveID(int(rug));
    ASSERT_NE(surface, nullptr);
    VTextureObjectPtr saved = surface->m_spBaseTexture;
    surface->m_spBaseTexture = texture.Get();

    // Looking along +y from 20 units above the floor; the hump rises to about 42.
    const Vec eye{310, 60, 20};
    QelMatrix3x3_cl rotation;
    rotation.Set(QelVector_cl(0, 1, 0), QelVector_cl(-1, 0, 0), QelVector_cl(0, 0, 1));
    Quelta::Camera.Set(rotation, QelVector_cl(float(eye.x), float(eye.y), float(eye.z)));
    Frame();
    const BezierPatchRecord& record = BezierPatches[PrimPatchIndex[rug]];
    const WorldVertex_t* tessellation = record.m_pSampleVertices;
    const std::vector<Rgb> frame = Frame();
    surface->m_spBaseTexture = saved;
    EXPECT_GT(record.m_iGridColumns, 2) << "tessellated curved";
    EXPECT_EQ(record.m_pSampleVertices, tessellation) << "kept while the camera stays";
    EXPECT_EQ(record.m_iRenderStamp, g_FrameState.m_iFrameCounter);
    // The frame statistics count the world's patches and edges.
    EXPECT_EQ(Quelta::Statistics.GetWord(QelStatistics_cl::STAT_PEAK_CURVED_PATCHES), 1);
    EXPECT_EQ(Quelta::Statistics.GetWord(QelStatistics_cl::STAT_PEAK_PATCH_EDGES), 4);

    // The oracle: the Bernstein surface of the rug's control vertices as 32 x 32 quads.
    std::array<Vec, 16> net;
    for (int k = 0; k < 16; ++k)
    {
        const VVertex3f& v = VertexPos[VertexRefs[PrimFirstVertexRef[rug] + 1 + uint32_t(k)]];
        net[k] = {v.x, v.y, v.z};
    }
    auto surfacePoint = [&](double u, double v)
    {
        auto w = [](double t, int i)
        {
            const double s = 1 - t;
            const double b[4] = {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
            return b[i];
        };
        Vec p{0, 0, 0};
        for (int k = 0; k < 16; ++k)
        {
            const double f = w(u, k % 4) * w(v, k / 4);
            p = {p.x + f * net[k].x, p.y + f * net[k].y, p.z + f * net[k].z};
        }
        return p;
    };
    constexpr int kQuads = 32;
    std::vector<Vec> grid;
    for (int j = 0; j <= kQuads; ++j)
        for (int i = 0; i <= kQuads; ++i)
            grid.push_back(surfacePoint(double(i) / kQuads, double(j) / kQuads));
    // Rays outside the surface's screen rectangle miss it.
    double left = kW, right = 0, bottom = kH, top = 0;
    for (const Vec& p : grid)
    {
        const double sx = kW / 2.0 + 32.0 * (p.x - eye.x) / (p.y - eye.y);
        const double sy = kH / 2.0 + 32.0 * (p.z - eye.z) / (p.y - eye.y);
        left = std::min(left, sx), right = std::max(right, sx);
        bottom = std::min(bottom, sy), top = std::max(top, sy);
    }
    auto hits = [&](double px, double py)
    {
        if (px < left - 1 || px > right + 1 || py < bottom - 1 || py > top + 1)
            return false;
        // 90 degrees across 64 pixels, square pixels: 32 pixels per unit of the view's tangent.
        const Vec d{(px - kW / 2.0) / 32.0, 1.0, (py - kH / 2.0) / 32.0};
        for (int j = 0; j < kQuads; ++j)
            for (int i = 0; i < kQuads; ++i)
            {
                const Vec& a = grid[size_t(j * (kQuads + 1) + i)];
                const Vec& b = grid[size_t(j * (kQuads + 1) + i + 1)];
                const Vec& c = grid[size_t((j + 1) * (kQuads + 1) + i)];
                const Vec& e = grid[size_t((j + 1) * (kQuads + 1) + i + 1)];
                if (RayHits(eye, d, a, b, e) || RayHits(eye, d, a, e, c))
                    return true;
            }
        return false;
    };
    auto isMagenta = [](const Rgb& c) { return c.r > 200 && c.g < 60 && c.b > 200; };
    int covered = 0, aboveEye = 0, beside = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
        {
            // A pixel counts when the rays a pixel around its centre agree.
            const double cx = x + 0.5, cy = y + 0.5;
            const bool centre = hits(cx, cy);
            bool agree = true;
            for (const auto& o : {std::pair{-1.0, 0.0}, {1.0, 0.0}, {0.0, -1.0}, {0.0, 1.0}})
                agree = agree && hits(cx + o.first, cy + o.second) == centre;
            if (!agree)
                continue;
            if (centre)
            {
                ++covered;
                aboveEye += y >= kH / 2 ? 1 : 0;
                EXPECT_TRUE(isMagenta(At(frame, x, y))) << x << "," << y << ": " << At(frame, x, y);
            }
            else
            {
                ++beside;
                EXPECT_FALSE(isMagenta(At(frame, x, y))) << x << "," << y << ": " << At(frame, x, y);
            }
        }
    EXPECT_GT(covered, 100);
    EXPECT_GT(beside, 100);
    // A flat rug would lie wholly below the eye; the hump rises above it.
    EXPECT_GT(aboveEye, 10);
}
