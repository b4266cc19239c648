// Serves the frame's think and update passes: handles to single bones of entity models, with their
// joint matrices, hiding and bone matrix queries.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapibone.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodel.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreskeleton.hpp>

#include <kesto/vassert.hpp>

#include <cmath>
#include <cstring>

namespace
{
// Two bits, 0x8000 and 0x10000, that MarkBonesChanged sets together.
constexpr uint32_t kBonesChanged = 0x18000;
constexpr float kRadToDeg = 57.29577951308232f;
constexpr float kTwoPi = 6.283185307179586f;

// Degrees in (-180, 180] from radians, as the stored angles read.
float ToStoredDegrees(float radians)
{
    // For -170 degrees this adds a turn to give 190, and the test below takes 360 off again, back
    // to -170. An angle of -180 ends as 180, which keeps the lower end of the range open.
    if (radians < 0.0f)
        radians += kTwoPi;
    float degrees = radians * kRadToDeg;
    if (degrees > 180.0f)
        degrees -= 360.0f;
    return degrees;
}
} // namespace

QelBone_cl::QelBone_cl(QelBaseEntity_cl* entity, const char* name, int flags)
    : QelModuleSystemChild_cl(entity ? static_cast<QelModuleSystemParent_cl*>(entity) : nullptr),
      m_pEntity(entity)
{
    if (!entity)
    {
        Quelta::Error.Warning("QelBone_cl::QelBone_cl: NULL pointer passed as entity");
        VASSERT_TEXT(entity, "entity");
        return;
    }
    CoreModel* model = entity->GetCoreModel();
    VASSERT_TEXT(model, "pModel");
    m_sName = name;
    m_pCustomMatrix = new QelMatrix4x4_cl;
    m_iFlags = flags;
    m_eUsage = (flags & FLAG_POSTMULTIPLY) ? MATRIX_POSTMULTIPLY_LOCAL : MATRIX_PREMULTIPLY_LOCAL;
    if (!model || !model->m_pBones)
        return;
    if (!name)
    {
        m_iBone = model->m_iNumBones > 0 ? 1 : 0;
        return;
    }
    for (uint32_t i = 0; i < model->m_iNumBones; ++i)
    {
        const char* boneName = model->m_pBones[i].m_szName;
        if (boneName && kstricmp(boneName, name) == 0)
        {
            // Numbers start at 1 so that 0 can stand for no bone; code that indexes the model's
            // records subtracts 1.
            m_iBone = int32_t(i + 1);
            return;
        }
    }
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_BONE_NOT_FOUND, name);
    Quelta::Error.Warning("QelBone_cl::QelBone_cl: bone called <%s> not found", name);
}

// Ends the hiding this handle started, but does not remove the entity's custom bone record;
// RemoveJointMatrix does that.
QelBone_cl::~QelBone_cl()
{
    delete m_pCustomMatrix;
    m_pCustomMatrix = nullptr;
    if (m_pHidden)
        UnhideBone(m_pHidden);
    m_pHidden = nullptr;
}

void QelBone_cl::ModSysNotifyFunctionParentDestroyed()
{
    // RemoveJointMatrix needs m_pEntity, so this has to run before a disconnect clears that
    // pointer.
    RemoveJointMatrix();
}

void QelBone_cl::ModSysNotifyFunctionOnDisconnect(int deleteFlag)
{
    // The entity goes (or drops the handle): its lists free the records, the handle forgets them.
    if (deleteFlag)
    {
        // Clearing these keeps the destructor and later calls from using records the entity's
        // lists have freed.
        m_pHidden = nullptr;
        m_pCustom = nullptr;
        m_pEntity = nullptr;
        m_iBone = 0;
    }
    QelModuleSystemChild_cl::ModSysNotifyFunctionOnDisconnect(deleteFlag);
}

const char* QelBone_cl::GetParentBoneName() const
{
    const CoreModel* model = IsValid() && m_pEntity ? m_pEntity->GetCoreModel() : nullptr;
    if (!model || !model->m_pBones || uint32_t(m_iBone) > model->m_iNumBones)
        return nullptr;
    // Parents are stored as bone numbers from 1, so a value of 0 or beyond the last bone gives
    // null.
    const uint16_t parent = model->m_pBones[m_iBone - 1].m_iParent;
    return parent >= 1 && parent <= model->m_iNumBones ? model->m_pBones[parent - 1].m_szName : nullptr;
}

