// Serves the frame's update pass: placed scene objects.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapiquelta.hpp>

#include <pipeline/qelcorescenestep.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>

#include <cmath>

// Keeps the world placement of a scene object and, while it has a parent, its placement relative
// to that parent. Orientation lives in Euler angles, yaw-pitch-roll angles or a matrix; two flag
// bits decide which one counts, and the matrix is rebuilt from the angles when it is next read.
// Position and orientation setters end in MarkChanged, which refreshes the local placement and
// calls the callback. In the other direction, a parent's notification reapplies the local
// placement to the world one, with a guard keeping the two paths from feeding each other.
// Serialize stores the world placement and the parent link, and attaching on load derives the
// local placement again.
VType QelObject3D_cl::classQelObject3D_cl = {"QelObject3D_cl",
                                             &QelObject3D_cl::CreateObject,
                                             int(sizeof(QelObject3D_cl)),
                                             1,
                                             &QelBase_cl::classQelBase_cl,
                                             &g_QueltaEngineModule,
                                             nullptr,
                                             0,
                                             {0, 0}};

LinkedList_cl<Variable*>* QelObject3D_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QelObject3D_cl::g_pVarList = nullptr;

namespace
{
QelVector_cl ToVector(const float angles[3])
{
    return QelVector_cl(angles[0], angles[1], angles[2]);
}

// P transposed times M.
QelMatrix3x3_cl TransposedTimes(const QelMatrix3x3_cl& p, const QelMatrix3x3_cl& m)
{
    // Transpose works in place, hence the copy. The transpose of a rotation is its inverse, so
    // with a parent's rotation as p the result is m as seen from the parent.
    QelMatrix3x3_cl pt = p;
    pt.Transpose();
    return pt * m;
}
} // namespace

QelObject3D_cl::QelObject3D_cl() : QelModuleSystemChild_cl(nullptr)
{
    s_bFrameChangesPending = true; // the new flag
}

QelObject3D_cl::~QelObject3D_cl()
{
    DetachFromParent();
}

LinkedList_cl<Variable*>* QelObject3D_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QelObject3D_cl_BuildVarList);
}

// Bookkeeping

void QelObject3D_cl::MarkChanged(uint32_t flag)
{
    // Common end of position and orientation changes. The local placement is refreshed before the
    // callback, so the callback sees both placements in step. While a local placement is being
    // applied the guard skips that refresh, and the callback runs once after the position and
    // again after the rotation.
    AddFrameChanges(flag);
    ++m_iChangeCounter;
    if (m_pParent)
        UpdateLocalTransformation();
    if (m_pChangeCallback)
        m_pChangeCallback(this);
}

void QelObject3D_cl::PositionChanged()
{
    MarkChanged(QEL_OBJECTFLAG_POSITION_CHANGED);
}

void QelObject3D_cl::OrientationChanged()
{
    // The stale mark and the normalizing have to come before MarkChanged: with a parent, it reads
    // the rotation matrix at once to derive the local orientation.
    m_iMatrixState |= MATRIX_STALE;
    NormalizeEulerAngles();
    MarkChanged(QEL_OBJECTFLAG_ORIENTATION_CHANGED);
}

void QelObject3D_cl::NormalizeEulerAngles()
{
    // Brings the Euler angles into -180 to 180, both ends allowed: 190 becomes -170, 540 becomes
    // 180, and 3700 goes through fmod to 100. The yaw-pitch-roll angles are not touched and stay
    // as given.
    for (int i = 0; i < 3; ++i)
    {
        float& angle = m_vEulerAngles[i];
        // Stepping by 360 never settles for an infinite angle, nor for one so large that a step
        // does not change it: those are brought into a few turns first (an infinite or undefined
        // angle means nothing and becomes 0). Angles of up to ten turns step exactly as always.
        if (!std::isfinite(angle))
            angle = 0.0f;
        else if (angle > 3600.0f || angle < -3600.0f)
            angle = std::fmod(angle, 360.0f);
        while (angle > 180.0f)
            angle -= 360.0f;
        while (angle < -180.0f)
            angle += 360.0f;
    }
}

// Position

void QelObject3D_cl::SetPosition(const QelVector_cl& position)
{
    m_vPosition = position;
    PositionChanged();
}

void QelObject3D_cl::IncPosition(const QelVector_cl& delta)
{
    m_vPosition += delta;
    PositionChanged();
}

// Orientation

