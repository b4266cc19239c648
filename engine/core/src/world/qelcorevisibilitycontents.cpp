// Serves the camera pass: which primitives and lights of a reached area are visible through the
// current frustum and not hidden by an active antiportal, by the portal culling accuracy.
#include <engine/qelapivisibilityobject.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreterrainqueries.hpp>
#include <world/qelcorevisibility.hpp>

#include <cmath>

// Collects the primitives, lights, coronas, entities and visibility objects of a reached area that
// pass the frustum on top of the stack and are not hidden by an antiportal. Eye position, scene
// number, frustum stack and antiportal list must be set before the collectors run. An area may be
// reached through several portals, so accepted items are stamped, mostly with the scene number,
// and skipped on later visits. Rejected items stay unstamped and can still be accepted through
// another frustum. The visible lists are filled from index 1, their counters naming the last
// entry.
QelVector_cl g_vVisEye;
uint32_t g_iVisSceneNumber = 0;
// Higher values add tests. At the default of 2 a polygon is checked by facing and bounding sphere
// only, while a patch is also checked by its vertices and against antiportals.
uint8_t g_iPortalCullingAccuracy = 2;
FrustumStackEntry* g_AntiportalFrusta[MAX_ANTIPORTAL_FRUSTA] = {};
uint32_t g_iNumAntiportalFrusta = 0;
uint32_t g_iNumVisibleDynamicLights = 0;
VisibilityPassContext_t g_VisPassContext;
bool g_bVisPortalFrustaKeepNearFar = false;

namespace
{
const FrustumStackEntry& CurrentFrustum()
{
    // A depth outside the stack falls back to entry 0, the view frustum, so the index stays within
    // the array.
    return g_FrustumStack[g_iFrustumStackDepth < uint32_t(FRUSTUM_STACK_SIZE) ? g_iFrustumStackDepth : 0];
}

QelVector_cl SphereCentre(uint32_t prim)
{
    return QelVector_cl(PrimSphere[prim].x, PrimSphere[prim].y, PrimSphere[prim].z);
}

// Fails when the primitive has a visibility distance and its sphere lies wholly beyond it.
bool PassesDistance(uint32_t prim)
{
    // Zero or a negative value means that the primitive has no distance limit.
    const int32_t distance = PrimFarClipDistance[prim];
    if (distance <= 0)
        return true;
    const float eye[4] = {g_vVisEye.x, g_vVisEye.y, g_vVisEye.z, 0.0f};
    const float centre[4] = {PrimSphere[prim].x, PrimSphere[prim].y, PrimSphere[prim].z, 0.0f};
    // The radius is added to the limit: with a distance of 1000 and a radius of 50 the primitive
    // is dropped only when its centre is more than 1050 away.
    return !(float(distance) + PrimSphere[prim].radius < FastDistance(eye, centre));
}

// Something counts as hidden only when a single antiportal frustum contains it completely. Two
// antiportals that each cover half of a sphere do not hide it. BoxHidden and VerticesHidden follow
// the same rule for tighter shapes, and null entries are passed over.
bool SphereHidden(const QelVector_cl& centre, float radius)
{
    for (uint32_t i = 0; i < g_iNumAntiportalFrusta; ++i)
        if (g_AntiportalFrusta[i] && !IsSpherePartlyOutsideFrustum(centre, radius, *g_AntiportalFrusta[i]))
            return true;
    return false;
}

bool BoxHidden(const BBox_t& box)
{
    for (uint32_t i = 0; i < g_iNumAntiportalFrusta; ++i)
        if (g_AntiportalFrusta[i] && !IsIntBoxPartlyOutsideFrustum(box, *g_AntiportalFrusta[i]))
            return true;
    return false;
}

bool VerticesHidden(uint32_t prim)
{
    for (uint32_t i = 0; i < g_iNumAntiportalFrusta; ++i)
        if (g_AntiportalFrusta[i] && !IsPrimitivePartlyOutsideFrustum(prim, *g_AntiportalFrusta[i]))
            return true;
    return false;
}

// Picks the test by primitive type. The patch range is checked before the open-ended heightfield
// range, and the remaining types are told apart by whether they are stored as a fan or a triangle
// list.
bool IsPrimitiveVisible(uint32_t prim)
{
    const int type = PrimType[prim];
    if (type >= PRIMTYPE_FIRST_PATCH && type <= PRIMTYPE_LAST_PATCH)
        return IsPatchVisible(prim);
    if (type >= PRIMTYPE_FIRST_HEIGHTFIELD)
        return IsHeightfieldVisible(prim);
    if (PrimListKind[prim] == PRIMLIST_FAN)
        return IsPolygonVisible(prim);
    return IsTriangleListVisible(prim);
}

void AppendVisiblePrimitive(uint32_t prim)
{
    // When the list is full the primitive is dropped without a stamp. Entries start at 1, so the
    // array needs capacity + 1 elements.
    if (NumVisiblePrimitives >= GetPrimitiveCapacity())
        return;
    g_VisiblePrimitives[++NumVisiblePrimitives] = prim;
    // The render chunk is stamped too: the scene step prepares the chunks seen in this scene.
    const uint32_t chunk = PrimChunk[prim];
    // Chunk numbers start at 1; a primitive with chunk 0 belongs to none and only gets its own
    // stamp.
    if (PolygonChunks && chunk >= 1 && chunk <= NumPolygonChunks)
        PolygonChunks[chunk].visibleFrame = g_iVisSceneNumber;
    PrimVisStamp[prim] = g_iVisSceneNumber;
}

bool IsStampedOrDisabled(uint32_t prim)
{
    return PrimVisStamp[prim] == g_iVisSceneNumber || !PrimVisible[prim];
}

BBox_t NodeBox(const AreaSplitTreeNode& node)
{
    return {node.m_iMin[0], node.m_iMin[1], node.m_iMin[2], node.m_iMax[0], node.m_iMax[1], node.m_iMax[2]};
}
} // namespace

