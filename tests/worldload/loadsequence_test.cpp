// The load sequence around the records: progress and callback list 2 as a trace, the empty world,
// the world box and the bounding spheres, owner areas, and the reload of entities and paths.
#include "worldloadtest.hpp"

#include <frame/qelcoreworldload.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapipath.hpp>
#include <engine/qelapirenderer.hpp>

using namespace worldload;

namespace
{
using Trace = std::vector<std::string>;

// The vertex numbers count from 1 in the order of the file's vertices. 1740 is the number form of
// version 1.74, 1000 + 74 * 10, as Prefix computes it, so the line belongs under a 1.74 header.
std::string Triangle(int a, int b, int c)
{
    worldtest::PrimitiveDesc triangle;
    triangle.vertices = {a, b, c};
    return worldtest::PolygonLine(triangle, 1740);
}

class LoadSequence : public WorldLoadTest
{
protected:
    void SetUp() override
    {
        WorldLoadTest::SetUp();
        // The list gets the address of a fixture member, so TearDown has to take it out again
        // before the fixture is destroyed; otherwise a later load would call a dead object.
        Quelta::Callbacks.OnWorldLoadProgress += &m_Progress;
    }
    void TearDown() override
    {
        Quelta::Callbacks.OnWorldLoadProgress -= &m_Progress;
        WorldLoadTest::TearDown();
    }
    // The application's status reports and callback list 2 of the last load.
    static Trace Progress()
    {
        Trace out;
        // rfind with position 0 can match at the start of the string only, which makes it a prefix
        // test. The events keep their order, and Summary relies on that to pair each status with
        // its callback.
        for (const std::string& event : apptest::g_Trace)
            if (event.rfind("status", 0) == 0 || event.rfind("cb2", 0) == 0)
                out.push_back(event);
        return out;
    }
    // The status reports with runs of one phase folded into "first..last xcount"; every report must
    // be followed by callback list 2 with the same kind and percentage.
    static Trace Summary()
    {
        const Trace events = Progress();
        Trace out;
        std::string runText, first, last;
        int runCount = 0;
        // Writes the open run and closes it: one report gives "2 37.5 text", several give "2
        // 22.5..25.0 x2 text". With no run open it writes nothing, so it may be called at any
        // point.
        auto flush = [&]()
        {
            if (runCount == 1)
                out.push_back("2 " + first + " " + runText);
            else if (runCount > 1)
                out.push_back("2 " + first + ".." + last + " x" + std::to_string(runCount) + " " + runText);
            runCount = 0;
        };
        // Events come in pairs, the status at an even index and its callback right after it. One
        // missing or extra event shifts the later pairs too, so a single slip can show up as
        // several failures.
        for (size_t i = 0; i < events.size(); i += 2)
        {
            char kind = 0, text[128] = {};
            float percent = 0.0f;
            // The width 127 leaves room for the terminator, and reading up to the line end keeps
            // the blanks inside texts such as "Loading vertices".
            std::sscanf(events[i].c_str(), "status %c %f %127[^\n]", &kind, &percent, text);
            char percentText[16];
            std::snprintf(percentText, sizeof(percentText), "%.1f", double(percent));
            const std::string callback = std::string("cb2 ") + kind + " " + percentText;
            // The size test comes first, so a status that ends the trace fails the expectation
            // instead of reading past the vector.
            EXPECT_TRUE(i + 1 < events.size() && events[i + 1] == callback) << events[i];
            if (kind != '2')
            {
                // Reports of another kind than 2 are never folded. The open run is written first
                // so that the summary keeps the order of the trace.
                flush();
                out.push_back(std::string(1, kind) + " " + percentText + " " + text);
                continue;
            }
            // A new text ends the run. flush sets the count to 0, so the next test opens a run
            // that starts at this report's percentage.
            if (runCount > 0 && runText != text)
                flush();
            if (runCount == 0)
            {
                runText = text;
                first = percentText;
            }
            last = percentText;
            ++runCount;
        }
        // Without this call a trace that ends in kind 2 would lose its last run.
        flush();
        return out;
    }

