// QelPhysics_cl (Quelta::Physics): the physics query service. So far it keeps the byte budget of the
// collision-mesh cache.
#pragma once

class QelPhysics_cl
{
public:
    QelPhysics_cl() = default;
    QelPhysics_cl(const QelPhysics_cl&) = delete;
    QelPhysics_cl& operator=(const QelPhysics_cl&) = delete;

    void SetCollisionMeshCacheSize(int bytes) { m_iCollisionMeshCacheSize = bytes; }
    int GetCollisionMeshCacheSize() const { return m_iCollisionMeshCacheSize; }

private:
    int m_iCollisionMeshCacheSize = 0;
};