// Applies tests from cheap to expensive and stops at the configured accuracy. Levels 1 and 2 end
// after the bounding sphere, level 3 adds antiportals by sphere, and from level 4 on the distance
// limit and the single vertices are tested as well.
bool IsPolygonVisible(uint32_t prim)
{
    const uint8_t a = g_iPortalCullingAccuracy;
    const FrustumStackEntry& f = CurrentFrustum();
    // Only cull mode 0 rejects back faces, and the half unit of tolerance keeps polygons seen
    // nearly edge-on: at a plane distance of -0.3 the test passes, at -0.8 it fails. This applies
    // at level 0 too.
    if (PrimCullMode[prim] == 0 && PrimPlane[prim].GetDistance(g_vVisEye) < -0.5f)
        return false;
    if (a == 0)
        return true;
    if (!IsSphereInFrustum(SphereCentre(prim), PrimSphere[prim].radius, f))
        return false;
    if (a >= 4 && (!PassesDistance(prim) || !ArePolygonVerticesInFrustum(prim, f)))
        return false;
    if (a < 3)
        return true;
    if (a == 3)
        return !SphereHidden(SphereCentre(prim), PrimSphere[prim].radius);
    return !VerticesHidden(prim);
}

// The distance limit holds at every accuracy level, including 0. Levels 1 to 3 add the box against
// the frustum, and from level 4 on the box is also tested against the antiportals.
bool IsTriangleListVisible(uint32_t prim)
{
    const uint8_t a = g_iPortalCullingAccuracy;
    if (!PassesDistance(prim))
        return false;
    if (a == 0)
        return true;
    if (!IsIntBoxInFrustum(PrimBox[prim], CurrentFrustum()))
        return false;
    if (a < 4)
        return true;
    return !BoxHidden(PrimBox[prim]);
}

bool IsPatchVisible(uint32_t prim)
{
    const uint8_t a = g_iPortalCullingAccuracy;
    const FrustumStackEntry& f = CurrentFrustum();
    // The camera cull of the patch comes first and applies even at accuracy 0, before any frustum
    // work is done.
    if (IsPatchCulledFromCamera(PrimPatchIndex[prim]))
        return false;
    if (a == 0)
        return true;
    if (!PassesDistance(prim) || !IsSphereInFrustum(SphereCentre(prim), PrimSphere[prim].radius, f))
        return false;
    if (a == 1)
        return true;
    if (!ArePolygonVerticesInFrustum(prim, f))
        return false;
    if (a < 4)
        return !SphereHidden(SphereCentre(prim), PrimSphere[prim].radius);
    return !VerticesHidden(prim);
}

