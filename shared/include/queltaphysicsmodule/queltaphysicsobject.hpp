// QueltaPhysicsObject_cl: the physics state that the engine's own physics module keeps for one
// entity: how it collides with the world and with other objects, its physics flags and its custom
// collision box. So far it stores its settings; moving the entity comes with the collision
// subsystem.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiphysicsmodule.hpp>
#include <engine/qelapismartptr.hpp>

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

    // The object of the entity, made by the module (which it holds a reference to).
    QueltaPhysicsObject_cl(IQelPhysicsModule_cl* module, QelBaseEntity_cl* entity);
    ~QueltaPhysicsObject_cl() override = default;
    QueltaPhysicsObject_cl(const QueltaPhysicsObject_cl&) = delete;
    QueltaPhysicsObject_cl& operator=(const QueltaPhysicsObject_cl&) = delete;

    // A world accuracy of polygons is not valid: a warning, and the oriented box is stored.
    void SetCollision(QelCollisionAccuracy_e world, QelCollisionAccuracy_e object,
                      QelCollisionRotBehaviour_e rotation);
    void GetCollision(QelCollisionAccuracy_e& world, QelCollisionAccuracy_e& object,
                      QelCollisionRotBehaviour_e& rotation) const;
    void SetPhysFlags(int flags) { m_iPhysFlags = flags; }
    int GetPhysFlags() const { return m_iPhysFlags; }
    // A box of its own against the world (copied); null removes it.
    void SetCustomWorldCollisionBoundingBox(const QelBoundingBox_cl* box);
    const QelBoundingBox_cl* GetCustomWorldCollisionBoundingBox() const
    {
        return m_bCustomWorldBox ? &m_CustomWorldBox : nullptr;
    }

    QelBaseEntity_cl* GetEntity() const { return m_pEntity; }

private:
    QelBaseEntity_cl* m_pEntity = nullptr;
    QelCollisionAccuracy_e m_eWorldAccuracy = QEL_COLACC_NONE;
    QelCollisionAccuracy_e m_eObjectAccuracy = QEL_COLACC_NONE;
    QelCollisionRotBehaviour_e m_eRotation = QEL_COLROT_NOCHECK;
    int m_iPhysFlags = 0;
    bool m_bCustomWorldBox = false;
    QelBoundingBox_cl m_CustomWorldBox;
    RefCountedPtr<IQelPhysicsModule_cl> m_spModule;
};
