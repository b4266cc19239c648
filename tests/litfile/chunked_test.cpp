// The chunked form: a good file fills pages, coordinates, patch and heightfield places, slots, lists
// and shadow maps; damaged files end in the file's error naming it, and a bad reference writes nothing.
#include "littest.hpp"

#include <engine/qelapiworld.hpp>

#include <functional>
#include <string>

using littest::LitTest;

namespace
{
// Takes a by value so that it can grow and be handed back. b has to hold at least kHeaderSize
// bytes, or the start of the copied range would lie past its end.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    // The second file's chunks, without its container header.
    a.insert(a.end(), b.begin() + VChunkFile::kHeaderSize, b.end());
    return a;
}
} // namespace

TEST_F(LitTest, ChunkedFileFillsPagesCoordinatesPlacesSlotsListsAndMaps)
{
    ASSERT_TRUE(Load(litbuild::WriteLitFile(GoodFile()))) << m_Capture.Dump();
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
    EXPECT_EQ(Warnings(), 0) << m_Capture.Dump();
    ASSERT_NE(LightMapPages, nullptr);
    EXPECT_EQ(LightMapPageTableSize, 3u) << "entry 0 is no page";
    EXPECT_EQ(LightMapPageCounter, 0u) << "the chunked form leaves the old form's counter alone";
    EXPECT_EQ(LightMapPages[1].m_iWidth, 64);
    EXPECT_EQ(LightMapPages[2].m_iWidth, 128);
    ASSERT_NE(LightMapPages[1].m_spTexture.Get(), nullptr);
    EXPECT_EQ(LightMapPages[1].m_spTexture.Get(), LightMapPages[1].m_spMaps[0].Get());
    EXPECT_EQ(LightMapPages[0].m_spTexture.Get(), nullptr);

    // The page lists primitives 1 to 4. Primitive 5 is not in the file and stays at page number 0,
    // whose entry has no texture, so the texture lookup for it gives null.
    for (int p = 1; p <= 4; ++p)
        EXPECT_EQ(PrimLightmapPage[p], 1) << p;
    EXPECT_EQ(PrimLightmapPage[5], 0);
    EXPECT_EQ(Quelta::World.GetPrimtiveLightmapTexture(1), LightMapPages[1].m_spTexture.Get());
    EXPECT_EQ(Quelta::World.GetPrimtiveLightmapTexture(5), nullptr);
    // Coordinates in vertex order behind each run's count.
    const float quad[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    // The quad's run starts at vertex reference 1, which holds the count 4, so its corners are
    // references 2 to 5. The file stores u and v in turn: corner 1 takes quad[2] and quad[3].
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(VertexRefLightmapU[2 + i], quad[2 * i]) << i;
        EXPECT_EQ(VertexRefLightmapV[2 + i], quad[2 * i + 1]) << i;
    }
    // The triangle list starts at reference 6 with its count 3, so reference 9 is its last corner
    // and gets the third pair of the file, 0.5 and 0.4.
    EXPECT_EQ(VertexRefLightmapU[9], 0.5f);
    EXPECT_EQ(VertexRefLightmapV[9], 0.4f);
    EXPECT_EQ(VertexRefLightmapU[11], -1.0f) << "the unlit triangle keeps its values";
    // Offset u, offset v, scale u, scale v; the heightfield's scales per grid sample (8 x 4).
    EXPECT_EQ(BezierPatches[1].m_fLightmapOffsetU, 0.25f);
    EXPECT_EQ(BezierPatches[1].m_fLightmapOffsetV, 0.5f);
    EXPECT_EQ(BezierPatches[1].m_fLightmapScaleU, 0.125f);
    EXPECT_EQ(BezierPatches[1].m_fLightmapScaleV, 0.0625f);
    EXPECT_EQ(Heightfields[1].m_fLightmapOffsetU, 0.5f);
    EXPECT_EQ(Heightfields[1].m_fLightmapOffsetV, 0.25f);
    // The file's 0.8 and 0.4 span the whole grid. Divided by 8 and 4 samples both give 0.1,
    // compared with a tolerance because of the division's rounding.
    EXPECT_FLOAT_EQ(Heightfields[1].m_fLightmapScaleU, 0.8f / 8.0f);
    EXPECT_FLOAT_EQ(Heightfields[1].m_fLightmapScaleV, 0.4f / 4.0f);

    ASSERT_NE(LightSrcAffectedPrimitives[1], nullptr);
    // The first element of a list is its length, the primitive numbers follow: 2, then 1 and 2. A
    // light without a list in the file, such as light 2, has a null pointer instead.
    EXPECT_EQ((std::vector<uint32_t>(LightSrcAffectedPrimitives[1], LightSrcAffectedPrimitives[1] + 3)),
              (std::vector<uint32_t>{2, 1, 2}));
    EXPECT_EQ(LightSrcAffectedPrimitives[2], nullptr);

    ASSERT_EQ(PrimShadowMapInfos[1].m_iNumLights, 2);
    // The arguments are the primitive, then the light. Light 1's map lists primitive 1 alone,
    // light 2's map lists primitives 1 and 2, which is why (2, 2) finds a map and (2, 1) does not.
    StaticShadowMap* one = GetPrimitiveShadowMap(1, 1);
    StaticShadowMap* two = GetPrimitiveShadowMap(1, 2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(GetPrimitiveShadowMap(2, 2), two) << "one map shared by the primitives it lists";
    EXPECT_EQ(GetPrimitiveShadowMap(2, 1), nullptr);
    EXPECT_STREQ(one->GetFilename(), "Page1_Light01");
    EXPECT_TRUE(one->IsResourceFlagSet(512));
    // Loading the file keeps just the compressed samples. The texture is made at the first use, so
    // until then the memory size is that of the data alone.
    EXPECT_FALSE(one->IsLoaded());
    EXPECT_EQ(one->GetMemSize(), int64_t(one->m_iDataSize));
    EXPECT_EQ(one->m_iX, 8);
    EXPECT_EQ(one->m_iY, 16);
    ASSERT_NE(one->GetLightMapToShadowMap(), nullptr) << "the page is larger than the map";
    // The first matrix element scales u from the page to the map: 64 page texels over a map 4
    // samples wide give 16.
    EXPECT_EQ((*one->GetLightMapToShadowMap())[0], 64.0f / 4.0f);
}

TEST_F(LitTest, AShadowMapOfMoreThan16384SamplesOnASideIsLeftOutWithAWarning)
{
    struct Case
    {
        int width, height;
        bool kept;
    };
    // One sample past the limit on each side in turn, then exactly the limit, which is still
    // accepted.
    const Case cases[] = {{16385, 1, false}, {1, 16385, false}, {16384, 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // The fixture has already been set up once when the test body starts. Restarting it for
        // each case empties the tables and the captured messages, so the warning count below
        // belongs to this case alone.
        TearDown();
        SetUp();
        litbuild::LitFile file = GoodFile();
        litbuild::LitShadowMap& big = file.shadowMaps[1]; // light 2 on primitives 1 and 2
        big.width = c.width;
        big.height = c.height;
        // The data must decode to exactly width x height samples. Otherwise the load would end in
        // the error for a wrong sample count and the size limit would not be what is tested.
        big.data = litbuild::EncodeShadowMapRLE(std::vector<uint8_t>(size_t(c.width) * size_t(c.height), 0));
        ASSERT_TRUE(Load(litbuild::WriteLitFile(file))) << m_Capture.Dump();
        EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
        // An oversized map costs a warning and not the file: the load still returns true and the
        // rest of the lighting is kept.
        EXPECT_EQ(Warnings(), c.kept ? 0 : 1) << m_Capture.Dump();
        StaticShadowMap* map = GetPrimitiveShadowMap(2, 2);
        if (c.kept)
        {
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(map->m_iPaddedWidth, 16384);
            continue;
        }
        EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "the shadowmap of light 2 on page 1 is"));
        EXPECT_EQ(map, nullptr);
        EXPECT_EQ(GetPrimitiveShadowMap(1, 2), nullptr);
        // The other light's map keeps its slot; the slot of the map left out goes.
        EXPECT_NE(GetPrimitiveShadowMap(1, 1), nullptr);
        // The file gives primitive 1 two slots and primitive 2 one. Without light 2's map the
        // counts shrink to 1 and 0, so no empty slot stays behind.
        EXPECT_EQ(PrimShadowMapInfos[1].m_iNumLights, 1);
        EXPECT_EQ(PrimShadowMapInfos[2].m_iNumLights, 0);
    }
}

