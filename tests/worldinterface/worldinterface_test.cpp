// The world interface against one small world loaded through the engine: six primitives of every
// list kind on four surfaces (two of them named "stone" in different case, one of them sky).
#include "worldloadtest.hpp"

#include "memoryarchive.hpp"
#include "texturefiles.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapisurfacehandle.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

using namespace worldload;
using worldtest::PrimitiveDesc;
using worldtest::SurfaceDesc;

namespace
{
// Must agree with the "1.74" in SmallWorld's header, since the line functions choose their fields
// by this number.
constexpr int kVersion = 1740;

// The defaults for collision and entityModel repeat those of PrimitiveDesc, so a call that leaves
// them out writes the same line as an untouched description.
std::string Polygon(std::vector<int> vertices, int surface, std::string key = "", int collision = 0xFFFF,
                    int entityModel = 0)
{
    PrimitiveDesc desc;
    desc.vertices = std::move(vertices);
    desc.surface = surface;
    desc.key = std::move(key);
    desc.collision = collision;
    desc.entityModel = entityModel;
    return worldtest::PolygonLine(desc, kVersion);
}

// Kind 0 reads the vertices as separate triangles, three each; kind 1 reads them as a strip, where
// each vertex after the second adds a triangle.
std::string List(std::vector<int> vertices, int surface, int kind, std::string key = "")
{
    PrimitiveDesc desc;
    desc.vertices = std::move(vertices);
    desc.surface = surface;
    desc.listKind = kind;
    desc.key = std::move(key);
    return worldtest::TriangleListLine(desc, kVersion);
}

SurfaceDesc Surface(const char* name, const char* texture, const char* userData = "")
{
    SurfaceDesc desc;
    desc.name = name;
    desc.baseTexture = texture;
    desc.userData = userData;
    return desc;
}

// Primitives: 1 polygon "door" (stone), 2 triangle list "DOOR" (Glass), 3 triangle strip (STONE),
// 4 sky polygon, 5 polygon "lamp" (stone), 6 polygon of world model 3 (STONE).
std::string SmallWorld()
{
    // The lines below list 3 + 3 + 4 + 3 + 3 + 3 = 19 vertex references; one more for each of the
    // six primitives makes 25.
    std::string text = worldtest::Header("1.74", {{"SURFACES", 4},
                                                  {"TEXTUREPLANES", 1},
                                                  {"VERTICES", 6},
                                                  {"POLYGONS", 4},
                                                  {"TRILISTS", 2},
                                                  {"VERTEXREFS", 25}});
    text += worldtest::SurfaceLine(Surface("stone", "brick.tga", "ud-stone"), kVersion);
    SurfaceDesc glass = Surface("Glass", "glass.tga", "ud-glass");
    // Makes primitive 2 the one translucent primitive of this world.
    glass.translucency = 1;
    text += worldtest::SurfaceLine(glass, kVersion);
    // Name and texture differ from surface 1 in case alone. Lookups by name must find both
    // surfaces, and lookups by texture the primitives of both.
    text += worldtest::SurfaceLine(Surface("STONE", "Brick.TGA"), kVersion);
    SurfaceDesc sky = Surface("sky", "sky.tga");
    sky.type = PRIMTYPE_SKY;
    text += worldtest::SurfaceLine(sky, kVersion);
    text += "E,256,0,0,0,256,0\r\n";
    // Vertices 1 to 3 span 0,0,0 to 4,3,0 and vertices 4 to 6 span 10,10,2 to 12,14,5. The boxes
    // and centres expected in the tests come from these two triangles.
    for (const VVertex3f& v : {VVertex3f(0, 0, 0), VVertex3f(4, 0, 0), VVertex3f(0, 3, 0),
                               VVertex3f(10, 10, 2), VVertex3f(12, 10, 2), VVertex3f(10, 14, 5)})
        text += worldtest::VertexLine(v.x, v.y, v.z, kVersion);
    // Primitives are numbered in the order of these lines, polygons and triangle lists together.
    // Moving a line changes the numbers used throughout the tests.
    text += Polygon({1, 2, 3}, 1, "door", 7);
    text += List({4, 5, 6}, 2, 0, "DOOR");
    text += List({1, 2, 3, 4}, 3, 1);
    text += Polygon({4, 5, 6}, 4);
    text += Polygon({4, 5, 6}, 1, "lamp", 3);
    text += Polygon({1, 2, 3}, 3, "", 0xFFFF, 3);
    return text;
}

class WorldInterface : public WorldLoadTest
{
protected:
    void SetUp() override
    {
        WorldLoadTest::SetUp();
        // Both folders get the files, so that the world also loads with texture paths that are not
        // relative to the map.
        for (const char* name : {"maps/brick.tga", "maps/glass.tga", "brick.tga", "glass.tga"})
            ASSERT_TRUE(m_Data.Write(name, qtest::TinyTga()));
        Load(SmallWorld());
        // A failed assertion in SetUp makes the test framework skip the test body, so no test runs
        // on a world that was only partly read.
        ASSERT_EQ(Fatals(), 0) << Dump();
        ASSERT_EQ(Quelta::World.GetNumOfPrimitives(), 6);
    }
    void TearDown() override
    {
        // Fog and the texture path switch belong to the global world object, so they are put back
        // here even after a test that failed halfway.
        Quelta::World.DisableDepthFog();
        Quelta::World.SetTexturePathRelativeToMap(1);
        WorldLoadTest::TearDown();
    }
    // Puts both corners into one vector, so that a single comparison covers all six limits and a
    // failure prints them together.
    static std::vector<float> Box(const QelVector_cl& boxMin, const QelVector_cl& boxMax)
    {
        return {boxMin.x, boxMin.y, boxMin.z, boxMax.x, boxMax.y, boxMax.z};
    }
};
} // namespace

