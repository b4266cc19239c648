// Serves the collision toolkit, the coronas and the light evaluation: trace lines against the world
// primitives (polygons directly, the others through their collision meshes) and the entities (axis
// box, oriented box or collision mesh), their combination, and the corona blocking test.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicollisiontoolkit.hpp>
#include <engine/qelapiphysics.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapisurface.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <collision/qelcoretraceline.hpp>
#include <models/qelcoremodel.hpp>
#include <scene/qelcoreentitycollisionmesh.hpp>
#include <scene/qelcoretracelines.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <kesto/vassert.hpp>

#include <cfloat>
#include <cmath>

// Remembers the last blocking entity as slot plus model, separately for any-hit traces and for
// corona tests, so that neither kind displaces the other's entry.
TraceCaches_t g_TraceCaches;
int g_iTraceMeshUsageFlags = 11;
// TraceLineWorld reads its QEL_TRACESET_WORLD switches from here and not from its settings
// argument, so they must be set before the trace.
int g_iWorldMeshSwitches = 0;

namespace
{
// Starting value for the nearest-hit searches. A hit has to be strictly below it to be copied out
// as the nearest.
constexpr float kBestStart = 9999999.0f;

bool BoxesOverlap(const QelVector_cl& mn, const QelVector_cl& mx, const QelBoundingBox_cl& segment)
{
    // The comparisons are strict, so boxes that merely touch still overlap: a maximum of 5 against
    // a minimum of 5 is not rejected.
    return !(mn.x > segment.m_vMax.x || mn.y > segment.m_vMax.y || mn.z > segment.m_vMax.z ||
             mx.x < segment.m_vMin.x || mx.y < segment.m_vMin.y || mx.z < segment.m_vMin.z);
}

// The slab test: the first point of the ray (start, direction) in the box; false when it misses.
bool IntersectRayBox(const QelVector_cl& start, const QelVector_cl& dir, const QelVector_cl& mn,
                     const QelVector_cl& mx, QelVector_cl& hit)
{
    const float s[3] = {start.x, start.y, start.z};
    const float d[3] = {dir.x, dir.y, dir.z};
    const float lo[3] = {mn.x, mn.y, mn.z};
    const float hi[3] = {mx.x, mx.y, mx.z};
    float candidate[3] = {0.0f, 0.0f, 0.0f};
    bool inside = true;
    bool middle[3];
    for (int i = 0; i < 3; ++i)
    {
        // For each axis, picks the box face the start lies beyond. An axis on which the start is
        // already between the faces is marked middle and can't be the entry axis.
        middle[i] = false;
        if (s[i] < lo[i])
            candidate[i] = lo[i], inside = false;
        else if (s[i] > hi[i])
            candidate[i] = hi[i], inside = false;
        else
            middle[i] = true;
    }
    // A start inside the box counts as an immediate hit at the start itself, so the caller
    // measures distance 0.
    if (inside)
    {
        hit = start;
        return true;
    }
    // The value -1 marks an axis that can't give an entry: the start lies between its faces, or
    // the ray runs parallel to them.
    float t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = (!middle[i] && d[i] != 0.0f) ? (candidate[i] - s[i]) / d[i] : -1.0f;
    // The ray is inside the box only once it has passed the last of the facing planes, so the
    // largest value wins. For a box from 0 to 10 on each axis, start (-5, 5, 5) and direction (1,
    // 0, 0), the values are 5, -1, -1 and the hit is (0, 5, 5).
    int axis = 0;
    for (int i = 1; i < 3; ++i)
        if (t[i] > t[axis])
            axis = i;
    // A negative maximum means every facing plane lies behind the start or is never reached.
    if (t[axis] < 0.0f)
        return false;
    float p[3];
    for (int i = 0; i < 3; ++i)
    {
        // The entry axis takes the face coordinate itself, free of rounding. The other axes are
        // computed and range-checked, which also rejects a ray that runs parallel outside one of
        // them.
        if (i == axis)
            p[i] = candidate[i];
        else
        {
            p[i] = s[i] + t[axis] * d[i];
            if (p[i] < lo[i] || p[i] > hi[i])
                return false;
        }
    }
    hit.Set(p[0], p[1], p[2]);
    return true;
}

// The entity's trace box relative to its position, as centre and half extents; false for an empty box.
bool GetEntityTraceBox(const QelBaseEntity_cl* entity, int accuracy, int settings, QelVector_cl& centre,
                       QelVector_cl& half)
{
    QelBoundingBox_cl box;
    if (accuracy == QEL_TRACEACC_POLYGONS)
    {
        // The current visual box is in world coordinates here; the position is subtracted because
        // TraceLineEntity adds it back to the centre for every accuracy.
        entity->GetCurrentVisBoundingBox(box);
        const QelVector_cl& position = entity->GetPosition();
        box.m_vMin = box.m_vMin - position;
        box.m_vMax = box.m_vMax - position;
    }
    else
    {
        // A custom box takes precedence over both model boxes, and the settings bit only selects
        // between those two. An entity with neither a custom box nor a model can't be hit.
        if (const QelBoundingBox_cl* custom = entity->GetCustomTraceBBox())
            box = *custom;
        else if (const CoreModel* model = entity->GetCoreModel())
            box =
                (settings & QEL_TRACESET_ENTITY_COLLISION_BOX) ? model->m_CollisionBox : model->m_BoundingBox;
        else
            return false;
        // Custom and model boxes are stored unscaled, so the scaling is applied here; the visual
        // box of the other branch is used as it comes.
        const VVertex3f& k = entity->GetScaling();
        box.m_vMin.Set(box.m_vMin.x * k.x, box.m_vMin.y * k.y, box.m_vMin.z * k.z);
        box.m_vMax.Set(box.m_vMax.x * k.x, box.m_vMax.y * k.y, box.m_vMax.z * k.z);
    }
    // Only an inverted box is empty. A flat one, with minimum equal to maximum on an axis, stays
    // traceable.
    if (box.m_vMin.x > box.m_vMax.x || box.m_vMin.y > box.m_vMax.y || box.m_vMin.z > box.m_vMax.z)
        return false;
    centre = (box.m_vMin + box.m_vMax) * 0.5f;
    half = (box.m_vMax - box.m_vMin) * 0.5f;
    return true;
}

void StoreHit(const QelTraceLineInfo_t& info)
{
    if (g_TraceLineState.m_iStoreFlags & QEL_TRACESTORE_ENTITIES)
        AppendTraceLineInfo(info);
}

// The entity's collision mesh against the segment (start, vector); one triangle or all, first or
// nearest hit.
bool TraceCollisionMeshTriangles(QelBaseEntity_cl* entity, int onlyTriangle, const QelVector_cl& start,
                                 const QelVector_cl& vector, float* best, QelVector_cl& hitPoint,
                                 int& triangle, QelPlane_cl& hitPlane, QelCollisionMeshEntity_cl*& meshOut)
{
    // With best null, the first hit ends the search and only triangle and meshOut are written;
    // hitPoint and hitPlane are filled only in nearest mode.
    QelCollisionMeshEntity_cl* mesh = Quelta::Physics.GetCollisionMeshEntity(entity, g_iTraceMeshUsageFlags);
    if (!mesh)
        return false;
    mesh->EnsurePrepared(1);
    const QelPlane_cl* planes = mesh->GetTrianglePlanes(true);
    const uint8_t* flags = mesh->GetTriangleFlags(true);
    VASSERT_TEXT(flags, "pFlags");
    VASSERT_TEXT(planes, "pColPlane");
    VASSERT_TEXT(mesh->GetCollisionMeshData().GetVertexPtr() || mesh->GetTriangleCount() == 0, "pMeshData");
    const int count = mesh->GetTriangleCount();
    if (!planes || !flags || count <= 0)
        return false;
    int first = 0, last = count;
    // The single index comes from an earlier trace of the entity, so it is checked against the
    // present triangle count before use.
    if (onlyTriangle >= 0)
    {
        VASSERT_TEXT(onlyTriangle < count, "iFirstTriangle<iCollTriCount");
        if (onlyTriangle >= count)
            return false;
        first = onlyTriangle;
        last = onlyTriangle + 1;
    }
    const VVertex3f s{start.x, start.y, start.z};
    const VVertex3f v{vector.x, vector.y, vector.z};
    bool found = false;
    VTriangle tri;
    for (int i = first; i < last; ++i)
    {
        if ((flags[i] & 2) && g_bTraceSkipFlag2Triangles)
            continue;
        // Flag bit 1 makes a triangle hittable from both sides; the others are hit only from the
        // front.
        const bool twoSided = (flags[i] & 1) != 0;
        const QelPlane_cl& plane = planes[i];
        // ds is the plane value at the start and dv its change over the whole segment. With the
        // plane z = 0 facing up, start height 10 and vector z -20, ds is 10 and dv is -20, so the
        // crossing is at fraction 10/20 = 0.5.
        const float ds = plane.nx * s.x + plane.ny * s.y + plane.nz * s.z + plane.d;
        const float dv = plane.nx * v.x + plane.ny * v.y + plane.nz * v.z;
        // A one-sided triangle needs the start on or in front of its plane and a segment heading
        // towards it. This is the only side check, since the exact test below is called without
        // one.
        if (!twoSided && (ds < 0.0f || dv >= 0.0f))
            continue;
        // A cheap reject before the exact test: both ends clearly on one side of the plane, or (for
        // the nearest hit) the plane crossed clearly beyond the best so far. The margin covers the
        // difference between the stored plane and the corners.
        const float de = ds + dv;
        // The margin grows with the plane's distance from the origin, as rounding errors do: with
        // d = 1000 it is about 0.01, with d = 0 only 0.00001.
        const float margin = 1e-5f * (std::fabs(plane.d) + 1.0f);
        if ((ds > margin && de > margin) || (ds < -margin && de < -margin))
            continue;
        // The crossing fraction is -ds / dv, hence the guard against dv = 0. The extra 0.001
        // leaves close calls to the exact test.
        if (best && dv != 0.0f && -ds / dv > *best + 1e-3f)
            continue;
        mesh->GetCollisionMeshData().GetTriangle(i, tri);
        VASSERT_TEXT(tri.IsValid(), "triangle.IsValid()");
        float fraction = 0.0f;
        // The side was settled by the plane above, whatever the corners' order.
        if (!tri.IsValid() || !tri.GetTraceIntersection(s, v, true, fraction))
            continue;
        // Any-hit callers need no nearest triangle, so the search stops at the first one accepted.
        if (!best)
        {
            triangle = i;
            meshOut = mesh;
            return true;
        }
        // Strictly less: of two triangles hit at the same fraction, such as along a shared edge,
        // the lower index is kept.
        if (fraction < *best)
        {
            *best = fraction;
            hitPoint = start + vector * fraction;
            hitPlane = plane;
            triangle = i;
            meshOut = mesh;
            found = true;
        }
    }
    return found;
}

int TraceEntityCollisionMesh(QelBaseEntity_cl* entity, const QelVector_cl& start, const QelVector_cl& dir,
                             float length, QelTraceLineInfo_t* result)
{
    // The vector spans the whole segment, so the fractions found run from 0 at the start to 1 at
    // the end; multiplied by length they become distances, 0.25 of 200 being 50.
    const QelVector_cl vector = dir * length;
    QelVector_cl hitPoint;
    QelPlane_cl plane;
    QelCollisionMeshEntity_cl* mesh = nullptr;
    int triangle = -1;
    if (!result)
    {
        // Consecutive traces often hit the same triangle, so the last one is tried alone first. If
        // it fails, the full search decides, and a stale index costs one extra test but can't
        // change the answer.
        const int last = entity->GetLastTraceTriangle();
        if (last >= 0 && TraceCollisionMeshTriangles(entity, last, start, vector, nullptr, hitPoint, triangle,
                                                     plane, mesh))
            return 1;
        if (!TraceCollisionMeshTriangles(entity, -1, start, vector, nullptr, hitPoint, triangle, plane, mesh))
            return 0;
        entity->SetLastTraceTriangle(triangle);
        return 1;
    }
    // Far above any fraction on the segment, so the first triangle accepted becomes the best.
    float best = 1e8f;
    if (!TraceCollisionMeshTriangles(entity, -1, start, vector, &best, hitPoint, triangle, plane, mesh))
        return 0;
    VASSERT_TEXT(mesh, "traceInfo->pCollisionMesh");
    result->m_bDetected = 1;
    result->m_iHitType = TRACETYPE_ENTITY_MESH;
    result->m_pHitEntity = entity;
    result->pCollisionMesh = mesh;
    result->m_fDistance = best * length;
    result->m_fFraction = best;
    result->m_vTouchPoint = VVertex3f{hitPoint.x, hitPoint.y, hitPoint.z};
    result->m_vTouchPointCopy = result->m_vTouchPoint;
    // For an entity hit, m_iPrimitive holds the triangle index and not a world primitive number;
    // the hit type or m_pHitEntity tells the two apart.
    result->m_iPrimitive = uint32_t(triangle);
    result->m_iTriangle = triangle;
    result->m_HitPlane = plane;
    result->m_iHitKind = TRACEHIT_ENTITY_MESH;
    result->m_pSurface = mesh->GetTriangleSurface(triangle);
    // The UV lookup receives the record itself, so the touch point, triangle and mesh are filled
    // in before it. StoreHit comes last, so that the stored copy is complete.
    mesh->GetBaseUVFromTraceHit(*result, result->m_BaseUV, 1);
    StoreHit(*result);
    return 1;
}

// When several force bits are set, the axis box wins over the oriented box and that over the mesh.
// A forced accuracy also replaces QEL_TRACEACC_NONE, so such an entity is then traced.
int ChooseAccuracy(const QelBaseEntity_cl* entity, int settings)
{
    if (settings & QEL_TRACESET_FORCE_AABOX)
        return QEL_TRACEACC_AABOX;
    if (settings & QEL_TRACESET_FORCE_OBOX)
        return QEL_TRACEACC_OBOX;
    if (settings & QEL_TRACESET_FORCE_MESH)
        return QEL_TRACEACC_POLYGONS;
    return entity->GetTraceAccuracy();
}

} // namespace

