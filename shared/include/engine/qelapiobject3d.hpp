// QelObject3D_cl: a scene object placed in the world. It keeps a position, an orientation (as
// Euler angles, as yaw-pitch-roll angles or as a rotation matrix), motion and rotation deltas for
// the physics module, change flags with a change counter and a change callback, a user pointer, and
// optionally a parent object to which it stays attached with a local position and orientation.
//
// Orientation sources: while flag QEL_OBJECTFLAG_USE_EULER_ANGLES is set, the angles are the orientation
// and the matrix is rebuilt from them at the next read (from the yaw-pitch-roll angles when
// QEL_OBJECTFLAG_USE_YPR_ANGLES is set, else from the Euler angles); while it is clear the matrix alone is
// the orientation and setting angles does not change it. Entities turn the Euler source on at
// initialisation. All angles are in degrees; the conventions are those of QelMath_cl.
//
// The change flags only accumulate here: the scene's passes and the entity clear them.
#pragma once

#include <engine/qelapibase.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapimodulesystem.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>

enum QELOBJECT3D_TYPE : int32_t
{
    QEL_OBJECT3D_TYPE_OBJECT = 0, // a plain 3D object
    QEL_OBJECT3D_TYPE_ENTITY = 1  // an entity (set by its initialisation)
};

// Bits of the object flag word.
enum QelObjectFlag_e : uint32_t
{
    QEL_OBJECTFLAG_POSITION_CHANGED = 1,
    QEL_OBJECTFLAG_ORIENTATION_CHANGED = 2,
    QEL_OBJECTFLAG_MOTIONDELTA = 4,
    QEL_OBJECTFLAG_NEW = 8, // set at construction and by reading; cleared after the object's first frame
    QEL_OBJECTFLAG_ROTATIONDELTA = 16,
    QEL_OBJECTFLAG_USE_EULER_ANGLES = 32, // the angles are the source of the orientation
    QEL_OBJECTFLAG_USE_YPR_ANGLES = 64,   // the orientation was last given as yaw-pitch-roll angles
    // The change bits that a frame clears (1, 2, 4, 8 and 16).
    QEL_OBJECTFLAG_FRAME_CHANGES = 31
};

class QelObject3D_cl;
using QelObject3DChangeCallback_t = void (*)(QelObject3D_cl* object);

class QelObject3D_cl : public QelBase_cl, public QelModuleSystemParent_cl, public QelModuleSystemChild_cl
{
public:
    // Both the typed-object part and the module child part bring the base library's allocator.
    using QelBase_cl::operator new;
    using QelBase_cl::operator delete;

    QelObject3D_cl();
    // The child part leaves its parent, then the children still attached are removed with the
    // delete flag set (plain 3D objects delete themselves then).
    ~QelObject3D_cl() override;

    VType* GetTypeId() const override { return &classQelObject3D_cl; }
    void Serialize(VArchive& archive) override;
    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    // Position (world units).
    void SetPosition(const QelVector_cl& position);
    void SetPosition(float x, float y, float z) { SetPosition(QelVector_cl(x, y, z)); }
    void IncPosition(const QelVector_cl& delta);
    void IncPosition(float x, float y, float z) { IncPosition(QelVector_cl(x, y, z)); }
    const QelVector_cl& GetPosition() const { return m_vPosition; }
    void GetPosition(QelVector_cl& position) const { position = m_vPosition; }
    void GetPosition(float& x, float& y, float& z) const
    {
        x = m_vPosition.x;
        y = m_vPosition.y;
        z = m_vPosition.z;
    }

    // Euler angles, each kept within -180..180.
    void SetOrientation(const QelVector_cl& angles);
    void SetOrientation(float a0, float a1, float a2) { SetOrientation(QelVector_cl(a0, a1, a2)); }
    void IncOrientation(const QelVector_cl& delta);
    void IncOrientation(float a0, float a1, float a2) { IncOrientation(QelVector_cl(a0, a1, a2)); }
    // The Euler angles; converted from the matrix when the orientation was last given as
    // yaw-pitch-roll angles.
    void GetOrientation(QelVector_cl& angles) const;
    QelVector_cl GetOrientation() const
    {
        QelVector_cl angles;
        GetOrientation(angles);
        return angles;
    }
    void GetOrientation(float& a0, float& a1, float& a2) const;

    // Yaw-pitch-roll angles (never normalised).
    void SetOrientationYPR(const QelVector_cl& angles);
    void IncOrientationYPR(const QelVector_cl& delta);
    // The yaw-pitch-roll angles; converted from the matrix when the orientation was last given as
    // Euler angles.
    void GetOrientationYPR(QelVector_cl& angles) const;
    QelVector_cl GetOrientationYPR() const
    {
        QelVector_cl angles;
        GetOrientationYPR(angles);
        return angles;
    }

    void SetUseEulerAngles(int use);
    int GetUseEulerAngles() const { return (m_iObjectFlags & QEL_OBJECTFLAG_USE_EULER_ANGLES) ? 1 : 0; }

    // With the Euler source on, the matrix is turned into angles; otherwise it is stored.
    void SetRotationMatrix(const QelMatrix3x3_cl& matrix);
    // The matrix, rebuilt first from the angles when they are the source and have changed.
    void GetRotationMatrix(QelMatrix3x3_cl& matrix) const { matrix = GetRotationMatrixRef(); }
    QelMatrix3x3_cl GetRotationMatrix() const { return GetRotationMatrixRef(); }

