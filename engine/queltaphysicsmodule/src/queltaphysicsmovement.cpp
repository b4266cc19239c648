// Serves the frame's physics step: the sweeps every part of the module uses, and the per-frame
// update of each dynamic object (event areas, rotation, frame motion, collide-and-resolve, rest,
// friction).
#include <queltaphysicsmodule/queltaphysicsmodule.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreprofiling.hpp>

#include <kesto/vbboxoctree.hpp>

#include <cmath>
#include <cstdint>

namespace
{
// A sweep's distance below this (and above 0) counts as 0.
constexpr float kTinyDistance = 0.001f;
// Counted passes of one MoveObject.
constexpr int kMaxPasses = 10;
// Frames at rest-position before an object comes to rest.
constexpr int kRestFrames = 4;

// A zero vector comes back unchanged, which avoids dividing by zero. The rest check compares two
// of these results, so a motion that differs only in length counts as the same direction.
QelVector_cl UnitDirection(const QelVector_cl& v)
{
    QelVector_cl d = v;
    const float length = d.GetLength();
    if (length > 0.0f)
        d *= 1.0f / length;
    return d;
}

// An object without an entity never counts as removed.
bool IsRemovedEntity(const QueltaPhysicsObject_cl* object)
{
    return object->GetEntity() && object->GetEntity()->IsRemoved();
}
} // namespace

// ---- Sweeps

int QueltaPhysicsMovement_cl::CollideObject_World(QueltaPhysicsObject_cl* object, const QelVector_cl& motion,
                                                  float length, QelCollisionInfo_t* info)
{
    // Preset to "no hit, far away", so the result is defined even when the accuracy below rules
    // the test out.
    info->iHit = 0;
    info->fDistance = 9999999.0f;
    const QelCollisionAccuracy_e accuracy = object->m_eWorldAccuracy;
    // Zero motion is the case ApplyRotation asks about. An axis-aligned box does not turn with its
    // owner, so a rotation cannot bring it into contact and the test is skipped.
    if (accuracy != QEL_COLACC_NONE && (motion.IsNonZero() || accuracy != QEL_COLACC_AABOX))
        m_Collision.CheckWorldCollision(object, accuracy, motion, info);
    if (!info->iHit)
        return 0;
    // Snapping to 0 makes a near touch such as 0.0005 count as contact at no distance, which
    // MoveObject relies on to recognise a surface it is stuck to.
    if (info->fDistance > 0.0f && info->fDistance < kTinyDistance)
        info->fDistance = 0.0f;
    // A world hit exactly at the end of the motion does not count, unlike one in
    // CollideObject_Object: with length 10 and distance 10 this gives 0, the object test 1.
    return info->fDistance < length ? 1 : 0;
}

int QueltaPhysicsMovement_cl::CollideObject_Object(QueltaPhysicsObject_cl* object,
                                                   QueltaPhysicsObject_cl* other, const QelVector_cl& motion,
                                                   float length, QelCollisionInfo_t* info)
{
    // These rejections return before info is touched, so callers may read info only after a
    // nonzero result.
    if (!other || other->m_eObjectAccuracy == QEL_COLACC_NONE ||
        m_ContactResolution.GetIgnoreList().Contains(other) || IsRemovedEntity(other))
        return 0;
    info->iHit = 0;
    info->fDistance = 9999999.0f;
    if (other == object)
        return 0;
    QelBaseEntity_cl* entity = object->GetEntity();
    QelBaseEntity_cl* otherEntity = other->GetEntity();
    // A parent and its child never block each other. CheckParent has to cut the link for a moment
    // to get an answer for such a pair.
    if (entity && otherEntity &&
        (entity->GetParentObject() == otherEntity || otherEntity->GetParentObject() == entity))
        return 0;
    if (object->IsNoCollisionObject(other))
        return 0;
    // The class id is looked up by name: only when the object lists classes at all.
    if (otherEntity && object->HasNoCollisionClasses() &&
        object->IsNoCollisionClass(Quelta::Game.GetClassID(otherEntity->GetTypeId()->m_lpszClassName)))
        return 0;
    const QelCollisionAccuracy_e accuracy = object->m_eObjectAccuracy;
    if (accuracy != QEL_COLACC_NONE && (motion.IsNonZero() || accuracy != QEL_COLACC_AABOX))
        m_Collision.CheckEntityCollision(object, accuracy, motion, other, other->m_eObjectAccuracy, info);
    if (!info->iHit)
        return 0;
    // Without motion there is no path to measure against, so a reported hit counts whatever its
    // distance.
    if (!motion.IsNonZero())
        return 1;
    return info->fDistance <= length ? 1 : 0;
}

