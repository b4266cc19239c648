// The core's start and stop, processor detection, the sine and cosine tables and the world
// tables' allocation.
#include "worldtest.hpp"

#include <engine/qelapisystem.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <math/qelcoresincos.hpp>
#include <services/qelcorecpu.hpp>
#include <services/qelcoreframestate.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <cmath>
#include <cstring>
#include <string>

using namespace worldtest;

TEST_F(WorldTest, StartAndStopRunOncePerState)
{
    // The core is stopped first, whatever state the fixture left it in, so that the InitCore below
    // is a real start and its messages begin at index 0.
    Quelta::Main.DeInit();
    m_Capture.Clear();
    EXPECT_TRUE(Quelta::Main.InitCore());
    // The three lines after this index the message list directly, so a shorter list has to end the
    // test here.
    ASSERT_GE(m_Capture.Messages().size(), 3u);
    EXPECT_EQ(m_Capture.Messages()[0].text, "Initializing Quelta Graphics Engine");
    EXPECT_EQ(m_Capture.Messages()[1].text, "Detecting CPU type and features");
    // rfind with position 0 can only match at the very start, which makes this a prefix test. The
    // rest of the line depends on the processor that runs the test.
    EXPECT_EQ(m_Capture.Messages()[2].text.rfind("CPU:", 0), 0u) << Dump();
    EXPECT_NE(LODKILL, nullptr);

    m_Capture.Clear();
    // Starting a running core is refused with false and must not log or detect anything again. The
    // capture was cleared so that only this call can fill it.
    EXPECT_FALSE(Quelta::Main.InitCore());
    EXPECT_TRUE(m_Capture.Messages().empty());

    EXPECT_TRUE(Quelta::Main.DeInit());
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "QelMain_cl::DeInit"));
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "DeInitializing World Data..."));
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "DeInitializing Surface and Texture Data..."));
    EXPECT_EQ(LODKILL, nullptr);
    m_Capture.Clear();
    EXPECT_FALSE(Quelta::Main.DeInit());
    EXPECT_TRUE(m_Capture.Messages().empty());
    // The core is left running, because a stop succeeds only from that state and
    // TeardownMovesTheFrameCountersAndReleasesTheWorld asserts one without starting the core
    // itself.
    EXPECT_TRUE(Quelta::Main.InitCore());
}

