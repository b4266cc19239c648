// The primitives and lights of reached areas against the frustum, by kind and accuracy.
#include "roomworld.hpp"

#include <cmath>

using namespace vistest;

namespace
{
// The frustum of the box [0, 1000] x [-100, 100] x [-100, 100], planes facing out.
FrustumStackEntry ViewBox(float minX, float maxX, float half)
{
    // A point is inside a plane when n.p + d <= 0. With maxX = 1000, a point at x = 2000 gives
    // 2000 - 1000 = 1000 and is outside.
    return Frustum({{-1, 0, 0, minX},
                    {1, 0, 0, -maxX},
                    {0, 1, 0, -half},
                    {0, -1, 0, -half},
                    {0, 0, 1, -half},
                    {0, 0, -1, -half}});
}

// Sets up one view box, one eye and one antiportal frustum for the tests. Walls at x = 500 lie in
// both volumes, walls at x = 2000 in neither.
class Contents : public RoomWorldTest
{
protected:
    void SetUp() override
    {
        RoomWorldTest::SetUp();
        g_FrustumStack[0] = ViewBox(0, 1000, 100);
        g_iFrustumStackDepth = 0;
        // The eye is level with the centre of the walls, so its distance to a wall is simply the
        // wall's x + 10.
        g_vVisEye = QelVector_cl(-10, 5, 5);
        // Collected primitives are stamped with this number, and a primitive that already carries
        // it isn't listed again.
        g_iVisSceneNumber = 5;
        // A wall at x = 500 with its sphere spans about -2 to 12 in y and z, well within the 50
        // here, so the antiportal hides it entirely.
        m_Anti = ViewBox(300, 700, 50);
        g_iNumAntiportalFrusta = 0;
        NumVisiblePrimitives = 0;
        g_iNumVisibleLights = 0;
    }
    void TearDown() override
    {
        // The antiportal table may still point at m_Anti, which goes away with the fixture. A
        // count of 0 keeps later tests from reading that entry.
        g_iNumAntiportalFrusta = 0;
        g_iPortalCullingAccuracy = 2;
        RoomWorldTest::TearDown();
    }

    // A 10 x 10 square in the plane x = at, facing the eye (-x) or away, with its bounding sphere.
    uint32_t Wall(float at, bool facingEye, int16_t type = 0, uint8_t kind = PRIMLIST_FAN)
    {
        std::vector<VVertex3f> v = {{at, 0, 0}, {at, 10, 0}, {at, 10, 10}, {at, 0, 10}};
        // Swapping the second and fourth corners reverses the winding, which turns the wall's
        // plane to face +x, away from the eye.
        if (!facingEye)
            std::swap(v[1], v[3]);
        // The empty list puts the wall into no area; a test that collects by area enters it in
        // m_AreaPrims itself.
        const uint32_t prim = AddPolygon(v, {});
        PrimType[prim] = type;
        PrimListKind[prim] = kind;
        // The radius is half the square's diagonal: sqrt(5 * 5 + 5 * 5) = 7.07.
        PrimSphere[prim] = {at, 5, 5, std::sqrt(50.0f)};
        return prim;
    }

    FrustumStackEntry m_Anti;
};
} // namespace

