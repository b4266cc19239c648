// Frustum tests, portal clipping and frusta through portals, against hand-computed planes and
// polygons.
#include "vistest.hpp"

#include <cmath>
#include <cstring>
#include <vector>

using namespace vistest;

namespace
{
// The slab -10 <= x <= 10 as two outward planes.
const QelPlane_cl kRight(1.0f, 0.0f, 0.0f, -10.0f);
const QelPlane_cl kLeft(-1.0f, 0.0f, 0.0f, -10.0f);

std::vector<VVertex3f> Vertices(const VisibilityPortalRecord& portal)
{
    std::vector<VVertex3f> vertices;
    for (int i = 0; i < portal.m_iVertexCount; ++i)
        vertices.push_back(PortalVertexPool[portal.m_iFirstVertex + i]);
    return vertices;
}

void ExpectPolygon(const VisibilityPortalRecord& portal, const std::vector<VVertex3f>& expected)
{
    std::vector<VVertex3f> actual = Vertices(portal);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-4f) << "vertex " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-4f) << "vertex " << i;
        EXPECT_NEAR(actual[i].z, expected[i].z, 1e-4f) << "vertex " << i;
    }
}

float Distance(const QelPlane_cl& plane, float x, float y, float z)
{
    return plane.nx * x + plane.ny * y + plane.nz * z + plane.d;
}
} // namespace

TEST_F(VisibilityTest, PlaneFromPointsFacesAwayFromTheCounterClockwiseSide)
{
    QelPlane_cl plane;
    ASSERT_TRUE(PlaneFromPoints({0, 0, 5}, {1, 0, 5}, {0, 1, 5}, plane));
    // (b - a) x (c - a) = (0, 0, 1), negated; d = -(n . a) = 5.
    EXPECT_EQ(plane.nx, 0.0f);
    EXPECT_EQ(plane.ny, 0.0f);
    EXPECT_EQ(plane.nz, -1.0f);
    EXPECT_EQ(plane.d, 5.0f);

    QelPlane_cl untouched(1, 2, 3, 4);
    EXPECT_FALSE(PlaneFromPoints({0, 0, 0}, {1, 1, 1}, {3, 3, 3}, untouched));
    EXPECT_FALSE(PlaneFromPoints({2, 2, 2}, {2, 2, 2}, {5, 0, 1}, untouched));
    EXPECT_EQ(untouched.nx, 1.0f);
    EXPECT_EQ(untouched.d, 4.0f);
}

TEST_F(VisibilityTest, SphereAndBoxTestsAgainstTheUnskippedPlanes)
{
    FrustumStackEntry entry = Frustum({kRight, kLeft});
    // Distance of the centre minus the radius: 12 - 10 - 1 = 1 > 0 is outside; 12 - 10 - 2 = 0 is not.
    EXPECT_FALSE(IsSphereInFrustum(QelVector_cl(12, 0, 0), 1.0f, entry));
    EXPECT_TRUE(IsSphereInFrustum(QelVector_cl(12, 0, 0), 2.0f, entry));
    EXPECT_TRUE(IsSphereInFrustum(QelVector_cl(0, 0, 0), 0.0f, entry));

    // A box whose corners all lie on the plane x = 10 is outside it (distance >= 0) ...
    EXPECT_FALSE(IsBoxInFrustum(QelVector_cl(10, -1, -1), QelVector_cl(10, 1, 1), entry));
    EXPECT_FALSE(IsIntBoxInFrustum(BBox_t{10, -1, -1, 12, 1, 1}, entry));
    EXPECT_TRUE(IsIntBoxInFrustum(BBox_t{9, -1, -1, 12, 1, 1}, entry));
    EXPECT_FALSE(IsIntBoxInFrustum(BBox_t{-30, 0, 0, -11, 0, 0}, entry));

    // ... but contained in it for MarkPlanesContainingBox (distance <= 0).
    MarkPlanesContainingBox(BBox_t{10, -1, -1, 10, 1, 1}, entry);
    EXPECT_EQ(entry.skipPlane[0], 1);
    EXPECT_EQ(entry.skipPlane[1], 1);
    EXPECT_EQ(entry.allInside, 1);

    // Skipped planes are passed over by the first four tests.
    EXPECT_TRUE(IsSphereInFrustum(QelVector_cl(50, 0, 0), 1.0f, entry));
    EXPECT_TRUE(IsBoxInFrustum(QelVector_cl(20, 0, 0), QelVector_cl(30, 0, 0), entry));

    MarkPlanesContainingBox(BBox_t{5, 0, 0, 11, 0, 0}, entry);
    EXPECT_EQ(entry.skipPlane[0], 0);
    EXPECT_EQ(entry.skipPlane[1], 1);
    EXPECT_EQ(entry.allInside, 0);
    EXPECT_FALSE(IsSphereInFrustum(QelVector_cl(50, 0, 0), 1.0f, entry));
}