void QelObject3D_cl::SetOrientation(const QelVector_cl& angles)
{
    // The flag must name the Euler angles as the valid set before OrientationChanged runs, because
    // a matrix rebuilt in there picks its source by this flag.
    m_iObjectFlags &= ~uint32_t(QEL_OBJECTFLAG_USE_YPR_ANGLES);
    m_vEulerAngles = angles;
    OrientationChanged();
}

void QelObject3D_cl::IncOrientation(const QelVector_cl& delta)
{
    // While yaw-pitch-roll angles are in force, m_vEulerAngles is out of date, so the delta needs
    // the current orientation converted first. The conversion must precede the clearing of the
    // flag, which GetRotationMatrixRef uses to choose its source.
    if (m_iObjectFlags & QEL_OBJECTFLAG_USE_YPR_ANGLES)
    {
        float angles[3];
        Quelta::Math.MatrixToEuler(GetRotationMatrixRef(), angles);
        m_vEulerAngles = ToVector(angles);
    }
    m_iObjectFlags &= ~uint32_t(QEL_OBJECTFLAG_USE_YPR_ANGLES);
    m_vEulerAngles += delta;
    OrientationChanged();
}

void QelObject3D_cl::GetOrientation(QelVector_cl& angles) const
{
    // The conversion goes into the caller's vector alone; the stored angles and the flag stay, so
    // asking for Euler angles does not change which set is valid.
    if (m_iObjectFlags & QEL_OBJECTFLAG_USE_YPR_ANGLES)
    {
        float converted[3];
        Quelta::Math.MatrixToEuler(GetRotationMatrixRef(), converted);
        angles = ToVector(converted);
        return;
    }
    angles = m_vEulerAngles;
}

void QelObject3D_cl::GetOrientation(float& a0, float& a1, float& a2) const
{
    QelVector_cl angles;
    GetOrientation(angles);
    a0 = angles.x;
    a1 = angles.y;
    a2 = angles.z;
}

void QelObject3D_cl::SetOrientationYPR(const QelVector_cl& angles)
{
    m_iObjectFlags |= QEL_OBJECTFLAG_USE_YPR_ANGLES;
    m_vYawPitchRoll = angles;
    OrientationChanged();
}

void QelObject3D_cl::IncOrientationYPR(const QelVector_cl& delta)
{
    // Mirror of IncOrientation: if the Euler angles are the valid set, the yaw-pitch-roll angles
    // are first taken from the current matrix, and the flag changes only after that.
    if (!(m_iObjectFlags & QEL_OBJECTFLAG_USE_YPR_ANGLES))
    {
        float angles[3];
        Quelta::Math.MatrixToEulerYPR(GetRotationMatrixRef(), angles);
        m_vYawPitchRoll = ToVector(angles);
    }
    m_iObjectFlags |= QEL_OBJECTFLAG_USE_YPR_ANGLES;
    m_vYawPitchRoll += delta;
    OrientationChanged();
}

void QelObject3D_cl::GetOrientationYPR(QelVector_cl& angles) const
{
    if (!(m_iObjectFlags & QEL_OBJECTFLAG_USE_YPR_ANGLES))
    {
        float converted[3];
        Quelta::Math.MatrixToEulerYPR(GetRotationMatrixRef(), converted);
        angles = ToVector(converted);
        return;
    }
    angles = m_vYawPitchRoll;
}

void QelObject3D_cl::SetUseEulerAngles(int use)
{
    // With the flag on, the next matrix read rebuilds m_mRotation from the valid angles, replacing
    // whatever matrix was set before. With it off, the stale mark is ignored and the matrix itself
    // is the orientation.
    if (use)
        m_iObjectFlags |= QEL_OBJECTFLAG_USE_EULER_ANGLES;
    else
        m_iObjectFlags &= ~uint32_t(QEL_OBJECTFLAG_USE_EULER_ANGLES);
    m_iMatrixState |= MATRIX_STALE;
}

void QelObject3D_cl::SetRotationMatrix(const QelMatrix3x3_cl& matrix)
{
    // In angle mode the given matrix is not stored: it is turned into the valid angle set, and the
    // next read rebuilds the matrix from those angles, so small rounding differences are to be
    // expected. In matrix mode it is stored and the angles keep their old values.
    if (m_iObjectFlags & QEL_OBJECTFLAG_USE_EULER_ANGLES)
    {
        float angles[3];
        if (m_iObjectFlags & QEL_OBJECTFLAG_USE_YPR_ANGLES)
        {
            Quelta::Math.MatrixToEulerYPR(matrix, angles);
            m_vYawPitchRoll = ToVector(angles);
        }
        else
        {
            Quelta::Math.MatrixToEuler(matrix, angles);
            m_vEulerAngles = ToVector(angles);
        }
        NormalizeEulerAngles();
        m_iMatrixState |= MATRIX_STALE;
    }
    else
    {
        m_mRotation = matrix;
    }
    MarkChanged(QEL_OBJECTFLAG_ORIENTATION_CHANGED);
}

