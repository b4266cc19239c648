// An entity's collision mesh (collision/qelcorecollisionmesh.hpp): the mesh hangs at the entity and is
// brought up to date on request, at most once per frame.
#pragma once

class QelBaseEntity_cl;
class QelCollisionMeshEntity_cl;

// The entity's mesh, created (unloaded) when missing and brought up to date: rebuilt when the
// entity's transformation was stamped since the last update, it moved or animated, or its detail
// value changed; with flags, brought to them. Null when the entity has no model.
QelCollisionMeshEntity_cl* GetEntityCollisionMesh(QelBaseEntity_cl* entity, int flags);