TEST_F(LitTest, MissingFileGivesTheDummyPageAndNoMessage)
{
    Quelta::Renderer.SetDefaultLightmapColor(VColorRef(255, 0, 255));
    // With an empty vector the fixture's Open returns a null stream, which stands for a world that
    // has no lighting file. Load reports false, but this is not treated as an error.
    EXPECT_FALSE(Load({}));
    EXPECT_EQ(m_Capture.Count(qtest::kWarning) + Fatals(), 0) << m_Capture.Dump();
    ASSERT_NE(LightMapPages, nullptr);
    // Here entry 0 is the dummy page itself and the only entry, whereas after a good file entry 0
    // is an empty place before the real pages.
    EXPECT_EQ(LightMapPageTableSize, 1u);
    ASSERT_NE(LightMapPages[0].m_spTexture.Get(), nullptr);
    EXPECT_EQ(LightMapPages[0].m_pPixels, nullptr) << "the pixel block went after the upload";
    // Lightmapped polygons (modes 4 and 2), the patch and the heightfield are on page 0; the unlit one
    // is too, by its zero page number, but without a reason.
    for (int p = 1; p <= 4; ++p)
        EXPECT_EQ(PrimLightmapPage[p], 0) << p;
    EXPECT_EQ(VertexRefLightmapU[2], -1.0f) << "the dummy page writes no polygon coordinates";
    EXPECT_EQ(BezierPatches[1].m_fLightmapScaleU, 0.0625f);
    EXPECT_EQ(BezierPatches[1].m_fLightmapOffsetU, 0.0f);
    // As with a page from a file, the extent is divided by the grid's samples: 15/256 over 8
    // samples is about 0.0073 in u, over 4 samples about 0.0146 in v.
    EXPECT_FLOAT_EQ(Heightfields[1].m_fLightmapScaleU, 15.0f / 256.0f / 8.0f);
    EXPECT_FLOAT_EQ(Heightfields[1].m_fLightmapScaleV, 15.0f / 256.0f / 4.0f);
    EXPECT_EQ(Quelta::World.GetPrimtiveLightmapTexture(1), LightMapPages[0].m_spTexture.Get());
}

