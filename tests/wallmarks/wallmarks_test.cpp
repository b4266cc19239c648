// Wallmarks on the sample world: placement on room B's wall (x = 1024, facing -x) as a particle at a
// flat spot and as a projection elsewhere, their particle groups, ageing and fading, the world
// file's wallmarks, and both kinds as whole frames draw them, read back as pixels.
#include <engine/Quelta.hpp>

#include <renderer/qelcoreview.hpp>

#include "startedengine.hpp"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using qtest::Rgb;
constexpr int kW = qtest::kScreenWidth, kH = qtest::kScreenHeight;

class Wallmarks : public qtest::StartedSampleWorldTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedSampleWorldTest<>::SetUp();
        // A lamp's lens flare would lie over the wall seen from room B.
        Quelta::Renderer.SetLensFlares(QEL_CFG_OFF);
    }
    void TearDown() override
    {
        Quelta::Renderer.SetSurfaceManipulations(QEL_CFG_ON);
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        qtest::StartedSampleWorldTest<>::TearDown();
    }
    // A wallmark of the emblem texture on room B's wall at (y, z), the impact point 0.7 units in
    // front of it, seen from 100 units away.
    static QelWallmark_cl* OnTheWall(float y, float z, float size, int allowProjection, int drawType = 4,
                                     const char* texture = "textures/emblem.tga")
    {
        return CreateWallmark(QelVector_cl(1023.3f, y, z), QelVector_cl(923.3f, y, z), size, 4.0f, texture,
                              drawType, 255, 0.0f, -1.0f, 0.0f, 0, allowProjection);
    }
    // The centre pixel of a frame seen from the camera position looking along +x (two frames: the
    // visibility results lag one).
    Rgb CentreFrom(const QelVector_cl& position)
    {
        Quelta::Camera.Set(QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1), position);
        EXPECT_TRUE(m_spApp->Run());
        EXPECT_TRUE(m_spApp->Run());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        std::vector<unsigned char> rgb(size_t(kW) * kH * 3);
        Quelta::Game.WriteScreenToBuffer(0, 0, kW, kH, rgb.data(), 1);
        const size_t at = (size_t(kH / 2) * kW + kW / 2) * 3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
    static bool EmblemYellow(const Rgb& c) { return c.r > 200 && c.g > 160 && c.b < 110; }
};

TEST_F(Wallmarks, AFlatWallTakesAParticle08UnitsInFrontAndAnEdgeAProjection)
{
    QelWallmark_cl* flat = OnTheWall(440, 200, 20, 0);
    ASSERT_NE(flat, nullptr);
    auto* particle = dynamic_cast<QelParticleWallmark_cl*>(flat);
    ASSERT_NE(particle, nullptr);
    EXPECT_EQ(flat->GetWallmarkType(), QEL_SURFMANIP_PARTICLE);
    EXPECT_TRUE(flat->IsWallmarkType(QEL_SURFMANIP_ANY));
    EXPECT_FALSE(flat->IsWallmarkType(QEL_SURFMANIP_PROJECTED));
    QelVector_cl centre, normal;
    flat->GetPosition(centre);
    flat->GetNormal(normal);
    EXPECT_NEAR(centre.x, 1024.0f - 0.8f, 1e-3f) << "0.5 units in front of the plane, the centre 0.3 more";
    EXPECT_NEAR(centre.y, 440.0f, 1e-3f);
    EXPECT_NEAR(centre.z, 200.0f, 1e-3f);
    EXPECT_EQ(normal, QelVector_cl(-1, 0, 0));
    const Particle_t& p = *particle->GetParticle();
    EXPECT_FLOAT_EQ(p.m_fSize, 40.0f);
    EXPECT_NEAR(std::sqrt(p.m_vDirection[0] * p.m_vDirection[0] + p.m_vDirection[1] * p.m_vDirection[1] +
                          p.m_vDirection[2] * p.m_vDirection[2]),
                40.0f, 1e-3f);
    EXPECT_TRUE(p.m_bActive && p.m_bStretched && p.m_bOwnNormal);
    EXPECT_EQ(flat->GetTransparencyType(), 2) << "draw type 4 is alpha blending";

    // Beside the doorway (y 192..320 below z 160) a point of the flatness test lies in the opening.
    EXPECT_EQ(OnTheWall(180, 80, 10, 0), nullptr);
    QelWallmark_cl* edge = OnTheWall(180, 80, 10, 1);
    ASSERT_NE(edge, nullptr);
    auto* projected = dynamic_cast<QelProjectedWallmark_cl*>(edge);
    ASSERT_NE(projected, nullptr);
    EXPECT_FALSE(projected->IsFromWorldFile());
    EXPECT_FLOAT_EQ(projected->GetUScale(), 100.0f / 20.0f) << "the distance over twice the size";
    EXPECT_EQ(projected->GetDirection(), QelVector_cl(1, 0, 0));
    ASSERT_NE(projected->GetPolygonList(), nullptr);
    EXPECT_GE(projected->GetPolygonList()[0], 1);

    // Nothing is made without the surface-manipulation switch, near no wallmark surface or without a
    // texture.
    Quelta::Renderer.SetSurfaceManipulations(QEL_CFG_OFF);
    EXPECT_EQ(OnTheWall(440, 100, 20, 1), nullptr);
    Quelta::Renderer.SetSurfaceManipulations(QEL_CFG_ON);
    EXPECT_EQ(CreateWallmark(QelVector_cl(800, 256, 128), QelVector_cl(700, 256, 128), 5, 5,
                             "textures/emblem.tga", 4, 255, 0, -1, 0, 0, 1),
              nullptr)
        << "in the middle of room B";
    EXPECT_EQ(OnTheWall(440, 100, 20, 1, 4, ""), nullptr);
}

