// Serves the frame's physics step: what happens at a contact. Collision messages to game code,
// collide-and-slide with creases and walkable slopes, bounces, stops, stair climbing, and the
// movements of other objects: pushing chains of objects and carrying riders.
#include <queltaphysicsmodule/queltaphysicsmodule.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreprofiling.hpp>

#include <cmath>

namespace
{
using Obj = QueltaPhysicsObject_cl;

// Shortest step of a pushed object.
constexpr float kMinPushStep = 0.1f;
// What GetNearestPosEvent answers when no positional event is reached.
constexpr float kNoPosEvent = -99.0f;

QelVector_cl NormalOf(const QelPlane_cl& plane)
{
    return QelVector_cl(plane.nx, plane.ny, plane.nz);
}

// A zero vector has no direction and stays zero whatever length is asked for.
QelVector_cl ScaledTo(const QelVector_cl& v, float length)
{
    QelVector_cl out = v;
    const float current = out.GetLength();
    if (current > 0.0f)
        out *= length / current;
    return out;
}

// v without its component along the contact normal of the record.
QelVector_cl SlideOneSurface(const QelVector_cl& v, const QelCollisionInfo_t& info)
{
    const QelVector_cl n = NormalOf(info.contactPlane);
    const float nn = n.Dot(n);
    // A zero normal gives no direction to remove, and this check also keeps the division below
    // valid.
    if (nn <= 0.0f)
        return v;
    // Dividing by nn makes this right for normals of any length: v = (3, 0, -4) and n = (0, 0, 2)
    // give v.n = -8 and nn = 4, hence (3, 0, 0).
    return v - n * (v.Dot(n) / nn);
}

// v moved into the contact plane vertically: its horizontal part stays.
QelVector_cl FakeProjection(const QelVector_cl& v, const QelCollisionInfo_t& info)
{
    const QelVector_cl n = NormalOf(info.contactPlane);
    QelVector_cl out = v;
    // Solves the plane equation for z alone. For n = (-0.6, 0, 0.8) and v = (8, 0, 0), n.v is -4.8
    // and z becomes 6, so the full horizontal speed is kept while climbing. A vertical plane has
    // no such solution and leaves v as it is.
    if (n.z != 0.0f)
        out.z = v.z - n.Dot(v) / n.z;
    if (std::fabs(out.z) < 0.0001f)
        out.z = 0.0f;
    return out;
}

// Distances of each of the last two contacts' points to the other's surface plane.
void CreaseDistances(const QelPhysicsContactStack_t& s, float& dA, float& dB)
{
    // Needs at least two recorded contacts, or the index a would be negative; the callers check
    // iCount first.
    const int a = s.iCount - 2, b = s.iCount - 1;
    dA = s.surfacePlane[b].GetDistance(s.contactPoint[a]);
    dB = s.surfacePlane[a].GetDistance(s.contactPoint[b]);
}

// 2 when the last two surfaces face each other, 1 when they form a crease, else 0.
int CreaseTest(const QelPhysicsContactStack_t& s)
{
    const int a = s.iCount - 2, b = s.iCount - 1;
    // The facing case is decided on the normals alone, before the contact points are looked at.
    // SlideTwoSurfaces splits its cases at the same -0.01.
    if (NormalOf(s.surfacePlane[a]).Dot(NormalOf(s.surfacePlane[b])) < -0.01f)
        return 2;
    float dA, dB;
    CreaseDistances(s, dA, dB);
    return (dA <= -1e-5f && dB <= -1e-5f) ? 1 : 0;
}

// Slides v along the last two contacts together. Surfaces that form a crease are replaced by one
// plane with the averaged normal; facing surfaces leave only the motion along the line where both
// contact planes cross. If neither applies, the newest contact alone decides.
QelVector_cl SlideTwoSurfaces(const QelVector_cl& v, const QelPhysicsContactStack_t& s,
                              const QelCollisionInfo_t& info)
{
    if (s.iCount > 1)
    {
        const int a = s.iCount - 2, b = s.iCount - 1;
        const QelVector_cl nA = NormalOf(s.surfacePlane[a]), nB = NormalOf(s.surfacePlane[b]);
        if (nA.Dot(nB) >= -0.01f)
        {
            float dA, dB;
            CreaseDistances(s, dA, dB);
            if (dA <= -1e-5f && dB <= -1e-5f)
            {
                QelVector_cl n = nA + nB;
                n.Normalize();
                return v - n * v.Dot(n);
            }
        }
        else
        {
            const QelVector_cl c1 = NormalOf(s.contactPlane[a]), c2 = NormalOf(s.contactPlane[b]);
            // Looks for the multiples of c1 and c2 that, added to v, make it perpendicular to
            // both, which is a system of two equations.
            const float pa = v.Dot(c1), pb = c1.Dot(c1), e = c1.Dot(c2), d = v.Dot(c2), f = c2.Dot(c2);
            const float det = pb * f - e * e;
            // A determinant near 0 means the normals are parallel and there is no single crossing
            // line, so the one-surface slide takes over.
            if (det > 1e-5f)
            {
                const float sc = -(pa * f - d * e) / det;
                const float tc = -(pb * d - e * pa) / det;
                // For c1 = (1, 0, 0), c2 = (-0.6, 0.8, 0) and v = (-1, -1, 5), det is 0.64, sc
                // 1.75 and tc 1.25, which leaves (0, 0, 5).
                return v + c1 * sc + c2 * tc;
            }
        }
    }
    return SlideOneSurface(v, info);
}

bool HasFlag(const Obj* object, int flag)
{
    // Null answers false for every flag, so a negated test such as "not NOT_PUSHABLE" holds for a
    // missing object.
    return object && (object->m_iPhysFlags & flag) != 0;
}
} // namespace