TEST_F(VisibilityTest, PartlyOutsideTestsUseEveryPlane)
{
    FrustumStackEntry entry = Frustum({kRight, kLeft});
    entry.skipPlane[0] = 1; // ignored by these tests
    EXPECT_FALSE(IsIntBoxPartlyOutsideFrustum(BBox_t{-5, -5, -5, 5, 5, 5}, entry));
    EXPECT_FALSE(IsIntBoxPartlyOutsideFrustum(BBox_t{-10, 0, 0, 10, 0, 0}, entry)); // on the planes
    EXPECT_TRUE(IsIntBoxPartlyOutsideFrustum(BBox_t{5, 0, 0, 11, 0, 0}, entry));

    // n.c + d + r <= 0 for every plane: 0 - 10 + 10 = 0 is still wholly inside.
    EXPECT_FALSE(IsSpherePartlyOutsideFrustum(QelVector_cl(0, 0, 0), 10.0f, entry));
    EXPECT_TRUE(IsSpherePartlyOutsideFrustum(QelVector_cl(0, 0, 0), 10.5f, entry));

    uint32_t inside = AddPortal(1, 2, {{-10, 0, 0}, {10, 0, 0}, {0, 5, 0}});
    uint32_t across = AddPortal(1, 2, {{-10, 0, 0}, {10.5f, 0, 0}, {0, 5, 0}});
    EXPECT_FALSE(IsPortalPartlyOutsideFrustum(VisAreaPortals[inside], entry));
    EXPECT_TRUE(IsPortalPartlyOutsideFrustum(VisAreaPortals[across], entry));
}

TEST_F(VisibilityTest, PrimitiveVerticesAgainstTheFrustum)
{
    FrustumStackEntry entry = Frustum({kRight, kLeft});
    // Outside means every vertex at least 2.0 beyond one plane.
    uint32_t beyond = AddPrimitive({{12, 0, 0}, {12.5f, 1, 0}, {13, 0, 1}});
    uint32_t close = AddPrimitive({{11.5f, 0, 0}, {12.5f, 1, 0}, {13, 0, 1}});
    uint32_t within = AddPrimitive({{-10, 0, 0}, {10, 1, 0}, {0, 0, 1}});
    EXPECT_FALSE(ArePolygonVerticesInFrustum(beyond, entry));
    EXPECT_TRUE(ArePolygonVerticesInFrustum(close, entry));
    EXPECT_TRUE(ArePolygonVerticesInFrustum(within, entry));
    entry.skipPlane[0] = 1;
    EXPECT_TRUE(ArePolygonVerticesInFrustum(beyond, entry));

    EXPECT_FALSE(IsPrimitivePartlyOutsideFrustum(within, entry));
    EXPECT_TRUE(IsPrimitivePartlyOutsideFrustum(close, entry));

    // A primitive number outside the table is a broken invariant: reported, and treated as visible.
    m_iExpectedAsserts = 2;
    EXPECT_TRUE(ArePolygonVerticesInFrustum(NumOfWorldPolys + 1, entry));
    EXPECT_TRUE(IsPrimitivePartlyOutsideFrustum(0, entry));
}

