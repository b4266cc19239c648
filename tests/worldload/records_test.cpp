// The records that are not geometry, each read by a whole load through the engine: lights at their
// version gates, event areas, effect libraries, entities, path nodes and paths, visibility areas
// with their planes, portals and antiportals, wallmarks and shadow models.
#include "worldloadtest.hpp"

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldfile.hpp>

#include <engine/qelapieventarea.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapipath.hpp>

#include <kesto/kestomemory.hpp>

using namespace worldload;

namespace
{
// The low 16 flags and 0x10000, the one that shadow models need. Tests clear single bits of it to
// leave out one kind of record.
constexpr unsigned int kAll = 0xFFFF | 0x10000;

// Each copy brings its own leading comma, so the result can follow a field directly, and a count
// of 0 adds nothing.
std::string Repeat(const std::string& field, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "," + field;
    return text;
}

std::string EventArea(const char* key)
{
    return std::string("EA,") + key + Repeat("0", 21) + "\r\n";
}

// Puts x into the first number of the position and of the two triples after it, which keeps paths
// through these nodes straight along the x axis. A key too long for the buffer would be cut off
// together with the line end.
std::string Node(float x, const char* key = "n")
{
    char line[128];
    std::snprintf(line, sizeof(line), "NODE,0,%g,0,0,%g,0,0,%g,0,0,0,0,%s\r\n", x, x, x, key);
    return line;
}

// The objects share their numbers with the core's LightSrc arrays, which start at 1.
QelLightSource_cl* Light(int number)
{
    return QelLightSource_cl::ElementTableAt(unsigned(number));
}
} // namespace

class Records : public WorldLoadTest
{
};

TEST_F(Records, LightsAtTheirVersionGates)
{
    struct Case
    {
        const char* version;
        int type, influence;
        const char* curve;
        int coreType, dynamic, entityMask, worldMask, style;
        bool animated, directionalWarning;
    };
    // Bit 0x400 of the type marks a dynamic light. Up to 1.72 the masks follow the influence: bit
    // 1 takes the entities out and bit 2 the world, so 0 gives 1 and 1, 1 leaves the world, 2
    // leaves the entities and 3 leaves neither. From 1.73 on the record's own mask fields win,
    // whatever the influence says.
    const Case cases[] = {
        {"1.73", 0x402, 0, "", 1, 1, 7, 9, 0, false, false}, // dynamic point light
        {"1.74", 3, 0, "", 1, 0, 7, 9, 0, false, true},      // directional becomes point
        {"1.74", 2, 0, "", 1, 0, 7, 9, 0, false, false},     // 2 is a point light, silently
        {"1.74", 255, 0, "", 255, 0, 7, 9, 0, false, false},
        {"1.72", 1, 3, "", 1, 0, 0, 0, 0, false, false}, // the influence flags decide
        {"1.72", 1, 1, "", 1, 0, 0, 1, 0, false, false},
        {"1.73", 1, 3, "", 1, 0, 7, 9, 0, false, false},          // fields 26 and 27 decide
        {"1.71", 1, 0, "curve.bmp", 1, 0, 1, 1, 0, false, false}, // no curve before 1.72
        {"1.72", 1, 0, "curve.bmp", 1, 0, 1, 1, 19, true, false}, // a curve forces style 19
        {"1.30", 5, 2, "", 5, 0, 1, 0, 0, false, false},          // the oldest files
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.version) + " type " + std::to_string(c.type));
        int version = 0;
        // "1.73" gives 73, and 1000 + 73 * 10 = 1730 is the form LightLine compares to decide
        // whether the mask fields are written.
        std::sscanf(c.version, "1.%d", &version);
        LightFields fields;
        fields.type = c.type;
        fields.influence = c.influence;
        fields.curve = c.curve;
        // Otherwise the directional light's warning would still be in the capture when the cases
        // after it expect none.
        m_Capture.Clear();
        Load(Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}, {"LIGHTS", 1}}, {}, c.version) +
             LightLine(fields, 1000 + version * 10));
        ASSERT_EQ(Fatals(), 0) << Dump();
        ASSERT_EQ(NumLightSlots, 1u);
        EXPECT_EQ(LightSrcType[1], c.coreType);
        EXPECT_EQ(LightSrcDynamic[1], c.dynamic);
        QelLightSource_cl* light = Light(1);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->IsDynamic(), c.dynamic);
        unsigned int world = 0, entity = 0;
        // The world mask comes out first and the entity mask second, the reverse of their order in
        // the record.
        light->GetLightInfluenceBitMasks(world, entity);
        EXPECT_EQ(entity, unsigned(c.entityMask));
        EXPECT_EQ(world, unsigned(c.worldMask));
        EXPECT_EQ(light->GetStyle(), c.style);
        EXPECT_EQ(light->GetColorAnimation() != nullptr, c.animated);
        EXPECT_EQ(Warned("Warning: Unsupported: Directional Light changed to Point Light"),
                  c.directionalWarning);
    }
}

