// QueltaPhysicsModule_cl: the engine's own physics module (kind 1). Moving entities with collision
// comes with the collision subsystem; so far the module starts, stops and steps without effect.
#pragma once

#include <engine/qelapiphysicsmodule.hpp>

class QueltaPhysicsModule_cl : public IQelPhysicsModule_cl
{
public:
    static constexpr int MODULE_TYPE = 1;

    QueltaPhysicsModule_cl() = default;
    ~QueltaPhysicsModule_cl() override = default;

    int OnInitPhysics() override { return 1; }
    void OnDeInitPhysics() override {}
    void OnWorldLoaded() override {}
    void OnRunPhysics(float frameTime) override { (void)frameTime; }
    int GetPhysicsModuleType() override { return MODULE_TYPE; }
    // No physics objects exist yet: null.
    IQelPhysicsObject_cl* CreatePhysicsObject(QelBaseEntity_cl* entity, bool isStatic) override;
};