TEST_F(Contents, EachKindIsTestedByAccuracy)
{
    const uint32_t polyIn = Wall(500, true);
    ASSERT_GT(PrimPlane[polyIn].GetDistance(g_vVisEye), 0.0f) << "the eye is in front of the wall";
    const uint32_t polyOut = Wall(2000, true);
    const uint32_t polyBack = Wall(500, false);
    const uint32_t polyBackTwoSided = Wall(500, false);
    PrimCullMode[polyBackTwoSided] = 1;
    const uint32_t polyFar = Wall(500, true);
    // The wall is 510 from the eye, so even the near edge of its sphere, at about 503, is far
    // beyond 100.
    PrimFarClipDistance[polyFar] = 100;
    const uint32_t listIn = Wall(500, true, 0, PRIMLIST_TRIANGLES);
    const uint32_t listFar = Wall(500, true, 0, PRIMLIST_TRIANGLES);
    PrimFarClipDistance[listFar] = 100;
    const uint32_t listOut = Wall(2000, true, 0, PRIMLIST_TRIANGLES);
    // 510 from the eye to the centre, 505 + the radius 7.07 from the eye to the sphere's edge.
    const uint32_t polyReaching = Wall(500, true);
    // The sphere's near edge is at 510 - 7.07 = 502.93, under 505, while its centre is not. A test
    // by the centre alone would wrongly hide this wall.
    PrimFarClipDistance[polyReaching] = 505;
    const uint32_t listReaching = Wall(500, true, 0, PRIMLIST_TRIANGLES);
    PrimFarClipDistance[listReaching] = 505;
    const uint32_t patchIn = Wall(500, true, PRIMTYPE_FIRST_PATCH);
    const uint32_t patchOut = Wall(2000, true, PRIMTYPE_FIRST_PATCH);
    const uint32_t fieldIn = Wall(500, true, PRIMTYPE_FIRST_HEIGHTFIELD);
    const uint32_t fieldOut = Wall(-500, true, PRIMTYPE_FIRST_HEIGHTFIELD);
    const uint32_t fieldFar = Wall(500, true, PRIMTYPE_FIRST_HEIGHTFIELD);
    PrimFarClipDistance[fieldFar] = 100;

    // The rows fix the accuracy at which each test sets in. The frustum counts from 1 for every
    // kind. Antiportals count from 2 for patches, 3 for polygons and 4 for triangle lists and
    // heightfields. The distance counts at every accuracy for triangle lists, from 1 for
    // heightfields and only at 4 for polygons. Facing away hides a one-sided polygon even at 0.
    struct Case
    {
        const char* what;
        uint32_t prim;
        bool antiportal;
        int visible[5]; // at accuracy 0 to 4
    } const cases[] = {
        {"polygon in view", polyIn, false, {1, 1, 1, 1, 1}},
        {"polygon behind an antiportal", polyIn, true, {1, 1, 1, 0, 0}},
        {"polygon out of view", polyOut, false, {1, 0, 0, 0, 0}},
        {"one-sided polygon facing away", polyBack, false, {0, 0, 0, 0, 0}},
        {"two-sided polygon facing away", polyBackTwoSided, false, {1, 1, 1, 1, 1}},
        {"polygon beyond its distance", polyFar, false, {1, 1, 1, 1, 0}},
        {"triangle list in view", listIn, false, {1, 1, 1, 1, 1}},
        {"triangle list behind an antiportal", listIn, true, {1, 1, 1, 1, 0}},
        {"triangle list beyond its distance", listFar, false, {0, 0, 0, 0, 0}},
        {"triangle list out of view", listOut, false, {1, 0, 0, 0, 0}},
        {"polygon whose sphere reaches within its distance", polyReaching, false, {1, 1, 1, 1, 1}},
        {"triangle list whose sphere reaches within its distance", listReaching, false, {1, 1, 1, 1, 1}},
        {"patch in view", patchIn, false, {1, 1, 1, 1, 1}},
        {"patch behind an antiportal", patchIn, true, {1, 1, 0, 0, 0}},
        {"patch out of view", patchOut, false, {1, 0, 0, 0, 0}},
        {"heightfield in view", fieldIn, false, {1, 1, 1, 1, 1}},
        {"heightfield behind an antiportal", fieldIn, true, {1, 1, 1, 1, 0}},
        {"heightfield out of view", fieldOut, false, {1, 0, 0, 0, 0}},
        {"heightfield beyond its distance", fieldFar, false, {1, 0, 0, 0, 0}},
    };
    FrustumStackEntry* anti = &m_Anti;
    for (const Case& c : cases)
        for (uint8_t a = 0; a <= 4; ++a)
        {
            g_iPortalCullingAccuracy = a;
            g_AntiportalFrusta[0] = anti;
            // The count alone switches the antiportal on or off; the entry itself is set in either
            // case.
            g_iNumAntiportalFrusta = c.antiportal ? 1 : 0;
            const int type = PrimType[c.prim];
            // The type ranges are tried from the top down. With the patch test first, a
            // heightfield would be taken for a patch. The list kind matters only for types below
            // both ranges.
            const bool visible = type >= PRIMTYPE_FIRST_HEIGHTFIELD     ? IsHeightfieldVisible(c.prim)
                                 : type >= PRIMTYPE_FIRST_PATCH         ? IsPatchVisible(c.prim)
                                 : PrimListKind[c.prim] == PRIMLIST_FAN ? IsPolygonVisible(c.prim)
                                                                        : IsTriangleListVisible(c.prim);
            EXPECT_EQ(visible, c.visible[a] != 0) << c.what << " at accuracy " << int(a);
        }
}

