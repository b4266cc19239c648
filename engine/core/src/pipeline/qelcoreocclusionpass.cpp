// Serves the frame's render step: the occlusion queries of the current context's portals and
// entities, issued by the default render loop and read by the next scene step.
#include <pipeline/qelcoreocclusionpass.hpp>

#include <models/qelcoremodel.hpp>
#include <renderer/qelcoreocclusion.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreview.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/qelapicamera.hpp>
#include <engine/qelapirendercontext.hpp>

#include <cmath>
#include <cstdlib>

namespace
{
// The candidates of the current pass, in the visible list's order.
uint16_t g_OcclusionCandidates[OCCLUSION_MAX_ENTITY_CANDIDATES];

// The record's query name, made now when it has none; 0 when none can be made.
uint32_t EnsureQueryName(QelOcclusionRecord_t& record)
{
    // The name shares one word with the state flags. OR-ing a new name in is correct only because
    // the name bits are zero here, and the mask keeps the new name from touching the flags. If
    // creation gives 0, the word stays as it was and the next call tries again.
    if ((record.m_iQuery & OCCLUSION_QUERY_NAME_MASK) == 0)
        record.m_iQuery |= CreateOcclusionQuery() & OCCLUSION_QUERY_NAME_MASK;
    return record.m_iQuery & OCCLUSION_QUERY_NAME_MASK;
}

// Whether the integer eye lies outside the box widened by the near distance on some axis.
bool EyeOutsideWidenedBox(const int32_t eye[3], const BBox_t& box)
{
    const int32_t mn[3] = {box.m_iMinX, box.m_iMinY, box.m_iMinZ};
    const int32_t mx[3] = {box.m_iMaxX, box.m_iMaxY, box.m_iMaxZ};
    // The sums are done in 64 bits so that a box near the end of the 32-bit range cannot wrap. One
    // axis is enough to return true, and an eye exactly on the widened face counts as outside.
    // With a box from 0 to 100 on an axis, an eye at 100 plus the near distance already passes.
    for (int axis = 0; axis < 3; ++axis)
        if (int64_t(eye[axis]) <= int64_t(mn[axis]) - OCCLUSION_NEAR_DISTANCE ||
            int64_t(eye[axis]) >= int64_t(mx[axis]) + OCCLUSION_NEAR_DISTANCE)
            return true;
    return false;
}

// The tests run from table lookups to the animated box, so the box is worked out only for entities
// that pass the rest. A query name is made on the way, so an entity turned down by a later test
// can still own one. Entity 7, if last seen visible, gets past the frame test when the frame
// counter is 3, 7, 11 and so on.
bool IsEntityCandidate(QelRenderContext_cl& context, uint32_t entity, const int32_t eye[3])
{
    if (entity == 0 || entity > g_iEntityTableCapacity)
        return false;
    // An entity without a core model has no polygon count: it is never queried.
    const CoreModel* model = ObjectModelPtr[entity];
    if (!model || model->m_iNumPolygons < OCCLUSION_MIN_MODEL_POLYGONS)
        return false;
    if (ObjectAlwaysInForeground[entity])
        return false;
    QelOcclusionRecord_t& record = context.GetEntityOcclusionRecord(int(entity));
    if (EnsureQueryName(record) == 0)
        return false;
    // A record whose state is zero goes on only if its last query marked it hidden; otherwise a
    // hidden entity would never be tested again.
    if (!record.m_iState && !(record.m_iQuery & OCCLUSION_QUERY_WAS_HIDDEN))
        return false;
    if (ObjectExcludeFromVisTest[entity])
        return false;
    if (!(ObjectVisibleBitmask[entity] & context.GetRenderFilterMask()))
        return false;
    // A visible entity is tested again only every fourth frame, spread over the entities.
    if ((record.m_iQuery & OCCLUSION_QUERY_WAS_VISIBLE) && context.GetFrameCounter() % 4 != entity % 4)
        return false;
    return EyeOutsideWidenedBox(eye, ComputeAnimatedBoundingBox(int(entity)));
}

bool QueriesWanted(const QelRenderContext_cl* context, bool& entities, bool& portals)
{
    // Both outputs are written before the context is looked at, so they hold the settings even
    // when the result is false.
    entities = g_RendererSettings.bHardwareOcclusion[0] != 0;
    portals = g_RendererSettings.bHardwareOcclusion[1] != 0;
    return context && (context->GetRenderFlags() & QEL_RENDERFLAG_OCCLUSION) &&
           GLExtensions.occlusion_query && (entities || portals);
}
} // namespace

