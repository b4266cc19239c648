// Static shadow maps without OpenGL: the run-length decoding, the lightmap-to-map matrix, the slots of
// a primitive and the map as a resource.
#include "littest.hpp"

#include <kesto/kestomemory.hpp>

#include <algorithm>

using littest::LitTest;

namespace
{
// Puts the bytes into a block of the Kesto heap, because a shadow map keeps the pointer it is
// given and frees the block when it is removed. Asking for at least 1 byte avoids a request for
// none when the data is empty.
uint8_t* Copy(const std::vector<uint8_t>& data)
{
    auto* block = static_cast<uint8_t*>(KestoAlloc_dbg(std::max<size_t>(data.size(), 1), __FILE__, __LINE__));
    std::copy(data.begin(), data.end(), block);
    return block;
}
} // namespace

// A byte below 0x80 is one sample; from 0x80 up it is a run head whose low seven bits count copies
// of the next byte. Samples are written doubled, so 0x05 becomes 0x0A and 0x83 0x10 gives 0x20
// three times. Padding at the end of a row is stepped over, even inside a run.
TEST(ShadowMapRLE, DecodesLiteralsAndRunsIntoThePaddedRows)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
        int width, height, paddedWidth;
        std::vector<uint8_t> expected; // paddedWidth x height
    } const cases[] = {
        {"literals, rows padded to 8",
         {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E},
         5,
         2,
         8,
         {0x0A, 0x0C, 0x0E, 0x10, 0x12, 0, 0, 0, 0x14, 0x16, 0x18, 0x1A, 0x1C, 0, 0, 0}},
        {"a run of three", {0x83, 0x10}, 3, 1, 4, {0x20, 0x20, 0x20, 0}},
        {"a run of none takes its value byte", {0x80, 0x7F, 0x01, 0x02}, 2, 1, 2, {0x02, 0x04}},
        {"run values are doubled modulo 256", {0x82, 200}, 2, 1, 2, {144, 144}},
        {"a run across rows", {0x86, 0x01}, 3, 2, 4, {2, 2, 2, 0, 2, 2, 2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> dest(c.expected.size() + 8, 0);
        EXPECT_TRUE(DecodeShadowMapRLE(c.data.data(), uint32_t(c.data.size()), c.width, c.height,
                                       c.paddedWidth, dest.data()));
        EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + ptrdiff_t(c.expected.size())),
                  c.expected);
        EXPECT_EQ(std::vector<uint8_t>(dest.begin() + ptrdiff_t(c.expected.size()), dest.end()),
                  std::vector<uint8_t>(8, 0))
            << "nothing past the rows";
    }
}

TEST(ShadowMapRLE, SixtyFourSquareNeedsNoRowSkip)
{
    std::vector<uint8_t> data;
    // 127 is the longest run one head can give. The 4096 samples take 32 such runs, which make
    // 4064, and a last run of 32.
    for (int i = 0; i < 64 * 64 / 127; ++i)
        data.insert(data.end(), {uint8_t(128 + 127), uint8_t(i & 0x7F)});
    data.insert(data.end(), {uint8_t(128 + 64 * 64 % 127), 0x7F});
    std::vector<uint8_t> dest(64 * 64, 0);
    EXPECT_TRUE(DecodeShadowMapRLE(data.data(), uint32_t(data.size()), 64, 64, 64, dest.data()));
    EXPECT_EQ(dest[126], 0) << "first run";
    EXPECT_EQ(dest[127], 2) << "second run, no skip at the row end";
    EXPECT_EQ(dest[64 * 64 - 1], 254);
}

class ShadowMapDecodeFault : public testing::Test
{
protected:
    qtest::MessageCapture m_Capture;
};

