// The old "KLIT" form, versions 3 and 4, from fixtures written byte by byte: pages and places, the
// lighting mode, both shadow blocks and the lights' lists; every inconsistency is fatal and names
// what it found.
#include "littest.hpp"

#include <renderer/qelcorerenderer.hpp>
#include <world/qelcoreworldfile.hpp>

#include <functional>

using littest::Bytes;
using littest::LitTest;

namespace
{
struct OldPrim
{
    int number;
    int x, y, width, height;
    // A consistent record has two floats for each vertex. Write puts eight words here instead for
    // patches and heightfields.
    std::vector<float> coords; // polygons: u, v per vertex
    int vertexCount;
};
struct OldPage
{
    int width = 64, height = 64;
    std::vector<OldPrim> prims;
    std::string name = "lm/page1.tga";
    bool terminated = true;
};
// The fixture before it becomes bytes. A test starts from GoodOld, changes a few fields and hands
// the result to Write, which checks nothing, so contradictory values reach the loader as they are.
struct OldFile
{
    int version = 4;
    int checksum = 0;
    int mode = 2;
    std::vector<OldPage> pages;
    // -1 stands for the real number of pages; zero or more is written as given, so the header can
    // promise 3 pages where 2 follow.
    int pageCount = -1;
    Bytes shadows;           // the shadow block
    bool shadowBlock = true; // its offset is given
    int shadowPresent = 1;   // version 3's present word
};

// Builds the file front to back and patches in the two offsets once their targets' positions are
// known. It reads PrimType to choose a primitive's layout, so the test world must be set up before
// the call.
std::vector<uint8_t> Write(const OldFile& f)
{
    Bytes b;
    b.Raw({'K', 'L', 'I', 'T'}).I32(f.version).I32(0);
    b.data.push_back(0);
    b.I32(f.checksum).I32(f.mode).I32(0).I32(0).I32(0);
    const size_t offsets = b.Size();
    // Four words from byte 33 on: the place of the pages, one left 0, the place of the shadow
    // block and the present word. The first becomes 49, the byte right behind these words.
    b.I32(0).I32(0).I32(0).I32(f.shadowPresent);
    b.PatchI32(offsets, int32_t(b.Size()));
    b.I32(f.pageCount >= 0 ? f.pageCount : int(f.pages.size()));
    for (const OldPage& page : f.pages)
    {
        b.I32(page.width).I32(page.height).I32(int(page.prims.size())).I32(0).I32(0);
        for (const OldPrim& p : page.prims)
        {
            b.I32(p.number).I32(0).I32(p.x).I32(p.y).I32(p.width).I32(p.height).I32(0);
            // Number 0 is tested first, so no type is looked up for it, and its record takes the
            // polygon form. Types of 128 and up get the eight words.
            const bool polygon = p.number == 0 || PrimType[p.number] < 128;
            if (polygon)
                for (float c : p.coords)
                    b.F32(c);
            else
                for (int i = 0; i < 8; ++i)
                    b.I32(i);
            b.I32(p.vertexCount).I32(0).I32(0);
        }
        std::vector<uint8_t> name(1024, 'x');
        if (page.terminated)
        {
            std::fill(name.begin(), name.end(), 0);
            std::copy(page.name.begin(), page.name.end(), name.begin());
        }
        b.Raw(name);
    }
    // Without a block this offset stays 0, which is how the loader learns that there is none.
    if (f.shadowBlock)
        b.PatchI32(offsets + 8, int32_t(b.Size()));
    b.Raw(f.shadows.data);
    return b.data;
}

// Page 0 (64 x 64): the quad at (8, 16) 4 x 2, the patch at (32, 0) 16 x 8, the heightfield at (0, 32)
// 9 x 5; page 1 (128 x 64): the triangle list.
OldFile GoodOld(int version)
{
    OldFile f;
    f.version = version;
    OldPage zero;
    zero.prims.push_back({1, 8, 16, 4, 2, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, 4});
    zero.prims.push_back({3, 32, 0, 16, 8, {}, 0});
    zero.prims.push_back({4, 0, 32, 9, 5, {}, 0});
    OldPage one;
    one.width = 128;
    one.name = "lm/page2.tga";
    one.prims.push_back({2, 0, 0, 3, 3, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f}, 3});
    f.pages = {zero, one};
    return f;
}

