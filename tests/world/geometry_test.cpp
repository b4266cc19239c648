// Geometry records at each version gate, checked field by field in the world tables.
#include "worldtest.hpp"

#include <engine/qelapishape.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapitexturemanager.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <materials/qelcoretexturemodifier.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <string>

using namespace worldtest;

namespace
{
// A square of four vertices in the z = 0 plane, 0 to 2 units wide.
std::string Square(int version)
{
    // The corners run counterclockwise seen from +z, which is why a polygon over vertices 1 to 4
    // gets a plane normal of +1 in z.
    return VertexLine(0, 0, 0, version) + VertexLine(2, 0, 0, version) + VertexLine(2, 2, 0, version) +
           VertexLine(0, 2, 0, version);
}

// Vertex number n lies at x = n - 1, so the largest x is count - 1. The bounding box check for
// triangle lists relies on that.
std::string Vertices(int count, int version)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += VertexLine(float(i), float(i % 3), 0.5f, version);
    return text;
}

// Vertex numbers in the records start at 1, so callers pass 1 as the first number: Range(1, 32)
// names vertices 1 to 32.
std::vector<int> Range(int first, int count)
{
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers.push_back(first + i);
    return numbers;
}
} // namespace

TEST_F(WorldTest, SurfaceRecordsAtEachVersion)
{
    struct Case
    {
        const char* version;
        int number;
    };
    // The number is the version times 1000, as the record helpers expect it. The four versions lie
    // on both sides of two gates: effects and shader textures are read from 1400 on, normal maps
    // and user text from 1600 on.
    for (Case c : {Case{"1.3", 1300}, Case{"1.4", 1400}, Case{"1.6", 1600}, Case{"1.74", 1740}})
    {
        SurfaceDesc desc;
        desc.name = "wall";
        desc.collision = 2;
        desc.specularity = 5;
        desc.baseTexture = "textures\\wall.tga";
        desc.bumpMap = "wall_height.tga";
        desc.bumpScale = "2.5";
        desc.userData = "user text";
        // The low byte is the type code and the bits from 8 up are the lighting mode, so 0x407
        // must split into type 7 and mode 4.
        desc.type = 0x07 | (4 << 8); // type code 7, lightmapped
        desc.translucency = 4;
        desc.reflectivity = 0;
        desc.wallmark = 1;
        desc.valueB = 3;
        desc.valueC = 0x1234;
        desc.doubleSided = 1;
        desc.textureFlags = 3;
        desc.ambient[0] = 300; // low byte kept
        desc.ambient[1] = 20;
        desc.ambient[2] = 30;
        desc.effects = {"Glow|speed=2", " Pulse "};
        desc.shaderTextures = {"detail.tga"};
        ASSERT_TRUE(Load(Header(c.version, {{"SURFACES", 1}}) + SurfaceLine(desc, c.number)))
            << c.version << Dump();
        ASSERT_EQ(SurfaceCounter, 1u);
        // Surface numbers start at 1; element 0 never holds a record.
        const QelSurface_cl& s = WorldSurfaces[1];
        EXPECT_EQ(s.GetSurfaceID(), 1);
        EXPECT_TRUE(s.IsWorldSurface());
        EXPECT_STREQ(s.GetName(), "wall");
        EXPECT_EQ(s.m_iCollisionValue, 2);
        EXPECT_EQ(s.m_iSpecularLevel, 5);
        EXPECT_EQ(s.m_iPrimitiveType, 7);
        EXPECT_EQ(s.m_iLightingMode, 4);
        EXPECT_TRUE(s.IsLightMapped());
        EXPECT_EQ(s.m_iTransparencyType, 4);
        // These three fields take the descriptor's wallmark, valueB and valueC; the names differ
        // on the two sides.
        EXPECT_EQ(s.m_bManipsAllowed, 1);
        EXPECT_EQ(s.m_iLightEmission, 3);
        EXPECT_EQ(s.m_iRecordValue, 0x1234);
        EXPECT_EQ(s.m_bDoubleSided, 1);
        // 300 is 0x12C, and its low byte 0x2C is 44.
        EXPECT_EQ(s.m_AmbientColor, VColorRef(44, 20, 30, 0));
        // The backslash becomes a slash and the map's directory is put in front of the name.
        EXPECT_STREQ(s.GetBaseTexture(), "maps/textures/wall.tga");
        // Clamped s and t, mipmapped trilinear filtering, compression allowed, colour key for
        // translucency 4.
        EXPECT_EQ(s.GetBaseTextureObject()->GetLoadFlags(),
                  0x100u | 0x200u | 0x5000u | 0x1u | 0x8u | 0x400u | 0x80u);

        if (c.number >= 1600)
        {
            ASSERT_NE(s.GetNormalMapTextureObject(), nullptr) << c.version;
            EXPECT_STREQ(s.GetNormalMapTexture(), "maps/wall_height.tga");
            // The height map is turned into a normal map by a texture modifier, and the record's
            // scale text of 2.5 reaches it as the modifier parameter.
            EXPECT_EQ(s.GetNormalMapTextureObject()->GetModifierFunction(), &TexModBumpmapRgbVec);
            EXPECT_FLOAT_EQ(s.GetNormalMapTextureObject()->GetModifierParameter(), 2.5f);
            // These are the base texture's flags without 0x100, 0x200 and 0x8, so the base
            // texture's settings must not simply be copied to the normal map.
            EXPECT_EQ(s.GetNormalMapTextureObject()->GetLoadFlags(), 0x5000u | 0x1u | 0x80u | 0x400u);
            EXPECT_STREQ(s.GetEditorUserDataString(), "user text");
        }
        else
        {
            EXPECT_EQ(s.GetNormalMapTextureObject(), nullptr) << c.version;
            EXPECT_EQ(s.GetEditorUserDataString(), nullptr);
        }

        const VSurfaceFXConfig& fx = g_WorldLoad.m_EffectConfig;
        if (c.number >= 1400)
        {
            // An effect entry is split at the bar into name and parameters. Blanks around the name
            // are cut off, and an entry without a bar gets empty parameters, not a null pointer.
            ASSERT_EQ(fx.GetNumAssignments(), 2) << c.version;
            EXPECT_STREQ(fx.GetAssignment(0)->GetSurfaceName(), "wall");
            EXPECT_STREQ(fx.GetAssignment(0)->GetEffectName(), "Glow");
            EXPECT_STREQ(fx.GetAssignment(0)->GetEffectParams(), "speed=2");
            EXPECT_STREQ(fx.GetAssignment(1)->GetEffectName(), "Pulse");
            EXPECT_STREQ(fx.GetAssignment(1)->GetEffectParams(), "");
            ASSERT_EQ(s.m_iShaderTextureCount, 1);
            EXPECT_STREQ(s.m_pShaderTextures[0]->GetFilename(), "maps/detail.tga");
        }
        else
        {
            EXPECT_EQ(fx.GetNumAssignments(), 0) << c.version;
            EXPECT_EQ(s.m_iShaderTextureCount, 0);
        }
        // The fixture is normally set up once per test. Calling it by hand gives the next version
        // a fresh world, so surfaces and effect assignments of this pass cannot satisfy the next
        // one's checks.
        TearDown();
        SetUp();
    }
}