void GetSegmentBounds(const QelVector_cl& start, const QelVector_cl& vector, float scale,
                      QelBoundingBox_cl& box)
{
    // The vector may point towards lower coordinates, so the ends are sorted per axis: start 10,
    // vector -1 and scale 4 give 6 to 10.
    const QelVector_cl end = start + vector * scale;
    box.m_vMin.Set(std::fmin(start.x, end.x), std::fmin(start.y, end.y), std::fmin(start.z, end.z));
    box.m_vMax.Set(std::fmax(start.x, end.x), std::fmax(start.y, end.y), std::fmax(start.z, end.z));
}

// Goes from cheap to exact: bounds overlap, then ray against box, then the mesh if the accuracy
// asks for it. dir is expected to have unit length, because box hits are compared with length
// directly while the segment bounds and the mesh trace use dir * length.
int TraceLineEntity(const QelVector_cl& start, const QelVector_cl& dir, float length,
                    QelBaseEntity_cl* entity, int accuracy, QelTraceLineInfo_t* result, int settings,
                    const QelBoundingBox_cl& segment)
{
    // Cleared before any early return, so a miss leaves the record marked as undetected even if it
    // held an earlier hit.
    if (result)
        result->m_bDetected = 0;
    if (accuracy == QEL_TRACEACC_NONE)
        return 0;
    QelVector_cl centre, half;
    if (!GetEntityTraceBox(entity, accuracy, settings, centre, half))
        return 0;
    const bool oriented = accuracy == QEL_TRACEACC_OBOX;
    QelMatrix3x3_cl rotation;
    if (oriented)
    {
        // The box centre may be offset from the entity's origin, so the offset is rotated before
        // the position is added.
        rotation = entity->GetRotationMatrix();
        centre.MultiplyByMatrix(rotation);
    }
    centre = centre + entity->GetPosition();
    const QelVector_cl mn = centre - half, mx = centre + half;
    if (oriented)
    {
        const float r = std::fmax(std::fabs(half.x), std::fmax(std::fabs(half.y), std::fabs(half.z)));
        const QelVector_cl cube(r, r, r);
        if (!BoxesOverlap(centre - cube, centre + cube, segment))
            return 0;
    }
    else if (!BoxesOverlap(mn, mx, segment))
        return 0;
    QelVector_cl localStart = start, localDir = dir;
    if (oriented)
    {
        // Into the box frame: Rt (start - centre) + centre, Rt dir (v * R is Rt v).
        localStart = start - centre;
        localStart *= rotation;
        localStart = localStart + centre;
        localDir *= rotation;
    }
    QelVector_cl hit;
    // In the box frame the oriented box is simply mn to mx, so one slab test serves both box
    // kinds.
    if (!IntersectRayBox(localStart, localDir, mn, mx, hit))
        return 0;
    // The slab test treats the ray as endless, so the end of the segment is enforced here.
    // Rotation keeps lengths, so a distance measured in the box frame also holds in the world.
    const float distance = (hit - localStart).GetLength();
    if (distance > length)
        return 0;
    // For this accuracy the box was only a filter. The mesh trace starts again from the
    // world-space segment and fills in and stores its own record.
    if (accuracy == QEL_TRACEACC_POLYGONS)
        return TraceEntityCollisionMesh(entity, start, dir, length, result);
    if (result)
    {
        // Undoes the move into the box frame, so that the touch point is reported in world
        // coordinates.
        if (oriented)
        {
            hit = hit - centre;
            hit.MultiplyByMatrix(rotation);
            hit = hit + centre;
        }
        result->m_bDetected = 1;
        result->m_iHitType = TRACETYPE_ENTITY_BOX;
        result->m_pHitEntity = entity;
        result->m_fDistance = distance;
        // A segment of length 0 can still hit when it starts inside the box; its fraction is set
        // to 0 instead of dividing by zero.
        result->m_fFraction = length > 0.0f ? distance / length : 0.0f;
        result->m_vTouchPoint = VVertex3f{hit.x, hit.y, hit.z};
        StoreHit(*result);
    }
    return 1;
}

