// QelMouseCamera_cl: a ready-made entity that carries the engine's main camera through a world,
// steered with the arrow keys and the mouse. It moves 125 units a second along its view (fly mode)
// or horizontally (walk mode), three times as fast with the right mouse button and nine times with
// the middle one; the mouse turns it by 0.5 degrees per unit of movement, and with the left and right
// buttons held together vertical mouse movement lifts or lowers it instead of pitching.
//
// With the engine's own physics module (kind 1) it gets a physics object with a box of its own, so it
// collides with the world and falls under gravity; without one it moves freely.
#pragma once

#include <engine/qelapibaseentity.hpp>

class QueltaPhysicsObject_cl;

enum QelMouseCamWalkMode_e
{
    QEL_MOUSECAM_FLY = 0, // moves along its view direction
    QEL_MOUSECAM_WALK = 1 // moves horizontally only
};

class QelMouseCamera_cl : public QelBaseEntity_cl
{
public:
    // The speed of the arrow keys, units per second.
    static constexpr float MOVE_SPEED = 125.0f;

    QelMouseCamera_cl() = default;
    ~QelMouseCamera_cl() override = default;

    VType* GetTypeId() const override { return &classQelMouseCamera_cl; }
    // The entity's archive form, then the speed mode and the gravity switch. Reading attaches the
    // main camera again and restores the gravity state; the walk mode is not archived (a camera read
    // from an archive flies).
    void Serialize(VArchive& archive) override;
    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    // Takes the main camera and the physics object; gravity goes on when there is a physics object.
    void InitFunction() override;
    // Turns the frame's keyboard and mouse input into rotation and movement.
    void ThinkFunction() override;

    QelMouseCamWalkMode_e GetWalkMode() const { return m_eWalkMode; }
    void SetWalkMode(QelMouseCamWalkMode_e mode) { m_eWalkMode = mode; }
    // Non-zero walks, zero flies.
    void SetWalkMode(int walk) { m_eWalkMode = walk ? QEL_MOUSECAM_WALK : QEL_MOUSECAM_FLY; }
    // Only with a physics object: gravity and world collision on or off.
    void ToggleGravity();
    void SetGravity(int on);
    int GetGravity() const { return m_bGravity; }
    // 0 normal, 1 three times, 2 nine times the speed (from the mouse buttons of the last frame).
    int GetSpeedMode() const { return m_iSpeedMode; }
    // The entity's physics object as the engine's own module made it, or null.
    QueltaPhysicsObject_cl* GetPhysicsObject() const;

    static void QelMouseCamera_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QelMouseCamera_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelMouseCamera_cl; }
    static VType classQelMouseCamera_cl;
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;

private:
    void BaseInit();
    void ApplyGravityState();

    int32_t m_iSpeedMode = 0;
    QelMouseCamWalkMode_e m_eWalkMode = QEL_MOUSECAM_FLY;
    int32_t m_bGravity = 0;
};

VArchive& operator>>(VArchive& archive, QelMouseCamera_cl*& camera);

// Registry creator.
VarManager_cl* CreateMouseCameraInstance();