int QueltaPhysicsMovement_cl::CollideObject_AllObjects(QueltaPhysicsObject_cl* object,
                                                       const QelVector_cl& motion, float length,
                                                       QelCollisionInfo_t* info, int includeTriggers)
{
    // Each pair is tested into this scratch record, and only a nearer hit is copied out. The
    // caller's info stays as it was when nothing is hit, and on equal distances the first object
    // found wins.
    QelCollisionInfo_t work;
    work.Clear();
    int result = 0;
    // Larger than the 9999999 that CollideObject_Object presets, so even a hit that leaves the
    // distance at its preset is copied to info.
    float best = 1e8f;
    // The object test's own first rejection, done here on the cached boxes before the pair's
    // filters: most pairs of a linear scan end at it.
    const QelVector_cl lengthened = QueltaPhysicsCollision_cl::Lengthen(motion);
    auto oriented = [](QelCollisionAccuracy_e a) { return a == QEL_COLACC_OBOX || a == QEL_COLACC_POLYGONS; };
    const QelCollisionBBox_cl* own =
        object->m_eObjectAccuracy != QEL_COLACC_NONE
            ? object->GetCachedObjectPhysicsBBox(oriented(object->m_eObjectAccuracy))
            : nullptr;
    auto test = [&](QueltaPhysicsObject_cl* other)
    {
        if (!includeTriggers && (other->m_iPhysFlags & QueltaPhysicsObject_cl::PHYSFLAG_TRIGGER))
            return;
        // The object itself passes this filter and is turned away in CollideObject_Object. If the
        // moving object has no object accuracy there is no cached box, and the pairs go straight
        // to the full test.
        if (own && other->m_eObjectAccuracy != QEL_COLACC_NONE && other != object &&
            !QueltaPhysicsCollision_cl::MayTouch(
                *own, *other->GetCachedObjectPhysicsBBox(oriented(other->m_eObjectAccuracy)), lengthened))
            return;
        if (CollideObject_Object(object, other, motion, length, &work))
        {
            result = 1;
            if (work.fDistance < best)
            {
                *info = work;
                best = work.fDistance;
            }
        }
    };
    for (int i = 0; i < m_pModule->GetNumPhysicsObjects(); ++i)
    {
        QueltaPhysicsObject_cl* other = m_pModule->GetPhysicsObject(i);
        if (other && !m_pModule->IsFlaggedForRemoval(i))
            test(other);
    }
    if (VBBoxOctree* octree = m_pModule->GetStaticObjectOctree())
    {
        // The query spans the box at both the start and the end of the motion, so that static
        // objects in between are found too. A box from 0 to 10 on x with motion 5 asks for 0 to
        // 15.
        VBBoxf query;
        object->GetOctreeElementBox(query);
        VBBoxf moved = query;
        for (int a = 0; a < 3; ++a)
        {
            moved.m_fMin[a] += motion[a];
            moved.m_fMax[a] += motion[a];
        }
        query.AddBox(moved);
        // This list is a member reused by each sweep. Starting another sweep from inside the loop
        // below would overwrite the results being read.
        m_OctreeResult.Reset();
        octree->GetRelevantElements(query, m_OctreeResult);
        for (int k = 0; k < m_OctreeResult.GetLength(); ++k)
        {
            // The octree hands back the list index that GetStaticObjectOctree stored, carried in a
            // pointer-sized value. It fits only while the static list is unchanged since the
            // build.
            const int index = int(reinterpret_cast<intptr_t>(m_OctreeResult.Get(k)));
            if (QueltaPhysicsObject_cl* other = m_pModule->GetStaticPhysicsObject(index))
                test(other);
        }
    }
    return result;
}

