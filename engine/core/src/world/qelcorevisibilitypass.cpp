// Serves the frame's visibility step: the camera pass of the current render context. It finds the
// areas the camera is in, walks from each through the open portals with the frustum narrowed at every
// portal and cut by the antiportals in view, collects what each reached area shows, and finishes the
// visible lists.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapitimer.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vtextureobject.hpp>

#include <vector>

// Every hook is optional: each call site tests its pointer first. With no pfnGetContext set,
// DetermineVisibility returns at once and the whole pass stays idle.
VisibilityPassHooks_t g_VisibilityPassHooks;

namespace
{
// A depth at or beyond FRUSTUM_STACK_SIZE falls back to entry 0, the frustum of the whole view, so
// the index stays within the stack. The result is a reference into the stack, so it changes when
// that entry is written again.
FrustumStackEntry& CurrentFrustum()
{
    return g_FrustumStack[g_iFrustumStackDepth < uint32_t(FRUSTUM_STACK_SIZE) ? g_iFrustumStackDepth : 0];
}

void SetCameraArea(int area)
{
    // The global context and the hook's owner must agree on the camera area, so changes go through
    // here and not straight to the field.
    g_VisPassContext.iCameraArea = area;
    if (g_VisibilityPassHooks.pfnSetCameraArea)
        g_VisibilityPassHooks.pfnSetCameraArea(area);
}

bool IsAntiportalActive(uint32_t antiportal)
{
    // Matching is by source portal. TraverseVisArea asks this before adding, so one antiportal
    // does not occupy two slots while its frustum is still in force.
    for (uint32_t i = 0; i < g_iNumAntiportalFrusta; ++i)
        if (g_AntiportalFrusta[i] && g_AntiportalFrusta[i]->sourcePortal == antiportal)
            return true;
    return false;
}

bool IsPortalHiddenByAntiportal(const VisibilityPortalRecord& portal)
{
    // One frustum must cover the portal on its own. A portal covered half by one antiportal and
    // half by another still counts as visible, because the frusta are tested one by one.
    for (uint32_t i = 0; i < g_iNumAntiportalFrusta; ++i)
        if (g_AntiportalFrusta[i] && !IsPortalPartlyOutsideFrustum(portal, *g_AntiportalFrusta[i]))
            return true;
    return false;
}

void MarkTexture(VTextureObject* texture)
{
    // Null is accepted, so callers can pass on a texture lookup without testing it.
    if (texture)
        texture->SetTextureVisible(g_iVisSceneNumber);
}
} // namespace

bool ConsumeCameraVisibilityUpdate()
{
    // Without the hook no update is ever reported, and DetermineVisibility keeps the area named by
    // the context as long as it is valid.
    return g_VisibilityPassHooks.pfnConsumeCameraUpdate &&
           g_VisibilityPassHooks.pfnConsumeCameraUpdate(g_FrameState.m_iFrameCounter);
}

void ResetVisAreaFrameState()
{
    if (!VisAreas)
        return;
    // Area numbers start at 1, since 0 stands for no area. The frame stamps are left alone here:
    // DetermineVisibility raises g_iVisFrame instead, which makes all the old stamps stale in one
    // step.
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
    {
        VisibilityAreaRecord& area = VisAreas[a];
        area.m_iCoronaFirst = area.m_iCoronaCount = 0;
        area.m_iDynLightFirst = area.m_iDynLightCount = 0;
        area.m_iEntityFirst = area.m_iEntityCount = 0;
        area.m_iFrameFirst = area.m_iFrameCount = 0;
        area.m_iVisObjectCount = 0;
        if (g_VisibilityPassHooks.pfnSetAreaVisible)
            g_VisibilityPassHooks.pfnSetAreaVisible(a, 0);
    }
}