TEST_F(VisibilityTest, ClipPortalToPlaneKeepsTheNegativeSide)
{
    const QelPlane_cl halfX(1.0f, 0.0f, 0.0f, -5.0f); // keeps x <= 5
    uint32_t square = AddPortal(3, 4, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    const VisibilityPortalRecord& source = VisAreaPortals[square];
    uint32_t poolBefore = PortalVertexCounter;

    VisibilityPortalRecord out = {};
    out.m_iStatus = 7; // fields the clip does not set keep what the output held
    ASSERT_EQ(ClipPortalToPlane(source, halfX, out), PORTALCLIP_CLIPPED);
    EXPECT_EQ(out.m_iFirstVertex, poolBefore + 1);
    EXPECT_EQ(PortalVertexCounter, poolBefore + 4);
    EXPECT_EQ(out.m_iSourceArea, 3);
    EXPECT_EQ(out.m_iTargetArea, 4);
    EXPECT_EQ(out.m_Plane.nz, source.m_Plane.nz);
    EXPECT_EQ(out.m_iStatus, 7u);
    ExpectPolygon(out, {{0, 0, 0}, {5, 0, 0}, {5, 10, 0}, {0, 10, 0}});

    // A plane through two corners with the others behind it: points on the plane are inside.
    PortalVertexCounter = poolBefore;
    const QelPlane_cl throughCorners(1.0f, 0.0f, 0.0f, -10.0f);
    ASSERT_EQ(ClipPortalToPlane(source, throughCorners, out), PORTALCLIP_UNCLIPPED);
    EXPECT_EQ(out.m_iFirstVertex, source.m_iFirstVertex);
    EXPECT_EQ(PortalVertexCounter, poolBefore);

    const QelPlane_cl beyond(-1.0f, 0.0f, 0.0f, 20.0f); // keeps x >= 20
    VisibilityPortalRecord untouched = {};
    EXPECT_EQ(ClipPortalToPlane(source, beyond, untouched), PORTALCLIP_OUTSIDE);
    EXPECT_EQ(untouched.m_iVertexCount, 0);
    EXPECT_EQ(PortalVertexCounter, poolBefore);

    // The source may be the output record.
    VisibilityPortalRecord same = source;
    ASSERT_EQ(ClipPortalToPlane(same, halfX, same), PORTALCLIP_CLIPPED);
    ExpectPolygon(same, {{0, 0, 0}, {5, 0, 0}, {5, 10, 0}, {0, 10, 0}});
}

TEST_F(VisibilityTest, ClippingCutsTheCornersOfAQuadIntoAnOctagon)
{
    uint32_t quad = AddPortal(1, 2, {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}});
    FrustumStackEntry entry = Frustum({QelPlane_cl(1, 1, 0, -15), QelPlane_cl(1, -1, 0, -15),
                                       QelPlane_cl(-1, 1, 0, -15), QelPlane_cl(-1, -1, 0, -15)});
    uint32_t poolBefore = PortalVertexCounter;
    VisibilityPortalRecord out = {};
    ASSERT_EQ(ClipPortalToFrustum(VisAreaPortals[quad], QelVector_cl(0, 0, -100), entry, out),
              PORTALCLIP_CLIPPED);
    EXPECT_EQ(PortalVertexCounter, poolBefore);
    EXPECT_GT(out.m_iFirstVertex, poolBefore);
    ExpectPolygon(out, {{-5, -10, 0},
                        {5, -10, 0},
                        {10, -5, 0},
                        {10, 5, 0},
                        {5, 10, 0},
                        {-5, 10, 0},
                        {-10, 5, 0},
                        {-10, -5, 0}});

    // A frustum that leaves nothing gives the pool back too.
    FrustumStackEntry away = Frustum({QelPlane_cl(1, 1, 0, -15), QelPlane_cl(-1, 0, 0, 50)});
    EXPECT_EQ(ClipPortalToFrustum(VisAreaPortals[quad], QelVector_cl(0, 0, -100), away, out),
              PORTALCLIP_OUTSIDE);
    EXPECT_EQ(PortalVertexCounter, poolBefore);
}