// ---- Messages

int QueltaPhysicsContactResolution_cl::SendCollisionMessages(Obj* object, QelCollisionInfo_t& info)
{
    ProfilingScope scope(kProfilePhysicsMessages);
    (void)object;
    auto* own = static_cast<Obj*>(info.pOwnObject);
    // Without an entity on the moving object neither message goes out, and the response already in
    // the record is returned.
    if (own && own->GetEntity())
    {
        QelBaseEntity_cl* entity = own->GetEntity();
        entity->SendMsg(entity, QEL_MSG_PHYSICS_COLLISION, reinterpret_cast<intptr_t>(&info),
                        intptr_t(sizeof(info)));
        auto* other = static_cast<Obj*>(info.pOtherObject);
        if (other && other->GetEntity() && HasFlag(other, Obj::PHYSFLAG_NOTIFY_COLLISION))
            entity->SendMsg(other->GetEntity(), QEL_MSG_PHYSICS_COLLISION_OTHER,
                            reinterpret_cast<intptr_t>(&info), intptr_t(sizeof(info)));
    }
    // Read after both messages: the handlers get the address of the record, so a response written
    // there is the one that gets used.
    return info.iResponse;
}

void QueltaPhysicsContactResolution_cl::SendTriggerMessage(QelCollisionInfo_t& info)
{
    ProfilingScope scope(kProfilePhysicsMessages);
    auto* own = static_cast<Obj*>(info.pOwnObject);
    auto* other = static_cast<Obj*>(info.pOtherObject);
    if (own && other && HasFlag(other, Obj::PHYSFLAG_TRIGGER) && other->GetEntity())
    {
        // A mover without an entity cannot send, so the trigger's own entity then acts as sender.
        QelBaseEntity_cl* sender = own->GetEntity() ? own->GetEntity() : other->GetEntity();
        sender->SendMsg(other->GetEntity(), QEL_MSG_PHYSICS_TRIGGER, reinterpret_cast<intptr_t>(&info),
                        intptr_t(sizeof(info)));
    }
}

// ---- Resolution

void QueltaPhysicsContactResolution_cl::RecordContact(Obj* object, const QelCollisionInfo_t& info,
                                                      QelPhysicsContactStack_t& stack)
{
    // Contacts a unit or more away are left out, and so is anything beyond the capacity of the
    // stack.
    if (info.fDistance >= 1.0f || stack.iCount >= QelPhysicsContactStack_t::MAX_CONTACTS)
        return;
    const int n = stack.iCount;
    stack.contactPlane[n] = info.contactPlane;
    stack.surfacePlane[n] = info.surfacePlane;
    stack.contactPoint[n] = info.vContactPoint;
    stack.key[n] = info.iKey;
    // The order walk, custom, fall, frame motion is relied on by ResolveWithContactStack when it
    // restores a snapshot. The values are those from before this contact changes them.
    stack.snapshot[n][0] = object->m_vWalkVelocity;
    stack.snapshot[n][1] = object->m_vCustomVelocity;
    stack.snapshot[n][2] = object->m_vFallVelocity;
    stack.snapshot[n][3] = object->m_vFrameMotion;
    stack.iCount = n + 1;
    if (n == 0 || stack.key[n - 1] != info.iKey)
    {
        // The touched-key list forgets this surface: touching it again is not a repeat.
        while (stack.touchedKeys.Remove(info.iKey))
        {
        }
    }
}