TEST_F(WorldTest, ProcessorReport)
{
    struct Case
    {
        // The values are, in order, whether identification is available, the processor signature,
        // the feature word, the highest extended leaf and the extended feature word. The family
        // sits in bits 8 to 11 of the signature: 0x0600 gives 6 and 0x0F00 gives 15.
        CpuIdentification_t id;
        bool accepted;
        const char* text;
        // The order is ISSE, 3DNow!, MMX, FPU, family, the same as in the checks at the end of the
        // loop.
        CPUfeatures_t features;
    };
    const uint32_t fpu = 1u << 0, mmx = 1u << 23, sse = 1u << 25;
    const Case cases[] = {
        {{true, 0x0600, fpu | mmx | sse, 0x80000000u, 0},
         true,
         "CPU:Pentium II/III FPU MMX ISSE",
         {1, 0, 1, 1, 6}},
        {{true, 0x0500, fpu, 0, 0}, true, "CPU:Pentium FPU", {0, 0, 0, 1, 5}},
        {{true, 0x0F00, 0, 0x80000001u, 1u << 31}, true, "CPU:Pentium IV 3DNow!", {0, 1, 0, 0, 15}},
        // Bits 8 to 11 of the feature word are the family field, whatever leaf 1 reports there.
        {{true, 0x0600, 0xF00u | fpu, 0x80000008u, 0}, true, "CPU:Pentium II/III FPU", {0, 0, 0, 1, 6}},
        // The extended range stops below 0x80000001: no 3DNow! even with bit 31 set.
        {{true, 0x0600, 0, 0x80000000u, 1u << 31}, true, "CPU:Pentium II/III", {0, 0, 0, 0, 6}},
        {{true, 0x0400, fpu, 0, 0}, false, "", {0, 0, 0, 0, 0}},
        {{false, 0x0600, fpu, 0, 0}, false, "", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        CPUfeatures_t features;
        // The fill pattern exposes any field the function leaves unwritten. Refused processors,
        // such as family 4 or one without identification, must still come back with every checked
        // field zero and an empty text.
        std::memset(&features, 0xAB, sizeof(features));
        char text[128];
        EXPECT_EQ(EvaluateCpuIdentification(c.id, features, text, sizeof(text)), c.accepted) << c.text;
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(features.bHasISSE, c.features.bHasISSE) << c.text;
        EXPECT_EQ(features.bHas3DNow, c.features.bHas3DNow) << c.text;
        EXPECT_EQ(features.bHasMMX, c.features.bHasMMX) << c.text;
        EXPECT_EQ(features.bHasFPU, c.features.bHasFPU) << c.text;
        EXPECT_EQ(features.iFamily, c.features.iFamily) << c.text;
    }

    // The engine's record after the start: this processor.
    const CPUfeatures_t* info = Quelta::System.GetCPUInfo();
    EXPECT_GE(info->iFamily, 5);
    EXPECT_EQ(info->bHasFPU, 1);
#if defined(__x86_64__)
    // Every x86-64 processor has MMX and SSE, so exact values can be expected here.
    EXPECT_EQ(info->bHasISSE, 1);
    EXPECT_EQ(info->bHasMMX, 1);
#endif
}

TEST_F(WorldTest, SineAndCosineTables)
{
    // The tables hold ten entries per degree, so index 900 is 90 degrees. The quarter turns are
    // compared exactly: a single precision cosine of 90 degrees would come out near -4e-8, so
    // these entries cannot simply be the computed values.
    EXPECT_EQ(CosTable[0], 1.0f);
    EXPECT_EQ(CosTable[900], 0.0f);
    EXPECT_EQ(CosTable[1800], -1.0f);
    EXPECT_EQ(CosTable[2700], 0.0f);
    EXPECT_EQ(SinTable[0], 0.0f);
    EXPECT_EQ(SinTable[900], 1.0f);
    EXPECT_EQ(SinTable[1800], 0.0f);
    EXPECT_EQ(SinTable[2700], -1.0f);
    // The angle is accumulated in single precision, so the entries drift from the exact angles by
    // up to about 0.0015 radians at the end of the turn.
    for (int i = 0; i < SINCOS_TABLE_SIZE; i += 37)
    {
        // Index to radians: entry 37 is 3.7 degrees, about 0.0646 radians. The step of 37 shares
        // no factor with 3600, so after entry 0 the samples miss the exact quarter turns.
        double angle = i / 10.0 * 3.14159265358979323846 / 180.0;
        EXPECT_NEAR(SinTable[i], std::sin(angle), 2e-3) << i;
        EXPECT_NEAR(CosTable[i], std::cos(angle), 2e-3) << i;
    }
    // The last entry is the full turn, from the accumulated angle.
    EXPECT_NEAR(CosTable[3600], 1.0f, 1e-5);
    // Near the full turn the sine changes by the whole drift of about 0.0015, while the cosine
    // changes only by half its square, about 1e-6. That is why the two tolerances differ so much.
    EXPECT_NEAR(SinTable[3600], 0.0f, 2e-3);
}

TEST_F(WorldTest, TeardownMovesTheFrameCountersAndReleasesTheWorld)
{
    PrimitiveDesc polygon;
    polygon.vertices = {1, 2, 3};
    polygon.key = "gone";
    std::string text = Header("1.74", {{"SURFACES", 1}, {"VERTICES", 3}, {"POLYGONS", 1}, {"VERTEXREFS", 3}});
    text += SurfaceLine({}, 1740) + VertexLine(0, 0, 0, 1740) + VertexLine(1, 0, 0, 1740) +
            VertexLine(0, 1, 0, 1740) + PolygonLine(polygon, 1740);
    ASSERT_TRUE(Load(text)) << Dump();
    ASSERT_EQ(g_TextureManager.GetUsedResourceCount(), 1);
    VTextureObject* texture = g_TextureManager.FindTexture("maps/brick.tga");
    ASSERT_NE(texture, nullptr);
    // One reference belongs to the manager and one to the loaded surface. The stop has to give
    // back the second.
    EXPECT_EQ(texture->GetRefCount(), 2);
    PrimRenderStamp[1] = g_FrameState.m_iFrameCounter;
    uint32_t frame = g_FrameState.m_iFrameCounter;
    uint16_t frame16 = g_FrameState.m_iCacheFrame;

    ASSERT_TRUE(Quelta::Main.DeInit());
    // Moving the counter on by two means that a stamp taken before the stop, like the one set
    // above, no longer equals the current frame.
    EXPECT_EQ(g_FrameState.m_iFrameCounter, frame + 2);
    // The sum is computed as int, so the cast is needed to wrap it as the 16-bit counter does:
    // 65535 + 2 becomes 1.
    EXPECT_EQ(g_FrameState.m_iCacheFrame, uint16_t(frame16 + 2));
    EXPECT_EQ(PrimType, nullptr);
    EXPECT_EQ(WorldSurfaces, nullptr);
    EXPECT_EQ(VertexPos, nullptr);
    EXPECT_EQ(NumOfWorldPolys, 0u);
    EXPECT_EQ(SurfaceCounter, 0u);
    EXPECT_EQ(texture->GetRefCount(), 1); // only the manager holds it: the next load's purge frees it
    ASSERT_TRUE(Quelta::Main.InitCore());
}

TEST_F(WorldTest, TableCapacitiesFollowTheCounts)
{
    // No visibility areas: one area plus 16. Ten lights: 10 + 200 extra slots + 16.
    std::string text = Header("1.74", {{"SURFACES", 3},
                                       {"VERTICES", 20},
                                       {"POLYGONS", 5},
                                       {"PATCHES", 2},
                                       {"HEIGHTFIELDS", 1},
                                       {"TRILISTS", 4},
                                       {"LIGHTS", 10},
                                       {"VERTEXREFS", 50},
                                       {"VISAREAPORTALS", 3},
                                       {"VISAREAANTIPORTALS", 2}});
    // A header without its records is refused once the tables are sized from it.
    EXPECT_FALSE(Load(text));
    // The tables outlive this refusal, which is what lets the capacities be read below. Had the
    // load failed for another reason, the tables might not be sized at all, so the test stops
    // here.
    ASSERT_TRUE(Fatal("holds 0 SRF record(s) where its header says [NUMSURFACES=3]")) << Dump();
    EXPECT_EQ(GetVisAreaCapacity(), 17u);
    EXPECT_EQ(GetLightCapacity(), 226u);
    // The primitive total is 5 polygons + 2 patches + 1 heightfield + 4 triangle lists = 12, and
    // 16 spare entries go on top.
    EXPECT_EQ(GetPrimitiveCapacity(), 12u + 16u);
    EXPECT_EQ(GetPatchCapacity(), 18u);
    EXPECT_EQ(PatchEdgeCapacity, 4u * 2 + 16);
    EXPECT_EQ(GetHeightfieldCapacity(), 17u);
    EXPECT_EQ(GetPortalCapacity(), 5u + 16);
    EXPECT_EQ(GetVertexCapacity(), 36u);
    // The file's references + 3 x the primitive total + 16.
    EXPECT_EQ(GetVertexRefCapacity(), 50u + 3 * 12 + 16);
    // The counts hold the bare totals without the spare 16; the portals are 3 + 2 = 5.
    EXPECT_EQ(WorldTableCounts[WTC_PRIMITIVES], 12u);
    EXPECT_EQ(WorldTableCounts[WTC_ALLPORTALS], 5u);

    // Every table starts zeroed, element 0 included.
    for (uint32_t i = 0; i <= GetPrimitiveCapacity(); ++i)
    {
        // The loop bound is inclusive because records are numbered from 1, so a table has one
        // element more than its capacity.
        EXPECT_EQ(PrimType[i], 0);
        EXPECT_EQ(PrimKey[i], nullptr);
        EXPECT_EQ(PrimBox[i].m_iMaxZ, 0);
    }
    for (uint32_t i = 0; i <= GetLightCapacity(); ++i)
        EXPECT_EQ(LightSrcIntensity[i], 0.0f);

    // Messages name each table in whole kB.
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Quelta Core: Allocated 0 kB of memory for Surfaces"))
        << Dump();
    for (const char* table :
         {"primitive data", "Patches", "Patch Edges", "Heightfields", "Texture Planes", "Vis Areas",
          "Vis Area Planes", "Vis Area Portals", "Lights", "World Vertices", "Vertex References"})
        EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, std::string("kB of memory for ") + table)) << table;
}