int QueltaPhysicsMovement_cl::CollideObject_All(QueltaPhysicsObject_cl* object, const QelVector_cl& motion,
                                                float length, QelCollisionInfo_t* info, int includeTriggers)
{
    // World and objects report into separate records so that neither overwrites the other; info is
    // written only when at least one of them hits.
    QelCollisionInfo_t world, objects;
    world.Clear();
    objects.Clear();
    int worldHit = 0, objectHit = 0;
    if (object->m_eWorldAccuracy != QEL_COLACC_NONE)
        worldHit = CollideObject_World(object, motion, length, &world);
    if (object->m_eObjectAccuracy != QEL_COLACC_NONE)
        objectHit = CollideObject_AllObjects(object, motion, length, &objects, includeTriggers);
    if (!worldHit && !objectHit)
        return 0;
    // On a tie the object wins: with both at distance 5 the object's record is returned, so its
    // trigger and contact handling is not lost to the world surface behind it.
    if (!worldHit || (objectHit && objects.fDistance <= world.fDistance))
        *info = objects;
    else
        *info = world;
    return 1;
}

// ---- Frame update

void QueltaPhysicsMovement_cl::UpdateAllPhysicsObjects(float dt)
{
    m_Collision.ResetDrawnTriangleKeys();
    // The list does not shrink during the step (removals are only flagged).
    for (int i = 0; i < m_pModule->GetNumPhysicsObjects(); ++i)
    {
        QueltaPhysicsObject_cl* object = m_pModule->GetPhysicsObject(i);
        if (!object || m_pModule->IsFlaggedForRemoval(i))
            continue;
        // MoveObject adds the triggers it passes to this list, and the sweeps skip what is in it.
        // Left uncleared, one object's triggers would be invisible to the next.
        m_ContactResolution.GetIgnoreList().Clear();
        QelObject3D_cl* owner = object->GetOwner();
        if (owner && !(owner->GetObjectFlags() & QEL_OBJECTFLAG_NEW))
            UpdatePhysicsObject(object, dt);
        // Riders are pushed by other objects' moves, so those gathered since this object's last
        // turn are still there during its update and are dropped only after it.
        object->GetRiders().Clear();
    }
}

// The order matters: event areas come first because they can set the moving flag that the early
// return tests, and rotation comes before motion so that the sweeps use the new orientation. Frame
// motion must be known before the rest check, the parent check and the move, which all read it.
void QueltaPhysicsMovement_cl::UpdatePhysicsObject(QueltaPhysicsObject_cl* object, float dt)
{
    QelObject3D_cl* owner = object->GetOwner();
    QelBaseEntity_cl* entity = object->GetEntity();
    // CheckParent counts the steps in which the object would not touch its parent. The fourth miss
    // raises the counter to 4, and the next update detaches the object here.
    if (object->m_iParentFailures > 3)
    {
        object->m_iParentFailures = 0;
        if (entity)
            entity->SetParentObject(nullptr);
    }
    if (object->m_iPhysFlags & QueltaPhysicsObject_cl::PHYSFLAG_EVENTAREAS)
        HandleEventAreas(object);
    if ((object->m_iStatusFlags & QueltaPhysicsObject_cl::STATUS_ROTATION_PENDING) ||
        owner->HasRotationDelta())
        ApplyRotation(object);
    // Nothing can move the object: no pending motion, no gravity, no leftover velocity. Ground
    // detection and friction are skipped as well.
    if (!owner->HasMotionDelta() && !(object->m_iPhysFlags & QueltaPhysicsObject_cl::PHYSFLAG_GRAVITY) &&
        !(object->m_iStatusFlags & QueltaPhysicsObject_cl::STATUS_MOVING))
        return;
    ComputeFrameMotion(object, dt);

    // A resting object stays at rest only while its position is exactly the same and it is still
    // pushed in the direction it came to rest with. ComputeFrameMotion has just added this frame's
    // gravity to the fall velocity, so it is zeroed here; otherwise it would grow for as long as
    // the object rests.
    if (object->m_iAtRest)
    {
        if (owner->GetPosition() == object->m_vLastPosition &&
            UnitDirection(object->m_vFrameMotion) == object->m_vRestDirection)
            object->m_vFallVelocity.SetZero();
        else
            object->Revive();
    }
    if (entity && entity->GetParentObject())
        CheckParent(object);
    if (!object->m_iAtRest && object->m_vFrameMotion.IsNonZero())
        MoveObject(object, dt);
    if (!object->m_iAtRest)
    {
        // Looked up after the move, so that friction depends on the ground at the new position. An
        // object in the air keeps its velocities.
        const QueltaPhysicsObject_cl::GroundPlaneInfo_t* ground = object->DetermineNewGroundPlane(0.4f);
        if (ground->iFound)
            ApplyFriction(object, dt);
    }
}