TEST_F(Records, LightFieldsBecomeTheCoreLightAndItsObject)
{
    LightFields spot;
    spot.type = 5;
    // Three channels of 5 bits, each scaled to 8 bits by 255 / 31 and cut off: 10 gives 82, 20
    // gives 164 and 31 gives 255.
    spot.colour = (10 << 10) | (20 << 5) | 31;
    spot.intensity = 200;
    spot.castShadows = 1;
    spot.corona = "1";
    spot.lensFlares = 1;
    spot.cone = 30;
    spot.key = "spot";
    LightFields plain;
    plain.corona = "[null]";
    plain.position = "-5,0,0";
    // A copy of the spot light with an up vector, so that only the way its axes are found differs.
    // Corona and flares are off to keep the warning checked below to light 1.
    LightFields withUp = spot;
    withUp.corona = "0";
    withUp.lensFlares = 0;
    withUp.up = "0,1,0";
    Load(Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}, {"LIGHTS", 3}}) + LightLine(spot, 1740) +
         LightLine(plain, 1740) + LightLine(withUp, 1740));
    ASSERT_EQ(Fatals(), 0) << Dump();
    ASSERT_EQ(NumLightSlots, 3u);
    EXPECT_EQ(LightSrcColor[1], VColorRef(82, 164, 255, 255));
    // The core stores the intensity times 1.9, here 380, which is also the range. The light object
    // still returns the file's 200.
    EXPECT_FLOAT_EQ(LightSrcIntensity[1], 200 * 1.9f);
    EXPECT_FLOAT_EQ(LightSrcStaticIntensity[1], 200 * 1.9f);
    EXPECT_EQ(LightSrcRange[1], 380);
    // Directions are fixed-point numbers in which 16384 stands for 1, so this light points along
    // +z.
    EXPECT_EQ(LightSrcDir[1][2], 16384);
    EXPECT_EQ(LightSrcSpotAngle[1], 30);
    EXPECT_EQ(LightSrcProjectedAngle2[1], 30);
    // No up vector: the second axis is the reference point without its part along the direction.
    EXPECT_EQ(LightSrcSpotAxisV[1][0], 16302);
    EXPECT_EQ(LightSrcSpotAxisV[1][1], -1634);
    // U is the direction crossed with V. For +z that is (-Vy, Vx), so (16302, -1634) becomes
    // (1634, 16302), and both keep the length 16384.
    EXPECT_EQ(LightSrcSpotAxisU[1][0], 1634);
    EXPECT_EQ(LightSrcSpotAxisU[1][1], 16302);
    // With one: V = direction × up, U = up × -16384.
    EXPECT_EQ(LightSrcSpotAxisV[3][0], -16384);
    // Direction (0,0,1) crossed with up (0,1,0) is (-1,0,0), hence the -16384 in V; U is the up
    // vector negated.
    EXPECT_EQ(LightSrcSpotAxisU[3][1], -16384);

    QelLightSource_cl* light = Light(1);
    ASSERT_NE(light, nullptr);
    EXPECT_STREQ(light->GetKey(), "spot");
    EXPECT_EQ(light->GetColor(), VColorRef(82, 164, 255, 255));
    // The single shadow field of the record sets both the world and the entity shadows.
    EXPECT_EQ(light->CastShadowsOnWorld(), 1);
    EXPECT_EQ(light->CastShadowsOnEntities(), 1);
    EXPECT_FLOAT_EQ(light->GetIntensity(), 200.0f);
    // Corona "1" is the main lens corona, which switches the lens flares off again.
    EXPECT_EQ(LightSrcCorona[1], 1);
    EXPECT_EQ(LightSrcLensFlare[1], 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Warning: Lightsource 1 has coronas and flares"));
    EXPECT_EQ(LightSrcCorona[2], 0) << "[NULL] in any case is no corona";
    EXPECT_EQ(Light(2)->CastShadowsOnWorld(), 0);
    EXPECT_EQ(LightSrcPos[2].x, -5.0f);
}

