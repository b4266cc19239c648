// Filling and building core models: the limits of the construction operations, the refusal of
// element numbers beyond the model's elements, the render queue, blend points and weights, shared
// normals, tangents and the trimmed arrays.
#include "modeltest.hpp"

#include <renderer/qelcoretangentspace.hpp>

#include <engine/qelapigame.hpp>
#include <engine/qelapisurface.hpp>

#include <cmath>
#include <functional>

namespace
{
using modeltest::AddColourSurface;
using modeltest::AddTriangle;
using modeltest::AddVertex;
using modeltest::AddWeightedBone;
using modeltest::Counts;
using modeltest::ModelTest;

// Gives each test one empty model. The smart pointer keeps the model alive; the core pointer is
// borrowed from it and is valid only as long as the model is.
class ModelBuild : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        m_spModel = NewModel("test.k3o");
        m_pCore = m_spModel->GetModel();
    }
    // Reverse order of the setup: the borrowed pointer goes first, then the model reference, and
    // the base class is torn down last, when the fixture no longer holds a model.
    void TearDown() override
    {
        m_pCore = nullptr;
        m_spModel = nullptr;
        ModelTest::TearDown();
    }
    // The information is taken by value because AllocateModelArrays writes the chosen defaults
    // back into it. The caller's copy thus keeps its unset counts.
    void Allocate(ModelCreateInfo_t info) { AllocateModelArrays(info, m_pCore); }
    // The render queue as a list of numbers.
    std::vector<uintptr_t> Queue() const
    {
        const RenderQueueEntry_t* q = m_pCore->m_pRenderQueue;
        size_t length = 2;
        for (uintptr_t b = 0; b <= q[0]; ++b)
            length += 2 + q[length + 1];
        return std::vector<uintptr_t>(q, q + length);
    }

    QelModelInterfacePtr m_spModel;
    CoreModel* m_pCore = nullptr;
};

constexpr uintptr_t M = RENDERQUEUE_SUBQUEUE_MARKER;

TEST_F(ModelBuild, AModelOfThreeTrianglesOnTwoSurfacesGetsItsQueue)
{
    Allocate(Counts(2, 4, 3, 0));
    ASSERT_EQ(AddColourSurface(m_pCore, "first", 1, 0), 0) << "translucent, sort key 0";
    ASSERT_EQ(AddColourSurface(m_pCore, "second", 0, 5), 1) << "opaque, sort key 5";
    // The low bit gives x and the next bit y: vertices 1 to 4 are the corners (0,0), (1,0), (0,1)
    // and (1,1).
    for (int v = 0; v < 4; ++v)
        AddVertex(m_pCore, float(v & 1), float(v >> 1), 0);
    // Vertices are numbered from 1, while surfaces and the returned polygon numbers start at 0.
    EXPECT_EQ(AddTriangle(m_pCore, 1, 2, 3, 0), 0);
    EXPECT_EQ(AddTriangle(m_pCore, 2, 4, 3, 1), 1);
    EXPECT_EQ(AddTriangle(m_pCore, 1, 3, 4, 0), 2);
    BuildModelArrays(m_pCore, false);
    ASSERT_NE(m_pCore->m_pRenderQueue, nullptr);
    // A block's length counts the marker, two zeros, the polygon count and the polygon numbers, so
    // it is 4 plus the polygons: 7 for three, 5 for one and 6 for two. Surface 1 comes before
    // surface 0 because it is opaque, although its sort key is higher.
    EXPECT_EQ(Queue(), (std::vector<uintptr_t>{2, 1,                      // two surfaces, one sub-queue each
                                               0, 7, M, 0, 0, 3, 0, 1, 2, // block 0: every polygon
                                               1, 5, M, 0, 0, 1, 1,       // the opaque surface first
                                               0, 6, M, 0, 0, 2, 0, 2})); // then the translucent one
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
}

TEST_F(ModelBuild, SurfacesSortOpaqueFirstThenBySortKeyInOrderOfFirstUse)
{
    struct Surface
    {
        int translucency, sortKey;
    };
    // The opaque surfaces 1, 2, 4 and 5 have keys 5, -3, 5 and 2, which gives 2, 5 and then the
    // tie of 4 and 1. Surface 4 wins the tie because a triangle uses it first. The translucent
    // ones follow by key, 3 with -7 and then 0. The kind of translucency, 2 or 3, plays no part.
    const Surface surfaces[] = {{2, 0}, {0, 5}, {0, -3}, {3, -7}, {0, 5}, {0, 2}};
    Allocate(Counts(int(std::size(surfaces)), 3, 16, 0));
    for (const Surface& s : surfaces)
        AddColourSurface(m_pCore, "s", s.translucency, s.sortKey);
    for (int v = 0; v < 3; ++v)
        AddVertex(m_pCore, float(v), float(v * v), 0);
    // First use in the order 4, 0, 1, 2, 3, 5.
    for (int surface : {4, 0, 1, 2, 3, 5, 0})
        AddTriangle(m_pCore, 1, 2, 3, surface);
    BuildModelArrays(m_pCore, false);
    std::vector<uintptr_t> order;
    const std::vector<uintptr_t> queue = Queue();
    // Starts behind the two header words and block 0, then hops from block to block. Seven
    // polygons make block 0 eleven words long, so the first surface block is at 2 + 2 + 11 = 15.
    // The first word of each block is its surface number.
    for (size_t at = 2 + 2 + queue[3], b = 0; b < queue[0]; ++b, at += 2 + queue[at + 1])
        order.push_back(queue[at]);
    EXPECT_EQ(order, (std::vector<uintptr_t>{2, 5, 4, 1, 3, 0}));
}