TEST_F(WorldInterface, PrimitiveQueries)
{
    QelWorld_cl& world = Quelta::World;
    // The current name carries no file extension.
    EXPECT_STREQ(world.GetCurrentWorldName(), "maps/t");
    struct Row
    {
        int primitive;
        QEL_PRIMITIVE_Type type;
        int surface;
        const char* surfaceName;
        const char* key;
        int collision;
        const char* userData;
        bool translucent;
        int vertices;
    };
    const Row rows[] = {
        {1, QEL_PRIMITIVE_POLYGON, 1, "stone", "door", 7, "ud-stone", false, 3},
        {2, QEL_PRIMITIVE_TRIANGLELIST, 2, "Glass", "DOOR", 0xFFFF, "ud-glass", true, 3},
        {3, QEL_PRIMITIVE_TRIANGLELIST, 3, "STONE", nullptr, 0xFFFF, "", false, 4}, // a strip
        {4, QEL_PRIMITIVE_POLYGON, 4, "sky", nullptr, 0xFFFF, "", false, 3},
        {5, QEL_PRIMITIVE_POLYGON, 1, "stone", "lamp", 3, "ud-stone", false, 3},
        {6, QEL_PRIMITIVE_POLYGON, 3, "STONE", nullptr, 0xFFFF, "", false, 3},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.primitive);
        EXPECT_EQ(world.GetPrimitiveType(row.primitive), row.type);
        EXPECT_EQ(world.GetSurfaceIDFromPrimitiveID(row.primitive), row.surface);
        EXPECT_STREQ(world.GetSurfaceFromPrimitiveID(row.primitive)->GetName(), row.surfaceName);
        // The string comparison takes null as a value of its own: a primitive without a key must
        // answer null, not an empty string.
        EXPECT_STREQ(world.GetPrimitiveKey(row.primitive), row.key);
        EXPECT_EQ(world.GetPrimitiveCollisionFlags(row.primitive), row.collision);
        const char* userData = world.GetPrimitiveSurfaceUserData(row.primitive);
        // Null and the empty string both count as no user data here.
        EXPECT_STREQ(userData ? userData : "", row.userData);
        EXPECT_EQ(world.IsPrimitiveTranslucent(row.primitive), row.translucent);
        EXPECT_EQ(world.GetPrimitiveVertexCount(row.primitive), row.vertices);
        // Without a target array the call still returns the vertex count, so a caller can ask for
        // the size first.
        EXPECT_EQ(world.GetPrimitiveLightmapCoords(row.primitive, nullptr), row.vertices);
        EXPECT_TRUE(world.GetPrimitiveVisibility(row.primitive));
        EXPECT_EQ(world.GetPrimitiveVisibilityAreaID(row.primitive), 1) << "the default area";
        EXPECT_EQ(world.GetTextureAnimationFromPrimitive(row.primitive), nullptr);
        EXPECT_EQ(world.GetPrimtiveLightmapTexture(row.primitive), nullptr) << "no lighting information";
        Shader_t* passes[2] = {};
        EXPECT_EQ(world.GetShaderListFromPrimitiveID(row.primitive, passes, 2), 0) << "no effect";
    }

    // Boxes: by number, by key (the first of "door" and "DOOR"), and the pointer form.
    QelVector_cl boxMin, boxMax;
    ASSERT_TRUE(world.GetPrimitiveBoundingBox(5, boxMin, boxMax));
    EXPECT_EQ(Box(boxMin, boxMax), (std::vector<float>{10, 10, 2, 12, 14, 5}));
    // "Door" matches primitives 1 and 2 without regard to case. The lower number wins, so the box
    // is that of the polygon and not of the glass list.
    ASSERT_TRUE(world.GetPrimitiveBoundingBox("Door", boxMin, boxMax));
    EXPECT_EQ(Box(boxMin, boxMax), (std::vector<float>{0, 0, 0, 4, 3, 0}));
    EXPECT_EQ(world.GetPrimitiveBoundingBoxPtr(2)->m_iMaxY, 14);
    EXPECT_EQ(world.GetPrimitiveCollisionFlagsByKey("LAMP"), 3);
    // The key also fits the glass list, whose surface would answer "ud-glass".
    EXPECT_STREQ(world.GetPrimitiveSurfaceUserDataByKey("dOOr"), "ud-stone");

    // Patches and heightfields by their type codes around the bounds.
    for (const auto& [code, type] :
         {std::pair{127, QEL_PRIMITIVE_POLYGON}, std::pair{128, QEL_PRIMITIVE_BEZIERPATCH},
          std::pair{139, QEL_PRIMITIVE_BEZIERPATCH}, std::pair{140, QEL_PRIMITIVE_HEIGHTFIELD}})
    {
        // The type table is overwritten directly. Primitive 1 keeps the last code, so the checks
        // after this loop must not depend on its type.
        PrimType[1] = int16_t(code);
        EXPECT_EQ(world.GetPrimitiveType(1), type) << code;
    }

    // Lightmap coordinates come per vertex reference of the primitive's run, in vertex order.
    const uint32_t first = PrimFirstVertexRef[3];
    for (uint32_t i = 1; i <= 4; ++i)
    {
        VertexRefLightmapU[first + i] = float(i);
        VertexRefLightmapV[first + i] = float(10 * i);
    }
    VMappingVertex coords[5] = {};
    // The fifth element marks the end: a write past the four vertices would replace the -1.
    coords[4].u = -1.0f;
    ASSERT_EQ(world.GetPrimitiveLightmapCoords(3, coords), 4);
    EXPECT_EQ(coords[0].u, 1.0f);
    EXPECT_EQ(coords[3].u, 4.0f);
    EXPECT_EQ(coords[3].v, 40.0f);
    EXPECT_EQ(coords[4].u, -1.0f) << "nothing past the vertex count";

    // Visibility switch and this frame's test.
    world.SetPrimitiveVisibility(2, false);
    EXPECT_FALSE(world.GetPrimitiveVisibility(2));
    EXPECT_TRUE(world.GetPrimitiveVisibility(1));
    // A primitive has passed when its stamp equals the current frame counter. Primitive 6 gets the
    // stamp by hand, while primitive 5 keeps an older one.
    PrimVisStamp[6] = g_FrameState.m_iFrameCounter;
    EXPECT_TRUE(world.DidPrimitivePassVisTest(6));
    EXPECT_FALSE(world.DidPrimitivePassVisTest(5));
}