TEST_F(WorldTest, OldFilesWithoutListCountsAreEstimated)
{
    std::string text =
        Header("1.74", {{"SURFACES", 1}, {"POLYGONS", 5}, {"PATCHES", 2}, {"HEIGHTFIELDS", 1}});
    // If the line is not in the text, find returns npos and erase throws, so a change in the
    // header's wording cannot pass unnoticed.
    auto drop = [&](const char* line) { text.erase(text.find(line), std::strlen(line)); };
    drop("[NUMTRILISTS=0]\r\n");
    // Only the header: the tables are sized, then the missing records end the load.
    EXPECT_FALSE(Load(text));
    ASSERT_TRUE(Fatal("holds 0 SRF record(s) where its header says [NUMSURFACES=1]")) << Dump();
    EXPECT_EQ(Warnings(), 1);
    EXPECT_TRUE(
        Warned("Old K3D format! Map may cause system crashes or other problems and will be inefficient!"));
    // The absent triangle list count adds 1 to the 5 polygons, 2 patches and 1 heightfield, which
    // makes 9 primitives before the spare 16.
    EXPECT_EQ(GetPrimitiveCapacity(), 5u + 2 + 1 + 1 + 16);

    drop("[NUMVERTEXREFS=0]\r\n");
    m_Capture.Clear();
    EXPECT_FALSE(Load(text));
    // Both lines are gone from the text now, and each absent count warns once. With the total of 9
    // primitives the estimate below is 32 + 8 + 72 + 27 + 16 = 155.
    EXPECT_EQ(Warnings(), 2);
    // 16 x patches + 8 x heightfields + 8 x primitives, then + primitives, + 2 x primitives, + 16.
    EXPECT_EQ(GetVertexRefCapacity(), 16u * 2 + 8 * 1 + 8 * 9 + 3 * 9 + 16);
}