TEST_F(ModelBuild, TheVertexAndPolygonLimitsStopAt65000)
{
    // The unset counts are replaced in place by the capacities chosen, which is why the structure
    // can be inspected after the call.
    ModelCreateInfo_t defaults;
    AllocateModelArrays(defaults, m_pCore);
    EXPECT_EQ(defaults.iSurfaceCount, 32);
    EXPECT_EQ(defaults.iVertexCount, 65000);
    EXPECT_EQ(defaults.iPolygonCount, 65000);
    EXPECT_EQ(defaults.iBoneCount, 256);
    EXPECT_EQ(defaults.iMuscleFrameCount, 2048);
    EXPECT_EQ(defaults.iMuscleAnimCount, -1) << "kept";
    EXPECT_TRUE(HasUnsetModelCount(ModelCreateInfo_t()));
    ASSERT_EQ(AddColourSurface(m_pCore, "s"), 0);
    // Vertex numbers start at 1, so the loop makes 64999 vertices and the last one gets number
    // 64999.
    for (int v = 1; v < 65000; ++v)
        ASSERT_EQ(AddVertex(m_pCore, float(v), 0, 0), v);
    EXPECT_EQ(Fatals(), 0);
    // A refused vertex returns 0, which is no vertex number. The limit takes effect one element
    // before the capacity of 65000 is used up.
    EXPECT_EQ(AddVertex(m_pCore, 0, 0, 0), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Too many vertices defined in model test.k3o."));
    EXPECT_EQ(m_pCore->m_iNumVertices, 64999u);
    // Polygon numbers start at 0, so 64999 of them end at 64998, and failure has to be -1 rather
    // than 0.
    for (int p = 0; p < 64999; ++p)
        ASSERT_EQ(AddTriangle(m_pCore, 1, 2, 3, 0), p);
    EXPECT_EQ(AddTriangle(m_pCore, 1, 2, 3, 0), -1);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Too many object polygons defined in model test.k3o"));
    EXPECT_EQ(m_pCore->m_iNumPolygons, 64999u);
}

// Each case refuses one element with a fatal error and leaves the model as it was.
TEST_F(ModelBuild, ElementsThatNameMissingVerticesOrExceedTheirArraysAreRefused)
{
    // The operations report failure in different ways (0, false, -1 or nothing), so each case
    // turns its own into one bool.
    struct Case
    {
        const char* what;
        std::function<bool(CoreModel*)> add; // true when the operation reported success
        const char* fatal;
    };
    const float position[3] = {1, 2, 3};
    const Case cases[] = {
        {"a bone weighting vertex 4",
         [](CoreModel* m) {
             // Vertex 1 is valid and vertex 4 is not. The whole bone is refused, and vertex 1 must
             // not keep a link to it.
             return AddWeightedBone(m, "b", 0, {1, 4}) != 0;
         },
         "Model test.k3o: a bone weight refers to vertex 4, the model has 3 vertices."},
        {"a bone weighting vertex 0", [](CoreModel* m) { return AddWeightedBone(m, "b", 0, {0}) != 0; },
         "a bone weight refers to vertex 0"},
        {"a blend point on vertex 9", [&](CoreModel* m) { return AddBlendPoint(m, 9, 1, position); },
         "a blend point refers to vertex 9"},
        {"a delta of vertex -1",
         [&](CoreModel* m)
         {
             // The operation's outcome is read from the temporary buffer, which the loop below
             // empties before each case.
             AddVertexDelta(m, -1, position, nullptr);
             return GetTempVertexDeltaCount() != 0;
         },
         "a vertex delta refers to vertex -1"},
        {"a polygon naming vertex 4", [](CoreModel* m) { return AddTriangle(m, 1, 2, 4, 0) >= 0; },
         "a polygon refers to vertex 4"},
        {"a polygon of two vertices",
         [](CoreModel* m)
         {
             const int two[2] = {1, 2};
             return AddModelPolygon(m, 2, two, 0) >= 0;
         },
         "has a polygon with fewer than three vertices"},
        {"a polygon of four vertices",
         [](CoreModel* m)
         {
             const int four[4] = {1, 2, 3, 1};
             return AddModelPolygon(m, 4, four, 0) >= 0;
         },
         "Model test.k3o has a polygon that has more than three vertices!"},
        {"a polygon on a surface not added", [](CoreModel* m) { return AddTriangle(m, 1, 2, 3, 1) >= 0; },
         "Invalid Surface assigned to Model test.k3o"},
        {"a third surface",
         [](CoreModel* m) { return AddColourSurface(m, "x") >= 0 && AddColourSurface(m, "y") >= 0; },
         "Model test.k3o has more surfaces than its arrays hold (2)."},
        {"a fourth vertex", [](CoreModel* m) { return AddVertex(m, 0, 0, 0) > 0; },
         "Model test.k3o has more vertices than its arrays hold (3)."},
        {"a second polygon",
         [](CoreModel* m) { return AddTriangle(m, 1, 2, 3, 0) >= 0 && AddTriangle(m, 1, 2, 3, 0) >= 0; },
         "Model test.k3o has more polygons than its arrays hold (1)."},
        {"a second bone",
         [](CoreModel* m) { return AddWeightedBone(m, "a", 0, {1}) && AddWeightedBone(m, "b", 0, {2}); },
         "Model test.k3o has more bones than its arrays hold (1)."},
        {"a negative parent",
         [](CoreModel* m)
         {
             const int32_t box[6] = {};
             return AddBone(m, "b", -1, 0, 0, box, modeltest::Identity(), 0, nullptr, nullptr, 0) != 0;
         },
         "Illegal skeleton in model test.k3o!"},
        {"a fifth bone on a vertex",
         [](CoreModel* m)
         {
             const int32_t box[6] = {};
             // One bone lists the same vertex five times, which passes the limit of four links
             // within a single call.
             const int vertices[5] = {1, 1, 1, 1, 1};
             const float weights[5] = {};
             return AddBone(m, "b", 0, 0, 0, box, modeltest::Identity(), 5, vertices, weights, 0) != 0;
         },
         "Model vertex is referenced by more than four bones."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets a new model with room for two surfaces, three vertices, one polygon and
        // one bone, so one element too many is quickly reached.
        QelModelInterfacePtr model = NewModel("test.k3o");
        CoreModel* core = model->GetModel();
        // AllocateModelArrays needs an object it can modify, and a temporary does not bind to
        // that. Dereferencing the new object gives one that lives until the end of the statement.
        AllocateModelArrays(*std::make_unique<ModelCreateInfo_t>(Counts(2, 3, 1, 1)), core);
        ASSERT_EQ(AddColourSurface(core, "s"), 0);
        for (int v = 0; v < 3; ++v)
            ASSERT_GT(AddVertex(core, float(v), 0, 0), 0);
        ClearTempVertexDeltas();
        // Clearing comes after the preparation, so that exactly one fatal error can be expected
        // from the case itself.
        m_Capture.Clear();
        EXPECT_FALSE(c.add(core));
        EXPECT_EQ(Fatals(), 1) << m_Capture.Dump();
        EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, c.fatal)) << m_Capture.Dump();
        // Nothing of the refused element was written.
        for (int v = 0; v < 3; ++v)
        {
            const ModelVertex& vertex = core->m_pModelVertices[v];
            // One link is allowed because the case of the second bone first adds a valid bone on
            // vertex 1. The limits for polygons, bones and surfaces below leave room for the valid
            // first element in the same way.
            EXPECT_LE(vertex.m_iNumBones, 1) << v;
            EXPECT_EQ(vertex.m_iNumBlendPoints, 0) << v;
            EXPECT_EQ(vertex.m_bAnimated, 0) << v;
        }
        EXPECT_LE(core->m_iNumPolygons, 1u);
        EXPECT_LE(core->m_iNumBones, 1u);
        EXPECT_LE(core->m_iTempSrfCounter, 2u);
        EXPECT_EQ(core->m_iNumVertices, 3u);
    }
    FreeTempMuscleBuffers();
}

