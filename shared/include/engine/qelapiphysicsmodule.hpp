// IQelPhysicsModule_cl: the exchangeable physics module. The application owns one (by default the
// engine's own QueltaPhysicsModule_cl); the engine tells it when a world has been loaded, runs it
// once per frame while the game plays, and asks it for the physics object of an entity.
#pragma once

#include <kesto/vrefcounter.hpp>

class QelBaseEntity_cl;

// The physics state of one entity, made by the module.
class IQelPhysicsObject_cl : public VRefCounter
{
public:
    ~IQelPhysicsObject_cl() override = default;
};

class IQelPhysicsModule_cl : public VRefCounter
{
public:
    ~IQelPhysicsModule_cl() override = default;

    // Non-zero on success.
    virtual int OnInitPhysics() = 0;
    virtual int OnDeInitPhysics() = 0;
    // After a world load has finished.
    virtual void OnWorldLoaded() = 0;
    // Once per frame while playing, with the frame time in seconds.
    virtual void OnRunPhysics(float frameTime) = 0;
    // The kind of module; the engine's own is 1.
    virtual int GetPhysicsModuleType() = 0;
    virtual IQelPhysicsObject_cl* CreatePhysicsObject(QelBaseEntity_cl* entity, bool isStatic) = 0;
};