TEST_F(WorldTest, MissingOrOversizedCountsAreFatal)
{
    std::string text = Header("1.74", {{"SURFACES", 1}});
    std::string noLights = text;
    // 15 is the length of the whole line with its line end, so no blank line stays behind in the
    // header.
    noLights.erase(noLights.find("[NUMLIGHTS=0]\r\n"), 15);
    // A missing light count is not hidden by the extra light slots.
    EXPECT_FALSE(Load(noLights + SurfaceLine({}, 1740)));
    EXPECT_TRUE(Fatal("Insufficient world array dimension information specified.")) << Dump();
    EXPECT_EQ(WorldSurfaces, nullptr);

    m_Capture.Clear();
    EXPECT_FALSE(Load(Header("1.74", {{"SURFACES", 40000}}) + SurfaceLine({}, 1740)));
    EXPECT_TRUE(Fatal("Invalid world table count [NUMSURFACES=40000] (at most 32767).")) << Dump();

    m_Capture.Clear();
    // A lowered limit lets 1001 be one too many without a huge table. It stays in force for the
    // next case as well.
    g_iWorldCountLimit = 1000;
    EXPECT_FALSE(Load(Header("1.74", {{"SURFACES", 1}, {"VERTICES", 1001}}) + SurfaceLine({}, 1740)));
    EXPECT_TRUE(Fatal("Invalid world table count [NUMVERTICES=1001] (at most 1000).")) << Dump();
    EXPECT_EQ(VertexPos, nullptr);

    m_Capture.Clear();
    // The count is read as unsigned, so -5 turns into 4294967296 - 5 = 4294967291 and the upper
    // limit catches negative counts too.
    EXPECT_FALSE(Load(Header("1.74", {{"SURFACES", 1}, {"VERTICES", -5}}) + SurfaceLine({}, 1740)));
    EXPECT_TRUE(Fatal("Invalid world table count [NUMVERTICES=4294967291] (at most 1000).")) << Dump();
}