TEST_F(ModelBuild, SurfaceLimitsAreFatalWithTheirTexts)
{
    // Each row breaks one rule and keeps the other values acceptable, so the message can come from
    // that rule alone. Specularity is tried on both sides of its range.
    struct Case
    {
        int specularity, type, lighting, reflectivity;
        const char* fatal;
    } const cases[] = {
        {9, 1, 0, 0, "Surface 0 has invalid specularity information"},
        {-1, 1, 0, 0, "Surface 0 has invalid specularity information"},
        {0, 80, 0, 0, "Sky in models (test.k3o) is not allowed."},
        {0, 1, 4, 0, "Lightmapping in models (test.k3o) is not allowed."},
        {0, 1, 0, 2, "Reflectivity in models (test.k3o) is not allowed."},
    };
    Allocate(Counts(1, 1, 1, 0));
    for (const Case& c : cases)
    {
        m_Capture.Clear();
        EXPECT_EQ(AddModelSurface(m_pCore, "s", "", 0, c.specularity, nullptr, nullptr, nullptr, 0.0f,
                                  nullptr, c.type, c.lighting, 0, c.reflectivity, 0, nullptr, 0, 0, 0,
                                  nullptr, 0, nullptr),
                  -1);
        EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, c.fatal)) << m_Capture.Dump();
    }
    // The counter never moved, which is also why the second specularity case still speaks of
    // surface 0.
    EXPECT_EQ(m_pCore->m_iTempSrfCounter, 0u) << "no refused surface counts";
}

