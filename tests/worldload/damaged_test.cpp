// Damaged worlds: records whose lists, names or numbers are out of bounds are skipped with a
// warning that names their line, or end the load when later records count on their numbers; files
// the fuzz target made load through the engine without harm, after which a good world still loads.
#include "worldloadtest.hpp"

#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapipath.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace worldload;

namespace
{
class Damaged : public WorldLoadTest
{
};

const char* const kTriangle = "3,0,0,0,1,0,0,0,1,0";

bool StartsRecord(const std::string& record, const char* keyword)
{
    const size_t length = std::strlen(keyword);
    return record.compare(0, length, keyword) == 0 && record.size() > length && record[length] == ',';
}

// Portal records (portals and antiportals share one numbering) that World adds after the path.
int FillPortals(const std::string& bad)
{
    return (StartsRecord(bad, "VISPORTAL") ? 1 : 2) + (StartsRecord(bad, "VISANTIPORTAL") ? 0 : 1);
}

// Header, surface and texture plane end on line 16; one area on line 17, the record under test on
// line 18. After the path, records of the visibility kinds fill the header's counts (a skipped
// record counts as one of its kind), so that the file holds what its header says.
std::string World(const std::string& bad)
{
    std::string fill;
    if (!StartsRecord(bad, "VISAREA"))
        fill += "VISAREA,b,0,0,0,0,0,0,10,10,10,0,0,0,0,0\r\n";
    if (!StartsRecord(bad, "VISPLANE"))
        fill += "VISPLANE,1,0,1,0,0,0,0,0\r\n";
    for (int i = StartsRecord(bad, "VISPORTAL") ? 1 : 0; i < 2; ++i)
        fill += std::string("VISPORTAL,1,2,,0,0,") + kTriangle + "\r\n";
    if (!StartsRecord(bad, "VISANTIPORTAL"))
        fill += std::string("VISANTIPORTAL,1,0,0,0,0,") + kTriangle + "\r\n";
    return Prefix({{"SURFACES", 1},
                   {"TEXTUREPLANES", 1},
                   {"VISAREAS", 2},
                   {"VISAREAPLANES", 2},
                   {"VISAREAPORTALS", 2},
                   {"VISAREAANTIPORTALS", 1}}) +
           "VISAREA,a,0,0,0,0,0,0,10,10,10,0,0,0,0,0\r\n" + bad + "\r\n" + "VISPLANE,1,1,0,0,0,0,0,0\r\n" +
           "NODE,0,0,0,0,0,0,0,0,0,0,0,0,a\r\nPATH,1,1,good\r\n" + fill;
}

} // namespace

