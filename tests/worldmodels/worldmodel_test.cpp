// Models from world geometry: world primitives of every kind made into core models, on world tables
// the test fills (two surfaces, the second lightmapped, and two lightmap pages).
#include "heightfieldworld.hpp"

#include "heightfieldprimitive.hpp"
#include "patchprimitive.hpp"

#include <models/qelcoremodel.hpp>
#include <renderer/qelcoreworldmodel.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <world/qelcorelitloader.hpp>

#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapisurface.hpp>

#include <kesto/kestomemory.hpp>

#include <cmath>
#include <new>
#include <string>
#include <vector>

using hftest::FieldDesc;
using hftest::Vec3;

namespace
{
// Fixture for CreateModelFromWorld. It swaps the base fixture's vertex and reference tables for
// larger ones, adds patch tables and two textured lightmap pages, and offers helpers that append
// primitives of each kind. A test adds primitives, passes their numbers to Convert and reads the
// returned model.
class WorldModels : public hftest::HeightfieldTest
{
protected:
    void SetUp() override
    {
        HeightfieldTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so this one has to
        // stop by itself before it touches the tables.
        if (HasFatalFailure())
            return;
        // The tables are freed before they are allocated anew at 256 entries, and the counters are
        // reset below to match the empty tables.
        FreeWorldVertices();
        ASSERT_TRUE(AllocateWorldVertices(256));
        FreeVertexReferences();
        ASSERT_TRUE(AllocateVertexReferences(256));
        ASSERT_TRUE(AllocatePatches(4 + 16));
        ASSERT_TRUE(AllocatePatchEdges(16 + 16));
        WorldTableCounts[WTC_PATCHES] = 4;
        PatchCounter = PatchEdgeCounter = 0;
        VertexCounter = 0;
        // References start at entry 1, so no primitive made here has 0 as its first reference.
        VertexRefCounter = 1;
        // Pages 1 and 2 (entry 0 is no page).
        FreeLightMapPages();
        // The block is raw memory, so each page is constructed in place before SetTexture is
        // called on it. Three entries are needed for pages 1 and 2, because the page number is the
        // index.
        void* block = KestoAlloc_dbg(3 * sizeof(LightmapPage), __FILE__, __LINE__);
        LightMapPages = static_cast<LightmapPage*>(block);
        for (int i = 0; i < 3; ++i)
            new (&LightMapPages[i]) LightmapPage();
        LightMapPageTableSize = 3;
        for (int page : {1, 2})
            LightMapPages[page].SetTexture(
                Heightmap8("page" + std::to_string(page), 4, 4, [](int, int) { return 0; }), 4, 4);
    }
    void TearDown() override
    {
        // The models go first, while the lightmap pages that their surfaces may point to and the
        // base fixture's engine still exist.
        m_Models.clear();
        FreeLightMapPages();
        HeightfieldTest::TearDown();
    }

