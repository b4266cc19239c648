// Serves the frame's physics step: physics objects of the engine's module.
#include <queltaphysicsmodule/queltaphysicsobject.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

QueltaPhysicsObject_cl::QueltaPhysicsObject_cl(IQelPhysicsModule_cl* module, QelBaseEntity_cl* entity)
    : m_pEntity(entity), m_spModule(module)
{
}

void QueltaPhysicsObject_cl::SetCollision(QelCollisionAccuracy_e world, QelCollisionAccuracy_e object,
                                          QelCollisionRotBehaviour_e rotation)
{
    if (world == QEL_COLACC_POLYGONS)
    {
        Quelta::Error.Warning(
            "QueltaPhysicsObject_cl::SetCollision: worldColAccuracy of QEL_COLACC_POLYGONS is "
            "not a valid value, forcing to OBOX");
        world = QEL_COLACC_OBOX;
    }
    m_eWorldAccuracy = world;
    m_eObjectAccuracy = object;
    m_eRotation = rotation;
}

void QueltaPhysicsObject_cl::GetCollision(QelCollisionAccuracy_e& world, QelCollisionAccuracy_e& object,
                                          QelCollisionRotBehaviour_e& rotation) const
{
    world = m_eWorldAccuracy;
    object = m_eObjectAccuracy;
    rotation = m_eRotation;
}

void QueltaPhysicsObject_cl::SetCustomWorldCollisionBoundingBox(const QelBoundingBox_cl* box)
{
    m_bCustomWorldBox = box != nullptr;
    if (box)
        m_CustomWorldBox = *box;
}