    apptest::HookHandler m_Progress{"cb2"};
};
} // namespace

TEST_F(LoadSequence, ProgressOfEveryPhaseReachesTheApplicationAndCallbackListTwo)
{
    // A grid ten vertices wide. Vertices 1, 2 and 11 lie at (0,0), (1,0) and (0,1), so the polygon
    // below has an area.
    std::vector<VVertex3f> vertices;
    for (int i = 0; i < 1000; ++i)
        vertices.push_back(VVertex3f(float(i % 10), float(i / 10), 0.0f));
    std::string text = Prefix({{"SURFACES", 1},
                               {"TEXTUREPLANES", 1},
                               {"VERTICES", 1000},
                               {"POLYGONS", 1},
                               {"VERTEXREFS", 3},
                               {"ENTITIES", 200}},
                              vertices) +
                       Triangle(1, 2, 11);
    // Half of the 200 entities the header announces, which tells a percentage taken from the
    // header's count from one taken from the records read.
    for (int i = 0; i < 100; ++i)
        text += "XE,QelBaseEntity_cl\r\n";
    apptest::g_Trace.clear();
    Load(text);
    ASSERT_EQ(Fatals(), 0) << Dump();
    // Vertices span 20 to 25 percent, so 500 of 1000 is 22.5. Entities span 35 to 40, so 100 of
    // 200 is 37.5. Initialising starts at 90 and reports at entities 0, 20, 40, 60 and 80 of 100;
    // the last of these gives 90 + 10 * 0.8 = 98.
    EXPECT_EQ(Summary(), (Trace{"1 0.0 maps/t.k3d",
                                "2 22.5..25.0 x2 Loading vertices",      // vertices 500 and 1000 of 1000
                                "2 37.5 Loading entities",               // entity 100 of 200
                                "2 40.0 Loading lightmaps",              // no lighting file: the start only
                                "2 67.0..75.0 x5 Initilizing visiblity", // the lens flare textures
                                "2 75.2..90.0 x100 Creating entities",   // after each of the 100
                                "2 90.0..98.0 x5 Initializing entities", // at every 20th
                                "4 100.0 maps/t.k3d"}));
}

TEST_F(LoadSequence, CountsOfZeroNeverDivide)
{
    // More XE records than the header's entity count of 0: the fraction stays 1 (40 percent).
    std::string text = Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}});
    for (int i = 0; i < 200; ++i)
        text += "XE,QelBaseEntity_cl\r\n";
    apptest::g_Trace.clear();
    Load(text);
    ASSERT_EQ(Fatals(), 0) << Dump();
    const Trace summary = Summary();
    // Ends the test here if the summary is too short, since summary[1] would then be out of range.
    // Entry 0 is the start report.
    ASSERT_GE(summary.size(), 2u);
    EXPECT_EQ(summary[1], "2 40.0..40.0 x2 Loading entities") << "records 100 and 200";
    // A total of 0 counts as complete, and a count above the total is capped at 1, so a wrong
    // header cannot push a phase beyond its end.
    EXPECT_EQ(WorldLoadFraction(7, 0), 1.0f);
    EXPECT_EQ(WorldLoadFraction(9, 4), 1.0f);
    EXPECT_EQ(WorldLoadFraction(1, 4), 0.25f);
}