void QueltaPhysicsMovement_cl::HandleEventAreas(QueltaPhysicsObject_cl* object)
{
    // Cleared each step, so that an area the object has left stops acting on it.
    object->m_vEventAreaForce.SetZero();
    object->m_vEventAreaGravity.SetZero();
    object->m_iEventAreaGravityDefined = 0;
    QelBaseEntity_cl* entity = object->GetEntity();
    if (!entity)
        return;
    entity->ResetEventAreasQuery(1);
    while (QelEventArea_cl* area = entity->QueryEventAreas())
    {
        // Assigned, not summed: when several areas apply, the last one returned decides force and
        // gravity.
        object->m_vEventAreaForce = area->GetForce();
        object->m_vEventAreaGravity = area->GetGravity();
        object->m_iEventAreaGravityDefined = area->IsGravityDefined();
        // Without this flag an object with neither gravity nor velocity would be skipped by the
        // early return in UpdatePhysicsObject and the area could not set it moving.
        object->m_iStatusFlags |= QueltaPhysicsObject_cl::STATUS_MOVING;
        if (area->IsCustomPhysicsEnabled())
            area->PhysicsFunction(entity, area->GetEntityDistanceToArea(entity));
    }
}

void QueltaPhysicsMovement_cl::ComputeFrameMotion(QueltaPhysicsObject_cl* object, float dt)
{
    QelObject3D_cl* owner = object->GetOwner();
    const QelVector_cl gravity =
        object->m_iEventAreaGravityDefined ? object->m_vEventAreaGravity : m_pModule->GetGlobalGravity();
    if (object->m_vEventAreaForce.IsNonZero())
        object->m_vCustomVelocity += object->m_vEventAreaForce;
    object->m_vEventAreaGravity.SetZero();
    object->m_vEventAreaForce.SetZero();

    // Velocities are scaled by the frame time here, while the owner's motion delta below is
    // already a distance and is added as it is, then reset so that it counts once.
    object->m_vFrameMotion = (object->m_vCustomVelocity + object->m_vWalkVelocity) * dt;
    if (owner->HasMotionDelta())
    {
        object->m_vFrameMotion += owner->GetMotionDelta();
        owner->ResetMotionDelta();
    }
    if (object->m_iPhysFlags & QueltaPhysicsObject_cl::PHYSFLAG_GRAVITY)
    {
        // The distance uses the fall velocity from before this frame, and only then is the
        // velocity raised. From rest with gravity -2000 and dt 0.02 the first frame moves -0.4 and
        // leaves -40; the second moves -0.8 - 0.4 = -1.2. The total of -1.6 equals half of gravity
        // times 0.04 squared, so the fall does not depend on how time is cut into frames.
        object->m_vFrameMotion += object->m_vFallVelocity * dt + gravity * (0.5f * dt * dt);
        object->m_vFallVelocity += gravity * dt;
    }
    if (object->m_vWalkVelocity.IsNonZero())
        object->m_iStatusFlags |= QueltaPhysicsObject_cl::STATUS_SLIDE_WALK;
    if (object->m_vCustomVelocity.IsNonZero())
        object->m_iStatusFlags |= QueltaPhysicsObject_cl::STATUS_SLIDE_CUSTOM;
    if (object->m_vFallVelocity.IsNonZero())
        object->m_iStatusFlags |= QueltaPhysicsObject_cl::STATUS_SLIDE_FALL;
}

