// The level each heightfield draws and the tessellation cache of decoded levels.
#include "heightfieldworld.hpp"

#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>

#include <random>

using namespace hftest;

namespace
{
class Levels : public HeightfieldTest
{
protected:
    // A 17 x 17 heightfield over [x0, x0 + 64] x [0, 64] whose heights run 0 .. 16 along the quad's
    // axis -z: its box runs from z = -16 to 0.
    int Field(float x0 = 0.0f)
    {
        FieldDesc desc;
        desc.corner[0] = {x0, 0, 0}, desc.corner[1] = {x0, 64, 0}, desc.corner[2] = {x0 + 64, 64, 0};
        desc.corner[3] = {x0 + 64, 0, 0};
        return AddHeightfield(desc,
                              Heightmap8("l_slope", 17, 17, [](int x, int y) { return 127 + (x + y) / 2; }));
    }
};

uint32_t CachedBytes()
{
    uint32_t sum = 0;
    for (uint32_t slot = 1; slot <= TesselationCacheList[0]; ++slot)
        if (const uint32_t h = TesselationCacheList[slot])
        {
            EXPECT_EQ(Heightfields[h].cacheSlot, slot);
            sum += TesselationEntryCost(Heightfields[h], Heightfields[h].currentLod);
        }
    return sum;
}
} // namespace