    // A polygon (kind 31) or triangle list over new vertices at the points; reference k has the
    // lightmap coordinate (k / 10, k / 5).
    uint32_t AddPrimitive(const std::vector<Vec3>& points, uint8_t kind, int surface, int page = 0,
                          std::vector<int> references = {})
    {
        // The references below count on AddVertex handing out consecutive numbers from base + 1.
        // With base 5, reference 2 means vertex 8.
        const uint32_t base = VertexCounter;
        for (const Vec3& p : points)
        {
            const uint32_t v = AddVertex(p);
            VertexU[v] = p.x * 1024.0f;
            VertexV[v] = p.y * 1024.0f;
            // All vertex normals point along z. The flat-lit case later gives its polygon a plane
            // along x, so the two sources of a normal can be told apart.
            VertexNormal[v] = {0, 0, 127};
        }
        // Without a reference list each point is used once, in the order given.
        if (references.empty())
            for (size_t k = 0; k < points.size(); ++k)
                references.push_back(int(k));
        // The raised count is also the new primitive's number, so the number stays within the
        // world's count.
        const uint32_t p = ++NumOfWorldPolys;
        PrimType[p] = 0;
        PrimListKind[p] = kind;
        PrimSurface[p] = int16_t(surface);
        PrimVisible[p] = 1;
        PrimLightmapPage[p] = int16_t(page);
        PrimPlane[p] = QelPlane_cl(0.0f, 0.0f, 1.0f, 0.0f);
        const uint32_t first = VertexRefCounter;
        PrimFirstVertexRef[p] = first;
        // The first entry holds the number of references and the references follow it. A triangle
        // at entry 1 stores 3 there, its references in 2 to 4, and leaves the counter at 5.
        VertexRefs[first] = uint32_t(references.size());
        // The box starts empty and grows over the referenced points only. Coordinates are rounded
        // to whole units, so fractional points can end up slightly outside it.
        BBox_t box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                      WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
        for (size_t k = 0; k < references.size(); ++k)
        {
            const uint32_t ref = first + 1 + uint32_t(k);
            VertexRefs[ref] = base + 1 + uint32_t(references[k]);
            // The coordinate belongs to the reference and not to the vertex. In the list 0, 1, 2,
            // 2, 1, 3 vertex 2 gets (0.2, 0.4) at its first use and (0.3, 0.6) at its second,
            // which is why a model that keeps lightmaps cannot share it.
            VertexRefLightmapU[ref] = float(k) / 10.0f;
            VertexRefLightmapV[ref] = float(k) / 5.0f;
            const Vec3& v = points[size_t(references[k])];
            box.m_iMinX = std::min(box.m_iMinX, int32_t(std::lround(v.x)));
            box.m_iMinY = std::min(box.m_iMinY, int32_t(std::lround(v.y)));
            box.m_iMinZ = std::min(box.m_iMinZ, int32_t(std::lround(v.z)));
            box.m_iMaxX = std::max(box.m_iMaxX, int32_t(std::lround(v.x)));
            box.m_iMaxY = std::max(box.m_iMaxY, int32_t(std::lround(v.y)));
            box.m_iMaxZ = std::max(box.m_iMaxZ, int32_t(std::lround(v.z)));
        }
        PrimBox[p] = box;
        VertexRefCounter = first + 1 + uint32_t(references.size());
        return p;
    }

    // A flat patch over the square 0..30 x 0..30 at height z.
    uint32_t AddFlatPatch(float z)
    {
        // Control points run row by row with x fastest, 10 units apart: k = 5 lies at (10, 10).
        uint32_t vertices[16];
        for (int k = 0; k < 16; ++k)
            vertices[k] = AddVertex({float(k % 4) * 10.0f, float(k / 4) * 10.0f, z});
        const uint32_t p = qtest::AddPatchPrimitive(vertices, 1, 128);
        // The primitive has to exist first, since the patch is created from its number. Its index
        // is then stored back, so that the primitive leads to its patch.
        PrimPatchIndex[p] = int16_t(CreateBezierPatch(p, 0, 0));
        return p;
    }

    // A flat 9 x 9 heightfield over 0..64 x 0..64.
    uint32_t AddFlatHeightfield(int type = 140)
    {
        FieldDesc desc;
        // Eight steps a side need nine samples, hence the 9 x 9 heightmap.
        desc.rect[2] = desc.rect[3] = 8;
        desc.type = type;
        const int field = AddHeightfield(desc, Heightmap8("flat9", 9, 9, [](int, int) { return 127; }));
        // Returns the primitive's number, as the other helpers do. A test that needs the
        // heightfield record finds it through PrimPatchIndex.
        return Heightfields[field].primitive;
    }

    // The model of a fresh world-model interface filled from the list.
    CoreModel* Convert(const std::vector<int>& primitives, bool& built, int patchLevel = 0,
                       int heightfieldLevel = 0, bool sort = false, bool dropLightmaps = false,
                       QelVector_cl centre = QelVector_cl(), bool centreFromBox = false)
    {
        // The number of models made so far goes into the name, so each model of a test has its
        // own: the first is "WorldModel#<1>".
        const std::string name = "WorldModel#<" + std::to_string(m_Models.size() + 1) + ">";
        QelModelInterfacePtr model =
            K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_WORLDMODEL, name.c_str(), QelVector_cl());
        // The fixture keeps the interface alive. Convert returns a plain pointer into it, which
        // stays usable until TearDown, even after further conversions.
        m_Models.push_back(model);
        // The converter expects the length in front of the primitive numbers: 7 and 9 are passed
        // as 2, 7, 9.
        std::vector<int> list = {int(primitives.size())};
        list.insert(list.end(), primitives.begin(), primitives.end());
        // The centre is passed by reference and can be changed by the conversion, so it is kept in
        // a member where the test can read the result.
        m_vCentre = centre;
        built = CreateModelFromWorld(model->GetModel(), list.data(), patchLevel, heightfieldLevel, sort,
                                     dropLightmaps, m_vCentre, centreFromBox);
        return model->GetModel();
    }