TEST_F(Contents, AreasCollectEachPrimitiveOncePerScene)
{
    const uint32_t a = AddRoom(0, -100, -100, 600, 100, 100);
    const uint32_t b = AddRoom(600, -100, -100, 1200, 100, 100);
    const uint32_t shared = Wall(500, true);
    const uint32_t away = Wall(400, false);
    const uint32_t disabled = Wall(300, true);
    // Cleared by hand: this wall faces the eye and is in view, so nothing but this flag can keep
    // it out.
    PrimVisible[disabled] = 0;
    m_AreaPrims[a] = {shared, away, disabled};
    m_AreaPrims[b] = {shared};
    BuildAreaStructures(false);
    // Accuracy 0 skips the frustum test, so the other two walls can only be dropped for facing
    // away and for being disabled.
    g_iPortalCullingAccuracy = 0;
    CollectVisibleAreaPrimitives(a);
    // Area b lists only the shared wall, which area a has just stamped with scene 5, so this call
    // adds nothing.
    CollectVisibleAreaPrimitives(b);
    ASSERT_EQ(NumVisiblePrimitives, 1u);
    // The list starts at entry 1, so the count is also the index of the last entry.
    EXPECT_EQ(g_VisiblePrimitives[1], shared);
    EXPECT_EQ(PrimVisStamp[shared], 5u);

    // With split trees the primitives come out of the tree; the next scene finds them again.
    g_iVisSceneNumber = 6;
    NumVisiblePrimitives = 0;
    BuildAreaStructures(true);
    // The area's plain reference list is empty now, so whatever is collected below must come from
    // the tree.
    EXPECT_EQ(VisAreas[a].m_iPrimRefCount, 0u);
    g_iPortalCullingAccuracy = 4;
    CollectVisibleAreaPrimitives(a);
    ASSERT_EQ(NumVisiblePrimitives, 1u);
    EXPECT_EQ(g_VisiblePrimitives[1], shared);
    EXPECT_EQ(g_FrustumStack[0].skipPlane[0], 0) << "the skip flags are cleared for the next area";
}

TEST_F(Contents, TheShortSplitTreeTestAllowsAnEdgeOnPolygon)
{
    const uint32_t edgeOn = Wall(500, true);
    const uint32_t slightlyAway = Wall(500, true);
    // Planes through the eye (distance 0) and 0.3 behind it.
    PrimPlane[edgeOn] = QelPlane_cl(0, 0, 1, -5.0f);
    // Only the plane is replaced; the vertices and the sphere stay in view. With the eye at z = 5
    // the distances are 5 - 5 = 0 and 5 - 5.3 = -0.3.
    PrimPlane[slightlyAway] = QelPlane_cl(0, 0, 1, -5.3f);
    uint32_t prims[2] = {edgeOn, slightlyAway};
    AreaSplitTreeNode node = {};
    node.m_iPrimCount = 2;
    node.m_piPrims = prims;
    g_iPortalCullingAccuracy = 0;
    FrustumStackEntry& f = g_FrustumStack[0];
    // With allInside set the node takes the short test, which accepts a distance of 0 but not
    // -0.3.
    f.allInside = 1;
    CollectVisibleSplitTreePrimitives(&node, f);
    ASSERT_EQ(NumVisiblePrimitives, 1u);
    EXPECT_EQ(g_VisiblePrimitives[1], edgeOn);
    f.allInside = 0;
    // The edge-on wall is already stamped for this scene, so the second call adds only the other
    // one and the count becomes 2, not 3.
    CollectVisibleSplitTreePrimitives(&node, f);
    ASSERT_EQ(NumVisiblePrimitives, 2u) << "the full test allows 0.5 behind";
    EXPECT_EQ(g_VisiblePrimitives[2], slightlyAway);
}