const QelMatrix3x3_cl& QelObject3D_cl::GetRotationMatrixRef() const
{
    // Rebuilds on demand, so several angle changes in a row cost one conversion. This writes to
    // the matrix and its state although the method is const. The returned reference is to the
    // member, so a caller needing a fixed value must copy it.
    if ((m_iObjectFlags & QEL_OBJECTFLAG_USE_EULER_ANGLES) && (m_iMatrixState & MATRIX_STALE))
    {
        if (m_iObjectFlags & QEL_OBJECTFLAG_USE_YPR_ANGLES)
            Quelta::Math.EulerToMatrixYPR(m_vYawPitchRoll, m_mRotation);
        else
            Quelta::Math.EulerToMatrix(m_vEulerAngles.x, m_vEulerAngles.y, m_vEulerAngles.z, m_mRotation);
        m_iMatrixState &= ~MATRIX_STALE;
    }
    return m_mRotation;
}

// Deltas

void QelObject3D_cl::SetMotionDelta(const QelVector_cl& delta)
{
    // Deltas only collect here and raise a frame change. The placement has not moved yet, so the
    // change counter, the callback and the local placement are left alone.
    m_vMotionDelta = delta;
    AddFrameChanges(QEL_OBJECTFLAG_MOTIONDELTA);
}

void QelObject3D_cl::IncMotionDelta(const QelVector_cl& delta)
{
    m_vMotionDelta += delta;
    AddFrameChanges(QEL_OBJECTFLAG_MOTIONDELTA);
}

void QelObject3D_cl::ResetMotionDelta()
{
    m_vMotionDelta.SetZero();
    AddFrameChanges(QEL_OBJECTFLAG_MOTIONDELTA);
}

void QelObject3D_cl::SetRotationDelta(const QelVector_cl& delta)
{
    m_vRotationDelta = delta;
    AddFrameChanges(QEL_OBJECTFLAG_ROTATIONDELTA);
}

void QelObject3D_cl::IncRotationDelta(const QelVector_cl& delta)
{
    m_vRotationDelta += delta;
    AddFrameChanges(QEL_OBJECTFLAG_ROTATIONDELTA);
}

void QelObject3D_cl::ResetRotationDelta()
{
    m_vRotationDelta.SetZero();
    AddFrameChanges(QEL_OBJECTFLAG_ROTATIONDELTA);
}

// Parent attachment

void QelObject3D_cl::AttachToParent(QelObject3D_cl* parent)
{
    VASSERT_TEXT(parent, "pParent");
    if (!parent)
        return;
    // Attaching into its own subtree would make every move notify itself without end.
    if (IsAncestorOrSelfOf(parent))
    {
        VASSERT_TEXT(false, "pParent is not this object or one of its children");
        return;
    }
    // The old parent is left first, because DetachFromParent clears m_pParent and would wipe out
    // the new pointer if it ran later.
    if (m_pParent)
        DetachFromParent();
    // The pointer must be set before the local update, which returns at once without a parent. The
    // object keeps its world placement; the local one is worked out from it.
    m_pParent = parent;
    ModSysConnect(parent);
    UpdateLocalTransformation();
}

bool QelObject3D_cl::IsAncestorOrSelfOf(const QelObject3D_cl* object) const
{
    // Walks up the parent chain from object to its root. The walk ends because AttachToParent
    // refuses links that would close a ring; a null object gives false.
    for (const QelObject3D_cl* p = object; p; p = p->m_pParent)
        if (p == this)
            return true;
    return false;
}

void QelObject3D_cl::DetachFromParent()
{
    if (!m_pParent)
        return;
    // The world placement stays where it was, so a detached object does not jump. The local values
    // stay too, but no longer have an effect.
    ModSysDisConnect();
    m_pParent = nullptr;
}

void QelObject3D_cl::SetLocalPosition(const QelVector_cl& position)
{
    // Without a parent the value is merely stored, and a later attach overwrites it with one
    // derived from the world placement.
    m_vLocalPosition = position;
    UpdateFromLocalTransformation();
}