// Brings the object up to the contact, takes that part off the frame motion and offers the rest to
// the stair climb. True means the climb has used up the motion and the caller has nothing left to
// resolve.
bool QueltaPhysicsContactResolution_cl::MoveToContactOrClimb(Obj* object, QelCollisionInfo_t& info)
{
    if (info.fDistance >= 0.0f)
    {
        const QelVector_cl step = ScaledTo(object->m_vFrameMotion, info.fDistance);
        if (step.IsNonZero() && object->m_vFrameMotion.IsNonZero())
        {
            // MovementStep returns 0 when an event maker has handled the step itself, so adding
            // the step here would move the object twice. The frame motion shrinks in both cases.
            if (MovementStep(object, step))
                object->GetOwner()->IncPosition(step);
            object->m_vFrameMotion -= step;
        }
    }
    return TryClimbStairs(object, object->m_vFrameMotion, info, 0, nullptr) != 0;
}

// Handles a contact in a fixed order: messages, move up to the contact, stairs, pushing, and only
// then the response. Climbing and pushing each end the handling, so a response chosen by a handler
// has no effect in those cases. A response with no branch here leaves the velocities and the
// remaining motion alone.
void QueltaPhysicsContactResolution_cl::ResolveWithContactStack(Obj* object, QelCollisionInfo_t& info,
                                                                QelPhysicsContactStack_t& stack, float dt)
{
    // A penetration of less than 0.01 is treated as exact touching, and the messages already
    // report it as 0.
    if (info.fDistance > -0.01f && info.fDistance < 0.0f)
        info.fDistance = 0.0f;
    const int response = SendCollisionMessages(object, info);
    if (MoveToContactOrClimb(object, info))
        return;
    if (HasFlag(object, Obj::PHYSFLAG_PUSHES))
    {
        auto* other = static_cast<Obj*>(info.pOtherObject);
        if (info.iOtherKind == QEL_COLLISIONOTHER_POLYGONS && !HasFlag(other, Obj::PHYSFLAG_NOT_PUSHABLE))
        {
            // The push shortens the vector it is given, so it gets a copy.
            QelVector_cl motion = object->m_vFrameMotion;
            DoPushMovement(object, motion, motion.GetLength(), info);
        }
        else
            object->m_vFrameMotion.SetZero();
        return;
    }
    if (response == QEL_COLRESPONSE_DEFAULT || response == QEL_COLRESPONSE_SLIDE)
    {
        // Has to come before the velocities are changed below, because the snapshot must hold the
        // incoming values.
        RecordContact(object, info, stack);
        const int status = object->m_iStatusFlags;
        const QelVector_cl contactNormal = NormalOf(info.contactPlane);
        // On a slope that is level enough to walk on, a stair climber is moved vertically into the
        // plane and so keeps its horizontal speed. Steeper surfaces go to the real slide, which
        // takes speed away.
        if (HasFlag(object, Obj::PHYSFLAG_CLIMBSTAIRS) && std::fabs(contactNormal.z) > 0.1f &&
            info.surfacePlane.nz >= m_pModule->GetFakeProjectionThreshold())
        {
            // The status flags choose which velocities follow the surface; the frame motion does
            // so regardless.
            if (status & Obj::STATUS_SLIDE_CUSTOM)
                object->m_vCustomVelocity = FakeProjection(object->m_vCustomVelocity, info);
            if (status & Obj::STATUS_SLIDE_FALL)
                object->m_vFallVelocity = FakeProjection(object->m_vFallVelocity, info);
            if (status & Obj::STATUS_SLIDE_WALK)
                object->m_vWalkVelocity = FakeProjection(object->m_vWalkVelocity, info);
            object->m_vFrameMotion = FakeProjection(object->m_vFrameMotion, info);
        }
        else
        {
            // Walking must not turn into upward speed on a surface that is too steep to walk on.
            if (object->m_vWalkVelocity.z > 0.0f)
                object->m_vWalkVelocity.z = 0.0f;
            if (stack.iCount > 1)
            {
                const int crease = CreaseTest(stack);
                // Goes back to the values from before the previous contact was slid, so that both
                // surfaces act on the same incoming motion. Sliding the already changed values
                // could steer the object back into the first surface.
                if (crease == 1 || crease == 2)
                {
                    const int previous = stack.iCount - 2;
                    object->m_vWalkVelocity = stack.snapshot[previous][0];
                    object->m_vCustomVelocity = stack.snapshot[previous][1];
                    object->m_vFallVelocity = stack.snapshot[previous][2];
                    object->m_vFrameMotion = stack.snapshot[previous][3];
                }
            }
            if (status & Obj::STATUS_SLIDE_CUSTOM)
                object->m_vCustomVelocity = SlideTwoSurfaces(object->m_vCustomVelocity, stack, info);
            if (status & Obj::STATUS_SLIDE_FALL)
                object->m_vFallVelocity = SlideTwoSurfaces(object->m_vFallVelocity, stack, info);
            if (status & Obj::STATUS_SLIDE_WALK)
                object->m_vWalkVelocity = SlideTwoSurfaces(object->m_vWalkVelocity, stack, info);
            object->m_vFrameMotion = SlideTwoSurfaces(object->m_vFrameMotion, stack, info);
        }
        // A remaining motion slower than the threshold speed is ended completely, velocities
        // included. With a threshold of 5 and dt = 0.02, anything shorter than 0.1 stops.
        if (dt * m_pModule->GetSlideThreshold() > object->m_vFrameMotion.GetLength())
        {
            object->m_vFrameMotion.SetZero();
            object->m_vCustomVelocity.SetZero();
            object->m_vFallVelocity.SetZero();
            object->m_vWalkVelocity.SetZero();
        }
    }
    else if (response == QEL_COLRESPONSE_BOUNCE)
    {
        const QelVector_cl n = NormalOf(info.contactPlane);
        // Mirrors each vector at the plane, which holds for a normal of unit length: (2, 0, -3) on
        // n = (0, 0, 1) becomes (2, 0, 3).
        for (QelVector_cl* v : {&object->m_vCustomVelocity, &object->m_vFallVelocity,
                                &object->m_vWalkVelocity, &object->m_vFrameMotion})
            *v = *v - n * (2.0f * v->Dot(n));
    }
    else if (response == QEL_COLRESPONSE_STOP)
        object->Stop();
}

