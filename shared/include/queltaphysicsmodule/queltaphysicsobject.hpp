// QueltaPhysicsObject_cl: the physics state that the engine's own physics module keeps for one
// placed object (in practice an entity): its velocities, how it collides with the world and with
// other objects, stair-climbing limits, friction, behaviour flags, custom collision boxes, the
// objects and entity classes it passes through, its rest state and its cached physics boxes. The
// module makes it; the entity holds it; the module's movement moves its owner every frame.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapicollisioninfo.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapiphysicsmodule.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapivector.hpp>
#include <queltaphysicsmodule/queltaphysicsstack.hpp>

#include <kesto/vcolorref.hpp>

#include <cstdint>

class QueltaPhysicsModule_cl;
class VArchive;
struct VBBoxf;

// The shape a collision test uses.
enum QelCollisionAccuracy_e
{
    QEL_COLACC_NONE = 0,    // no collision
    QEL_COLACC_AABOX = 1,   // axis-aligned box
    QEL_COLACC_OBOX = 2,    // oriented box
    QEL_COLACC_POLYGONS = 7 // the triangles of the collision mesh (object accuracy only)
};

// How a rotation is tested for collision.
enum QelCollisionRotBehaviour_e
{
    QEL_COLROT_NOCHECK = 0, // applied without a check
    QEL_COLROT_REPORT = 1,  // reported to the game code and undone unless the answer keeps it
    QEL_COLROT_STEP = 2,    // resolved by lifting the object like a stair step, else undone
    QEL_COLROT_UNDO = 3     // undone
};

// The physics box of the module's tests: centre (world space), three unit axes, the half extents
// along them and the radius of the enclosing sphere.
class QelCollisionBBox_cl
{
public:
    QelVector_cl m_vCenter;
    QelVector_cl m_vAxis[3] = {QelVector_cl(1.0f, 0.0f, 0.0f), QelVector_cl(0.0f, 1.0f, 0.0f),
                               QelVector_cl(0.0f, 0.0f, 1.0f)};
    float m_fExtent[3] = {0.0f, 0.0f, 0.0f};
    float m_fRadius = 0.0f;
};

class QueltaPhysicsObject_cl : public IQelPhysicsObject_cl
{
public:
    // Physics flags.
    enum PhysFlags_e
    {
        PHYSFLAG_GRAVITY = 1,
        PHYSFLAG_FRICTION = 2,
        PHYSFLAG_EVENTAREAS = 4,
        PHYSFLAG_CLIMBSTAIRS = 8,
        PHYSFLAG_CLIMBABLE = 16,
        PHYSFLAG_PUSHES = 32,
        PHYSFLAG_NOT_PUSHABLE = 64,
        PHYSFLAG_NOTIFY_COLLISION = 128,
        PHYSFLAG_TRIGGER = 0x100
    };
    // Status flags.
    enum StatusFlags_e
    {
        STATUS_MOVING = 2,
        STATUS_ROTATION_PENDING = 4,
        STATUS_SLIDE_CUSTOM = 8,
        STATUS_SLIDE_FALL = 16,
        STATUS_SLIDE_WALK = 32
    };

    // The result of DetermineNewGroundPlane.
    struct GroundPlaneInfo_t
    {
        int iFound = 0;     // 1 when ground was hit
        int iKind = 0;      // QelCollisionOther_e of the contact
        QelPlane_cl plane;  // the touched surface
        int iPrimitive = 0; // primitive or triangle index of the contact
        QueltaPhysicsObject_cl* pObject = nullptr;
    };

    // The object of an owner (an entity when its type is 1), made by the module, which it holds a
    // reference to.
    QueltaPhysicsObject_cl(QueltaPhysicsModule_cl* module, QelObject3D_cl* owner);
    // No owner and no module (the archive's form).
    QueltaPhysicsObject_cl();
    ~QueltaPhysicsObject_cl() override;
    QueltaPhysicsObject_cl(const QueltaPhysicsObject_cl&) = delete;
    QueltaPhysicsObject_cl& operator=(const QueltaPhysicsObject_cl&) = delete;

    // ---- Settings