TEST_F(WorldInterface, SurfaceQueries)
{
    QelWorld_cl& world = Quelta::World;
    ASSERT_EQ(world.GetWorldSurfaceCount(), 4);
    // The index starts at 0 while surface IDs start at 1, so index 0 is surface 1 and index 3 is
    // surface 4.
    EXPECT_STREQ(world.GetWorldSurface(0)->GetName(), "stone");
    EXPECT_STREQ(world.GetWorldSurface(3)->GetName(), "sky");

    // Names without regard to case; the list is written from its start and cut to the matches.
    EXPECT_EQ(world.GetWorldSurfaceByName("STONE"), world.GetWorldSurface(0));
    // The list starts longer than any result, so that the cut is visible: eight null entries
    // become two.
    DynArray_cl<QelSurface_cl*> surfaces(8, nullptr);
    EXPECT_EQ(world.GetWorldSurfaceByName("Stone", &surfaces), world.GetWorldSurface(0));
    ASSERT_EQ(surfaces.GetSize(), 2u);
    EXPECT_EQ(surfaces[1], world.GetWorldSurface(2));
    // A null name matches every surface, and the first one is returned.
    EXPECT_EQ(world.GetWorldSurfaceByName(nullptr, &surfaces), world.GetWorldSurface(0)) << "every surface";
    EXPECT_EQ(surfaces.GetSize(), 4u);
    EXPECT_EQ(world.GetWorldSurfaceByName("marble", &surfaces), nullptr);
    EXPECT_EQ(surfaces.GetSize(), 0u);

    EXPECT_EQ(world.GetSurfaceIDFromSurfaceName("glass"), world.GetWorldSurface(1)->GetSurfaceID());
    // Here the list starts too short and has to grow from one entry to two.
    DynArray_cl<int> ids(1, 0);
    EXPECT_EQ(world.GetSurfaceIDFromSurfaceName("stone", &ids), world.GetWorldSurface(0)->GetSurfaceID());
    ASSERT_EQ(ids.GetSize(), 2u);
    EXPECT_EQ(ids[1], world.GetWorldSurface(2)->GetSurfaceID());
    EXPECT_EQ(world.GetSurfaceIDFromSurfaceName("marble", &ids), -1);
    EXPECT_EQ(ids.GetSize(), 0u);

    QelSurfaceHandle_cl handle;
    EXPECT_EQ(world.GetSurfaceHandle("SKY", handle), 1);
    EXPECT_EQ(handle.GetID(), world.GetWorldSurface(3)->GetSurfaceID());
    EXPECT_EQ(world.GetSurfaceHandle("marble", handle), 0);
    EXPECT_EQ(handle.GetID(), -1) << "reset";
    // The handle is set to a real surface first; otherwise the -1 below could be left over from
    // the call before. Unlike GetWorldSurfaceByName, a null name finds nothing here.
    handle.Set(2);
    EXPECT_EQ(world.GetSurfaceHandle(nullptr, handle), 0);
    EXPECT_EQ(handle.GetID(), -1);

    // Surface boxes: the union over its primitives; a surface without primitives has the inverted box.
    QelVector_cl boxMin, boxMax;
    // Surface 1 has primitives 1 and 5, one on each triangle, so its box reaches from 0,0,0 to
    // 12,14,5. Primitive 2 alone gives the glass box.
    ASSERT_TRUE(world.GetSurfaceBoundingBox(1, boxMin, boxMax));
    EXPECT_EQ(Box(boxMin, boxMax), (std::vector<float>{0, 0, 0, 12, 14, 5}));
    ASSERT_TRUE(world.GetSurfaceBoundingBox("glass", boxMin, boxMax));
    EXPECT_EQ(Box(boxMin, boxMax), (std::vector<float>{10, 10, 2, 12, 14, 5}));
    // 512 is the highest number accepted, although this world has four surfaces; 513 is refused
    // below.
    ASSERT_TRUE(world.GetSurfaceBoundingBox(512, boxMin, boxMax));
    EXPECT_EQ(boxMin.x, 32000000.0f);
    EXPECT_EQ(boxMax.z, -32000000.0f);
    for (int number : {0, -1, 513})
        EXPECT_FALSE(world.GetSurfaceBoundingBox(number, boxMin, boxMax)) << number;
    EXPECT_FALSE(world.GetSurfaceBoundingBox("marble", boxMin, boxMax));
    EXPECT_FALSE(world.GetSurfaceBoundingBox(static_cast<const char*>(nullptr), boxMin, boxMax));
}