// A run head of 0x80 + 8 and its value 0x10: eight equal samples in two bytes, as many as the
// quad's 4 x 2 rectangle needs.
const std::vector<uint8_t> kEightSamples = {0x88, 0x10};

// Version 4: slots 2 on the quad and 1 on the triangle list; light 1's map on the quad (page 0),
// light 2's on both (page 1, 3 x 3).
Bytes ShadowBlockV4()
{
    Bytes b;
    b.I32(1).I32(0).I32(0);
    // Pairs of primitive and slot count, ended by a primitive number 0. With the 12 bytes before
    // them, these 20 bytes put the first map at byte 32.
    b.I32(1).I32(2).I32(2).I32(1).I32(0);
    // The fourth word is the page and the fifth the light; then come x, y, width and height in 16
    // bits each, the data size and the data. Within the block the page is at byte 44 and the first
    // data byte at 64.
    b.I32(1).I32(1).I32(0).I32(0).I32(1).I16(8).I16(16).I16(4).I16(2).I32(2).Raw(kEightSamples);
    b.I32(1).I32(1).I32(0).I32(0);
    b.I32(1).I32(1).I32(0).I32(1).I32(2).I16(0).I16(0).I16(3).I16(3).I32(2).Raw({0x89, 0x20});
    b.I32(2).I32(1).I32(2).I32(0).I32(0);
    // A 0 where another map's leading 1 would stand ends the maps.
    b.I32(0);
    return b;
}

// Version 3: the quad has maps of lights 1 and 2, each of its rectangle.
Bytes ShadowBlockV3()
{
    Bytes b;
    b.I32(1).I32(0).I32(0).I32(0);
    b.I32(1).I32(2);
    // Light, data size, a zero, the data and another zero. The record holds neither rectangle nor
    // page, so the loader has to take both from the primitive.
    b.I32(1).I32(2).I32(0).Raw(kEightSamples).I32(0);
    b.I32(2).I32(2).I32(0).Raw({0x88, 0x30}).I32(0);
    return b;
}
} // namespace

