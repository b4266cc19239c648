// The sample host's collision-mesh report.
#pragma once

// Builds the collision mesh of every world primitive that has one and of every entity with a model,
// then prints how many meshes the "CollisionMeshes" manager holds and their triangles.
void PrintCollisionMeshes();