TEST_F(WorldInterface, PrimitivesByTexture)
{
    QelWorld_cl& world = Quelta::World;
    // Surface textures sit beside the world file; names compare without case and with either slash.
    struct Row
    {
        const char* name;
        int maxCount;
        bool withList;
        int count;
        std::vector<int> stored;
    };
    // A maximum of -1 means no limit. With a list the count stops at the maximum, but one match is
    // stored even for 0. Without a list the maximum is ignored and the full count comes back, 4
    // for brick.tga on surfaces 1 and 3.
    const Row rows[] = {
        {"maps/brick.tga", -1, true, 4, {1, 3, 5, 6}},
        {"MAPS\\BRICK.tga", 2, true, 2, {1, 3}},
        {"maps/brick.tga", 0, true, 1, {1}}, // the test follows the store
        {"maps/brick.tga", 2, false, 4, {}},
        {"maps/glass.tga", 5, true, 1, {2}},
        {"brick.tga", -1, true, 0, {}},
        {nullptr, -1, true, 0, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name ? row.name : "null");
        std::vector<int> list(8, -7);
        EXPECT_EQ(
            world.GetWorldPrimitivesByTexture(row.name, row.withList ? list.data() : nullptr, row.maxCount),
            row.count);
        std::vector<int> expected = row.stored;
        // The rest of the expected list keeps the filler -7, so a number stored past the count
        // fails the comparison.
        expected.resize(8, -7);
        EXPECT_EQ(list, expected);
    }
}

TEST_F(WorldInterface, TexturePathsFollowTheSwitchAtTheLoad)
{
    Quelta::World.SetTexturePathRelativeToMap(2); // only 1 switches it on
    EXPECT_FALSE(Quelta::World.IsTexturePathRelativeToMap());
    // Texture names are resolved while a world is read, so the switch takes effect with this
    // second load: the four brick primitives are now found without the folder.
    Load(SmallWorld());
    EXPECT_EQ(Quelta::World.GetWorldPrimitivesByTexture("brick.tga", nullptr, -1), 4);
    EXPECT_EQ(Quelta::World.GetWorldPrimitivesByTexture("maps/brick.tga", nullptr, -1), 0);
}

TEST_F(WorldInterface, AreasAndExtents)
{
    QelWorld_cl& world = Quelta::World;
    ASSERT_EQ(world.GetNumVisibilityAreas(), 1) << "the default area";
    // The index starts at 0 and the IDs at 1; an index outside the areas answers 0, which is
    // therefore never the ID of an area.
    EXPECT_EQ(world.GetVisibilityAreaID(0), 1);
    EXPECT_EQ(world.GetVisibilityAreaID(1), 0) << "the count as index";
    EXPECT_EQ(world.GetVisibilityAreaID(-1), 0);
    float box[6];
    world.GetWorldExtensions(box[0], box[1], box[2], box[3], box[4], box[5]);
    // The extents enclose both triangles, with the polygon of world model 3 among the primitives.
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{0, 0, 0, 12, 14, 5}));
}

TEST_F(WorldInterface, DepthFog)
{
    QelWorld_cl& world = Quelta::World;
    const VColorRef grey(100, 110, 120);
    const VColorRef red(255, 0, 0);
    QEL_DEPTHFOG_Mode mode = QEL_DEPTHFOG_OFF;
    VColorRef color;
    // Starting values that no mode below produces show that each output is really written.
    int start = -1, end = -1;
    float density = -1.0f;

    world.EnableLinearDepthFog(100, 900, grey);
    ASSERT_TRUE(world.GetDepthFogStatus(mode, color, start, end, density));
    EXPECT_EQ(mode, QEL_DEPTHFOG_LINEAR);
    EXPECT_EQ(color, grey);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(end, 900);
    EXPECT_EQ(density, 0.0f);
    EXPECT_TRUE(world.IsDepthFogEnabled());

    for (const auto& [exp2, wanted] :
         {std::pair{false, QEL_DEPTHFOG_EXP}, std::pair{true, QEL_DEPTHFOG_EXP2}})
    {
        if (exp2)
            world.EnableExp2DepthFog(0.25f, red);
        else
            world.EnableExpDepthFog(0.5f, red);
        ASSERT_TRUE(world.GetDepthFogStatus(mode, color, start, end, density));
        EXPECT_EQ(mode, wanted);
        EXPECT_EQ(color, red);
        // The exponential modes report 0 for both distances, although the linear fog before them
        // was set to 100 and 900.
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(density, exp2 ? 0.25f : 0.5f);
    }

    // Off: the status is false and leaves the outputs alone; the values stay for the next switch-on.
    world.DisableDepthFog();
    EXPECT_FALSE(world.IsDepthFogEnabled());
    // The outputs are filled with values that differ from the stored fog, so that a write by the
    // failing call would be noticed.
    mode = QEL_DEPTHFOG_LINEAR;
    start = end = 77;
    density = 7.0f;
    color = grey;
    EXPECT_FALSE(world.GetDepthFogStatus(mode, color, start, end, density));
    EXPECT_EQ(mode, QEL_DEPTHFOG_LINEAR);
    EXPECT_EQ(color, grey);
    EXPECT_EQ(start, 77);
    EXPECT_EQ(density, 7.0f);
    EXPECT_EQ(world.GetFogColor(), red);
    world.EnableLinearDepthFog(100, 900, red);
    world.EnableExpDepthFog(2.0f, red);
    // The way back from exponential to linear fog must take the new distances: 5, not the 100 of
    // the first linear call.
    world.EnableLinearDepthFog(5, 6, red);
    ASSERT_TRUE(world.GetDepthFogStatus(mode, color, start, end, density));
    EXPECT_EQ(start, 5);
}

