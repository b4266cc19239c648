// Serves the frame's pre-think pass: per-entity animation and model-render records.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>

#include <new>

QelMatrix4x4_cl* g_pBoneMatrices = nullptr;
uint32_t g_iBoneMatrixCapacity = 0;

void ApplyEntityCustomBones(int entity)
{
    (void)entity;
}

void ClearEntityCustomBones(int entity)
{
    (void)entity;
}

void UpdateEntitySkeleton(int entity, CoreModel* model, const QelMatrix4x4_cl& objectMatrix)
{
    (void)entity;
    if (!model)
        return;
    if (model->m_iNumBones + 1 > g_iBoneMatrixCapacity)
    {
        delete[] g_pBoneMatrices;
        g_iBoneMatrixCapacity = model->m_iNumBones + 1;
        g_pBoneMatrices = new (std::nothrow) QelMatrix4x4_cl[g_iBoneMatrixCapacity];
        if (!g_pBoneMatrices)
        {
            g_iBoneMatrixCapacity = 0;
            Quelta::Error.FatalError("malloc failed (variable: %s)", "g_pBoneMatrices");
            return;
        }
    }
    // Without animation every bone stands in its rest pose: the object matrix.
    for (uint32_t bone = 1; bone <= model->m_iNumBones; ++bone)
        g_pBoneMatrices[bone] = objectMatrix;
}
