// QelBone_cl: a handle to one bone of an entity's model, found by name. So far the bone stands in
// its rest pose; evaluated poses come with the skeletal animation.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapimatrix.hpp>

#include <cstdint>

class QelBaseEntity_cl;

class QelBone_cl
{
public:
    // The bone of that name (compared exactly) of the entity's core model; invalid when there is none.
    QelBone_cl(QelBaseEntity_cl* entity, const char* name, int flags);
    ~QelBone_cl() = default;

    bool IsValid() const { return m_iBone != 0; }
    // The entity the bone belongs to.
    QelBaseEntity_cl* GetEntity() const { return m_pEntity; }
    // 1-based bone number, 0 when invalid.
    uint32_t GetBoneNumber() const { return m_iBone; }
    // The bone's world matrix: the entity's object matrix times the bone's own matrix.
    void GetGlobalBoneMatrix(QelMatrix4x4_cl& matrix) const;
    // The bone's box (its record's box in hundredths).
    void GetBoundingBox(QelBoundingBox_cl& box) const;

private:
    QelBaseEntity_cl* m_pEntity;
    uint32_t m_iBone = 0;
};