TEST_F(WorldInterface, ModelsFromWorldGeometry)
{
    QelWorld_cl& world = Quelta::World;
    // Two polygons of "stone", centred on their boxes and taken out of the world: 0..12, 0..14, 0..5.
    const int list[] = {2, 1, 5};
    // A value far from the geometry, to show that the call replaces it with the centre of the
    // joined box: 12/2, 14/2 and 5/2.
    QelVector_cl origin(100, 100, 100);
    m_Capture.Clear();
    // The first number of the list is the count of primitive numbers that follow: 2, then 1 and 5.
    QelModelInterfacePtr pair = world.CreateModelFromWorldGeometry("pair", list, origin, 1, 1, nullptr);
    ASSERT_NE(pair, nullptr) << Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Creating Model pair from World Data")) << Dump();
    EXPECT_EQ(origin, QelVector_cl(6, 7, 2.5f));
    EXPECT_EQ(pair->GetOffset(), origin) << "a rebuild takes the same centre";
    EXPECT_EQ(pair->GetModelType(), QEL_MODELTYPE_WORLDMODEL);
    EXPECT_EQ(pair->GetSurfaceCount(), 1);
    // Three vertices for each polygon; both polygons are on surface 1, so the model has a single
    // surface.
    EXPECT_EQ(pair->GetNumOfVertices(), 6);
    EXPECT_EQ(pair->GetNumOfPolygons(), 2);
    QelCompactObjectVertex_t first;
    ASSERT_EQ(pair->CopyCompactModelVertices(&first, 1, 1), 1);
    EXPECT_EQ(QelVector_cl(first.x, first.y, first.z), QelVector_cl(-6, -7, -2.5f)) << "world vertex 1";
    QelBoundingBox_cl box;
    ASSERT_TRUE(pair->GetModelBoundingBox(box));
    // Halves are rounded away from zero: -2.5 becomes -3 and 2.5 becomes 3.
    EXPECT_EQ(box.m_vMin, QelVector_cl(-6, -7, -3)) << "rounded to the nearest integer";
    EXPECT_EQ(box.m_vMax, QelVector_cl(6, 7, 3));
    for (int primitive : {1, 5})
    {
        EXPECT_FALSE(world.GetPrimitiveVisibility(primitive)) << primitive;
        // The flags are replaced, not masked: they were 7 and 3 before, and clearing a bit would
        // have left 6 and 2.
        EXPECT_EQ(world.GetPrimitiveCollisionFlags(primitive), 0xFFFE) << primitive;
    }
    EXPECT_TRUE(world.GetPrimitiveVisibility(2));

    // By key ("door" and "DOOR": a polygon of stone and a glass triangle list), left in the world,
    // around a centre outside their box: the message, and the model all the same.
    QelVector_cl outside(50, 0, 0);
    // Cleared so that the messages checked below come from this call alone.
    m_Capture.Clear();
    QelModelInterfacePtr doors = world.CreateModelFromWorldGeometry("doors", "door", outside, 0, 0, nullptr);
    ASSERT_NE(doors, nullptr) << Dump();
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kSystem, "WARNING: World->Model Conversion: Center out of Bounding Range!"))
        << Dump();
    EXPECT_EQ(outside, QelVector_cl(50, 0, 0));
    // Primitive 1 is already hidden by the first model and still goes into this one, beside the
    // glass list; hidden primitives are not left out.
    EXPECT_EQ(doors->GetSurfaceCount(), 2);
    EXPECT_EQ(doors->GetNumOfVertices(), 6);
    EXPECT_EQ(doors->GetNumOfPolygons(), 2);
    EXPECT_TRUE(doors->HasTranslucentSurfaces()) << "the glass";
    EXPECT_TRUE(world.GetPrimitiveVisibility(2));

    // The strip (primitive 3, four references) gives two triangles, the second turned round.
    const int strip[] = {1, 3};
    QelVector_cl zero;
    QelModelInterfacePtr ribbon = world.CreateModelFromWorldGeometry("ribbon", strip, zero, 0, 0, nullptr);
    ASSERT_NE(ribbon, nullptr) << Dump();
    QelCompactObjectTriangle_t triangles[2];
    ASSERT_EQ(ribbon->CopyCompactModelTriangles(triangles, 2), 2);
    // A strip of n references gives n - 2 triangles. The second would run 1, 2, 3; its first two
    // corners are swapped to 2, 1, 3 so that both triangles face the same way.
    EXPECT_EQ(std::vector<int>({triangles[0].iVertex[0], triangles[0].iVertex[1], triangles[0].iVertex[2],
                                triangles[1].iVertex[0], triangles[1].iVertex[1], triangles[1].iVertex[2]}),
              std::vector<int>({0, 1, 2, 2, 1, 3}));

    // World model 3: primitive 6. Unloading the model gives it back to the world (its collision
    // flags stay); a rebuild takes it over again.
    QelVector_cl entityOrigin;
    // The number in the brackets is the entity model number of the primitive record, which is 3
    // for primitive 6 alone.
    QelModelInterfacePtr three = world.CreateWorldEntityModel("WorldModel#<3>", entityOrigin, 1, 1, nullptr);
    ASSERT_NE(three, nullptr) << Dump();
    EXPECT_EQ(three->GetNumOfVertices(), 3);
    EXPECT_EQ(three->GetNumOfPolygons(), 1);
    EXPECT_FALSE(world.GetPrimitiveVisibility(6));
    three->DoUnload();
    EXPECT_EQ(three->GetModel(), nullptr);
    EXPECT_TRUE(world.GetPrimitiveVisibility(6));
    // Unloading restores the visibility but not the 0xFFFF from the world file.
    EXPECT_EQ(world.GetPrimitiveCollisionFlags(6), 0xFFFE);
    EXPECT_TRUE(three->RebuildWorldModel());
    EXPECT_EQ(three->GetNumOfPolygons(), 1);
    EXPECT_FALSE(world.GetPrimitiveVisibility(6));

    // Read from an archive, a world model is built again from the world.
    qtest::EngineTypes types;
    const std::vector<uint8_t> bytes = qtest::WriteArchive(
        types.Get(), [&](VArchive& archive) { archive << static_cast<const VTypedObject*>(three.Get()); });
    // Unloading first makes primitive 6 visible again, so that finding it hidden after the read
    // proves that reading rebuilt the model.
    three->DoUnload();
    EXPECT_TRUE(world.GetPrimitiveVisibility(6));
    QelModelInterface_cl* read = nullptr;
    ASSERT_TRUE(qtest::ReadArchive(bytes, types.Get(), -1, [&](VArchive& archive) { archive >> read; }));
    ASSERT_NE(read, nullptr);
    // The archive returns a plain pointer; this one holds a reference for the rest of the test.
    QelModelInterfacePtr held = read;
    EXPECT_EQ(read->GetModelType(), QEL_MODELTYPE_WORLDMODEL);
    EXPECT_EQ(read->GetNumOfPolygons(), 1);
    EXPECT_FALSE(world.GetPrimitiveVisibility(6));

    // Nothing to build from, and reference numbers outside 1..999999 (data may hold them): none,
    // without an assertion.
    const int empty[] = {0};
    EXPECT_EQ(world.CreateModelFromWorldGeometry("none", empty, origin, 1, 1, nullptr), nullptr);
    EXPECT_EQ(world.CreateModelFromWorldGeometry("none", "nokey", origin, 1, 1, nullptr), nullptr);
    EXPECT_EQ(world.CreateWorldEntityModel("crate.model", origin, 1, 1, nullptr), nullptr);
    // The name has the right form, but no primitive carries the number 4.
    EXPECT_EQ(world.CreateWorldEntityModel("WorldModel#<4>", origin, 1, 1, nullptr), nullptr);
    m_Capture.Clear();
    // 0 and 1000000 are the first numbers outside the range on either side. Each gives one
    // warning, hence the count of 2 since the clear.
    EXPECT_EQ(world.CreateWorldEntityModel("WorldModel#<0>", origin, 1, 1, nullptr), nullptr);
    EXPECT_EQ(world.CreateWorldEntityModel("WorldModel#<1000000>", origin, 1, 1, nullptr), nullptr);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 2) << Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << Dump();
}

