// Serves the frame's physics step: physics objects of the engine's module, their settings, boxes,
// ground and movement queries and archive form.
#include <queltaphysicsmodule/queltaphysicsmodule.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapiphysics.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vbboxoctree.hpp>
#include <kesto/vstring.hpp>

namespace
{
// Physics object archives from this loading version on carry the static value.
constexpr int kArchiveVersionStatic = 5;

// Null maps to 0, so the report texts below can be formatted for objects whose owner is not an
// entity.
int EntityNumber(const QelBaseEntity_cl* entity)
{
    return entity ? int(entity->GetNumber()) : 0;
}
} // namespace

// Stores the owner as given, but fills m_pEntity only when the owner reports the entity type. For
// other owners the box getters find no entity and fall back to a custom box or a zero box.
QueltaPhysicsObject_cl::QueltaPhysicsObject_cl(QueltaPhysicsModule_cl* module, QelObject3D_cl* owner)
    : m_pOwner(owner), m_pModule(module), m_spModule(module)
{
    // The type test must come before the static_cast, which does no runtime check of its own.
    if (owner && owner->GetType() == QEL_OBJECT3D_TYPE_ENTITY)
        m_pEntity = static_cast<QelBaseEntity_cl*>(owner);
}

QueltaPhysicsObject_cl::QueltaPhysicsObject_cl() = default;

QueltaPhysicsObject_cl::~QueltaPhysicsObject_cl()
{
    // SetStatic stored the owner's change counter in m_iStaticStamp, and a different value now
    // means the owner changed while it was static. With a stamp of 17 and a counter of 18 the
    // report is written; with 17 and 17 it is not. Without an owner there is nothing to compare.
    if (m_iStatic && m_pOwner && int64_t(m_pOwner->GetChangeCounter()) != m_iStaticStamp)
    {
        VString detail;
        detail.Format("Entity #%d (Key: '%s')", EntityNumber(m_pEntity),
                      m_pEntity ? m_pEntity->GetEntityKeySafe() : "");
        Quelta::Error.AddReportEntry(QEL_REPORTENTRY_ERROR, "Movement of static physics object detected",
                                     "The following entity has been moved after the physics object has been "
                                     "made static. Physics objects must not be moved anymore after the "
                                     "SetStatic function has been called",
                                     detail.AsChar());
    }
    m_Riders.Clear();
    m_NoCollisionObjects.Clear();
    m_NoCollisionClasses.Clear();
    delete m_pCustomWorldColBBox;
    delete m_pCustomObjectColBBox;
    // The module has to forget this object before the memory goes away. After DetachFromModule the
    // pointer is null and this step is skipped.
    if (m_pModule)
        m_pModule->RemovePhysicsObject(this);
    m_pModule = nullptr;
    m_spModule = nullptr;
}

// Cuts the link from the object's side only, without calling the module. The destructor then makes
// no RemovePhysicsObject call, so this suits a caller that has already dropped the object from its
// lists or is going away itself.
void QueltaPhysicsObject_cl::DetachFromModule()
{
    m_pModule = nullptr;
    m_spModule = nullptr;
}

// ---- Settings

void QueltaPhysicsObject_cl::SetCollision(QelCollisionAccuracy_e world, QelCollisionAccuracy_e object,
                                          QelCollisionRotBehaviour_e rotation)
{
    // Polygon accuracy is accepted for the object setting only. For the world setting it is
    // replaced with the oriented box after a warning, so GetCollision reports QEL_COLACC_OBOX and
    // not the value that was passed in.
    if (world == QEL_COLACC_POLYGONS)
    {
        Quelta::Error.Warning(
            "QueltaPhysicsObject_cl::SetCollision: worldColAccuracy of QEL_COLACC_POLYGONS is "
            "not a valid value, forcing to OBOX");
        world = QEL_COLACC_OBOX;
    }
    m_eWorldAccuracy = world;
    m_eObjectAccuracy = object;
    m_eRotBehaviour = rotation;
}

void QueltaPhysicsObject_cl::GetCollision(QelCollisionAccuracy_e& world, QelCollisionAccuracy_e& object,
                                          QelCollisionRotBehaviour_e& rotation) const
{
    world = m_eWorldAccuracy;
    object = m_eObjectAccuracy;
    rotation = m_eRotBehaviour;
}