bool BuildCustomViewFrustum(const QelVector_cl* vertices, uint32_t count, const QelVector_cl& eye,
                            QelBoundingBox_cl& box)
{
    // Fewer than three vertices span no polygon. The return comes before anything is written, so
    // the caller can still activate the normal view frustum.
    if (!vertices || count < 3)
        return false;
    box = QelBoundingBox_cl();
    for (uint32_t i = 0; i < count; ++i)
        box.Inflate(vertices[i]);
    // The entry is cleared first, so if the hook is absent, fails or gives an unusable plane
    // count, it keeps zero planes. The function still returns true then, and the caller tells that
    // case apart by numPlanes.
    FrustumStackEntry& entry = g_FrustumStack[0];
    entry = FrustumStackEntry{};
    QelPlane_cl planes[8];
    int planeCount = 0;
    if (g_VisibilityPassHooks.pfnFrustumAroundBox &&
        g_VisibilityPassHooks.pfnFrustumAroundBox(eye, box, planes, planeCount) && planeCount > 0 &&
        planeCount < FRUSTUM_MAX_PLANES)
    {
        // The first plane is stored twice, in slot 0 and again in slot 1, with the rest following.
        // Five planes from the hook give numPlanes 6, which is why planeCount has to stay below
        // FRUSTUM_MAX_PLANES.
        entry.planes[0] = planes[0];
        for (int i = 0; i < planeCount; ++i)
            entry.planes[i + 1] = planes[i];
        entry.numPlanes = uint16_t(planeCount + 1);
    }
    g_iFrustumStackDepth = 0;
    g_SavedViewFrustum = entry;
    return true;
}

// Walks depth first: collect what this area shows, then for each usable portal push a narrowed
// frustum, recurse into the target area and pop. An area can be entered several times in one frame
// through different portals, so each entry must leave the frustum depth and the antiportal list as
// it found them.
void TraverseVisArea(uint32_t areaId)
{
    if (!VisAreas || !VisAreaPortals || areaId == 0 || areaId > VisAreaCounter)
        return;
    VisibilityAreaRecord& area = VisAreas[areaId];
    // Remembered so that the loop at the end frees just the frusta added by this call. Deeper
    // calls have already removed their own by then.
    const uint32_t antiportalsBefore = g_iNumAntiportalFrusta;
    // Read before the stamp is written below. Once the stamp is set, a path that leads back into
    // this area no longer counts as a first visit.
    const bool firstVisit = area.m_iFrameStamp != g_iVisFrame;

    if (firstVisit)
        for (uint32_t k = 0; k < area.m_iAntiPortalCount; ++k)
        {
            const uint32_t antiportal = uint32_t(area.m_iFirstAntiPortal) + k;
            // The antiportals of an area lie in one consecutive run, so the first index outside
            // the table ends the loop.
            if (antiportal == 0 || antiportal > VisAreaPortalCounter)
                break;
            if (!IsAntiportalActive(antiportal))
                AddAntiportalFrustum(antiportal, g_vVisEye);
        }

    StartProfilingTimer(kProfilePrimitiveVisibility);
    // With g_iPortalCullingAccuracy at 0, an area is collected once per frame and later paths into
    // it only continue the walk through its portals. Any other value collects again on every
    // entry, with the frustum of that path.
    if (g_iPortalCullingAccuracy != 0 || firstVisit)
    {
        if (g_VisibilityPassHooks.pfnSetAreaVisible)
            g_VisibilityPassHooks.pfnSetAreaVisible(areaId, 1);
        area.m_fLastTimeVisible = Quelta::Timer.GetTime();
        CollectVisibleAreaEntities(areaId);
        CollectVisibleAreaLights(areaId);
        MarkVisibleAreaVisibilityObjects(areaId);
        CollectVisibleAreaPrimitives(areaId);
        if (g_VisPassContext.bCoronas || g_VisPassContext.bLensFlares)
            CollectVisibleAreaCoronas(areaId);
    }
    StopProfilingTimer(kProfilePrimitiveVisibility);

    // Must be set before the recursion, or two areas joined by portals in both directions would
    // each treat every return as a first visit.
    area.m_iFrameStamp = g_iVisFrame;
    for (uint32_t k = 0; k < area.m_iPortalCount; ++k)
    {
        const uint32_t portalIndex = uint32_t(area.m_iFirstPortal) + k;
        if (portalIndex == 0 || portalIndex > VisAreaPortalCounter)
            break;
        VisibilityPortalRecord& portal = VisAreaPortals[portalIndex];
        const uint32_t target = portal.m_iTargetArea;
        // A nonzero low status byte closes the portal. A portal stamped this frame was already met
        // wholly in view, so following it again would add nothing.
        if ((portal.m_iStatus & 0xFF) != 0 || portal.m_iFrameStamp == g_iVisFrame || target == 0 ||
            target > VisAreaCounter || !GetPortalVertices(portal))
            continue;
        if (IsPortalHiddenByAntiportal(portal))
            continue;
        const FrustumStackEntry& current = CurrentFrustum();
        // A portal wholly in view gives the same narrowed frustum from every path.
        if (!IsPortalPartlyOutsideFrustum(portal, current))
            portal.m_iFrameStamp = g_iVisFrame;
        // The stamp above is already set at this point, so a portal that was wholly in the frustum
        // but fails here is not tried again this frame.
        if (!CanSeePortal(portalIndex, g_vVisEye, current))
            continue;
        // Written before the query test, so a portal the query reports hidden still carries the
        // current scene number.
        portal.m_iLastVisibleScene = g_iVisSceneNumber;
        if (g_VisibilityPassHooks.pfnIsPortalQueryHidden &&
            g_VisibilityPassHooks.pfnIsPortalQueryHidden(portalIndex))
            continue;
        // Only PORTALPUSH_MADE leaves a new entry on the stack. For any other result the depth
        // must not be lowered, so the portal is skipped before the decrement below.
        if (PushPortalFrustum(portal, g_vVisEye, g_bVisPortalFrustaKeepNearFar) != PORTALPUSH_MADE)
            continue;
        g_FrustumStack[g_iFrustumStackDepth].sourcePortal = portalIndex;
        TraverseVisArea(target);
        --g_iFrustumStackDepth;
    }

    // Removes from the end down to the count at entry, like a stack. The slot is nulled after the
    // release because the antiportal tests skip null entries.
    while (g_iNumAntiportalFrusta > antiportalsBefore)
    {
        --g_iNumAntiportalFrusta;
        KestoDealloc_dbg(g_AntiportalFrusta[g_iNumAntiportalFrusta]);
        g_AntiportalFrusta[g_iNumAntiportalFrusta] = nullptr;
    }
}