TEST_F(Wallmarks, GroupsAreSharedByTextureAndBlendingAndGrowUpTo1024)
{
    QelWallmark_cl* alpha = OnTheWall(440, 200, 8, 0, QEL_SURFMANIP_DRAW_ALPHA);
    QelWallmark_cl* additive = OnTheWall(440, 120, 8, 0, QEL_SURFMANIP_DRAW_ADDITIVE);
    QelWallmark_cl* second = OnTheWall(470, 120, 8, 0, QEL_SURFMANIP_DRAW_ALPHA);
    ASSERT_TRUE(alpha && additive && second);
    auto group = [](QelWallmark_cl* w) { return static_cast<QelParticleWallmark_cl*>(w)->GetGroup(); };
    EXPECT_NE(group(alpha), group(additive)) << "draw types 4 and 2 blend differently";
    EXPECT_EQ(group(alpha), group(second));
    EXPECT_EQ(group(alpha)->GetTypeId(), 151271);
    EXPECT_EQ(group(additive)->GetTransparencyType(), 3);

    // Filling groups of one texture: each new group doubles, from 64 up to 1024. The texture name
    // compares without case.
    std::vector<int> sizes;
    for (int i = 0; i < 6; ++i)
    {
        WallmarkParticleGroup* g = WallmarkParticleGroup::FindWallmarkParticleGroup(
            8, i % 2 ? "TEXTURES/Scorch.tga" : "textures/scorch.tga");
        ASSERT_NE(g, nullptr);
        sizes.push_back(g->GetParticleCount());
        while (Particle_t* p = g->TakeFreeParticle())
            p->m_bActive = 1;
        EXPECT_FALSE(g->HasFreeParticle());
    }
    EXPECT_EQ(sizes, (std::vector<int>{64, 128, 256, 512, 1024, 1024}));
    // A particle given back is free again in its group, which is found first.
    WallmarkParticleGroup* first = nullptr;
    for (unsigned int i = 0; i < QelParticleGroup_cl::ElementManagerGetSize() && !first; ++i)
    {
        auto* g = dynamic_cast<WallmarkParticleGroup*>(QelParticleGroup_cl::ElementTableAt(i));
        if (g && g->GetParticleCount() == 128 && g->GetTransparencyType() == 8)
            first = g;
    }
    ASSERT_NE(first, nullptr);
    first->ReturnParticle(first->GetParticle(5));
    EXPECT_EQ(WallmarkParticleGroup::FindWallmarkParticleGroup(8, "textures/scorch.tga"), first);
    EXPECT_EQ(first->TakeFreeParticle(), first->GetParticle(5));
}

