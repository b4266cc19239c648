// Serves physics, trace lines and stencil shadows: the collision mesh of an entity.
#include <engine/qelapibaseentity.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <scene/qelcoreentitycollisionmesh.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <kesto/vassert.hpp>

QelCollisionMeshEntity_cl* GetEntityCollisionMesh(QelBaseEntity_cl* entity, int flags)
{
    VASSERT_TEXT(entity, "pEntity");
    if (!entity || !entity->GetCoreModel())
        return nullptr;
    const uint32_t status = entity->GetStatusFlags();
    bool rebuild = (status & QelBaseEntity_cl::STATUS_MATRIX_STAMPED) != 0;
    entity->SetStatusFlags(status & ~QelBaseEntity_cl::STATUS_MATRIX_STAMPED);
    // Only this function sets the entity's mesh pointer, always to an entity mesh.
    auto* mesh = static_cast<QelCollisionMeshEntity_cl*>(entity->GetCollisionMesh());
    if (mesh)
    {
        mesh->SetEntityScaling(entity->GetScaling());
        UpdateEntityCollisionMesh(*mesh, rebuild, flags);
    }
    else
    {
        mesh = new QelCollisionMeshEntity_cl(int(entity->GetNumber()), flags | QEL_COLMESH_BASE);
        mesh->SetEntityScaling(entity->GetScaling());
        entity->SetCollisionMesh(mesh);
    }
    VASSERT_TEXT(mesh, "pMesh");
    return mesh;
}