int QelBone_cl::GetNumOfChildren() const
{
    if (!IsValid() || !m_pEntity)
        return 0;
    const CoreModel* model = m_pEntity->GetCoreModel();
    VASSERT_TEXT(model, "pModel");
    if (!model || !model->m_pBones || uint32_t(m_iBone) > model->m_iNumBones)
        return 0;
    int count = 0;
    // Follows the first child and then its siblings, so grandchildren are not counted. The links
    // are bone numbers from 1, and a 0 or out-of-range link ends the walk.
    for (uint32_t b = model->m_pBones[m_iBone - 1].m_iFirstChild; b >= 1 && b <= model->m_iNumBones;
         b = model->m_pBones[b - 1].m_iNextSibling)
        ++count;
    return count;
}

// Walks the same sibling chain as GetNumOfChildren, so i runs from 0 to that count minus 1; beyond
// it the result is null.
const char* QelBone_cl::GetChildBoneName(int i) const
{
    if (i < 0 || !IsValid() || !m_pEntity)
        return nullptr;
    const CoreModel* model = m_pEntity->GetCoreModel();
    if (!model || !model->m_pBones || uint32_t(m_iBone) > model->m_iNumBones)
        return nullptr;
    int k = 0;
    for (uint32_t b = model->m_pBones[m_iBone - 1].m_iFirstChild; b >= 1 && b <= model->m_iNumBones;
         b = model->m_pBones[b - 1].m_iNextSibling, ++k)
        if (k == i)
            return model->m_pBones[b - 1].m_szName;
    return nullptr;
}

bool QelBone_cl::GetBoundingBox(QelBoundingBox_cl& box) const
{
    const CoreModel* model = IsValid() && m_pEntity ? m_pEntity->GetCoreModel() : nullptr;
    if (!model || !model->m_pBones || uint32_t(m_iBone) > model->m_iNumBones)
        return false;
    box = model->m_pBones[m_iBone - 1].GetBox();
    return true;
}

void QelBone_cl::MarkBonesChanged()
{
    if (m_pEntity)
        m_pEntity->SetStatusFlags(m_pEntity->GetStatusFlags() | kBonesChanged);
}

void QelBone_cl::RecomputeAnglesFromMatrix()
{
    // The matrix is Rz(z) Ry(y) Rx(x). Each angle is taken from a sine and a cosine, so a
    // half-turn-plus reads back as its negative counterpart (190 as -170). Where cos y vanishes
    // (y at +-90) x and z turn about the same axis: z is taken as 0 and x carries the rotation.
    const float* m = m_pCustomMatrix->GetFloatPtr();
    // Clamped because rounding can leave m[8] slightly outside -1 to 1, where asin returns NaN:
    // for -1.0000001 the sine is taken as 1.
    const float s = m[8] < -1.0f ? 1.0f : (m[8] > 1.0f ? -1.0f : -m[8]);
    const float y = std::asin(s);
    float x, z;
    if (std::fabs(std::cos(y)) > 1e-5f)
    {
        // asin keeps y within -90 to 90, so cos y is positive here and scales both arguments alike
        // without changing the quadrant.
        x = std::atan2(m[9], m[10]);
        z = std::atan2(m[4], m[0]);
    }
    else
    {
        // At y = 90, m[8] is -1 and, with z taken as 0, m[1] is sin x and m[5] is cos x. At y =
        // -90 the sign of m[1] turns over, hence the two cases.
        x = std::atan2(m[8] < 0.0f ? m[1] : -m[1], m[5]);
        z = 0.0f;
    }
    m_fRotation[0] = ToStoredDegrees(x);
    m_fRotation[1] = ToStoredDegrees(y);
    m_fRotation[2] = ToStoredDegrees(z);
    m_fTranslation[0] = m[3];
    m_fTranslation[1] = m[7];
    m_fTranslation[2] = m[11];
}

