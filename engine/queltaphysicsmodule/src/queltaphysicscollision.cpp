// Serves the frame's physics step: sweeps of a physics object's box through the world geometry
// near its path and against another physics object, reporting the first contact.
#include <queltaphysicsmodule/queltaphysicsmodule.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapiphysics.hpp>
#include <engine/qelapiquelta.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <cmath>

namespace
{
// Largest number of primitives one world sweep considers.
constexpr int kMaxRelevantPrimitives = 50000;
// Usage flags of the entity meshes the object sweeps test.
constexpr int kEntityMeshUsageFlags = 11;
// The key budget of a drawn triangle: (primitive << 15) + triangle.
constexpr int kDrawnKeyShift = 15;
// Entity meshes are drawn under this number plus the entity number.
constexpr int kEntityDrawBase = 1000000;
// Colour of the drawn hit triangles.
constexpr int kHitTriangleColour = 13158655;

// ---- The world geometry of a primitive, as the physics queries describe it.

// A world polygon: its vertex numbers, plane, integer box and flags (1 two-sided, 2 translucent).
struct PolygonDescriptor_t
{
    // Points into VertexRefs, just as the plane and box pointers point into their world tables.
    // The descriptor owns nothing and must not outlive those tables.
    const uint32_t* pVertexNumbers;
    int iVertexCount;
    const QelPlane_cl* pPlane;
    const BBox_t* pBox;
    uint16_t iFlags;
};

bool IsPrimitiveNumber(int primitive)
{
    // Numbers start at 1 and the count itself is valid, so 500 world polygons give 1 to 500.
    // Testing for 1 first keeps a negative number from turning into a large unsigned one.
    return primitive >= 1 && uint32_t(primitive) <= NumOfWorldPolys;
}

// 1 polygon, 2 triangle array (patches, heightfields, triangle lists), 0 invalid.
int GetPrimitiveColMeshType(int primitive)
{
    // This test has to come first, because the lines below use the number as a table index.
    if (!IsPrimitiveNumber(primitive))
        return 0;
    // Either condition is enough: a primitive counts as a polygon only if its type lies below the
    // patch types and its list is a fan.
    if (PrimType[primitive] >= PRIMTYPE_FIRST_PATCH || PrimListKind[primitive] != PRIMLIST_FAN)
        return 2;
    return 1;
}

bool GetPolygon(int primitive, PolygonDescriptor_t& out)
{
    if (GetPrimitiveColMeshType(primitive) != 1)
        return false;
    // The first entry is the vertex count and the vertex numbers follow. With entries 4, 10, 11,
    // 12, 13 the polygon has four vertices, starting at number 10.
    const uint32_t* refs = VertexRefs + PrimFirstVertexRef[primitive];
    out.iVertexCount = int(refs[0]);
    out.pVertexNumbers = refs + 1;
    out.pPlane = &PrimPlane[primitive];
    out.pBox = &PrimBox[primitive];
    out.iFlags = uint16_t((PrimCullMode[primitive] ? 1 : 0) | (PrimTranslucency[primitive] ? 2 : 0));
    return true;
}

bool GetTriangleArray(int primitive, QelColMeshTriArray_t& out)
{
    if (GetPrimitiveColMeshType(primitive) != 2)
        return false;
    int world = 0, entity = 0;
    // The call returns the flags for world and entities together; the world value picks the mesh
    // and the entity value is not used.
    Quelta::Physics.GetDefaultCollisionMeshUsageFlags(world, entity);
    QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(primitive, world);
    return mesh && mesh->GetCollisionMeshInfo(out) != 0;
}

bool Overlaps(const BBox_t& a, const BBox_t& b)
{
    // The comparisons include equality, so boxes that merely touch count as overlapping: a maximum
    // of 10 meets a minimum of 10.
    return a.m_iMinX <= b.m_iMaxX && a.m_iMaxX >= b.m_iMinX && a.m_iMinY <= b.m_iMaxY &&
           a.m_iMaxY >= b.m_iMinY && a.m_iMinZ <= b.m_iMaxZ && a.m_iMaxZ >= b.m_iMinZ;
}

const float* VertexAt(uint32_t number)
{
    // Callers read three consecutive floats from this address. It points into the vertex table, so
    // nothing is copied.
    return &VertexPos[number].x;
}

// Distance and contact position of a record from the contact time along the lengthened motion.
void FillDistance(QelCollisionInfo_t& info, const QueltaPhysicsObject_cl* object, const QelVector_cl& m,
                  float time)
{
    const float length = m.GetLength();
    // The motion was lengthened by one unit, so taking one unit off leaves the free distance up to
    // just before the contact. With length 10 and time 0.5 the distance is 4; with time 1 it is 9,
    // the full original motion.
    info.fDistance = length * time - 1.0f;
    info.vContact = object->GetOwner()->GetPosition();
    // A contact less than one unit ahead gives a zero or negative distance, and the contact
    // position then stays at the owner's position. The length test also prevents a division by
    // zero.
    if (info.fDistance > 0.0f && length > 0.0f)
        info.vContact += m * (info.fDistance / length);
}

void SetContactPlane(QelPlane_cl& plane, const QelVector_cl& normal, const QelVector_cl& point)
{
    // The order of the arguments changes here: callers pass the normal first, the plane wants the
    // point first.
    plane.SetFromPointAndNormal(point, normal);
}

int Truncate(float f)
{
    // The cast cuts towards zero, so 3.7 becomes 3 and -3.7 becomes -3, unlike rounding down.
    return int(f);
}
} // namespace