// The image needs 2 x 2 = 4 samples. The cases give 5, a run of 16, 3, and a run head with the
// data ending right behind it.
TEST_F(ShadowMapDecodeFault, DataThatDoesNotGiveTheSamplesNeverWritesPastThemAndReportsIt)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
        const char* assertion;
    } const cases[] = {
        {"one sample over", {1, 2, 3, 4, 5}, "j<=iSampleCount"},
        {"a run past the end", {0x90, 0x11}, "j<=iSampleCount"},
        {"one sample short", {1, 2, 3}, "j==iSampleCount"},
        {"a run head without its value", {1, 2, 0x85}, "j==iSampleCount"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The first two cases expect the same assert text, as do the last two, so a message left
        // over would hide a missing one.
        m_Capture.Clear();
        // Two rows of two samples in rows of four bytes; the guard bytes behind must stay.
        std::vector<uint8_t> dest(8 + 16, 0xEE);
        std::fill(dest.begin(), dest.begin() + 8, 0);
        EXPECT_FALSE(DecodeShadowMapRLE(c.data.data(), uint32_t(c.data.size()), 2, 2, 4, dest.data()));
        EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, c.assertion)) << m_Capture.Dump();
        EXPECT_EQ(dest[2], 0) << "the padding stays";
        EXPECT_EQ(std::vector<uint8_t>(dest.begin() + 8, dest.end()), std::vector<uint8_t>(16, 0xEE));
        // The counting function must come to something other than four here too, so a caller can
        // refuse such data before decoding it.
        EXPECT_EQ(CountShadowMapRLESamples(c.data.data(), uint32_t(c.data.size())) == 4, false);
    }
}

TEST_F(LitTest, ShadowMapMatrixMapsPageCoordinatesOntoTheMap)
{
    // The arguments are light, page, data, data size, width, height, x and y. The single run of 64
    // fills the 8 x 8 map.
    StaticShadowMap* same = g_ShadowMapManager.CreateShadowMap(1, 1, Copy({0x80 + 64, 0}), 2, 8, 8, 0, 0);
    same->SetLightmapSize(8, 8);
    EXPECT_EQ(same->GetLightMapToShadowMap(), nullptr) << "as large as its page: the identity";

    // A 5 x 3 map at (16, 8) of a 64 x 32 page; padded 8 x 4.
    StaticShadowMap* map = g_ShadowMapManager.CreateShadowMap(2, 1, Copy({0x80 + 15, 0}), 2, 5, 3, 16, 8);
    EXPECT_EQ(map->m_iPaddedWidth, 8);
    EXPECT_EQ(map->m_iPaddedHeight, 4);
    map->SetLightmapSize(64, 32);
    ASSERT_NE(map->GetLightMapToShadowMap(), nullptr);
    const QelMatrix4x4_cl& m = *map->GetLightMapToShadowMap();
    // The scale is the page's size over the padded size, 64 / 8 and 32 / 4. Elements 12 and 13 are
    // the translation, minus the map's corner over the padded size: -16 / 8 and -8 / 4.
    EXPECT_EQ(m[0], 8.0f);
    EXPECT_EQ(m[5], 8.0f);
    EXPECT_EQ(m[10], 1.0f);
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_EQ(m[12], -2.0f);
    EXPECT_EQ(m[13], -2.0f);
    // Texel (17, 9) of the page is sample (1, 1) of the map.
    const float u = 17.0f / 64.0f, v = 9.0f / 32.0f;
    EXPECT_FLOAT_EQ(m[0] * u + m[12], 1.0f / 8.0f);
    EXPECT_FLOAT_EQ(m[5] * v + m[13], 1.0f / 4.0f);
    char text[32];
    // The text gives the real size, not the padded 8 x 4, and the return value is its length
    // without the closing zero.
    EXPECT_EQ(map->GetAdditionalOutputString(text, int(sizeof(text))), 7);
    EXPECT_STREQ(text, "dim:5x3");
}

TEST_F(LitTest, SlotsFindTheLowerSlotSkipAnEmptyOneAndRefuseAFullRecord)
{
    StaticShadowMap* a = g_ShadowMapManager.CreateShadowMap(1, 1, Copy({0x84, 0}), 2, 2, 2, 0, 0);
    StaticShadowMap* b = g_ShadowMapManager.CreateShadowMap(1, 1, Copy({0x84, 1}), 2, 2, 2, 0, 0);
    StaticShadowMap* c = g_ShadowMapManager.CreateShadowMap(2, 1, Copy({0x84, 2}), 2, 2, 2, 0, 0);
    PrimShadowMapInfo& info = PrimShadowMapInfos[1];
    ASSERT_TRUE(info.Allocate(2));
    EXPECT_TRUE(info.AddEntry(a));
    EXPECT_TRUE(info.AddEntry(b));
    EXPECT_EQ(GetPrimitiveShadowMap(1, 1), a) << "two maps of one light: the lower slot";
    EXPECT_EQ(a->GetRefCount(), 2) << "the manager's reference and the slot's";

    // The fixture's count of asserts that are meant to happen; it is raised ahead of each call
    // that should assert.
    m_iExpectedAsserts = 1;
    EXPECT_FALSE(info.AddEntry(c)) << "no empty slot";
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "0")) << m_Capture.Dump();
    EXPECT_EQ(GetPrimitiveShadowMap(1, 2), nullptr);

    // More slots announced than maps attached: the lookup reports the empty slot and looks on.
    PrimShadowMapInfo& other = PrimShadowMapInfos[2];
    ASSERT_TRUE(other.Allocate(3));
    // Slots 0 and 2 stay empty. The lookup asserts at slot 0 and finds c at slot 1, so slot 2 adds
    // no second assert.
    other.SetEntry(1, c);
    m_iExpectedAsserts += 1;
    EXPECT_EQ(GetPrimitiveShadowMap(2, 2), c);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "m_pEntryPtr[i]")) << m_Capture.Dump();

    info.Clear();
    EXPECT_EQ(info.m_iNumLights, 0);
    EXPECT_EQ(a->GetRefCount(), 1);
}