int TraceLineAllEntities(const QelVector_cl& start, const QelVector_cl& dir, float length,
                         uint32_t entityFlags, QelTraceLineInfo_t* result, int settings,
                         const QelBaseEntity_cl* ignore1, const QelBaseEntity_cl* ignore2,
                         const QelBoundingBox_cl* segmentBox)
{
    QelBoundingBox_cl ownBox;
    // A caller that has already computed the segment bounds passes them in, and they then serve
    // for every entity.
    if (!segmentBox)
    {
        GetSegmentBounds(start, dir, length, ownBox);
        segmentBox = &ownBox;
    }
    const unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
    TraceCaches_t& cache = g_TraceCaches;
    // The entity table may have shrunk since the slot was remembered. Slot 0 doubles as "nothing
    // remembered", so a blocker in slot 0 isn't retried first.
    if (cache.iEntitySlot >= count)
        cache.iEntitySlot = 0;
    // Stopping at the first hit is allowed only if nobody wants the nearest record or the list of
    // all hits.
    const bool anyHit = !result && !(g_TraceLineState.m_iStoreFlags & QEL_TRACESTORE_ENTITIES);
    QelBaseEntity_cl* tested = nullptr;
    if (anyHit && cache.iEntitySlot)
    {
        // The slot may meanwhile hold another entity, so the model is compared and the ignore and
        // bitmask filters are applied again. The entity is then really traced, so a wrong guess
        // costs time but never gives a false hit.
        QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(cache.iEntitySlot);
        if (entity && entity->GetCoreModel() == cache.pEntityModel && entity != ignore1 &&
            entity != ignore2 && (entity->GetTraceBitmask() & entityFlags))
        {
            if (TraceLineEntity(start, dir, length, entity, ChooseAccuracy(entity, settings), nullptr,
                                settings, *segmentBox))
                return 1;
            // Already traced without a hit, so the loop below leaves it out.
            tested = entity;
        }
    }
    float best = kBestStart;
    bool found = false;
    QelTraceLineInfo_t local;
    for (unsigned int slot = 0; slot < count; ++slot)
    {
        QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(slot);
        if (!entity || entity == tested || entity == ignore1 || entity == ignore2 ||
            !(entity->GetTraceBitmask() & entityFlags))
            continue;
        const int accuracy = ChooseAccuracy(entity, settings);
        if (accuracy == QEL_TRACEACC_NONE)
            continue;
        // In store mode the entity trace stores each hit from its record.
        const bool store = (g_TraceLineState.m_iStoreFlags & QEL_TRACESTORE_ENTITIES) != 0;
        if (!TraceLineEntity(start, dir, length, entity, accuracy, (result || store) ? &local : nullptr,
                             settings, *segmentBox))
            continue;
        if (anyHit)
        {
            cache.iEntitySlot = slot;
            cache.pEntityModel = entity->GetCoreModel();
            return 1;
        }
        if (result)
        {
            found = true;
            // Strictly less: at equal distances the entity in the lower slot is kept.
            if (local.m_fDistance < best)
            {
                best = local.m_fDistance;
                *result = local;
            }
        }
    }
    // When hits are only being stored and no result was passed, this is 0 even if some were found;
    // they are then in the stored list.
    return found ? 1 : 0;
}