void MarkAllPortalsQueryVisible()
{
    if (!g_VisibilityPassHooks.pfnSetPortalQueryVisible)
        return;
    for (uint32_t p = 1; p <= VisAreaPortalCounter; ++p)
        g_VisibilityPassHooks.pfnSetPortalQueryVisible(p);
}

void SortVisiblePrimitiveList()
{
    // Entries run from 1 to count and slot 0 is not used. The list is rebuilt in place: only its
    // lowest and highest numbers are taken from it, and membership is then read from PrimVisStamp,
    // so overwriting entries loses nothing. For 9, 4, 7 the scan runs from 4 to 9 and writes 4, 7,
    // 9.
    const uint32_t count = NumVisiblePrimitives;
    if (count == 0 || !g_VisiblePrimitives || !PrimVisStamp)
        return;
    uint32_t lowest = g_VisiblePrimitives[1], highest = g_VisiblePrimitives[1];
    for (uint32_t i = 2; i <= count; ++i)
    {
        const uint32_t prim = g_VisiblePrimitives[i];
        lowest = prim < lowest ? prim : lowest;
        highest = prim > highest ? prim : highest;
    }
    uint32_t written = 0;
    // The count test ends the scan once as many entries are written as were collected, so the list
    // cannot grow.
    for (uint32_t prim = lowest; prim <= highest && prim <= GetPrimitiveCapacity() && written < count; ++prim)
        if (PrimVisStamp[prim] == g_iVisSceneNumber)
            g_VisiblePrimitives[++written] = prim;
}

