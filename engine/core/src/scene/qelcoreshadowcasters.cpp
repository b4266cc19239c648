// Serves the stencil shadow volumes of the renderer: the hooks through which they reach an entity's
// number and its collision mesh, which live in this area.
#include <renderer/qelcoreshadowvolumes.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapiphysics.hpp>
#include <engine/qelapiquelta.hpp>

namespace
{
int ShadowCasterNumber(QelBaseEntity_cl* entity)
{
    return entity ? int(entity->GetNumber()) : 0;
}

QelCollisionMeshEntity_cl* ShadowCasterMesh(QelBaseEntity_cl* entity, int usageFlags)
{
    return entity ? Quelta::Physics.GetCollisionMeshEntity(entity, usageFlags) : nullptr;
}
} // namespace

void InstallShadowCasterHooks()
{
    g_ShadowCasterHooks.pfnGetEntityNumber = &ShadowCasterNumber;
    g_ShadowCasterHooks.pfnGetCollisionMesh = &ShadowCasterMesh;
}
