// Serves the console at any frame: the physics commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapitypedengineobject.hpp>

VType VActionPhysicsClimbStairs::classVActionPhysicsClimbStairs = {"VActionPhysicsClimbStairs",
                                                                   &VActionPhysicsClimbStairs::CreateObject,
                                                                   int(sizeof(VActionPhysicsClimbStairs)),
                                                                   0xFFFF,
                                                                   &VAction::classVAction,
                                                                   &g_QueltaEngineModule,
                                                                   nullptr,
                                                                   0,
                                                                   {0, 0}};

VType VActionPhysicsObjectCollision::classVActionPhysicsObjectCollision = {
    "VActionPhysicsObjectCollision",
    &VActionPhysicsObjectCollision::CreateObject,
    int(sizeof(VActionPhysicsObjectCollision)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionPhysicsPushMovement::classVActionPhysicsPushMovement = {
    "VActionPhysicsPushMovement",
    &VActionPhysicsPushMovement::CreateObject,
    int(sizeof(VActionPhysicsPushMovement)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionPhysicsWorldCollision::classVActionPhysicsWorldCollision = {
    "VActionPhysicsWorldCollision",
    &VActionPhysicsWorldCollision::CreateObject,
    int(sizeof(VActionPhysicsWorldCollision)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};
