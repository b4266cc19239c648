// Records with bad references: checked against their tables before use, skipped with a warning
// that names the line, or refused with the format's fatal errors where later records count on their
// numbers.
#include "worldtest.hpp"

#include <engine/qelapishape.hpp>

#include <materials/qelcoretexturemanager.hpp>

#include <string>

using namespace worldtest;

namespace
{
// The four vertex records of a unit square. Records number vertices from 1 in the order they are
// read, so after this text 1 to 4 are valid and 5 is the first number past the end.
std::string Quad(int version)
{
    return VertexLine(0, 0, 0, version) + VertexLine(1, 0, 0, version) + VertexLine(1, 1, 0, version) +
           VertexLine(0, 1, 0, version);
}

// Header (14 lines), two surfaces, four vertices, one texture plane: the first record after
// this prefix is on line 22.
std::string Prefix(int polygons, int surfaceRecords = 2, int trilists = 1)
{
    // The reference count leaves room for four vertices per polygon and three per triangle list:
    // Prefix(3) declares 4 x 3 + 3 x 1 = 15. Polygons of three vertices stay below it, so a test
    // that adds them fails for its own reason and not for a lack of references.
    std::string text = Header("1.74", {{"SURFACES", 2},
                                       {"VERTICES", 4},
                                       {"TEXTUREPLANES", 1},
                                       {"POLYGONS", polygons},
                                       {"TRILISTS", trilists},
                                       {"VERTEXREFS", 4 * polygons + 3 * trilists}});
    SurfaceDesc second;
    second.name = "second";
    text += SurfaceLine({}, 1740);
    // The surface count stays 2 either way. With one record, surface 2 is inside the count but not
    // read yet, which is a different case from a number above the count. The comment line takes
    // the missing record's place, so the records that follow keep their line numbers.
    text += surfaceRecords > 1 ? SurfaceLine(second, 1740) : "// no second surface\r\n";
    text += "E,256,0,0,0,256,0\r\n" + Quad(1740);
    return text;
}

// Vertices and surface are numbered from 1, as in the file, and are not checked here: the tests
// pass numbers such as 0, -4 or 99 on purpose.
PrimitiveDesc Polygon(std::vector<int> vertices, int surface = 1)
{
    PrimitiveDesc desc;
    desc.vertices = std::move(vertices);
    desc.surface = surface;
    return desc;
}
} // namespace