TEST_F(Records, BadLightsAreFatal)
{
    struct Case
    {
        int intensity, style, type;
        const char* message;
    };
    // Each case breaks one field and leaves the others valid. A null message marks the case that
    // has to load, and the loop checks its intensity instead.
    const Case cases[] = {
        {-1, 0, 1, "Lightsource 1 has negative intensity"},
        {10, 256, 1, "Lightsource 1 has invalid style"},
        {10, 0, 4, "Lightsource 1 has invalid type"},
        {0, 0, 1, nullptr}, // a dark light is not a negative one: it loads
    };
    for (const Case& c : cases)
    {
        m_Capture.Clear();
        LightFields fields;
        fields.intensity = c.intensity;
        fields.style = c.style;
        fields.type = c.type;
        Load(Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}, {"LIGHTS", 1}}) + LightLine(fields, 1740));
        if (!c.message)
        {
            EXPECT_EQ(Fatals(), 0) << Dump();
            ASSERT_EQ(NumLightSlots, 1u);
            EXPECT_EQ(LightSrcIntensity[1], 0.0f);
            continue;
        }
        EXPECT_TRUE(Fatal(c.message)) << Dump();
    }
    m_Capture.Clear();
    // The header announces one light and two valid records follow, so it is the count that stops
    // this load and not a field.
    Load(Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}, {"LIGHTS", 1}}) + LightLine({}, 1740) +
         LightLine({}, 1740));
    EXPECT_TRUE(Fatal("Invalid number of lights specified for world.")) << Dump();
}

TEST_F(Records, EventAreasTakeTheirFollowingPlanes)
{
    const std::string planes = "EPL,16384,0,0,-16384,0\r\nEPL,0,8192,0,4096,0\r\n";
    // Planes belong to the area record before them. The first pair has no area yet, the second
    // pair goes to "zone", and nothing follows "second".
    const std::string text = Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}}) + planes + EventArea("zone") +
                             planes + EventArea("second");
    Load(text);
    ASSERT_EQ(Fatals(), 0) << Dump();
    ASSERT_EQ(QelEventArea_cl::ElementManagerGetUsedCount(), 2u);
    QelEventArea_cl* zone = nullptr;
    QelEventArea_cl* second = nullptr;
    // The table can have empty slots, so the loop runs over its size and skips null entries; the
    // used count would be the wrong bound.
    for (unsigned i = 0; i < QelEventArea_cl::ElementManagerGetSize(); ++i)
        if (QelEventArea_cl* area = QelEventArea_cl::ElementTableAt(i))
            (std::string(area->GetKey()) == "zone" ? zone : second) = area;
    ASSERT_NE(zone, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(zone->GetNumberOfPlanes(), 2) << "the planes before the first area are dropped";
    EXPECT_EQ(second->GetNumberOfPlanes(), 0);
    const QelPlane_cl* plane = zone->GetPlane(1);
    ASSERT_NE(plane, nullptr);
    // Normal and distance use the same scale as light directions: 8192 / 16384 = 0.5 and 4096 /
    // 16384 = 0.25.
    EXPECT_FLOAT_EQ(plane->ny, 0.5f);
    EXPECT_FLOAT_EQ(plane->d, 0.25f);

    Load(text, kAll & ~0x8u); // without event areas
    EXPECT_EQ(QelEventArea_cl::ElementManagerGetUsedCount(), 0u);
    EXPECT_EQ(Fatals(), 0) << Dump();
}