QelVector_cl QueltaPhysicsCollision_cl::Lengthen(const QelVector_cl& motion)
{
    const float length = motion.GetLength();
    // A motion without length has no direction to extend and would divide by zero, so it is
    // returned unchanged. Otherwise one unit is added along the direction: (3, 4, 0) has length 5
    // and becomes (3.6, 4.8, 0). FillDistance takes that unit off again.
    if (length <= 0.0f)
        return motion;
    return motion * ((length + 1.0f) / length);
}

void QueltaPhysicsCollision_cl::ResetDrawnTriangleKeys()
{
    // Zero marks a free slot for DrawHitTriangle. The array keeps its size, and triangles drawn
    // earlier can be drawn again after this call.
    for (unsigned int i = 0; i < m_DrawnKeys.GetSize(); ++i)
        m_DrawnKeys[i] = 0;
}

void QueltaPhysicsCollision_cl::DrawHitTriangle(int primitive, const QelPhysicsPrediction_t& tri)
{
    if (!m_iRenderCollisionMesh)
        return;
    const int key = (primitive << kDrawnKeyShift) + tri.iTriangle;
    unsigned int slot = m_DrawnKeys.GetSize();
    for (unsigned int i = 0; i < m_DrawnKeys.GetSize(); ++i)
    {
        // A key that is already stored means the triangle was drawn since the last reset, so its
        // lines are not repeated.
        if (m_DrawnKeys[i] == key)
            return;
        if (m_DrawnKeys[i] == 0 && slot == m_DrawnKeys.GetSize())
            slot = i;
    }
    m_DrawnKeys[slot] = key;
    const VColorRef colour = VColorRef::FromUInt(uint32_t(kHitTriangleColour));
    for (int k = 0; k < 3; ++k)
    {
        const float* a = tri.pVertex[k];
        // The modulo closes the outline: the edges run 0 to 1, 1 to 2 and 2 to 0.
        const float* b = tri.pVertex[(k + 1) % 3];
        Quelta::Game.DrawSingleLine(QelVector_cl(a[0], a[1], a[2]), QelVector_cl(b[0], b[1], b[2]), colour,
                                    1.1f);
    }
}

bool QueltaPhysicsCollision_cl::KeepEarlierHit(int primitive, const QelCollisionBBox_cl& box,
                                               const QelVector_cl& m, QelPhysicsPrediction_t& tri,
                                               QelPhysicsPrediction_t& best)
{
    // The caller must have filled in the triangle's vertices, plane and flags, and best must hold
    // a start time. The prediction adds the contact time, which is compared below.
    if (!PredictBoxTriangle(box, m, tri))
        return false;
    // Drawing comes before the time comparison, so triangles that are hit but lose to an earlier
    // one show up too.
    DrawHitTriangle(primitive, tri);
    // On equal times the triangle found first stays, which makes the result depend on the order of
    // the triangles.
    if (tri.fTime >= best.fTime)
        return false;
    best = tri;
    return true;
}

