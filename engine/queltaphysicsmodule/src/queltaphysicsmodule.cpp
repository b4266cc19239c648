// Serves the frame's physics step and the world load: the engine's physics module.
#include <queltaphysicsmodule/queltaphysicsmodule.hpp>

IQelPhysicsObject_cl* QueltaPhysicsModule_cl::CreatePhysicsObject(QelBaseEntity_cl* entity, bool isStatic)
{
    (void)entity;
    (void)isStatic;
    return nullptr;
}