    // The triangles as 0-based vertex indices.
    static std::vector<int> Triangles(const CoreModel* model, uint32_t count = 0xFFFFFFFF)
    {
        std::vector<int> out;
        // Stops at the model's own triangle count, so asking for more triangles than it has is
        // harmless. Model indices count from 1, hence the subtraction.
        for (uint32_t t = 0; t < model->m_iNumPolygons && t < count; ++t)
            for (int k = 0; k < 3; ++k)
                out.push_back(int(model->m_pPolygons[t].m_iVertices[k]) - 1);
        return out;
    }

    std::vector<QelModelInterfacePtr> m_Models;
    QelVector_cl m_vCentre;
};
} // namespace

// Converts one primitive at a time and compares vertex count, triangle count, lighting mode and
// the first two triangles, which show both the winding and whether vertices are shared.
TEST_F(WorldModels, ElementCountsOfEveryKind)
{
    const std::vector<Vec3> pentagon = {{0, 0, 0}, {4, 0, 0}, {5, 3, 0}, {2, 5, 0}, {-1, 3, 0}};
    const uint32_t polygon = AddPrimitive(pentagon, PRIMLIST_FAN, 2, 1);
    // Six references over four vertices: two triangles sharing an edge.
    const uint32_t list = AddPrimitive({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, PRIMLIST_TRIANGLES, 1, 0,
                                       {0, 1, 2, 2, 1, 3});
    const uint32_t strip =
        AddPrimitive({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}}, PRIMLIST_STRIP, 1);
    const uint32_t patch = AddFlatPatch(0.0f);
    const uint32_t field = AddFlatHeightfield();
    // Level 255 in the table below stands for this global level. It has to be set before the rows
    // are converted.
    CurvedSurfaceDetailLevel = 1;

    struct Row
    {
        const char* what;
        uint32_t primitive;
        bool dropLightmaps;
        int level; // patch and heightfield level
        int lightingMode;
        int vertices, triangles;
        std::vector<int> firstTriangles; // the first two triangles, 0-based
    };
    // A fan or strip of n vertices gives n - 2 triangles, so 5 give 3. A grid of n steps a side
    // gives (n + 1) squared vertices and 2 x n x n triangles: the patch with 12 steps has 13 x 13
    // = 169 and 288, the heightfield with 2 steps has 9 and 8.
    const Row rows[] = {
        {"lightmapped polygon, lightmaps kept", polygon, false, 0, 4, 5, 3, {0, 1, 2, 0, 2, 3}},
        {"lightmapped polygon, lightmaps dropped", polygon, true, 0, 2, 5, 3, {0, 1, 2, 0, 2, 3}},
        {"triangle list, lightmaps dropped: shared vertices", list, true, 0, 0, 4, 2, {0, 1, 2, 2, 1, 3}},
        {"triangle list, lightmaps kept: a vertex per reference",
         list,
         false,
         0,
         0,
         6,
         2,
         {0, 1, 2, 3, 4, 5}},
        {"strip: every second triangle turned", strip, false, 0, 0, 5, 3, {0, 1, 2, 2, 1, 3}},
        {"patch level 0 (step 1/3)", patch, false, 0, 0, 16, 18, {0, 1, 4, 4, 1, 5}},
        {"patch level 4 (step 1/12)", patch, false, 4, 0, 169, 288, {0, 1, 13, 13, 1, 14}},
        {"patch at the current detail level (1: step 1/4)", patch, false, 255, 0, 25, 32, {0, 1, 5, 5, 1, 6}},
        {"9 x 9 heightfield, step 8", field, false, 0, 0, 4, 2, {2, 1, 0, 3, 1, 2}},
        {"9 x 9 heightfield, step 4", field, false, 1, 0, 9, 8, {3, 1, 0, 4, 1, 3}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        bool built = false;
        // Cleared for each row, so the "from World Data" message must come from this conversion
        // and not from an earlier one.
        m_Capture.Clear();
        // The row's level is passed for patches and heightfields alike. Each list holds a single
        // primitive, so only the level of its kind can matter.
        const CoreModel* model =
            Convert({int(row.primitive)}, built, row.level, row.level, false, row.dropLightmaps);
        // This must be an ASSERT, because the lines below read the model's first surface and its
        // arrays.
        ASSERT_TRUE(built) << m_Capture.Dump();
        EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "from World Data")) << m_Capture.Dump();
        EXPECT_EQ(model->m_iNumSurfaces, 1u);
        EXPECT_EQ(model->m_pSurface[0].m_iLightingMode, row.lightingMode);
        EXPECT_EQ(model->m_iNumVertices, uint32_t(row.vertices));
        EXPECT_EQ(model->m_iNumPolygons, uint32_t(row.triangles));
        EXPECT_EQ(Triangles(model, 2), row.firstTriangles);
    }
}