// The variant without a contact stack: slides use this one contact only, and the default response
// stops the object, where ResolveWithContactStack would slide it. Pushing is not limited to one
// kind of other object.
void QueltaPhysicsContactResolution_cl::ResolveBoxContact(Obj* object, QelCollisionInfo_t& info)
{
    const int response = SendCollisionMessages(object, info);
    if (MoveToContactOrClimb(object, info))
        return;
    if (HasFlag(object, Obj::PHYSFLAG_PUSHES))
    {
        auto* other = static_cast<Obj*>(info.pOtherObject);
        if (!HasFlag(other, Obj::PHYSFLAG_NOT_PUSHABLE))
        {
            QelVector_cl motion = object->m_vFrameMotion;
            DoPushMovement(object, motion, motion.GetLength(), info);
        }
        else
            object->m_vFrameMotion.SetZero();
        return;
    }
    switch (response)
    {
    case QEL_COLRESPONSE_DEFAULT:
    case QEL_COLRESPONSE_STOP: object->Stop(); break;
    case QEL_COLRESPONSE_BOUNCE:
        // Turns straight back the way it came, without using the contact normal.
        object->m_vWalkVelocity = -object->m_vWalkVelocity;
        object->m_vCustomVelocity = -object->m_vCustomVelocity;
        object->m_vFallVelocity = -object->m_vFallVelocity;
        object->m_vFrameMotion = -object->m_vFrameMotion;
        break;
    case QEL_COLRESPONSE_SLIDE:
    {
        if (object->m_vWalkVelocity.z > 0.0f)
            object->m_vWalkVelocity.z = 0.0f;
        const int status = object->m_iStatusFlags;
        if (status & Obj::STATUS_SLIDE_CUSTOM)
            object->m_vCustomVelocity = SlideOneSurface(object->m_vCustomVelocity, info);
        if (status & Obj::STATUS_SLIDE_FALL)
            object->m_vFallVelocity = SlideOneSurface(object->m_vFallVelocity, info);
        if (status & Obj::STATUS_SLIDE_WALK)
            object->m_vWalkVelocity = SlideOneSurface(object->m_vWalkVelocity, info);
        object->m_vFrameMotion = SlideOneSurface(object->m_vFrameMotion, info);
        break;
    }
    default: break;
    }
}