TEST_F(Records, EntitiesComeWithTheEntityFlagOnly)
{
    // The second entity record ends in a comma, which leaves an empty variable behind the key. The
    // entity must be created all the same.
    const std::string text = Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}, {"ENTITIES", 2}}) +
                             "XE,QelBaseEntity_cl,entityKey=door\r\nXE,QelBaseEntity_cl,entityKey=gate,"
                             "\r\nFXLIB,fx/world.fxlib\r\n";
    Load(text);
    ASSERT_EQ(Fatals(), 0) << Dump();
    EXPECT_NE(Quelta::Game.SearchEntity("door"), nullptr);
    EXPECT_NE(Quelta::Game.SearchEntity("gate"), nullptr);
    EXPECT_EQ(Quelta::Game.CountEntities(), 3) << "the two and the world's container";

    // Reads the file that Load has just written once more, now with no flags. The earlier entities
    // go and the world's container remains.
    Quelta::World.LoadWorld("maps/t", 0);
    EXPECT_EQ(Quelta::Game.SearchEntity("door"), nullptr);
    EXPECT_EQ(Quelta::Game.CountEntities(), 1);
    EXPECT_EQ(Fatals(), 0) << Dump();
}

TEST_F(Records, EntityRecordsOfClassesThatAreNoEntitiesCreateNothing)
{
    Load(Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}, {"ENTITIES", 2}}) +
         "XE,VarManager_cl,entityKey=manager\r\nXE,QelBaseEntity_cl,entityKey=door\r\n");
    // A class that is no entity costs its own record a warning and nothing else: the load goes on
    // and the entity after it is created.
    EXPECT_EQ(Fatals(), 0) << Dump();
    EXPECT_TRUE(Warned("CreateEntity: class VarManager_cl is not an entity class")) << Dump();
    // The creation message must come after the class check, or the log would announce an entity
    // that never exists.
    EXPECT_FALSE(m_Capture.Contains(qtest::kSystem, "Creating entity: VarManager_cl")) << Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Creating entity: QelBaseEntity_cl")) << Dump();
    EXPECT_EQ(Quelta::Game.SearchEntity("manager"), nullptr);
    EXPECT_NE(Quelta::Game.SearchEntity("door"), nullptr);
}