// Returns the number of queries issued, 0 when nothing was wanted. Portals and entities share the
// one limit OCCLUSION_MAX_QUERIES and portals go first, so many portals leave fewer queries for
// entities.
uint32_t PerformHardwareOcclusionQueries()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    bool entities = false, portals = false;
    if (!QueriesWanted(context, entities, portals))
        return 0;
    const QelContextCamera_cl* camera = context->GetCamera();
    if (!camera || camera->GetLastVisibilityFrame() >= context->GetVisibilityFrame())
        return 0;
    LoadEyeMatrix();
    const QelVector_cl position = camera->GetPosition();
    // The entity boxes are in integers, so the eye is rounded to the nearest one: 10.6 becomes 11.
    // The portal test below keeps the unrounded position.
    const int32_t eye[3] = {int32_t(std::lround(position.x)), int32_t(std::lround(position.y)),
                            int32_t(std::lround(position.z))};

    uint32_t candidates = 0;
    if (entities && ObjectVisibleList && g_iEntityTableCapacity > 0)
    {
        // Capping the list length also bounds the writes to g_OcclusionCandidates, because each
        // listed entity adds at most one candidate. The list is read from index 1, so its last
        // entry is at the count itself.
        const uint32_t listed = g_iNumVisibleEntities < OCCLUSION_MAX_ENTITY_CANDIDATES
                                    ? g_iNumVisibleEntities
                                    : OCCLUSION_MAX_ENTITY_CANDIDATES;
        for (uint32_t i = 1; i <= listed; ++i)
        {
            const uint16_t entity = ObjectVisibleList[i];
            if (IsEntityCandidate(*context, entity, eye))
                g_OcclusionCandidates[candidates++] = entity;
        }
    }

    // No return lies between this call and EndOcclusionQueryState, so the pair stays balanced even
    // when no query is issued.
    BeginOcclusionQueryState();
    uint32_t issued = 0;
    if (portals && VisAreaPortals)
        for (uint32_t portal = 1; portal <= VisAreaPortalCounter && issued < OCCLUSION_MAX_QUERIES; ++portal)
        {
            QelOcclusionRecord_t& record = context->GetPortalOcclusionRecord(int(portal));
            const uint32_t name = EnsureQueryName(record);
            const VisibilityPortalRecord& shape = VisAreaPortals[portal];
            // The distance is to the portal's whole plane, on either side, so an eye near that
            // plane skips the portal even when it is far from its outline. A portal not seen in
            // the current scene number is skipped too.
            if (name == 0 ||
                std::fabs(shape.m_Plane.GetDistance(position)) < float(OCCLUSION_NEAR_DISTANCE) ||
                shape.m_iLastVisibleScene != g_iVisSceneNumber)
                continue;
            IssuePortalOcclusionQuery(portal, name);
            record.m_iQuery |= OCCLUSION_QUERY_ISSUED;
            ++issued;
        }
    for (uint32_t i = 0; i < candidates && issued < OCCLUSION_MAX_QUERIES; ++i)
    {
        const uint16_t entity = g_OcclusionCandidates[i];
        QelOcclusionRecord_t& record = context->GetEntityOcclusionRecord(entity);
        if ((record.m_iQuery & OCCLUSION_QUERY_NAME_MASK) == 0)
            continue;
        IssueIntBoxOcclusionQuery(ComputeAnimatedBoundingBox(entity), record.m_iQuery);
        record.m_iQuery |= OCCLUSION_QUERY_ISSUED;
        ++issued;
    }
    EndOcclusionQueryState();
    return issued;
}

// Clears the portals' queries in all contexts, not just the current one. Portal numbers start at
// 1, as in the issuing loop.
void ResetPortalOcclusionQueries()
{
    if (!GLExtensions.occlusion_query)
        return;
    for (uint32_t portal = 1; portal <= VisAreaPortalCounter; ++portal)
        QelRenderContext_cl::ResetOcclusionQueryInAllContexts(int(portal));
}