    // A world accuracy of polygons is not valid: a warning, and the oriented box is stored.
    void SetCollision(QelCollisionAccuracy_e world, QelCollisionAccuracy_e object,
                      QelCollisionRotBehaviour_e rotation);
    void GetCollision(QelCollisionAccuracy_e& world, QelCollisionAccuracy_e& object,
                      QelCollisionRotBehaviour_e& rotation) const;
    void SetStairRestrictions(float height, float wallLimit, int mask, float floorLimit);
    void GetStairRestrictions(float& height, float& wallLimit, int& mask, float& floorLimit) const;
    // Clamped to [0, 1].
    void SetFriction(float friction);
    float GetFriction() const { return m_fFriction; }
    void SetPhysFlags(int flags) { m_iPhysFlags = flags; }
    int GetPhysFlags() const { return m_iPhysFlags; }
    int GetStatusFlags() const { return m_iStatusFlags; }

    void SetWalkVelocity(const QelVector_cl& v);
    void SetCustomVelocity(const QelVector_cl& v);
    void IncWalkVelocity(const QelVector_cl& v);
    void IncCustomVelocity(const QelVector_cl& v);
    const QelVector_cl& GetWalkVelocity() const { return m_vWalkVelocity; }
    const QelVector_cl& GetCustomVelocity() const { return m_vCustomVelocity; }
    const QelVector_cl& GetFallVelocity() const { return m_vFallVelocity; }
    const QelVector_cl& GetFrameMotion() const { return m_vFrameMotion; }
    // Zeroes every velocity, the frame motion and the owner's motion and rotation deltas.
    void Stop();

    // Rotation requests, applied (and tested) by the next frame step.
    void Rotate(float a0, float a1, float a2);
    void RotateToAngle(float a0, float a1, float a2);
    void ResetRotationTarget();
    // Minimum angles (a1, a3, a5), maximum angles (a2, a4, a6); 0 and 0 on an axis leave it free.
    void SetMaxRotationAngles(float a1, float a2, float a3, float a4, float a5, float a6);
    void GetMaxRotationAngles(float& a1, float& a2, float& a3, float& a4, float& a5, float& a6) const;

    // Boxes of its own (copied) against the world and against objects; null removes them.
    void SetCustomWorldCollisionBoundingBox(const QelBoundingBox_cl* box);
    void SetCustomObjectCollisionBoundingBox(const QelBoundingBox_cl* box);
    const QelBoundingBox_cl* GetCustomWorldCollisionBoundingBox() const { return m_pCustomWorldColBBox; }
    const QelBoundingBox_cl* GetCustomObjectCollisionBoundingBox() const { return m_pCustomObjectColBBox; }

    // Objects and entity classes it passes through; a null object is ignored.
    void AddNoCollisionObject(QueltaPhysicsObject_cl* object);
    void RemoveNoCollisionObject(QueltaPhysicsObject_cl* object);
    int IsNoCollisionObject(const QueltaPhysicsObject_cl* object) const;
    void AddNoCollisionClass(int classId);
    void RemoveNoCollisionClass(int classId);
    int IsNoCollisionClass(int classId) const;
    bool HasNoCollisionClasses() const { return !m_NoCollisionClasses.IsEmpty(); }

    // Leaves the rest state.
    void Revive();
    int IsAtRest() const { return m_iAtRest; }
    // Moves the object to the module's static list (once).
    void SetStatic();
    int IsStatic() const { return m_iStatic; }

    // ---- Boxes

    // The custom box, else the entity's scaled model box, else both corners at the origin.
    void GetWorldCollisionBoundingBox(QelBoundingBox_cl& box) const;
    void GetObjectCollisionBoundingBox(QelBoundingBox_cl& box) const;
    void GetWorldPhysicsBBox(QelCollisionBBox_cl& box) const;
    void GetObjectPhysicsBBox(QelCollisionBBox_cl& box) const;
    // The object physics box, recomputed only when the owner's change counter moved.
    const QelCollisionBBox_cl* GetCachedObjectPhysicsBBox(bool oriented)
    {
        const int64_t counter = m_pOwner ? int64_t(m_pOwner->GetChangeCounter()) : 0;
        if ((oriented ? m_iOrientedCacheStamp : m_iAxisAlignedCacheStamp) != counter)
            RefreshCachedObjectPhysicsBBox(oriented, counter);
        return oriented ? &m_OrientedBoxCache : &m_AxisAlignedBoxCache;
    }
    // The world box around the object's collision box (turned with the owner for accuracies 2 and 7);
    // nothing for object accuracy 0.
    void GetOctreeElementBox(VBBoxf& box) const;
    void DrawWorldPhysicsBBox(VColorRef colour, float width) const;
    void DrawObjectPhysicsBBox(VColorRef colour, float width) const;
    void DrawWorldPhysicsBBox(int red, int green, int blue, float width) const;
    void DrawObjectPhysicsBBox(int red, int green, int blue, float width) const;

