// Serves the frame's physics step and the world load: the physics query service.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiphysics.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcoreresourcesystem.hpp>

void QelPhysics_cl::SetCollisionMeshCacheSize(int bytes)
{
    m_iCollisionMeshCacheSize = bytes;
    g_CollisionMeshManager.SetMemoryLimit(bytes > 0 ? bytes : 0);
}

int QelPhysics_cl::GetEntityBoundingBox(const QelBaseEntity_cl* entity, QelBoundingBox_cl& box) const
{
    const CoreModel* model = entity ? entity->GetCoreModel() : nullptr;
    if (!model)
        return 0;
    const VVertex3f& scaling = entity->GetScaling();
    const QelBoundingBox_cl& modelBox = model->m_BoundingBox;
    box.m_vMin.Set(modelBox.m_vMin.x * scaling.x, modelBox.m_vMin.y * scaling.y,
                   modelBox.m_vMin.z * scaling.z);
    box.m_vMax.Set(modelBox.m_vMax.x * scaling.x, modelBox.m_vMax.y * scaling.y,
                   modelBox.m_vMax.z * scaling.z);
    return 1;
}
