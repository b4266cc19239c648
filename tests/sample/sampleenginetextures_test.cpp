// The sample world's engine textures after its load: the lens flares in their slots, the screen's
// animated texture with its instance and group, colour-map queries on its primitives, and the
// dynamic-light passes' texture modifiers.
#include <engine/Quelta.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <materials/qelcoretexturemodifier.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
using SampleEngineTextures = qtest::StartedSampleWorldTest<>;

int ScreenPrimitive()
{
    int screen = 0;
    return Quelta::Game.GetWorldPrimitives("screen", &screen, 1) == 1 ? screen : 0;
}

TEST_F(SampleEngineTextures, TheLensFlaresFillSlotsOneToThirteen)
{
    for (int slot = 1; slot <= 13; ++slot)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "flare%02d.tex", slot);
        VTextureObject* texture = GetLensFlareTexture(slot);
        ASSERT_NE(texture, nullptr) << slot;
        EXPECT_STREQ(texture->GetFilename(), name);
        EXPECT_FALSE(texture->IsMissing()) << name;
        // Clamped, filtered, no mipmaps, deferred.
        EXPECT_EQ(texture->GetLoadFlags() & 0x331u, 0x310u) << name;
    }
    EXPECT_EQ(GetLensFlareTexture(14), nullptr);
    EXPECT_EQ(g_LensFlareTextures.iHighestSlot, 13);
    // The world's teardown empties them.
    Quelta::Game.FreeAllWorldObjects();
    EXPECT_EQ(GetLensFlareTexture(7), nullptr);
}

TEST_F(SampleEngineTextures, TheScreenCarriesAnInstanceOfItsAnimatedTexture)
{
    const int screen = ScreenPrimitive();
    ASSERT_NE(screen, 0);
    QelTextureAnimInstance_cl* instance = Quelta::World.GetTextureAnimationFromPrimitive(screen);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetNumberOfFrames(), 4);
    EXPECT_EQ(instance->GetAnimationType(), ANIMTYPE_LOOP);
    EXPECT_NEAR(instance->GetAnimationTiming(), 0.15f, 1e-6);
    EXPECT_STREQ(instance->GetFirstFrame()->GetFilename(), "textures/screen.tex");
    EXPECT_NE(instance->GetFrameByIndex(3), instance->GetFrameByIndex(0));

    // A group of the primitives with the key phases them together.
    QelAnimTexGroup_cl group(static_cast<QelBaseEntity_cl*>(nullptr));
    EXPECT_EQ(group.AddWorldTextures("screen", -1), 1);
    EXPECT_EQ(group.AddWorldTextureByPrimNumber(screen), 0) << "already in the group";
    EXPECT_EQ(group.GetNumOfTextures(), 1);
    group.SetPhase(2.5f);
    EXPECT_EQ(instance->GetCurrentFrameNumber(), 2);
    EXPECT_FLOAT_EQ(group.GetPhase(-3), 2.5f) << "a negative index reads slot 0";
    EXPECT_EQ(group.GetNumOfPhases(0), 4);
    EXPECT_EQ(group.GetNumOfPhases(5), 0);
    group.IncPhase(0.15f, 0);
    EXPECT_NEAR(instance->GetCurrentPhase(), 3.5f, 1e-5);
    EXPECT_EQ(instance->GetRefCount(), 2) << "the primitive's and the group's";

    // A key without primitives goes to the load report; the mask chooses positions.
    QelAnimTexGroup_cl none(static_cast<QelBaseEntity_cl*>(nullptr));
    Quelta::Error.ResetReportEntries();
    EXPECT_EQ(none.AddWorldTextures("nokey", -1), 0);
    EXPECT_EQ(none.AddWorldTextures("screen", 0), 0) << "bit 0 of the mask is clear";
    Quelta::Error.ResetReportEntries();
}

TEST_F(SampleEngineTextures, ColourMapsOfWorldPrimitives)
{
    QelTextureManager_cl& tm = Quelta::TextureManager;
    QelTextureManipulationData_t data;
    data.iFormat = 7;
    EXPECT_EQ(tm.GetColorMapData(-1, data), 0);
    EXPECT_EQ(data.eUpdateMode, QEL_PROCTEX_UPDATE_QUERY);
    EXPECT_EQ(data.iFormat, 7) << "the caller's";
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
    // The screen's texture is animated: no colour map.
    EXPECT_EQ(tm.GetColorMapData(ScreenPrimitive(), data), 0);
    EXPECT_TRUE(m_Capture.Contains(
        qtest::kWarning,
        "QelTextureManager_cl::GetColorMapData: Can't access the color map for animated textures"));
    EXPECT_EQ(tm.GetColorMapDataByTextureName("textures/screen.tex", data), 0);
    // The wall's is not.
    int wall = 0;
    ASSERT_EQ(Quelta::Game.GetWorldPrimitives("wall_west", &wall, 1), 1);
    ASSERT_EQ(tm.GetColorMapData("WALL_WEST", data), 1);
    EXPECT_STREQ(data.pszFileName, "textures/wall.tga");
    EXPECT_EQ(data.iWidth, 64);
    EXPECT_EQ(data.iBitsPerPixel, 24);
    EXPECT_EQ(data.bChanged, 1);
    EXPECT_EQ(data.pPixels, nullptr);
    EXPECT_EQ(tm.GetColorMapData("no such primitive", data), 0);
}

TEST_F(SampleEngineTextures, TheDynamicLightPassesFindTheirShininessModifier)
{
    // The dynamic-light passes load their highlight textures through "shininess_falloff" when they
    // first draw.
    for (int frame = 0; frame < 2; ++frame)
        m_spApp->Run();
    bool found = false;
    for (int i = 0; i < g_TextureManager.GetResourceCount(); ++i)
    {
        auto* texture = static_cast<VTextureObject*>(g_TextureManager.GetResourceByIndex(i));
        found = found || (texture && texture->GetModifierFunction() == &TexModShininessFalloff);
    }
    EXPECT_TRUE(found);
}
} // namespace