bool IsHeightfieldVisible(uint32_t prim)
{
    const uint8_t a = g_iPortalCullingAccuracy;
    // At level 0 a heightfield is accepted without a single test, so unlike a triangle list it
    // also ignores its distance limit.
    if (a == 0)
        return true;
    if (!PassesDistance(prim) || !IsIntBoxInFrustum(PrimBox[prim], CurrentFrustum()))
        return false;
    if (a < 4)
        return true;
    return !BoxHidden(PrimBox[prim]);
}

// Handles the primitives listed directly for the area first and then those in its split tree. The
// stamp keeps a primitive that occurs in both from being added twice.
void CollectVisibleAreaPrimitives(uint32_t areaId)
{
    if (!VisAreas || areaId == 0 || areaId > VisAreaCounter || !g_VisiblePrimitives)
        return;
    const VisibilityAreaRecord& area = VisAreas[areaId];
    FrustumStackEntry& f =
        g_FrustumStack[g_iFrustumStackDepth < uint32_t(FRUSTUM_STACK_SIZE) ? g_iFrustumStackDepth : 0];
    for (uint32_t i = 0; i < area.m_iPrimRefCount; ++i)
    {
        const uint32_t prim = AreaPrimitiveRefs[area.m_iFirstPrimRef + i];
        if (!IsStampedOrDisabled(prim) && IsPrimitiveVisible(prim))
            AppendVisiblePrimitive(prim);
    }
    if (g_VisAreaSplitConfig.m_bSplitTrees && area.m_pSplitTree)
        CollectVisibleSplitTreePrimitives(area.m_pSplitTree, f);
    // The tree walk leaves containment marks in this stack entry. Other collectors use the same
    // frustum afterwards and would skip planes if the marks stayed set.
    f.allInside = 0;
    for (uint8_t& skip : f.skipPlane)
        skip = 0;
}

// Tests the primitives of a node, then descends into children whose box is in view and not hidden.
// A rejected box drops its whole subtree. The frustum entry is shared through the recursion and
// carries the containment marks.
void CollectVisibleSplitTreePrimitives(const AreaSplitTreeNode* node, FrustumStackEntry& f)
{
    for (uint32_t i = 0; i < node->m_iPrimCount; ++i)
    {
        const uint32_t prim = node->m_piPrims[i];
        if (IsStampedOrDisabled(prim))
            continue;
        if (f.allInside)
        {
            // The node's box lies inside every plane: only the back face and the distance remain.
            if (PrimListKind[prim] == PRIMLIST_FAN && PrimType[prim] < PRIMTYPE_FIRST_PATCH &&
                PrimCullMode[prim] == 0 && PrimPlane[prim].GetDistance(g_vVisEye) < 0.0f)
                continue;
            if (!PassesDistance(prim))
                continue;
            AppendVisiblePrimitive(prim);
        }
        else if (IsPrimitiveVisible(prim))
            AppendVisiblePrimitive(prim);
    }
    for (const AreaSplitTreeNode* child : {node->m_pLeft, node->m_pRight})
    {
        if (!child)
            continue;
        const BBox_t box = NodeBox(*child);
        if (!IsIntBoxInFrustum(box, f) || BoxHidden(box))
            continue;
        MarkPlanesContainingBox(box, f);
        // The allInside path has no antiportal test. While antiportals are active it is switched
        // off, so primitives go through IsPrimitiveVisible instead.
        if (g_iNumAntiportalFrusta > 0)
            f.allInside = 0;
        CollectVisibleSplitTreePrimitives(child, f);
    }
}