TEST_F(Wallmarks, ExpiredWallmarksFadeFromTheirAlphaAndThenGo)
{
    // Alpha 200 fading over 2 s, its life over in the second frame of 0.25 s: after 1 s counted from
    // that frame (its whole time included) it is at half, 100.
    RefCountedPtr<QelProjectedWallmark_cl> fading = K_NEW QelProjectedWallmark_cl(200, 0.5f, 2.0f, 0);
    QelProjectedWallmark_cl* forever = K_NEW QelProjectedWallmark_cl(200, -1.0f, 2.0f, 0);
    QelProjectedWallmark_cl* sudden = K_NEW QelProjectedWallmark_cl(200, 0.3f, 0.0f, 0);
    const unsigned int suddenSlot = sudden->GetNumber();
    VColorRef colour;
    for (int frame = 0; frame < 5; ++frame)
    {
        QelWallmark_cl::HandleAllWallmarks(0.25f);
        if (frame == 0)
        {
            EXPECT_EQ(QelWallmark_cl::ElementTableAt(suddenSlot), sudden);
        }
        if (frame == 1)
        {
            EXPECT_EQ(QelWallmark_cl::ElementTableAt(suddenSlot), nullptr) << "no fade time: gone at expiry";
            fading->GetColor(colour);
            EXPECT_EQ(colour.a, 175);
        }
    }
    fading->GetColor(colour);
    EXPECT_EQ(colour.a, 100);
    EXPECT_EQ(fading->GetLifeTime(), 0.0f);
    forever->GetColor(colour);
    EXPECT_EQ(colour.a, 200) << "a life below 0 never fades";
    for (int frame = 0; frame < 4; ++frame)
        QelWallmark_cl::HandleAllWallmarks(0.25f);
    EXPECT_FALSE(fading->IsActive()) << "faded out and removed; the handle keeps the object";
}

TEST_F(Wallmarks, RemoveWithFadeOutFadesAndThenGoesWithoutItRemovesAtOnce)
{
    QelProjectedWallmark_cl* fades = K_NEW QelProjectedWallmark_cl(200, -1.0f, 1.0f, 0);
    QelProjectedWallmark_cl* goes = K_NEW QelProjectedWallmark_cl(200, -1.0f, 1.0f, 0);
    const unsigned int fadesSlot = fades->GetNumber(), goesSlot = goes->GetNumber();
    goes->Remove(0);
    EXPECT_EQ(QelWallmark_cl::ElementTableAt(goesSlot), nullptr);
    fades->Remove(1);
    VColorRef colour;
    fades->GetColor(colour);
    EXPECT_EQ(colour.a, 200);
    QelWallmark_cl::HandleAllWallmarks(0.5f);
    fades->GetColor(colour);
    EXPECT_EQ(colour.a, 100) << "it keeps fading";
    QelWallmark_cl::HandleAllWallmarks(0.5f);
    EXPECT_EQ(QelWallmark_cl::ElementTableAt(fadesSlot), nullptr) << "and goes once faded";
}

