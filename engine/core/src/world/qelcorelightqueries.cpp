// Serves the render loops' light queries: the light pass, a portal walk from a light that collects
// the primitives, entities and visibility objects the light reaches and that can matter for the
// view, and the world line trace.
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightqueries.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <algorithm>
#include <cmath>

// When set, the traversal box is the light's own box and the relevance tests skip the saved view
// planes; the planes on the frustum stack still apply.
bool g_bWholeLightRange = false;
// Traversal bounds of the current pass: areas, split tree children and single items that do not
// overlap it are dropped.
BBox_t g_LightBox = {0, 0, 0, 0, 0, 0};
int g_iLightIndex = 0;
int g_iLightCollectFlags = 0;
// For each saved view plane, how far the light lies outside it, or 0 when it is on the inner side.
float g_LightPlaneDistances[32] = {};
// Kept across lights and rebuilt when the scene number changes.
VisibleGeometryBox_t g_VisibleGeometryBox = {{0, 0, 0, 0, 0, 0}, 0, false};

namespace
{

// The rest of the pass's state: the eye (the rounded light position), the collections and the
// shadow-caster switch.
QelVector_cl g_vLightEye;
int32_t g_iLightEye[3] = {0, 0, 0};
QelPrimitiveCollection_cl* g_pLightPrimitives = nullptr;
QelEntityCollection_cl* g_pLightEntities = nullptr;
QelVisibilityObjectCollection_cl* g_pLightObjects = nullptr;
bool g_bShadowCastersOnly = false;
QelOncePerWorld_t g_StackFullWarning;

// Area numbers start at 1, so 0 works as "no area" and is refused, as is anything while the table
// is absent.
bool IsArea(uint32_t area)
{
    return VisAreas && area >= 1 && area <= VisAreaCounter;
}

bool IsLight(int light)
{
    return LightSrcPos && light >= 1 && uint32_t(light) <= GetLightCapacity();
}

// A depth outside the array falls back to entry 0, which keeps the index in bounds. The relevance
// tests handle depth 0 before they call this.
const FrustumStackEntry& CurrentFrustum()
{
    return g_FrustumStack[g_iFrustumStackDepth < uint32_t(FRUSTUM_STACK_SIZE) ? g_iFrustumStackDepth : 0];
}

BBox_t PointBox(int32_t x, int32_t y, int32_t z)
{
    return {x, y, z, x, y, z};
}

// Of the eight box corners, whether all lie farther out of the plane than the limit (>= with
// orEqual, > without).
bool AllCornersBeyond(const QelVector_cl& mn, const QelVector_cl& mx, const QelPlane_cl& plane, float limit,
                      bool orEqual)
{
    // The low three bits of i choose the maximum or minimum per axis: i = 5 (binary 101) gives
    // maximum x, minimum y, maximum z. One corner that is not beyond the limit settles the answer.
    for (int i = 0; i < 8; ++i)
    {
        const QelVector_cl c((i & 1) ? mx.x : mn.x, (i & 2) ? mx.y : mn.y, (i & 4) ? mx.z : mn.z);
        const float d = plane.GetDistance(c);
        if (orEqual ? d < limit : d <= limit)
            return false;
    }
    return true;
}

QelVector_cl BoxMin(const BBox_t& b)
{
    return QelVector_cl(float(b.m_iMinX), float(b.m_iMinY), float(b.m_iMinZ));
}
QelVector_cl BoxMax(const BBox_t& b)
{
    return QelVector_cl(float(b.m_iMaxX), float(b.m_iMaxY), float(b.m_iMaxZ));
}

// The patch range is tested first, then everything from the first heightfield type upward; only
// the remaining types are told apart by their list kind.
bool IsPrimitiveLit(uint32_t prim)
{
    const int type = PrimType[prim];
    if (type >= PRIMTYPE_FIRST_PATCH && type <= PRIMTYPE_LAST_PATCH)
        return IsPatchLitByLight(prim);
    if (type >= PRIMTYPE_FIRST_HEIGHTFIELD)
        return IsHeightfieldLitByLight(prim);
    if (PrimListKind[prim] == PRIMLIST_FAN)
        return IsPolygonLitByLight(prim);
    return IsTriangleListLitByLight(prim);
}

// The stamp is set only on acceptance. A primitive refused under one portal's frustum can
// therefore still be taken when another path reaches it, while an accepted one is appended once
// per pass. The caller has checked that the stamp table exists.
void TakePrimitive(uint32_t prim)
{
    if (PrimLightStamp[prim] == g_iVisFrame || !PrimVisible[prim] || !IsPrimitiveLit(prim))
        return;
    PrimLightStamp[prim] = g_iVisFrame;
    g_LightPassUpcalls.pfnAppendPrimitive(g_pLightPrimitives, prim);
}

BBox_t NodeBox(const AreaSplitTreeNode& node)
{
    return {node.m_iMin[0], node.m_iMin[1], node.m_iMin[2], node.m_iMax[0], node.m_iMax[1], node.m_iMax[2]};
}

// The node's own primitives are tried before its children. The root's box is not tested here,
// because the area's box was already checked by the walk.
void CollectLightSplitTreePrimitives(const AreaSplitTreeNode* node, FrustumStackEntry& f)
{
    for (uint32_t i = 0; i < node->m_iPrimCount; ++i)
        TakePrimitive(node->m_piPrims[i]);
    for (const AreaSplitTreeNode* child : {node->m_pLeft, node->m_pRight})
    {
        if (!child)
            continue;
        const BBox_t box = NodeBox(*child);
        if (!box.Overlaps(g_LightBox))
            continue;
        // At depth 0 there are no planes to test against, so the light box alone culls the
        // children.
        if (g_iFrustumStackDepth > 0)
        {
            if (!IsIntBoxInFrustum(box, f))
                continue;
            MarkPlanesContainingBox(box, f);
        }
        CollectLightSplitTreePrimitives(child, f);
    }
}

void CollectLightAreaPrimitives(uint32_t areaId)
{
    if (!PrimLightStamp || !AreaPrimitiveRefs)
        return;
    const VisibilityAreaRecord& area = VisAreas[areaId];
    for (uint32_t i = 0; i < area.m_iPrimRefCount; ++i)
        TakePrimitive(AreaPrimitiveRefs[area.m_iFirstPrimRef + i]);
    // The same choice of entry as CurrentFrustum, but writable, since the tree walk marks planes
    // in it.
    FrustumStackEntry& f =
        g_FrustumStack[g_iFrustumStackDepth < uint32_t(FRUSTUM_STACK_SIZE) ? g_iFrustumStackDepth : 0];
    if (g_VisAreaSplitConfig.m_bSplitTrees && area.m_pSplitTree)
        CollectLightSplitTreePrimitives(area.m_pSplitTree, f);
    // The plane marks hold for tree nodes only. Left set, they would make the entity and
    // visibility object tests that follow in this area skip planes they still need.
    if (g_iFrustumStackDepth > 0)
    {
        f.allInside = 0;
        for (uint8_t& skip : f.skipPlane)
            skip = 0;
    }
}

void CollectLightAreaEntities(uint32_t areaId)
{
    if (!ReferencedObjects || !ObjectModelPtr || g_iEntityTableCapacity == 0)
        return;
    const VisibilityAreaRecord& area = VisAreas[areaId];
    const uint32_t filter = g_LightPassUpcalls.pfnRenderFilterMask();
    const uint32_t influence = LightSrcInfluenceMaskEntity[g_iLightIndex];
    for (uint32_t i = 0; i < area.m_iEntityCount; ++i)
    {
        // Slots rise with i, so the first one past the counter ends the loop: the later ones would
        // be past it too.
        const uint32_t slot = uint32_t(area.m_iEntityFirst) + i;
        if (slot > ReferencedObjectCounter)
            break;
        const int entity = ReferencedObjects[slot];
        if (entity <= 0 || uint32_t(entity) > g_iEntityTableCapacity)
            continue;
        if (g_bShadowCastersOnly && !ObjectCastShadows[entity])
            continue;
        if (!(ObjectVisibleBitmask[entity] & filter))
            continue;
        // The light and the entity need at least one influence bit in common: masks 6 and 4 match,
        // 6 and 1 do not.
        if (!(influence & ObjectLightInfluenceBitMask[entity]) || !ObjectModelPtr[entity])
            continue;
        // An entity can be listed in several areas; the stamp keeps it from being appended twice
        // and also saves the costlier box test.
        if (ObjectShadowCasterStamp[entity] == g_iVisFrame || !IsEntityLitByLight(entity))
            continue;
        ObjectShadowCasterStamp[entity] = g_iVisFrame;
        g_LightPassUpcalls.pfnAppendEntity(g_pLightEntities, entity);
    }
}

void CollectLightAreaVisibilityObjects(uint32_t areaId)
{
    const VisibilityAreaRecord& area = VisAreas[areaId];
    const unsigned int size = QelVisibilityObject_cl::elementTable.GetSize();
    for (uint32_t i = 0; i < area.m_iVisObjectCount && area.m_piVisObjects; ++i)
    {
        const uint32_t index = area.m_piVisObjects[i];
        QelVisibilityObject_cl* object =
            index < size ? QelVisibilityObject_cl::elementTable.Get(index) : nullptr;
        if (!object || object->m_iLightAreaStamp == g_iVisFrame)
            continue;
        // Both bits of 0x500 have to be set; an object with only 0x400 or only 0x100 is passed
        // over.
        if ((object->m_iTestFlags & 0x500) != 0x500 || !IsVisibilityObjectLitByLight(*object))
            continue;
        object->m_iLightAreaStamp = g_iVisFrame;
        g_LightPassUpcalls.pfnAppendVisibilityObject(g_pLightObjects, object);
    }
}

// The unit vector of the stored direction, or of an arbitrary axis for a zero one.
QelVector_cl LightDirection(int light)
{
    // Stored components are scaled by 1/16384 and then normalized, so (8192, 0, 0) becomes (0.5,
    // 0, 0) and ends as (1, 0, 0). The length check avoids dividing by zero.
    const float s = 1.0f / 16384.0f;
    QelVector_cl u(LightSrcDir[light][0] * s, LightSrcDir[light][1] * s, LightSrcDir[light][2] * s);
    const float length = u.GetLength();
    return length > 0.0f ? u * (1.0f / length) : QelVector_cl(1.0f, 0.0f, 0.0f);
}

QelVector_cl Cross(const QelVector_cl& a, const QelVector_cl& b)
{
    return QelVector_cl(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
} // namespace

// -------------------------------------------------------------------------------------------------
// Tests

bool IsSphereRelevantForLight(const QelVector_cl& c, float r)
{
    // Without a pushed frustum everything passes, and the view planes are not consulted either.
    // This is the case in the start area of a light that has no cone.
    if (g_iFrustumStackDepth == 0)
        return true;
    const FrustumStackEntry& f = CurrentFrustum();
    // A sphere is out only when it lies wholly beyond one plane; one that just touches the plane
    // stays in.
    for (uint32_t i = 0; i < f.numPlanes; ++i)
        if (!f.skipPlane[i] && f.planes[i].GetDistance(c) - r > 0.0f)
            return false;
    // Whatever lies farther outside a view plane than the light throws its shadow farther outward
    // still, so it cannot affect the view. With the light 100 outside, a sphere at 160 with radius
    // 50 is dropped (110 > 100), while radius 70 keeps it (90).
    if (!g_bWholeLightRange)
        for (uint32_t i = 0; i < g_SavedViewFrustum.numPlanes && i < 32; ++i)
            if (g_SavedViewFrustum.planes[i].GetDistance(c) - r > g_LightPlaneDistances[i])
                return false;
    return true;
}

// The box form of the sphere test. The comparisons differ at the border: a box merely touching a
// frustum plane from outside is dropped, whereas for the view planes it has to be strictly beyond
// the light's distance.
bool IsBoxRelevantForLight(const QelVector_cl& mn, const QelVector_cl& mx)
{
    if (g_iFrustumStackDepth == 0)
        return true;
    const FrustumStackEntry& f = CurrentFrustum();
    for (uint32_t i = 0; i < f.numPlanes; ++i)
        if (!f.skipPlane[i] && AllCornersBeyond(mn, mx, f.planes[i], 0.0f, true))
            return false;
    if (!g_bWholeLightRange)
        for (uint32_t i = 0; i < g_SavedViewFrustum.numPlanes && i < 32; ++i)
            if (AllCornersBeyond(mn, mx, g_SavedViewFrustum.planes[i], g_LightPlaneDistances[i], false))
                return false;
    return true;
}

bool IsTriangleListLitByLight(uint32_t prim)
{
    return PrimBox[prim].Overlaps(g_LightBox) &&
           IsBoxRelevantForLight(BoxMin(PrimBox[prim]), BoxMax(PrimBox[prim]));
}

// Patches and heightfields are judged by their bounding box alone, not by their surface.
bool IsPatchLitByLight(uint32_t prim)
{
    return IsTriangleListLitByLight(prim);
}

bool IsHeightfieldLitByLight(uint32_t prim)
{
    return IsTriangleListLitByLight(prim);
}

// A polygon facing away from the light is refused; a light exactly in its plane still passes. The
// bounding sphere then replaces the eight-corner test used for the other kinds.
bool IsPolygonLitByLight(uint32_t prim)
{
    const QelVector_cl light = g_vLightEye;
    if (PrimPlane[prim].GetDistance(light) < 0.0f || !PrimBox[prim].Overlaps(g_LightBox))
        return false;
    const BoundingSphere_t& s = PrimSphere[prim];
    return IsSphereRelevantForLight(QelVector_cl(s.x, s.y, s.z), s.radius);
}

bool IsEntityLitByLight(int entity)
{
    const BBox_t& box = ComputeAnimatedBoundingBox(entity);
    if (!box.Overlaps(g_LightBox) || ObjectExcludeFromVisTest[entity])
        return false;
    // The limit is measured from the view eye, not from the light, and zero or less turns it off.
    // The distance is rounded first: with a limit of 500, 500.4 passes and 500.6 does not.
    const int32_t maxDistance = g_LightPassUpcalls.pfnMaxShadowDistance();
    if (maxDistance > 0)
    {
        const QelVector_cl d = ObjectPosition[entity] - g_vVisEye;
        if (std::lround(d.GetLength()) > maxDistance)
            return false;
    }
    return IsBoxRelevantForLight(BoxMin(box), BoxMax(box));
}

bool IsVisibilityObjectLitByLight(const QelVisibilityObject_cl& object)
{
    const QelVector_cl& mn = object.m_BoundingBox.m_vMin;
    const QelVector_cl& mx = object.m_BoundingBox.m_vMax;
    const BBox_t& l = g_LightBox;
    // Compared in floats because the object's box is not integer; boxes that only touch count as
    // overlapping.
    if (float(l.m_iMaxX) < mn.x || float(l.m_iMaxY) < mn.y || float(l.m_iMaxZ) < mn.z ||
        float(l.m_iMinX) > mx.x || float(l.m_iMinY) > mx.y || float(l.m_iMinZ) > mx.z)
        return false;
    return IsBoxRelevantForLight(mn, mx);
}

// -------------------------------------------------------------------------------------------------
// Steps of the pass

void GrowIntBox(BBox_t& box, int32_t x, int32_t y, int32_t z)
{
    box.Expand(PointBox(x, y, z));
}

// Starting from the eye's point gives a valid box even when nothing is visible, and keeps the eye
// inside it.
void ComputeVisibleGeometryBox(BBox_t& box)
{
    box = PointBox(int32_t(std::lround(g_vVisEye.x)), int32_t(std::lround(g_vVisEye.y)),
                   int32_t(std::lround(g_vVisEye.z)));
    // Both visible lists are read from element 1 up to and including their count.
    if (g_VisiblePrimitives && PrimBox)
        for (uint32_t i = 1; i <= NumVisiblePrimitives; ++i)
            box.Expand(PrimBox[g_VisiblePrimitives[i]]);
    if (ObjectVisibleList && ObjectModelPtr)
        for (uint32_t i = 1; i <= g_iNumVisibleEntities; ++i)
        {
            const int entity = ObjectVisibleList[i];
            if (entity > 0 && uint32_t(entity) <= g_iEntityTableCapacity &&
                g_LightPassUpcalls.pfnIsEntityVisibleInContext(entity))
                box.Expand(ComputeAnimatedBoundingBox(entity));
        }
}

// Takes the visible geometry's box, grows it to include the light, then cuts it to the light's own
// box. On x, visible -100..300, a light at 500 and an own box of 200..800 give 200..500. Growing
// first matters: the box then also covers what stands between the light and the visible geometry.
void ComputeLightTraversalBox(int light)
{
    const BBox_t& own = LightSrcBox[light];
    if (g_bWholeLightRange)
    {
        g_LightBox = own;
        return;
    }
    BBox_t box = g_VisibleGeometryBox.m_Box;
    GrowIntBox(box, g_iLightEye[0], g_iLightEye[1], g_iLightEye[2]);
    box.m_iMinX = std::max(box.m_iMinX, own.m_iMinX);
    box.m_iMinY = std::max(box.m_iMinY, own.m_iMinY);
    box.m_iMinZ = std::max(box.m_iMinZ, own.m_iMinZ);
    box.m_iMaxX = std::min(box.m_iMaxX, own.m_iMaxX);
    box.m_iMaxY = std::min(box.m_iMaxY, own.m_iMaxY);
    box.m_iMaxZ = std::min(box.m_iMaxZ, own.m_iMaxZ);
    g_LightBox = box;
}

// A light 40 outside a plane stores 40, one 40 inside stores 0. Entries past the plane count are
// zeroed so that no values of an earlier view remain.
void ComputeLightViewPlaneDistances(const QelVector_cl& position)
{
    for (uint32_t i = 0; i < 32; ++i)
        g_LightPlaneDistances[i] = i < g_SavedViewFrustum.numPlanes
                                       ? std::max(g_SavedViewFrustum.planes[i].GetDistance(position), 0.0f)
                                       : 0.0f;
}

// Types 5 and 6 get a five-plane pyramid in stack entry 1. Other types start at depth 0, where the
// walk has no planes until a portal pushes some.
void BuildLightFrustum(int light)
{
    const int type = LightSrcType[light];
    if (type != 5 && type != 6)
    {
        g_iFrustumStackDepth = 0;
        return;
    }
    const VVertex3f& lp = LightSrcPos[light];
    const QelVector_cl p(lp.x, lp.y, lp.z);
    const QelVector_cl u = LightDirection(light);
    // With this offset, u.Dot(x) + d0 is 0 at the light and grows along its direction.
    const float d0 = -u.Dot(p);
    // Axes in the plane through the light facing along the cone, from a fixed reference point.
    const QelVector_cl q(1267.0f, 154.0f, 122.0f);
    // Drops the reference point onto the plane through the light and takes the direction from the
    // light to it. For a light at the origin with u = (0, 0, 1), t is 122 and v becomes (1267,
    // 154, 0).
    const float t = u.Dot(q) + d0;
    QelVector_cl v = q - u * t - p;
    // If the reference point projects onto the light itself, no direction is left, so an axis that
    // is not nearly parallel to u supplies one.
    if (v.GetLength() < 1e-3f)
        v = Cross(u, std::fabs(u.x) < 0.9f ? QelVector_cl(1, 0, 0) : QelVector_cl(0, 1, 0));
    v = v * (1.0f / v.GetLength());
    QelVector_cl w = Cross(u, v);
    w = w * (1.0f / w.GetLength());
    // Half the full angle, converted from degrees, gives the half side of a square 1000 units
    // ahead: 90 degrees gives tan 45 = 1 and s = 1000. The square pyramid encloses the round cone.
    const float s = 1000.0f * std::tan((float(LightSrcSpotAngle[light]) / 57.29578f) * 0.5f);
    const QelVector_cl c = p + u * 1000.0f;
    const QelVector_cl corners[4] = {c - v * s - w * s, c + v * s - w * s, c + v * s + w * s,
                                     c - v * s + w * s};
    FrustumStackEntry& entry = g_FrustumStack[1];
    // The facing is reversed so that points behind the light have a positive distance, which the
    // tests read as outside.
    entry.planes[0] = QelPlane_cl(-u.x, -u.y, -u.z, -d0);
    const VVertex3f apex(p.x, p.y, p.z);
    for (int i = 0; i < 4; ++i)
    {
        // Each side plane runs through the light and two neighbouring corners; the modulo closes
        // the ring with corners 3 and 0. The corner order decides which way the planes face.
        const QelVector_cl& a = corners[i];
        const QelVector_cl& b = corners[(i + 1) % 4];
        PlaneFromPoints(apex, VVertex3f(a.x, a.y, a.z), VVertex3f(b.x, b.y, b.z), entry.planes[1 + i]);
    }
    entry.numPlanes = 5;
    // Entry 1 is reused from light to light, and a leftover mark would disable one of the new
    // planes.
    for (uint8_t& skip : entry.skipPlane)
        skip = 0;
    entry.sourcePortal = 0;
    entry.allInside = 0;
    g_iFrustumStackDepth = 1;
}

// Recursive portal walk. The area's frame stamp is written but not tested, so an area can be
// entered again through another portal with a different frustum; the stamps on the items prevent
// duplicates. A path ends at an area outside the light box or where no portal frustum can be made.
void CollectLightVisibleAreas(uint32_t areaId)
{
    if (!IsArea(areaId))
        return;
    VisibilityAreaRecord& area = VisAreas[areaId];
    if (!area.m_Box.Overlaps(g_LightBox))
        return;
    // The collectors test against the frustum that is current now, so they have to run before the
    // loop below pushes others.
    if (g_iLightCollectFlags & LIGHTCOLLECT_PRIMITIVES)
        CollectLightAreaPrimitives(areaId);
    if (g_iLightCollectFlags & LIGHTCOLLECT_ENTITIES)
        CollectLightAreaEntities(areaId);
    if (g_iLightCollectFlags & LIGHTCOLLECT_VISOBJECTS)
        CollectLightAreaVisibilityObjects(areaId);
    area.m_iFrameStamp = g_iVisFrame;

    for (uint32_t i = 0; i < area.m_iPortalCount; ++i)
    {
        const uint32_t portalIndex = area.m_iFirstPortal + i;
        if (portalIndex < 1 || portalIndex > VisAreaPortalCounter)
            continue;
        const VisibilityPortalRecord& portal = VisAreaPortals[portalIndex];
        // Only the low byte of the status blocks a portal: 0x0100 lets the walk through, 0x0101
        // does not.
        if (!IsArea(portal.m_iTargetArea) || (portal.m_iStatus & 0xFF) != 0)
            continue;
        const int step = PushLightWalkPortalFrustum(portalIndex, g_vLightEye);
        if (step == PORTALPUSH_FULL)
        {
            // The stack is full: the path ends here, as in the light-reach walk.
            if (g_StackFullWarning.First())
                Quelta::Error.Warning("A light's visibility pass reached the frustum stack's %i entries; "
                                      "deeper portals are not followed",
                                      FRUSTUM_STACK_SIZE);
            continue;
        }
        if (step != PORTALPUSH_MADE)
            continue;
        g_FrustumStack[g_iFrustumStackDepth].sourcePortal = portalIndex;
        CollectLightVisibleAreas(portal.m_iTargetArea);
        // Undoes the successful push, so the next portal is clipped against this area's frustum
        // and not against its sibling's.
        --g_iFrustumStackDepth;
    }
}

void GetVisibleGeometryFromLight(int light, QelPrimitiveCollection_cl* primitives,
                                 QelEntityCollection_cl* entities, QelVisibilityObjectCollection_cl* objects,
                                 int flags, bool shadowCastersOnly)
{
    // Returns before the frame number is raised, so an invalid call leaves all stamps and
    // collections alone.
    if (!IsLight(light) || !VisAreas || VisAreaCounter == 0)
        return;
    // A new number makes the stamps of earlier passes stale, so every light can collect the same
    // items afresh.
    ++g_iVisFrame;
    const VVertex3f& p = LightSrcPos[light];
    g_iLightEye[0] = int32_t(std::lround(p.x));
    g_iLightEye[1] = int32_t(std::lround(p.y));
    g_iLightEye[2] = int32_t(std::lround(p.z));
    g_vLightEye = QelVector_cl(float(g_iLightEye[0]), float(g_iLightEye[1]), float(g_iLightEye[2]));
    // Lights handled under the same scene number share this box. It has to be current before the
    // traversal box is derived from it.
    if (!g_VisibleGeometryBox.m_bValid || g_VisibleGeometryBox.m_iSceneNumber != g_iVisSceneNumber)
    {
        ComputeVisibleGeometryBox(g_VisibleGeometryBox.m_Box);
        g_VisibleGeometryBox.m_iSceneNumber = g_iVisSceneNumber;
        g_VisibleGeometryBox.m_bValid = true;
    }
    ComputeLightTraversalBox(light);
    g_iLightIndex = light;
    g_iLightCollectFlags = flags;
    g_pLightPrimitives = (flags & LIGHTCOLLECT_PRIMITIVES) ? primitives : nullptr;
    g_pLightEntities = (flags & LIGHTCOLLECT_ENTITIES) ? entities : nullptr;
    g_pLightObjects = (flags & LIGHTCOLLECT_VISOBJECTS) ? objects : nullptr;
    // A flag without a collection is dropped, so the collectors do not hand a null collection to
    // the append calls.
    if (!g_pLightPrimitives)
        g_iLightCollectFlags &= ~LIGHTCOLLECT_PRIMITIVES;
    if (!g_pLightEntities)
        g_iLightCollectFlags &= ~LIGHTCOLLECT_ENTITIES;
    if (!g_pLightObjects)
        g_iLightCollectFlags &= ~LIGHTCOLLECT_VISOBJECTS;
    g_bShadowCastersOnly = shadowCastersOnly;
    // A light that is not dynamic uses its stored area if it has one; otherwise the area is looked
    // up at the rounded position. If the result is no valid area, the walk returns at once and
    // nothing is collected.
    const uint32_t start = (!LightSrcDynamic[light] && LightSrcArea[light])
                               ? LightSrcArea[light]
                               : FindVisAreaForSphere(g_vLightEye.x, g_vLightEye.y, g_vLightEye.z, 0.0f);
    // Both steps fill state that the relevance tests read, so they come before the walk.
    ComputeLightViewPlaneDistances(g_vLightEye);
    BuildLightFrustum(light);
    CollectLightVisibleAreas(start);
}

// Filters lists whose element 0 holds the count. A box is built around the light and the entries
// visible in the current scene, and every entry overlapping it is copied, visible or not. Input
// and output have to be separate arrays, because the output counts are zeroed before the input is
// read.
void SplitByLightBox(int light, const uint32_t* primitives, uint32_t* primitivesOut, const uint16_t* entities,
                     uint16_t* entitiesOut)
{
    if (primitivesOut)
        primitivesOut[0] = 0;
    if (entitiesOut)
        entitiesOut[0] = 0;
    if (!IsLight(light))
        return;
    const VVertex3f& p = LightSrcPos[light];
    // An inverted box, so the first expansion sets the bounds. If no entry is visible, only the
    // light's point remains.
    BBox_t box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                  WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    const bool prims = primitives && primitivesOut && PrimBox;
    const bool ents = entities && entitiesOut && ObjectVisibleFrame && g_iEntityTableCapacity > 0;
    if (prims)
        for (uint32_t i = 1; i <= primitives[0]; ++i)
            if (PrimVisStamp[primitives[i]] == g_iVisSceneNumber)
                box.Expand(PrimBox[primitives[i]]);
    if (ents)
        for (uint32_t i = 1; i <= entities[0]; ++i)
        {
            const int e = entities[i];
            if (e > 0 && uint32_t(e) <= g_iEntityTableCapacity && ObjectVisibleFrame[e] == g_iVisSceneNumber)
                box.Expand(ComputeAnimatedBoundingBox(e));
        }
    GrowIntBox(box, int32_t(std::lround(p.x)), int32_t(std::lround(p.y)), int32_t(std::lround(p.z)));
    if (prims)
        for (uint32_t i = 1; i <= primitives[0]; ++i)
        {
            const uint32_t prim = primitives[i];
            // The output count is raised before the write, so entries start at element 1. Lowering
            // a dropped primitive's stamp undoes its mark: one stamped 57 in pass 57 becomes 56
            // and no longer counts as taken.
            if (PrimBox[prim].Overlaps(box))
                primitivesOut[++primitivesOut[0]] = prim;
            else if (PrimLightStamp)
                --PrimLightStamp[prim];
        }
    if (ents)
        for (uint32_t i = 1; i <= entities[0]; ++i)
        {
            const int e = entities[i];
            // Entity numbers outside the table are left out of the result, and unlike primitives,
            // dropped entities keep their stamp.
            if (e > 0 && uint32_t(e) <= g_iEntityTableCapacity && ComputeAnimatedBoundingBox(e).Overlaps(box))
                entitiesOut[++entitiesOut[0]] = uint16_t(e);
        }
}