bool QueltaPhysicsCollision_cl::PredictBoxTriArrays(int primitive, const QelCollisionBBox_cl& box,
                                                    const QelVector_cl& m, QelPhysicsPrediction_t& best)
{
    ProfilingScope scope(kProfilePhysicsBoxTriArrays);
    QelColMeshTriArray_t array;
    if (!GetTriangleArray(primitive, array))
        return false;
    // The flags belong to the whole array here, so one transparent mark skips all its triangles at
    // once.
    if ((array.iMeshFlags & QEL_COLTRI_TRANSPARENT) && m_iIgnoreTransparentFaces)
        return false;
    bool hit = false;
    // A start value far beyond the sweep lets the first real contact win. The rest of best is
    // meaningful only if the function returns true.
    best.fTime = 1e9f;
    // The strides count bytes, hence the char pointers. With a stride of 36, triangle 2 would
    // start at byte 72.
    const char* vertices = reinterpret_cast<const char*>(array.pVertices);
    const char* planes = reinterpret_cast<const char*>(array.pPlanes);
    const char* boxes = reinterpret_cast<const char*>(array.pBoxes);
    for (int i = 0; i < array.iTriangleCount; ++i)
    {
        const BBox_t* triBox = reinterpret_cast<const BBox_t*>(boxes + size_t(i) * size_t(array.iBoxStride));
        // This cheap integer test spares most distant triangles the exact prediction. It relies on
        // m_RelevantBox, which CheckWorldCollision sets for the current sweep before it calls this
        // method.
        if (!Overlaps(*triBox, m_RelevantBox))
            continue;
        const float* v = reinterpret_cast<const float*>(vertices + size_t(i) * size_t(array.iTriangleStride));
        QelPhysicsPrediction_t tri;
        tri.pVertex[0] = v;
        // The three corners lie packed one after another, three floats each, so they begin at
        // floats 0, 3 and 6.
        tri.pVertex[1] = v + 3;
        tri.pVertex[2] = v + 6;
        tri.pPlane = reinterpret_cast<const QelPlane_cl*>(planes + size_t(i) * size_t(array.iPlaneStride));
        tri.iFlags = array.iMeshFlags;
        tri.iTriangle = i;
        tri.iMeshKind = 2;
        // The call must stand on the left of the operator. With the two sides swapped, the first
        // hit would stop all later triangles from being tested, and an earlier contact could be
        // missed.
        hit = KeepEarlierHit(primitive, box, m, tri, best) || hit;
    }
    return hit;
}

bool QueltaPhysicsCollision_cl::PredictBoxPolygons(int primitive, const QelCollisionBBox_cl& box,
                                                   const QelVector_cl& m, QelPhysicsPrediction_t& best)
{
    ProfilingScope scope(kProfilePhysicsBoxPolygons);
    PolygonDescriptor_t polygon;
    if (!GetPolygon(primitive, polygon))
        return false;
    if ((polygon.iFlags & QEL_COLTRI_TRANSPARENT) && m_iIgnoreTransparentFaces)
        return false;
    // One box covers the whole polygon, so a single test decides for all of its triangles.
    if (!Overlaps(*polygon.pBox, m_RelevantBox))
        return false;
    bool hit = false;
    best.fTime = 1e9f;
    // The polygon is split as a fan around its first vertex. Five vertices give the triangles
    // 0-1-2, 0-2-3 and 0-3-4; fewer than three give none. All of them share the polygon's plane
    // and flags.
    for (int i = 0; i + 2 < polygon.iVertexCount; ++i)
    {
        QelPhysicsPrediction_t tri;
        tri.pVertex[0] = VertexAt(polygon.pVertexNumbers[0]);
        tri.pVertex[1] = VertexAt(polygon.pVertexNumbers[i + 1]);
        tri.pVertex[2] = VertexAt(polygon.pVertexNumbers[i + 2]);
        tri.pPlane = polygon.pPlane;
        tri.iFlags = polygon.iFlags;
        tri.iTriangle = i;
        tri.iMeshKind = 1;
        hit = KeepEarlierHit(primitive, box, m, tri, best) || hit;
    }
    return hit;
}