// Tests whether this frame's motion still brings the object against its parent, and counts a miss
// if not. The entity must have a parent; UpdatePhysicsObject checks that before calling.
void QueltaPhysicsMovement_cl::CheckParent(QueltaPhysicsObject_cl* object)
{
    QelBaseEntity_cl* entity = object->GetEntity();
    QelBaseEntity_cl* parent = entity->GetParentObject();
    auto* parentObject = static_cast<QueltaPhysicsObject_cl*>(parent->GetPhysicsObject());
    // While the link exists, CollideObject_Object rejects the pair unseen. It is put back at the
    // end whatever the outcome, since detaching is left to UpdatePhysicsObject. A parent without a
    // physics object counts as a miss.
    entity->SetParentObject(nullptr);
    QelCollisionInfo_t info;
    info.Clear();
    if (!CollideObject_Object(object, parentObject, object->m_vFrameMotion,
                              object->m_vFrameMotion.GetLength(), &info))
        ++object->m_iParentFailures;
    entity->SetParentObject(parent);
}

void QueltaPhysicsMovement_cl::ApplyFriction(QueltaPhysicsObject_cl* object, float dt)
{
    if (!(object->m_iPhysFlags & QueltaPhysicsObject_cl::PHYSFLAG_FRICTION) || object->m_fFriction == 0.0f)
        return;
    // The exponent grows with the frame time, so the damping is the same at different frame rates.
    // Friction 0.1 and dt 0.05 give a factor of 0.9; two frames of 0.025 give about 0.949 each,
    // which again multiplies to 0.9. Friction belongs in the range 0 to 1, and 1 stops the object
    // at once.
    const float k = std::pow(1.0f - object->m_fFriction, 20.0f * dt);
    object->m_vCustomVelocity *= k;
    object->m_vFallVelocity *= k;
    object->m_vWalkVelocity *= k;
}