// The numbers checked here follow the test world: primitives 1 to 4 are the quad, the triangle
// list, the patch and the heightfield, and the last two are entry 1 of their own arrays.
TEST_F(LitTest, OldVersion4PlacesPrimitivesAppliesTheModeAndReadsItsShadowBlock)
{
    OldFile f = GoodOld(4);
    f.shadows = ShadowBlockV4();
    ASSERT_TRUE(Load(Write(f))) << m_Capture.Dump();
    EXPECT_EQ(Fatals() + Warnings(), 0) << m_Capture.Dump();
    EXPECT_EQ(LightMapPageCounter, 2u);
    EXPECT_EQ(LightMapPageTableSize, 3u) << "pages 0 and 1, the last entry is no page";
    EXPECT_EQ(LightMapPages[1].m_iWidth, 128);
    EXPECT_NE(LightMapPages[0].m_spTexture.Get(), nullptr);
    EXPECT_EQ(PrimLightmapPage[2], 1);
    EXPECT_EQ(VertexRefLightmapU[5], 0.7f);
    EXPECT_EQ(VertexRefLightmapV[9], 0.4f);
    // Patch: the rectangle over the page; heightfield: (size - 1) over the page per grid sample.
    EXPECT_EQ(BezierPatches[1].m_fLightmapScaleU, 16.0f / 64.0f);
    EXPECT_EQ(BezierPatches[1].m_fLightmapScaleV, 8.0f / 64.0f);
    EXPECT_EQ(BezierPatches[1].m_fLightmapOffsetU, 32.0f / 64.0f);
    EXPECT_EQ(BezierPatches[1].m_fLightmapOffsetV, 0.0f);
    EXPECT_FLOAT_EQ(Heightfields[1].m_fLightmapScaleU, 8.0f / 64.0f / 8.0f);
    EXPECT_FLOAT_EQ(Heightfields[1].m_fLightmapScaleV, 4.0f / 64.0f / 4.0f);
    EXPECT_EQ(Heightfields[1].m_fLightmapOffsetV, 0.5f);
    EXPECT_EQ(g_RendererCore.iActiveLightingMode, 6) << "mode 2 from the header: modulate x 2";

    StaticShadowMap* one = GetPrimitiveShadowMap(1, 1);
    StaticShadowMap* two = GetPrimitiveShadowMap(1, 2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(GetPrimitiveShadowMap(2, 2), two);
    EXPECT_STREQ(two->GetFilename(), "Page1_Light02");
    ASSERT_NE(one->GetLightMapToShadowMap(), nullptr);
    EXPECT_EQ((*one->GetLightMapToShadowMap())[0], 64.0f / 4.0f) << "the size of page 0";
    // The scale is the page's width over the padded width of the map. This map is 3 samples wide
    // and padded to 4, hence 128 / 4.
    EXPECT_EQ((*two->GetLightMapToShadowMap())[0], 128.0f / 4.0f) << "the size of page 1";
    ASSERT_NE(LightSrcAffectedPrimitives[2], nullptr);
    EXPECT_EQ((std::vector<uint32_t>(LightSrcAffectedPrimitives[2], LightSrcAffectedPrimitives[2] + 3)),
              (std::vector<uint32_t>{2, 1, 2}));
    EXPECT_EQ(LightSrcAffectedPrimitives[1][0], 1u);
}

// An oversized map is not fatal: the loader drops it, reads on behind its data and keeps light 2's
// map. 16385 is one over the limit and still fits a signed 16-bit width.
TEST_F(LitTest, AnOldShadowMapOfMoreThan16384SamplesOnASideIsLeftOutWithAWarning)
{
    // Version 4 as ShadowBlockV4, light 1's map on the quad 16385 x 1 samples.
    const std::vector<uint8_t> wide = litbuild::EncodeShadowMapRLE(std::vector<uint8_t>(16385, 0));
    Bytes b;
    b.I32(1).I32(0).I32(0);
    b.I32(1).I32(2).I32(2).I32(1).I32(0);
    b.I32(1).I32(1).I32(0).I32(0).I32(1).I16(8).I16(16).I16(16385).I16(1).I32(int32_t(wide.size())).Raw(wide);
    b.I32(1).I32(1).I32(0).I32(0);
    b.I32(1).I32(1).I32(0).I32(1).I32(2).I16(0).I16(0).I16(3).I16(3).I32(2).Raw({0x89, 0x20});
    b.I32(2).I32(1).I32(2).I32(0).I32(0);
    b.I32(0);
    OldFile f = GoodOld(4);
    f.shadows = b;
    ASSERT_TRUE(Load(Write(f))) << m_Capture.Dump();
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
    EXPECT_EQ(Warnings(), 1) << m_Capture.Dump();
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "the shadowmap of light 1 on page 0 is 16385 x 1 samples"));
    EXPECT_EQ(GetPrimitiveShadowMap(1, 1), nullptr);
    EXPECT_NE(GetPrimitiveShadowMap(1, 2), nullptr);
    // The quad announced 2 slots. If the count stayed 2, a lookup could meet the empty slot, which
    // GetPrimitiveShadowMap reports with an assert.
    EXPECT_EQ(PrimShadowMapInfos[1].m_iNumLights, 1) << "the slot of the map left out goes";
}

TEST_F(LitTest, OldVersion3WithoutShadowBlockHasNoMapsAndAppliesModeOne)
{
    g_RendererCore.iActiveLightingMode = 7;
    OldFile f = GoodOld(3);
    // The present word is still 1 here, so the offset of 0 alone must be enough to skip the block.
    f.shadowBlock = false;
    f.mode = 4;
    ASSERT_TRUE(Load(Write(f))) << m_Capture.Dump();
    EXPECT_EQ(Warnings(), 0) << m_Capture.Dump();
    EXPECT_EQ(g_RendererCore.iActiveLightingMode, 3) << "version 3 always modulates";
    EXPECT_EQ(GetPrimitiveShadowMap(1, 1), nullptr);
    EXPECT_EQ(LightSrcAffectedPrimitives[1], nullptr);
    EXPECT_EQ(LightSrcAffectedPrimitives[2], nullptr);
}