TEST_F(VisibilityTest, PortalsCloseToTheEyeOrWithoutPlanesAreNotClipped)
{
    uint32_t quad = AddPortal(1, 2, {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}});
    // Most of the portal lies outside this frustum, but the eye is 10 units from its plane.
    FrustumStackEntry narrow = Frustum({QelPlane_cl(1, 0, 0, 9)});
    VisibilityPortalRecord out = {};
    EXPECT_EQ(ClipPortalToFrustum(VisAreaPortals[quad], QelVector_cl(0, 0, 10), narrow, out),
              PORTALCLIP_UNCLIPPED);
    EXPECT_EQ(out.m_iFirstVertex, VisAreaPortals[quad].m_iFirstVertex);
    EXPECT_EQ(out.m_iVertexCount, 4);
    // From 15 units it is clipped.
    EXPECT_EQ(ClipPortalToFrustum(VisAreaPortals[quad], QelVector_cl(0, 0, 15), narrow, out),
              PORTALCLIP_CLIPPED);
    ExpectPolygon(out, {{-10, -10, 0}, {-9, -10, 0}, {-9, 10, 0}, {-10, 10, 0}});

    FrustumStackEntry none = Frustum({});
    EXPECT_EQ(ClipPortalToFrustum(VisAreaPortals[quad], QelVector_cl(0, 0, 500), none, out),
              PORTALCLIP_CLIPPED);
    EXPECT_EQ(out.m_iVertexCount, 4);
}

TEST_F(VisibilityTest, ClippedPortalsMayGrowBeyondSixteenVertices)
{
    // A 16-sided portal loses one corner to each of two planes: 17 vertices after the first, which
    // the second clip still takes.
    std::vector<VVertex3f> ring;
    for (int i = 0; i < 16; ++i)
    {
        double angle = 2.0 * 3.14159265358979323846 * i / 16.0;
        ring.push_back(VVertex3f(float(100.0 * std::cos(angle)), float(100.0 * std::sin(angle)), 0.0f));
    }
    uint16_t first = uint16_t(PortalVertexCounter + 1);
    for (const VVertex3f& v : ring)
        PortalVertexPool[++PortalVertexCounter] = v;
    uint32_t portal = AddPortalRecord(1, 2, first, 16, QelPlane_cl(0, 0, 1, 0));
    FrustumStackEntry entry = Frustum({QelPlane_cl(1, 0, 0, -99), QelPlane_cl(-1, 0, 0, -99)});
    VisibilityPortalRecord out = {};
    ASSERT_EQ(ClipPortalToFrustum(VisAreaPortals[portal], QelVector_cl(0, 0, 50), entry, out),
              PORTALCLIP_CLIPPED);
    EXPECT_EQ(out.m_iVertexCount, 18);
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    for (const VVertex3f& v : Vertices(out))
        EXPECT_LE(std::fabs(v.x), 99.0001f);

    // A polygon beyond what any world portal can become is refused before anything is written.
    VisibilityPortalRecord tooMany = VisAreaPortals[portal];
    tooMany.m_iVertexCount = MAX_CLIPPED_PORTAL_VERTICES + 1;
    uint32_t poolBefore = PortalVertexCounter;
    EXPECT_EQ(ClipPortalToPlane(tooMany, QelPlane_cl(1, 0, 0, -99), out), PORTALCLIP_OUTSIDE);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "ERROR: Too many vertices in portal. Increase "
                                                  "MAX_VIS_VERTICES_PER_PORTAL.(Current: 49; Needed: 48 )"))
        << m_Capture.Dump();
    EXPECT_EQ(PortalVertexCounter, poolBefore);
}

TEST_F(VisibilityTest, ClippingBehindAFullWorldPoolStaysInThePool)
{
    // The world may fill entries 1..2047; clipping appends behind them.
    PortalVertexCounter = MAX_VIS_PORTALVERTICES - 5;
    uint32_t quad = AddPortal(1, 2, {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}});
    ASSERT_EQ(PortalVertexCounter, uint32_t(MAX_VIS_PORTALVERTICES - 1));
    FrustumStackEntry entry = Frustum({QelPlane_cl(1, 1, 0, -15), QelPlane_cl(1, -1, 0, -15),
                                       QelPlane_cl(-1, 1, 0, -15), QelPlane_cl(-1, -1, 0, -15)});
    VisibilityPortalRecord out = {};
    EXPECT_EQ(ClipPortalToFrustum(VisAreaPortals[quad], QelVector_cl(0, 0, -100), entry, out),
              PORTALCLIP_CLIPPED);
    EXPECT_EQ(out.m_iVertexCount, 8);
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();

    // The end of the pool itself is still a limit.
    PortalVertexCounter = PORTAL_VERTEX_POOL_SIZE - 2;
    EXPECT_EQ(ClipPortalToPlane(VisAreaPortals[quad], QelPlane_cl(1, 0, 0, 0), out), PORTALCLIP_OUTSIDE);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Too many portal vertices generated. Increase "
                                                  "MAX_VIS_PORTALVERTICES.(Current: 4097; Needed: 4096 )"))
        << m_Capture.Dump();
}