// Runs the same loop over the dynamic range and then the static range of the area, both of which
// index AreaLightRefs. Dynamic lights accepted from the first range are also entered in a list of
// their own.
void CollectVisibleAreaLights(uint32_t areaId)
{
    if (!VisAreas || areaId == 0 || areaId > VisAreaCounter || !AreaLightRefs || !g_VisibleLights)
        return;
    const VisibilityAreaRecord& area = VisAreas[areaId];
    const FrustumStackEntry& f = CurrentFrustum();
    for (int list = 0; list < 2; ++list)
    {
        const bool dynamicList = list == 0;
        const uint32_t first = dynamicList ? area.m_iDynLightFirst : area.m_iStaticLightFirst;
        const uint32_t count = dynamicList ? area.m_iDynLightCount : area.m_iStaticLightCount;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint16_t light = AreaLightRefs[first + i];
            if (light == 0 || light > GetLightCapacity() || LightSrcVisibleFrame[light] == g_iVisSceneNumber)
                continue;
            // At accuracy 0 each light of the area is taken without a view test.
            if (g_iPortalCullingAccuracy != 0)
            {
                const VVertex3f& p = LightSrcPos[light];
                const QelVector_cl centre(p.x, p.y, p.z);
                // The two kinds are sized from different tables: a dynamic light by its range, a
                // static one by its intensity.
                const float radius = dynamicList ? float(LightSrcRange[light]) : LightSrcIntensity[light];
                if (!IsSphereInFrustum(centre, radius, f) || SphereHidden(centre, radius))
                    continue;
            }
            if (g_iNumVisibleLights >= GetLightCapacity())
                continue;
            g_VisibleLights[++g_iNumVisibleLights] = light;
            // Stamped only once the light is in the list, so a light missed by this frustum is
            // tested again when the area is reached through another portal.
            LightSrcVisibleFrame[light] = g_iVisSceneNumber;
            if (dynamicList && LightSrcDynamic[light] && g_VisibleDynamicLights &&
                g_iNumVisibleDynamicLights < GetLightCapacity())
                g_VisibleDynamicLights[++g_iNumVisibleDynamicLights] = light;
        }
    }
}

namespace
{
// The box rounded per component, bounded to +-1e9 (a NaN gives 0).
BBox_t RoundedBox(const QelBoundingBox_cl& box)
{
    auto r = [](float v) -> int32_t
    {
        // The negated comparison sends a NaN into this branch, where v < 0 is false as well.
        // Ordinary values are rounded to the nearest integer, so -7.6 becomes -8.
        if (!(v > -1.0e9f))
            return v < 0.0f ? -1000000000 : 0;
        return v > 1.0e9f ? 1000000000 : int32_t(std::lround(v));
    };
    return {r(box.m_vMin.x), r(box.m_vMin.y), r(box.m_vMin.z),
            r(box.m_vMax.x), r(box.m_vMax.y), r(box.m_vMax.z)};
}
} // namespace

// Walks the light ranges of the area, not its corona pair, and passes accepted lights to the
// hooks. Both the begin and the add hook are required; the in-front-of-camera hook is optional,
// and without it the lights pass.
void CollectVisibleAreaCoronas(uint32_t areaId)
{
    if (!VisAreas || areaId == 0 || areaId > VisAreaCounter || !AreaLightRefs || !LightSrcCorona)
        return;
    const VisibilityPassHooks_t& hooks = g_VisibilityPassHooks;
    if (!hooks.pfnBeginCorona || !hooks.pfnAddVisibleCorona)
        return;
    const VisibilityAreaRecord& area = VisAreas[areaId];
    FrustumStackEntry& f =
        g_FrustumStack[g_iFrustumStackDepth < uint32_t(FRUSTUM_STACK_SIZE) ? g_iFrustumStackDepth : 0];
    // Plane 1 is the far plane in the view frustum and in portal frusta that keep it.
    const bool hasFarPlane = (g_iFrustumStackDepth == 0 || g_bVisPortalFrustaKeepNearFar) && f.numPlanes > 1;
    for (int list = 0; list < 2; ++list)
    {
        const bool dynamicList = list == 0;
        const uint32_t first = dynamicList ? area.m_iDynLightFirst : area.m_iStaticLightFirst;
        const uint32_t count = dynamicList ? area.m_iDynLightCount : area.m_iStaticLightCount;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint16_t light = AreaLightRefs[first + i];
            if (light == 0 || light > GetLightCapacity() ||
                (!LightSrcCorona[light] && !LightSrcLensFlare[light]))
                continue;
            // Called before the view tests, so the hook sees each candidate, and a false result
            // ends the work on that light.
            if (!hooks.pfnBeginCorona(light, g_iVisSceneNumber))
                continue;
            const VVertex3f& p = LightSrcPos[light];
            const QelVector_cl centre(p.x, p.y, p.z);
            // A light with both effects is tested with the corona size; the flare size counts only
            // when there is no corona.
            const float radius =
                float(LightSrcCorona[light] ? g_VisPassContext.iCoronaSize : g_VisPassContext.iLensFlareSize);
            // Dynamic lights ignore the far plane whenever there is one, static lights only when
            // far clipping for coronas is off.
            const bool skipFar = hasFarPlane && (dynamicList || !g_VisPassContext.bFarClipForCoronas);
            const uint8_t farSkip = f.skipPlane[1];
            if (skipFar)
                f.skipPlane[1] = 1;
            const bool inView = IsSphereInFrustum(centre, radius, f);
            // The skip mark is restored right after the test because the entry belongs to the
            // shared stack and later tests must see the far plane again.
            f.skipPlane[1] = farSkip;
            if (!inView || SphereHidden(centre, radius))
                continue;
            if (hooks.pfnIsLightInFrontOfCamera && !hooks.pfnIsLightInFrontOfCamera(light))
                continue;
            hooks.pfnAddVisibleCorona(light, g_iVisSceneNumber);
        }
    }
}

