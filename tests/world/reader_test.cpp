// The world file front end: fields, numbers, version lines, header lines and the dispatch.
#include "worldtest.hpp"

#include "tempdir.hpp"

#include <engine/qelapifile.hpp>

#include <kesto/vstring.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace worldtest;

namespace
{
struct Field
{
    std::string text;
    int end; // 1 when the field ended its record
    bool operator==(const Field& other) const { return text == other.text && end == other.end; }
};

std::ostream& operator<<(std::ostream& out, const Field& field)
{
    return out << "{\"" << field.text << "\", " << field.end << "}";
}

// Every field of the data, with its end-of-record flag.
std::vector<Field> Tokenize(const std::string& data)
{
    std::vector<Field> fields;
    EXPECT_TRUE(BeginWorldFileRead(TextStream(data), "maps/fields.k3d", 0));
    while (!IsWorldFileAtEnd())
    {
        int end = -1;
        const char* text = ReadWorldField(&end);
        fields.push_back({text, end});
    }
    EndWorldFileRead();
    return fields;
}
} // namespace

TEST_F(WorldTest, TokenizerSplitsQuotesAndTrimsAsTheFormatSays)
{
    struct Case
    {
        const char* name;
        std::string data;
        std::vector<Field> fields;
    };
    const Case cases[] = {
        {"crlf leaves an empty field", "a,b\r\nc", {{"a", 0}, {"b", 1}, {"", 1}, {"c", 1}}},
        {"lf only", "a\nb\n", {{"a", 1}, {"b", 1}}},
        {"empty line", "a\n\nb", {{"a", 1}, {"", 1}, {"b", 1}}},
        {"empty fields", ",,x", {{"", 0}, {"", 0}, {"x", 1}}},
        {"quotes protect commas", "\"x,y\"z,w", {{"x,yz", 0}, {"w", 1}}},
        {"quoted and plain runs alternate", "a\"b c\"d\"\",e", {{"ab cd", 0}, {"e", 1}}},
        {"line ends inside quotes", "\"a\r\nb\",c", {{"a\r\nb", 0}, {"c", 1}}},
        {"a quote open at the end of the data", "x,\"abc", {{"x", 0}, {"abc", 1}}},
        {"only blanks are trimmed", "  a b  ,\tc ", {{"a b", 0}, {"\tc", 1}}},
        {"trimmed after the quotes are removed", "\" q \"", {{"q", 1}}},
        {"no data still gives one empty field", "", {{"", 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokenize(c.data), c.fields) << c.name;
    EXPECT_EQ(Warnings(), 0) << Dump();
}

TEST_F(WorldTest, FieldsAreBoundedAt255Characters)
{
    std::string exact(255, 'a');
    std::vector<Field> fields = Tokenize(exact + ",x");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].text, exact);
    EXPECT_EQ(Warnings(), 0);

    // Longer fields are cut, never overrun, with a warning that names the line; a quoted run
    // counts without its quotes.
    std::string longer = "\n\"" + std::string(300, 'b') + "\"" + std::string(1000, 'c') + ",y";
    fields = Tokenize(longer);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1].text, std::string(255, 'b'));
    EXPECT_EQ(fields[2].text, "y");
    EXPECT_TRUE(Warned("maps/fields.k3d, line 2: a field longer than 255 characters was cut")) << Dump();
}

TEST_F(WorldTest, FieldsCrossTheReadBufferAndCountLines)
{
    // A field straddling the 64 KB buffer boundary, and line numbers over CR LF, LF and CR ends.
    std::string data;
    for (int i = 0; i < 32765; ++i)
        data += "x,";
    data += "abcdefghij,k\r\nl\nm\rn";
    ASSERT_TRUE(BeginWorldFileRead(TextStream(data), "maps/big.k3d", 0));
    for (int i = 0; i < 32765; ++i)
        ASSERT_STREQ(ReadWorldField(), "x");
    EXPECT_STREQ(ReadWorldField(), "abcdefghij");
    EXPECT_STREQ(ReadWorldField(), "k");
    EXPECT_EQ(GetWorldFieldLine(), 1);
    EXPECT_STREQ(ReadWorldField(), "");
    EXPECT_STREQ(ReadWorldField(), "l");
    EXPECT_EQ(GetWorldFieldLine(), 2);
    EXPECT_STREQ(ReadWorldField(), "m");
    EXPECT_EQ(GetWorldFieldLine(), 3);
    EXPECT_STREQ(ReadWorldField(), "n");
    EXPECT_EQ(GetWorldFieldLine(), 4);
    EXPECT_TRUE(IsWorldFileAtEnd());
    EndWorldFileRead();

    // A closed tokenizer gives empty fields that end their record.
    int end = 0;
    EXPECT_STREQ(ReadWorldField(&end), "");
    EXPECT_EQ(end, 1);
    EXPECT_TRUE(IsWorldFileAtEnd());
}