TEST_F(LitTest, OldVersion3ShadowBlockWarnsAndFillsTheListsFromTheMaps)
{
    OldFile f = GoodOld(3);
    f.shadows = ShadowBlockV3();
    ASSERT_TRUE(Load(Write(f))) << m_Capture.Dump();
    EXPECT_EQ(Warnings(), 1);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning,
                                   "Lit file uses old version for shadowmaps. Re-lighting the "
                                   "map might improve quality."));
    StaticShadowMap* map = GetPrimitiveShadowMap(1, 2);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(PrimShadowMapInfos[1].m_iNumLights, 2);
    EXPECT_EQ(map->m_iX, 8);
    EXPECT_EQ(map->m_iY, 16);
    EXPECT_EQ(map->m_iWidth, 4);
    EXPECT_EQ(map->m_iHeight, 2);
    EXPECT_STREQ(map->GetFilename(), "Page0_Light02");
    // The version 3 block stores no lists. Each of its two maps sits on the quad alone, so both
    // lights get the count 1 followed by primitive 1.
    for (int light = 1; light <= 2; ++light)
    {
        ASSERT_NE(LightSrcAffectedPrimitives[light], nullptr) << light;
        EXPECT_EQ(LightSrcAffectedPrimitives[light][0], 1u);
        EXPECT_EQ(LightSrcAffectedPrimitives[light][1], 1u);
    }
}