TEST_F(Damaged, OutOfBoundsRecordsAreSkippedWithTheirLine)
{
    const std::string longText(300, 'x');
    struct Case
    {
        std::string record;
        std::string warning;
    };
    const Case cases[] = {
        {"PATH,1025,1,2", "line 18: PATH record skipped: path of 1025 nodes (0 to 1024 allowed)"},
        {"PATH,-1,p", "line 18: PATH record skipped: path of -1 nodes (0 to 1024 allowed)"},
        {"PATH,2,1,1,p", "line 18: PATH record skipped: path node 1 is not defined (nodes 1 to 0 are read)"},
        {"PATH,0," + longText, "line 18: PATH record skipped: path key longer than 255 characters"},
        {"SHADOWMODEL," + longText + ",0,0,0,0,0,0,1,1,1",
         "line 18: SHADOWMODEL record skipped: model file name longer than 255 characters"},
        {"XE," + longText + ",entityKey=x",
         "line 18: XE record skipped: entity class name longer than 255 characters"},
        {"VISPLANE,5,1,0,0,0,0,0,0",
         "line 18: VISPLANE record skipped: area 5 is not defined (areas 1 to 1 are read)"},
        {"VISPLANE,-3,1,0,0,0,0,0,0", "line 18: VISPLANE record skipped: area -3 is not defined"},
        {std::string("VISPORTAL,0,1,,0,0,") + kTriangle,
         "line 18: VISPORTAL record skipped: source area 0 is not defined (areas 1 to 1 are read)"},
        {std::string("VISPORTAL,3,1,,0,0,") + kTriangle,
         "line 18: VISPORTAL record skipped: source area 3 is not defined (areas 1 to 1 are read)"},
        {std::string("VISPORTAL,1,7,,0,0,") + kTriangle,
         "line 18: VISPORTAL record skipped: target area 7 is outside the areas 1 to 2"},
        {std::string("VISPORTAL,1,0,,0,0,") + kTriangle, "line 18: VISPORTAL record skipped: target area 0"},
        {"VISPORTAL,1,2,,0,0,2,0,0,0,1,0,0",
         "line 18: VISPORTAL record skipped: portal of 2 vertices (3 to 16 allowed)"},
        {"VISPORTAL,1,2,,0,0,-4", "line 18: VISPORTAL record skipped: portal of -4 vertices"},
        {std::string("VISANTIPORTAL,0,0,0,0,0,") + kTriangle,
         "line 18: VISANTIPORTAL record skipped: area 0 is not defined"},
        {"VISAREA,b,0,0,0,0,0,0,1,1,1,0,0,0,0,5000,1",
         "line 18: VISAREA record with a primitive list of 5000 entries (0 to 0 allowed)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.record.substr(0, 40));
        m_Capture.Clear();
        Load(World(c.record));
        EXPECT_EQ(Fatals(), 0) << Dump();
        EXPECT_TRUE(Warned("maps/t.k3d, " + c.warning)) << Dump();
        // The records after the bad one are read: the good plane is the first, and only the
        // filling portals are stored.
        EXPECT_EQ(VisAreaPlanes[1].nx, 1.0f);
        EXPECT_NE(Quelta::Game.SearchPathA("good"), nullptr);
        EXPECT_EQ(VisAreaPortalCounter, uint32_t(FillPortals(c.record)));
    }
}

TEST_F(Damaged, RecordsWhoseNumbersLaterRecordsUseEndTheLoad)
{
    // Paths name nodes, and areas, shapes and the lighting data name primitives, by the place of
    // their record: leaving one out would give its number to the next one.
    const std::string longText(300, 'x');
    worldtest::PrimitiveDesc bad, good;
    bad.vertices = {1, 2, 9};
    good.vertices = {1, 2, 3};
    const std::string primitives =
        Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}, {"VERTICES", 3}, {"POLYGONS", 2}, {"VERTEXREFS", 8}},
               {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) +
        worldtest::PolygonLine(bad, 1740) + worldtest::PolygonLine(good, 1740) +
        "NODE,0,0,0,0,0,0,0,0,0,0,0,0,a\r\nPATH,1,1,good\r\n";
    struct Case
    {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {World("NODE,0,0,0,0,0,0,0,0,0,0,0,0," + longText),
         "ERROR: Path node 1 has a key longer than 255 characters"},
        {primitives, "ERROR: Invalid vertex 9 assigned to primitive 1 (vertices 1 to 3 are read)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        m_Capture.Clear();
        Load(c.text);
        EXPECT_EQ(Fatals(), 1) << Dump();
        EXPECT_TRUE(Fatal(c.message)) << Dump();
        // Nothing after the record is read, and no path names the wrong node.
        EXPECT_EQ(Quelta::Game.SearchPathA("good"), nullptr);
        EXPECT_EQ(NumOfWorldPolys, 0u);
        EXPECT_EQ(VisAreaPlaneCounter, 0u);
        ASSERT_TRUE(Frame());
    }
    m_Capture.Clear();
    Load(World(""));
    EXPECT_EQ(Fatals(), 0) << Dump();
    EXPECT_NE(Quelta::Game.SearchPathA("good"), nullptr);
    ASSERT_TRUE(Frame());
}

namespace
{
// The .k3d files of the folder, sorted.
std::vector<std::string> FuzzedFiles(const char* folder)
{
    const char* source = std::getenv("QUELTA_SOURCE_DIR");
    std::vector<std::string> files;
    if (!source)
        return files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(source) / folder))
        if (entry.path().extension() == ".k3d")
        {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            files.push_back(entry.path().filename().string() + "\n" + bytes.str());
        }
    std::sort(files.begin(), files.end());
    return files;
}
} // namespace

TEST_F(Damaged, FilesFromTheFuzzTargetLoadThroughTheEngine)
{
    // Files whose damage the reader can pass over: warnings only.
    const std::vector<std::string> passable = FuzzedFiles("tests/worldload/fuzzed");
    ASSERT_GE(passable.size(), 3u);
    for (const std::string& file : passable)
    {
        const size_t split = file.find('\n');
        SCOPED_TRACE(file.substr(0, split));
        m_Capture.Clear();
        Load(file.substr(split + 1));
        EXPECT_EQ(Fatals(), 0) << "damage is reported as warnings\n" << Dump();
        EXPECT_GT(Warnings(), 0) << Dump();
        EXPECT_TRUE(g_FrameState.m_bWorldLoaded);
        ASSERT_TRUE(Frame());
    }
    // Files with one of the format's fatal errors: the load stops there, and nothing else happens.
    const std::vector<std::string> fatal = FuzzedFiles("tests/worldload/fuzzed/fatal");
    ASSERT_GE(fatal.size(), 1u);
    for (const std::string& file : fatal)
    {
        const size_t split = file.find('\n');
        SCOPED_TRACE(file.substr(0, split));
        m_Capture.Clear();
        Load(file.substr(split + 1));
        EXPECT_EQ(Fatals(), 1) << Dump();
        ASSERT_TRUE(Frame());
    }
    // The engine goes on: a good world loads after them.
    m_Capture.Clear();
    Load(World("XE,QelBaseEntity_cl,entityKey=after"));
    EXPECT_EQ(Fatals(), 0) << Dump();
    EXPECT_EQ(Warnings(), 0) << Dump();
    EXPECT_EQ(VisAreaCounter, 2u);
    EXPECT_NE(Quelta::Game.SearchEntity("after"), nullptr);
    EXPECT_NE(Quelta::Game.SearchPathA("good"), nullptr);
    ASSERT_TRUE(Frame());
}