TEST_F(WorldTest, WorldFilesOpenThroughTheDataDirectories)
{
    qtest::TempDir dir;
    ASSERT_TRUE(dir.Write("maps/Level.k3d", "a,b"));
    ASSERT_TRUE(Quelta::File.AddDataDirectory(dir.Path().c_str()));
    EXPECT_FALSE(OpenWorldFile("maps\\missing.k3d"));
    EXPECT_TRUE(IsWorldFileAtEnd());
    ASSERT_TRUE(OpenWorldFile("MAPS\\level.k3d")); // either separator, any case
    EXPECT_FALSE(OpenWorldFile("maps\\level.k3d"));
    EXPECT_STREQ(ReadWorldField(), "a");
    EXPECT_STREQ(ReadWorldField(), "b");
    CloseWorldFile();
    Quelta::File.RemoveAllDataDirectories();
}

TEST_F(WorldTest, SecondOpenIsRefused)
{
    ASSERT_TRUE(BeginWorldFileRead(TextStream("a"), "one.k3d", 0));
    EXPECT_FALSE(OpenWorldStream(TextStream("b"))); // closes the refused stream
    EXPECT_STREQ(ReadWorldField(), "a");
    EndWorldFileRead();
}

TEST_F(WorldTest, NumbersReadLikeTheCLibraryInEveryLocale)
{
    struct IntCase
    {
        const char* text;
        int value;
    };
    const IntCase ints[] = {{"12", 12},         {" -7", -7},
                            {"+3", 3},          {"3.9", 3},
                            {"abc", 0},         {"", 0},
                            {"\t42x", 42},      {"2147483647", 2147483647},
                            {"4294967295", -1}, {"99999999999999999999", -1},
                            {"--1", 0}};
    for (const IntCase& c : ints)
        EXPECT_EQ(WorldAtoi(c.text), c.value) << c.text;

    struct RealCase
    {
        const char* text;
        double value;
    };
    const RealCase reals[] = {{"1.5", 1.5}, {"-2.25", -2.25}, {"1e3", 1000.0}, {".5", 0.5},      {"+4", 4.0},
                              {"7,5", 7.0}, {"x", 0.0},       {"", 0.0},       {"-0x10", -16.0}, {" 3", 3.0}};
    for (const RealCase& c : reals)
        EXPECT_EQ(WorldAtof(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isinf(WorldAtof("1e999")));
    EXPECT_TRUE(std::isnan(WorldAtof("nan")));
}

TEST_F(WorldTest, VersionNumbers)
{
    struct Case
    {
        const char* field;
        int version;
    };
    const Case cases[] = {{"[VNUM=1.74]", 1740},   {"[VNUM=1.3]", 1300},  {"[VNUM=1.740]", 1740},
                          {"[VNUM=1.2]", 1200},    {"[VNUM=1.19]", 1190}, {"[VNUM=1.741]", 1741},
                          {"[VNUM=1.7400]", 8400}, {"[VNUM=2.05]", 2050}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseWorldVersion(c.field), c.version) << c.field;
    EXPECT_EQ(Fatals(), 0);

    for (const char* bad : {"[VNUM=174]", "[VNUM1.74]", "[VNUM=1.74"})
    {
        m_Capture.Clear();
        g_WorldLoad.m_bFailed = false;
        EXPECT_EQ(ParseWorldVersion(bad), -1) << bad;
        EXPECT_TRUE(Fatal("ERROR: Invalid Version number Information in K3D file. Must be [VNUM=X.XX]."))
            << Dump();
    }
}

TEST_F(WorldTest, VersionLineGates)
{
    const std::string counts = "[NUMSURFACES=1]\n";
    // 1.20 loads with the old-file message; 1.19 names 1.30; 1.741 and 1.7400 are too new.
    EXPECT_TRUE(Load(Header("1.2", {}))) << Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Warning: K3D file is very old.")) << Dump();
    EXPECT_EQ(g_WorldLoad.m_iVersion, 1200);

    struct Case
    {
        const char* line;
        const char* message;
    };
    const Case rejected[] = {
        {"[VNUM=1.19]", "Incompatible K3D file maps/test.k3d. Must be version 1.30 or higher."},
        {"[VNUM=1.741]", "Incompatible K3D file maps/test.k3d. Must be version 1.74 or lower."},
        {"[VNUM=1.7400]", "Incompatible K3D file maps/test.k3d. Must be version 1.74 or lower."},
    };
    for (const Case& c : rejected)
    {
        m_Capture.Clear();
        EXPECT_FALSE(Load(std::string(c.line) + "\n" + counts)) << c.line;
        EXPECT_TRUE(Fatal(c.message)) << Dump();
    }
}

TEST_F(WorldTest, MissingVersionLineIsAnError)
{
    // "vnum" in lower case is no version line, so the surface record finds no version.
    std::string text = Header("1.74", {{"SURFACES", 1}}).substr(std::string("[VNUM=1.74]\r\n").size());
    EXPECT_FALSE(Load("[vnum=1.74]\n" + text + SurfaceLine({}, 1740))) << Dump();
    EXPECT_TRUE(Fatal("has no version line [VNUM=X.XX] before its SRF record in line 15")) << Dump();
    EXPECT_EQ(SurfaceCounter, 0u);
}

TEST_F(WorldTest, RecordsBeforeTheTablesAreRefused)
{
    EXPECT_FALSE(Load(Header("1.74", {{"VERTICES", 1}}) + VertexLine(1, 2, 3, 1740))) << Dump();
    EXPECT_TRUE(Fatal("D record in line 15 of K3D file maps/test.k3d comes before the world tables exist"))
        << Dump();
    EXPECT_EQ(VertexCounter, 0u);
}

TEST_F(WorldTest, HeaderLinesAndComments)
{
    std::string text = Header("1.74", {{"SURFACES", 1}});
    text += "[NUMENTITIES=12]\r\n[NUMHEIGHTFIELDSHAPES=4]\r\n[NUMBEZIERSHAPES=5]\r\n";
    text += "[LIGHTCHECKSUM=4000000000]\r\n";
    text += "xGLOBALSx,10,20,300\r\n";                           // found inside a longer word
    text += "// SRF,commented,0,0,,a.tga,0,0,0,0\r\n";           // commas and all
    text += "<note> D,1,2,3\r\n";                                // a first character '<'
    text += "// \"open quote, SRF,x\r\nSRF,y\" closes here\r\n"; // runs on to the next quote
    text += "srf,lower,0,0,,a.tga,,0,,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n";
    ASSERT_TRUE(Load(text)) << Dump();
    EXPECT_EQ(g_WorldLoad.m_iEntityCount, 12u);
    EXPECT_EQ(g_WorldLoad.m_iHeightfieldShapeCount, 4u);
    EXPECT_EQ(g_WorldLoad.m_iBezierShapeCount, 5u);
    EXPECT_EQ(uint32_t(g_WorldLoad.m_iLightChecksum), 4000000000u);
    EXPECT_TRUE(g_WorldLoad.m_bGlobalAmbientGiven);
    EXPECT_EQ(g_WorldLoad.m_GlobalAmbient, VColorRef(10, 20, 44, 0));
    ASSERT_EQ(SurfaceCounter, 1u) << Dump();
    EXPECT_STREQ(WorldSurfaces[1].GetName(), "lower");
    EXPECT_EQ(WorldTableCounts[WTC_LIGHTS], 0u + g_iMaxExtraLights);

    EXPECT_EQ(ParseLightChecksum("[LIGHTCHECKSUM"), 0); // too short: nothing after the separator
    EXPECT_EQ(ParseLightChecksum("[LIGHTCHECKSUM=77"), 77);
}

TEST_F(WorldTest, CountsAfterTheTablesAreIgnored)
{
    std::string text = Header("1.74", {{"SURFACES", 1}, {"VERTICES", 1}}) + SurfaceLine({}, 1740);
    text += "[NUMVERTICES=100000]\r\n";
    text += VertexLine(1, 1, 1, 1740) + VertexLine(2, 2, 2, 1740);
    EXPECT_FALSE(Load(text));
    EXPECT_TRUE(Warned("maps/test.k3d, line 16: table count '[NUMVERTICES=100000]' after the first"))
        << Dump();
    EXPECT_EQ(WorldTableCounts[WTC_VERTICES], 1u);
    EXPECT_TRUE(Fatal("Invalid number of vertices specified for world.")) << Dump();
    EXPECT_EQ(VertexCounter, 1u);
}

TEST_F(WorldTest, ClosedGatesConsumeOnlyTheKeyword)
{
    // A TLS record of a 1.40 file is ignored; its fields are then read as keywords one by one, so
    // its "D" field starts a vertex record there.
    std::string text = Header("1.4", {{"SURFACES", 1}, {"VERTICES", 1}});
    text += SurfaceLine({}, 1400);
    text += "TLS,3,D,100,200,300,0,0,0,0\r\n";
    ASSERT_TRUE(Load(text)) << Dump();
    EXPECT_EQ(NumOfWorldPolys, 0u);
    ASSERT_EQ(VertexCounter, 1u);
    EXPECT_EQ(VertexPos[1], VVertex3f(1.0f, 2.0f, 3.0f));

    // Shapes need version 1.74 and the load flag.
    m_Capture.Clear();
    EXPECT_TRUE(Load(Header("1.74", {{"SURFACES", 1}}) + SurfaceLine({}, 1740) + "BZS,shape,0\r\n", 0xFFFF));
    EXPECT_EQ(Quelta::World.GetShapeCount(), 0);
}

TEST_F(WorldTest, RecordWithOneFieldTooFewTakesTheNextKeyword)
{
    // With line feeds only, the first vertex (its identity missing) takes "D" of the next line as
    // its last field; that line's numbers then come one by one as keywords and are passed over. The
    // file then holds one vertex record where its header counts two: the load fails.
    std::string text = Header("1.74", {{"SURFACES", 1}, {"VERTICES", 2}}) + SurfaceLine({}, 1740);
    text += "D,100,200,300,0,0,0,0,0,0,256\n";
    text += "D,400,500,600,0,0,0,0,0,0,256,0\n";
    EXPECT_FALSE(Load(text));
    EXPECT_TRUE(Fatal("holds 1 D record(s) where its header says [NUMVERTICES=2]")) << Dump();
    ASSERT_EQ(VertexCounter, 1u);
    EXPECT_EQ(VertexPos[1], VVertex3f(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(VertexIdentity[1], 0);
}

TEST_F(WorldTest, SeedWorldsOfTheFuzzTargetLoad)
{
    // The fuzz target's seeds stay real worlds: all but the bad ones load without a fatal error.
    const char* source = std::getenv("QUELTA_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string folder = std::string(source) + "/fuzz/corpus/world/";
    int loaded = 0;
    for (const char* name : {"polygons_174.k3d", "old_130.k3d", "trilist_150.k3d", "patch_173.k3d",
                             "heightfield_172.k3d", "shapes_174.k3d", "header_comments.k3d"})
    {
        std::string text = qtest::ReadNativeFile(folder + name);
        ASSERT_FALSE(text.empty()) << name;
        m_Capture.Clear();
        EXPECT_TRUE(Load(text)) << name << "\n" << Dump();
        EXPECT_GT(SurfaceCounter, 0u) << name;
        ++loaded;
        TearDown();
        SetUp();
    }
    EXPECT_EQ(loaded, 7);
}

TEST_F(WorldTest, RealsReadExactlyAsStrtodReadsThem)
{
    // The reader's own decimal path against the C library over the forms exporters write: integers,
    // fixed decimals, long fractions, exponents and values at the edges of the fast path.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "0.1",
                                      "123456789012345678",
                                      "1e22",
                                      "1e23",
                                      "9007199254740993",
                                      "0.000001",
                                      "1.5e-300",
                                      "4.9e-324",
                                      "1e-400",
                                      "12345678901234567890123",
                                      "3.",
                                      "-.25e+2",
                                      "1e",
                                      "2e+",
                                      "7.0e-22",
                                      "1.797e308",
                                      "65535.99999999999999"};
    uint64_t state = 12345;
    auto next = [&state] { return state = state * 6364136223846793005u + 1442695040888963407u; };
    char text[64];
    for (int i = 0; i < 20000; ++i)
    {
        const uint64_t r = next();
        const int decimals = int(r % 9);
        const double value = double(int64_t(next() % 2000000001u) - 1000000000) / double(1 + r % 100000);
        std::snprintf(text, sizeof(text), "%.*f", decimals, value);
        texts.push_back(text);
        std::snprintf(text, sizeof(text), "%.*e", int(r % 17), value * 1e-5);
        texts.push_back(text);
    }
    for (const std::string& t : texts)
    {
        const double expected = std::strtod(t.c_str(), nullptr);
        const double got = WorldAtof(t.c_str());
        ASSERT_EQ(std::signbit(got), std::signbit(expected)) << t;
        ASSERT_EQ(got, expected) << t;
    }
}

namespace
{
// A world of one polygon and `areas` visibility areas that each list it.
std::string AreaWorld(int areas)
{
    PrimitiveDesc polygon;
    polygon.vertices = {1, 2, 3};
    std::string text = Header(
        "1.74", {{"SURFACES", 1}, {"VERTICES", 3}, {"POLYGONS", 1}, {"VERTEXREFS", 4}, {"VISAREAS", areas}});
    text += SurfaceLine({}, 1740) + VertexLine(0, 0, 0, 1740) + VertexLine(1, 0, 0, 1740) +
            VertexLine(0, 1, 0, 1740) + PolygonLine(polygon, 1740);
    for (int area = 0; area < areas; ++area)
        text += "VISAREA,0,0,0,0," + std::to_string(area * 10) + ",0,0," + std::to_string(area * 10 + 10) +
                ",10,10,0,0,0,0,1,1\r\n";
    return text;
}
} // namespace

TEST_F(WorldTest, AreaPrimitiveListsGrowInTimeLinearInTheAreas)
{
    // The numbers of every area are kept in one list while the file is read; growing it copies
    // what it holds, so growth by the record's own size alone would copy n^2 / 2 numbers.
    ASSERT_TRUE(Load(AreaWorld(10000))) << Dump();
    ASSERT_EQ(VisAreaCounter, 10000u);
    EXPECT_EQ(VisAreas[10000].m_iPrimRefCount, 1u);
    EXPECT_EQ(AreaPrimitiveRefs[VisAreas[10000].m_iFirstPrimRef], 1u);
    EXPECT_LE(g_WorldLoad.m_iAreaPrimitiveCopies, 2u * 10000u);
}

TEST_F(WorldTest, AWorldCutShortOrShortOfItsCountsIsFatal)
{
    // The whole world loads; cut anywhere, or with a header that counts more records than the file
    // holds, it fails with a message that names what is missing, never as a smaller world.
    const std::string whole = AreaWorld(3);
    ASSERT_TRUE(Load(whole)) << Dump();
    struct Case
    {
        const char* name;
        std::string text;
        const char* message;
    };
    const std::string polygonAt = whole.substr(0, whole.find("P,"));
    const std::string areaAt = whole.substr(0, whole.rfind("VISAREA"));
    std::string moreVertices = whole;
    moreVertices.replace(moreVertices.find("[NUMVERTICES=3]"), 15, "[NUMVERTICES=4]");
    const Case cases[] = {
        {"before the polygon", polygonAt, "holds 0 P record(s) where its header says [NUMPOLYGONS=1]"},
        {"inside the polygon", polygonAt + "P,3,1,2", "ends inside its P record in line"},
        {"before the last area", areaAt, "holds 2 VISAREA record(s) where its header says [NUMVISAREAS=3]"},
        {"inside the last area", areaAt + "VISAREA,0,0,0,0,20,0,0",
         "ends inside its VISAREA record in line 22"},
        {"a count above the records", moreVertices,
         "holds 3 D record(s) where its header says [NUMVERTICES=4]: the file is cut short or its counts are "
         "wrong."},
    };
    for (const Case& c : cases)
    {
        TearDown();
        SetUp();
        EXPECT_FALSE(Load(c.text)) << c.name;
        EXPECT_TRUE(Fatal(c.message)) << c.name << "\n" << Dump();
    }
    // The last field of a file without a line end is whole: the record is not cut.
    TearDown();
    SetUp();
    std::string noLineEnd = whole.substr(0, whole.size() - 2);
    EXPECT_TRUE(Load(noLineEnd)) << Dump();
}

TEST_F(WorldTest, SkippingFieldsLeavesTheSameStateAsReadingThem)
{
    // Skipped fields against the same fields read one by one: the field after them, its line, the
    // record flag and the warnings agree, whatever the skipped fields hold.
    std::string nearBoundary;
    for (int i = 0; i < 21843; ++i)
        nearBoundary += "ab,";
    const std::string cases[] = {
        "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,next,x",
        "1,\"q,uoted\",3,4,next",
        "1,2\r\n3,4,next",
        "1,,\n,4,next",
        "1," + std::string(300, 'w') + ",3,next",
        nearBoundary + "1,2,3,4,5,6,next",
        "1,2,3",
    };
    for (const std::string& data : cases)
        for (int count : {2, 5, 9})
        {
            auto run = [&](bool skip)
            {
                m_Capture.Clear();
                EXPECT_TRUE(BeginWorldFileRead(TextStream(data), "maps/skip.k3d", 0));
                const int lead = data.size() > 60000 ? 21843 : 0;
                for (int i = 0; i < lead; ++i)
                    ReadWorldField();
                if (skip)
                    SkipWorldFields(count);
                else
                    for (int i = 0; i < count; ++i)
                        ReadWorldField();
                const bool ended = DidWorldFieldEndRecord();
                const int line = GetWorldFieldLine();
                int end = -1;
                const std::string next = ReadWorldField(&end);
                const std::string state = next + "|" + std::to_string(end) + "|" + std::to_string(ended) +
                                          "|" + std::to_string(line) + "|" +
                                          std::to_string(GetWorldFieldLine()) + "|" +
                                          std::to_string(Warnings());
                EndWorldFileRead();
                return state;
            };
            EXPECT_EQ(run(true), run(false)) << data.substr(0, 30) << " skipping " << count;
        }
}

TEST_F(WorldTest, NumbersAndSkipsTakenInPlaceAgreeWithReadingEveryField)
{
    // Numbers and skipped fields are taken where they lie, in the pass that finds their end, as
    // long as that changes nothing but the read position. Against reading every field as text:
    // the value, the record flag, the lines, the cut and end flags and the warnings agree after
    // every step, over numbers of every form, blanks, quotes, line ends of each kind, terminators
    // inside fields, long fields and the ends of the read buffer.
    const std::string pieces[] = {"0",
                                  "7",
                                  "-3",
                                  "255",
                                  "-25600",
                                  "123456789",
                                  "1234567890",
                                  "2147483648",
                                  "-99999999999",
                                  "1.5",
                                  "-0.25",
                                  "64.00",
                                  "-0",
                                  "3.",
                                  "-.5",
                                  ".",
                                  "-",
                                  "+4",
                                  " 12",
                                  "12 ",
                                  "\t5",
                                  "1e3",
                                  "0x1A",
                                  "nan",
                                  "123456789012345",
                                  "1234567890123456",
                                  "0.1234567890123456",
                                  "",
                                  "abc",
                                  "VISPLANE",
                                  "a b",
                                  "\"q,1\"",
                                  "7\"8\"",
                                  std::string("5\0"
                                              "6",
                                              3),
                                  std::string(300, '9'),
                                  std::string(256, 'x'),
                                  "\"line\r\nin quotes\""};
    const char* const separators[] = {",", ",", ",", "\r\n", "\n", "\r", ",\r\n"};
    uint64_t state = 42;
    auto next = [&state](uint64_t range)
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % range;
    };
    std::string data;
    while (data.size() < 150000)
    {
        data += pieces[next(std::size(pieces))];
        data += separators[next(std::size(separators))];
    }
    data += "12"; // no line end after the last field

    // Each step: 0 a field as text, 1 an integer, 2 a real, 3 to 6 skipping 1 to 4 fields.
    std::vector<int> steps;
    for (size_t i = 0; i < data.size() / 2; ++i)
        steps.push_back(int(next(7)));
    auto run = [&](bool inPlace)
    {
        m_Capture.Clear();
        std::string trace;
        EXPECT_TRUE(BeginWorldFileRead(TextStream(data), "maps/mixed.k3d", 0));
        for (int step : steps)
        {
            if (IsWorldFileAtEnd())
                break;
            char value[64];
            if (step == 0)
                std::snprintf(value, sizeof(value), "'%s'", ReadWorldField());
            else if (step == 1)
                std::snprintf(value, sizeof(value), "%d",
                              inPlace ? ReadWorldInt() : WorldAtoi(ReadWorldField()));
            else if (step == 2)
            {
                const double real = inPlace ? ReadWorldReal() : WorldAtof(ReadWorldField());
                uint64_t bits;
                std::memcpy(&bits, &real, sizeof(bits));
                std::snprintf(value, sizeof(value), "%llx", static_cast<unsigned long long>(bits));
            }
            else
            {
                const int count = step - 2;
                if (inPlace)
                    SkipWorldFields(count);
                else
                    for (int i = 0; i < count; ++i)
                        ReadWorldField();
                std::snprintf(value, sizeof(value), "skip %d", count);
            }
            trace += std::string(value) + " " + std::to_string(DidWorldFieldEndRecord()) +
                     std::to_string(WasWorldFieldCut()) + std::to_string(DidWorldReadPastEnd()) + " line " +
                     std::to_string(GetWorldFieldLine()) + "\n";
        }
        trace += "warnings " + std::to_string(Warnings());
        EndWorldFileRead();
        return trace;
    };
    const std::string expected = run(false);
    const std::string got = run(true);
    ASSERT_EQ(got.size(), expected.size());
    size_t at = 0;
    while (at < got.size() && got[at] == expected[at])
        ++at;
    const size_t from = expected.rfind('\n', at) == std::string::npos ? 0 : expected.rfind('\n', at);
    EXPECT_EQ(got, expected) << "first difference after: " << expected.substr(from, 120);
    EXPECT_GT(expected.size(), 100000u);
}

TEST_F(WorldTest, KeywordsInAnyCaseWithBlanksAndEveryLineEndDispatchAlike)
{
    // Keywords are mostly taken where they lie; with blanks around them, in lower case or after a
    // line end of any kind they name the same records, and the line a warning names counts CR LF,
    // CR and LF alike.
    std::string text =
        Header("1.74", {{"SURFACES", 1}, {"VERTICES", 3}, {"VISAREAS", 1}, {"VISAREAPLANES", 3}});
    text += SurfaceLine({}, 1740);
    text += "D,100,200,300,0,0,0,0,0,0,256,0\n";
    text += " d ,400,500,600,0,0,0,0,0,0,256,0\r";
    text += "d,700,800,900,0,0,0,0,0,0,256,0\r\n";
    text += "VisArea,room,0,0,0,0,0,0,10,10,10,0,0,0,0,0\n\n";
    text += " VISPLANE,1,1,0,0,0,0,0,0\r";
    const size_t badPlane = text.size();
    text += "visplane,7,0,1,0,0,0,0,0\r\n";
    text += "VISPLANE , 1 , 0 , 0 , 1 , 0 , 0 , 0 , 0\r\n";
    int line = 1;
    for (size_t i = 0; i < badPlane; ++i)
        line += text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n') ? 1 : 0;
    ASSERT_TRUE(Load(text)) << Dump();
    ASSERT_EQ(VertexCounter, 3u);
    EXPECT_EQ(VertexPos[2], VVertex3f(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(VertexPos[3], VVertex3f(7.0f, 8.0f, 9.0f));
    ASSERT_EQ(VisAreaCounter, 1u);
    EXPECT_EQ(VisAreas[1].m_iPlaneCount, 2u);
    EXPECT_TRUE(Warned("maps/test.k3d, line " + std::to_string(line) +
                       ": VISPLANE record skipped: area 7 is not defined (areas 1 to 1 are read)"))
        << Dump();
    EXPECT_EQ(Warnings(), 1) << Dump();
}