// Climbs by trial: sweep up, forward, then down, moving the owner after each sweep because the
// next one starts at its position. Returns 1 with the frame motion cleared. With rotationMode 0, a
// return of 0 leaves the object where it was. In rotation mode there is no forward part, and the
// new rotation is applied while the object is raised.
int QueltaPhysicsContactResolution_cl::TryClimbStairs(Obj* object, const QelVector_cl& motion,
                                                      QelCollisionInfo_t& info, int rotationMode,
                                                      const QelMatrix3x3_cl* rotation)
{
    if (!HasFlag(object, Obj::PHYSFLAG_CLIMBSTAIRS) || object->m_fStairHeight == 0.0f)
        return 0;
    const QelVector_cl contact = NormalOf(info.contactPlane);
    const QelVector_cl surface = NormalOf(info.surfacePlane);
    auto notAStep = [&]()
    {
        // A rotating object asks only whether the contact normal points up enough to be stood on.
        if (rotationMode)
            return contact.z < object->m_fStairFloorLimit;
        // Triangles with this flag skip the slope tests and may be climbed at any angle.
        if (info.iTriangleFlags & 1)
            return false;
        // Both normals point downwards, so this is an overhang and not the front of a step.
        if (contact.z < -0.01f && surface.z < -0.01f)
            return true;
        // If both normals are this close to vertical, the surface is a floor or ceiling. One
        // wall-like normal is enough to pass as a step.
        return std::fabs(contact.z) > object->m_fStairWallLimit &&
               std::fabs(surface.z) > object->m_fStairWallLimit;
    };
    switch (info.iOtherKind)
    {
    case QEL_COLLISIONOTHER_WORLD:
        // Bit 1 of the stair mask allows the world and bit 2 polygon objects. Box objects are
        // chosen by their own flag instead and skip the slope test.
        if (!(object->m_iStairMask & 1) || notAStep())
            return 0;
        break;
    case QEL_COLLISIONOTHER_BOX:
        if (!HasFlag(static_cast<Obj*>(info.pOtherObject), Obj::PHYSFLAG_CLIMBABLE))
            return 0;
        break;
    case QEL_COLLISIONOTHER_POLYGONS:
        if (!(object->m_iStairMask & 2) || notAStep())
            return 0;
        break;
    default: return 0;
    }

    QelVector_cl horizontal = motion;
    float h = 0.0f;
    if (!rotationMode)
    {
        horizontal.z = 0.0f;
        h = horizontal.GetLength();
        // Purely vertical motion leads onto no step, and a non-zero h is needed for the division
        // further down.
        if (h == 0.0f)
            return 0;
    }
    QueltaPhysicsMovement_cl& movement = m_pModule->GetMovementInstance();
    QelObject3D_cl* owner = object->GetOwner();
    QelCollisionInfo_t sweep;
    sweep.Clear();
    const float height = object->m_fStairHeight;
    float lift = height;
    // A ceiling limits how far the object may be raised; the lift ends where the upward sweep
    // hits.
    if (movement.CollideObject_All(object, QelVector_cl(0.0f, 0.0f, height), height, &sweep, 1))
        lift = sweep.fDistance;
    if (lift < 1.0f)
        return 0;
    owner->IncPosition(QelVector_cl(0.0f, 0.0f, lift));
    if (!rotationMode)
    {
        sweep.Clear();
        if (movement.CollideObject_All(object, horizontal, h, &sweep, 1))
        {
            // Still blocked at the raised height, so the obstacle is higher than the lift can
            // clear. The object is set down again and the contact is resolved as usual.
            if (sweep.fDistance <= 0.1f)
            {
                owner->IncPosition(QelVector_cl(0.0f, 0.0f, -lift));
                return 0;
            }
        }
        // A hit further on only shortens the step: with h = 8 and a hit at 6, three quarters of
        // the horizontal motion is made.
        if (sweep.iHit && sweep.fDistance < h)
            owner->IncPosition(horizontal * (sweep.fDistance / h));
        else
            owner->IncPosition(horizontal);
    }
    if (rotation)
        owner->SetRotationMatrix(*rotation);
    sweep.Clear();
    // The fall is at most the lift, so with no ground found the object ends at its old height.
    // Raised by 20 and landing after 12, it has gained 8.
    float drop = lift;
    if (movement.CollideObject_All(object, QelVector_cl(0.0f, 0.0f, -lift), lift, &sweep, 1))
    {
        if (rotationMode && sweep.fDistance < 0.0f)
            return 0;
        drop = sweep.fDistance;
    }
    owner->IncPosition(QelVector_cl(0.0f, 0.0f, -drop));
    // Ends the motion of this frame, so callers do not apply the horizontal part a second time.
    object->m_vFrameMotion.SetZero();
    return 1;
}