void QueltaPhysicsObject_cl::SetStairRestrictions(float height, float wallLimit, int mask, float floorLimit)
{
    m_fStairHeight = height;
    m_fStairWallLimit = wallLimit;
    m_iStairMask = mask;
    m_fStairFloorLimit = floorLimit;
}

void QueltaPhysicsObject_cl::GetStairRestrictions(float& height, float& wallLimit, int& mask,
                                                  float& floorLimit) const
{
    height = m_fStairHeight;
    wallLimit = m_fStairWallLimit;
    mask = m_iStairMask;
    floorLimit = m_fStairFloorLimit;
}

void QueltaPhysicsObject_cl::SetFriction(float friction)
{
    // Clamps to the range 0 to 1: -0.2 is stored as 0 and 1.7 as 1.
    m_fFriction = friction < 0.0f ? 0.0f : friction > 1.0f ? 1.0f : friction;
}

// Replaces the walk velocity, while IncWalkVelocity adds to it. The moving flag is set even for a
// zero vector; Stop is the call that zeroes the velocities and clears the flag together.
void QueltaPhysicsObject_cl::SetWalkVelocity(const QelVector_cl& v)
{
    m_vWalkVelocity = v;
    m_iStatusFlags |= STATUS_MOVING;
}

void QueltaPhysicsObject_cl::SetCustomVelocity(const QelVector_cl& v)
{
    m_vCustomVelocity = v;
    m_iStatusFlags |= STATUS_MOVING;
}

void QueltaPhysicsObject_cl::IncWalkVelocity(const QelVector_cl& v)
{
    m_vWalkVelocity += v;
    m_iStatusFlags |= STATUS_MOVING;
}

void QueltaPhysicsObject_cl::IncCustomVelocity(const QelVector_cl& v)
{
    m_vCustomVelocity += v;
    m_iStatusFlags |= STATUS_MOVING;
}

// Zeroes the fall velocity and frame motion as well as the two velocities callers can set, so no
// earlier motion carries on. A pending rotation target and its flag are left alone;
// ResetRotationTarget clears those.
void QueltaPhysicsObject_cl::Stop()
{
    m_vWalkVelocity.SetZero();
    m_vCustomVelocity.SetZero();
    m_vFallVelocity.SetZero();
    m_vFrameMotion.SetZero();
    // The owner keeps motion and rotation deltas of its own, so clearing only the members here
    // would leave those in place.
    if (m_pOwner)
    {
        m_pOwner->ResetMotionDelta();
        m_pOwner->ResetRotationDelta();
    }
    m_iStatusFlags &= ~STATUS_MOVING;
}

// Adds to the current target, so several calls before the target is consumed sum up. The relative
// flag is not touched: after RotateToAngle(90, 0, 0), Rotate(10, 0, 0) gives the target (100, 0,
// 0), still marked absolute.
void QueltaPhysicsObject_cl::Rotate(float a0, float a1, float a2)
{
    m_vRotationTarget += QelVector_cl(a0, a1, a2);
    m_iStatusFlags |= STATUS_ROTATION_PENDING;
}

void QueltaPhysicsObject_cl::RotateToAngle(float a0, float a1, float a2)
{
    m_vRotationTarget.Set(a0, a1, a2);
    // 0 marks the target as an absolute angle. ResetRotationTarget sets it back to 1, after which
    // Rotate again builds a relative amount from zero.
    m_iRotationTargetRelative = 0;
    m_iStatusFlags |= STATUS_ROTATION_PENDING;
}

void QueltaPhysicsObject_cl::ResetRotationTarget()
{
    m_vRotationTarget.SetZero();
    m_iRotationTargetRelative = 1;
    m_iStatusFlags &= ~STATUS_ROTATION_PENDING;
}

