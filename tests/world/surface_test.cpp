// Surfaces, surface handles and shapes.
#include "worldtest.hpp"

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapishape.hpp>
#include <engine/qelapisurfacehandle.hpp>

#include <materials/qelcoretexturemanager.hpp>

#include <string>

using namespace worldtest;

namespace
{
// Five surfaces; surface 2 holds two polygons, surface 5 none.
std::string FiveSurfaces()
{
    // The declared vertex references are one more per polygon than those listed: two polygons of
    // two vertices give 4, plus 2 is 6. SmallWorld in the world interface tests counts the same
    // way.
    std::string text = Header("1.74", {{"SURFACES", 5}, {"VERTICES", 4}, {"POLYGONS", 2}, {"VERTEXREFS", 6}});
    for (int i = 1; i <= 5; ++i)
    {
        SurfaceDesc desc;
        desc.name = "surface" + std::to_string(i);
        // The fields chosen by i == 5 differ from the other four surfaces, so a handle or copy
        // that reads the wrong record shows up as a mismatch.
        desc.reflectivity = i == 5 ? 2 : 0;
        desc.translucency = i == 5 ? 3 : 0;
        desc.valueB = i == 5 ? 1 : 0;
        desc.wallmark = i == 5;
        desc.doubleSided = i == 5;
        desc.specularity = i;
        // The low byte is the type code and the next one the lighting mode, so surface 5 stores
        // 512 and still reports the polygon type.
        desc.type = i == 5 ? (2 << 8) : 0;
        desc.ambient[0] = 10 * i;
        desc.userData = "data" + std::to_string(i);
        text += SurfaceLine(desc, 1740);
    }
    // Vertices are numbered from 1 in the order written. The first two span x from -1.4 to 3.6,
    // the last two y from 2 to 9 and z from -7 to 0.5; the box test depends on this split.
    text += VertexLine(-1.4f, 0, 0, 1740) + VertexLine(3.6f, 0, 0, 1740) + VertexLine(0, 2, -7, 1740) +
            VertexLine(0, 9, 0.5f, 1740);
    PrimitiveDesc polygon;
    polygon.surface = 2;
    polygon.vertices = {1, 2};
    text += PolygonLine(polygon, 1740);
    polygon.vertices = {3, 4};
    text += PolygonLine(polygon, 1740);
    return text;
}
} // namespace

TEST_F(WorldTest, HandlesWithoutSurfaceAnswerNothing)
{
    // No surface has an ID below 1. The getters have to fall back to null, false, 0 or the default
    // colour instead of reading the surface table.
    for (int id : {0, -1, -5})
    {
        QelSurfaceHandle_cl handle(id);
        EXPECT_FALSE(handle.IsUsed());
        EXPECT_EQ(handle.GetSurface(), nullptr);
        EXPECT_EQ(handle.GetName(), nullptr);
        EXPECT_EQ(handle.GetBaseTexture(), nullptr);
        EXPECT_EQ(handle.GetUserData(), nullptr);
        EXPECT_EQ(handle.GetPrimitiveType(), 0);
        EXPECT_EQ(handle.GetReflectivity(), 0);
        EXPECT_FALSE(handle.IsLightMapped());
        EXPECT_FALSE(handle.IsDoubleSided());
        EXPECT_EQ(handle.GetNumShaderEffects(), 0);
        EXPECT_EQ(handle.GetAmbientColor(), VColorRef());
        EXPECT_EQ(handle.GetSpecularLevel(), 0.0f);
        // Six different values make a write visible: the box must come back as given, with 6 as
        // its largest z.
        QelBoundingBox_cl box(1, 2, 3, 4, 5, 6);
        handle.GetBoundingBox(box);
        EXPECT_EQ(box.m_vMax.z, 6.0f);
    }
    QelSurfaceHandle_cl empty;
    EXPECT_EQ(empty.GetID(), -1);
    EXPECT_EQ(empty.GetModelInterface(), nullptr);
}