// Checks that vertices are stored relative to the centre, in three steps: a heightfield centred on
// its box, a patch around a given centre outside its box, and a polygon that takes its normal from
// the plane.
TEST_F(WorldModels, PositionsAndAttributesAroundTheCentre)
{
    // A flat lightmapped heightfield over 0..64 x 0..64: centred on its box (32, 32, 0).
    const uint32_t field = AddFlatHeightfield(141);
    HeightfieldRecord& record = Heightfields[PrimPatchIndex[field]];
    // Scale and offset differ between u and v, so swapped axes would show. Grid point (8, 0) gets
    // u = 8 x 0.125 + 0.5 = 1.5, and (0, 8) gets v = 8 x 0.0625 + 0.25 = 0.75.
    record.lightmapScale[0] = 0.125f, record.lightmapScale[1] = 0.0625f;
    record.lightmapOffset[0] = 0.5f, record.lightmapOffset[1] = 0.25f;
    bool built = false;
    // The centre passed in lies far outside the box on purpose. As centreFromBox is set, it must
    // be replaced by the box's centre, and the out-of-range message must not appear.
    const CoreModel* model = Convert({int(field)}, built, 0, 0, false, false, QelVector_cl(500, 0, 0), true);
    ASSERT_TRUE(built) << m_Capture.Dump();
    EXPECT_EQ(m_vCentre, QelVector_cl(32, 32, 0)) << "written back";
    EXPECT_FALSE(m_Capture.Contains(qtest::kSystem, "Center out of Bounding Range")) << m_Capture.Dump();
    // The radius reaches from the centre to a corner of the box, 32 units away in both x and y,
    // about 45.25.
    EXPECT_NEAR(model->m_fRadius, std::sqrt(2.0f) * 32.0f, 1e-3f);
    EXPECT_EQ(model->m_BoundingBox.m_vMin, QelVector_cl(-32, -32, 0));
    EXPECT_EQ(model->m_BoundingBox.m_vMax, QelVector_cl(32, 32, 0));
    EXPECT_EQ(model->m_CollisionBox.m_vMax, QelVector_cl(32, 32, 0));
    // Vertices row by row: (0, 0), (8, 0), (0, 8), (8, 8) of the grid.
    ASSERT_EQ(model->m_iNumVertices, 4u);
    struct Expected
    {
        int x, y;
        float u, v;
    };
    // The four u values come first and the four v values after them. The corners go round the
    // field, while the vertices go row by row, so corner 3 belongs to vertex 1 and corner 1 to
    // vertex 2.
    const float* corners = record.baseTexCoords;
    const Expected expected[4] = {{0, 0, corners[0], corners[4]},
                                  {8, 0, corners[3], corners[7]},
                                  {0, 8, corners[1], corners[5]},
                                  {8, 8, corners[2], corners[6]}};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        float world[3];
        GetHeightfieldGridVertex(PrimPatchIndex[field], expected[i].x, expected[i].y, world);
        const RenderVertex& v = model->m_pRenderVertices[i];
        EXPECT_FLOAT_EQ(v.m_fPosition[0], world[0] - 32.0f);
        EXPECT_FLOAT_EQ(v.m_fPosition[1], world[1] - 32.0f);
        EXPECT_FLOAT_EQ(v.m_fPosition[2], world[2]);
        // Only the direction is checked; a normal along -z passes too.
        EXPECT_NEAR(std::fabs(v.m_fNormal[2]), 1.0f, 1e-3f) << "flat: along z";
        EXPECT_FLOAT_EQ(v.m_fTexCoord0[0], expected[i].u);
        EXPECT_FLOAT_EQ(v.m_fTexCoord0[1], expected[i].v);
        EXPECT_FLOAT_EQ(v.m_fTexCoord1[0], float(expected[i].x) * 0.125f + 0.5f);
        EXPECT_FLOAT_EQ(v.m_fTexCoord1[1], float(expected[i].y) * 0.0625f + 0.25f);
    }

    // A patch at height 7 around a centre outside its box: the message, and the model is built around
    // the centre as given. The corner samples are the patch's corners.
    const uint32_t patch = AddFlatPatch(7.0f);
    m_Capture.Clear();
    // The patch covers x from 0 to 30, so a centre at x = 100 is outside. The first sample (0, 0,
    // 7) becomes (-100, 0, 0) and the last, (30, 30, 7), becomes (-70, 30, 0).
    const CoreModel* patchModel = Convert({int(patch)}, built, 0, 0, false, false, QelVector_cl(100, 0, 7));
    ASSERT_TRUE(built) << m_Capture.Dump();
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kSystem, "WARNING: World->Model Conversion: Center out of Bounding Range!"))
        << m_Capture.Dump();
    EXPECT_EQ(m_vCentre, QelVector_cl(100, 0, 7));
    const RenderVertex& first = patchModel->m_pRenderVertices[0];
    // Level 0 gives 4 x 4 samples, so index 15 is the corner opposite the first.
    const RenderVertex& last = patchModel->m_pRenderVertices[15];
    EXPECT_NEAR(first.m_fPosition[0], -100.0f, 1e-4f);
    EXPECT_NEAR(first.m_fPosition[2], 0.0f, 1e-4f);
    EXPECT_NEAR(last.m_fPosition[0], -70.0f, 1e-4f);
    EXPECT_NEAR(last.m_fPosition[1], 30.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(first.m_fNormal[2]), 1.0f, 1e-4f);

    // A polygon on a flat-lit surface (lighting byte 4) takes the plane normal, not its vertex normals.
    WorldSurfaces[2].m_iLightingMode = 4;
    const uint32_t polygon = AddPrimitive({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, PRIMLIST_FAN, 2, 1);
    // The plane set by AddPrimitive points along z like the vertex normals, so it is turned to x
    // here to make the source of the normal visible.
    PrimPlane[polygon] = QelPlane_cl(1.0f, 0.0f, 0.0f, 0.0f);
    const CoreModel* flat = Convert({int(polygon)}, built);
    ASSERT_TRUE(built);
    EXPECT_FLOAT_EQ(flat->m_pRenderVertices[0].m_fNormal[0], 1.0f);
    EXPECT_FLOAT_EQ(flat->m_pRenderVertices[0].m_fNormal[2], 0.0f);
    // Vertex 2 comes from reference 2, whose v is 2 / 5.
    EXPECT_FLOAT_EQ(flat->m_pRenderVertices[2].m_fTexCoord1[1], 0.4f)
        << "the reference's lightmap coordinate";
}