TEST_F(LitTest, AWorldWithoutLightmappedPrimitivesGetsAnEmptyDummyEntry)
{
    // Both fields have to be cleared. The quad and the triangle list count as lightmapped by
    // PrimLit, while the patch and the heightfield have PrimLit 0 already and are known by their
    // type.
    for (int p = 1; p <= 5; ++p)
    {
        PrimLit[p] = 0;
        PrimType[p] = 0;
    }
    EXPECT_FALSE(Load({}));
    ASSERT_NE(LightMapPages, nullptr);
    EXPECT_EQ(LightMapPages[0].m_spTexture.Get(), nullptr);
    EXPECT_EQ(LightMapPages[0].m_pPixels, nullptr);
}

TEST_F(LitTest, DamagedChunkedFilesEndInTheFilesErrorAndWriteNothingForABadReference)
{
    using File = litbuild::LitFile;
    struct Case
    {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        const char* message;
    };
    // Wraps one change to the good file as a function that builds the bytes when its case runs.
    // The inner lambda copies change, because the parameter is gone once with has returned.
    auto with = [](std::function<void(File&)> change)
    {
        return [change]()
        {
            File file = LitTest::GoodFile();
            change(file);
            return litbuild::WriteLitFile(file);
        };
    };
    // The world has 5 primitives and 3 lights and the good file has 2 pages, so the references
    // below are mostly the nearest numbers outside those ranges. Each message is a part of the
    // expected error text.
    const Case cases[] = {
        {"version 6", with([](File& f) { f.version = 6; }), "Unsupported lit file version number"},
        {"page primitive 0", with([](File& f) { f.pages[0].primitives[0].primitive = 0; }),
         "Invalid Primitive reference"},
        {"page primitive past the world", with([](File& f) { f.pages[0].primitives[0].primitive = 6; }),
         "Invalid Primitive reference"},
        {"patch with three values", with([](File& f) { f.pages[0].primitives[2].vertexCount = 3; }),
         "Unexpected number of primitive vertices"},
        {"quad with three vertices", with([](File& f) { f.pages[0].primitives[0].vertexCount = 3; }),
         "Unexpected number of primitive vertices"},
        {"end marker", with([](File& f) { f.shadowMaps[1].endMarker = 0xABCD1235u; }),
         "Invalid data after compressed shadowmaps"},
        {"PAGE before HEAD", with([](File& f) { f.writeHead = false; }), "PAGE chunk before the HEAD chunk"},
        {"more pages than announced", with([](File& f) { f.pageCount = 1; }),
         "More PAGE chunks than the HEAD chunk announced"},
        {"page count 1024", with([](File& f) { f.pageCount = 1024; }), "Invalid number of lightmap pages"},
        {"map count 2",
         with(
             [](File& f) {
                 f.pages[1].maps.push_back({64, 64, "lm/page1.tga"});
             }),
         "Invalid number of maps in a page"},
        {"second HEAD",
         []()
         {
             // A LitFile without changes supplies the first HEAD chunk. The good file's own HEAD,
             // joined behind it, is then the second.
             File head;
             return Concat(litbuild::WriteLitFile(head), litbuild::WriteLitFile(LitTest::GoodFile()));
         },
         "Second HEAD chunk"},
        {"shadow map on page 3", with([](File& f) { f.shadowMaps[1].page = 3; }), "Invalid page reference"},
        {"shadow map of light 4", with([](File& f) { f.shadowMaps[1].light = 4; }),
         "Invalid light reference"},
        {"shadow map on primitive 6",
         with(
             [](File& f) {
                 // The valid primitive comes first on purpose: a loader that entered the map while
                 // still reading the numbers would already have filled primitive 2's slot, which
                 // the check after the load would find.
                 f.shadowMaps[1].primitives = {2, 6};
             }),
         "Invalid Primitive reference"},
        {"shadow map of width 0", with([](File& f) { f.shadowMaps[1].width = 0; }), "Invalid shadowmap size"},
        {"shadow map one sample short",
         with(
             [](File& f) {
                 // A map of 4 x 2 needs 8 samples and this encodes 7. The next two cases append a
                 // ninth sample and give a run head for 8 samples without the value byte that has
                 // to follow it.
                 f.shadowMaps[1].data = litbuild::EncodeShadowMapRLE({0, 2, 4, 6, 8, 10, 12});
             }),
         "Shadowmap data does not give width x height samples"},
        {"shadow map one sample over", with([](File& f) { f.shadowMaps[1].data.push_back(5); }),
         "Shadowmap data does not give width x height samples"},
        {"shadow map run head without value", with([](File& f) { f.shadowMaps[1].data = {0x88}; }),
         "Shadowmap data does not give width x height samples"},
        {"list of light 4",
         with(
             [](File& f) {
                 f.lights.push_back({4, {1}});
             }),
         "Invalid light reference"},
        {"list of the dynamic light 3",
         with(
             [](File& f) {
                 // Light 3 does exist, but it is dynamic, and a primitive list is accepted for
                 // static lights only.
                 f.lights.push_back({3, {1}});
             }),
         "Invalid light reference"},
        {"list naming primitive 9", with([](File& f) { f.lights[0].primitives = {9}; }),
         "Invalid Primitive reference"},
        {"slots of primitive 9",
         with(
             [](File& f) {
                 // Number 9 is past the world's 5 primitives but still within the spare records of
                 // the tables, so the check has to go by the world's count and not by the table
                 // size.
                 f.slots.push_back({9, 1});
             }),
         "Invalid Primitive reference"},
        {"slots past the chunk", with([](File& f) { f.slots[0].count = -5; }), "Count larger than the chunk"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A clean world for every case.
        TearDown();
        SetUp();
        EXPECT_FALSE(Load(c.bytes()));
        // Exactly one fatal message: the load stops at the first error and does not report further
        // ones.
        EXPECT_EQ(Fatals(), 1) << m_Capture.Dump();
        EXPECT_TRUE(Fatal("Error loading lit file 'maps/t.lit' :\n")) << m_Capture.Dump();
        EXPECT_TRUE(Fatal(c.message)) << m_Capture.Dump();
        // What the bad chunk named stayed as it was.
        const PrimShadowMapInfo& slots = PrimShadowMapInfos[2];
        // Of the good file's maps only light 2's names primitive 2, so a null entry shows that
        // this map was not entered. If the load ended before slots were given out, there is
        // nothing to look at.
        for (int i = 0; i < slots.m_iNumLights; ++i)
            EXPECT_EQ(slots.m_pEntryPtr[i].Get(), nullptr);
        EXPECT_EQ(LightSrcAffectedPrimitives[3], nullptr);
        EXPECT_EQ(LightSrcAffectedPrimitives[4], nullptr);
    }
}

TEST_F(LitTest, ChunkedVersion5IsAcceptedAndAFileThatIsNeitherFormIsNotAValidLitFile)
{
    litbuild::LitFile file = GoodFile();
    file.version = 5;
    EXPECT_TRUE(Load(litbuild::WriteLitFile(file)));
    TearDown();
    SetUp();
    // The first bytes match neither form, so the message is a different one from that of a chunked
    // file with damaged content.
    EXPECT_FALSE(Load({'N', 'O', 'P', 'E', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Fatals(), 1);
    EXPECT_TRUE(Fatal("maps/t.lit is not a valid LIT file!")) << m_Capture.Dump();
}
