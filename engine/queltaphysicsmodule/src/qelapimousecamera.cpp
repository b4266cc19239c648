// Serves the frame's think pass: the mouse camera entity.
#include <engine/qelapicamera.hpp>
#include <engine/qelapikey.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapimousecamera.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/queltaapp.hpp>
#include <queltaphysicsmodule/queltaphysicsmodule.hpp>
#include <queltaphysicsmodule/queltaphysicsobject.hpp>

#include <kesto/kgl.hpp>
#include <kesto/varchive.hpp>

// Implements a camera entity steered by keyboard and mouse. BaseInit creates the physics object
// where the module allows it and attaches the camera; the gravity state then decides how that
// object collides. On each think call the keys and mouse build one motion vector, which goes to
// SetMotionDelta if collision is on and straight to IncPosition otherwise. Serialize stores the
// speed mode and gravity, and on loading repeats BaseInit before applying the gravity state,
// because that step needs the physics object.
VType QelMouseCamera_cl::classQelMouseCamera_cl = {"QelMouseCamera_cl",
                                                   &QelMouseCamera_cl::CreateObject,
                                                   int(sizeof(QelMouseCamera_cl)),
                                                   0,
                                                   &QelBaseEntity_cl::classQelBaseEntity_cl,
                                                   &g_QueltaEngineModule,
                                                   nullptr,
                                                   0,
                                                   {0, 0}};

LinkedList_cl<Variable*>* QelMouseCamera_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QelMouseCamera_cl::g_pVarList = nullptr;

namespace
{
// The custom box against the world: 40 x 40 x 50 units around the camera.
const QelBoundingBox_cl kCameraBox(-20.0f, -20.0f, -25.0f, 20.0f, 20.0f, 25.0f);
// Physics flags while gravity is on: gravity, friction and climbing stairs.
constexpr int kGravityFlags = 11;
} // namespace

LinkedList_cl<Variable*>* QelMouseCamera_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QelMouseCamera_cl_BuildVarList);
}

QueltaPhysicsObject_cl* QelMouseCamera_cl::GetPhysicsObject() const
{
    // The cast gives null both when there is no physics object and when it comes from another kind
    // of physics module, so callers need just one null test.
    return dynamic_cast<QueltaPhysicsObject_cl*>(QelBaseEntity_cl::GetPhysicsObject());
}

void QelMouseCamera_cl::BaseInit()
{
    IQelPhysicsModule_cl* module = Quelta::GetApplication()->GetPhysicsModule();
    // The object is created only under the module type this class can work with. Under another
    // module, or none, the camera is still attached below and moves without collision.
    if (module && module->GetPhysicsModuleType() == QueltaPhysicsModule_cl::MODULE_TYPE)
        CreatePhysicsObject(false);
    Quelta::Camera.AttachToEntity(this, QelVector_cl(0.0f, 0.0f, 0.0f), nullptr);
    if (QueltaPhysicsObject_cl* physics = GetPhysicsObject())
        physics->SetCustomWorldCollisionBoundingBox(&kCameraBox);
}

void QelMouseCamera_cl::InitFunction()
{
    BaseInit();
    m_bGravity = 0;
    m_iSpeedMode = 0;
    m_eWalkMode = QEL_MOUSECAM_FLY;
    // Gravity was set to 0 above, so the toggle switches it on and applies the collision settings.
    // Without a physics object the toggle does nothing and gravity stays 0.
    ToggleGravity();
}

void QelMouseCamera_cl::ApplyGravityState()
{
    QueltaPhysicsObject_cl* physics = GetPhysicsObject();
    if (!physics)
        return;
    if (m_bGravity)
    {
        physics->SetCollision(QEL_COLACC_AABOX, QEL_COLACC_AABOX, QEL_COLROT_NOCHECK);
        physics->SetPhysFlags(kGravityFlags);
    }
    else
    {
        // With both accuracies at NONE, ThinkFunction finds no collision to respect and moves the
        // camera directly.
        physics->SetCollision(QEL_COLACC_NONE, QEL_COLACC_NONE, QEL_COLROT_NOCHECK);
        physics->SetPhysFlags(0);
    }
}

void QelMouseCamera_cl::ToggleGravity()
{
    // The flag must not change when there is no object to apply it to, or it would claim a state
    // that was never set.
    if (!GetPhysicsObject())
        return;
    m_bGravity = m_bGravity ? 0 : 1;
    ApplyGravityState();
}

void QelMouseCamera_cl::SetGravity(int on)
{
    // Both sides are reduced to true or false first, so any nonzero value means on and a repeated
    // call has no effect.
    if ((on != 0) != (m_bGravity != 0))
        ToggleGravity();
}