TEST_F(WorldTest, BadPrimitiveRecordsAreFatalAndNameThePrimitive)
{
    // A primitive's number is its place among the primitive records, and areas, shapes and the
    // lighting data name primitives by it: a record that cannot be stored ends the load, instead of
    // handing its number to the next one.
    struct Case
    {
        // Shown when an expectation fails, to tell which row of the table it was.
        const char* name;
        std::string record;
        const char* message;
        // How many SRF records Prefix writes. 1 leaves surface 2 counted but unread.
        int surfaceRecords;
    };
    // Prefix writes a single texture plane, so 2 is the first number past those read.
    PrimitiveDesc badPlane = Polygon({1, 2, 3});
    badPlane.texturePlane = 2;
    PrimitiveDesc negativePlane = Polygon({1, 2, 3});
    negativePlane.texturePlane = -1;
    PrimitiveDesc longList = Polygon({1, 2, 3});
    // For primitives this is the number of entries that the record gets, not a list of names as in
    // SurfaceDesc. 33 is one more than allowed.
    longList.effects = 33;
    HeightfieldDesc field;
    field.corners[2] = 9;
    const Case cases[] = {
        {"vertex above the vertices read", PolygonLine(Polygon({1, 2, 5}), 1740),
         "ERROR: Invalid vertex 5 assigned to primitive 2 (vertices 1 to 4 are read)", 2},
        {"vertex 0", PolygonLine(Polygon({0, 1, 2}), 1740), "ERROR: Invalid vertex 0 assigned to primitive 2",
         2},
        {"negative vertex", PolygonLine(Polygon({1, -3, 2}), 1740),
         "Invalid vertex -3 assigned to primitive 2", 2},
        {"surface not read yet", PolygonLine(Polygon({1, 2, 3}, 2), 1740),
         "ERROR: Invalid Surface assigned to primitive 2", 1},
        {"negative surface", PolygonLine(Polygon({1, 2, 3}, -4), 1740),
         "ERROR: Invalid Surface assigned to primitive 2", 2},
        {"texture plane above those read", PolygonLine(badPlane, 1740),
         "ERROR: Invalid texture plane 2 assigned to primitive 2 (texture planes 1 to 1 are read)", 2},
        {"negative texture plane", PolygonLine(negativePlane, 1740),
         "Invalid texture plane -1 assigned to primitive 2", 2},
        {"triangle list surface above the count", TriangleListLine(Polygon({1, 2, 3}, 3), 1740),
         "ERROR: Invalid Surface assigned to primitive 2", 2},
        {"triangle list surface not read yet", TriangleListLine(Polygon({1, 2, 3}, 2), 1740),
         "ERROR: Invalid Surface assigned to primitive 2", 1},
        {"triangle list vertex", TriangleListLine(Polygon({1, 2, 99}), 1740),
         "ERROR: Invalid vertex 99 assigned to primitive 2", 2},
        {"patch vertex", PatchLine(Polygon({1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 40}), 1740),
         "ERROR: Invalid vertex 40 assigned to primitive 2", 2},
        {"heightfield corner", HeightfieldLine(field, 1740),
         "ERROR: Invalid vertex 9 assigned to primitive 2", 2},
        {"negative polygon vertex count", "P,-1,1,2,3,0,0,0\r\n",
         "ERROR: Invalid number of vertices (-1) in primitive 2", 2},
        {"shader list too long", PolygonLine(longList, 1740),
         "ERROR: Primitive 2 has a shader list of 33 entries (0 to 32 allowed)", 2},
    };
    // The record under test is the second primitive in the text, which is why the messages say
    // primitive 2.
    for (const Case& c : cases)
    {
        m_Capture.Clear();
        // A good record, the bad one, then a good one that must not take the bad one's number.
        std::string text = Prefix(3, c.surfaceRecords) + PolygonLine(Polygon({1, 2, 3}), 1740) + c.record +
                           PolygonLine(Polygon({4, 3, 2}), 1740);
        // The load has to stop at the bad record: one fatal error, no warning about a skipped
        // record, and both counters still at the one good primitive before it. If the third record
        // were stored, the counters would read 2 and it would have taken number 2.
        EXPECT_FALSE(Load(text)) << c.name;
        EXPECT_TRUE(Fatal(c.message)) << c.name << "\n" << Dump();
        EXPECT_EQ(Fatals(), 1) << c.name << "\n" << Dump();
        EXPECT_EQ(Warnings(), 0) << c.name << "\n" << Dump();
        EXPECT_EQ(NumOfWorldPolys, 1u) << c.name;
        EXPECT_EQ(g_WorldLoad.m_iPrimitiveRecords, 1u) << c.name;
        // The loader fills global tables, so each case needs a fresh world. SetUp has to follow
        // even after the last case, as the test framework calls TearDown once more when the test
        // ends.
        TearDown();
        SetUp();
    }
}

TEST_F(WorldTest, OverlongSurfaceShaderListsAreFatal)
{
    // Primitives name surfaces by the place of their SRF record, so a surface that cannot be read
    // ends the load too. 32 entries are fine, for surfaces and primitives.
    SurfaceDesc longest;
    // Exactly 32 entries in both lists, the largest length that is accepted, so a limit that is
    // one too strict shows up here.
    longest.effects.assign(32, "fx");
    longest.shaderTextures.assign(32, "t.tga");
    ASSERT_TRUE(Load(Header("1.74", {{"SURFACES", 1}}) + SurfaceLine(longest, 1740))) << Dump();
    EXPECT_EQ(SurfaceCounter, 1u);
    TearDown();
    SetUp();
    PrimitiveDesc longestPolygon = Polygon({1, 2, 3});
    longestPolygon.effects = 32;
    longestPolygon.textures = 32;
    // No triangle lists are declared, so the header counts one polygon and 4 vertex references, of
    // which this polygon uses 3.
    ASSERT_TRUE(Load(Prefix(1, 2, 0) + PolygonLine(longestPolygon, 1740))) << Dump();
    EXPECT_EQ(NumOfWorldPolys, 1u);

    TearDown();
    SetUp();
    m_Capture.Clear();
    SurfaceDesc surface;
    surface.effects.assign(40, "fx");
    // A good surface follows the bad one. It must not be stored as surface 1, where primitives
    // would find it under the wrong number, so the surface counter is expected to stay 0.
    std::string text = Header("1.74", {{"SURFACES", 2}}) + SurfaceLine(surface, 1740) + SurfaceLine({}, 1740);
    EXPECT_FALSE(Load(text));
    EXPECT_TRUE(
        Fatal("ERROR: Surface 'stone' is invalid: shader effect list of 40 entries (0 to 32 allowed)"))
        << Dump();
    EXPECT_EQ(Fatals(), 1) << Dump();
    EXPECT_EQ(SurfaceCounter, 0u);
    // None of the 40 effects may be left behind: the list is refused as a whole, not cut off after
    // 32 entries.
    EXPECT_EQ(g_WorldLoad.m_EffectConfig.GetNumAssignments(), 0);
}