    // Deltas for the physics module; every setter sets its change flag.
    void SetMotionDelta(const QelVector_cl& delta);
    void IncMotionDelta(const QelVector_cl& delta);
    void ResetMotionDelta();
    const QelVector_cl& GetMotionDelta() const { return m_vMotionDelta; }
    int HasMotionDelta() const { return m_vMotionDelta.IsNonZero(); }
    void SetRotationDelta(const QelVector_cl& delta);
    void IncRotationDelta(const QelVector_cl& delta);
    void ResetRotationDelta();
    const QelVector_cl& GetRotationDelta() const { return m_vRotationDelta; }
    int HasRotationDelta() const { return m_vRotationDelta.IsNonZero(); }

    QELOBJECT3D_TYPE GetType() const { return m_eType; }
    void SetType(QELOBJECT3D_TYPE type) { m_eType = type; }

    // The object flag word (QelObjectFlag_e).
    uint32_t GetObjectFlags() const { return m_iObjectFlags; }
    void SetObjectFlags(uint32_t flags)
    {
        m_iObjectFlags = flags;
        if (flags & QEL_OBJECTFLAG_FRAME_CHANGES)
            s_bFrameChangesPending = true;
    }
    // True when a frame-change bit (or a pose bit of an entity) may have been set on some object
    // since the last call, which clears the mark: the scene's update pass skips the entity table
    // while nothing was marked.
    static bool TakeFrameChangesPending()
    {
        const bool pending = s_bFrameChangesPending;
        s_bFrameChangesPending = false;
        return pending;
    }
    // Position and orientation changes counted since construction.
    uint32_t GetChangeCounter() const { return m_iChangeCounter; }

    // Called after every position or orientation change; null switches it off.
    void SetChangeCallback(QelObject3DChangeCallback_t callback) { m_pChangeCallback = callback; }

    void SetUserData(void* data) { m_pUserData = data; }
    void* GetUserData() const { return m_pUserData; }

    // Attaches to a parent (leaving a previous one first) and keeps the world position and
    // orientation, recorded relative to the parent. A null parent, the object itself or one of its
    // own descendants is refused with an assertion.
    void AttachToParent(QelObject3D_cl* parent);
    // Leaves the parent; position and orientation stay.
    void DetachFromParent();
    QelObject3D_cl* GetParent() const { return m_pParent; }

    // Local placement relative to the parent (position in the parent's frame, Euler angles); a new
    // value moves the object at once.
    void SetLocalPosition(const QelVector_cl& position);
    void SetLocalPosition(float x, float y, float z) { SetLocalPosition(QelVector_cl(x, y, z)); }
    const QelVector_cl& GetLocalPosition() const { return m_vLocalPosition; }
    void SetLocalOrientation(const QelVector_cl& angles);
    const QelVector_cl& GetLocalOrientation() const { return m_vLocalOrientation; }
    void ResetLocalTransformation();

    // Each angle in turn: -360 while above 180, then +360 while below -180.
    void NormalizeEulerAngles();
    // The local values from the world placement (after the object changed).
    void UpdateLocalTransformation();
    // The world placement from the parent and the local values (after the parent changed).
    void UpdateFromLocalTransformation();

    // Child notifications: the parent moved, or is going away.
    void ModSysNotifyFunctionParentAltered(int flags) override;
    void ModSysNotifyFunctionParentDestroyed() override;

    static void QelObject3D_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QelObject3D_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelObject3D_cl; }
    static VType classQelObject3D_cl;

    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;

protected:
    // Bit 1 of the matrix state: the matrix must be rebuilt from the angles at the next read.
    static constexpr uint32_t MATRIX_STALE = 1;

    const QelMatrix3x3_cl& GetRotationMatrixRef() const;
    // True when object is this one or attached (directly or further down) below this one.
    bool IsAncestorOrSelfOf(const QelObject3D_cl* object) const;
    void PositionChanged();
    void OrientationChanged();
    // Marks the change, counts it, keeps the local values and tells the change callback.
    void MarkChanged(uint32_t flag);
    // Reads the archive version gate; false (and the archive failed) when reading must stop.
    static bool CheckLoadingVersion(VArchive& archive);
    // Sets frame-change bits in the flag word and marks them for the update pass.
    void AddFrameChanges(uint32_t bits)
    {
        m_iObjectFlags |= bits;
        s_bFrameChangesPending = true;
    }

    // Every write that may set a frame-change bit sets it (see TakeFrameChangesPending).
    static inline bool s_bFrameChangesPending = true;

    QelVector_cl m_vPosition;
    QelVector_cl m_vEulerAngles;  // Euler angles
    QelVector_cl m_vYawPitchRoll; // yaw-pitch-roll angles
    QelVector_cl m_vMotionDelta;
    mutable QelMatrix3x3_cl m_mRotation;
    QelVector_cl m_vRotationDelta;
    QELOBJECT3D_TYPE m_eType = QEL_OBJECT3D_TYPE_OBJECT;
    mutable uint32_t m_iMatrixState = 0;
    QelObject3DChangeCallback_t m_pChangeCallback = nullptr;
    uint32_t m_iChangeCounter = 0;
    void* m_pUserData = nullptr;
    QelObject3D_cl* m_pParent = nullptr;
    QelVector_cl m_vLocalPosition;
    QelVector_cl m_vLocalOrientation;
    uint8_t m_bLocalUpdateGuard = 0;
    // Last, next to the entity's status words: the frame passes read them together.
    uint32_t m_iObjectFlags = QEL_OBJECTFLAG_NEW;
};

VArchive& operator>>(VArchive& archive, QelObject3D_cl*& object);

// Registry creator: allocates and constructs one object.
VarManager_cl* CreateObject3DInstance();