// Traces just the entities listed. Unlike TraceLineAllEntities it applies no bitmask or ignore
// filter and remembers no blocker.
int TraceLineEntityCollection(const QelVector_cl& start, const QelVector_cl& dir, float length,
                              const QelEntityCollection_cl& entities, QelTraceLineInfo_t* result,
                              int settings)
{
    QelBoundingBox_cl segment;
    GetSegmentBounds(start, dir, length, segment);
    const bool anyHit = !result && !(g_TraceLineState.m_iStoreFlags & QEL_TRACESTORE_ENTITIES);
    float best = kBestStart;
    int hits = 0;
    QelTraceLineInfo_t local;
    for (unsigned int i = 0; i < entities.GetNumEntries(); ++i)
    {
        QelBaseEntity_cl* entity = entities.GetEntry(i);
        VASSERT_TEXT(entity, "entity");
        if (!entity)
            continue;
        if (!TraceLineEntity(start, dir, length, entity, ChooseAccuracy(entity, settings),
                             (result || !anyHit) ? &local : nullptr, settings, segment))
            continue;
        if (anyHit)
            return 1;
        if (result)
        {
            ++hits;
            if (local.m_fDistance < best)
            {
                best = local.m_fDistance;
                *result = local;
            }
        }
    }
    // With a result this is the number of entities hit, not just 0 or 1; an any-hit call has
    // already returned 1 above.
    return result ? hits : 0;
}