    // ---- Queries (triggers excluded)

    // Ground within 0.4 below.
    int CheckBottom();
    int CheckBottom(float distance);
    // Moves the owner down onto what lies within 256 below; whether something was hit.
    int DropToFloor();
    const GroundPlaneInfo_t* DetermineNewGroundPlane(float distance);
    const GroundPlaneInfo_t& GetGroundPlane() const { return m_GroundPlane; }
    // 1 when the motion hits nothing; the contact is copied into info when given.
    int CheckMove(const QelVector_cl& motion, QelCollisionInfo_t* info = nullptr);

    // ---- Archive

    void SerializeX(VArchive& archive);

    // ---- For the module's movement

    QelObject3D_cl* GetOwner() const { return m_pOwner; }
    QelBaseEntity_cl* GetEntity() const { return m_pEntity; }
    QueltaPhysicsModule_cl* GetModule() const { return m_pModule; }
    // The module is going away: the object no longer leaves its lists on destruction.
    void DetachFromModule();
    QelPhysicsStack_t<QueltaPhysicsObject_cl*>& GetRiders() { return m_Riders; }

    QelVector_cl m_vWalkVelocity;
    QelVector_cl m_vCustomVelocity;
    QelVector_cl m_vFallVelocity;
    QelVector_cl m_vFrameMotion;
    QelVector_cl m_vRestDirection;
    QelVector_cl m_vLastPosition;
    int m_iRestCountdown = 4;
    int m_iAtRest = 0;
    QelObject3D_cl* m_pOwner = nullptr;
    float m_fFriction = 0.2f;
    QelCollisionAccuracy_e m_eWorldAccuracy = QEL_COLACC_NONE;
    QelCollisionAccuracy_e m_eObjectAccuracy = QEL_COLACC_NONE;
    QelCollisionRotBehaviour_e m_eRotBehaviour = QEL_COLROT_NOCHECK;
    float m_fStairHeight = 40.0f;
    float m_fStairWallLimit = 0.1f;
    float m_fStairFloorLimit = 0.6f;
    int m_iStairMask = 3;
    int m_iPhysFlags = 0;
    int m_iStatusFlags = 0;
    QelBaseEntity_cl* m_pEntity = nullptr;
    int m_iParentFailures = 0;
    QelVector_cl m_vEventAreaGravity;
    QelVector_cl m_vEventAreaForce;
    int m_iEventAreaGravityDefined = 0;
    QelVector_cl m_vMaxRotationAngles;
    QelVector_cl m_vMinRotationAngles;
    QelVector_cl m_vRotationTarget;
    int m_iRotationTargetRelative = 1;

private:
    void RefreshCachedObjectPhysicsBBox(bool oriented, int64_t counter);
    void DrawPhysicsBBox(const QelCollisionBBox_cl& box, VColorRef colour, float width) const;
    int SweepDown(float distance, QelCollisionInfo_t& info);

    QelBoundingBox_cl* m_pCustomWorldColBBox = nullptr;
    QelBoundingBox_cl* m_pCustomObjectColBBox = nullptr;
    QelPhysicsStack_t<QueltaPhysicsObject_cl*> m_Riders;
    QelPhysicsStack_t<QueltaPhysicsObject_cl*> m_NoCollisionObjects;
    QelPhysicsStack_t<int> m_NoCollisionClasses;
    QelCollisionBBox_cl m_OrientedBoxCache;
    QelCollisionBBox_cl m_AxisAlignedBoxCache;
    int64_t m_iOrientedCacheStamp = -1;
    int64_t m_iAxisAlignedCacheStamp = -1;
    int m_iStatic = 0;
    int64_t m_iStaticStamp = -1;
    GroundPlaneInfo_t m_GroundPlane;
    QueltaPhysicsModule_cl* m_pModule = nullptr;
    RefCountedPtr<IQelPhysicsModule_cl> m_spModule;
};

// All four call SerializeX: the direction follows the archive.
VArchive& operator<<(VArchive& archive, QueltaPhysicsObject_cl& object);
VArchive& operator<<(VArchive& archive, QueltaPhysicsObject_cl* object);
VArchive& operator>>(VArchive& archive, QueltaPhysicsObject_cl& object);
VArchive& operator>>(VArchive& archive, QueltaPhysicsObject_cl* object);