// The arguments come as a minimum and maximum pair for each axis, but are stored as one minimum
// and one maximum vector. (-10, 10, -20, 20, -30, 30) gives the minimum (-10, -20, -30) and the
// maximum (10, 20, 30). GetMaxRotationAngles undoes the same interleaving, so both must change
// together.
void QueltaPhysicsObject_cl::SetMaxRotationAngles(float a1, float a2, float a3, float a4, float a5, float a6)
{
    m_vMinRotationAngles.Set(a1, a3, a5);
    m_vMaxRotationAngles.Set(a2, a4, a6);
}

void QueltaPhysicsObject_cl::GetMaxRotationAngles(float& a1, float& a2, float& a3, float& a4, float& a5,
                                                  float& a6) const
{
    a1 = m_vMinRotationAngles.x;
    a2 = m_vMaxRotationAngles.x;
    a3 = m_vMinRotationAngles.y;
    a4 = m_vMaxRotationAngles.y;
    a5 = m_vMinRotationAngles.z;
    a6 = m_vMaxRotationAngles.z;
}

namespace
{
// Takes the slot by reference so it can free, allocate or reuse the box. The content is copied, so
// the caller keeps ownership of its box and may pass a local one, as SerializeX does.
void SetCustomBox(QelBoundingBox_cl*& slot, const QelBoundingBox_cl* box, const char* assertion)
{
    // Null removes the custom box, and the getters then use the entity's box again.
    if (!box)
    {
        delete slot;
        slot = nullptr;
        return;
    }
    // An existing allocation is reused. The nothrow form returns null when memory runs out, which
    // is why the slot is tested again before the copy; in that case the object simply has no
    // custom box.
    if (!slot)
        slot = new (std::nothrow) QelBoundingBox_cl;
    VASSERT_TEXT(slot, assertion);
    if (slot)
        *slot = *box;
}
} // namespace

void QueltaPhysicsObject_cl::SetCustomWorldCollisionBoundingBox(const QelBoundingBox_cl* box)
{
    SetCustomBox(m_pCustomWorldColBBox, box, "m_pCustomWorldColBBox");
}

void QueltaPhysicsObject_cl::SetCustomObjectCollisionBoundingBox(const QelBoundingBox_cl* box)
{
    SetCustomBox(m_pCustomObjectColBBox, box, "m_pCustomObjectColBBox");
    // Both cached physics boxes are built from the object collision box, so a new or removed
    // custom box makes them stale. -1 takes the place of the counter they were built for. The
    // world box has no such cache here and needs no reset.
    m_iOrientedCacheStamp = m_iAxisAlignedCacheStamp = -1;
}

void QueltaPhysicsObject_cl::AddNoCollisionObject(QueltaPhysicsObject_cl* object)
{
    if (object)
        m_NoCollisionObjects.Push(object);
}

void QueltaPhysicsObject_cl::RemoveNoCollisionObject(QueltaPhysicsObject_cl* object)
{
    if (object)
        m_NoCollisionObjects.Remove(object);
}

int QueltaPhysicsObject_cl::IsNoCollisionObject(const QueltaPhysicsObject_cl* object) const
{
    // The const_cast is needed only because the list holds non-const pointers; the object is not
    // modified. Null gives 0.
    return object && m_NoCollisionObjects.Contains(const_cast<QueltaPhysicsObject_cl*>(object)) ? 1 : 0;
}

void QueltaPhysicsObject_cl::AddNoCollisionClass(int classId)
{
    m_NoCollisionClasses.Push(classId);
}

void QueltaPhysicsObject_cl::RemoveNoCollisionClass(int classId)
{
    m_NoCollisionClasses.Remove(classId);
}

int QueltaPhysicsObject_cl::IsNoCollisionClass(int classId) const
{
    return m_NoCollisionClasses.Contains(classId) ? 1 : 0;
}

void QueltaPhysicsObject_cl::Revive()
{
    m_iAtRest = 0;
    m_iRestCountdown = 4;
}