// Sweeps the frame motion, lets the contact code change m_vFrameMotion on a hit, and sweeps again
// with what is left. The loop ends when a sweep is free, no motion remains, the entity is removed
// or the pass limit is reached. A remainder is then applied in one step, and the moving and rest
// states are updated.
void QueltaPhysicsMovement_cl::MoveObject(QueltaPhysicsObject_cl* object, float dt)
{
    QelObject3D_cl* owner = object->GetOwner();
    // Kept because the loop changes the frame motion and the end of the method zeroes it, while
    // the rest check needs the direction the object was originally pushed in.
    const QelVector_cl startMotion = object->m_vFrameMotion;
    QelPhysicsContactStack_t& stack = m_ContactStack;
    // The stack is a member shared by all moves, so contacts of the previous object have to go
    // first.
    stack.iCount = 0;
    stack.touchedKeys.Clear();
    int passes = 0;
    int objectHit = 0;
    QelCollisionInfo_t info;
    do
    {
        const QelVector_cl motion = object->m_vFrameMotion;
        const float length = motion.GetLength();
        info.Clear();
        int hit = 0;
        if (object->m_eWorldAccuracy != QEL_COLACC_NONE || object->m_eObjectAccuracy != QEL_COLACC_NONE)
            hit = CollideObject_All(object, motion, length, &info, 1);
        bool triggerPass = false;
        auto* other = static_cast<QueltaPhysicsObject_cl*>(info.pOtherObject);
        if (hit && info.iOtherKind != QEL_COLLISIONOTHER_WORLD)
        {
            objectHit = 1;
            if (other && (other->m_iPhysFlags & QueltaPhysicsObject_cl::PHYSFLAG_TRIGGER))
            {
                // Once ignored, the trigger is passed through by the next sweep, which can then
                // find what lies behind it. It also gets its message once per object update
                // instead of once per pass.
                m_ContactResolution.GetIgnoreList().Push(other);
                m_ContactResolution.SendTriggerMessage(info);
                triggerPass = true;
            }
        }
        {
            ProfilingScope scope(kProfilePhysicsResolution);
            if (hit && !triggerPass && object->m_vFrameMotion.IsNonZero() &&
                object->m_vFrameMotion.GetLength() >= info.fDistance)
            {
                // An object moving down onto one that pushes is remembered there as a rider, once,
                // provided it does not push itself.
                if (info.iOtherKind != QEL_COLLISIONOTHER_WORLD && object->m_vFrameMotion.z < 0.0f &&
                    !(object->m_iPhysFlags & QueltaPhysicsObject_cl::PHYSFLAG_PUSHES) && other &&
                    (other->m_iPhysFlags & QueltaPhysicsObject_cl::PHYSFLAG_PUSHES) &&
                    !other->GetRiders().Contains(object))
                    other->GetRiders().Push(object);
                if (info.iOtherKind == QEL_COLLISIONOTHER_BOX)
                    m_ContactResolution.ResolveBoxContact(object, info);
                else
                    m_ContactResolution.ResolveWithContactStack(object, info, stack, dt);
                if (info.iOtherKind != QEL_COLLISIONOTHER_BOX && info.fDistance <= 0.0f)
                {
                    // The key remembers surfaces already met at no distance during this move.
                    // Meeting one again means the contact code did not get the object away from
                    // it, and repeating the same answer would only use up the passes.
                    if (stack.touchedKeys.Contains(info.iKey))
                    {
                        // The same surface twice at no distance: its steep components go.
                        const float n[3] = {info.surfacePlane.nx, info.surfacePlane.ny, info.surfacePlane.nz};
                        for (int a = 0; a < 3; ++a)
                            if (n[a] >= 0.1f)
                            {
                                object->m_vFallVelocity[a] = 0.0f;
                                object->m_vCustomVelocity[a] = 0.0f;
                                object->m_vWalkVelocity[a] = 0.0f;
                                object->m_vFrameMotion[a] = 0.0f;
                            }
                    }
                    else
                        stack.touchedKeys.Push(info.iKey);
                }
            }
        }
        // An entity marked as removed during this pass gets no further sweeps.
        if (IsRemovedEntity(object))
            break;
        // Trigger passes are not counted, so many triggers along the way cannot use up the limit.
        // They still come to an end, since each one adds its trigger to the ignore list.
        if (!triggerPass)
            ++passes;
        if (passes >= kMaxPasses || !hit)
            break;
    } while (object->m_vFrameMotion.IsNonZero());

    if (passes >= kMaxPasses)
    {
        QelBaseEntity_cl* entity = object->GetEntity();
        Quelta::Error.Warning("QueltaPhysicsMovement_cl::MoveObject: Object (entitykey: '%s', entitynr: %d) "
                              "collides more than 10 times during one collision test!",
                              entity ? entity->GetEntityKeySafe() : "",
                              entity ? int(entity->GetNumber()) : 0);
    }
    // Reaching the pass limit drops the remaining motion: the object stays where the contact code
    // left it rather than moving along a path that never came free.
    if (object->m_vFrameMotion.IsNonZero() && passes < kMaxPasses)
    {
        // MovementStep has the last word; the position advances only if it returns true.
        if (m_ContactResolution.MovementStep(object, object->m_vFrameMotion))
            owner->IncPosition(object->m_vFrameMotion);
    }
    object->m_vFrameMotion.SetZero();

    // With the flag cleared, an object without gravity is skipped by UpdatePhysicsObject until
    // something gives it motion again.
    if (!object->m_vWalkVelocity.IsNonZero() && !object->m_vCustomVelocity.IsNonZero() &&
        !object->m_vFallVelocity.IsNonZero() && !owner->HasMotionDelta())
        object->m_iStatusFlags &= ~QueltaPhysicsObject_cl::STATUS_MOVING;
    else
        object->m_iStatusFlags |= QueltaPhysicsObject_cl::STATUS_MOVING;

    // Touching another object, triggers included, restarts the countdown even if the position is
    // unchanged. After a frame with movement the counter is 4; four still frames take it to 0, and
    // the fifth puts the object at rest.
    if (owner->GetPosition() == object->m_vLastPosition && !objectHit)
    {
        if (object->m_iRestCountdown != 0)
            --object->m_iRestCountdown;
        else
        {
            object->m_iAtRest = 1;
            object->m_iRestCountdown = -1;
            object->m_vRestDirection = UnitDirection(startMotion);
            object->m_vLastPosition = owner->GetPosition();
        }
    }
    else
    {
        object->m_vLastPosition = owner->GetPosition();
        object->m_iRestCountdown = kRestFrames;
    }
}