// ---- Movement step and riders

int QueltaPhysicsContactResolution_cl::MovementStep(Obj* object, const QelVector_cl& step)
{
    // Result 1 asks the caller to add the step to the position; 0 says an event maker has handled
    // it. Riders are carried in both cases, so callers must not carry them again.
    QelBaseEntity_cl* entity = object->GetEntity();
    if (entity)
    {
        bool active = false;
        for (int i = 0; i < QelBaseEntity_cl::NUM_EVENT_MAKERS; ++i)
        {
            const QelEventMaker_cl* maker = entity->GetEventMaker(i);
            active = active || (maker && maker->IsActive());
        }
        if (active)
        {
            // Must be read before HandlePos runs, as the riders are later moved by the difference
            // to this position.
            const QelVector_cl before = entity->GetPosition();
            bool fired = false;
            // Stops at the first event maker that handles the step, so no second one acts on the
            // same step.
            for (int i = 0; i < QelBaseEntity_cl::NUM_EVENT_MAKERS && !fired; ++i)
            {
                QelEventMaker_cl* maker = entity->GetEventMaker(i);
                if (maker && maker->IsActive() && maker->HandlePos(entity, before, step))
                    fired = true;
            }
            if (fired)
            {
                CarryRiders(object, entity->GetPosition() - before);
                return 0;
            }
        }
    }
    // The riders move before their carrier here, since the caller adds the step only after the
    // return.
    CarryRiders(object, step);
    return 1;
}

void QueltaPhysicsContactResolution_cl::CarryRiders(Obj* object, const QelVector_cl& displacement)
{
    // Only pushing objects carry riders, and only while the displacement does not point upwards.
    // This return leaves the rider list untouched.
    if (!HasFlag(object, Obj::PHYSFLAG_PUSHES) || displacement.z > 0.0f || !displacement.IsNonZero())
        return;
    QelPhysicsStack_t<Obj*>& riders = object->GetRiders();
    // The list is used up by the carry, including riders that may not be moved, so it has to be
    // filled again before the next one.
    while (!riders.IsEmpty())
    {
        Obj* rider = riders.Pop();
        if (rider && !HasFlag(rider, Obj::PHYSFLAG_NOT_PUSHABLE))
            CarryRider(rider, displacement, object);
    }
}

void QueltaPhysicsContactResolution_cl::CarryRider(Obj* rider, const QelVector_cl& displacement, Obj* carrier)
{
    // The rider has to find ground within the downward part of the move plus one unit: for a
    // displacement with z = -3 it looks 4 deep. Otherwise it is not standing on anything and is
    // left alone.
    if (!rider->CheckBottom(std::fabs(displacement.z) + 1.0f))
        return;
    QelVector_cl move = displacement;
    // The rider touches its carrier, which has not always moved yet and would block the sweep. The
    // exclusion is taken back right after the sweep, on hit and miss alike.
    rider->AddNoCollisionObject(carrier);
    QelCollisionInfo_t info;
    info.Clear();
    if (m_pModule->GetMovementInstance().CollideObject_All(rider, displacement, displacement.GetLength(),
                                                           &info, 1))
        move = ScaledTo(displacement, info.fDistance > 0.0f ? info.fDistance : 0.0f);
    rider->RemoveNoCollisionObject(carrier);
    if (!rider->GetRiders().IsEmpty())
    {
        // Keeps this rider out of the way while those on top of it are swept, since it still
        // stands at its old position. The Pop after the loop must match this Push at every level
        // of the recursion.
        m_IgnoreList.Push(rider);
        while (!rider->GetRiders().IsEmpty())
        {
            Obj* next = rider->GetRiders().Pop();
            // Those on top get the shortened move, so a stack of riders stays together when its
            // lowest member is held up.
            if (next)
                CarryRider(next, move, carrier);
        }
        m_IgnoreList.Pop();
    }
    rider->GetOwner()->IncPosition(move);
}

// ---- Push movement