void MarkVisibleTexturesUsed()
{
    if (!g_VisPassContext.bProceduralTextures)
        return;
    if (g_VisiblePrimitives && PrimSurface && WorldSurfaces)
        for (uint32_t i = 1; i <= NumVisiblePrimitives; ++i)
        {
            const int surface = PrimSurface[g_VisiblePrimitives[i]];
            // Surface 0 and numbers beyond the table mean no usable surface and are skipped.
            if (surface > 0 && uint32_t(surface) <= SurfaceCounter)
                MarkTexture(WorldSurfaces[surface].GetBaseTextureObject());
        }
    if (g_VisibleLights && LightSrcCoronaTexture)
        for (uint32_t i = 1; i <= g_iNumVisibleLights; ++i)
        {
            const uint16_t light = g_VisibleLights[i];
            MarkTexture(LightSrcCoronaTexture[light].Get());
            // The corona texture is marked for every visible light, the projected one only for
            // lights of type 6.
            if (LightSrcType[light] == 6)
                MarkTexture(LightSrcProjectedTexture[light].Get());
        }
    if (ObjectVisibleList && ObjectModelPtr && g_VisibilityPassHooks.pfnIsEntityVisible)
        for (uint32_t i = 1; i <= g_iNumVisibleEntities; ++i)
        {
            const uint16_t entity = ObjectVisibleList[i];
            const CoreModel* model = ObjectModelPtr[entity];
            // An entity in the visible list is asked for once more through the hook, so only the
            // textures of entities it confirms are stamped.
            if (!model || !model->m_pSurface || !g_VisibilityPassHooks.pfnIsEntityVisible(entity))
                continue;
            for (uint32_t s = 0; s < model->m_iNumSurfaces; ++s)
                MarkTexture(model->m_pSurface[s].GetBaseTextureObject());
        }
}

void CollectVisibleDynamicLights()
{
    if (!g_VisibleDynamicLights || !LightSrcPos)
        return;
    // The list is about to be rebuilt in place, so up to 254 of its present entries are copied out
    // first. They are needed again at the end when world shadows are on.
    const uint32_t kept = g_iNumVisibleDynamicLights < 254 ? g_iNumVisibleDynamicLights : 254;
    std::vector<uint16_t> previous(g_VisibleDynamicLights + 1, g_VisibleDynamicLights + 1 + kept);
    g_iNumVisibleDynamicLights = 0;
    const bool worldShadows = g_VisPassContext.bWorldShadows != 0;
    const uint32_t capacity = GetLightCapacity();
    for (uint32_t light = 1; light <= NumLightSlots && light <= capacity; ++light)
    {
        // With world shadows on, shadow casters are left out of this scan and can return only from
        // the saved entries. If the scan accepts 2 and 5 and the saved list held caster 3, the
        // result is 2, 5, 3.
        if (!LightSrcDynamic[light] || !(LightSrcIntensity[light] >= 1.0f) ||
            (worldShadows && LightSrcCastShadows[light]))
            continue;
        const VVertex3f& p = LightSrcPos[light];
        // Tested against stack entry 0, the frustum of the whole view, and not against one
        // narrowed by portals.
        if (IsSphereInFrustum(QelVector_cl(p.x, p.y, p.z), float(LightSrcRange[light]), g_FrustumStack[0]) &&
            g_iNumVisibleDynamicLights < capacity)
            g_VisibleDynamicLights[++g_iNumVisibleDynamicLights] = uint16_t(light);
    }
    if (worldShadows)
        for (uint16_t light : previous)
            if (light != 0 && light <= capacity && LightSrcCastShadows[light] &&
                g_iNumVisibleDynamicLights < capacity)
                g_VisibleDynamicLights[++g_iNumVisibleDynamicLights] = light;
}