TEST_F(WorldTest, HandlesNameWorldSurfacesByID)
{
    ASSERT_TRUE(Load(FiveSurfaces())) << Dump();
    QelSurfaceHandle_cl handle(5);
    EXPECT_TRUE(handle.IsUsed());
    EXPECT_STREQ(handle.GetName(), "surface5");
    // The record says brick.tga and the world is named maps/test.k3d, so the texture is found
    // beside the world and its name gains the folder.
    EXPECT_STREQ(handle.GetBaseTexture(), "maps/brick.tga");
    EXPECT_STREQ(handle.GetEditorUserDataString(), "data5");
    EXPECT_EQ(handle.GetReflectivity(), 2);
    EXPECT_EQ(handle.GetTransparencyType(), QEL_TRANSP_ADDITIVE);
    EXPECT_TRUE(handle.IsLightMapped());
    EXPECT_TRUE(handle.IsLightEmitting());
    EXPECT_TRUE(handle.AreSurfaceManipsAllowed());
    EXPECT_TRUE(handle.IsDoubleSided());
    // Ambient red is written as 10 * i and specularity as i, so surface 5 reads back 50 and 5.
    EXPECT_EQ(handle.GetAmbientColor(), VColorRef(50, 0, 0, 0));
    EXPECT_EQ(handle.GetSpecularLevel(), 5.0f);
    EXPECT_EQ(handle.GetPrimitiveType(), QEL_PRIMITIVE_POLYGON);
    int marker = 0;
    handle.SetUserData(&marker);
    // The handle writes through to WorldSurfaces, whose index is the surface ID itself, and
    // surface 2 keeps its null pointer.
    EXPECT_EQ(WorldSurfaces[5].m_pUserData, &marker);
    EXPECT_EQ(QelSurfaceHandle_cl(2).GetUserData(), nullptr);

    // The effect index is not used.
    RefCountedPtr<QelCompiledEffect_cl> effect =
        new (0, __FILE__, __LINE__) QelCompiledEffect_cl("fx", nullptr, 0, nullptr, nullptr, 0, 0);
    // FiveSurfaces writes empty effect lists, so the effect is put into the table by hand.
    WorldSurfaces[5].m_spEffect = effect.Get();
    EXPECT_EQ(handle.GetNumShaderEffects(), 1);
    EXPECT_EQ(handle.GetShaderEffect(7), effect.Get());
    EXPECT_EQ(handle.GetShaderEffect(0), effect.Get());

    // A number past the surfaces read names none.
    EXPECT_EQ(QelSurfaceHandle_cl(6).GetSurface(), nullptr);
}

TEST_F(WorldTest, SurfaceBoxesAreTheUnionOfTheirPrimitives)
{
    ASSERT_TRUE(Load(FiveSurfaces())) << Dump();
    QelBoundingBox_cl box;
    QelSurfaceHandle_cl(2).GetBoundingBox(box);
    // Vertex coordinates rounded to the nearest integer: -1.4 gives -1, 3.6 gives 4.
    EXPECT_EQ(box.m_vMin.x, -1.0f);
    EXPECT_EQ(box.m_vMax.x, 4.0f);
    // The x limits come from the first polygon, the lowest z and highest y from the second, so
    // these values hold only when both are joined.
    EXPECT_EQ(box.m_vMin.z, -7.0f);
    EXPECT_EQ(box.m_vMax.y, 9.0f);

    QelVector_cl boxMin, boxMax;
    ASSERT_TRUE(Quelta::World.GetSurfaceBoundingBox(5, boxMin, boxMax));
    EXPECT_EQ(boxMin.x, 32000000.0f); // no primitives: the empty box
    EXPECT_EQ(boxMax.x, -32000000.0f);
    // Numbers from 1 to 512 are accepted even where no surface was loaded; 0 and 513 are the
    // nearest ones refused.
    EXPECT_FALSE(Quelta::World.GetSurfaceBoundingBox(0, boxMin, boxMax));
    EXPECT_FALSE(Quelta::World.GetSurfaceBoundingBox(513, boxMin, boxMax));
    ASSERT_TRUE(Quelta::World.GetSurfaceBoundingBox("SURFACE2", boxMin, boxMax));
    EXPECT_EQ(boxMax.x, 4.0f);
    EXPECT_FALSE(Quelta::World.GetSurfaceBoundingBox("nowhere", boxMin, boxMax));

    // A handle of a model interface keeps the box as it was.
    QelSurfaceHandle_cl modelHandle;
    // The pointer just has to be non-null. It does not point to a model interface, so
    // GetBoundingBox must return without reading through it. World surface 2 would give a largest
    // x of 4, so the 2 below also shows that the world table was not used.
    modelHandle.Set(2, reinterpret_cast<QelModelInterface_cl*>(&box));
    QelBoundingBox_cl unchanged(1, 1, 1, 2, 2, 2);
    modelHandle.GetBoundingBox(unchanged);
    EXPECT_EQ(unchanged.m_vMax.x, 2.0f);
}