TEST_F(Records, PathsAreMadeOfTheNodesBeforeThem)
{
    // The path "loop" names node 1 first and last, which is what closes it; the repeated node is
    // counted, so it has 3 nodes. In "empty" the key follows the count of 0 directly.
    const std::string text = Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}}) + Node(0) + Node(100) +
                             Node(300) + "PATH,3,1,2,1,loop\r\nPATH,3,1,2,3,line\r\nPATH,0,empty\r\n";
    Load(text);
    ASSERT_EQ(Fatals(), 0) << Dump();
    EXPECT_EQ(Warnings(), 0) << Dump();
    ASSERT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 3u);
    QelPath_cl* loop = Quelta::Game.SearchPathA("loop");
    QelPath_cl* line = Quelta::Game.SearchPathA("line");
    QelPath_cl* empty = Quelta::Game.SearchPathA("empty");
    // Ends the test if a path was not found, since the pointers are used from here on.
    ASSERT_TRUE(loop && line && empty);
    EXPECT_EQ(loop->GetPathNodeCount(), 3);
    EXPECT_EQ(loop->IsClosed(), 1);
    EXPECT_EQ(loop->GetPathNode(0), loop->GetPathNode(2)) << "the first node twice";
    EXPECT_EQ(line->IsClosed(), 0);
    // 100 from the first node to the second and 200 from there to the third.
    EXPECT_NEAR(line->GetLen(), 300.0f, 0.01f);
    EXPECT_EQ(empty->GetPathNodeCount(), 0);
    EXPECT_EQ(empty->IsClosed(), 0) << "a path without nodes is open";

    // Without 0x20 the nodes and paths of the same text must vanish without a report, as leaving
    // them out was asked for.
    Load(text, kAll & ~0x20u);
    EXPECT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 0u);
    EXPECT_EQ(Warnings(), 0) << "without paths the records are dropped silently\n" << Dump();
}

TEST_F(Records, VisibilityAreasPlanesPortalsAndAntiportals)
{
    // The records of both areas are mixed on purpose. The ranges of planes and portals follow the
    // order of the file, so each area's records have to stand together for a first index and a
    // count to describe them.
    const std::string text = Prefix({{"SURFACES", 1},
                                     {"TEXTUREPLANES", 1},
                                     {"VISAREAS", 2},
                                     {"VISAREAPLANES", 3},
                                     {"VISAREAPORTALS", 2},
                                     {"VISAREAANTIPORTALS", 1}}) +
                             "VISAREA,a,0,0,0,0,0,0,10,10,10,0,0,0,0,0\r\n"
                             "VISPLANE,1,1,0,0,0,0,0,0\r\nVISPLANE,1,-1,0,0,10,0,0,0\r\n"
                             "VISPORTAL,1,2,door,0,0,4,10,0,0,10,10,0,10,10,10,10,0,10\r\n"
                             "VISANTIPORTAL,1,0,0,0,0,3,5,1,1,5,2,1,5,2,2\r\n"
                             "VISAREA,b,0,0,0,10,0,0,20,10,10,0,0,0,0,0\r\n"
                             "VISPLANE,2,1,0,0,-10,0,0,0\r\n"
                             "VISPORTAL,2,1,[NULL],0,0,3,10,0,0,10,0,10,10,10,0\r\n";
    Load(text);
    ASSERT_EQ(Fatals(), 0) << Dump();
    EXPECT_EQ(Warnings(), 0) << Dump();
    ASSERT_EQ(VisAreaCounter, 2u);
    const VisibilityAreaRecord& a = VisAreas[1];
    EXPECT_EQ(a.m_iFirstPlane, 1);
    EXPECT_EQ(a.m_iPlaneCount, 2);
    EXPECT_EQ(a.m_iFirstPortal, 1);
    EXPECT_EQ(a.m_iPortalCount, 1);
    // Portals and antiportals share one array and one numbering: the door is 1, the antiportal 2
    // and the portal of area b 3.
    EXPECT_EQ(a.m_iFirstAntiPortal, 2);
    EXPECT_EQ(a.m_iAntiPortalCount, 1);
    EXPECT_EQ(a.m_Box.m_iMinX, -1) << "the box grows by 1 on every side";
    EXPECT_EQ(a.m_Box.m_iMaxZ, 11);
    EXPECT_EQ(VisAreas[2].m_iFirstPlane, 3);
    EXPECT_EQ(VisAreas[2].m_iFirstPortal, 3);
    EXPECT_EQ(VisAreaPlanes[2].d, 10.0f);

    ASSERT_EQ(VisAreaPortalCounter, 3u);
    const VisibilityPortalRecord& door = VisAreaPortals[1];
    EXPECT_EQ(door.m_iSourceArea, 1);
    EXPECT_EQ(door.m_iTargetArea, 2);
    EXPECT_EQ(door.m_iVertexCount, 4);
    EXPECT_EQ(door.m_iFirstVertex, 1);
    EXPECT_STREQ(door.m_pKey, "door");
    // All the door's vertices have x = 10, so its normal lies on the x axis. fabs leaves its sign
    // open, as that depends on the winding.
    EXPECT_FLOAT_EQ(std::fabs(door.m_Plane.nx), 1.0f) << "the plane of the first three vertices";
    const VisibilityPortalRecord& anti = VisAreaPortals[2];
    EXPECT_EQ(anti.m_iTargetArea, VISPORTAL_ANTIPORTAL_TARGET);
    EXPECT_EQ(anti.m_iFirstVertex, 5);
    EXPECT_EQ(anti.m_pKey, nullptr);
    EXPECT_EQ(VisAreaPortals[3].m_iFirstVertex, 8);
    EXPECT_EQ(VisAreaPortals[3].m_pKey, nullptr);
    // 4 + 3 + 3 vertices. Numbers start at 1, so the portals begin at 1, 5 and 8, and the last
    // vertex is number 10.
    EXPECT_EQ(PortalVertexCounter, 10u);
    EXPECT_EQ(PortalVertexPool[5].x, 5.0f);
}