// Model surfaces stand for pairs of world surface and lightmap page. The same four triangles are
// converted with lightmaps kept and then dropped, which changes how many pairs remain.
TEST_F(WorldModels, SurfacesPairWorldSurfacesWithLightmapPages)
{
    const std::vector<Vec3> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const uint32_t plain = AddPrimitive(triangle, PRIMLIST_FAN, 1);
    const uint32_t page1 = AddPrimitive(triangle, PRIMLIST_FAN, 2, 1);
    const uint32_t page2 = AddPrimitive(triangle, PRIMLIST_FAN, 2, 2);
    // Repeats the pair of page1 after page2 has come between, so the two triangles must be brought
    // together from separate places in the list.
    const uint32_t page1again = AddPrimitive(triangle, PRIMLIST_FAN, 2, 1);
    const std::vector<int> list = {int(plain), int(page1), int(page2), int(page1again)};

    // Sorted, lightmaps kept: (surface 2, page 2), (surface 2, page 1), (surface 1) in descending order.
    bool built = false;
    const CoreModel* sorted = Convert(list, built, 0, 0, true, false);
    ASSERT_TRUE(built) << m_Capture.Dump();
    ASSERT_EQ(sorted->m_iNumSurfaces, 3u);
    const VTextureObject* lightmaps[3] = {LightMapPages[2].m_spTexture.Get(),
                                          LightMapPages[1].m_spTexture.Get(), nullptr};
    const int modes[3] = {4, 4, 0};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const QelSurface_cl& surface = sorted->m_pSurface[i];
        EXPECT_EQ(surface.m_spLightmap.Get(), lightmaps[i]);
        EXPECT_EQ(surface.m_iLightingMode, modes[i]);
        EXPECT_EQ(surface.m_iPrimitiveType, 5);
        // The upper 16 bits hold the model's resource number plus one and the lower 16 the surface
        // index. Resource 4, surface 2 gives 5 x 65536 + 2 = 327682.
        EXPECT_EQ(surface.m_iSurfaceID,
                  int32_t(((uint32_t(sorted->m_iResourceNumber) + 1) << 16) + uint32_t(i)));
    }
    // The triangles follow the sorted order: page 2, page 1 twice, the plain one.
    std::vector<int> surfaces;
    // In list order the surfaces would read 2, 1, 0, 1. Sorting has to reorder the triangles as
    // well as the surfaces.
    for (uint32_t t = 0; t < sorted->m_iNumPolygons; ++t)
        surfaces.push_back(sorted->m_pPolygons[t].m_iSurface);
    EXPECT_EQ(surfaces, std::vector<int>({0, 1, 1, 2}));
    // The two flags exclude each other here: with lightmaps kept surface 2 counts as lightmapped,
    // and with them dropped, below, it counts as lit.
    EXPECT_EQ(sorted->m_bHasLightmappedSurfaces, 1);
    EXPECT_EQ(sorted->m_bHasLitSurfaces, 0);

    // In list order with the lightmaps dropped: one surface per world surface, the lit one vertex-lit.
    const CoreModel* dropped = Convert(list, built, 0, 0, false, true);
    ASSERT_TRUE(built);
    // Without lightmaps the pages no longer separate the triangles, so the three pairs shrink to
    // two surfaces.
    ASSERT_EQ(dropped->m_iNumSurfaces, 2u);
    EXPECT_EQ(dropped->m_pSurface[0].m_iLightingMode, 0);
    EXPECT_EQ(dropped->m_pSurface[1].m_iLightingMode, 2);
    EXPECT_EQ(dropped->m_pSurface[1].m_spLightmap.Get(), nullptr);
    EXPECT_EQ(dropped->m_bHasLightmappedSurfaces, 0);
    EXPECT_EQ(dropped->m_bHasLitSurfaces, 1);
}

