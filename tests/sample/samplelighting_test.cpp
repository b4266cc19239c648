// The sample world's lighting (data/sample/sample.lit and lightmaps/): the generator makes the
// committed files again, and the world loads with its lighting: every lightmapped primitive on a page
// with its coordinates inside its rectangle, the static lights' lists and shadow maps.
#include <litbuild.hpp>

#include <engine/Quelta.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcoreshadowmaps.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

TEST(SampleLightingFiles, TheGeneratorMakesTheCommittedFilesAgain)
{
    const std::vector<litbuild::SampleFile> files = litbuild::BuildSampleLighting();
    ASSERT_GE(files.size(), 2u);
    for (const litbuild::SampleFile& file : files)
    {
        ASSERT_FALSE(file.m_Bytes.empty()) << file.m_sPath;
        EXPECT_TRUE(file.m_Bytes == qtest::ReadSourceFile("data/sample/" + file.m_sPath))
            << file.m_sPath << ": regenerate with: litwrite --sample data/sample";
    }
}

class SampleLighting : public qtest::StartedSampleWorldTest<>
{
};

TEST_F(SampleLighting, LoadsWithItsPagesListsAndShadowMaps)
{
    EXPECT_TRUE(WorldLoadedWithLighting);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    std::vector<litbuild::SamplePlacement> placements;
    litbuild::BuildSampleLighting(&placements);
    ASSERT_FALSE(placements.empty());

    int lightmapped = 0;
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
        if (PrimLit[p] != 0 && PrimType[p] < 128)
            ++lightmapped;
    EXPECT_EQ(size_t(lightmapped), placements.size()) << "a rectangle for every lightmapped primitive";

    for (const litbuild::SamplePlacement& place : placements)
    {
        SCOPED_TRACE(place.primitive);
        ASSERT_EQ(PrimLightmapPage[place.primitive], place.page);
        ASSERT_LT(uint32_t(place.page), LightMapPageTableSize);
        const LightmapPage& page = LightMapPages[place.page];
        ASSERT_NE(Quelta::World.GetPrimtiveLightmapTexture(place.primitive), nullptr);
        const uint32_t first = PrimFirstVertexRef[place.primitive];
        for (uint32_t i = 1; i <= VertexRefs[first]; ++i)
        {
            const float x = VertexRefLightmapU[first + i] * float(page.m_iWidth);
            const float y = VertexRefLightmapV[first + i] * float(page.m_iHeight);
            EXPECT_GE(x, float(place.x));
            EXPECT_LE(x, float(place.x + place.width));
            EXPECT_GE(y, float(place.y));
            EXPECT_LE(y, float(place.y + place.height));
        }
    }
    // The static point light reaches the floor of its room, which has its shadow map.
    ASSERT_NE(LightSrcAffectedPrimitives[1], nullptr);
    EXPECT_GT(LightSrcAffectedPrimitives[1][0], 0u);
    EXPECT_NE(GetPrimitiveShadowMap(1, 1), nullptr);
    EXPECT_EQ(LightSrcAffectedPrimitives[4], nullptr) << "dynamic lights are not baked";
}

// Each texel is lit where it lies on its primitive: the lamp of room A, 32 units below the ceiling,
// lights a pool on the ceiling as on the floor, bright under the lamp and fading to the corners.
TEST_F(SampleLighting, TheLampLightsAPoolOnTheFloorAndTheCeilingOfItsRoom)
{
    std::vector<litbuild::SamplePlacement> placements;
    const std::vector<litbuild::SampleFile> files = litbuild::BuildSampleLighting(&placements);
    for (const char* key : {"floor_A", "ceiling_A"})
    {
        SCOPED_TRACE(key);
        int primitive = 0;
        for (int p = 1; p <= Quelta::World.GetNumOfPrimitives(); ++p)
            if (const char* name = Quelta::World.GetPrimitiveKey(p); name && std::strcmp(name, key) == 0)
                primitive = p;
        ASSERT_GT(primitive, 0);
        EXPECT_NE(GetPrimitiveShadowMap(uint32_t(primitive), 1), nullptr) << "lamp_A reaches it";
        bool listed = false;
        for (uint32_t i = 1; LightSrcAffectedPrimitives[1] && i <= LightSrcAffectedPrimitives[1][0]; ++i)
            listed = listed || LightSrcAffectedPrimitives[1][i] == uint32_t(primitive);
        EXPECT_TRUE(listed) << "lamp_A's list of reached primitives";

        const litbuild::SamplePlacement* place = nullptr;
        for (const litbuild::SamplePlacement& candidate : placements)
            if (candidate.primitive == primitive)
                place = &candidate;
        ASSERT_NE(place, nullptr);
        ASSERT_EQ(place->width, 33) << "512 units at 16 a texel";
        char pageName[64];
        std::snprintf(pageName, sizeof(pageName), "lightmaps/page%02d.tga", place->page);
        const litbuild::SampleFile* page = nullptr;
        for (const litbuild::SampleFile& file : files)
            if (file.m_sPath == pageName)
                page = &file;
        ASSERT_NE(page, nullptr);
        // An uncompressed 128 x 128 TGA, rows from the top, blue green red.
        auto red = [&](int i, int j)
        { return int(page->m_Bytes[18 + (size_t(place->y + j) * 128 + size_t(place->x + i)) * 3 + 2]); };
        EXPECT_GE(red(16, 16), 150) << "under the lamp (256, 256)";
        EXPECT_LT(red(0, 0), red(8, 8));
        EXPECT_LT(red(8, 8), red(16, 16));
    }
}