TEST_F(WorldTest, SurfaceColoursSkyAndEnvironmentMaps)
{
    std::string text = Header("1.74", {{"SURFACES", 5}});
    SurfaceDesc flat;
    flat.name = "flat";
    flat.type = 2;
    // A number in place of a file name is a 15-bit colour. 31744 is 0x7C00, which sets only the
    // upper five bits; that field is blue, and 31 x 8 gives the 248 expected below.
    flat.baseTexture = "31744";
    text += SurfaceLine(flat, 1740);
    SurfaceDesc sky;
    sky.name = "sky";
    sky.type = 80;
    text += SurfaceLine(sky, 1740);
    SurfaceDesc env;
    env.name = "chrome";
    env.envMap = "env.tga";
    env.reflectivity = 3; // without translucency: becomes 2 with a warning
    text += SurfaceLine(env, 1740);
    // The copy keeps the environment map and the reflectivity. Setting a translucency avoids the
    // correction made for 'chrome', so the clash between environment map and effects is what gets
    // tested.
    SurfaceDesc envWithShaders = env;
    envWithShaders.name = "shiny";
    envWithShaders.translucency = 1;
    envWithShaders.effects = {"Shine"};
    text += SurfaceLine(envWithShaders, 1740);
    SurfaceDesc plain;
    plain.name = "plain";
    plain.baseTexture = "";
    text += SurfaceLine(plain, 1740);

    // This has to come before the load, because texture names are resolved while the surface
    // records are read. It is why the names below lack the "maps/" prefix.
    Quelta::World.SetTexturePathRelativeToMap(0);
    ASSERT_TRUE(Load(text)) << Dump();
    ASSERT_EQ(SurfaceCounter, 5u);

    EXPECT_EQ(WorldSurfaces[1].m_Color, VColorRef(0, 0, 248, 255));
    EXPECT_EQ(WorldSurfaces[1].GetBaseTextureObject(), nullptr);
    // The sky surface still names the default base texture in its record, but none may be loaded
    // for it.
    EXPECT_EQ(WorldSurfaces[2].GetBaseTextureObject(), nullptr);
    EXPECT_EQ(WorldSurfaces[2].GetPrimitiveType(), QEL_PRIMITIVE_SKY);

    EXPECT_EQ(WorldSurfaces[3].m_iTransparencyType, 2);
    EXPECT_TRUE(Warned("Surface 'chrome' is invalid: It has reflectivity!=0, but translucency==0 !!!"))
        << Dump();
    ASSERT_NE(WorldSurfaces[3].m_spEnvMap.Get(), nullptr);
    EXPECT_STREQ(WorldSurfaces[3].m_spEnvMap->GetFilename(), "env.tga"); // not relative to the map
    EXPECT_EQ(WorldSurfaces[3].m_spEnvMap->GetLoadFlags(), 0x100u | 0x200u | 0x0u | 0x80u | 0x400u);
    EXPECT_STREQ(WorldSurfaces[3].GetBaseTexture(), "brick.tga");

    // The clash is not fatal: the environment map is dropped with a warning and the surface itself
    // stays.
    EXPECT_EQ(WorldSurfaces[4].m_spEnvMap.Get(), nullptr);
    EXPECT_TRUE(Warned("World surface 'shiny' combines envmaps with shaders -> ignored")) << Dump();

    // An empty base texture name gives the plain white texture.
    EXPECT_STREQ(WorldSurfaces[5].GetBaseTexture(), "<plainwhite>");
}