TEST_F(Records, PortalVertexLimits)
{
    auto portals = [](int count, int vertices)
    {
        std::string text;
        for (int p = 0; p < count; ++p)
        {
            // Appended piece by piece: GCC 12 reports a false overlap for "," + text.
            text.append("VISPORTAL,1,1,,0,0,").append(std::to_string(vertices));
            // The points (v, v²) lie on a parabola, where no three are in line, so the first three
            // always span a plane.
            for (int v = 0; v < vertices; ++v)
                text.append(",")
                    .append(std::to_string(v))
                    .append(",")
                    .append(std::to_string(v * v))
                    .append(",1");
            text += "\r\n";
        }
        return text;
    };
    auto world = [&](int count, int vertices, const std::string& more = "")
    {
        // A non-empty "more" counts as exactly one portal, so it must hold a single record or the
        // header's count will not fit.
        const int all = count + (more.empty() ? 0 : 1);
        return Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}, {"VISAREAS", 1}, {"VISAREAPORTALS", all}}) +
               "VISAREA,a,0,0,0,0,0,0,10,10,10,0,0,0,0,0\r\n" + portals(count, vertices) + more;
    };
    // 16 vertices is the highest count accepted for one portal; the next load goes one above it.
    Load(world(1, 16));
    EXPECT_EQ(Fatals(), 0) << Dump();
    EXPECT_EQ(VisAreaPortals[1].m_iVertexCount, 16);

    m_Capture.Clear();
    Load(world(1, 17));
    EXPECT_TRUE(Fatal("Too many Vertices per portal defined! Increase constant MAX_VIS_VERTICES_PER_PORTAL"));
    EXPECT_TRUE(Fatal("(Current: 17; Needed: 16 )")) << Dump();

    // 127 portals of 16 vertices and one of 15 fill the pool to entry 2047.
    m_Capture.Clear();
    // 127 * 16 + 15 = 2047. Entry 0 is not used, so this fills a pool of 2048 entries, and one
    // vertex more, as in the next load, is fatal.
    Load(world(127, 16, portals(1, 15)));
    EXPECT_EQ(Fatals(), 0) << Dump();
    EXPECT_EQ(PortalVertexCounter, 2047u);
    m_Capture.Clear();
    Load(world(128, 16));
    EXPECT_TRUE(Fatal("Too many portal vertices generated. Increase MAX_VIS_PORTALVERTICES."));
    EXPECT_TRUE(Fatal("(Current: 2049; Needed: 2048 )")) << Dump();
}