TEST_F(ModelBuild, ASurfaceRecordsItsFieldsAndTheModelsFlags)
{
    Allocate(Counts(2, 0, 0, 0));
    const uint8_t colour[3] = {10, 20, 30}, ambient[3] = {1, 0, 0};
    // The values are chosen to differ where they could be confused, so that two swapped arguments
    // show up in the field checks below.
    ASSERT_EQ(AddModelSurface(m_pCore, "glass", "folder", 7, 3, nullptr, nullptr, nullptr, 0.0f, colour, 128,
                              2, 3, 0, 1, "user", -1, -4, 9, ambient, 0, nullptr),
              0);
    ASSERT_EQ(AddColourSurface(m_pCore, "plain"), 1);
    const QelSurface_cl& glass = *m_pCore->GetSurface(0);
    // The upper half holds the model number plus 1 and the lower half the surface index. Model 3
    // with surface 1 gives (4 << 16) + 1 = 0x40001.
    EXPECT_EQ(glass.GetSurfaceID(), ((m_spModel->GetNumber() + 1) << 16) + 0);
    EXPECT_EQ(m_pCore->GetSurface(1)->GetSurfaceID(), ((m_spModel->GetNumber() + 1) << 16) + 1);
    EXPECT_EQ(glass.m_iCollisionValue, 7);
    EXPECT_EQ(glass.m_iSpecularLevel, 3);
    EXPECT_EQ(glass.m_iPrimitiveType, 128);
    EXPECT_EQ(glass.m_iLightingMode, 2);
    EXPECT_EQ(glass.m_iTransparencyType, 3);
    EXPECT_EQ(glass.m_bManipsAllowed, 1);
    // The -1 passed in comes back as 65535, so the field is unsigned with 16 bits and a comparison
    // with -1 would fail.
    EXPECT_EQ(glass.m_iRecordValue, 0xFFFF);
    // The cast keeps the low 16 bits, so the negative key comes back whether or not the field
    // itself is signed.
    EXPECT_EQ(int16_t(glass.m_iReserved), -4) << "the sort key";
    EXPECT_EQ(glass.m_bDoubleSided, 9) << "the byte value";
    EXPECT_EQ(glass.m_iLightEmission, 0);
    // Three colour bytes go in and alpha is filled up: 255 for the surface colour here, but 0 for
    // the ambient colour below.
    EXPECT_EQ(glass.m_Color.ToUInt(), VColorRef(10, 20, 30, 255).ToUInt());
    EXPECT_EQ(glass.m_spBaseTexture.Get(), nullptr) << "a colour surface has no texture";
    EXPECT_EQ(glass.m_AmbientColor.ToUInt(), VColorRef(1, 0, 0, 0).ToUInt());
    EXPECT_STREQ(glass.GetEditorUserDataString(), "user");
    EXPECT_EQ(m_pCore->GetSurfaceByName("GLASS"), &glass);
    EXPECT_EQ(m_pCore->GetSurfaceByName("stone"), nullptr);
    EXPECT_EQ(m_pCore->m_bHasLitSurfaces, 1);
    EXPECT_EQ(m_pCore->m_bHasTranslucentSurfaces, 1);
    EXPECT_EQ(m_pCore->m_bHasAmbientColors, 1);
    EXPECT_EQ(m_pCore->m_bHasSpecularSurfaces, 0) << "no operation sets it";
    // Every surface of the model resolves through its surface ID.
    for (int i = 0; i < 2; ++i)
    {
        const int id = m_pCore->GetSurface(i)->GetSurfaceID();
        // Undoes the composition of the ID: the 1 added to the model number has to be taken off
        // again, while the surface index is used as it is.
        EXPECT_EQ(GetCoreModelSurface((id >> 16) - 1, id & 0xFFFF), m_pCore->GetSurface(i));
    }
}

