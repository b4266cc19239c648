#include <queltaphysicsmodule/queltaphysicsmodule.hpp>

IQelPhysicsObject_cl* QueltaPhysicsModule_cl::CreatePhysicsObject(QelBaseEntity_cl* entity, bool isStatic)
{
    (void)entity;
    (void)isStatic;
    return nullptr;
}