TEST_F(VisibilityTest, FrustumThroughAPortal)
{
    // A portal at z = 100 facing +z, seen from the origin.
    uint32_t portal = AddPortal(1, 2, {{-10, -10, 100}, {-10, 10, 100}, {10, 10, 100}, {10, -10, 100}});
    const VisibilityPortalRecord& record = VisAreaPortals[portal];
    ASSERT_NEAR(record.m_Plane.nz, 1.0f, 1e-6f);
    ASSERT_NEAR(record.m_Plane.d, -100.0f, 1e-4f);

    FrustumStackEntry out;
    std::memset(static_cast<void*>(&out), 0xCD, sizeof(out));
    ASSERT_TRUE(BuildFrustumFromPortal(record, QelVector_cl(0, 0, 0), out, false));
    ASSERT_EQ(out.numPlanes, 5);
    EXPECT_EQ(out.allInside, 0);
    // Plane 0: the negated portal plane; then the edge planes, each through the eye (d = 0) with the
    // normal of (V[i] - eye) x (V[i+1] - eye): for the edge at x = -10 that is (-2000, 0, -200).
    EXPECT_NEAR(out.planes[0].nz, -1.0f, 1e-6f);
    EXPECT_NEAR(out.planes[0].d, 100.0f, 1e-4f);
    const float len = std::sqrt(2000.0f * 2000.0f + 200.0f * 200.0f);
    EXPECT_NEAR(out.planes[1].nx, -2000.0f / len, 1e-5f);
    EXPECT_NEAR(out.planes[1].ny, 0.0f, 1e-5f);
    EXPECT_NEAR(out.planes[1].nz, -200.0f / len, 1e-5f);
    EXPECT_NEAR(out.planes[1].d, 0.0f, 1e-4f);
    for (int i = 0; i < out.numPlanes; ++i)
    {
        EXPECT_EQ(out.skipPlane[i], 0);
        // Beyond the portal, on the line of sight through it: inside every plane.
        EXPECT_LT(Distance(out.planes[i], 0, 0, 200), 0.0f) << "plane " << i;
    }
    // Beside the portal's opening, or before it: outside.
    EXPECT_FALSE(IsSphereInFrustum(QelVector_cl(50, 0, 200), 1.0f, out));
    EXPECT_FALSE(IsSphereInFrustum(QelVector_cl(0, 0, 50), 1.0f, out));
    EXPECT_TRUE(IsSphereInFrustum(QelVector_cl(15, 0, 200), 1.0f, out));

    // With the near and far planes of the view frustum first.
    g_FrustumStack[0] = Frustum({QelPlane_cl(0, 0, -1, 5), QelPlane_cl(0, 0, 1, -1000)});
    ASSERT_TRUE(BuildFrustumFromPortal(record, QelVector_cl(0, 0, 0), out, true));
    ASSERT_EQ(out.numPlanes, 7);
    EXPECT_EQ(out.planes[0].d, 5.0f);
    EXPECT_EQ(out.planes[1].d, -1000.0f);
    EXPECT_NEAR(out.planes[2].d, 100.0f, 1e-4f);

    // Extending appends the negated plane of another portal.
    FrustumStackEntry extended;
    ExtendFrustumByPortalPlane(out, extended, record);
    ASSERT_EQ(extended.numPlanes, 8);
    EXPECT_NEAR(extended.planes[7].nz, -1.0f, 1e-6f);
    EXPECT_EQ(extended.skipPlane[7], 0);
    // An entry that is full keeps its 32 planes.
    FrustumStackEntry full = Frustum({});
    full.numPlanes = FRUSTUM_MAX_PLANES;
    ExtendFrustumByPortalPlane(full, extended, record);
    EXPECT_EQ(extended.numPlanes, FRUSTUM_MAX_PLANES);
}