TEST_F(ModelBuild, BlendPointsPutTheVertexsOwnBoneFirst)
{
    Allocate(Counts(1, 1, 1, 7));
    AddColourSurface(m_pCore, "s");
    AddVertex(m_pCore, 0, 0, 0);
    AddTriangle(m_pCore, 1, 1, 1, 0);
    const int32_t box[6] = {};
    // Seven bones are made, but only 3 and 7 weight the vertex, with 0.25 and 0.75. Their links
    // are stored in the order of adding, so bone 3 starts in the first slot.
    for (int b = 1; b <= 7; ++b)
    {
        const int vertex = 1;
        const float weight = b == 3 ? 0.25f : 0.75f;
        AddBone(m_pCore, "b", 0, 0, 0, box, modeltest::Identity(), b == 3 || b == 7 ? 1 : 0, &vertex, &weight,
                0);
    }
    ModelVertex& vertex = m_pCore->m_pModelVertices[0];
    ASSERT_EQ(vertex.m_iNumBones, 2);
    EXPECT_EQ(vertex.m_iBones[0], 3);
    const float point[3] = {1, 2, 3};
    ASSERT_TRUE(AddBlendPoint(m_pCore, 1, 3, point));
    EXPECT_EQ(vertex.m_fWeights[0], 0.0f) << "the first blend point clears the weights";
    // The first blend point has just set the weights to 0, so they are put back by hand to show
    // below that each weight moves together with its bone.
    vertex.m_fWeights[0] = 0.25f, vertex.m_fWeights[1] = 0.75f;
    CheckBlendPoints(m_pCore);
    // The only blend point names bone 3, so bone 7 moves to the first slot and brings its 0.75
    // along.
    EXPECT_EQ(vertex.m_iBones[0], 7);
    EXPECT_EQ(vertex.m_fWeights[0], 0.75f);
    EXPECT_EQ(vertex.m_iBones[1], 3);
    EXPECT_EQ(vertex.m_fWeights[1], 0.25f);
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
    // Together with the one on bone 3 these make three blend points, the most a vertex takes; the
    // next call has to fail.
    ASSERT_TRUE(AddBlendPoint(m_pCore, 1, 7, point));
    ASSERT_TRUE(AddBlendPoint(m_pCore, 1, 7, point));
    EXPECT_FALSE(AddBlendPoint(m_pCore, 1, 7, point));
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "too many blendpoints per vertex in model file"));
    m_Capture.Clear();
    // The three blend points now name bones 3, 7 and 7 while the vertex has two bones, which the
    // check reports. The vertex number in the message counts from 1.
    CheckBlendPoints(m_pCore);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Blend Point Inconsistency for model test.k3o at vertex 1"))
        << m_Capture.Dump();
}

TEST_F(ModelBuild, WeightsFarFromOneAreFixedWithAMessageAndNearOnesStay)
{
    Allocate(Counts(1, 3, 1, 3));
    AddColourSurface(m_pCore, "s");
    for (int v = 0; v < 3; ++v)
        AddVertex(m_pCore, float(v), 0, 0);
    // The sums are 0.9, 0.99995 and 0.997. The first and third are corrected and the second is
    // close enough to stay.
    const float sets[3][4] = {{0.5f, 0.3f, 0.1f, 0.0f}, {0.99995f, 0, 0, 0}, {0.994f, 0.003f, 0, 0}};
    AddWeightedBone(m_pCore, "b", 0, {1, 2, 3});
    // Overwrites all four weights directly, so the sums do not depend on what adding the bone
    // stored.
    for (int v = 0; v < 3; ++v)
        std::copy(sets[v], sets[v] + 4, m_pCore->m_pModelVertices[v].m_fWeights);
    FixBlendWeights(m_pCore);
    const float* fixed = m_pCore->m_pModelVertices[0].m_fWeights;
    // The whole difference goes to the first weight: 0.5 + (1 - 0.9) = 0.6. The other weights keep
    // their values, as the next two checks show.
    EXPECT_NEAR(fixed[0], 0.6f, 1e-6f);
    EXPECT_EQ(fixed[1], 0.3f);
    EXPECT_EQ(fixed[2], 0.1f);
    EXPECT_EQ(m_pCore->m_pModelVertices[1].m_fWeights[0], 0.99995f);
    EXPECT_NEAR(m_pCore->m_pModelVertices[2].m_fWeights[0], 0.997f, 1e-6f);
    // Two vertices were corrected, but only the sum of 0.9 is far enough off to cause the message.
    EXPECT_EQ(m_Capture.Count(qtest::kSystem), 1);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kSystem, "Fixing invalid blended vertex weightings for model test.k3o!"));

    // Sums within 0.995 to 1.005 are fixed without the message.
    m_Capture.Clear();
    std::copy(sets[2], sets[2] + 4, m_pCore->m_pModelVertices[2].m_fWeights);
    // The sum is now 0.9995 + 0.003 = 1.0025. The first vertex already sums to 1 from the previous
    // pass, so it cannot cause the message either.
    m_pCore->m_pModelVertices[2].m_fWeights[0] = 0.9995f;
    FixBlendWeights(m_pCore);
    EXPECT_EQ(m_Capture.Count(qtest::kSystem), 0);
}

TEST_F(ModelBuild, AVertexSharingAnAnimatedVertexIsAnimatedAndTakesItsNormal)
{
    Allocate(Counts(1, 3, 1, 0));
    AddColourSurface(m_pCore, "s");
    const float normal[3] = {0, 1, 0}, zero[3] = {}, uv[2] = {};
    const float p1[3] = {0, 0, 0}, p2[3] = {1, 0, 0}, p3[3] = {0, 1, 0};
    // The last argument names the vertex whose place this one shares, counted from 1; 0 means
    // none. Vertices 2 and 3 both share vertex 1, but only vertex 2 lacks a normal of its own.
    AddModelVertex(m_pCore, p1, normal, uv, uv, 0, 0, 0);
    AddModelVertex(m_pCore, p2, zero, uv, uv, 0, 0, 1);
    AddModelVertex(m_pCore, p3, normal, uv, uv, 0, 0, 1);
    AddTriangle(m_pCore, 1, 2, 3, 0);
    ClearTempVertexDeltas();
    // Only vertex 1 gets a delta, which marks it as animated. The mark is on the model's vertex,
    // so the temporary deltas can be freed before the build.
    AddVertexDelta(m_pCore, 1, p2, nullptr);
    FreeTempMuscleBuffers();
    BuildModelArrays(m_pCore, false);
    const ModelVertex* v = m_pCore->m_pModelVertices;
    EXPECT_EQ(v[1].m_bAnimated, 1);
    EXPECT_EQ(v[1].m_fNormal[1], 1.0f) << "a zero normal takes the shared vertex's";
    // The render vertices hold their own copy of the normal, so the shared one has to reach both
    // arrays.
    EXPECT_EQ(m_pCore->m_pRenderVertices[1].m_fNormal[1], 1.0f);
    EXPECT_EQ(v[2].m_bAnimated, 1);
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
}