// Here the surplus records cost only a warning and the load succeeds, unlike the surplus polygons,
// vertices and texture planes of the next test.
TEST_F(WorldTest, TablesWithoutRoomRefuseFurtherRecords)
{
    // More surface records than the surface count, and more heightmaps than the descriptor table.
    std::string text = Header("1.74", {{"SURFACES", 1}});
    SurfaceDesc extra;
    extra.name = "extra";
    text += SurfaceLine({}, 1740) + SurfaceLine(extra, 1740);
    for (int i = 0; i < 4096; ++i)
        text += "HMAP,h.raw,0,0,0,0,0,0\r\n";
    ASSERT_TRUE(Load(text)) << Dump();
    EXPECT_EQ(SurfaceCounter, 1u);
    EXPECT_TRUE(Warned("line 16: SRF record skipped: more surfaces than [NUMSURFACES=1]")) << Dump();
    EXPECT_EQ(HeightmapCounter, 4095u);
    EXPECT_TRUE(Warned("line 4112: HMAP record skipped: more than 4095 heightmaps")) << Dump();
}

TEST_F(WorldTest, CountedTablesStayFatalAsTheFormatSays)
{
    struct Case
    {
        const char* name;
        std::string records;
        const char* message;
    };
    // Prefix(1, 2, 0) uses up its counts of 4 vertices and 1 texture plane, so one more record of
    // either kind is too many. The two triangles of the first case would also need 6 vertex
    // references where 4 are declared; the expected message shows that the primitive count is
    // checked first.
    const Case cases[] = {
        {"more polygons than counted",
         PolygonLine(Polygon({1, 2, 3}), 1740) + PolygonLine(Polygon({1, 2, 3}), 1740),
         "ERROR: Invalid number of primitives specified."},
        {"surface 0", PolygonLine(Polygon({1, 2, 3}, 0), 1740),
         "ERROR: Zero Surface Assigned to Primitive 1."},
        {"surface above the count", PolygonLine(Polygon({1, 2, 3}, 3), 1740),
         "ERROR: Invalid Surface assigned to primitive 1"},
        {"polygon on a patch surface", "", "ERROR: Primitive (Polygon) 1 references invalid surface!"},
        {"more vertices than counted", VertexLine(5, 5, 5, 1740),
         "ERROR: Invalid number of vertices specified"},
        {"more texture planes than counted", "E,1,1,1,1,1,1\r\n",
         "ERROR: Invalid number of texture planes specified for world."},
    };
    for (const Case& c : cases)
    {
        m_Capture.Clear();
        std::string text = Prefix(1, 2, 0) + c.records;
        // An empty record marks the case that cannot build on Prefix, because its polygon needs a
        // surface of another type. It gets a whole text of its own, with counts that match its
        // records, so the surface type is all that can fail.
        if (c.records.empty())
        {
            SurfaceDesc patchSurface;
            patchSurface.type = 128;
            text = Header("1.74", {{"SURFACES", 1}, {"VERTICES", 3}, {"POLYGONS", 1}, {"VERTEXREFS", 3}}) +
                   SurfaceLine(patchSurface, 1740) + VertexLine(0, 0, 0, 1740) + VertexLine(1, 0, 0, 1740) +
                   VertexLine(0, 1, 0, 1740) + PolygonLine(Polygon({1, 2, 3}), 1740);
        }
        EXPECT_FALSE(Load(text)) << c.name;
        EXPECT_TRUE(Fatal(c.message)) << c.name << "\n" << Dump();
        EXPECT_EQ(Fatals(), 1) << c.name << "\n" << Dump();
        TearDown();
        SetUp();
    }

    // Vertex references beyond their count.
    m_Capture.Clear();
    // Two polygons are counted and two are given, so only the references run out: the first
    // polygon takes 4 of the 5 and the second would bring them to 7. The first one stays stored.
    std::string text = Header("1.74", {{"SURFACES", 1}, {"VERTICES", 4}, {"POLYGONS", 2}, {"VERTEXREFS", 5}});
    text += SurfaceLine({}, 1740) + Quad(1740) + PolygonLine(Polygon({1, 2, 3, 4}), 1740) +
            PolygonLine(Polygon({1, 2, 3}), 1740);
    EXPECT_FALSE(Load(text));
    EXPECT_TRUE(Fatal("Invalid number of vertex references specified in world.")) << Dump();
    EXPECT_EQ(NumOfWorldPolys, 1u);
}