TEST_F(Contents, LightsOutOfViewAreListedAtAccuracyZero)
{
    const uint32_t area = AddRoom(0, -100, -100, 600, 100, 100);
    BuildAreaStructures(false);
    // A dynamic light's sphere is its range: the one beyond the far plane (x 1000) reaches into view.
    const uint32_t inView = 1, outOfView = 2, dynamic = 3, dynamicBeyond = 4;
    NumLightSlots = 4;
    LightSrcPos[inView] = VVertex3f(500, 0, 0);
    LightSrcPos[outOfView] = VVertex3f(5000, 0, 0);
    LightSrcPos[dynamic] = VVertex3f(400, 0, 0);
    LightSrcPos[dynamicBeyond] = VVertex3f(1030, 0, 0);
    LightSrcIntensity[inView] = LightSrcIntensity[outOfView] = 100;
    // The range decides for dynamic lights, the intensity for static ones. The far dynamic light
    // starts at 1030 - 50 = 980, inside the far plane at 1000; the static one at 5000 - 100 = 4900
    // stays out.
    LightSrcRange[dynamic] = LightSrcRange[dynamicBeyond] = 50;
    LightSrcDynamic[dynamic] = LightSrcDynamic[dynamicBeyond] = 1;
    AreaLightRefs[1] = uint16_t(inView);
    AreaLightRefs[2] = uint16_t(outOfView);
    AreaLightRefs[3] = uint16_t(dynamic);
    AreaLightRefs[4] = uint16_t(dynamicBeyond);
    // Each range is a first index and a count into the shared reference table: entries 1 and 2 are
    // static, 3 and 4 dynamic.
    VisAreas[area].m_iStaticLightFirst = 1;
    VisAreas[area].m_iStaticLightCount = 2;
    VisAreas[area].m_iDynLightFirst = 3;
    VisAreas[area].m_iDynLightCount = 2;
    // SetUp clears only the total count of visible lights, so the dynamic count is cleared here.
    g_iNumVisibleDynamicLights = 0;
    g_iPortalCullingAccuracy = 2;
    CollectVisibleAreaLights(area);
    // Dynamic lights come first in the list, though their references stand behind the static ones
    // in the table.
    EXPECT_EQ(std::vector<uint16_t>(g_VisibleLights + 1, g_VisibleLights + 1 + g_iNumVisibleLights),
              (std::vector<uint16_t>{3, 4, 1}));
    EXPECT_EQ(g_iNumVisibleDynamicLights, 2u);
    // A new scene number is needed for the lights collected in scene 5 to be listed again.
    g_iVisSceneNumber = 6;
    g_iNumVisibleLights = 0;
    g_iPortalCullingAccuracy = 0;
    CollectVisibleAreaLights(area);
    EXPECT_EQ(g_iNumVisibleLights, 4);
}

TEST(BoundingBox, SizesAndRadius)
{
    const QelBoundingBox_cl box(0, 0, 0, 2, 3, 6);
    EXPECT_EQ(box.GetSizeX(), 2.0f);
    EXPECT_EQ(box.GetSizeY(), 3.0f);
    EXPECT_EQ(box.GetSizeZ(), 6.0f);
    // The radius is half the space diagonal: sqrt(4 + 9 + 36) = 7, halved to 3.5.
    EXPECT_FLOAT_EQ(box.GetRadius(), 3.5f);
}