TEST_F(Records, WallmarksNeedATexture)
{
    // The report is shown and emptied when the load ends; its entries are counted at status 4.
    struct AtTheEnd : IQelCallbackHandler_cl
    {
        virtual ~AtTheEnd() = default;
        void OnHandleCallback(IQelCallbackDataObject_cl* data) override
        {
            if (static_cast<LoadingProgressDataObject*>(data)->m_iStatus == 4)
                m_iEntries = Quelta::Error.GetNumReportEntries();
        }
        // -1 tells a callback that never ran from a report without entries.
        int m_iEntries = -1;
    } atTheEnd;
    // The report status is global, so the old value is kept and put back after the load. An ASSERT
    // that fails inside Load leaves only Load, so the clean-up below still runs.
    const int status = Quelta::Error.GetReportStatus();
    Quelta::Error.SetReportStatus(1);
    Quelta::Callbacks.OnWorldLoadProgress += &atTheEnd;
    Load(Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}}) +
         "WM,0,0,0,0,0,-1,0,1,0,0,0,0,,mark,45,45,1,0,255,255,255,1,0,0,0,0\r\n");
    // The handler is a local object and must leave the list before the function ends.
    Quelta::Callbacks.OnWorldLoadProgress -= &atTheEnd;
    Quelta::Error.SetReportStatus(status);
    EXPECT_EQ(Fatals(), 0) << Dump();
    EXPECT_EQ(atTheEnd.m_iEntries, 1) << "the wallmark without texture is reported";
}

TEST_F(Records, ShadowModelsBecomeEntitiesWithTheirFlag)
{
    const std::string text = Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}}) +
                             "SHADOWMODEL,models/crate.model,10,20,30,0,90,0,2,2,2\r\n";
    Load(text);
    ASSERT_EQ(Fatals(), 0) << Dump();
    ASSERT_EQ(Quelta::Game.CountEntities(), 2) << Dump();
    QelBaseEntity_cl* model = nullptr;
    // The entity has no key to search for, so it is found as the one that is not the world's
    // container.
    for (unsigned i = 0; i < QelBaseEntity_cl::ElementManagerGetSize(); ++i)
        if (QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(i))
            if (entity != Quelta::Game.GetContainerEntity())
                model = entity;
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetPosition(), QelVector_cl(10, 20, 30));
    EXPECT_FLOAT_EQ(model->GetOrientation().y, 90.0f);
    EXPECT_FLOAT_EQ(model->GetScaling().x, 2.0f);

    // 0xFFFF holds all flags of kAll except 0x10000, so only the container is left.
    Load(text, 0xFFFF);
    EXPECT_EQ(Quelta::Game.CountEntities(), 1) << "without flag 0x10000 the record is not kept";
}

TEST_F(Records, ShadowModelsOfALoadAreFreedWhenTheWorldIsLoadedAgain)
{
    const std::string text = Prefix({{"SURFACES", 1}, {"TEXTUREPLANES", 1}}) +
                             "SHADOWMODEL,models/crate.model,10,20,30,0,90,0,2,2,2\r\n"
                             "SHADOWMODEL,models/barrel.model,-10,0,0,0,0,0,1,1,1\r\n";
    Load(text);
    ASSERT_EQ(Fatals(), 0) << Dump();
    ASSERT_EQ(Quelta::Game.CountEntities(), 3) << Dump();
    // Taken after the first load, so that memory the engine allocates once and keeps is part of
    // the number compared.
    const size_t blocksAfterTheFirst = KestoGetLiveBlockCount();
    Load(text);
    ASSERT_EQ(Fatals(), 0) << Dump();
    EXPECT_EQ(Quelta::Game.CountEntities(), 3);
    // The second load holds what the first held, no more (the sanitizer build checks the heap too).
    EXPECT_EQ(KestoGetLiveBlockCount(), blocksAfterTheFirst);
}