// Reads the range that AssignObjectsToVisAreas built for the area and lists the entities whose
// animated box is in view. An entity spanning several areas is listed once per scene because of
// its stamp.
void CollectVisibleAreaEntities(uint32_t areaId)
{
    if (!VisAreas || areaId == 0 || areaId > VisAreaCounter || !ReferencedObjects || !ObjectModelPtr ||
        !ObjectVisibleList)
        return;
    const VisibilityAreaRecord& area = VisAreas[areaId];
    const FrustumStackEntry& f = CurrentFrustum();
    for (uint32_t i = 0; i < area.m_iEntityCount; ++i)
    {
        const uint32_t index = uint32_t(area.m_iEntityFirst) + i;
        // Indices only rise within the loop, so the first one past the end of the array ends it.
        if (index == 0 || index > ReferencedObjectCounter)
            break;
        const uint32_t e = ReferencedObjects[index];
        if (e == 0 || e > g_iEntityTableCapacity || ObjectVisibleFrame[e] == g_iVisSceneNumber)
            continue;
        const CoreModel* model = ObjectModelPtr[e];
        if (!model)
            continue;
        const BBox_t box = ComputeAnimatedBoundingBox(int(e));
        if (ObjectFarClipDistance[e] > 0)
        {
            const QelVector_cl centre(float(box.GetCenterX()), float(box.GetCenterY()),
                                      float(box.GetCenterZ()));
            // Distance is measured to the near side of the bounding sphere. A centre 1200 away,
            // model radius 80 and scale 2 give 1200 - 160 = 1040, which is beyond a limit of 1000
            // but within a limit of 1040.
            const float distance = (centre - g_vVisEye).GetLength() - model->m_fRadius * ObjectScaleFactor[e];
            if (std::lround(distance) > long(ObjectFarClipDistance[e]))
                continue;
        }
        if (!IsIntBoxInFrustum(box, f) || BoxHidden(box))
            continue;
        // A full list leaves the entity unmarked: the hook, the stamp and the list entry all come
        // after this check.
        if (g_iNumVisibleEntities >= g_iEntityTableCapacity)
            continue;
        if (g_VisibilityPassHooks.pfnMarkEntityVisible)
            g_VisibilityPassHooks.pfnMarkEntityVisible(e, g_iVisSceneNumber);
        ObjectVisibleFrame[e] = g_iVisSceneNumber;
        ObjectVisibleList[++g_iNumVisibleEntities] = uint16_t(e);
    }
}

// Marks objects with the frame counter, not the scene number, so an object found visible in one
// scene of a frame is not tested again in another scene of that frame.
void MarkVisibleAreaVisibilityObjects(uint32_t areaId)
{
    if (!VisAreas || areaId == 0 || areaId > VisAreaCounter)
        return;
    const VisibilityAreaRecord& area = VisAreas[areaId];
    if (!area.m_piVisObjects)
        return;
    const FrustumStackEntry& f = CurrentFrustum();
    const unsigned int tableSize = QelVisibilityObject_cl::elementTable.GetSize();
    for (uint32_t i = 0; i < area.m_iVisObjectCount; ++i)
    {
        const uint32_t index = area.m_piVisObjects[i];
        // The area arrays hold table indices instead of pointers, so an index is checked against
        // the table size and the element for null before use.
        QelVisibilityObject_cl* object =
            index < tableSize ? QelVisibilityObject_cl::elementTable.Get(index) : nullptr;
        if (!object || object->m_iCameraAreaFrame == g_FrameState.m_iFrameCounter ||
            !(object->m_iTestFlags & 0x100))
            continue;
        const BBox_t box = RoundedBox(object->GetBoundingBox());
        if (IsIntBoxInFrustum(box, f) && !BoxHidden(box))
            object->m_iCameraAreaFrame = g_FrameState.m_iFrameCounter;
    }
}