TEST_F(LitTest, OldPrimitiveNumberZeroIsAcceptedAndPlacesNothing)
{
    OldFile f = GoodOld(4);
    f.pages[0].prims.push_back({0, 1, 2, 3, 4, {}, 0});
    f.shadows.I32(0);
    EXPECT_TRUE(Load(Write(f))) << m_Capture.Dump();
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(LitTest, OldFormInconsistenciesAreFatal)
{
    // Each case damages a good version 4 file and gives a part of the one fatal message expected.
    // The change runs last, so it may replace the checksum or the whole shadow block.
    struct Case
    {
        const char* what;
        std::function<void(OldFile&)> change;
        const char* message;
    };
    // In "cut short" the header promises a third page, but only the 140 bytes of the shadow block
    // remain, fewer than the 20 + 1024 of a page without primitives.
    const Case cases[] = {
        {"version 5", [](OldFile& f) { f.version = 5; },
         "LIT file maps/t.lit has incompatible version information. Please re-light the map!"},
        {"checksum", [](OldFile& f) { f.checksum = 8; },
         "K3D and LIT files have different checksums. Please re-light the map!"},
        {"page 63 wide", [](OldFile& f) { f.pages[0].width = 63; }, "LightMap Page Size can\xB4t be smaller"},
        {"page 2049 high", [](OldFile& f) { f.pages[1].height = 2049; },
         "LightMap Page Size can\xB4t be larger"},
        {"primitive 6", [](OldFile& f) { f.pages[1].prims[0].number = 6; },
         "Lit file corrupted or out of date.\n\nPage 1, Primitive 0\n,Index 6 but max index is 5"},
        {"vertex count", [](OldFile& f) { f.pages[0].prims[0].vertexCount = 3; },
         "Page 0, Primitive 0\n,Expected 4 vertices in primitive but found 3"},
        {"triangle list on no page",
         [](OldFile& f)
         {
             // The good block has a map on the page removed here, so it gives way to an empty one;
             // the missing lightmap is then the only fault.
             f.pages.pop_back();
             f.shadows = Bytes();
             f.shadows.I32(0);
         },
         "Could not find lightmap for primitive 2!"},
        {"page name without its end", [](OldFile& f) { f.pages[1].terminated = false; },
         "does not end within 1024 bytes"},
        {"1024 pages", [](OldFile& f) { f.pageCount = 1024; }, "1024 lightmap pages"},
        {"cut short", [](OldFile& f) { f.pageCount = 3; }, "maps/t.lit is truncated"},
        {"a list longer than the world",
         [](OldFile& f)
         {
             Bytes b;
             b.I32(1).I32(0).I32(0).I32(1).I32(1).I32(0);
             b.I32(1)
                 .I32(1)
                 .I32(0)
                 .I32(0)
                 .I32(1)
                 .I16(8)
                 .I16(16)
                 .I16(4)
                 .I16(2)
                 .I32(2)
                 .Raw(kEightSamples)
                 .I32(7);
             // The entries are valid primitive numbers, so it is the count of 7 that must be
             // refused.
             for (int i = 0; i < 7; ++i)
                 b.I32(1);
             b.I32(0).I32(0).I32(0);
             f.shadows = b;
         },
         "a shadowmap lists 7 primitives"},
        {"a map on primitive 9",
         [](OldFile& f)
         {
             f.shadows = ShadowBlockV4();
             // Counted from the end: 4 bytes for the closing 0, 8 for the two zeros behind the
             // list and 4 for its last primitive, where 9 replaces 2.
             f.shadows.PatchI32(f.shadows.Size() - 4 - 8 - 4, 9);
         },
         "names an invalid primitive"},
        {"a map on page 2",
         [](OldFile& f)
         {
             f.shadows = ShadowBlockV4();
             f.shadows.PatchI32(12 + 20 + 12, 2);
         },
         "invalid page reference"},
        {"a map of more samples",
         [](OldFile& f)
         {
             f.shadows = ShadowBlockV4();
             // The data size is 28 bytes into the map and takes 4 itself, which leads to the run
             // head. 0x89 gives nine samples where 4 x 2 needs eight.
             f.shadows.data[12 + 20 + 28 + 4] = 0x89;
         },
         "shadowmap data does not give width x height samples"},
        {"version 3: a map of light 4",
         [](OldFile& f)
         {
             f.version = 3;
             f.shadows = ShadowBlockV3();
             // Behind 16 lead bytes come the primitive at 16, its number of maps at 20, then the
             // first map's light at 24 and data size at 28. The two cases below patch the same
             // layout.
             f.shadows.PatchI32(24, 4);
         },
         "invalid light reference"},
        {"version 3: data past the file",
         [](OldFile& f)
         {
             f.version = 3;
             f.shadows = ShadowBlockV3();
             f.shadows.PatchI32(28, 4000);
         },
         "4000 shadowmap bytes do not fit the file"},
        {"version 3: a map of primitive 7",
         [](OldFile& f)
         {
             f.version = 3;
             f.shadows = ShadowBlockV3();
             f.shadows.PatchI32(16, 7);
         },
         "shadowmap of primitive 7"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh world and an empty capture. googletest calls SetUp before the
        // body and TearDown after it, so tearing down first keeps the calls paired.
        TearDown();
        SetUp();
        // World and file both get 7, so the checksums are really compared; a world checksum of 0
        // would accept any file.
        g_WorldLoad.m_iLightChecksum = 7;
        OldFile f = GoodOld(4);
        f.checksum = 7;
        f.shadows = ShadowBlockV4();
        c.change(f);
        m_iExpectedAsserts = 0;
        EXPECT_FALSE(Load(Write(f)));
        EXPECT_EQ(Fatals(), 1) << m_Capture.Dump();
        EXPECT_TRUE(Fatal(c.message)) << m_Capture.Dump();
        // The checksum is global and goes back to 0 for later tests. The EXPECT macros above do
        // not leave the loop, so a failed case still gets here.
        g_WorldLoad.m_iLightChecksum = 0;
    }
}

TEST_F(LitTest, AWorldWithoutChecksumTakesAnyOldChecksum)
{
    OldFile f = GoodOld(4);
    f.checksum = 12345;
    f.shadows = ShadowBlockV4();
    EXPECT_TRUE(Load(Write(f))) << m_Capture.Dump();
}