int TraceLineWorld(const QelVector_cl& start, const QelVector_cl& dir, float length, uint32_t worldFlags,
                   QelTraceLineInfo_t* result, int settings)
{
    (void)worldFlags;
    (void)settings;
    TraceLineState_t& state = g_TraceLineState;
    // The world's collision meshes answer for the primitives that are not polygons.
    const MeshTrace_t previous = GetMeshTrace();
    SetMeshTrace(&TraceWorldPrimitiveCollisionMesh);
    const bool recording = result != nullptr || (state.m_iStoreFlags & QEL_TRACESTORE_WORLD);
    if (recording)
    {
        // Nearest mode reports through shared state, so leftovers of the previous trace are
        // cleared first. Primitive 0 stands for no hit.
        state.m_fNearestFraction = kBestStart;
        state.m_iNearestPrimitive = 0;
        state.m_bNearestMode = true;
    }
    state.m_bTraceInfoTable = (state.m_iStoreFlags & QEL_TRACESTORE_WORLD) != 0;
    // Entries below this index come from earlier traces, perhaps with another start or length, and
    // must not be recomputed with this segment.
    const uint32_t firstStored = state.m_iTraceInfoCount;
    const QelVector_cl end = start + dir * length;
    int flags = 3;
    if (g_bTraceSkipFlag2Triangles)
        flags |= 8;
    if (g_iWorldMeshSwitches & QEL_TRACESET_WORLD_INVISIBLE)
        flags &= ~2;
    if (g_iWorldMeshSwitches & QEL_TRACESET_WORLD_NONCOLLIDABLE)
        flags |= 4;
    // The value 0x44 contains the bit 4 of the switch above, so this switch works without that one
    // being set.
    if (g_iWorldMeshSwitches & QEL_TRACESET_WORLD_ONLY_NONCOLLIDABLE)
        flags |= 0x44;
    const int answer = TraceWorldPrimitives(start, end, flags);
    state.m_bTraceInfoTable = false;
    SetMeshTrace(previous);
    // Stored world hits carry their fraction: give them their distance and point.
    for (uint32_t i = firstStored; i < state.m_iTraceInfoCount; ++i)
    {
        QelTraceLineInfo_t& info = state.m_pTraceInfos[i];
        // Skips records that belong to entities or have a hit type beyond the world's; their
        // distance and point are already their own.
        if (info.m_pHitEntity || info.m_iHitType > TRACETYPE_WORLD)
            continue;
        const uint32_t prim = info.m_iPrimitive;
        info.m_iHitType = TRACETYPE_WORLD;
        // The fraction refers to the whole segment: 0.25 with length 400 gives distance 100.
        info.m_fDistance = info.m_fFraction * length;
        const QelVector_cl p = start + dir * info.m_fDistance;
        info.m_vTouchPoint = VVertex3f{p.x, p.y, p.z};
        info.m_vTouchPointCopy = info.m_vTouchPoint;
        info.m_bDetected = 1;
        if (prim && prim <= NumOfWorldPolys)
        {
            // A surface number of 0 or less means the primitive has none, which is reported as a
            // null pointer.
            info.m_pSurface = PrimSurface[prim] > 0 ? &WorldSurfaces[PrimSurface[prim]] : nullptr;
            if (!info.pCollisionMesh && PrimCollisionMesh[prim])
                info.pCollisionMesh = static_cast<const QelCollisionMesh_cl*>(PrimCollisionMesh[prim].Get());
        }
    }
    // Without a result or world storing, nearest mode was never switched on, so the plain answer
    // of the trace is enough.
    if (!recording)
        return answer ? 1 : 0;
    state.m_bNearestMode = false;
    const uint32_t prim = state.m_iNearestPrimitive;
    // A miss returns without touching the result, so the caller must go by the return value or
    // clear the record beforehand.
    if (prim == 0 || prim > NumOfWorldPolys)
        return 0;
    if (!result)
        return 1;
    const float distance = state.m_fNearestFraction * length;
    const QelVector_cl touch = start + dir * distance;
    QelPlane_cl plane = state.m_NearestPlane;
    uint8_t kind;
    if (PrimType[prim] < PRIMTYPE_FIRST_PATCH)
    {
        kind = GetPrimitiveTraceKind(prim);
        // A plain polygon has its plane in the world table, so that one is used; other kinds keep
        // the plane recorded during the trace.
        if (kind == TRACEHIT_WORLD_POLYGON)
            plane = PrimPlane[prim];
    }
    else
    {
        // For patches and heightfields only the normal is kept, and d is recomputed so that the
        // plane passes through the touch point: normal (0, 0, 1) and touch z 50 give d = -50.
        plane.d = -(plane.nx * touch.x + plane.ny * touch.y + plane.nz * touch.z);
        kind = PrimType[prim] < PRIMTYPE_FIRST_HEIGHTFIELD ? TRACEHIT_PATCH : TRACEHIT_HEIGHTFIELD;
    }
    result->m_bDetected = 1;
    result->m_iHitType = TRACETYPE_WORLD;
    result->m_iHitKind = kind;
    result->m_iPrimitive = prim;
    result->m_pSurface = PrimSurface[prim] > 0 ? &WorldSurfaces[PrimSurface[prim]] : nullptr;
    result->pCollisionMesh = PrimCollisionMesh[prim]
                                 ? static_cast<const QelCollisionMesh_cl*>(PrimCollisionMesh[prim].Get())
                                 : nullptr;
    result->m_HitPlane = plane;
    result->m_vTouchPoint = VVertex3f{touch.x, touch.y, touch.z};
    result->m_vTouchPointCopy = result->m_vTouchPoint;
    result->m_fDistance = distance;
    result->m_fFraction = state.m_fNearestFraction;
    return 1;
}

