// The sample host's collision-mesh report, after the frames: the world's patch, heightfield and
// triangle-list meshes and the entities' meshes in their current pose.
#include "sample_collision.hpp"

#include <engine/Quelta.hpp>

// Collision meshes have no interface of their own yet: the host uses the core's calls.
#include <collision/qelcorecollisionmesh.hpp>
#include <scene/qelcoreentitycollisionmesh.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <cstdio>

// Two passes, over world primitives and then entities, request and prepare each collision mesh and
// tally it by kind. A third pass walks the mesh manager for the totals, so it has to come last to
// include meshes the first two created.
void PrintCollisionMeshes()
{
    // Indexed by primitive type value, so a type of 7 or above would need a larger array.
    int built[7] = {};
    for (uint32_t primitive = 1; primitive <= NumOfWorldPolys; ++primitive)
    {
        const QelPrimitiveType_e type = GetWorldPrimitiveMeshType(int(primitive));
        if (type == QEL_PRIMITIVETYPE_POLYGON)
            continue;
        if (QelCollisionMesh_cl* mesh =
                GetWorldPrimitiveCollisionMesh(int(primitive), QEL_COLMESH_WORLD_DEFAULT))
        {
            mesh->EnsurePrepared(QEL_COLMESH_BASE | QEL_COLMESH_WORLD_DEFAULT);
            ++built[type];
        }
    }
    for (uint32_t n = 1; n <= g_iHighestEntityNumber; ++n)
    {
        QelBaseEntity_cl* entity = QelElementManager_cl<QelBaseEntity_cl*>::ElementTableAt(n);
        // Numbers up to the highest may have no entity, hence the null test before the model is
        // asked for.
        if (!entity || !entity->GetCoreModel())
            continue;
        if (QelCollisionMeshEntity_cl* mesh = GetEntityCollisionMesh(entity, QEL_COLMESH_ENTITY_DEFAULT))
        {
            mesh->EnsurePrepared(QEL_COLMESH_BASE | QEL_COLMESH_ENTITY_DEFAULT);
            ++built[QEL_PRIMITIVETYPE_ENTITY];
        }
    }
    int meshes = 0;
    long triangles = 0;
    // The cast is unchecked and relies on this manager holding only collision meshes.
    for (int i = 0; i < g_CollisionMeshManager.GetResourceCount(); ++i)
        if (auto* mesh = static_cast<QelCollisionMesh_cl*>(g_CollisionMeshManager.GetResourceByIndex(i)))
        {
            ++meshes;
            triangles += mesh->GetTriangleCount();
        }
    // The total counts managed meshes, the bracketed figures successful requests: two primitives
    // sharing one mesh would add 2 there but 1 to the total.
    std::printf("queltasample: collision meshes: %d (%d patch, %d heightfield, %d triangle list, %d entity), "
                "%ld triangles, %lld bytes\n",
                meshes, built[QEL_PRIMITIVETYPE_BEZIERPATCH], built[QEL_PRIMITIVETYPE_HEIGHTFIELD],
                built[QEL_PRIMITIVETYPE_TRILIST], built[QEL_PRIMITIVETYPE_ENTITY], triangles,
                static_cast<long long>(g_CollisionMeshManager.GetCurrentMemoryUsage()));
}