TEST_F(Wallmarks, WithTheViewTestAnExpiredWallmarkStaysWhileInFrontOfTheCamera)
{
    // The camera at the origin looking along +z.
    const CoreView_t saved = g_CoreView;
    g_CoreView.fCameraPosition[0] = g_CoreView.fCameraPosition[1] = g_CoreView.fCameraPosition[2] = 0.0f;
    const int32_t identity[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
    for (int i = 0; i < 9; ++i)
        g_CoreView.iCameraRotation[i] = identity[i];
    BuildEyeMatrix();
    QelProjectedWallmark_cl* ahead = K_NEW QelProjectedWallmark_cl(255, 0.1f, 1.0f, 1);
    ahead->SetProjection(QelVector_cl(0, 0, 0), QelVector_cl(0, 0, 100), QelVector_cl(1, 0, 0),
                         QelVector_cl(0, 1, 0), 1, 1, 1);
    QelProjectedWallmark_cl* behind = K_NEW QelProjectedWallmark_cl(255, 0.1f, 1.0f, 1);
    behind->SetProjection(QelVector_cl(0, 0, 0), QelVector_cl(0, 0, -100), QelVector_cl(1, 0, 0),
                          QelVector_cl(0, 1, 0), 1, 1, 1);
    const unsigned int aheadSlot = ahead->GetNumber(), behindSlot = behind->GetNumber();
    for (int frame = 0; frame < 3; ++frame)
        QelWallmark_cl::HandleAllWallmarks(0.5f);
    EXPECT_EQ(QelWallmark_cl::ElementTableAt(aheadSlot), ahead);
    VColorRef colour;
    ahead->GetColor(colour);
    EXPECT_EQ(colour.a, 255) << "not faded";
    EXPECT_EQ(QelWallmark_cl::ElementTableAt(behindSlot), nullptr);
    g_CoreView = saved;
}

TEST_F(Wallmarks, TheWorldFilesWallmarksClampTheirAnglesAndFindTheirSurfaceWhenFirstDrawn)
{
    const uint8_t white[3] = {255, 255, 255};
    CreateWorldWallmark(QelVector_cl(944, 256, 200), QelVector_cl(1, 0, 0), QelVector_cl(0, 0, -1),
                        QelVector_cl(0, -1, 0), 200.0f, 0.0f, 16.0f, nullptr, "name", 4, white, 1.5f);
    auto* clamped = dynamic_cast<QelProjectedWallmark_cl*>(
        QelWallmark_cl::ElementManagerGet(QelWallmark_cl::ElementManagerGetSize() - 1));
    ASSERT_NE(clamped, nullptr);
    EXPECT_FLOAT_EQ(clamped->GetUScale(), 0.5f / std::tan(179.9f * 3.1415927f / 360.0f));
    EXPECT_FLOAT_EQ(clamped->GetVScale(), 0.5f / std::tan(0.1f * 3.1415927f / 360.0f));
    EXPECT_EQ(clamped->GetAlpha(), 255) << "an intensity above 1 is clamped";
    EXPECT_EQ(clamped->GetLifeTime(), -1.0f);
    EXPECT_TRUE(clamped->NeedsBuild());
    clamped->Remove(0);

    // The sample's emblem on room B's wall, seen from room B: built when first drawn, on the wall.
    auto* emblem = dynamic_cast<QelProjectedWallmark_cl*>(QelWallmark_cl::ElementManagerGet(1));
    ASSERT_NE(emblem, nullptr);
    ASSERT_STREQ(emblem->GetTexture()->GetPathName(), "textures/emblem.tga");
    EXPECT_TRUE(emblem->NeedsBuild());
    const Rgb marked = CentreFrom(QelVector_cl(880, 140, 100));
    EXPECT_FALSE(emblem->NeedsBuild());
    EXPECT_EQ(emblem->GetSurfacePoint(), QelVector_cl(1024, 140, 100));
    ASSERT_NE(emblem->GetPolygonList(), nullptr);
    EXPECT_TRUE(EmblemYellow(marked)) << marked;
    // Without the switch the pass draws nothing: the wall's bricks.
    Quelta::Renderer.SetSurfaceManipulations(QEL_CFG_OFF);
    // Room B's glow light, a modifiable light added over the bricks by its own pass, is switched off;
    // its colour curve goes first, as each step of the curve sets the light's intensity again.
    if (QelLightSource_cl* glow = Quelta::Game.SearchLightSource("glow_B"))
    {
        glow->DisableColorAnimations();
        glow->SetIntensity(0.0f);
    }
    const Rgb plain = CentreFrom(QelVector_cl(880, 140, 100));
    EXPECT_FALSE(EmblemYellow(plain)) << plain;
    EXPECT_GT(plain.r, plain.b) << plain;
}

TEST_F(Wallmarks, AWorldFilesDrawTypeOutsideTheKnownOnesIsDrawnOpaqueWithAWarning)
{
    const uint8_t white[3] = {255, 255, 255};
    for (int drawType : {0, 6, -1})
    {
        m_Capture.Clear();
        CreateWorldWallmark(QelVector_cl(944, 256, 200), QelVector_cl(1, 0, 0), QelVector_cl(0, 0, -1),
                            QelVector_cl(0, -1, 0), 60.0f, 60.0f, 16.0f, nullptr, nullptr, drawType, white,
                            1.0f);
        auto* wallmark = dynamic_cast<QelProjectedWallmark_cl*>(
            QelWallmark_cl::ElementManagerGet(QelWallmark_cl::ElementManagerGetSize() - 1));
        ASSERT_NE(wallmark, nullptr) << drawType;
        EXPECT_EQ(wallmark->GetTransparencyType(), 0) << drawType;
        EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << drawType << "\n" << m_Capture.Dump();
        EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "draw type")) << drawType << "\n" << m_Capture.Dump();
        wallmark->Remove(0);
    }
}

TEST_F(Wallmarks, AParticleWallmarkIsDrawnWithTheParticleGroups)
{
    const Rgb plain = CentreFrom(QelVector_cl(880, 440, 200));
    EXPECT_FALSE(EmblemYellow(plain)) << plain;
    ASSERT_NE(dynamic_cast<QelParticleWallmark_cl*>(OnTheWall(440, 200, 20, 0)), nullptr);
    const Rgb marked = CentreFrom(QelVector_cl(880, 440, 200));
    EXPECT_TRUE(EmblemYellow(marked)) << marked;
}
} // namespace