void QelMouseCamera_cl::ThinkFunction()
{
    const float dt = Quelta::Timer.GetTimeDifference();
    const QelMouse_cl& mouse = Quelta::Mouse;
    QelVector_cl motion(0.0f, 0.0f, 0.0f);

    const bool lift = mouse.IsLeftButtonPressed() && mouse.IsRightButtonPressed();
    // While both buttons are held the last speed mode stays in force. Holding right and then
    // adding left keeps mode 1, so the keys still move at three times the speed.
    if (!lift)
        m_iSpeedMode = mouse.IsRightButtonPressed() ? 1 : mouse.IsMiddleButtonPressed() ? 2 : 0;

    QelKey_cl& keys = Quelta::Key;
    if (keys.IsPressed(KGL_KEY_ANY))
    {
        // The step scales with the frame time, so the speed under the keys does not depend on the
        // frame rate.
        const float step = MOVE_SPEED * dt;
        const QelVector_cl direction = GetObjDir();
        const QelVector_cl side = GetObjDir_Right();
        if (keys.IsPressed(KGL_KEY_UP))
            motion += direction * step;
        else if (keys.IsPressed(KGL_KEY_DOWN))
            motion -= direction * step;
        if (keys.IsPressed(KGL_KEY_RIGHT))
            motion -= side * step;
        else if (keys.IsPressed(KGL_KEY_LEFT))
            motion += side * step;
        // The factor is applied before the mouse lift is added below, so the speed mode affects
        // the key motion alone.
        if (m_iSpeedMode == 1)
            motion *= 3.0f;
        else if (m_iSpeedMode == 2)
            motion *= 9.0f;
    }

    if (mouse.HasChanged())
    {
        const float dx = mouse.GetDeltaX(), dy = mouse.GetDeltaY();
        if (lift)
        {
            IncOrientation(-dx * 0.5f, 0.0f, 0.0f);
            // In lift mode vertical mouse movement changes height instead of pitch. A delta of -10
            // adds 15 units to z, independent of the frame time.
            motion.z += -dy * 1.5f;
        }
        else
            IncOrientation(-dx * 0.5f, dy * 0.5f, 0.0f);
    }

    // These values stay at NONE if there is no physics object, which leads to the direct move at
    // the end.
    QelCollisionAccuracy_e world = QEL_COLACC_NONE, object = QEL_COLACC_NONE;
    QelCollisionRotBehaviour_e rotation = QEL_COLROT_NOCHECK;
    if (const QueltaPhysicsObject_cl* physics = GetPhysicsObject())
        physics->GetCollision(world, object, rotation);

    if (m_eWalkMode == QEL_MOUSECAM_WALK)
    {
        // Horizontal at the same speed; a purely vertical motion stays zero.
        const float length = motion.GetLength();
        // The length is measured before z is dropped and then restored, so looking up or down does
        // not slow the walk. A motion of (3, 0, 4) has length 5 and becomes (5, 0, 0).
        motion.z = 0.0f;
        motion.SetLength(length);
    }

    if (world != QEL_COLACC_NONE || object != QEL_COLACC_NONE)
        SetMotionDelta(motion);
    else
        IncPosition(motion);
}

void QelMouseCamera_cl::Serialize(VArchive& archive)
{
    QelBaseEntity_cl::Serialize(archive);
    if (archive.IsSaving())
    {
        archive << int(m_iSpeedMode) << int(m_bGravity);
        return;
    }
    int speedMode = 0, gravity = 0;
    archive >> speedMode >> gravity;
    // A stored value outside 0 to 2 falls back to normal speed; 7, for instance, is read as 0.
    m_iSpeedMode = (speedMode >= 0 && speedMode <= 2) ? speedMode : 0;
    m_bGravity = gravity ? 1 : 0;
    // The walk mode is not part of the archive, so a loaded camera starts out flying.
    m_eWalkMode = QEL_MOUSECAM_FLY;
    BaseInit();
    // The loaded flag is applied as it stands; ToggleGravity would invert it.
    ApplyGravityState();
}

VArchive& operator>>(VArchive& archive, QelMouseCamera_cl*& camera)
{
    camera = static_cast<QelMouseCamera_cl*>(archive.ReadObject(&QelMouseCamera_cl::classQelMouseCamera_cl));
    return archive;
}

void QelMouseCamera_cl::QelMouseCamera_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    // The camera adds no variables of its own, so its list holds what the base class declares, but
    // it is kept in a separate static pointer.
    QelBaseEntity_cl::QelBaseEntity_cl_BuildVarList(list);
}

void QelMouseCamera_cl::QelMouseCamera_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VTypedObject* QelMouseCamera_cl::CreateObject()
{
    return K_NEW QelMouseCamera_cl;
}

VarManager_cl* CreateMouseCameraInstance()
{
    return K_NEW QelMouseCamera_cl;
}