TEST_F(LitTest, MapKeepsItsDataWhileUnloadedAndFreesItWhenRemoved)
{
    const std::vector<uint8_t> data = {0x81, 3, 0x81, 4};
    StaticShadowMap* map = g_ShadowMapManager.CreateShadowMap(7, 3, Copy(data), 4, 1, 2, 0, 0);
    EXPECT_STREQ(map->GetFilename(), "Page3_Light07");
    EXPECT_EQ(map->GetMemSize(), 4);
    map->Unload();
    EXPECT_NE(map->m_pData, nullptr);
    EXPECT_EQ(map->m_iDataSize, 4u);
    // Nobody holds it: the purge removes it, which frees its data, and deletes it.
    EXPECT_EQ(g_ShadowMapManager.PurgeUnusedResources(), 1);
    // The purge has deleted the object and map dangles, so the check has to go by name.
    EXPECT_EQ(g_ShadowMapManager.GetResourceByName("Page3_Light07"), nullptr);
}

TEST_F(LitTest, ShadowCasterGeometryProjectsAwayFromTheLightAndTestsBoxesAgainstPlanes)
{
    LightSrcPos[1] = VVertex3f(0, 0, 0);
    LightSrcRange[1] = 100;
    float out[3];
    // With a range of 100, the point 10 away from the static light ends up 75 from it; the dynamic
    // light below puts its point at 90.
    ProjectPointAwayFromLight(10, 0, 0, 1, out);
    EXPECT_EQ(out[0], 75.0f);
    LightSrcDynamic[1] = 1;
    ProjectPointAwayFromLight(0, 0, -10, 1, out);
    EXPECT_FLOAT_EQ(out[2], -90.0f);
    LightSrcDynamic[1] = 0;

    const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    float plane[4];
    EXPECT_FALSE(PlaneFromThreePoints(a, b, b, plane)) << "no area";
    // (0, 1, 0) x (1, 0, 0) = (0, 0, -1): points that run counterclockwise seen from +z give a
    // normal toward -z.
    ASSERT_TRUE(PlaneFromThreePoints(a, b, c, plane));
    EXPECT_EQ(plane[2], -1.0f) << "(p2 - p0) x (p1 - p0)";

    EntityShadowFrustum record;
    // Box 1 is inside the record's box and in front of the plane. Box 2 ends at x = 50, exactly on
    // the plane, which is not in front. Box 3 is in front, so it takes the record's box, ending at
    // x = 200, to refuse it.
    record.m_Box = BBox_t{0, -100, -100, 200, 100, 100};
    record.m_iPlaneCount = 1;
    record.m_fPlanes[0][0] = 1.0f; // x > 50 is in front
    record.m_fPlanes[0][3] = -50.0f;
    PrimBox[1] = BBox_t{60, 0, 0, 70, 10, 10};
    PrimBox[2] = BBox_t{0, 0, 0, 50, 10, 10};
    PrimBox[3] = BBox_t{300, 0, 0, 310, 10, 10};
    EXPECT_TRUE(IsPrimitiveInEntityShadow(1, record));
    EXPECT_FALSE(IsPrimitiveInEntityShadow(2, record)) << "every corner at or behind the plane";
    EXPECT_FALSE(IsPrimitiveInEntityShadow(3, record)) << "outside the record's box";
    EXPECT_FALSE(IsPrimitiveInEntityShadow(9, record));
}