void QelObject3D_cl::SetLocalOrientation(const QelVector_cl& angles)
{
    m_vLocalOrientation = angles;
    UpdateFromLocalTransformation();
}

void QelObject3D_cl::ResetLocalTransformation()
{
    // Each call recalculates the whole world placement, so with a parent and a callback the
    // callback runs four times.
    SetLocalPosition(QelVector_cl());
    SetLocalOrientation(QelVector_cl());
}

void QelObject3D_cl::UpdateLocalTransformation()
{
    // Without the guard, applying a local placement would come back here through MarkChanged,
    // first with a rotation not yet updated, and rounding would creep into the stored local
    // values.
    if (m_bLocalUpdateGuard || !m_pParent)
        return;
    const QelMatrix3x3_cl parentRotation = m_pParent->GetRotationMatrix();
    float angles[3];
    Quelta::Math.MatrixToEuler(TransposedTimes(parentRotation, GetRotationMatrixRef()), angles);
    m_vLocalOrientation = ToVector(angles);

    QelVector_cl col0, col1, col2;
    parentRotation.GetVectors(col0, col1, col2);
    // The dot products turn the world offset into the parent's axes. For a parent at (10, 0, 0)
    // whose first axis points along (0, 1, 0), a child at (10, 5, 0) has the difference (0, 5, 0)
    // and a first local coordinate of 5.
    QelVector_cl difference = m_vPosition - m_pParent->GetPosition();
    m_vLocalPosition.Set(difference.Dot(col0), difference.Dot(col1), difference.Dot(col2));
}

void QelObject3D_cl::UpdateFromLocalTransformation()
{
    if (!m_pParent)
        return;
    // The guard has to span both setters below, since each of them calls MarkChanged.
    m_bLocalUpdateGuard = 1;
    const QelMatrix3x3_cl parentRotation = m_pParent->GetRotationMatrix();
    QelMatrix3x3_cl local;
    Quelta::Math.EulerToMatrix(m_vLocalOrientation.x, m_vLocalOrientation.y, m_vLocalOrientation.z, local);

    QelVector_cl position = m_vLocalPosition;
    position.MultiplyByMatrix(parentRotation);
    position += m_pParent->GetPosition();
    SetPosition(position);
    // Parent rotation times local rotation is the inverse of the step in
    // UpdateLocalTransformation. The order of the factors matters, as rotations do not commute.
    SetRotationMatrix(parentRotation * local);
    m_bLocalUpdateGuard = 0;
}

void QelObject3D_cl::ModSysNotifyFunctionParentAltered(int flags)
{
    (void)flags;
    // The flags do not narrow the work: the stored local placement is applied again as a whole, so
    // the child follows both moves and turns.
    UpdateFromLocalTransformation();
}

void QelObject3D_cl::ModSysNotifyFunctionParentDestroyed()
{
    DetachFromParent();
}

// Archive form

bool QelObject3D_cl::CheckLoadingVersion(VArchive& archive)
{
    // Version 1 stands for an archive on which no version was set. Both refusals also mark the
    // archive as failed, so the caller can simply return.
    int version = archive.GetLoadingVersion();
    if (version == 1)
    {
        Quelta::Error.FatalError("Failed on loading an archive due to an missing loading version. "
                                 "VArchive::SetLoadingVersion needs to be called on the archive before the "
                                 "serialization of any engine objects can start.");
        archive.SetFailed("no loading version set");
        return false;
    }
    if (version > Quelta::GetArchiveVersion())
    {
        Quelta::Error.FatalError("Failed on loading an archive of the version %d with an engine which only "
                                 "supports archive versions up to %d. This archive has been saved with a "
                                 "newer engine version. Please update to the latest engine version.",
                                 version, Quelta::GetArchiveVersion());
        archive.SetFailed("archive version too new");
        return false;
    }
    return true;
}