TEST_F(VisibilityTest, APortalClippedDownToATriangleStillLeadsIntoTheAreaBehind)
{
    // The square portal at z = 100 seen from the origin through a frustum whose one edge plane keeps
    // x + y <= -5 there: one corner is left, a triangle of three vertices.
    uint32_t portal = AddPortal(1, 2, {{-10, -10, 100}, {-10, 10, 100}, {10, 10, 100}, {10, -10, 100}});
    const QelVector_cl eye(0, 0, 0);
    FrustumStackEntry entry = Frustum({QelPlane_cl(1, 1, 0.05f, 0)});
    VisibilityPortalRecord out = {};
    ASSERT_EQ(ClipPortalToFrustum(VisAreaPortals[portal], eye, entry, out), PORTALCLIP_CLIPPED);
    EXPECT_EQ(out.m_iTargetArea, 2);
    ExpectPolygon(out, {{-10, -10, 100}, {-10, 5, 100}, {5, -10, 100}});

    // The walk goes on through the triangle: its frustum is made and holds what lies behind it.
    FrustumStackEntry through;
    ASSERT_TRUE(BuildFrustumFromPortal(out, eye, through, false));
    EXPECT_EQ(through.numPlanes, 4);
    EXPECT_TRUE(IsSphereInFrustum(QelVector_cl(-16, -16, 200), 0.5f, through));
    EXPECT_FALSE(IsSphereInFrustum(QelVector_cl(10, 10, 200), 0.5f, through)) << "behind the part cut off";
}

TEST_F(VisibilityTest, FrustumBuilderCountsOnlyRealEdgePlanes)
{
    // A repeated vertex gives a degenerate edge: three planes from four vertices still pass...
    uint32_t triangle = AddPortal(1, 2, {{-10, -10, 100}, {-10, 10, 100}, {-10, 10, 100}, {10, 0, 100}});
    FrustumStackEntry out;
    EXPECT_TRUE(BuildFrustumFromPortal(VisAreaPortals[triangle], QelVector_cl(0, 0, 0), out, false));
    EXPECT_EQ(out.numPlanes, 4);
    // ... two do not.
    uint32_t sliver = AddPortal(1, 2, {{-10, -10, 100}, {10, 10, 100}, {10, 10, 100}});
    EXPECT_FALSE(BuildFrustumFromPortal(VisAreaPortals[sliver], QelVector_cl(0, 0, 0), out, false));
}

namespace
{
// A regular polygon at z = 100 facing +z, wound so that its edge planes seen from the origin face
// outwards.
std::vector<VVertex3f> Ring(int count, double radius)
{
    std::vector<VVertex3f> ring;
    for (int i = 0; i < count; ++i)
    {
        double angle = -2.0 * 3.14159265358979323846 * i / count;
        ring.push_back(VVertex3f(float(radius * std::cos(angle)), float(radius * std::sin(angle)), 100.0f));
    }
    return ring;
}

// Whether the point lies inside every plane of the entry, within the tolerance.
bool Contains(const FrustumStackEntry& entry, const VVertex3f& p, float tolerance)
{
    for (int i = 0; i < entry.numPlanes; ++i)
        if (Distance(entry.planes[i], p.x, p.y, p.z) > tolerance)
            return false;
    return true;
}
} // namespace