TEST_F(WorldTest, ModelSurfaceIDsNeedTheirModel)
{
    // Upper 16 bits 1, lower 16 bits 3: surface 3 of model index 0, which does not exist.
    QelSurfaceHandle_cl handle((1 << 16) | 3);
    // The ID 65539 is enough for the handle to count as used. That the model is missing comes out
    // in GetName, which asserts once and returns null.
    EXPECT_TRUE(handle.IsUsed());
    EXPECT_EQ(handle.GetName(), nullptr);
    m_iExpectedAsserts = 1;
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "pMI && pMI->GetCoreModel()")) << Dump();
}

TEST_F(WorldTest, PrimitiveTypesAndWorldSurfaceIDs)
{
    struct Case
    {
        int code;
        QEL_PRIMITIVE_Type type;
    };
    // Each group is tested together with the first code after it: 81, 130 and 142 fall back to
    // polygon. The world's GetPrimitiveType differs here, as it still takes 139 for a patch.
    const Case cases[] = {
        {0, QEL_PRIMITIVE_POLYGON},       {80, QEL_PRIMITIVE_SKY},          {81, QEL_PRIMITIVE_POLYGON},
        {128, QEL_PRIMITIVE_BEZIERPATCH}, {129, QEL_PRIMITIVE_BEZIERPATCH}, {130, QEL_PRIMITIVE_POLYGON},
        {140, QEL_PRIMITIVE_HEIGHTFIELD}, {141, QEL_PRIMITIVE_HEIGHTFIELD}, {142, QEL_PRIMITIVE_POLYGON}};
    QelSurface_cl surface;
    for (const Case& c : cases)
    {
        surface.m_iPrimitiveType = int16_t(c.code);
        EXPECT_EQ(surface.GetPrimitiveType(), c.type) << c.code;
    }
    // The upper 16 bits decide: they are 0 for the ID 5 and 1 for 65539, which therefore belongs
    // to a model.
    surface.m_iSurfaceID = 5;
    EXPECT_TRUE(surface.IsWorldSurface());
    surface.m_iSurfaceID = (1 << 16) | 3;
    EXPECT_FALSE(surface.IsWorldSurface());
    surface.m_spLightmap = g_TextureManager.GetTexture("lightmap", 0);
    EXPECT_TRUE(surface.IsLightMapped());
    // The surface has to let the lightmap go before the purge below, which frees just the
    // resources that are no longer in use.
    surface.m_spLightmap = nullptr;
    EXPECT_FALSE(surface.IsLightMapped());
    g_TextureManager.PurgeUnusedResources();

    // A surface without a base texture asserts, and answers none.
    m_iExpectedAsserts = 2;
    EXPECT_EQ(surface.GetBaseTexture(), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "pTexture"));
    ASSERT_TRUE(Load(Header("1.74", {{"SURFACES", 1}}) +
                     []
                     {
                         SurfaceDesc sky;
                         // The line still names the default brick.tga, but a sky surface ends up
                         // without a base texture, which the second assertion relies on.
                         sky.type = 80;
                         return SurfaceLine(sky, 1740);
                     }()));
    EXPECT_EQ(QelSurfaceHandle_cl(1).GetBaseTexture(), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "pSurface->pTexture"));
}

