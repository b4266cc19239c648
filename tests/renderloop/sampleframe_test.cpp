// Whole frames of the sample world through the default render loop on the 64 x 48 screen: the
// camera in room A looking along +x towards the doorway to room B. The surfaces show their
// textures' colours (green floor tiles, red-brown bricks, the grey flat-coloured ceiling), a
// dynamic light brightens the floor it reaches and nothing else, and a context that leaves out the
// world keeps the clear colour.
#include <engine/Quelta.hpp>

#include "startedengine.hpp"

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
        Quelta::Camera.Set(QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1), QelVector_cl(256, 256, 128));
        // The screen in the doorway's view animates its texture with the frame time; the frames
        // compared here hold it still.
        for (unsigned int i = 0; i < QelTextureAnimInstance_cl::ElementManagerGetSize(); ++i)
            if (QelTextureAnimInstance_cl* instance = QelTextureAnimInstance_cl::elementTable.Get(i))
                instance->SetTriggerStatus(0);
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