TEST_F(VisibilityTest, FrustaOfManyEdgesAreWidenedToFitTheEntry)
{
    // A 16-sided portal clipped by 16 planes that each cut off one of its corners has 32 edges, more
    // than an entry takes; so has a portal of 30 vertices with the near and far planes first.
    const QelVector_cl eye(0, 0, 0);
    g_FrustumStack[0] = Frustum({QelPlane_cl(0, 0, -1, 5), QelPlane_cl(0, 0, 1, -1000)});
    const uint32_t sixteen = AddPortal(1, 2, Ring(16, 50.0));
    std::vector<QelPlane_cl> corners;
    for (const VVertex3f& v : Ring(16, 1.0))
        corners.push_back(QelPlane_cl(v.x, v.y, 0.0f, -49.5f));
    FrustumStackEntry cut = {};
    for (const QelPlane_cl& plane : corners)
        cut.planes[cut.numPlanes++] = plane;
    const uint32_t thirty = AddPortal(1, 2, Ring(30, 50.0));

    for (bool keepNearFar : {true, false})
    {
        for (uint32_t portal : {sixteen, thirty})
        {
            SCOPED_TRACE(testing::Message() << "portal " << portal << " near/far " << keepNearFar);
            VisibilityPortalRecord seen = VisAreaPortals[portal];
            if (portal == sixteen)
            {
                ASSERT_EQ(ClipPortalToFrustum(VisAreaPortals[portal], eye, cut, g_ClippedPortal),
                          PORTALCLIP_CLIPPED);
                seen = g_ClippedPortal;
                ASSERT_EQ(seen.m_iVertexCount, 32);
            }
            m_Capture.Clear();
            FrustumStackEntry out;
            ASSERT_TRUE(BuildFrustumFromPortal(seen, eye, out, keepNearFar)) << m_Capture.Dump();
            // As many edge planes as fit, and one slot left for the plane of a further portal.
            EXPECT_EQ(out.numPlanes, FRUSTUM_MAX_PLANES - 1);
            EXPECT_EQ(m_Capture.Count(qtest::kSystem), 0) << m_Capture.Dump();
            // Never narrower than the portal: everything seen through it stays inside ...
            for (const VVertex3f& v : Vertices(seen))
            {
                EXPECT_TRUE(Contains(out, v * 1.5f, 1e-3f)) << v.x << ", " << v.y;
                EXPECT_TRUE(IsSphereInFrustum(QelVector_cl(v.x * 2.0f, v.y * 2.0f, 200.0f), 0.01f, out));
            }
            // ... and only a little wider: beyond the unclipped polygon's outline nothing is.
            for (const VVertex3f& v : Ring(64, 50.0 / std::cos(3.14159265358979323846 / 16.0) + 1.0))
                EXPECT_FALSE(Contains(out, v * 2.0f, 0.0f)) << v.x << ", " << v.y;
        }
    }
}

TEST_F(VisibilityTest, PlaneHelpers)
{
    QelPlane_cl plane(0.0f, 1.0f, 0.0f, -3.0f);
    QelPlane_cl& same = NegatePlane(plane);
    EXPECT_EQ(&same, &plane);
    EXPECT_EQ(plane.ny, -1.0f);
    EXPECT_EQ(plane.d, 3.0f);

    // Behind: no corner more than 2 units in front of the plane y = 0.
    const QelPlane_cl up(0.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_TRUE(IsBoxBehindPlane(QelVector_cl(-1, -5, -1), QelVector_cl(1, 2, 1), up));
    EXPECT_FALSE(IsBoxBehindPlane(QelVector_cl(-1, -5, -1), QelVector_cl(1, 2.5f, 1), up));

    FrustumStackEntry entry = Frustum({kRight, kLeft, kRight, QelPlane_cl(1, 0, 0, -10.5f), kLeft});
    RemoveDuplicateFrustumPlanes(entry);
    ASSERT_EQ(entry.numPlanes, 3);
    EXPECT_EQ(entry.planes[0].d, -10.0f);
    EXPECT_EQ(entry.planes[1].nx, -1.0f);
    EXPECT_EQ(entry.planes[2].d, -10.5f);

    EXPECT_EQ(FastRoundSqrt(16.0f), 4);
    EXPECT_EQ(FastRoundSqrt(17.0f), 4);
    EXPECT_EQ(FastRoundSqrt(10000.0f), 100);
    EXPECT_EQ(FastRoundSqrt(0.0f), 0);
    EXPECT_EQ(FastRoundSqrt(-4.0f), 0);
    EXPECT_NEAR(FastReciprocal(4.0f), 0.25f, 0.25f * 1e-3f);
}