int TraceLineCore(const QelVector_cl& start, const QelVector_cl& dir, float length, uint32_t worldFlags,
                  uint32_t entityFlags, QelTraceLineInfo_t* result, int settings,
                  const QelBaseEntity_cl* ignore1, const QelBaseEntity_cl* ignore2)
{
    QelBoundingBox_cl segment;
    GetSegmentBounds(start, dir, length, segment);
    // If a plain yes or no is enough, an entity hit spares the world trace. With only world
    // storing active this shortcut is avoided, since the world must be traced even behind a
    // blocking entity. With entity storing, TraceLineAllEntities returns 0 here, so the world
    // trace still follows.
    if (!result && g_TraceLineState.m_iStoreFlags != QEL_TRACESTORE_WORLD)
    {
        if (TraceLineAllEntities(start, dir, length, entityFlags, nullptr, settings, ignore1, ignore2,
                                 &segment))
            return 1;
        return TraceLineWorld(start, dir, length, worldFlags, nullptr, settings);
    }
    QelTraceLineInfo_t entityHit;
    ClearTraceLineInfo(entityHit);
    const int entities = TraceLineAllEntities(start, dir, length, entityFlags, result ? &entityHit : nullptr,
                                              settings, ignore1, ignore2, &segment);
    const int world = TraceLineWorld(start, dir, length, worldFlags, result, settings);
    // The world trace has written straight into the result, so the entity hit replaces it only if
    // the world missed or is not nearer. At equal distances the entity wins.
    if (result && entities && (!world || entityHit.m_fDistance <= result->m_fDistance))
        *result = entityHit;
    return (entities || world) ? 1 : 0;
}