// Feeds the converter bad primitive numbers, a list with nothing usable and a failing allocation.
// The bad entries cost only themselves, while the other two cases must report failure to the
// caller.
TEST_F(WorldModels, ListsItCannotTakeWhole)
{
    const uint32_t polygon = AddPrimitive({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, PRIMLIST_FAN, 1);
    // References that leave the tables, and numbers outside the world, are left out with a warning.
    const uint32_t broken = AddPrimitive({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, PRIMLIST_FAN, 1);
    // The count entry is moved to the last slot of the table and claims five references, all of
    // which would lie past its end.
    PrimFirstVertexRef[broken] = GetVertexRefCapacity() - 1;
    VertexRefs[GetVertexRefCapacity() - 1] = 5;
    bool built = false;
    m_Capture.Clear();
    // One usable primitive among four bad entries: 0, -3, the broken one and 999. Each of the four
    // brings one warning, and the single triangle is still built.
    const CoreModel* model = Convert({0, int(polygon), -3, int(broken), 999}, built);
    ASSERT_TRUE(built) << m_Capture.Dump();
    EXPECT_EQ(model->m_iNumPolygons, 1u);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 4) << m_Capture.Dump();

    // Nothing left: no model.
    m_Capture.Clear();
    // The returned pointer is ignored, since only the result flag matters. An empty result is no
    // fatal error.
    Convert({int(broken)}, built);
    EXPECT_FALSE(built);
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();

    // The sorting array cannot be allocated: the fatal error with its size (2 entries: 2 x 8 + 16).
    m_Capture.Clear();
    const std::string name = "WorldModel#<90>";
    QelModelInterfacePtr target =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_WORLDMODEL, name.c_str(), QelVector_cl());
    // Two entries give the 32 bytes named in the message, and naming the same polygon twice is
    // enough for that.
    const int twice[] = {2, int(polygon), int(polygon)};
    QelVector_cl centre;
    // Armed only after the name and the target exist, so that the failure hits the conversion's
    // own first allocation. Sorting is switched on in the call because the array is needed only
    // for it.
    KestoFailNextAllocations(1);
    EXPECT_FALSE(CreateModelFromWorld(target->GetModel(), twice, 0, 0, true, false, centre, true));
    // Disarmed at once, so that a failure not yet used up cannot strike a later allocation.
    KestoFailNextAllocations(0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal,
                                   "Failed to kMemAlloc 32 bytes: World Polygon Sorting for Model "
                                   "Generation"))
        << m_Capture.Dump();
}