TEST_F(WorldTest, PatchEdgesGrowAndFreeingTwiceIsHarmless)
{
    ASSERT_TRUE(AllocatePatchEdges(4));
    // Edges 1 to 3 count as used, so the marker in edge 3 must survive the resize and edge 4 must
    // read as zero.
    PatchEdgeCounter = 3;
    BezierPatchEdges[3].m_iAdjacent[0] = 7;
    m_Capture.Clear();
    ASSERT_TRUE(ResizePatchEdges(64));
    EXPECT_EQ(PatchEdgeCapacity, 64u);
    EXPECT_EQ(BezierPatchEdges[3].m_iAdjacent[0], 7u);
    EXPECT_EQ(BezierPatchEdges[4].m_iAdjacent[0], 0u);
    // The size covers 65 elements, the capacity of 64 plus element 0, and the shift rounds down to
    // whole kB.
    const std::string resized = "Quelta Core: Resized memory for Patch Edges to  " +
                                std::to_string(sizeof(BezierPatchEdge) * 65 >> 10) + " kB.";
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, resized.c_str())) << Dump();

    // 3 is below the current capacity and no more than the edges in use. The refused call must
    // leave the table as it was.
    EXPECT_FALSE(ResizePatchEdges(3));
    // The message is matched in two pieces because a line number stands between them.
    EXPECT_TRUE(Fatal("Tried to resize dynamic world array to invalid value! in line")) << Dump();
    EXPECT_TRUE(Fatal(" of file engine/core/src/qelcorevisibility")) << Dump();
    EXPECT_EQ(PatchEdgeCapacity, 64u);
    PatchEdgeCounter = 0;

    FreeWorldTables();
    // The second call finds the tables already released and must leave the pointer null and the
    // capacity 0.
    FreeWorldTables();
    EXPECT_EQ(BezierPatchEdges, nullptr);
    EXPECT_EQ(PatchEdgeCapacity, 0u);
}

TEST_F(WorldTest, VisibilityAreaInfoKeepsACountedList)
{
    VisibilityAreaInfo_t info;
    int current = 0;
    // The 99 is a marker: reading an info that has no areas yet must overwrite it with a count of
    // 0.
    int list[8] = {99};
    info.GetAreaIDs(current, list);
    EXPECT_EQ(current, -1);
    EXPECT_EQ(list[0], 0);

    // Element 0 is the number of areas that follow, here 3, so the list itself is 4, 9, 12.
    const int areas[] = {3, 4, 9, 12};
    info.SetAreaIDs(4, areas);
    info.SetPosition(QelVector_cl(1, 2, 3));
    info.GetAreaIDs(current, list);
    EXPECT_EQ(current, 4);
    ASSERT_EQ(list[0], 3);
    EXPECT_EQ(list[1], 4);
    EXPECT_EQ(list[3], 12);
    EXPECT_EQ(info.m_vPosition.z, 3.0f);
    info.SetAreaIDs(-1, nullptr); // keeps the list
    info.GetAreaIDs(current, list);
    EXPECT_EQ(current, -1);
    EXPECT_EQ(list[0], 3);
}
