// QelPhysics_cl (Quelta::Physics): the physics query service. So far it keeps the byte budget of the
// collision-mesh cache and gives the boxes of entities.
#pragma once

class QelBaseEntity_cl;
class QelBoundingBox_cl;

class QelPhysics_cl
{
public:
    QelPhysics_cl() = default;
    QelPhysics_cl(const QelPhysics_cl&) = delete;
    QelPhysics_cl& operator=(const QelPhysics_cl&) = delete;

    // The byte budget of the collision-mesh cache: the memory limit of the "CollisionMeshes"
    // manager (0 none), which unloads the meshes used least recently beyond it.
    void SetCollisionMeshCacheSize(int bytes);
    int GetCollisionMeshCacheSize() const { return m_iCollisionMeshCacheSize; }

    // The entity's model box multiplied component-wise by its scaling; 0 without an entity or a
    // core model.
    int GetEntityBoundingBox(const QelBaseEntity_cl* entity, QelBoundingBox_cl& box) const;

private:
    int m_iCollisionMeshCacheSize = 0;
};