TEST_F(LoadSequence, TheEmptyWorldHasOneDefaultAreaAndNoPrimitives)
{
    // A world with one primitive goes first, so that the zero expected after the empty load proves
    // that the tables were reset and not merely untouched.
    Load(Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}, {"VERTICES", 3}, {"POLYGONS", 1}, {"VERTEXREFS", 3}},
                {VVertex3f(0, 0, 0), VVertex3f(1, 0, 0), VVertex3f(0, 1, 0)}) +
         Triangle(1, 2, 3));
    ASSERT_EQ(NumOfWorldPolys, 1u);
    // Cleared between the loads, because Summary reads the whole trace and should see the empty
    // world alone.
    apptest::g_Trace.clear();
    Quelta::LoadWorld(nullptr);
    EXPECT_EQ(Summary(), (Trace{"1 0.0 -", "2 67.0..75.0 x5 Initilizing visiblity", "4 100.0 -"}))
        << "no entities to create or initialise";
    EXPECT_EQ(NumOfWorldPolys, 0u);
    EXPECT_EQ(VisAreaCounter, 1u);
    EXPECT_TRUE(g_FrameState.m_bWorldLoaded);
    EXPECT_EQ(Fatals(), 0) << Dump();
}

TEST_F(LoadSequence, WorldBoxAndBoundingSpheres)
{
    // The fourth vertex belongs to no primitive: the world box truncates it toward zero.
    Load(Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}, {"VERTICES", 4}, {"POLYGONS", 1}, {"VERTEXREFS", 3}},
                {VVertex3f(0, 0, 0), VVertex3f(4, 0, 0), VVertex3f(0, 3, 0), VVertex3f(-7.9f, 0, 12.5f)}) +
         Triangle(1, 2, 3));
    ASSERT_EQ(Fatals(), 0) << Dump();
    // Truncation moves a bound toward zero: -7.9 becomes -7 and 12.5 becomes 12, so the integer
    // box can be slightly smaller than the vertices' extent.
    EXPECT_EQ(g_WorldBox.m_iMinX, -7);
    EXPECT_EQ(g_WorldBox.m_iMaxX, 4);
    EXPECT_EQ(g_WorldBox.m_iMinY, 0);
    EXPECT_EQ(g_WorldBox.m_iMaxY, 3);
    EXPECT_EQ(g_WorldBox.m_iMaxZ, 12);
    float box[6];
    Quelta::World.GetWorldExtensions(box[0], box[1], box[2], box[3], box[4], box[5]);
    EXPECT_EQ(box[0], -7.0f);
    EXPECT_EQ(box[5], 12.0f);
    // The triangle: midpoint of its vertices' box, the farthest vertex as radius.
    EXPECT_FLOAT_EQ(PrimSphere[1].x, 2.0f);
    EXPECT_FLOAT_EQ(PrimSphere[1].y, 1.5f);
    // From (2, 1.5) each of the three corners is sqrt(2² + 1.5²) = 2.5 away.
    EXPECT_FLOAT_EQ(PrimSphere[1].radius, 2.5f);
    // A heightfield: the centre of its integer box and the box's full diagonal.
    PrimType[1] = PRIMTYPE_FIRST_HEIGHTFIELD;
    // The tables are changed by hand after the load, so the spheres have to be computed again
    // before they are checked.
    PrimBox[1] = {0, 0, 0, 30, 40, 0};
    ComputePrimitiveBoundingSpheres();
    EXPECT_FLOAT_EQ(PrimSphere[1].x, 15.0f);
    EXPECT_FLOAT_EQ(PrimSphere[1].y, 20.0f);
    // sqrt(30² + 40²) = 50. The radius is the whole diagonal and not half of it, so this sphere is
    // twice as wide as the box needs.
    EXPECT_FLOAT_EQ(PrimSphere[1].radius, 50.0f);
}

TEST_F(LoadSequence, AWorldWithoutVerticesKeepsTheEmptyBox)
{
    Load(Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}}));
    // With no vertex to widen it, the box stays inverted, its minimum above its maximum. Code that
    // uses the box can recognise an empty world by that.
    EXPECT_EQ(g_WorldBox.m_iMinX, 32000000);
    EXPECT_EQ(g_WorldBox.m_iMaxZ, -32000000);
}