TEST_F(Levels, TheLevelFollowsDistanceDetailAndFixedLevels)
{
    const int field = Field();
    struct Case
    {
        const char* what;
        int detail;
        bool adaptive;
        float x, y, z;
        uint8_t fixedLod;
        uint8_t level;
    };
    const Case cases[] = {
        {"inside the box, very high detail", 4, true, 32, 32, -8, 0, 0},
        {"inside the box, very low detail", 0, true, 32, 32, -8, 0, 5},
        {"inside the box, high detail", 3, true, 32, 32, -8, 0, 1},
        {"2048 units above: 2048 / 256 x 1.5 = 12", 4, true, 32, 32, 2048, 0, 4},
        {"the same at detail 2: 8 x 4.5 = 36", 2, true, 32, 32, 2048, 0, 6},
        {"far away", 4, true, 1e6f, 32, -8, 0, 7},
        {"not adaptive, detail 2", 2, false, 32, 32, -8, 0, 3},
        {"not adaptive, detail 0", 0, false, 32, 32, -8, 0, 7},
        {"a fixed level + 1 of 1 forces level 0", 0, true, 1e6f, 0, 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        g_RendererCore.iHeightfieldDetail = c.detail;
        g_RendererCore.bHeightfieldsOption = c.adaptive ? 1 : 0;
        Heightfields[field].fixedLod = c.fixedLod;
        SetCamera(c.x, c.y, c.z);
        EXPECT_EQ(ChooseHeightfieldLod(field), c.level) << c.what;
    }
}

TEST_F(Levels, SelectingDecodesTheLevelOncePerChange)
{
    const int field = Field();
    SetCamera(32, 32, -8);
    NextFrame();
    SelectHeightfieldLod(field);
    HeightfieldRecord& record = Heightfields[field];
    ASSERT_EQ(record.currentLod, 0);
    EXPECT_EQ(record.lodChangeFrame, g_FrameState.m_iFrameCounter);
    EXPECT_EQ(HeightfieldLastLevelChangeFrame, g_FrameState.m_iFrameCounter);
    EXPECT_EQ(HeightfieldLevelChangeCount, 1u);
    EXPECT_EQ(LevelTriangles(field).size(), record.triangleCount[0]);
    EXPECT_EQ(TesselationCacheUsedBytes, TesselationEntryCost(record, 0));
    // Every corner of every triangle is marked used, and only those.
    std::vector<bool> used(17 * 17);
    for (const auto& t : LevelTriangles(field))
        for (const auto& p : t.p)
            used[size_t(p[1] * 17 + p[0])] = true;
    for (uint32_t n = 0; n < 17 * 17; ++n)
        EXPECT_EQ(((record.usedPointMask[n / 8] >> (n % 8)) & 1) != 0, used[n]) << n;

    // The same level next frame: nothing decoded again.
    const uint32_t* triangles = record.levelTriangles;
    NextFrame();
    SelectHeightfieldLod(field);
    EXPECT_EQ(record.levelTriangles, triangles);
    EXPECT_EQ(HeightfieldLevelChangeCount, 0u);
    EXPECT_EQ(record.frameStamp, g_FrameState.m_iFrameCounter);

    // A context without the detail flag keeps the level once chosen.
    s_iRenderFlags = 0;
    SetCamera(1e6f, 32, -8);
    NextFrame();
    SelectHeightfieldLod(field);
    EXPECT_EQ(record.currentLod, 0);
    s_iRenderFlags = 0x1000;
    SelectHeightfieldLod(field);
    EXPECT_EQ(record.currentLod, 7);
    EXPECT_EQ(TesselationCacheUsedBytes, TesselationEntryCost(record, 7));
    FreeHeightfieldTesselation(field);
    EXPECT_EQ(record.currentLod, HEIGHTFIELD_NO_LEVEL);
    EXPECT_EQ(TesselationCacheUsedBytes, 0u);
}

TEST_F(Levels, TheFramesLimitOfLevelChangesKeepsTheRestWhereTheyAre)
{
    const int a = Field(0), b = Field(100), c = Field(200);
    SetCamera(1e6f, 0, 0);
    NextFrame();
    for (int f : {a, b, c})
        SelectHeightfieldLod(f);
    HeightfieldLevelChangeLimit = 2;
    SetCamera(32, 32, -8);
    NextFrame();
    for (int f : {a, b, c})
        SelectHeightfieldLod(f);
    EXPECT_EQ(Heightfields[a].currentLod, 0);
    EXPECT_EQ(Heightfields[b].currentLod, 0);
    EXPECT_EQ(Heightfields[c].currentLod, 7) << "the third change of the frame waits";
    // One without a level chooses one all the same.
    FreeHeightfieldTesselation(c);
    SelectHeightfieldLod(c);
    EXPECT_NE(Heightfields[c].currentLod, HEIGHTFIELD_NO_LEVEL);
    NextFrame();
    SelectHeightfieldLod(c);
    EXPECT_EQ(Heightfields[c].currentLod, 0);
}

TEST_F(Levels, TheCacheEvictsTheLevelsLeftLongestAcrossFrames)
{
    const int a = Field(0), b = Field(100);
    SetCamera(32, 32, -8);
    const uint32_t cost = TesselationEntryCost(Heightfields[a], 0);
    TesselationCacheBudget = cost + cost / 2;
    // Prepared in different frames: the second insertion evicts the first.
    NextFrame();
    SelectHeightfieldLod(a);
    NextFrame();
    SelectHeightfieldLod(b);
    EXPECT_EQ(Heightfields[a].cacheSlot, 0u);
    EXPECT_EQ(Heightfields[a].currentLod, HEIGHTFIELD_NO_LEVEL);
    EXPECT_EQ(Heightfields[b].currentLod, 0);
    EXPECT_EQ(TesselationCacheUsedBytes, cost);
    // Prepared in the same frame: both stay, above the budget; the freed slot is taken again.
    NextFrame();
    SelectHeightfieldLod(a);
    SelectHeightfieldLod(b);
    EXPECT_EQ(Heightfields[a].cacheSlot, 1u);
    EXPECT_EQ(TesselationCacheUsedBytes, 2 * cost);

    // Random frames over six heightfields and a small budget: the bytes are those of the cached
    // levels, and each cached heightfield sits in its slot.
    const int more[4] = {Field(300), Field(400), Field(500), Field(600)};
    const int fields[6] = {a, b, more[0], more[1], more[2], more[3]};
    std::mt19937 random(7);
    TesselationCacheBudget = 3 * cost;
    for (int frame = 0; frame < 200; ++frame)
    {
        NextFrame();
        SetCamera(float(random() % 800), 32, float(random() % 3000));
        for (int f : fields)
            if (random() % 3 == 0)
                SelectHeightfieldLod(f);
        ASSERT_EQ(TesselationCacheUsedBytes, CachedBytes()) << "frame " << frame;
    }
}