int QueltaPhysicsCollision_cl::CheckWorldCollision(QueltaPhysicsObject_cl* object,
                                                   QelCollisionAccuracy_e accuracy,
                                                   const QelVector_cl& motion, QelCollisionInfo_t* info)
{
    ProfilingScope scope(kProfilePhysicsWorld);
    QelBoundingBox_cl worldBox;
    object->GetWorldCollisionBoundingBox(worldBox);
    QelCollisionBBox_cl box;
    QueltaPhysicsModule_cl::ConvertVBoxToPhysBox(object, worldBox, box, accuracy == QEL_COLACC_OBOX);

    // The search box is a cube built from the radius, so the orientation of the object does not
    // matter to it. A radius of 12.6 is cut to 12, and the extra unit makes the cube reach from
    // -13 to 13.
    const int r = Truncate(box.m_fRadius);
    const BBox_t local = {-r - 1, -r - 1, -r - 1, r + 1, r + 1, r + 1};
    const int centre[3] = {Truncate(box.m_vCenter.x), Truncate(box.m_vCenter.y), Truncate(box.m_vCenter.z)};
    const QelVector_cl target = box.m_vCenter + motion;
    const int end[3] = {Truncate(target.x), Truncate(target.y), Truncate(target.z)};
    for (int a = 0; a < 3; ++a)
    {
        m_RelevantBox.Min(a) = local.Min(a) + centre[a];
        m_RelevantBox.Max(a) = local.Max(a) + centre[a];
        const int step = Truncate(motion[a]);
        // The box grows only on the side the motion heads for. With a centre at 100, a reach of 13
        // and a motion of 7.8, it runs from 87 to 120; with -7.8 it runs from 80 to 113.
        if (motion[a] >= 0.0f)
            m_RelevantBox.Max(a) += step;
        else
            m_RelevantBox.Min(a) += step;
    }

    // The list is allocated on the first sweep and reused by later ones. It has one element more
    // than the limit because element 0 holds the count and the primitive numbers start at element
    // 1.
    if (m_RelevantPrimitives.GetSize() == 0)
        m_RelevantPrimitives.Resize(kMaxRelevantPrimitives + 1);
    int* list = m_RelevantPrimitives.GetDataPtr();
    {
        ProfilingScope query(kProfilePhysicsRelevantPrimitives);
        const int extent[6] = {local.m_iMinX, local.m_iMinY, local.m_iMinZ,
                               local.m_iMaxX, local.m_iMaxY, local.m_iMaxZ};
        // A missing list or a query that returns false is reported as no collision, and info is
        // left unchanged.
        if (!list || !GetRelevantPrimitivesForSweep(centre, end, list, extent, kMaxRelevantPrimitives,
                                                    uint8_t(m_iUseCollisionFlags ? 1 : 0)))
            return 0;
    }

    // The search above used the original motion; the exact predictions use the lengthened one, and
    // FillDistance must receive this same vector for its correction to be right.
    const QelVector_cl m = Lengthen(motion);
    QelPhysicsPrediction_t best;
    int bestPrimitive = 0;
    bool hit = false;
    for (int k = 1; k <= list[0]; ++k)
    {
        const int primitive = list[k];
        // With collision flags in use, a primitive takes part only if the lowest bit of its flags
        // is set.
        if (m_iUseCollisionFlags && !(PrimCollisionFlags[primitive] & 1))
            continue;
        QelPhysicsPrediction_t candidate;
        bool found = false;
        switch (GetPrimitiveColMeshType(primitive))
        {
        case 1: found = PredictBoxPolygons(primitive, box, m, candidate); break;
        case 2: found = PredictBoxTriArrays(primitive, box, m, candidate); break;
        default: break;
        }
        if (!found)
            continue;
        // Within one primitive the earliest contact wins, but between primitives IsBetterCandidate
        // decides, with the box centre as a further input. The first hit is taken without
        // comparison, because best holds nothing yet.
        if (!hit || IsBetterCandidate(candidate, best, box.m_vCenter))
        {
            best = candidate;
            bestPrimitive = primitive;
            hit = true;
        }
    }
    if (!hit)
        return 0;

    // The record is cleared and written only after a hit is certain, so the caller's info is
    // untouched when the result is 0.
    info->Clear();
    info->iHit = 1;
    info->iOwnShape = QEL_COLLISIONSHAPE_BOX;
    info->iOtherKind = QEL_COLLISIONOTHER_WORLD;
    FillDistance(*info, object, m, best.fTime);
    info->iIndex = bestPrimitive;
    // The surface plane is that of the struck triangle, while the contact plane is built from the
    // predicted normal and point. The two need not be the same.
    info->surfacePlane = *best.pPlane;
    SetContactPlane(info->contactPlane, best.vNormal, best.vPoint);
    info->vContactPoint = best.vPoint;
    info->iTriangleFlags = best.iFlags;
    info->iMeshKind = best.iMeshKind;
    info->iKey = QelCollisionKeyWorld(bestPrimitive, best.iTriangle);
    info->pOwnObject = object;
    info->pOtherObject = nullptr;
    return 1;
}