TEST_F(WorldInterface, AnEntityOfAWorldModelTakesItsPrimitivesOver)
{
    // The entity gets the model of world model 3 around its position, and primitive 6 is hidden.
    m_Capture.Clear();
    QelBaseEntity_cl* entity =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(1, 1, 0), nullptr, "WorldModel#<3>");
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(Fatals(), 0) << Dump();
    ASSERT_NE(entity->GetModelInterface(), nullptr);
    EXPECT_EQ(entity->GetModelInterface()->GetNumOfPolygons(), 1);
    QelCompactObjectVertex_t first;
    ASSERT_EQ(entity->GetModelInterface()->CopyCompactModelVertices(&first, 1, 1), 1);
    // The model is stored relative to the entity's position: vertex 0,0,0 minus 1,1,0 gives
    // -1,-1,0.
    EXPECT_EQ(QelVector_cl(first.x, first.y, first.z), QelVector_cl(-1, -1, 0)) << "world vertex 1";
    EXPECT_FALSE(Quelta::World.GetPrimitiveVisibility(6));

    // A world model that no primitive belongs to leaves the entity without a model, with a warning.
    m_Capture.Clear();
    QelBaseEntity_cl* lost =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(), nullptr, "WorldModel#<9>");
    // Creating the entity succeeds all the same; the missing model is a warning and not a fatal
    // error.
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(Fatals(), 0) << Dump();
    EXPECT_EQ(lost->GetModelInterface(), nullptr);
    EXPECT_EQ(lost->HasModel(), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "WorldModel#<9>")) << Dump();
}