TEST_F(WorldTest, ShapesWithBadPrimitivesAreSkipped)
{
    std::string text = Prefix(1, 2, 0) + PolygonLine(Polygon({1, 2, 3}), 1740);
    // Primitive 1 in the same list is valid, but one bad reference drops the whole shape.
    text += "BZS,lost,2,1,7\r\n";          // line 23: primitive 7 does not exist
    text += "HFS,100000,100000,0,0,1\r\n"; // line 24: far more numbers than primitives
    text += "BZS,negative,-2,1\r\n";       // line 25
    // A good shape after three bad ones shows that the load goes on past skipped records. It is
    // the one shape expected in the world.
    text += "BZS,kept,1,1\r\n";
    ASSERT_TRUE(Load(text)) << Dump();
    EXPECT_TRUE(
        Warned("line 23: BZS record skipped: primitive 7 is not defined (primitives 1 to 1 are read)"))
        << Dump();
    EXPECT_TRUE(Warned("line 24: HFS record skipped: shape of more primitives than the world holds"))
        << Dump();
    EXPECT_TRUE(Warned("line 25: BZS record skipped")) << Dump();
    EXPECT_EQ(Quelta::World.GetShapeCount(), 1);
    EXPECT_NE(Quelta::World.GetShape("kept"), nullptr);
}

TEST_F(WorldTest, TextureNamesStayInsideTheDataDirectories)
{
    struct Case
    {
        const char* name;
        const char* loaded; // null: refused
    };
    // Names are resolved from the maps directory: one step up from it still ends below the data
    // root, as in textures/rock.tga, while two steps up leave it. Backslashes and slashes both
    // separate directories.
    const Case cases[] = {
        // Names that stay below the data root load, in the file service's normal form.
        {"..\\textures\\rock.tga", "textures/rock.tga"},
        {"sub\\.\\rock.tga", "maps/sub/rock.tga"},
        {"..\\..\\secret.tga", nullptr},
        {"../../../etc/passwd", nullptr},
        {"/etc/passwd", nullptr},
        {"\\\\server\\share\\x.tga", nullptr},
        {"C:\\Windows\\x.tga", nullptr},
    };
    for (const Case& c : cases)
    {
        m_Capture.Clear();
        SurfaceDesc desc;
        // The same name goes into four places of the surface, each checked by itself, so a refused
        // name gives the 4 warnings expected below.
        desc.baseTexture = c.name;
        desc.bumpMap = c.name;
        desc.envMap = c.name;
        desc.shaderTextures = {c.name};
        ASSERT_TRUE(Load(Header("1.74", {{"SURFACES", 1}}) + SurfaceLine(desc, 1740))) << c.name << Dump();
        // World surfaces are numbered from 1, so the first SRF record is at index 1.
        const QelSurface_cl& surface = WorldSurfaces[1];
        if (c.loaded)
        {
            EXPECT_STREQ(surface.GetBaseTexture(), c.loaded);
            EXPECT_STREQ(surface.GetNormalMapTexture(), c.loaded);
            EXPECT_EQ(surface.m_iShaderTextureCount, 1);
            EXPECT_EQ(Warnings(), 0) << Dump();
        }
        else
        {
            // Refused names load nothing; the base texture falls back to plain white.
            EXPECT_STREQ(surface.GetBaseTexture(), "<plainwhite>") << c.name;
            EXPECT_EQ(surface.GetNormalMapTexture(), nullptr);
            EXPECT_EQ(surface.m_spEnvMap.Get(), nullptr);
            EXPECT_EQ(surface.m_iShaderTextureCount, 0);
            EXPECT_TRUE(Warned("refused file name '")) << Dump();
            // The warning quotes the name as the world file spells it, backslashes included, and
            // not in its normal form.
            EXPECT_TRUE(Warned(std::string(c.name) + "' (absolute or outside the data directory)")) << Dump();
            EXPECT_EQ(Warnings(), 4) << Dump();
        }
        TearDown();
        SetUp();
    }

    // Heightmaps and effect names are checked the same way.
    m_Capture.Clear();
    SurfaceDesc desc;
    // The part after the bar is not part of the effect's name: the warning expected below quotes
    // the name without it.
    desc.effects = {"..\\..\\fx|a=1", "good"};
    ASSERT_TRUE(
        Load(Header("1.74", {{"SURFACES", 1}}) + SurfaceLine(desc, 1740) + "HMAP,/dev/zero,0,0,0,0,0,0\r\n"))
        << Dump();
    EXPECT_TRUE(Warned("refused file name '/dev/zero'")) << Dump();
    EXPECT_TRUE(Warned("refused file name '..\\..\\fx'")) << Dump();
    // The refused effect leaves no empty entry behind, so the good one, second in the list, is
    // assignment 0.
    ASSERT_EQ(g_WorldLoad.m_EffectConfig.GetNumAssignments(), 1);
    EXPECT_STREQ(g_WorldLoad.m_EffectConfig.GetAssignment(0)->GetEffectName(), "good");
}