int QueltaPhysicsContactResolution_cl::SweepObjectsPastTriggers(Obj* object, const QelVector_cl& motion,
                                                                float length, QelCollisionInfo_t& info)
{
    // Repeats the sweep until it finds nothing or something solid. Each trigger in the way gets
    // its message and is put on the ignore list, so that the next round can look past it. The
    // entries are still on the list when this returns.
    QueltaPhysicsMovement_cl& movement = m_pModule->GetMovementInstance();
    for (;;)
    {
        info.Clear();
        if (!movement.CollideObject_AllObjects(object, motion, length, &info, 1))
            return 0;
        auto* other = static_cast<Obj*>(info.pOtherObject);
        if (!HasFlag(other, Obj::PHYSFLAG_TRIGGER))
        {
            // Callers subtract this distance from a length, so a penetration is reported as 0
            // rather than lengthening the push.
            if (info.fDistance < 0.0f)
                info.fDistance = 0.0f;
            return 1;
        }
        m_IgnoreList.Push(other);
        SendTriggerMessage(info);
    }
}

// Moves the object and whatever stands in its way, and returns how far the push got. The blocker
// is moved first by recursion, then this object follows by the gap plus what the blocker managed.
// Old positions are collected in saved for a later rollback.
float QueltaPhysicsContactResolution_cl::PushObject(Obj* object, const QelVector_cl& motion, float length,
                                                    QelPhysicsStack_t<QelVector_cl>& saved,
                                                    QelPhysicsStack_t<Obj*>& visited)
{
    // The visited test ends loops in which A pushes B and B pushes A again: the second visit gives
    // way by 0.
    if (length == 0.0f || HasFlag(object, Obj::PHYSFLAG_NOT_PUSHABLE) || visited.Contains(object))
        return 0.0f;
    QueltaPhysicsMovement_cl& movement = m_pModule->GetMovementInstance();
    QelVector_cl dir = motion;
    QelCollisionInfo_t info;
    if (object->m_eWorldAccuracy != QEL_COLACC_NONE)
    {
        info.Clear();
        // World geometry is asked first, as it never gives way; the object sweep then covers only
        // the length that is left.
        if (movement.CollideObject_World(object, motion, length, &info))
            length = info.fDistance > 0.0f ? info.fDistance : 0.0f;
    }
    int blocked = 0;
    if (object->m_eObjectAccuracy != QEL_COLACC_NONE)
        blocked = SweepObjectsPastTriggers(object, motion, length, info);
    // Saved before the move, and pushed in step with visited, because the rollback pairs both
    // stacks by index.
    saved.Push(object->GetOwner()->GetPosition());
    visited.Push(object);
    QelObject3D_cl* owner = object->GetOwner();
    if (!blocked)
    {
        dir = ScaledTo(dir, length);
        // Very short pushes are made 0.1 long, while the return value remains the calculated
        // length. A length of 0 gives a zero vector and no move.
        if (dir.IsNonZero() && dir.GetLength() < kMinPushStep)
            dir = ScaledTo(dir, kMinPushStep);
        owner->IncPosition(dir);
        return length;
    }
    auto* other = static_cast<Obj*>(info.pOtherObject);
    const float d = info.fDistance;
    if (HasFlag(other, Obj::PHYSFLAG_NOTIFY_COLLISION) && other->GetEntity() && object->GetEntity())
        object->GetEntity()->SendMsg(other->GetEntity(), QEL_MSG_PHYSICS_COLLISION_OTHER,
                                     reinterpret_cast<intptr_t>(&info), intptr_t(sizeof(info)));
    // The blocker is asked only for the part beyond the gap. With length 10, a gap of 4 and a
    // blocker that manages 3, this object moves 7 and returns 7.
    const float reached = PushObject(other, ScaledTo(dir, length - d), length - d, saved, visited);
    dir = ScaledTo(motion, reached + d);
    if (dir.IsNonZero() && dir.GetLength() < kMinPushStep)
        dir = ScaledTo(dir, kMinPushStep);
    owner->IncPosition(dir);
    return d + reached;
}

void QueltaPhysicsContactResolution_cl::DoPushMovement(Obj* pusher, QelVector_cl& motion, float length,
                                                       const QelCollisionInfo_t& contact)
{
    ProfilingScope scope(kProfilePhysicsPush);
    // Retries call DoPushMovementOnce directly, so the profiling scope is opened once per push.
    DoPushMovementOnce(pusher, motion, length, contact, 0);
}