TEST_F(LoadSequence, OwnerAreasOfPrimitivesListedOnceOrMore)
{
    std::string text = Prefix({{"SURFACES", 1},
                               {"TEXTUREPLANES", 1},
                               {"VERTICES", 3},
                               {"POLYGONS", 3},
                               {"VERTEXREFS", 9},
                               {"VISAREAS", 4}},
                              {VVertex3f(0, 0, 0), VVertex3f(1, 0, 0), VVertex3f(0, 1, 0)}) +
                       Triangle(1, 2, 3) + Triangle(1, 2, 3) + Triangle(1, 2, 3);
    // Area a lists primitives 1, 2 and 3, b lists 2 and 3, and c lists 3. That gives primitive 1
    // one listing, primitive 2 two and primitive 3 three.
    text += "VISAREA,a,0,0,0,0,0,0,10,10,10,0,0,0,0,3,1,2,3\r\n"; // line 23
    text += "VISAREA,b,0,0,0,0,0,0,10,10,10,0,0,0,0,2,2,3\r\n";
    text += "VISAREA,c,0,0,0,0,0,0,10,10,10,0,0,0,0,1,3\r\n";
    text += "VISAREA,d,0,0,0,0,0,0,10,10,10,0,0,0,0,2,99,0\r\n"; // line 26: both outside the primitives
    // The flat ranges as the records give them: split trees would move the primitives into trees.
    Quelta::Renderer.ApplyVisibilityConfig(0, 384, 256);
    Load(text);
    // Switched back before the first ASSERT, which would leave the function and hand the changed
    // setting on to later tests.
    Quelta::Renderer.ApplyVisibilityConfig(1, 384, 256);
    ASSERT_EQ(Fatals(), 0) << Dump();
    EXPECT_EQ(PrimVisArea[1], 1);
    EXPECT_EQ(PrimVisArea[2], 0) << "listed by two areas";
    EXPECT_EQ(PrimVisArea[3], 0) << "listed by three areas";
    EXPECT_EQ(Quelta::World.GetPrimitiveVisibilityAreaID(1), 1);
    // 3 + 2 + 1 references. Both numbers of area d are left out. Entries count from 1, so a owns 1
    // to 3, b owns 4 and 5, and c owns 6.
    ASSERT_EQ(AreaPrimitiveRefCounter, 6u);
    EXPECT_EQ(VisAreas[2].m_iFirstPrimRef, 4u);
    EXPECT_EQ(VisAreas[2].m_iPrimRefCount, 2u);
    EXPECT_EQ(AreaPrimitiveRefs[VisAreas[3].m_iFirstPrimRef], 3u);
    EXPECT_EQ(VisAreas[4].m_iPrimRefCount, 0u);
    EXPECT_TRUE(
        Warned("maps/t.k3d, line 26: VISAREA record lists 2 primitive number(s) outside the primitives "
               "1 to 3 (the first: 99)"))
        << Dump();
}

TEST_F(LoadSequence, TheReloadReadsEntitiesAndPathsAgain)
{
    const std::string text = Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}}) +
                             "XE,QelBaseEntity_cl,entityKey=door\r\n"
                             "NODE,0,0,0,0,0,0,0,0,0,0,0,0,a\r\nNODE,0,50,0,0,50,0,0,50,0,0,0,0,b\r\n"
                             "PATH,2,1,2,rail\r\n";
    Load(text);
    ASSERT_EQ(Fatals(), 0) << Dump();
    ASSERT_NE(Quelta::Game.SearchEntity("door"), nullptr);
    ASSERT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 1u);
    // Kept to show that a reload with 0x20 leaves the very same object in place, not an equal one
    // made anew.
    QelBaseEntity_cl* door = Quelta::Game.SearchEntity("door");

    Quelta::ReloadWorld("maps/t", 0x20);
    EXPECT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 1u) << "the path is made again";
    ASSERT_NE(Quelta::Game.SearchPathA("rail"), nullptr);
    // The two nodes lie 50 apart on the x axis, so the reloaded path is a straight line of that
    // length.
    EXPECT_NEAR(Quelta::Game.SearchPathA("rail")->GetLen(), 50.0f, 0.01f);
    EXPECT_EQ(Quelta::Game.SearchEntity("door"), door) << "flag 0x20 alone leaves the entities";
    EXPECT_EQ(Quelta::Game.CountEntities(), 2);

    Quelta::ReloadWorld("maps/t", 0x40);
    // Checked by key alone: the new entity may be given the address of the old one, so comparing
    // it with the old pointer would prove nothing.
    EXPECT_NE(Quelta::Game.SearchEntity("door"), nullptr) << "the entity is created again";
    EXPECT_EQ(Quelta::Game.CountEntities(), 1) << "only the file's entity";
    EXPECT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 1u);
    EXPECT_EQ(Warnings(), 0) << Dump();
    EXPECT_EQ(Fatals(), 0) << Dump();
}