TEST_F(ModelBuild, VertexNumbersInTheRecordsMustNameVerticesOfTheModel)
{
    struct Case
    {
        int idVertex, collapse;
        const char* fatal;
    } const cases[] = {{4, 0, "Illegal idvertex in model test.k3o."},
                       {0, 4, "Illegal LOD information in model test.k3o."}};
    for (const Case& c : cases)
    {
        QelModelInterfacePtr model = NewModel("test.k3o");
        CoreModel* core = model->GetModel();
        AllocateModelArrays(*std::make_unique<ModelCreateInfo_t>(Counts(1, 3, 1, 0)), core);
        AddColourSurface(core, "s");
        const float p[3] = {}, uv[2] = {};
        for (int v = 0; v < 3; ++v)
            AddModelVertex(core, p, p, uv, uv, 0, v == 2 ? c.collapse : 0, v == 2 ? c.idVertex : 0);
        AddTriangle(core, 1, 2, 3, 0);
        m_Capture.Clear();
        // The messages were cleared just before, so the error has to come from the build, which
        // knows the final number of vertices.
        BuildModelArrays(core, false);
        EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, c.fatal)) << m_Capture.Dump();
        EXPECT_EQ(core->m_bBuilt, 0);
    }
    m_Capture.Clear();
    const float p[3] = {}, uv[2] = {};
    Allocate(Counts(1, 3, 1, 0));
    // Numbers that can never be right are refused on adding. 32768 is one more than a signed
    // 16-bit value holds, and negative numbers are refused as well. The result 0 means that no
    // vertex was made.
    EXPECT_EQ(AddModelVertex(m_pCore, p, p, uv, uv, 32768, 0, 0), 0);
    EXPECT_EQ(AddModelVertex(m_pCore, p, p, uv, uv, 0, -1, 0), 0);
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 2);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Illegal LOD information in model test.k3o."));
    EXPECT_EQ(AddModelVertex(m_pCore, p, p, uv, uv, 0, 0, -1), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Illegal idvertex in model test.k3o."));
}

TEST_F(ModelBuild, ModelsOfMoreThan255BonesAreRefused)
{
    for (int bones : {255, 256})
    {
        QelModelInterfacePtr model = NewModel("test.k3o");
        CoreModel* core = model->GetModel();
        AllocateModelArrays(*std::make_unique<ModelCreateInfo_t>(Counts(1, 3, 1, bones)), core);
        AddColourSurface(core, "s");
        for (int v = 0; v < 3; ++v)
            AddVertex(core, float(v), 0, 0);
        AddTriangle(core, 1, 2, 3, 0);
        // This bone weights each vertex, because a model with bones may not have a vertex without
        // one.
        AddWeightedBone(core, "root", 0, {1, 2, 3});
        // The bones are numbered from 1 and the root is number 1, so the loop starts at 2. These
        // bones weight nothing and only raise the count.
        for (int b = 2; b <= bones; ++b)
            ASSERT_EQ(AddWeightedBone(core, "bone", 0, {}), b);
        m_Capture.Clear();
        BuildModelArrays(core, false);
        EXPECT_EQ(core->m_bBuilt, bones <= 255 ? 1 : 0) << bones;
        // Comparing the two conditions checks both directions: the message appears for 256 bones
        // and stays away for 255.
        EXPECT_EQ(m_Capture.Contains(qtest::kFatal, "Model test.k3o has 256 bones; at most 255 are allowed."),
                  bones > 255)
            << m_Capture.Dump();
    }
}

TEST_F(ModelBuild, ASkeletonWithLinksOutsideItOrALoopIsRefused)
{
    const int32_t box[6] = {};
    struct Case
    {
        // Bone numbers count from 1, and 0 means no link. The first case has a child 3 in a
        // skeleton of two bones. In the second, bone 1 has child 2 and bone 2 has child 1. In the
        // third, the two bones are each other's next sibling. Following the links of the last two
        // would never end.
        int links[2][3]; // parent, first child, next sibling of bones 1 and 2
    } const cases[] = {{{{0, 3, 0}, {1, 0, 0}}}, {{{0, 2, 0}, {1, 1, 0}}}, {{{0, 0, 2}, {0, 0, 1}}}};
    for (const Case& c : cases)
    {
        QelModelInterfacePtr model = NewModel("test.k3o");
        CoreModel* core = model->GetModel();
        AllocateModelArrays(*std::make_unique<ModelCreateInfo_t>(Counts(1, 3, 1, 2)), core);
        AddColourSurface(core, "s");
        for (int v = 0; v < 3; ++v)
            AddVertex(core, float(v), 0, 0);
        AddTriangle(core, 1, 2, 3, 0);
        const int vertices[3] = {1, 2, 3};
        const float weights[3] = {1, 1, 1};
        // Links may name a bone that is not added yet, such as child 2 while bone 1 is being
        // added, so they can be judged only at the build. The first bone takes the three vertices,
        // so that an unassigned vertex is not the reason for the refusal.
        for (int b = 0; b < 2; ++b)
            AddBone(core, "b", c.links[b][0], c.links[b][1], c.links[b][2], box, modeltest::Identity(),
                    b ? 0 : 3, vertices, weights, 0);
        m_Capture.Clear();
        BuildModelArrays(core, false);
        EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Illegal skeleton in model test.k3o!"))
            << m_Capture.Dump();
        EXPECT_EQ(core->m_bBuilt, 0);
    }
}