// Pushes one blocker after the other until the pusher's way is free. If a later blocker gives way
// less than an earlier one, all pushed objects go back to their old positions and a shorter push
// is tried. The pusher itself moves last, and only if no rollback was needed.
void QueltaPhysicsContactResolution_cl::DoPushMovementOnce(Obj* pusher, QelVector_cl& motion, float length,
                                                           const QelCollisionInfo_t& contact, int depth)
{
    if (length == 0.0f)
        return;
    const float contactDistance = contact.fDistance < 0.0f ? 0.0f : contact.fDistance;
    if (QelBaseEntity_cl* entity = pusher->GetEntity())
    {
        const float event = entity->GetNearestPosEvent(motion);
        // The distance of a positional event replaces the requested length, so the push ends at
        // the event.
        if (event != kNoPosEvent)
            length = event;
    }
    // The way ends before the contact or right at it, so there is nothing to push.
    if (length <= contactDistance)
        return;

    QelPhysicsPushLink_t* links = m_PushLinks;
    // The records are members and are cleared by every attempt, including a retry from within this
    // method. Positions must therefore be restored before the recursive call.
    for (QelPhysicsPushLink_t& link : m_PushLinks)
    {
        link.saved.Clear();
        link.visited.Clear();
    }
    // The loop overwrites its record with each new blocker, while a retry needs the first contact
    // unchanged.
    QelCollisionInfo_t work = contact;
    work.fDistance = contactDistance;
    int linkCount = 0;
    bool blocked = true, rolledBack = false;
    float best = 0.0f;
    while (length > 0.0f && blocked && linkCount < MAX_PUSH_LINKS)
    {
        QelPhysicsPushLink_t& link = links[linkCount++];
        auto* blocker = static_cast<Obj*>(work.pOtherObject);
        const QelVector_cl dir = ScaledTo(motion, length - work.fDistance);
        // Distance the pusher can go: the gap up to the blocker plus the way the blocker gave. A
        // missing blocker gives none.
        const float reached =
            (blocker ? PushObject(blocker, dir, length - work.fDistance, link.saved, link.visited) : 0.0f) +
            work.fDistance;
        if (linkCount == 1)
            best = reached;
        else if (reached < best)
        {
            // Earlier blockers were moved for a longer push. If the first allowed 8 and this one
            // 5, the first now stands 3 too far away.
            best = reached;
            rolledBack = true;
        }
        length = best;
        blocked = SweepObjectsPastTriggers(pusher, motion, length, work) != 0;
        // Touching the pushed object exactly at the end of the way is the normal result. With a
        // gap of 2 and a blocker moved by 3, the new sweep over 5 finds it at 5, and the loop
        // ends.
        if (blocked && std::fabs(length - work.fDistance) <= 1e-5f)
            blocked = false;
    }
    bool cyclic = false;
    if (blocked && linkCount >= MAX_PUSH_LINKS)
    {
        Quelta::Error.Warning(
            "QueltaPhysicsContactResolution_cl::DoPushMovement: Cyclic collisions detected");
        cyclic = true;
    }
    if (rolledBack)
    {
        // Goes backwards because an object may appear in several links. Its oldest position is
        // written last and is the one that stays.
        for (int l = linkCount - 1; l >= 0; --l)
        {
            QelPhysicsPushLink_t& link = links[l];
            for (int k = link.visited.GetCount() - 1; k >= 0; --k)
                link.visited[k]->GetOwner()->SetPosition(link.saved[k]);
        }
        if (!cyclic)
        {
            // The retry asks for 0.1 less than the shortest reach, and so gets shorter each time;
            // the depth limit also bounds the recursion. After a cycle there is no retry, and
            // everything stays where it was.
            best -= kMinPushStep;
            if (best < 0.0f)
                best = 0.0f;
            motion = ScaledTo(motion, best);
            if (best > 1e-5f && depth < MAX_PUSH_LINKS)
                DoPushMovementOnce(pusher, motion, best, contact, depth + 1);
        }
        pusher->m_vFrameMotion.SetZero();
        return;
    }
    // The blockers have already made room, so the pusher follows. MovementStep carries its riders
    // and may make the move itself through an event maker.
    const QelVector_cl dir = ScaledTo(motion, best);
    if (dir.IsNonZero() && MovementStep(pusher, dir))
        pusher->GetOwner()->IncPosition(dir);
    pusher->m_vFrameMotion.SetZero();
}