TEST_F(LoadSequence, TheReloadRefusesLongClassNamesAndTooManyVariables)
{
    std::string many = "XE,QelBaseEntity_cl,entityKey=crowd";
    // With entityKey this makes 1024 variables, one too many; the 1022 of the next record make
    // 1023, the most that is accepted.
    for (int i = 0; i < 1023; ++i)
        many += ",v" + std::to_string(i) + "=1";
    std::string most = "XE,QelBaseEntity_cl,entityKey=most";
    for (int i = 0; i < 1022; ++i)
        most += ",v" + std::to_string(i) + "=1";
    const std::string text = "XE," + std::string(300, 'C') + ",entityKey=long\r\n" + // line 1
                             many + "\r\n" +                                         // line 2: 1024
                             most + "\r\n" +                                         // line 3: 1023
                             "NODE,0,0,0,0,0,0,0,0,0,0,0,0," + std::string(300, 'k') + "\r\n" + // line 4
                             "NODE,0,0,0,0,0,0,0,0,0,0,0,0,a\r\n" +
                             "PATH,2,1,2,rail\r\n" + // line 6: node 1 was refused
                             "PATH,1025,1\r\n" +     // line 7
                             "XE,QelBaseEntity_cl,entityKey=after\r\nPATH,1,2,single\r\n";
    // Written directly and not through Load, because the file has no header or geometry, only the
    // records that a reload reads.
    ASSERT_TRUE(m_Data.Write("maps/r.k3d", text));
    m_Capture.Clear();
    // 0x20 for the paths and 0x40 for the entities together.
    Quelta::ReloadWorld("maps/r", 0x60);
    EXPECT_TRUE(Warned("maps/r.k3d, line 1: XE record skipped: entity class name longer than 255 characters"))
        << Dump();
    EXPECT_TRUE(
        Warned("maps/r.k3d, line 2: XE record skipped: entity of class QelBaseEntity_cl with more than "
               "1023 variables"));
    EXPECT_TRUE(Warned("maps/r.k3d, line 4: NODE record skipped: node key longer than 255 characters"));
    // The refused node keeps its number: node 2 is the one after it.
    EXPECT_TRUE(Warned("maps/r.k3d, line 6: PATH record skipped: path node 1 was refused")) << Dump();
    EXPECT_TRUE(Warned("maps/r.k3d, line 7: PATH record skipped: path of 1025 nodes (0 to 1024 allowed)"));
    EXPECT_EQ(Quelta::Game.SearchEntity("crowd"), nullptr);
    EXPECT_NE(Quelta::Game.SearchEntity("most"), nullptr) << "1023 variables are kept";
    EXPECT_NE(Quelta::Game.SearchEntity("after"), nullptr) << "the records after the bad ones load";
    EXPECT_NE(Quelta::Game.SearchPathA("single"), nullptr);
    EXPECT_EQ(Quelta::Game.SearchPathA("rail"), nullptr);
    EXPECT_EQ(Fatals(), 0) << Dump();
}