// Gives the handle a record to work on. One the entity already has for this bone is adopted with
// its matrix and angles, so a new handle continues from what another installed. A newly created
// record starts as identity if initialise is set; SetJointMatrix passes false because it replaces
// the whole matrix.
bool QelBone_cl::EnsureCustomBone(bool initialise)
{
    if (!IsValid() || !m_pEntity || !m_pEntity->IsListed())
        return false;
    const int entity = int(m_pEntity->GetNumber());
    // The handle's matrix storage is made again after RemoveJointMatrix released it.
    if (!m_pCustomMatrix)
        m_pCustomMatrix = new QelMatrix4x4_cl;
    if (!m_pCustom)
    {
        m_pCustom = FindCustomBone(entity, m_iBone);
        if (m_pCustom)
        {
            std::memcpy(m_pCustomMatrix->GetFloatPtr(), m_pCustom->m_pMatrix, 16 * sizeof(float));
            RecomputeAnglesFromMatrix();
        }
        else
        {
            m_pCustom = CreateCustomBone(entity, m_iBone);
            if (m_pCustom && initialise)
            {
                VASSERT_TEXT(m_pCustomMatrix, "customMatrix");
                m_pCustomMatrix->Identity();
                m_fRotation[0] = m_fRotation[1] = m_fRotation[2] = 0.0f;
                m_fTranslation[0] = m_fTranslation[1] = m_fTranslation[2] = 0.0f;
                MarkBonesChanged();
            }
        }
    }
    return m_pCustom != nullptr;
}

// Needs a successful EnsureCustomBone first, since no pointer is checked here.
void QelBone_cl::InstallMatrix()
{
    SetCustomBoneMatrix(m_pCustom, m_pCustomMatrix->GetFloatPtr(), int(m_eUsage));
    m_pEntity->NotifyTransformChanged(1);
    MarkBonesChanged();
}

bool QelBone_cl::SetJointMatrix(const QelMatrix4x4_cl& matrix)
{
    if (!EnsureCustomBone(false))
        return false;
    *m_pCustomMatrix = matrix;
    SetCustomBoneMatrix(m_pCustom, m_pCustomMatrix->GetFloatPtr(), int(m_eUsage));
    // Keeps the stored angles and translation in step with the matrix, so that the increment
    // methods and getters work from the new values.
    RecomputeAnglesFromMatrix();
    m_pEntity->NotifyTransformChanged(1);
    MarkBonesChanged();
    return true;
}

bool QelBone_cl::SetJointRotation(float x, float y, float z, int flags)
{
    (void)flags;
    if (!EnsureCustomBone(true))
        return false;
    // Stored as passed, before the wrap below, so setting -30 reads back as -30 although the
    // matrix is built from 330.
    m_fRotation[0] = x;
    m_fRotation[1] = y;
    m_fRotation[2] = z;
    x = x < 0.0f ? x + 360.0f : x;
    y = y < 0.0f ? y + 360.0f : y;
    z = z < 0.0f ? z + 360.0f : z;
    QelMatrix3x3_cl rotation;
    Quelta::Math.EulerToMatrix(z, y, x, rotation);
    float* m = m_pCustomMatrix->GetFloatPtr();
    // Fills the upper left 3x3 part; elements 3, 7 and 11 are left alone, so a translation set
    // earlier survives a new rotation.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[4 * r + c] = rotation[3 * r + c];
    m[15] = 1.0f;
    InstallMatrix();
    return true;
}

bool QelBone_cl::SetJointTranslation(const QelVector_cl& translation, int flags)
{
    (void)flags;
    if (!EnsureCustomBone(true))
        return false;
    m_fTranslation[0] = translation.x;
    m_fTranslation[1] = translation.y;
    m_fTranslation[2] = translation.z;
    float* m = m_pCustomMatrix->GetFloatPtr();
    m[3] = translation.x;
    m[7] = translation.y;
    m[11] = translation.z;
    InstallMatrix();
    return true;
}

bool QelBone_cl::IncJointRotation(float dx, float dy, float dz, int flags)
{
    // The sum is not wrapped: 350 plus 20 is stored and read back as 370.
    return SetJointRotation(m_fRotation[0] + dx, m_fRotation[1] + dy, m_fRotation[2] + dz, flags);
}

bool QelBone_cl::IncJointTranslation(const QelVector_cl& translation, int flags)
{
    return SetJointTranslation(QelVector_cl(m_fTranslation[0] + translation.x,
                                            m_fTranslation[1] + translation.y,
                                            m_fTranslation[2] + translation.z),
                               flags);
}

bool QelBone_cl::GetJointMatrix(QelMatrix4x4_cl& out) const
{
    if (!m_pCustom || !m_pCustomMatrix)
        return false;
    out = *m_pCustomMatrix;
    return true;
}

bool QelBone_cl::GetJointRotation(float& x, float& y, float& z) const
{
    if (!m_pCustom)
        return false;
    x = m_fRotation[0];
    y = m_fRotation[1];
    z = m_fRotation[2];
    return true;
}