// Builds the new orientation from the target and the owner's rotation delta, limits it, sets it,
// and then asks whether the turned object collides. On a hit, m_eRotBehaviour decides whether the
// turn stays.
void QueltaPhysicsMovement_cl::ApplyRotation(QueltaPhysicsObject_cl* object)
{
    QelObject3D_cl* owner = object->GetOwner();
    const QelVector_cl current = owner->GetOrientation();
    QelVector_cl next = current;
    bool changed = false;
    if (object->m_iStatusFlags & QueltaPhysicsObject_cl::STATUS_ROTATION_PENDING)
    {
        if (object->m_iRotationTargetRelative)
        {
            if (object->m_vRotationTarget.IsNonZero())
            {
                next = current + object->m_vRotationTarget;
                changed = true;
            }
        }
        else
        {
            next = object->m_vRotationTarget;
            changed = true;
        }
    }
    // Added on top of the target, whether relative or absolute, and reset so that it is applied
    // once.
    if (owner->HasRotationDelta())
    {
        next += owner->GetRotationDelta();
        owner->ResetRotationDelta();
        changed = true;
    }
    // Done before the early returns, so a target that leads to no change is used up as well.
    object->ResetRotationTarget();
    if (!changed)
        return;
    for (int a = 0; a < 3; ++a)
    {
        const float lo = object->m_vMinRotationAngles[a], hi = object->m_vMaxRotationAngles[a];
        // Both limits at 0 mean the angle is free. Otherwise it is clamped: with limits -30 and
        // 30, an angle of 45 becomes 30.
        if (lo == 0.0f && hi == 0.0f)
            continue;
        if (next[a] > hi)
            next[a] = hi;
        else if (next[a] < lo)
            next[a] = lo;
    }
    if (next == current)
        return;

    const QelMatrix3x3_cl oldMatrix = owner->GetRotationMatrix();
    // The new orientation is set before the test because the collision code takes the object's
    // rotation from its owner. The old matrix is kept for the step case below.
    owner->SetOrientation(next);
    const QelMatrix3x3_cl newMatrix = owner->GetRotationMatrix();
    if (object->m_eRotBehaviour == QEL_COLROT_NOCHECK)
        return;
    QelCollisionInfo_t info;
    info.Clear();
    // Zero motion turns the sweep into a test of the place the object is in. An object hit then
    // counts at any distance, a world hit only below the length of 1 passed here.
    if (!CollideObject_All(object, QelVector_cl(0.0f, 0.0f, 0.0f), 1.0f, &info, 1))
        return;
    switch (object->m_eRotBehaviour)
    {
    case QEL_COLROT_REPORT:
        // The turn is taken back unless the answer to the message explicitly keeps it.
        if (m_ContactResolution.SendCollisionMessages(object, info) != QEL_COLRESPONSE_KEEPROTATION)
            owner->SetOrientation(current);
        break;
    case QEL_COLROT_STEP:
    {
        const QelVector_cl saved = owner->GetPosition();
        // The climb starts from the old rotation and receives the new one as a parameter. The turn
        // is set for good only if it succeeds; otherwise both orientation and position are
        // restored, as the attempt may have moved the object.
        owner->SetRotationMatrix(oldMatrix);
        m_Collision.SetIgnoreBackFaces(0);
        if (m_ContactResolution.TryClimbStairs(object, QelVector_cl(0.0f, 0.0f, -1.0f), info, 1, &newMatrix))
            owner->SetRotationMatrix(newMatrix);
        else
        {
            owner->SetOrientation(current);
            owner->SetPosition(saved);
        }
        // Reached after success and failure alike, because the setting is shared by all later
        // collision tests.
        m_Collision.SetIgnoreBackFaces(1);
        break;
    }
    case QEL_COLROT_UNDO: owner->SetOrientation(current); break;
    // Any other behaviour keeps the new orientation despite the hit.
    default: break;
    }
}