TEST_F(WorldInterface, PrimitiveNumbersOutsideTheWorld)
{
    QelWorld_cl& world = Quelta::World;
    // Valid numbers are 1 to 6, so 0 and 7 are the nearest outside; the other two lie further off.
    for (int primitive : {0, -1, 7, 1 << 20})
    {
        SCOPED_TRACE(primitive);
        // The lookups that answer "none" for such numbers say nothing.
        QelVector_cl boxMin(1, 1, 1), boxMax(1, 1, 1);
        m_Capture.Clear();
        EXPECT_EQ(world.GetPrimitiveCollisionFlags(primitive), 0);
        EXPECT_EQ(world.GetPrimitiveSurfaceUserData(primitive), nullptr);
        EXPECT_FALSE(world.GetPrimitiveBoundingBox(primitive, boxMin, boxMax));
        // A refused lookup leaves the output corners as they were.
        EXPECT_EQ(boxMin, QelVector_cl(1, 1, 1));
        EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << Dump();

        // The plain accessors report the number and answer none.
        Shader_t* passes[1] = {};
        VMappingVertex coords[1] = {};
        EXPECT_EQ(int(world.GetPrimitiveType(primitive)), 0);
        EXPECT_FALSE(world.IsPrimitiveLit(primitive));
        EXPECT_FALSE(world.IsPrimitiveTranslucent(primitive));
        EXPECT_EQ(world.GetSurfaceIDFromPrimitiveID(primitive), 0);
        EXPECT_EQ(world.GetSurfaceFromPrimitiveID(primitive), nullptr);
        EXPECT_EQ(world.GetShaderListFromPrimitiveID(primitive, passes, 1), 0);
        EXPECT_EQ(world.GetPrimitiveBoundingBoxPtr(primitive), nullptr);
        EXPECT_FALSE(world.DidPrimitivePassVisTest(primitive));
        EXPECT_EQ(world.GetPrimitiveKey(primitive), nullptr);
        EXPECT_FALSE(world.GetPrimitiveVisibility(primitive));
        // Must not write anything: for number 0 a write would land in element 0, which is checked
        // after the loop.
        world.SetPrimitiveVisibility(primitive, true);
        EXPECT_EQ(world.GetPrimitiveVisibilityAreaID(primitive), 0);
        EXPECT_EQ(world.GetTextureAnimationFromPrimitive(primitive), nullptr);
        EXPECT_EQ(world.GetPrimitiveVertexCount(primitive), 0);
        EXPECT_EQ(world.GetPrimitiveLightmapCoords(primitive, coords), 0);
        // A number below 1 has no texture animation by rule; only numbers above the count report there.
        const int reports = primitive < 1 ? 14 : 15;
        // The block above makes fifteen calls that check the number, each with one report. The
        // texture animation query is silent below 1, which leaves 14 for 0 and -1.
        EXPECT_EQ(m_Capture.Count(qtest::kAssert), reports) << Dump();
        EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "iPrim>=1 && iPrim<=NumOfWorldPolys")) << Dump();
    }
    EXPECT_EQ(PrimVisible[0], 0) << "element 0 is never a record";

    // The surface index is checked as well.
    m_Capture.Clear();
    // With four surfaces the last index is 3, so 4 is the first one past the end.
    EXPECT_EQ(world.GetWorldSurface(4), nullptr);
    EXPECT_EQ(world.GetWorldSurface(-1), nullptr);
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), 2);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "iIndex>=0 && iIndex<SurfaceCounter"));
    m_iExpectedAsserts = 2; // since the last clear
}

TEST_F(WorldInterface, WithoutAWorld)
{
    QelWorld_cl& world = Quelta::World;
    // The stopped engine comes second because the first round still needs it running to load the
    // empty world.
    for (bool stopped : {false, true})
    {
        SCOPED_TRACE(stopped ? "engine stopped" : "empty world");
        if (stopped)
            m_spApp->DeInitEngine();
        else
            Quelta::LoadWorld(nullptr);
        EXPECT_STREQ(world.GetCurrentWorldName(), "");
        EXPECT_EQ(world.GetNumOfPrimitives(), 0);
        EXPECT_EQ(world.GetWorldSurfaceCount(), 0);
        // An empty world still has its default area, while a stopped engine has none.
        EXPECT_EQ(world.GetNumVisibilityAreas(), stopped ? 0 : 1);
        EXPECT_EQ(world.GetVisibilityAreaID(1), 0);
        // A null name would match every surface; with none loaded the answer is null.
        EXPECT_EQ(world.GetWorldSurfaceByName(nullptr), nullptr);
        EXPECT_EQ(world.GetSurfaceIDFromSurfaceName(nullptr), -1);
        QelSurfaceHandle_cl handle;
        EXPECT_EQ(world.GetSurfaceHandle("stone", handle), 0);
        QelVector_cl boxMin, boxMax;
        EXPECT_FALSE(world.GetSurfaceBoundingBox("stone", boxMin, boxMax));
        EXPECT_FALSE(world.GetPrimitiveBoundingBox("door", boxMin, boxMax));
        EXPECT_FALSE(world.GetPrimitiveBoundingBox(1, boxMin, boxMax));
        EXPECT_EQ(world.GetPrimitiveCollisionFlagsByKey("door"), 0);
        EXPECT_EQ(world.GetPrimitiveSurfaceUserDataByKey("door"), nullptr);
        EXPECT_EQ(world.GetWorldPrimitivesByTexture("maps/brick.tga", nullptr, -1), 0);
        QelVector_cl origin;
        EXPECT_EQ(world.CreateModelFromWorldGeometry("doors", "door", origin, 1, 1, nullptr), nullptr);
        EXPECT_EQ(world.CreateWorldEntityModel("WorldModel#<3>", origin, 1, 1, nullptr), nullptr);
        // The queries by name, key and texture above are not counted; the two accessors below
        // assert once each, since even number 1 and index 0 are now out of range.
        m_Capture.Clear();
        EXPECT_EQ(world.GetPrimitiveKey(1), nullptr);
        EXPECT_EQ(world.GetWorldSurface(0), nullptr);
        EXPECT_EQ(m_Capture.Count(qtest::kAssert), 2) << Dump();
        m_iExpectedAsserts = 2; // since the last clear
    }
}