// Hands the object to the module's static list and records the owner's change counter, so that the
// destructor can detect later movement. Position the owner before this call. Nothing in this class
// turns the static state off again.
void QueltaPhysicsObject_cl::SetStatic()
{
    VASSERT_TEXT(g_pQueltaPhysicsModule != nullptr, "0 && (g_pQueltaPhysicsModule != 0)");
    if (!g_pQueltaPhysicsModule)
        return;
    if (m_iStatic)
    {
        VString detail;
        detail.Format("Entity #%d (Key: '%s')", EntityNumber(m_pEntity),
                      m_pEntity ? m_pEntity->GetEntityKeySafe() : "");
        Quelta::Error.AddReportEntry(QEL_REPORTENTRY_WARNING,
                                     "QueltaPhysicsObject_cl::Static called on static physics object",
                                     "For the following entity the Static function of the physics object has "
                                     "been called multiple times:",
                                     detail.AsChar());
        // Leaving here keeps the first stamp, so a repeated call cannot hide a movement made since
        // the first one.
        return;
    }
    g_pQueltaPhysicsModule->MoveObjectToStaticList(this);
    m_iStatic = 1;
    // -1 stands for no owner; the destructor tests for an owner before it compares stamps.
    m_iStaticStamp = m_pOwner ? int64_t(m_pOwner->GetChangeCounter()) : -1;
}

// ---- Boxes