TEST_F(WorldTest, InvalidSurfacesAreFatal)
{
    struct Case
    {
        // The cases cover specularity above and below its range, a sky type combined with a
        // lighting mode, and reflectivity on type 128, which is not a polygon type.
        int specularity, type, reflectivity;
        const char* message;
    };
    const Case cases[] = {
        {9, 0, 0, "ERROR: Surface 'bad' is invalid:  Invalid specularity information"},
        {-1, 0, 0, "ERROR: Surface 'bad' is invalid:  Invalid specularity information"},
        {0, 80 | (2 << 8), 0,
         "ERROR: Surface 'bad' is invalid: Invalid primitive type: Sky may only be used without "
         "shading/lightmapping."},
        {0, 128, 1, "ERROR: Surface 'bad' is invalid: Only polygons may have reflectivity!"},
    };
    for (const Case& c : cases)
    {
        SurfaceDesc desc;
        desc.name = "bad";
        desc.specularity = c.specularity;
        desc.type = c.type;
        desc.reflectivity = c.reflectivity;
        // Reflectivity without translucency would trigger the warning and correction seen in the
        // test above. A translucency of 1 leaves the wrong primitive type as the only reason to
        // refuse.
        desc.translucency = 1;
        // Cases share messages, so an earlier one left in the capture could make a later case
        // pass.
        m_Capture.Clear();
        EXPECT_FALSE(Load(Header("1.74", {{"SURFACES", 1}}) + SurfaceLine(desc, 1740)));
        EXPECT_TRUE(Fatal(c.message)) << Dump();
        // A refused surface must not be counted, otherwise the table would appear to hold a valid
        // entry.
        EXPECT_EQ(SurfaceCounter, 0u);
    }
}

