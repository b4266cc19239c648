// The sample host's physics report: the crate's fall and the mouse camera against a wall.
#include "sample_physics.hpp"

#include "sample_frames.hpp"

#include <engine/Quelta.hpp>
#include <queltaphysicsmodule/queltaphysicsmodule.hpp>

#include <cstdio>

namespace
{
// The crate: a 32-unit cube dropped from 120 units above room A's floor, clear of the pyramid.
const QelVector_cl kCrateStart(96, 448, 120);
const QelBoundingBox_cl kCrateBox(-16, -16, -16, 16, 16, 16);
constexpr long kMaxFrames = 600;
// The camera walks 40 units a frame along -x towards the west wall (x = 0), for 10 frames.
constexpr float kCameraStep = 40.0f;
constexpr int kCameraFrames = 10;
} // namespace

void RunPhysicsSample(SampleFrameLoop& frameLoop)
{
    QelBaseEntity_cl* crate =
        Quelta::Game.CreateEntity("QelBaseEntity_cl", kCrateStart, nullptr, nullptr, nullptr);
    auto* physics =
        crate ? dynamic_cast<QueltaPhysicsObject_cl*>(crate->CreatePhysicsObject(false)) : nullptr;
    if (!physics)
    {
        std::printf("queltasample: physics: no physics object for the crate\n");
        return;
    }
    crate->SetEntityKey("crate");
    physics->SetCustomWorldCollisionBoundingBox(&kCrateBox);
    physics->SetCustomObjectCollisionBoundingBox(&kCrateBox);
    physics->SetCollision(QEL_COLACC_AABOX, QEL_COLACC_AABOX, QEL_COLROT_NOCHECK);
    physics->SetPhysFlags(QueltaPhysicsObject_cl::PHYSFLAG_GRAVITY |
                          QueltaPhysicsObject_cl::PHYSFLAG_FRICTION);
    long frames = 0;
    while (frames < kMaxFrames && !physics->IsAtRest())
        frames += frameLoop.Run(1);
    const float bottom = crate->GetPosition().z + kCrateBox.m_vMin.z;
    std::printf(
        "queltasample: physics: crate dropped from %.0f, after %ld frame(s) %s with its bottom %.2f above "
        "room A's floor\n",
        double(kCrateStart.z + kCrateBox.m_vMin.z), frames, physics->IsAtRest() ? "resting" : "still moving",
        double(bottom));

    QelBaseEntity_cl* camera = Quelta::Game.SearchEntity("camera");
    auto* cameraPhysics =
        camera ? dynamic_cast<QueltaPhysicsObject_cl*>(camera->GetPhysicsObject()) : nullptr;
    if (!cameraPhysics)
    {
        std::printf("queltasample: physics: the mouse camera has no physics object\n");
        return;
    }
    const float startX = camera->GetPosition().x;
    for (int i = 0; i < kCameraFrames; ++i)
    {
        // The camera's think pass runs after the physics step and sets the delta from the keys.
        camera->SetMotionDelta(QelVector_cl(-kCameraStep, 0, 0));
        frameLoop.Run(1);
    }
    QelBoundingBox_cl box;
    cameraPhysics->GetWorldCollisionBoundingBox(box);
    std::printf(
        "queltasample: physics: the mouse camera walked %.0f units towards the west wall from x = %.0f and "
        "stopped at x = %.2f (its box reaches %.2f), standing at z = %.2f\n",
        double(kCameraStep * kCameraFrames), double(startX), double(camera->GetPosition().x),
        double(camera->GetPosition().x + box.m_vMin.x), double(camera->GetPosition().z));
    crate->Remove();
}