TEST_F(ModelBuild, ASkinnedVertexWithoutBoneIsFatal)
{
    Allocate(Counts(1, 3, 1, 1));
    AddColourSurface(m_pCore, "s");
    for (int v = 0; v < 3; ++v)
        AddVertex(m_pCore, float(v), 0, 0);
    AddTriangle(m_pCore, 1, 2, 3, 0);
    // Leaves out vertex 3. Models without bones have no such duty, as the builds above with a bone
    // count of 0 show.
    AddWeightedBone(m_pCore, "root", 0, {1, 2});
    BuildModelArrays(m_pCore, false);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Unassigned vertex 3 found in dynamic model test.k3o."));
}

TEST_F(ModelBuild, TheBuildTrimsTheArraysAndCompactsTheSurfaces)
{
    ModelCreateInfo_t info;
    Allocate(info);
    AddColourSurface(m_pCore, "first");
    AddColourSurface(m_pCore, "second");
    for (int v = 0; v < 4; ++v)
        AddVertex(m_pCore, float(v & 1), float(v >> 1), 0);
    // Only the second surface is used; the unused first one must still be kept, or the surface
    // numbers in the polygons would shift.
    AddTriangle(m_pCore, 1, 2, 3, 1);
    AddWeightedBone(m_pCore, "root", 0, {1, 2, 3, 4});
    AddWeightedBone(m_pCore, "child", 1, {});
    // Here info still has its unset counts, because Allocate worked on a copy. That makes the
    // second argument true and asks for the trimming. If Allocate took a reference, the filled-in
    // counts could hide the need for it.
    BuildModelArrays(m_pCore, HasUnsetModelCount(info));
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
    EXPECT_EQ(m_pCore->m_iNumSurfaces, 2u);
    EXPECT_STREQ(m_pCore->GetSurface(1)->GetName(), "second");
    // The capacities shrink from the defaults of 65000 vertices, 65000 polygons and 256 bones to
    // what was added: 4, 1 and 2.
    EXPECT_EQ(m_pCore->m_iVertexCapacity, 4u);
    EXPECT_EQ(m_pCore->m_iPolygonCapacity, 1u);
    EXPECT_EQ(m_pCore->m_iBoneCapacity, 2u);
    EXPECT_STREQ(m_pCore->m_pBones[1].m_szName, "child");
    ASSERT_EQ(m_pCore->m_RootBones.GetLength(), 1);
    // The list stores bone numbers in its pointer slots, not addresses. The entry must never be
    // dereferenced; it is converted back to the number 1.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m_pCore->m_RootBones.Get(0)), 1u);
    EXPECT_EQ(m_pCore->m_bBuilt, 1);
    EXPECT_EQ(m_pCore->m_pCurrentRenderVertices, nullptr);
    // The bound includes 4 on purpose: the render array has one entry more than the four vertices,
    // and it is filled in too.
    for (uint32_t v = 0; v <= 4; ++v)
        EXPECT_EQ(m_pCore->m_pRenderVertices[v].m_iModelVertex, v);
    EXPECT_EQ(m_pCore->m_pModelVertices[2].m_iSurface, 1) << "the surface of the last polygon using it";
    EXPECT_TRUE(m_spModel->IsLoaded());
    EXPECT_EQ(m_spModel->GetMemSize(), m_pCore->GetMemSize());
    EXPECT_EQ(m_pCore->m_fRadius, 0.0f);
    // The build leaves the current vertices null; this call makes them point at the model's own
    // render vertices.
    m_pCore->ResetCurrentVertices();
    EXPECT_EQ(m_pCore->m_pCurrentRenderVertices, m_pCore->m_pRenderVertices);
    m_pCore->PrepareForCustomVertexDeltas();
    EXPECT_EQ(m_pCore->m_bCustomMuscleAnim, 1);
    // This vertex has no delta, but custom deltas may move it later, so it is marked as animated
    // in advance.
    EXPECT_EQ(m_pCore->m_pModelVertices[3].m_bAnimated, 1);
}