bool QueltaPhysicsCollision_cl::PredictBoxEntityPolygons(const QelCollisionBBox_cl& box,
                                                         QueltaPhysicsObject_cl* meshOwner,
                                                         const QelVector_cl& m, QelPhysicsPrediction_t& best)
{
    ProfilingScope scope(kProfilePhysicsBoxEntityPolygons);
    QelBaseEntity_cl* entity = meshOwner->GetEntity();
    if (!entity)
        return false;
    QelCollisionMeshEntity_cl* mesh = Quelta::Physics.GetCollisionMeshEntity(entity, kEntityMeshUsageFlags);
    if (!mesh)
        return false;
    // The mesh must be loaded before its planes, flags and triangles are requested below.
    mesh->EnsureLoaded();
    const QelPlane_cl* planes = mesh->GetTrianglePlanes(true);
    const uint8_t* flags = mesh->GetTriangleFlags(true);
    VASSERT_TEXT(flags && planes, "pFlags && pPlane");
    if (!flags || !planes)
        return false;
    const int count = mesh->GetTriangleCount();
    bool hit = false;
    best.fTime = 1.1f;
    for (int i = 0; i < count; ++i)
    {
        // Transparency is checked per triangle here, so one mesh can have solid and transparent
        // faces side by side. In the world arrays a single flag covers the whole mesh.
        if (m_iIgnoreTransparentFaces && (flags[i] & QEL_COLTRI_TRANSPARENT))
            continue;
        VTriangle triangle;
        mesh->GetCollisionMeshData().GetTriangle(i, triangle);
        VASSERT_TEXT(triangle.IsValid(), "triangle.IsValid()");
        if (!triangle.IsValid())
            continue;
        QelPhysicsPrediction_t tri;
        for (int k = 0; k < 3; ++k)
            tri.pVertex[k] = &triangle.m_pVertex[k]->x;
        tri.pPlane = &planes[i];
        tri.iFlags = flags[i];
        tri.iTriangle = i;
        tri.iMeshKind = 2;
        if (!PredictBoxTriangle(box, m, tri))
            continue;
        DrawHitTriangle(int(entity->GetNumber()) + kEntityDrawBase, tri);
        // Triangles compete through IsBetterCandidate, as the primitives do in the world sweep,
        // and not by time alone. Testing hit first keeps the start value of best out of the
        // comparison.
        if (!hit || IsBetterCandidate(tri, best, box.m_vCenter))
        {
            best = tri;
            hit = true;
        }
    }
    return hit;
}