void QelObject3D_cl::Serialize(VArchive& archive)
{
    QelBase_cl::Serialize(archive);
    if (archive.IsLoading())
    {
        if (!CheckLoadingVersion(archive))
            return;
        int version = archive.GetLoadingVersion();
        // The order of the reads must match the writes at the end of this method. Versions below 7
        // hold no flags and no matrix, versions below 10 no parent.
        archive >> m_vPosition >> m_vEulerAngles >> m_vMotionDelta >> m_vRotationDelta;
        archive >> m_vScale;
        int type = 0;
        archive >> type;
        m_eType = QELOBJECT3D_TYPE(type);
        m_iObjectFlags = 0;
        if (version >= 7)
        {
            unsigned int flags = 0;
            archive >> flags;
            m_iObjectFlags = flags;
            if (m_iObjectFlags & QEL_OBJECTFLAG_USE_EULER_ANGLES)
                archive >> m_mRotation;
        }
        AddFrameChanges(QEL_OBJECTFLAG_FRAME_CHANGES);
        // The angles win over the matrix just read, which is rebuilt at its first use; the
        // yaw-pitch-roll case below takes the mark back.
        m_iMatrixState |= MATRIX_STALE;
        // An archive that marks yaw-pitch-roll angles holds none (older writers kept the mark):
        // its matrix is the orientation, and the Euler angles are taken from it.
        if ((m_iObjectFlags & QEL_OBJECTFLAG_USE_YPR_ANGLES) && !archive.HasFailed())
        {
            m_iObjectFlags &= ~uint32_t(QEL_OBJECTFLAG_USE_YPR_ANGLES);
            if (m_iObjectFlags & QEL_OBJECTFLAG_USE_EULER_ANGLES)
            {
                float converted[3];
                Quelta::Math.MatrixToEuler(m_mRotation, converted);
                m_vEulerAngles = ToVector(converted);
                NormalizeEulerAngles();
                // Here the matrix that was read is itself the source of the angles, so it needs no
                // rebuilding.
                m_iMatrixState &= ~MATRIX_STALE;
            }
        }
        if (version >= 10)
        {
            // The ring test is made here as well as in AttachToParent, so that a bad link fails
            // the archive and not just an assertion.
            auto* parent = static_cast<QelObject3D_cl*>(archive.ReadObject(&classQelObject3D_cl));
            if (parent && IsAncestorOrSelfOf(parent))
                archive.SetFailed("a 3D object attached to itself or to one of its children");
            else if (parent)
                AttachToParent(parent);
        }
        return;
    }

    // The yaw-pitch-roll angles are not part of the archive form: an orientation last given as
    // yaw-pitch-roll goes as the Euler angles of the same orientation, marked as Euler angles.
    QelVector_cl angles;
    GetOrientation(angles);
    archive << m_vPosition << angles << m_vMotionDelta << m_vRotationDelta;
    archive << m_vScale;
    archive << int(m_eType);
    archive << (unsigned int)(m_iObjectFlags & ~uint32_t(QEL_OBJECTFLAG_USE_YPR_ANGLES));
    // The loader tests this same flag to decide whether a matrix follows; a different condition
    // here would put the reads that come after it out of step.
    if (m_iObjectFlags & QEL_OBJECTFLAG_USE_EULER_ANGLES)
    {
        QelMatrix3x3_cl rotation = GetRotationMatrixRef();
        archive << rotation;
    }
    archive << static_cast<const VTypedObject*>(m_pParent);
}

// Class statics

void QelObject3D_cl::QelObject3D_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    // Adds no variables of its own to those of the base class.
    QelBase_cl_BuildVarList(list);
}

void QelObject3D_cl::QelObject3D_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VTypedObject* QelObject3D_cl::CreateObject()
{
    return K_NEW QelObject3D_cl;
}

VArchive& operator>>(VArchive& archive, QelObject3D_cl*& object)
{
    object = static_cast<QelObject3D_cl*>(archive.ReadObject(&QelObject3D_cl::classQelObject3D_cl));
    return archive;
}

VarManager_cl* CreateObject3DInstance()
{
    return K_NEW QelObject3D_cl;
}

// The context cameras' reach into the entity they follow.
namespace
{
bool GetCameraEntityPlacement(const QelBaseEntity_cl* entity, QelMatrix3x3_cl& rotation,
                              QelVector_cl& position)
{
    // On false, rotation and position keep the caller's values.
    if (!entity)
        return false;
    rotation = entity->GetRotationMatrix();
    position = entity->GetPosition();
    return true;
}

void IncCameraEntityPosition(QelBaseEntity_cl* entity, const QelVector_cl& delta)
{
    if (entity)
        entity->IncPosition(delta);
}
} // namespace

void InstallCameraEntityHooks()
{
    // Plain assignments, so a repeated call changes nothing. Both functions accept a null entity.
    g_CameraEntityHooks.pfnGetPlacement = &GetCameraEntityPlacement;
    g_CameraEntityHooks.pfnIncPosition = &IncCameraEntityPosition;
}