TEST_F(ModelBuild, RigidModelsGetTheirTrianglesTangents)
{
    // Two quads: one mapped with u along +x, one mirrored (u along -x).
    Allocate(Counts(1, 8, 4, 0));
    AddColourSurface(m_pCore, "s");
    for (int quad = 0; quad < 2; ++quad)
        for (int v = 0; v < 4; ++v)
        {
            // The second quad lies 3 units further along x, so the two do not touch. Its u runs as
            // 1 - x, which turns the mapping around while the positions keep their winding.
            const float x = float(v & 1), y = float(v >> 1);
            AddVertex(m_pCore, x + 3.0f * float(quad), y, 0, quad ? 1.0f - x : x, y);
        }
    for (int quad = 0; quad < 2; ++quad)
    {
        // The first vertex number is 1 or 5. Both triangles of a quad contain the corners f and f
        // + 3, the ends of its diagonal.
        const int f = quad * 4 + 1;
        AddTriangle(m_pCore, f, f + 1, f + 3, 0);
        AddTriangle(m_pCore, f, f + 3, f + 2, 0);
    }
    BuildModelArrays(m_pCore, false);
    // The routine's own answer for the first triangle of each quad, scaled as the build scales.
    float lengths[2] = {};
    for (int quad = 0; quad < 2; ++quad)
    {
        float positions[3][3], normals[3][3], coords[3][2], frames[3][9];
        // The same corners as the first triangle above (f, f + 1, f + 3), as offsets from 0
        // because the render array is indexed directly. Another order would give another reference
        // frame.
        const int corner[3] = {0, 1, 3};
        for (int k = 0; k < 3; ++k)
        {
            const RenderVertex& v = m_pCore->m_pRenderVertices[quad * 4 + corner[k]];
            std::copy(v.m_fPosition, v.m_fPosition + 3, positions[k]);
            std::copy(v.m_fNormal, v.m_fNormal + 3, normals[k]);
            std::copy(v.m_fTexCoord0, v.m_fTexCoord0 + 2, coords[k]);
        }
        ASSERT_TRUE(ComputeTriangleTangentSpace(positions, normals, coords, frames));
        // The frame of the first corner. Its first three numbers are the tangent, the part
        // compared here.
        const float* expected = frames[0];
        const float expectedLength =
            std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] + expected[2] * expected[2]);
        const float* tangent = m_pCore->m_pRenderVertices[quad * 4].m_fTangent;
        lengths[quad] =
            std::sqrt(tangent[0] * tangent[0] + tangent[1] * tangent[1] + tangent[2] * tangent[2]);
        // Length 1, or the square root of 3 where the routine saw a mirrored mapping.
        EXPECT_NEAR(lengths[quad], expectedLength <= 1.5f ? 1.0f : 1.7320508f, 1e-5f) << quad;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(tangent[c] / lengths[quad], expected[c] / expectedLength, 1e-5f) << quad << " " << c;
    }
    // The product separates the cases without saying which quad counts as mirrored: neither gives
    // 1, exactly one gives about 1.732 and both give 3.
    EXPECT_NEAR(lengths[0] * lengths[1], 1.7320508f, 1e-5f) << "one quad mirrored, the other not";
}
TEST_F(ModelBuild, ModelsFromMemoryAreBuiltWithCompleteCounts)
{
    const QelStaticModelVertex_t vertices[3] = {
        {{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0}}, {{0, 1, 0}, {0, 0, 1}, {0, 1}}};
    // The corners count from 0 here, unlike the numbers AddTriangle takes, so they index the
    // vertex array directly.
    const QelStaticModelTriangle_t triangles[1] = {{0, {0, 1, 2}, 0}};
    QelStaticModelSurface_t surfaces[1];
    surfaces[0].sName = "only";
    surfaces[0].iTriangleCount = 1;
    surfaces[0].pTriangles = triangles;
    // The two generic properties end up as m_bManipsAllowed and m_iRecordValue of the surface,
    // checked below with 1 and 77.
    surfaces[0].iProperty8 = 1;
    surfaces[0].iProperty16 = 77;
    QelStaticModel_t description;
    description.iSurfaceCount = 1;
    description.pSurfaces = surfaces;
    description.iVertexCount = 3;
    description.pVertices = vertices;
    // The description only points at the local arrays, so they have to stay in place during this
    // call.
    ASSERT_EQ(Quelta::Game.CreateStaticModel("memory", &description), 1) << m_Capture.Dump();
    QelModelInterface_cl* model = Quelta::Game.SearchModelInterface("memory");
    ASSERT_NE(model, nullptr);
    CoreModel* core = model->GetModel();
    // The model is already built and has its render queue, so a caller does not run
    // BuildModelArrays itself.
    EXPECT_EQ(core->m_bBuilt, 1);
    EXPECT_NE(core->m_pRenderQueue, nullptr);
    EXPECT_EQ(core->GetSurface(0)->m_iRecordValue, 77);
    EXPECT_EQ(core->GetSurface(0)->m_bManipsAllowed, 1);
    EXPECT_EQ(core->GetSurface(0)->m_iLightingMode, 2);
    EXPECT_EQ(core->m_pRenderVertices[1].m_fTexCoord0[0], 1.0f);
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
}
} // namespace
