// QelBone_cl: a handle to one bone of an entity's model, found by name: its matrices in bone,
// model or world space, a joint matrix that overrides or adds to the bone's animation, and hiding
// the bone's geometry. The handle is a module-system child of its entity.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapimodulesystem.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vstring.hpp>

#include <cstdint>

class QelBaseEntity_cl;
struct CustomBoneRecord_t;
struct HiddenBoneRecord_t;

class QelBone_cl : public QelModuleSystemChild_cl
{
public:
    enum CustomMatrixUsage_e : int32_t
    {
        MATRIX_PREMULTIPLY_LOCAL = 0,  // parent x (joint x animation)
        MATRIX_POSTMULTIPLY_LOCAL = 1, // parent x (animation x joint)
        MATRIX_REPLACE_LOCAL = 2,      // parent x joint
        MATRIX_REPLACE = 3             // the joint matrix alone
    };
    // Construction flag: the joint matrix is applied after the animation (usage 1).
    static constexpr int FLAG_POSTMULTIPLY = 8;

    // The bone of that name (case ignored; a null name selects bone 1) of the entity's model. A bone
    // not found gives a warning and a load-report entry and leaves the handle invalid.
    QelBone_cl(QelBaseEntity_cl* entity, const char* name, int flags);
    // Frees the handle's matrix and shows a hidden bone again; an installed joint matrix stays.
    ~QelBone_cl() override;

    void ModSysNotifyFunctionParentDestroyed() override;
    void ModSysNotifyFunctionOnDisconnect(int deleteFlag) override;

    bool IsValid() const { return m_iBone > 0; }
    QelBaseEntity_cl* GetEntity() const { return m_pEntity; }
    // 1-based bone number, 0 when invalid.
    uint32_t GetBoneNumber() const { return uint32_t(m_iBone > 0 ? m_iBone : 0); }
    const char* GetBoneName() const { return m_sName.AsChar(); }
    const char* GetParentBoneName() const;
    int GetNumOfChildren() const;
    const char* GetChildBoneName(int i) const;
    // The bone record's box (hundredths of units) in units; false for an invalid handle.
    bool GetBoundingBox(QelBoundingBox_cl& box) const;

    // The joint matrix of the bone, installed with the handle's usage; each setter notifies the
    // entity. False for an invalid handle.
    bool SetJointMatrix(const QelMatrix4x4_cl& matrix);
    bool SetJointRotation(float x, float y, float z, int flags = 0);
    bool SetJointTranslation(const QelVector_cl& translation, int flags = 0);
    bool IncJointRotation(float dx, float dy, float dz, int flags = 0);
    bool IncJointTranslation(const QelVector_cl& translation, int flags = 0);
    bool GetJointMatrix(QelMatrix4x4_cl& out) const;
    bool GetJointRotation(float& x, float& y, float& z) const;
    bool GetJointTranslation(QelVector_cl& out) const;
    // The joint matrix becomes identity (angles and translation are kept).
    bool Reset();
    // Removes the entity's joint matrix of this bone.
    bool RemoveJointMatrix();
    void SetCustomMatrixUsage(CustomMatrixUsage_e usage);
    CustomMatrixUsage_e GetCustomMatrixUsage() const { return m_eUsage; }

    void Hide();
    void Show();
    bool IsHidden() const { return m_pHidden != nullptr; }

    // The flags must name bone, model or world space (1, 2, 4); 16 adds the custom bones, 32
    // normalises.
    bool GetBoneMatrix(int flags, QelMatrix4x4_cl& out) const;
    // World space with the custom bones.
    bool GetGlobalBoneMatrix(QelMatrix4x4_cl& out) const;
    bool GetNormalizedGlobalBoneMatrix(QelMatrix4x4_cl& out) const;

private:
    bool EnsureCustomBone(bool initialise);
    void RecomputeAnglesFromMatrix();
    // Copies the handle's matrix into the record with the usage, notifies the entity.
    void InstallMatrix();
    void MarkBonesChanged();

    QelBaseEntity_cl* m_pEntity = nullptr;
    VString m_sName;
    int32_t m_iBone = 0;
    int32_t m_iFlags = 0;
    HiddenBoneRecord_t* m_pHidden = nullptr;
    CustomBoneRecord_t* m_pCustom = nullptr;
    QelMatrix4x4_cl* m_pCustomMatrix = nullptr;
    float m_fRotation[3] = {0.0f, 0.0f, 0.0f};
    float m_fTranslation[3] = {0.0f, 0.0f, 0.0f};
    CustomMatrixUsage_e m_eUsage = MATRIX_PREMULTIPLY_LOCAL;
};