TEST_F(WorldTest, TexturePlanesAndVertices)
{
    std::string text = Header("1.4", {{"SURFACES", 1}, {"TEXTUREPLANES", 2}, {"VERTICES", 1}});
    text += SurfaceLine({}, 1400);
    // Texture plane values are stored as 16-bit integers. Fractions are cut toward zero (256.9 to
    // 256, -1.5 to -1), values out of range are clamped and NaN becomes 0. Casting such floats
    // directly would be undefined in C++, so the limits must be applied before the conversion.
    text += "E,256.9,-1.5,0,1e9,-1e9,nan\r\n";
    text += "E,1,2,3,4,5,6\r\n";
    text += "D,100,200,300,512,1024,0,0\r\n";
    ASSERT_TRUE(Load(text)) << Dump();
    ASSERT_EQ(TexturePlaneCounter, 2u);
    const TexturePlane_t& plane = TexturePlaneTable[1];
    EXPECT_EQ(plane.m_iU[0], 256);
    EXPECT_EQ(plane.m_iU[1], -1);
    EXPECT_EQ(plane.m_iU[2], 0);
    EXPECT_EQ(plane.m_iV[0], 32767);
    EXPECT_EQ(plane.m_iV[1], -32768);
    EXPECT_EQ(plane.m_iV[2], 0);
    // The sixth value of the line lands in the last V element: three values for U come first, then
    // three for V.
    EXPECT_EQ(TexturePlaneTable[2].m_iV[2], 6);

    // Version 1.40: position in hundredths, texture coordinates unchanged, no normal, identity 0.
    ASSERT_EQ(VertexCounter, 1u);
    EXPECT_EQ(VertexPos[1], VVertex3f(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(VertexU[1], 512.0f);
    EXPECT_EQ(VertexV[1], 1024.0f);
    EXPECT_EQ(VertexNormal[1].x, 0);
    EXPECT_EQ(VertexNormal[1].z, 0);
    EXPECT_EQ(VertexIdentity[1], 0);
}

TEST_F(WorldTest, VertexNormalsAndIdentityFromVersion150)
{
    std::string text = Header("1.5", {{"SURFACES", 1}, {"VERTICES", 2}}) + SurfaceLine({}, 1500);
    // The last four values are the normal's x, y and z and then the identity. In the file 256
    // stands for a normal component of 1.
    text += "D,0,0,0,0,0,0,0,256,0,-256,7\r\n";
    text += "D,0,0,0,0,0,0,0,100,1e10,-1e10,0\r\n";
    ASSERT_TRUE(Load(text)) << Dump();
    // Components are scaled by 127 / 256, so 256 becomes 127 and -256 becomes -127.
    EXPECT_EQ(VertexNormal[1].x, 127);
    EXPECT_EQ(VertexNormal[1].y, 0);
    EXPECT_EQ(VertexNormal[1].z, -127);
    EXPECT_EQ(VertexIdentity[1], 7);
    EXPECT_EQ(VertexNormal[2].x, 49); // 100 x 127 / 256 = 49.6, toward zero
    EXPECT_EQ(VertexNormal[2].y, 127);
    // Out of range values are clamped to the full signed byte, so this one ends at -128, a value
    // the scaled range from -1 to 1 never reaches.
    EXPECT_EQ(VertexNormal[2].z, -128);

    m_Capture.Clear();
    // One vertex record is enough although the header announces two, since the negative identity
    // ends the load at the first.
    EXPECT_FALSE(Load(Header("1.5", {{"SURFACES", 1}, {"VERTICES", 2}}) + SurfaceLine({}, 1500) +
                      "D,0,0,0,0,0,0,0,0,0,0,-1\r\n"));
    EXPECT_TRUE(Fatal("Illegal identity value in vertex definition #1")) << Dump();
}

TEST_F(WorldTest, PolygonsAtEachVersionGate)
{
    struct Case
    {
        const char* version;
        int number;
        // Visibility and collision flags are read from 1710 on and the light mask from 1730 on.
        // Before that a polygon is visible, its collision flags come from the surface and its mask
        // is 0xFF, whatever the descriptor asks for.
        int expectedVisible, expectedCollision, expectedMask;
    };
    // The surface has collision value 2: older files default to 0xFFFE.
    const Case cases[] = {
        {"1.3", 1300, 1, 0xFFFE, 0xFF},  {"1.6", 1600, 1, 0xFFFE, 0xFF},  {"1.71", 1710, 0, 0x0F0F, 0xFF},
        {"1.73", 1730, 0, 0x0F0F, 0x1F}, {"1.74", 1740, 0, 0x0F0F, 0x1F},
    };
    for (const Case& c : cases)
    {
        SurfaceDesc surface;
        surface.collision = 2;
        // Type 3 with lighting mode 2; both are expected in the primitive tables below.
        surface.type = 3 | (2 << 8);
        surface.translucency = 3;
        surface.doubleSided = 1;
        PrimitiveDesc polygon;
        polygon.vertices = {1, 2, 3, 4};
        polygon.lightMask = 0x1F;
        polygon.farClip = 500;
        polygon.texturePlane = 1;
        polygon.texOffsetU = "0.25";
        polygon.texOffsetV = "-3";
        polygon.visible = 0;
        polygon.collision = 0x0F0F;
        polygon.entityModel = 9;
        polygon.key = "door";
        polygon.effects = 2;
        polygon.textures = 1;
        std::string text = Header(
            c.version,
            {{"SURFACES", 1}, {"VERTICES", 4}, {"TEXTUREPLANES", 1}, {"POLYGONS", 1}, {"VERTEXREFS", 4}});
        text += SurfaceLine(surface, c.number) + "E,256,0,0,0,256,0\r\n" + Square(c.number);
        text += PolygonLine(polygon, c.number);
        ASSERT_TRUE(Load(text)) << c.version << Dump();
        ASSERT_EQ(NumOfWorldPolys, 1u) << c.version;
        EXPECT_EQ(PrimSurface[1], 1);
        EXPECT_EQ(PrimType[1], 3);
        // A polygon's vertices always form a fan; only triangle list records carry a list kind of
        // their own.
        EXPECT_EQ(PrimListKind[1], PRIMLIST_FAN);
        EXPECT_EQ(PrimFarClipDistance[1], 500);
        EXPECT_EQ(PrimTexturePlane[1], 1);
        EXPECT_FLOAT_EQ(PrimTexOffsetU[1], 0.25f);
        EXPECT_FLOAT_EQ(PrimTexOffsetV[1], -3.0f);
        EXPECT_EQ(PrimVisible[1], c.expectedVisible) << c.version;
        EXPECT_EQ(PrimCollisionFlags[1], c.expectedCollision) << c.version;
        EXPECT_EQ(PrimLightInfluenceMask[1], c.expectedMask) << c.version;
        EXPECT_EQ(PrimEntityRef[1], 9);
        EXPECT_STREQ(PrimKey[1], "door");
        // Lighting mode, translucency and culling come from the surface, not from the polygon
        // record: mode 2, translucency 3 and double-sided 1 as set above.
        EXPECT_EQ(PrimLit[1], 2);
        EXPECT_EQ(PrimTranslucency[1], 3);
        EXPECT_EQ(PrimCullMode[1], 1);
        EXPECT_EQ(PrimVisArea[1], 0);
        // The record carries 2 for effects and 1 for textures, yet the shader fields must still be
        // empty after the load.
        EXPECT_EQ(PrimShaderFlags[1], 0);
        EXPECT_EQ(PrimShaderList[1].Get(), nullptr);
        EXPECT_EQ(PrimBox[1].m_iMinX, 0);
        EXPECT_EQ(PrimBox[1].m_iMaxX, 2);
        EXPECT_EQ(PrimBox[1].m_iMaxY, 2);
        EXPECT_EQ(PrimBox[1].m_iMinZ, 0);
        EXPECT_EQ(PrimBox[1].m_iMaxZ, 0);
        // The square lies in z = 0, so its plane has the normal (0, 0, 1) and passes through the
        // origin with d = 0.
        EXPECT_FLOAT_EQ(PrimPlane[1].nz, 1.0f);
        EXPECT_FLOAT_EQ(PrimPlane[1].d, 0.0f);
        // A primitive's first reference entry is its vertex count, and the vertex numbers follow.
        // Four vertices therefore take five entries: first holds the 4, and first + 4 holds the
        // last vertex number, which is also 4. Unlike the record tables, this one is filled from
        // entry 0.
        uint32_t first = PrimFirstVertexRef[1];
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(VertexRefs[first], 4u);
        EXPECT_EQ(VertexRefs[first + 4], 4u);
        EXPECT_EQ(VertexRefCounter, 5u);
        EXPECT_EQ(g_WorldLoad.m_iPrimitiveRecords, 1u);
        TearDown();
        SetUp();
    }
}

TEST_F(WorldTest, PolygonVertexLimit)
{
    PrimitiveDesc polygon;
    polygon.vertices = Range(1, 32);
    // The header has room for 33 vertices and 33 references, so the second load can fail only on
    // the limit of 32 per polygon.
    std::string head =
        Header("1.74", {{"SURFACES", 1}, {"VERTICES", 33}, {"POLYGONS", 1}, {"VERTEXREFS", 33}});
    head += SurfaceLine({}, 1740) + Vertices(33, 1740);
    ASSERT_TRUE(Load(head + PolygonLine(polygon, 1740))) << Dump();
    EXPECT_EQ(VertexRefs[PrimFirstVertexRef[1]], 32u);

    polygon.vertices = Range(1, 33);
    m_Capture.Clear();
    EXPECT_FALSE(Load(head + PolygonLine(polygon, 1740)));
    EXPECT_TRUE(Fatal("World Polygon contains more than 32 vertices!")) << Dump();
    // This error comes without the "ERROR:" prefix that the surface checks use.
    EXPECT_FALSE(Fatal("ERROR:")); // the plain text form
}

TEST_F(WorldTest, TriangleListsFromVersion150)
{
    PrimitiveDesc list;
    // 2047 is the longest list allowed, so this is the boundary case that must still load.
    list.vertices = Range(1, 2047);
    list.listKind = 1;
    list.surface = 1;
    list.key = "strip";
    for (const char* version : {"1.5", "1.74"})
    {
        // The header takes the version as text while the record helpers take the number, so the
        // two must be kept in step.
        int number = std::string(version) == "1.5" ? 1500 : 1740;
        std::string text =
            Header(version, {{"SURFACES", 1}, {"VERTICES", 2047}, {"TRILISTS", 1}, {"VERTEXREFS", 2047}});
        text += SurfaceLine({}, number) + Vertices(2047, number) + TriangleListLine(list, number);
        ASSERT_TRUE(Load(text)) << Dump();
        ASSERT_EQ(NumOfWorldPolys, 1u);
        EXPECT_EQ(PrimListKind[1], PRIMLIST_STRIP);
        // Triangle list records bring no texture plane and no offsets, and since their triangles
        // need not lie in one plane, the plane entry stays zero.
        EXPECT_EQ(PrimTexturePlane[1], 0);
        EXPECT_EQ(PrimTexOffsetU[1], 0.0f);
        EXPECT_EQ(PrimPlane[1].nx, 0.0f);
        EXPECT_EQ(PrimPlane[1].nz, 0.0f);
        EXPECT_STREQ(PrimKey[1], "strip");
        EXPECT_EQ(PrimLightInfluenceMask[1], number >= 1730 ? 0x1F : 0xFF);
        // The count sits in front of the numbers, so the 2047th vertex number is found at offset
        // 2047.
        EXPECT_EQ(VertexRefs[PrimFirstVertexRef[1] + 2047], 2047u);
        EXPECT_EQ(PrimBox[1].m_iMaxX, 2046);
        TearDown();
        SetUp();
    }

    list.vertices = Range(1, 2048);
    // The file has a single vertex, so nearly every number in the list is out of range. The
    // expected message shows that the length is checked first.
    EXPECT_FALSE(Load(Header("1.74", {{"SURFACES", 1}, {"VERTICES", 1}, {"TRILISTS", 1}}) +
                      SurfaceLine({}, 1740) + VertexLine(0, 0, 0, 1740) + TriangleListLine(list, 1740)));
    EXPECT_TRUE(Fatal("TriList/Strip contains more than 2047 vertices!")) << Dump();
}

TEST_F(WorldTest, TriangleListsNeedNonSkySurfaces)
{
    // Types 80 and 100 are both refused as sky, while 128 lies beyond the polygon types and gets
    // the shorter message. A type that slipped through would let a triangle list be treated as
    // another kind of primitive.
    for (int type : {80, 100, 128})
    {
        SurfaceDesc surface;
        surface.type = type;
        PrimitiveDesc list;
        list.vertices = {1, 2, 3};
        // Both sky types give the same message, so the capture has to be emptied for each type.
        m_Capture.Clear();
        EXPECT_FALSE(
            Load(Header("1.74", {{"SURFACES", 1}, {"VERTICES", 3}, {"TRILISTS", 1}, {"VERTEXREFS", 3}}) +
                 SurfaceLine(surface, 1740) + Vertices(3, 1740) + TriangleListLine(list, 1740)));
        EXPECT_TRUE(Fatal(type < 128 ? "Primitive (TriStrip/List) 1 references invalid surface (Sky!) !"
                                     : "Primitive (TriStrip/List) 1 references invalid surface!"))
            << Dump();
    }
}

TEST_F(WorldTest, PatchesAtEachVersionGate)
{
    // 1.3 lies before the gates at 1710 and 1730 and has to fall back to the defaults; 1.73 lies
    // at or after both and has to take the record's values.
    for (const char* version : {"1.3", "1.73"})
    {
        int number = std::string(version) == "1.3" ? 1300 : 1730;
        SurfaceDesc surface;
        surface.type = 129;
        PrimitiveDesc patch;
        patch.vertices = Range(1, 16);
        // The class stored for this patch is -3 + 8 = 5.
        patch.detail = -3;
        patch.farClip = 77;
        patch.texturePlane = 1;
        patch.texOffsetU = "0.5";
        patch.lightMask = 0x1F;
        patch.visible = 0;
        patch.collision = 3;
        patch.entityModel = 2;
        patch.key = "bulge";
        std::string text = Header(
            version,
            {{"SURFACES", 1}, {"VERTICES", 16}, {"TEXTUREPLANES", 1}, {"PATCHES", 1}, {"VERTEXREFS", 16}});
        text += SurfaceLine(surface, number) + "E,256,0,0,0,256,0\r\n" + Vertices(16, number) +
                PatchLine(patch, number);
        ASSERT_TRUE(Load(text)) << version << Dump();
        ASSERT_EQ(NumOfWorldPolys, 1u);
        EXPECT_EQ(PrimType[1], 129);
        EXPECT_EQ(PrimListKind[1], 0);
        EXPECT_EQ(PrimFarClipDistance[1], 77);
        EXPECT_EQ(PrimTexturePlane[1], 1);
        EXPECT_FLOAT_EQ(PrimTexOffsetU[1], 0.5f);
        EXPECT_EQ(PrimVisible[1], number >= 1710 ? 0 : 1);
        // With the surface's collision value left at its default, the fallback is 0xFFFF; the
        // polygon test, whose surface has the value 2, gets 0xFFFE.
        EXPECT_EQ(PrimCollisionFlags[1], number >= 1710 ? 3 : 0xFFFF);
        EXPECT_EQ(PrimLightInfluenceMask[1], number >= 1730 ? 0x1F : 0xFF);
        EXPECT_EQ(PrimEntityRef[1], 2);
        EXPECT_STREQ(PrimKey[1], "bulge");
        EXPECT_EQ(VertexRefs[PrimFirstVertexRef[1]], 16u);
        // Primitive and patch refer to each other: PrimPatchIndex leads to the patch and
        // m_iPrimitive leads back. Both numbers start at 1.
        ASSERT_EQ(PrimPatchIndex[1], 1);
        EXPECT_EQ(BezierPatches[1].m_iPrimitive, 1u);
        // The curvature class is the detail offset plus 8.
        EXPECT_EQ(BezierPatches[1].m_iCurvatureClass, 5);
        EXPECT_EQ(BezierPatchPointers[1], &BezierPatches[1]);
        TearDown();
        SetUp();
    }
}

TEST_F(WorldTest, HeightmapsAndHeightfieldsAtEachVersionGate)
{
    struct Case
    {
        const char* version;
        int number;
    };
    // 1.72 lies between the two gates, so visibility and collision come from the record while the
    // light mask is still the default 0xFF.
    for (Case c : {Case{"1.3", 1300}, Case{"1.7", 1700}, Case{"1.72", 1720}, Case{"1.73", 1730}})
    {
        SurfaceDesc surface;
        surface.type = 140 | (4 << 8);
        HeightfieldDesc field;
        field.value = "2.5";
        field.detailBias = -2;
        field.fixedStep = 0;
        // Heightmaps are numbered from 1 in the order of their HMAP lines, so the first field uses
        // the procedural map and the second one, written with 1 further down, the raw file.
        field.heightmap = 2;
        field.rectMin[0] = 1;
        field.rectMin[1] = 2;
        field.rectMax[0] = 33;
        field.rectMax[1] = 34;
        field.texCoords[2] = "0.75";
        field.farClip = 900;
        field.entityModel = 4;
        field.dynamic = 1;
        field.bytes[0] = 5;
        field.bytes[1] = 6;
        field.bytes[2] = 7;
        field.key = "ground";
        field.visible = 0;
        field.collision = 0x00F0;
        field.lightMask = 0x1F;
        std::string text =
            Header(c.version, {{"SURFACES", 1}, {"VERTICES", 4}, {"HEIGHTFIELDS", 2}, {"VERTEXREFS", 8}});
        text += SurfaceLine(surface, c.number) + Square(c.number);
        text += "HMAP,terrain\\height.raw,1,1,0,0,0,0\r\n"; // compressed: the field is not dynamic
        text += "HMAP,PROCTEX(waves),0,1,0,0,0,0\r\n";      // procedural: never compressed
        text += HeightfieldLine(field, c.number);
        field.heightmap = 1;
        text += HeightfieldLine(field, c.number);
        // The texture must be registered before the load, because the HMAP line refers to it by
        // name.
        Quelta::TextureManager.RegisterProceduralTexture("waves", 8, 8, 16, QEL_PROCTEX_UPDATE_BYHOST,
                                                         QelProcTexUpdateFunc_t(nullptr));
        ASSERT_TRUE(Load(text)) << c.version << Dump();
        ASSERT_EQ(NumOfWorldPolys, 2u) << c.version;

        // Field of heightmap 2 (procedural): dynamic stays.
        EXPECT_EQ(PrimType[1], 140);
        EXPECT_EQ(PrimDynamic[1], 1);
        EXPECT_EQ(PrimFarClipDistance[1], 900);
        EXPECT_EQ(PrimEntityRef[1], 4);
        EXPECT_STREQ(PrimKey[1], "ground");
        EXPECT_EQ(PrimVisible[1], c.number >= 1710 ? 0 : 1) << c.version;
        EXPECT_EQ(PrimCollisionFlags[1], c.number >= 1710 ? 0x00F0 : 0xFFFF) << c.version;
        EXPECT_EQ(PrimLightInfluenceMask[1], c.number >= 1730 ? 0x1F : 0xFF) << c.version;
        EXPECT_EQ(PrimTexturePlane[1], 0);
        EXPECT_EQ(PrimBox[1].m_iMaxX, 0); // heightfields take no box here
        // As with polygons, the entry in front is the vertex count and the four corner numbers
        // follow.
        EXPECT_EQ(VertexRefs[PrimFirstVertexRef[1]], 4u);
        EXPECT_EQ(VertexRefs[PrimFirstVertexRef[1] + 4], 4u);
        // For heightfields PrimPatchIndex holds the number in the Heightfields table, the same
        // field that leads to the patch for curved primitives.
        ASSERT_EQ(PrimPatchIndex[1], 1);
        const HeightfieldRecord& hf = Heightfields[1];
        EXPECT_EQ(hf.m_iPrimitive, 1u);
        EXPECT_FLOAT_EQ(hf.m_fValue, 2.5f);
        EXPECT_EQ(hf.m_iDetailBias, -2);
        EXPECT_EQ(hf.m_bFixedStep, 0);
        EXPECT_STREQ(hf.m_spHeightmap->GetFilename(), "PROCTEX(waves)");
        EXPECT_FALSE(hf.m_spHeightmap->GetHeightmapCompression());
        EXPECT_EQ(hf.m_iRectMin[0], 1);
        EXPECT_EQ(hf.m_iRectMax[1], 34);
        EXPECT_FLOAT_EQ(hf.m_fTexCoords[2], 0.75f);
        EXPECT_EQ(hf.m_iBytes[0], 5);
        EXPECT_EQ(hf.m_iBytes[2], 7);
        // The HMAP line of this procedural map gives 0 and 1, yet both descriptor bytes must be 0.
        // For the raw file, the line's 1 and 1 do arrive.
        EXPECT_EQ(hf.m_iDescriptor[0], 0);
        EXPECT_EQ(hf.m_iDescriptor[1], 0);

        // Field of heightmap 1 (compressed file): not dynamic, descriptor bytes handed on.
        EXPECT_EQ(PrimDynamic[2], 0);
        EXPECT_EQ(PrimPatchIndex[2], 2);
        // The backslash is converted as for surface textures, but the map's directory is not put
        // in front.
        EXPECT_STREQ(Heightfields[2].m_spHeightmap->GetFilename(), "terrain/height.raw");
        // A heightmap texture of 16 bits per texel: 2 bytes a texel, clamped, full resolution.
        EXPECT_EQ(Heightfields[2].m_spHeightmap->GetLoadFlags(), 0x300730u);
        EXPECT_EQ(Heightfields[2].m_spHeightmap->GetInternalFormat(), 2u);
        EXPECT_TRUE(Heightfields[2].m_spHeightmap->GetHeightmapCompression());
        EXPECT_EQ(Heightfields[2].m_iDescriptor[0], 1);
        EXPECT_EQ(Heightfields[2].m_iDescriptor[1], 1);
        TearDown();
        SetUp();
    }
}

TEST_F(WorldTest, HeightfieldChecksAndForcedFixedSteps)
{
    SurfaceDesc surface;
    surface.type = 141;
    HeightfieldDesc field;
    field.heightmap = 1;
    std::string head =
        Header("1.74", {{"SURFACES", 1}, {"VERTICES", 4}, {"HEIGHTFIELDS", 1}, {"VERTEXREFS", 4}}) +
        SurfaceLine(surface, 1740) + Square(1740) + "HMAP,h.raw,0,0,0,0,0,0\r\n";
    // The switch must be set before the load, since it takes effect while the heightfield record
    // is read.
    g_bForceFixedStepHFTessel = true;
    ASSERT_TRUE(Load(head + HeightfieldLine(field, 1740))) << Dump();
    EXPECT_EQ(Heightfields[1].m_bFixedStep, 1);

    // Only one HMAP line exists, so 2 is the first number past the end.
    field.heightmap = 2;
    m_Capture.Clear();
    EXPECT_FALSE(Load(head + HeightfieldLine(field, 1740)));
    EXPECT_TRUE(Fatal("Heightfield primitive 1 references invalid heightmap 2!")) << Dump();

    // Type 0 is not a heightfield type. The heightmap number goes back to a valid 1, which leaves
    // the surface as the only fault, and the text is built anew because head already contains the
    // old surface line.
    surface.type = 0;
    field.heightmap = 1;
    m_Capture.Clear();
    EXPECT_FALSE(
        Load(Header("1.74", {{"SURFACES", 1}, {"VERTICES", 4}, {"HEIGHTFIELDS", 1}, {"VERTEXREFS", 4}}) +
             SurfaceLine(surface, 1740) + Square(1740) + "HMAP,h.raw,0,0,0,0,0,0\r\n" +
             HeightfieldLine(field, 1740)));
    EXPECT_TRUE(Fatal("Primitive (Heightfield) 1 references invalid surface!")) << Dump();
}

TEST_F(WorldTest, ShapesNamePrimitiveLists)
{
    std::string text =
        Header("1.74", {{"SURFACES", 1}, {"VERTICES", 4}, {"POLYGONS", 3}, {"VERTEXREFS", 12}});
    text += SurfaceLine({}, 1740) + Square(1740);
    PrimitiveDesc polygon;
    polygon.vertices = {1, 2, 3, 4};
    text += PolygonLine(polygon, 1740) + PolygonLine(polygon, 1740) + PolygonLine(polygon, 1740);
    // The name comes last in this record, and the primitives 3 and 1 must keep their order.
    text += "HFS,1,2,0,0,3,1,hills\r\n";
    // Here the name comes first, then the number of primitives, then their numbers.
    text += "BZS,curves,3,1,2,3\r\n";
    text += "BZS,curves,1,2\r\n"; // replaces the shape of that name
    ASSERT_TRUE(Load(text)) << Dump();
    // Three records give two shapes, since the second "curves" takes the place of the first.
    EXPECT_EQ(Quelta::World.GetShapeCount(), 2);
    QelShape_cl* hills = Quelta::World.GetShape("hills");
    ASSERT_NE(hills, nullptr);
    // The shape's type follows from the record's keyword: the primitives it lists are plain
    // polygons in this file.
    EXPECT_EQ(hills->GetShapeType(), QEL_SHAPETYPE_HEIGHTFIELD);
    ASSERT_EQ(hills->GetPrimitiveCount(), 2);
    EXPECT_EQ(hills->GetPrimitiveIDs()[0], 3);
    EXPECT_EQ(hills->GetPrimitiveIDs()[1], 1);
    QelShape_cl* curves = Quelta::World.GetShape("curves");
    ASSERT_NE(curves, nullptr);
    EXPECT_EQ(curves->GetShapeType(), QEL_SHAPETYPE_BEZIER);
    // The replacement lists one primitive, number 2; nothing of the earlier list 1, 2, 3 may
    // remain.
    ASSERT_EQ(curves->GetPrimitiveCount(), 1);
    EXPECT_EQ(curves->GetPrimitiveIDs()[0], 2);
    EXPECT_EQ(Quelta::World.GetShape("Curves"), nullptr); // exact names
}