int QueltaPhysicsCollision_cl::CheckEntityCollision(QueltaPhysicsObject_cl* object,
                                                    QelCollisionAccuracy_e accuracy,
                                                    const QelVector_cl& motion, QueltaPhysicsObject_cl* other,
                                                    QelCollisionAccuracy_e otherAccuracy,
                                                    QelCollisionInfo_t* info)
{
    ProfilingScope scope(kProfilePhysicsEntity);
    // Both OBOX and POLYGONS ask for the oriented box; the other accuracies use the axis-aligned
    // one.
    const QelCollisionBBox_cl* boxA =
        object->GetCachedObjectPhysicsBBox(accuracy == QEL_COLACC_OBOX || accuracy == QEL_COLACC_POLYGONS);
    VASSERT_TEXT(boxA, "pColBox[0]");
    const QelCollisionBBox_cl* boxB = other->GetCachedObjectPhysicsBBox(otherAccuracy == QEL_COLACC_OBOX ||
                                                                        otherAccuracy == QEL_COLACC_POLYGONS);
    VASSERT_TEXT(boxB, "pColBox[1]");
    if (!boxA || !boxB)
        return 0;

    // Polygons against polygons is not supported: the mover counts as a box.
    const bool refused = accuracy == QEL_COLACC_POLYGONS && otherAccuracy == QEL_COLACC_POLYGONS;
    if (refused)
        accuracy = QEL_COLACC_AABOX;

    const QelVector_cl m = Lengthen(motion);
    // A rough test on both boxes and the motion comes first, so pairs that cannot meet cost
    // little.
    if (!MayTouch(*boxA, *boxB, m))
        return 0;

    QelPhysicsPrediction_t boxHit;
    // The boxes must meet even when one side is tested by polygons. The box contact serves as a
    // filter in that case, and the triangle test below supplies the final time and point.
    if (!PredictBoxBox(*boxA, *boxB, m, boxHit))
        return 0;
    // The warning waits until the boxes have met, so pairs that never come near each other do not
    // fill the log.
    if (refused)
        Quelta::Error.Warning("Invalid polygon-polygon collision between entity #%d and #%d. Forcing "
                              "AABox<->Polygon collisions.",
                              object->GetEntity() ? int(object->GetEntity()->GetNumber()) : 0,
                              other->GetEntity() ? int(other->GetEntity()->GetNumber()) : 0);

    // The comparison depends on the order of the accuracy values: POLYGONS has to rank above OBOX.
    if (accuracy <= QEL_COLACC_OBOX && otherAccuracy <= QEL_COLACC_OBOX)
    {
        info->Clear();
        info->iHit = 1;
        info->iOwnShape = QEL_COLLISIONSHAPE_BOX;
        info->iOtherKind = QEL_COLLISIONOTHER_BOX;
        FillDistance(*info, object, m, boxHit.fTime);
        SetContactPlane(info->contactPlane, boxHit.vNormal, boxHit.vPoint);
        // No triangle is involved, so the contact plane doubles as the surface plane. It must be
        // copied after SetContactPlane has filled it.
        info->surfacePlane = info->contactPlane;
        info->vContactPoint = boxHit.vPoint;
        info->pOwnObject = object;
        info->pOtherObject = other;
        return 1;
    }

    QelPhysicsPrediction_t tri;
    if (otherAccuracy == QEL_COLACC_POLYGONS)
    {
        if (!PredictBoxEntityPolygons(*boxA, other, m, tri))
            return 0;
        info->Clear();
        info->iHit = 1;
        info->iOwnShape = QEL_COLLISIONSHAPE_BOX;
        info->iOtherKind = QEL_COLLISIONOTHER_POLYGONS;
        info->iKey = QelCollisionKeyObjectMesh(other->GetEntity() ? int(other->GetEntity()->GetNumber()) : 0,
                                               tri.iTriangle);
        info->iMeshKind = 1;
    }
    else
    {
        // The mover's own mesh is held still and the other object's box is swept the opposite way:
        // a mover going 10 units along x is tested as the other box going -10. The relative motion
        // is the same, so the contact time also holds for m below.
        if (!PredictBoxEntityPolygons(*boxB, object, -m, tri))
            return 0;
        info->Clear();
        info->iHit = 1;
        info->iOwnShape = QEL_COLLISIONSHAPE_POLYGONS;
        info->iOtherKind = QEL_COLLISIONOTHER_BOX;
        info->iKey = QelCollisionKeyObjectMesh(
            object->GetEntity() ? int(object->GetEntity()->GetNumber()) : 0, tri.iTriangle);
    }
    // These fields are common to both cases and have to follow the branches, since each branch
    // clears the record first.
    FillDistance(*info, object, m, tri.fTime);
    info->iIndex = tri.iTriangle;
    info->surfacePlane = *tri.pPlane;
    info->iTriangleFlags = tri.iFlags;
    SetContactPlane(info->contactPlane, tri.vNormal, tri.vPoint);
    info->vContactPoint = tri.vPoint;
    info->pOwnObject = object;
    info->pOtherObject = other;
    return 1;
}