void DetermineVisibility()
{
    VisibilityPassContext_t context;
    // Returning here leaves the visible lists and counts of the previous run untouched.
    if (!VisAreas || VisAreaCounter == 0 || !StartAreaList || !g_VisibilityPassHooks.pfnGetContext ||
        !g_VisibilityPassHooks.pfnGetContext(context))
        return;
    ProfilingScope whole(kProfileVisibility);
    ProfilingScope overall(kProfileVisibilityOverall);
    g_VisPassContext = context;
    g_vVisEye = context.vEye;
    g_iVisSceneNumber = g_FrameState.m_iFrameCounter;

    ResetVisAreaFrameState();
    AssignDynamicLightsToVisAreas();
    // Raised once per pass, before any walk. Area and portal stamps are compared with this number,
    // so without the step the areas and portals of the last pass would count as already visited.
    ++g_iVisFrame;

    // The custom view-frustum portal, when one is defined, gives the first frustum and the sphere
    // the camera is placed with.
    QelVector_cl centre = context.vEye;
    float radius = 0.0f;
    bool custom = false;
    const uint32_t portalVertices = GetViewFrustumPortalVertexCount();
    if (portalVertices >= 3)
    {
        std::vector<QelVector_cl> vertices(portalVertices);
        for (uint32_t i = 0; i < portalVertices; ++i)
            vertices[i] = GetViewFrustumPortalVertex(i);
        QelBoundingBox_cl box;
        custom = BuildCustomViewFrustum(vertices.data(), portalVertices, context.vEye, box);
        if (custom)
        {
            // The camera is placed with a sphere around the polygon's box. Its radius is the
            // length of the whole diagonal: a box of 30 by 40 by 0 gives 50.
            centre = box.GetCenter();
            radius = (box.m_vMax - box.m_vMin).GetLength();
        }
    }
    if (!custom)
        ActivateViewFrustum();
    // Without a custom portal, or with one whose frustum has no planes, portal frusta take no near
    // and far planes.
    g_bVisPortalFrustaKeepNearFar = custom && g_FrustumStack[0].numPlanes > 0;

    {
        ProfilingScope assignment(kProfileVisAreaAssignment);
        AssignObjectsToVisAreas(context.iFilterMask);
        AssignVisibilityObjectsToVisAreas();
    }

    int area = context.iCameraArea;
    // An area number outside the table becomes 0, which forces the search below.
    if (area < 0 || uint32_t(area) > VisAreaCounter)
        area = 0;
    if (area == 0 || ConsumeCameraVisibilityUpdate())
    {
        area = int(FindVisAreaForSphere(centre.x, centre.y, centre.z, radius));
        SetCameraArea(area);
    }
    // Slot 0 holds the count and the areas follow from 1. The zero fill makes the count 0 when
    // tracking is not run.
    std::vector<int> walk(size_t(VisAreaCounter) + 2, 0);
    int result = 0;
    if (area != 0 && context.pMembership)
        result = TrackCameraVisAreas(*context.pMembership, uint32_t(area), context.vEye, walk.data());
    // Tracking gave no result, so the area is checked against the sphere. If the sphere has left
    // the area's box, the area is out of date and is searched again.
    if (area != 0 && result == 0 &&
        IsSphereOutsideAreaBox(VisAreas[area].m_Box, centre.x, centre.y, centre.z, radius))
    {
        area = int(FindVisAreaForSphere(centre.x, centre.y, centre.z, radius));
        SetCameraArea(area);
    }

    // FindVisAreaForBox uses StartAreaList as its candidate buffer, so the list may be filled only
    // after the last area search above.
    StartAreaList[0] = 0;
    if (result == 0 || walk[0] <= 0)
    {
        if (area != 0)
        {
            SetCameraArea(area);
            StartAreaList[0] = 1;
            StartAreaList[1] = uint16_t(area);
        }
    }
    else
    {
        SetCameraArea(walk[1]);
        // Entries outside the area table are dropped, so the count in slot 0 can end up lower than
        // walk[0].
        for (int i = 1; i <= walk[0] && uint32_t(i) <= GetVisAreaCapacity(); ++i)
            if (walk[i] > 0 && uint32_t(walk[i]) <= VisAreaCounter)
                StartAreaList[++StartAreaList[0]] = uint16_t(walk[i]);
    }
    if (StartAreaList[0] == 0)
        return;

    NumVisiblePrimitives = 0;
    g_iNumVisibleLights = 0;
    g_iNumVisibleDynamicLights = 0;
    g_iNumVisibleEntities = 0;
    if (g_VisibilityPassHooks.pfnResetVisibleCoronas)
        g_VisibilityPassHooks.pfnResetVisibleCoronas();
    {
        ProfilingScope main(kProfileVisibilityMain);
        g_iNumAntiportalFrusta = 0;
        // The start areas are kept apart from the list the collectors' placements may overwrite.
        const std::vector<uint16_t> starts(StartAreaList + 1, StartAreaList + 1 + StartAreaList[0]);
        for (uint16_t start : starts)
        {
            // Each start area begins with the full view frustum. The frame stamps are shared
            // between the starts, so a portal one walk has stamped is not followed again by the
            // next.
            g_iFrustumStackDepth = 0;
            TraverseVisArea(start);
        }
        g_iFrustumStackDepth = 0;
        SortVisiblePrimitiveList();
        MarkVisibleTexturesUsed();
        // Has to run after the walks, since it reads the entries then in the dynamic light list
        // before rebuilding it.
        CollectVisibleDynamicLights();
    }
}