// Traces from the light towards the eye against entities only. It passes no result record, so
// nothing is added to the stored hits even when entity storing is on.
bool IsCoronaLineBlocked(const QelVector_cl& eye, const QelVector_cl& light)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    profiling.StartElementProfiling(3);
    QelVector_cl dir = eye - light;
    const float length = dir.GetLength();
    bool blocked = false;
    // If eye and light coincide nothing can lie between them, and normalising the direction would
    // divide by zero.
    if (length > 0.0f)
    {
        dir = dir * (1.0f / length);
        QelBoundingBox_cl segment;
        GetSegmentBounds(light, dir, length, segment);
        const unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
        TraceCaches_t& cache = g_TraceCaches;
        QelBaseEntity_cl* tested = nullptr;
        if (cache.iCoronaSlot && cache.iCoronaSlot < count)
        {
            QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(cache.iCoronaSlot);
            // A corona accuracy of 0 exempts an entity from blocking. The value is passed on as
            // the trace accuracy, so neither the entity's normal accuracy nor the force settings
            // play a part.
            if (entity && entity->GetCoreModel() == cache.pCoronaModel && entity->GetBlockCoronaAccuracy())
            {
                blocked = TraceLineEntity(light, dir, length, entity, entity->GetBlockCoronaAccuracy(),
                                          nullptr, 0, segment) != 0;
                tested = entity;
            }
        }
        // The loop is skipped altogether if the remembered entity still blocks, and otherwise ends
        // at the first blocker.
        for (unsigned int slot = 0; slot < count && !blocked; ++slot)
        {
            QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(slot);
            if (!entity || entity == tested || !entity->GetBlockCoronaAccuracy())
                continue;
            if (TraceLineEntity(light, dir, length, entity, entity->GetBlockCoronaAccuracy(), nullptr, 0,
                                segment))
            {
                cache.iCoronaSlot = slot;
                cache.pCoronaModel = entity->GetCoreModel();
                blocked = true;
            }
        }
    }
    // Every path reaches this point, which keeps the profiling start and stop paired; an early
    // return above would break that.
    profiling.StopElementProfiling(3);
    return blocked;
}