TEST_F(WorldTest, CopyFromTakesReferences)
{
    ASSERT_TRUE(Load(FiveSurfaces())) << Dump();
    QelSurface_cl& source = WorldSurfaces[5];
    VTextureObject* detail = g_TextureManager.GetTexture("detail.tga", 0);
    VTextureObject* textures[] = {detail, detail};
    ASSERT_TRUE(source.SetShaderTextures(textures, 2));
    // One reference from before the call plus one for each list entry; the same texture listed
    // twice counts twice.
    EXPECT_EQ(detail->GetRefCount(), 3);

    {
        QelSurface_cl copy;
        copy.CopyFrom(source);
        EXPECT_EQ(copy.GetSurfaceID(), 5);
        EXPECT_STREQ(copy.GetName(), "surface5");
        EXPECT_NE(copy.GetName(), source.GetName()); // a copy of its own
        EXPECT_EQ(copy.GetBaseTextureObject(), source.GetBaseTextureObject());
        EXPECT_EQ(copy.m_iShaderTextureCount, 2);
        // The copy holds two references of its own: 3 + 2 = 5.
        EXPECT_EQ(detail->GetRefCount(), 5);
        EXPECT_EQ(copy.m_iReflectivity, 2);
        EXPECT_EQ(copy.m_iTransparencyType, 3);
        EXPECT_EQ(copy.m_iLightEmission, 1);
        EXPECT_EQ(copy.m_AmbientColor, source.m_AmbientColor);
        EXPECT_STREQ(copy.GetEditorUserDataString(), "data5");

        // A surface with no shader textures leaves the copy with none.
        copy.CopyFrom(WorldSurfaces[1]);
        EXPECT_EQ(copy.m_iShaderTextureCount, 0);
        EXPECT_EQ(copy.m_pShaderTextures, nullptr);
        // Copying over the old contents gave the copy's two references back, so 5 - 2 leaves the
        // source's two and the first one.
        EXPECT_EQ(detail->GetRefCount(), 3);
    }
    ASSERT_TRUE(source.SetShaderTextures(nullptr, 0));
    EXPECT_EQ(detail->GetRefCount(), 1);
}

TEST_F(WorldTest, ShapesOwnTheirPrimitiveLists)
{
    QelShape_cl* shape = new (0, __FILE__, __LINE__) QelShape_cl(QEL_SHAPETYPE_BEZIER, 3);
    EXPECT_EQ(shape->GetPrimitiveCount(), 3);
    EXPECT_EQ(shape->GetPrimitiveIDs()[2], 0);
    shape->GetPrimitiveIDs()[2] = 42;
    // The world takes the shape over: the test does not delete it, and DeleteAllShapes below
    // removes it.
    Quelta::World.AddShape("arch", shape);
    EXPECT_EQ(Quelta::World.GetShape("arch")->GetPrimitiveIDs()[2], 42);
    // A second shape under a known name replaces the first, so the count read back goes from 3 to
    // 0.
    Quelta::World.AddShape("arch", new (0, __FILE__, __LINE__) QelShape_cl(QEL_SHAPETYPE_HEIGHTFIELD, 0));
    EXPECT_EQ(Quelta::World.GetShape("arch")->GetPrimitiveCount(), 0);
    Quelta::World.DeleteAllShapes();
    EXPECT_EQ(Quelta::World.GetShape("arch"), nullptr);

    m_iExpectedAsserts = 1;
    // A negative count asserts but still builds a usable object, with count 0 and a null list.
    QelShape_cl negative(QEL_SHAPETYPE_BEZIER, -1);
    EXPECT_EQ(negative.GetPrimitiveCount(), 0);
    EXPECT_EQ(negative.GetPrimitiveIDs(), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "iPrimCount >= 0"));
}