void QueltaPhysicsObject_cl::GetWorldCollisionBoundingBox(QelBoundingBox_cl& box) const
{
    // A custom box wins over the entity's box. With no entity, or when the query fails, the result
    // is a box of zero size at the origin, so the caller's box is written on every path.
    if (m_pCustomWorldColBBox)
        box = *m_pCustomWorldColBBox;
    else if (!m_pEntity || !Quelta::Physics.GetEntityBoundingBox(m_pEntity, box))
        box = QelBoundingBox_cl(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
}

void QueltaPhysicsObject_cl::GetObjectCollisionBoundingBox(QelBoundingBox_cl& box) const
{
    if (m_pCustomObjectColBBox)
        box = *m_pCustomObjectColBBox;
    else if (!m_pEntity || !Quelta::Physics.GetEntityBoundingBox(m_pEntity, box))
        box = QelBoundingBox_cl(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
}

void QueltaPhysicsObject_cl::GetWorldPhysicsBBox(QelCollisionBBox_cl& box) const
{
    QelBoundingBox_cl local;
    GetWorldCollisionBoundingBox(local);
    // The last argument asks for an oriented box. The local box is in the object's own space and
    // ConvertVBoxToPhysBox also gets this object to place it.
    QueltaPhysicsModule_cl::ConvertVBoxToPhysBox(this, local, box, m_eWorldAccuracy == QEL_COLACC_OBOX);
}

void QueltaPhysicsObject_cl::GetObjectPhysicsBBox(QelCollisionBBox_cl& box) const
{
    QelBoundingBox_cl local;
    GetObjectCollisionBoundingBox(local);
    // Polygon accuracy uses the oriented box too, unlike the world version, where SetCollision
    // does not accept that setting.
    QueltaPhysicsModule_cl::ConvertVBoxToPhysBox(
        this, local, box, m_eObjectAccuracy == QEL_COLACC_OBOX || m_eObjectAccuracy == QEL_COLACC_POLYGONS);
}

// Rebuilds one of the two cached boxes and stamps it with the caller's counter. The oriented and
// axis-aligned boxes have separate stamps, so refreshing one does not make the other look current.
void QueltaPhysicsObject_cl::RefreshCachedObjectPhysicsBBox(bool oriented, int64_t counter)
{
    QelBoundingBox_cl local;
    GetObjectCollisionBoundingBox(local);
    QueltaPhysicsModule_cl::ConvertVBoxToPhysBox(
        this, local, oriented ? m_OrientedBoxCache : m_AxisAlignedBoxCache, oriented ? 1 : 0);
    (oriented ? m_iOrientedCacheStamp : m_iAxisAlignedCacheStamp) = counter;
}

// Computes the axis-aligned box that encloses the object's collision box at its present position.
// With accuracy QEL_COLACC_NONE it returns without writing, so the caller's box keeps its earlier
// content.
void QueltaPhysicsObject_cl::GetOctreeElementBox(VBBoxf& box) const
{
    if (m_eObjectAccuracy == QEL_COLACC_NONE)
        return;
    QelBoundingBox_cl local;
    GetObjectCollisionBoundingBox(local);
    const bool turn = m_eObjectAccuracy == QEL_COLACC_OBOX || m_eObjectAccuracy == QEL_COLACC_POLYGONS;
    QelMatrix3x3_cl rotation;
    QelVector_cl position;
    if (m_pOwner)
    {
        rotation = m_pOwner->GetRotationMatrix();
        position = m_pOwner->GetPosition();
    }
    QelVector_cl corners[8];
    for (int i = 0; i < 8; ++i)
    {
        // The three low bits of i choose maximum or minimum for x, y and z. For i = 5, binary 101,
        // the corner is maximum x, minimum y, maximum z.
        QelVector_cl corner((i & 1) ? local.m_vMax.x : local.m_vMin.x,
                            (i & 2) ? local.m_vMax.y : local.m_vMin.y,
                            (i & 4) ? local.m_vMax.z : local.m_vMin.z);
        // Rotation comes before the position is added, so the box turns about the object's origin
        // and not the world's. For axis-aligned accuracy the rotation is left out and the box is
        // only shifted.
        if (turn)
            corner.MultiplyByMatrix(rotation);
        corners[i] = corner + position;
    }
    // Earlier content must go first, since AddPoint only widens the box.
    box.Reset();
    for (const QelVector_cl& corner : corners)
        box.AddPoint(corner.x, corner.y, corner.z);
    for (const QelVector_cl& corner : corners)
        VASSERT_TEXT(box.PointInBox(corner.x, corner.y, corner.z) == 1,
                     "octreebBox.PointInBox(tempVertex) == 1");
}

void QueltaPhysicsObject_cl::DrawPhysicsBBox(const QelCollisionBBox_cl& box, VColorRef colour,
                                             float width) const
{
    QelVector_cl corners[8];
    for (int i = 0; i < 8; ++i)
    {
        const float sx = (i & 1) ? 1.0f : -1.0f, sy = (i & 2) ? 1.0f : -1.0f, sz = (i & 4) ? 1.0f : -1.0f;
        // Extents are half sizes: each corner lies one extent from the centre along each axis,
        // with the sign taken from its bit in i.
        corners[i] = box.m_vCenter + box.m_vAxis[0] * (sx * box.m_fExtent[0]) +
                     box.m_vAxis[1] * (sy * box.m_fExtent[1]) + box.m_vAxis[2] * (sz * box.m_fExtent[2]);
    }
    // Two faces of four corners (z below, z above) and the four edges between them.
    static constexpr int kRing[4] = {0, 1, 3, 2};
    // The ring order 0, 1, 3, 2 changes one bit per step, so each line follows an edge; plain
    // counting would draw the diagonal from 1 to 2. Adding 4 sets the z bit and selects the upper
    // face, and the modulo closes the ring from 2 back to 0.
    for (int face = 0; face < 2; ++face)
        for (int k = 0; k < 4; ++k)
            Quelta::Game.DrawSingleLine(corners[kRing[k] + 4 * face], corners[kRing[(k + 1) % 4] + 4 * face],
                                        colour, width);
    for (int k = 0; k < 4; ++k)
        Quelta::Game.DrawSingleLine(corners[kRing[k]], corners[kRing[k] + 4], colour, width);
}

void QueltaPhysicsObject_cl::DrawWorldPhysicsBBox(VColorRef colour, float width) const
{
    QelCollisionBBox_cl box;
    GetWorldPhysicsBBox(box);
    DrawPhysicsBBox(box, colour, width);
}

void QueltaPhysicsObject_cl::DrawObjectPhysicsBBox(VColorRef colour, float width) const
{
    QelCollisionBBox_cl box;
    GetObjectPhysicsBBox(box);
    DrawPhysicsBBox(box, colour, width);
}

void QueltaPhysicsObject_cl::DrawWorldPhysicsBBox(int red, int green, int blue, float width) const
{
    // Packs red into the lowest byte, then green, then blue: (255, 128, 0) gives 255 + 32768 =
    // 33023. Each channel must be within 0 to 255, or it spills into the next one.
    DrawWorldPhysicsBBox(VColorRef::FromUInt(uint32_t(red + green * 256 + blue * 65536)), width);
}

void QueltaPhysicsObject_cl::DrawObjectPhysicsBBox(int red, int green, int blue, float width) const
{
    DrawObjectPhysicsBBox(VColorRef::FromUInt(uint32_t(red + green * 256 + blue * 65536)), width);
}

// ---- Queries

int QueltaPhysicsObject_cl::SweepDown(float distance, QelCollisionInfo_t& info)
{
    // Cleared before the module test, so callers get an empty record, not uninitialised data, when
    // there is no module.
    info.Clear();
    if (!g_pQueltaPhysicsModule)
        return 0;
    // Down is negative z. The distance is passed both as the motion and as its length, so the two
    // must agree.
    return g_pQueltaPhysicsModule->GetMovementInstance().CollideObject_All(
        this, QelVector_cl(0.0f, 0.0f, -distance), distance, &info, 0);
}

int QueltaPhysicsObject_cl::CheckBottom()
{
    QelCollisionInfo_t info;
    // Sweeps a full unit but accepts only a near hit: ground at 0.3 gives 1, ground at 0.7 gives
    // 0. The overload with a distance returns the sweep's result without this second limit.
    return SweepDown(1.0f, info) && info.fDistance <= 0.4f ? 1 : 0;
}

int QueltaPhysicsObject_cl::CheckBottom(float distance)
{
    QelCollisionInfo_t info;
    return SweepDown(distance, info);
}

int QueltaPhysicsObject_cl::DropToFloor()
{
    QelCollisionInfo_t info;
    const int hit = SweepDown(256.0f, info);
    // A hit with a negative distance leaves the owner where it is, yet the hit is still returned.
    // Ground more than 256 units below is not found.
    if (hit && info.fDistance >= 0.0f && m_pOwner)
        m_pOwner->IncPosition(QelVector_cl(0.0f, 0.0f, -info.fDistance));
    return hit;
}

const QueltaPhysicsObject_cl::GroundPlaneInfo_t*
QueltaPhysicsObject_cl::DetermineNewGroundPlane(float distance)
{
    QelCollisionInfo_t info;
    // Reset before the sweep, so a miss returns a default record and not the previous ground. The
    // returned pointer refers to this member and is overwritten by the next call.
    m_GroundPlane = GroundPlaneInfo_t();
    if (SweepDown(distance, info))
    {
        m_GroundPlane.iFound = 1;
        m_GroundPlane.iKind = info.iOtherKind;
        m_GroundPlane.plane = info.surfacePlane;
        m_GroundPlane.iPrimitive = info.iIndex;
        m_GroundPlane.pObject = static_cast<QueltaPhysicsObject_cl*>(info.pOtherObject);
    }
    return &m_GroundPlane;
}

// Returns 1 when the way is free and 0 when something is hit, the reverse of the sweep's own
// result. Without a module the move counts as free. The owner is not moved here.
int QueltaPhysicsObject_cl::CheckMove(const QelVector_cl& motion, QelCollisionInfo_t* info)
{
    QelCollisionInfo_t record;
    record.Clear();
    int hit = 0;
    if (g_pQueltaPhysicsModule)
        hit = g_pQueltaPhysicsModule->GetMovementInstance().CollideObject_All(this, motion,
                                                                              motion.GetLength(), &record, 0);
    // The caller's record is optional, so the query fills a local one that is copied out only on
    // request.
    if (info)
        *info = record;
    return hit ? 0 : 1;
}

// ---- Archive

void QueltaPhysicsObject_cl::SerializeX(VArchive& archive)
{
    // Both directions live in this method, and the reads below must follow the order and types of
    // these writes exactly. Any new field needs a version test on the loading side, as the static
    // value has.
    if (!archive.IsLoading())
    {
        archive << m_vWalkVelocity << m_vCustomVelocity << m_vFallVelocity << m_vFrameMotion;
        archive << m_iAtRest << m_iRestCountdown << m_vLastPosition << m_vRestDirection;
        archive << m_fFriction << m_iPhysFlags << m_iStatusFlags << m_iParentFailures;
        archive << int(m_eWorldAccuracy) << int(m_eObjectAccuracy) << int(m_eRotBehaviour);
        archive << m_vEventAreaGravity << m_vEventAreaForce << m_iEventAreaGravityDefined;
        archive << m_vMaxRotationAngles << m_vMinRotationAngles << m_iRotationTargetRelative
                << m_vRotationTarget;
        // A bit mask tells the reader which boxes follow: 2 for the world box, 1 for the object
        // box. With 3 both are present, world box first.
        archive << int((m_pCustomWorldColBBox ? 2 : 0) + (m_pCustomObjectColBBox ? 1 : 0));
        if (m_pCustomWorldColBBox)
            archive << *m_pCustomWorldColBBox;
        if (m_pCustomObjectColBBox)
            archive << *m_pCustomObjectColBBox;
        archive << m_NoCollisionClasses.GetCount();
        for (int i = 0; i < m_NoCollisionClasses.GetCount(); ++i)
        {
            // Classes are stored by name and looked up again on loading, so the archive does not
            // depend on the numeric ids staying the same.
            const char* name = Quelta::Game.GetClassNameFromID(m_NoCollisionClasses[i]);
            archive << (name ? name : "");
        }
        archive << m_iStatic;
        return;
    }

    int world = 0, object = 0, rotation = 0, mask = 0, classes = 0;
    archive >> m_vWalkVelocity >> m_vCustomVelocity >> m_vFallVelocity >> m_vFrameMotion;
    archive >> m_iAtRest >> m_iRestCountdown >> m_vLastPosition >> m_vRestDirection;
    archive >> m_fFriction >> m_iPhysFlags >> m_iStatusFlags >> m_iParentFailures;
    archive >> world >> object >> rotation;
    m_eWorldAccuracy = QelCollisionAccuracy_e(world);
    m_eObjectAccuracy = QelCollisionAccuracy_e(object);
    m_eRotBehaviour = QelCollisionRotBehaviour_e(rotation);
    archive >> m_vEventAreaGravity >> m_vEventAreaForce >> m_iEventAreaGravityDefined;
    archive >> m_vMaxRotationAngles >> m_vMinRotationAngles >> m_iRotationTargetRelative >> m_vRotationTarget;
    archive >> mask;
    if (mask & 2)
    {
        QelBoundingBox_cl box;
        archive >> box;
        SetCustomWorldCollisionBoundingBox(&box);
    }
    if (mask & 1)
    {
        QelBoundingBox_cl box;
        archive >> box;
        SetCustomObjectCollisionBoundingBox(&box);
    }
    archive >> classes;
    // The failure test ends the loop early when the stream breaks, whatever count was read.
    for (int i = 0; i < classes && !archive.HasFailed(); ++i)
    {
        VString name;
        archive >> name;
        const int id = Quelta::Game.GetClassID(name.AsChar());
        VASSERT_TEXT(id != 0, "Quelta::Game.GetClassID( sClassFullName.AsChar() ) != 0");
        if (id != 0)
            AddNoCollisionClass(id);
    }
    // Done even when no custom box was loaded, since the cached boxes may describe the state
    // before loading.
    m_iOrientedCacheStamp = m_iAxisAlignedCacheStamp = -1;
    // Archives of an older version hold no static value, and reading one would consume bytes that
    // belong to the next item.
    if (archive.GetLoadingVersion() >= kArchiveVersionStatic)
    {
        int isStatic = 0;
        archive >> isStatic;
        // Goes through SetStatic instead of setting the member, so the object also enters the
        // module's static list. The stamp is not archived; it is taken afresh from the owner's
        // counter at this moment.
        if (isStatic)
            SetStatic();
    }
}

VArchive& operator<<(VArchive& archive, QueltaPhysicsObject_cl& object)
{
    object.SerializeX(archive);
    return archive;
}

// A null pointer writes nothing, not even a marker. The reading side must pass null at the same
// place, or all later reads are shifted.
VArchive& operator<<(VArchive& archive, QueltaPhysicsObject_cl* object)
{
    if (object)
        object->SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QueltaPhysicsObject_cl& object)
{
    object.SerializeX(archive);
    return archive;
}

// Loads into an object that already exists and creates none; for null the stream is not advanced.
VArchive& operator>>(VArchive& archive, QueltaPhysicsObject_cl* object)
{
    if (object)
        object->SerializeX(archive);
    return archive;
}