TEST_F(WorldInterface, LoadFlagsAndTheEntityTables)
{
    // The extra record adds one entity with the key "crate", by which the loop can tell whether
    // the entities of the file were created.
    ASSERT_TRUE(m_Data.Write("maps/e.k3d", SmallWorld() + "XE,QelBaseEntity_cl,entityKey=crate\r\n"));
    struct Row
    {
        bool ex;
        int flags; // LoadWorldEx's flags, or LoadWorld's withEntities
        bool entity;
        bool tablesRebuilt;
    };
    // LoadWorld takes a yes or no for the entities, LoadWorldEx a set of flags. The last row adds
    // the bit 0x20000, with which the entity is still created but the entity tables are not
    // rebuilt.
    for (const Row& row : {Row{false, 0, false, true}, Row{false, 1, true, true},
                           Row{true, 0xFFFF, true, true}, Row{true, 0xFFFF | 0x20000, true, false}})
    {
        SCOPED_TRACE(row.flags);
        m_Capture.Clear();
        EXPECT_EQ(row.ex ? Quelta::World.LoadWorldEx("maps/e", row.flags)
                         : Quelta::World.LoadWorld("maps/e", row.flags),
                  1);
        EXPECT_EQ(Quelta::Game.SearchEntity("crate") != nullptr, row.entity);
        // The rebuild shows only as this message, so the capture has to be cleared at the start of
        // each row.
        EXPECT_EQ(m_Capture.Contains(qtest::kSystem, "DeInitializing Object Data..."), row.tablesRebuilt);
        EXPECT_EQ(g_bEntityTableFlag, 1);
        EXPECT_STREQ(Quelta::World.GetCurrentWorldName(), "maps/e");
        EXPECT_EQ(Quelta::World.GetNumOfPrimitives(), 6);
        EXPECT_EQ(Fatals(), 0) << Dump();
    }
}

TEST_F(WorldInterface, ShaderPassesOfAPrimitive)
{
    QelShaderInstance_cl* const made[] = {K_NEW QelShaderInstance_cl(&g_ShaderInstanceManager),
                                          K_NEW QelShaderInstance_cl(&g_ShaderInstanceManager),
                                          nullptr}; // an empty entry
    // The list returned to callers points into the shader instances, so its entries are valid for
    // as long as the instances live.
    Shader_t* const first = &made[0]->m_Shader;
    Shader_t* const second = &made[1]->m_Shader;
    RefCountedPtr<QelCompiledEffect_cl> effect =
        K_NEW QelCompiledEffect_cl("fx", nullptr, 0, nullptr, made, 3, 0);
    // Primitive 2 alone gets the effect; primitive 1 stays without one for the check after the
    // loop.
    PrimShaderList[2] = effect;

    // An address that is none of the entries marks the elements that were not written. Null would
    // not do, because the third entry is null itself. It is compared but never read through.
    Shader_t* none = reinterpret_cast<Shader_t*>(&effect);
    // The null entry counts like the others, so a maximum of 5 copies 3. A maximum of 2 cuts the
    // list, and 0 or -1 copies nothing.
    for (const auto& [max, copied] : {std::pair{5, 3}, std::pair{2, 2}, std::pair{0, 0}, std::pair{-1, 0}})
    {
        SCOPED_TRACE(max);
        Shader_t* passes[5] = {none, none, none, none, none};
        EXPECT_EQ(Quelta::World.GetShaderListFromPrimitiveID(2, passes, max), copied);
        const std::vector<Shader_t*> all = {first, second, nullptr};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(passes[i], i < copied ? all[size_t(i)] : none) << i;
    }
    // No effect means no copy, so the null target is not touched although the maximum is 5.
    EXPECT_EQ(Quelta::World.GetShaderListFromPrimitiveID(1, nullptr, 5), 0);
    // Both the table's reference and the local one have to go before the purge, or the effect
    // would still be in use.
    PrimShaderList[2] = nullptr;
    effect = nullptr;
    g_ShaderFXManager.PurgeUnused();
}
