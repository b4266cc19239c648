// Serves the frame's think and update passes: bones of entity models.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapibone.hpp>

#include <models/qelcoremodel.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <cstring>

QelBone_cl::QelBone_cl(QelBaseEntity_cl* entity, const char* name, int flags) : m_pEntity(entity)
{
    (void)flags;
    CoreModel* model = entity ? entity->GetCoreModel() : nullptr;
    if (!model || !name || !model->m_pBones)
        return;
    for (uint32_t i = 0; i < model->m_iNumBones; ++i)
    {
        const char* boneName = model->m_pBones[i].m_szName;
        if (boneName && std::strcmp(boneName, name) == 0)
        {
            m_iBone = i + 1;
            return;
        }
    }
}

void QelBone_cl::GetGlobalBoneMatrix(QelMatrix4x4_cl& matrix) const
{
    matrix.Identity();
    if (!IsValid())
        return;
    GetEntityObjectMatrix(int(m_pEntity->GetNumber()), matrix);
    matrix *= m_pEntity->GetCoreModel()->m_pBones[m_iBone - 1].m_mMatrix;
}

void QelBone_cl::GetBoundingBox(QelBoundingBox_cl& box) const
{
    box = QelBoundingBox_cl();
    if (!IsValid())
        return;
    box = m_pEntity->GetCoreModel()->m_pBones[m_iBone - 1].GetBox();
}