bool QelBone_cl::GetJointTranslation(QelVector_cl& out) const
{
    if (!m_pCustom)
        return false;
    out.Set(m_fTranslation[0], m_fTranslation[1], m_fTranslation[2]);
    return true;
}

// The entity keeps its custom bone record, now with an identity matrix; RemoveJointMatrix is the
// call that gives the record up.
bool QelBone_cl::Reset()
{
    if (m_pCustom && m_pCustomMatrix)
    {
        m_pCustomMatrix->Identity();
        SetCustomBoneMatrix(m_pCustom, m_pCustomMatrix->GetFloatPtr(), int(m_eUsage));
    }
    MarkBonesChanged();
    return true;
}

bool QelBone_cl::RemoveJointMatrix()
{
    if (!IsValid() || !m_pEntity)
        return false;
    // A null matrix marks a handle whose joint matrix was already removed, so a second call
    // succeeds without doing anything.
    if (!m_pCustomMatrix)
        return true;
    delete m_pCustomMatrix;
    m_pCustomMatrix = nullptr;
    // The entity's record of this bone, whichever handle installed it; the handle's own pointer may
    // be stale when another handle removed it first.
    if (m_pEntity->IsListed())
        RemoveCustomBone(FindCustomBone(int(m_pEntity->GetNumber()), m_iBone));
    MarkBonesChanged();
    m_pCustom = nullptr;
    return true;
}

// The usage is handed over together with the matrix, so an installed matrix must be sent again for
// the new order to reach the core. The flag follows so that m_iFlags and m_eUsage agree, as they
// do after construction.
void QelBone_cl::SetCustomMatrixUsage(CustomMatrixUsage_e usage)
{
    m_eUsage = usage;
    if (m_pCustom && m_pCustomMatrix)
        SetCustomBoneMatrix(m_pCustom, m_pCustomMatrix->GetFloatPtr(), int(m_eUsage));
    if (usage == MATRIX_POSTMULTIPLY_LOCAL)
        m_iFlags |= FLAG_POSTMULTIPLY;
    else
        m_iFlags &= ~FLAG_POSTMULTIPLY;
    MarkBonesChanged();
}

void QelBone_cl::Hide()
{
    // While m_pHidden is set a second call is ignored, so that Show or the destructor has a single
    // record to undo.
    if (m_pHidden || !IsValid() || !m_pEntity || !m_pEntity->IsListed())
        return;
    m_pHidden = HideBone(int(m_pEntity->GetNumber()), m_iBone);
    MarkBonesChanged();
}

void QelBone_cl::Show()
{
    if (!m_pHidden)
        return;
    UnhideBone(m_pHidden);
    m_pHidden = nullptr;
    MarkBonesChanged();
}

bool QelBone_cl::GetBoneMatrix(int flags, QelMatrix4x4_cl& out) const
{
    VASSERT_TEXT(flags & (QEL_BONE_MATRIX_LOCAL | QEL_BONE_MATRIX_MODEL | QEL_BONE_MATRIX_WORLD),
                 "iBoneFlags & (QEL_BONE_MATRIX_LOCAL | QEL_BONE_MATRIX_MODEL | QEL_BONE_MATRIX_WORLD)");
    if (!IsValid() || !m_pEntity || !m_pEntity->IsListed())
        return false;
    const int entity = int(m_pEntity->GetNumber());
    // LOCAL wins when it is combined with MODEL or WORLD. The full flags go on to the core, so the
    // custom and normalize bits reach it as well.
    if (flags & QEL_BONE_MATRIX_LOCAL)
        return GetBoneMatrixLocal(entity, m_iBone, out, flags);
    if (!(flags & (QEL_BONE_MATRIX_MODEL | QEL_BONE_MATRIX_WORLD)))
        return false;
    return GetBoneMatrixChain(entity, m_iBone, out, flags);
}

bool QelBone_cl::GetGlobalBoneMatrix(QelMatrix4x4_cl& out) const
{
    return GetBoneMatrix(QEL_BONE_MATRIX_WORLD | QEL_BONE_MATRIX_CUSTOM, out);
}

bool QelBone_cl::GetNormalizedGlobalBoneMatrix(QelMatrix4x4_cl& out) const
{
    return GetBoneMatrix(QEL_BONE_MATRIX_WORLD | QEL_BONE_MATRIX_CUSTOM | QEL_BONE_MATRIX_NORMALIZE, out);
}
