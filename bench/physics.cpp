// The physics module's frame step: 500 boxes (32 units) dropped in three layers onto the floors of
// the sample world's three rooms and stepped for 600 frames of 1/60 s, timed per object and frame
// step, against Bullet's btDiscreteDynamicsWorld with the same boxes on a triangle mesh of the same
// world triangles (every collidable polygon fan and collision mesh triangle). Two cases: the boxes
// against the world only (in Bullet they are filtered from each other), and against the world and
// each other. Bullet's boxes use its continuous collision. The counter "object_step" is the time of
// one object's step; "resting" counts the objects at rest (Bullet: deactivated) after the last
// frame, "lowest_bottom" the lowest box bottom above the floor.
#include "headlessengine.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapigame.hpp>
#include <queltaphysicsmodule/queltaphysicsmodule.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kBoxes = 500;
constexpr int kFrames = 600;
constexpr float kDt = 1.0f / 60.0f;
constexpr float kHalf = 16.0f;
// Bullet works in metres (its margins and sleeping thresholds are tuned for them): its world is the
// same one scaled to 1/100, a unit being a centimetre.
constexpr float kBulletScale = 0.01f;

// Box centres: 9 x 9 per room and layer in the three rooms, layers 80 units apart from z = 100.
std::vector<QelVector_cl> StartPositions()
{
    std::vector<QelVector_cl> positions;
    for (int layer = 0; int(positions.size()) < kBoxes; ++layer)
        for (int room = 0; room < 3; ++room)
            for (int row = 0; row < 9; ++row)
                for (int column = 0; column < 9 && int(positions.size()) < kBoxes; ++column)
                    positions.emplace_back(512.0f * float(room) + 48.0f + 52.0f * float(column),
                                           48.0f + 52.0f * float(row), 100.0f + 80.0f * float(layer));
    return positions;
}

// Every triangle the module's world sweep can touch: collidable polygons as fans, the other
// primitives through their collision meshes.
std::vector<btVector3> WorldTriangles()
{
    std::vector<btVector3> corners;
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
    {
        if (!(PrimCollisionFlags[p] & 1))
            continue;
        if (PrimType[p] < PRIMTYPE_FIRST_PATCH && PrimListKind[p] == PRIMLIST_FAN)
        {
            const uint32_t* refs = &VertexRefs[PrimFirstVertexRef[p]];
            auto v = [&](uint32_t k)
            { return btVector3(VertexPos[k].x, VertexPos[k].y, VertexPos[k].z) * kBulletScale; };
            for (uint32_t i = 2; i + 1 <= refs[0]; ++i)
                for (uint32_t k : {refs[1], refs[i], refs[i + 1]})
                    corners.push_back(v(k));
            continue;
        }
        QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(int(p), 7);
        QelColMeshTriArray_t array;
        if (!mesh || !mesh->GetCollisionMeshInfo(array))
            continue;
        const char* base = reinterpret_cast<const char*>(array.pVertices);
        for (int t = 0; t < array.iTriangleCount; ++t)
        {
            const float* f = reinterpret_cast<const float*>(base + size_t(t) * size_t(array.iTriangleStride));
            for (int k = 0; k < 3; ++k)
                corners.push_back(btVector3(f[3 * k], f[3 * k + 1], f[3 * k + 2]) * kBulletScale);
        }
    }
    return corners;
}

// The sample world started once for every case.
bool WorldLoaded()
{
    static benchsupport::SampleEngine engine(64, 48);
    return engine.Started() && g_pQueltaPhysicsModule;
}

void CountObjectSteps(benchmark::State& state)
{
    state.counters["object_step"] =
        benchmark::Counter(double(kBoxes) * double(kFrames),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Module(benchmark::State& state)
{
    if (!WorldLoaded())
    {
        state.SkipWithError("the sample world did not load");
        return;
    }
    const bool objects = state.range(0) != 0;
    const std::vector<QelVector_cl> starts = StartPositions();
    std::vector<QelBaseEntity_cl*> boxes;
    const QelBoundingBox_cl box(-kHalf, -kHalf, -kHalf, kHalf, kHalf, kHalf);
    for (const QelVector_cl& p : starts)
    {
        QelBaseEntity_cl* e = Quelta::Game.CreateEntity("QelBaseEntity_cl", p, nullptr, nullptr, nullptr);
        e->SetObjectFlags(e->GetObjectFlags() & ~uint32_t(QEL_OBJECTFLAG_NEW));
        auto* o = static_cast<QueltaPhysicsObject_cl*>(e->CreatePhysicsObject(false));
        o->SetCustomWorldCollisionBoundingBox(&box);
        o->SetCustomObjectCollisionBoundingBox(&box);
        o->SetCollision(QEL_COLACC_AABOX, objects ? QEL_COLACC_AABOX : QEL_COLACC_NONE, QEL_COLROT_NOCHECK);
        o->SetPhysFlags(QueltaPhysicsObject_cl::PHYSFLAG_GRAVITY);
        boxes.push_back(e);
    }
    int resting = 0;
    float lowest = 1e9f;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            boxes[i]->SetPosition(starts[i]);
            auto* o = static_cast<QueltaPhysicsObject_cl*>(boxes[i]->GetPhysicsObject());
            o->Stop();
            o->Revive();
        }
        state.ResumeTiming();
        for (int frame = 0; frame < kFrames; ++frame)
            g_pQueltaPhysicsModule->OnRunPhysics(kDt);
        state.PauseTiming();
        resting = 0;
        lowest = 1e9f;
        for (QelBaseEntity_cl* e : boxes)
        {
            resting += static_cast<QueltaPhysicsObject_cl*>(e->GetPhysicsObject())->IsAtRest();
            lowest = std::min(lowest, e->GetPosition().z - kHalf);
        }
        state.ResumeTiming();
    }
    CountObjectSteps(state);
    state.counters["resting"] = resting;
    state.counters["lowest_bottom"] = lowest;
    for (QelBaseEntity_cl* e : boxes)
        e->Remove();
    Quelta::Game.FreeRemovedEntities();
}

void Bullet(benchmark::State& state)
{
    if (!WorldLoaded())
    {
        state.SkipWithError("the sample world did not load");
        return;
    }
    const bool objects = state.range(0) != 0;
    const std::vector<btVector3> corners = WorldTriangles();
    auto mesh = std::make_unique<btTriangleMesh>();
    for (size_t i = 0; i + 2 < corners.size(); i += 3)
        mesh->addTriangle(corners[i], corners[i + 1], corners[i + 2]);
    auto worldShape = std::make_unique<btBvhTriangleMeshShape>(mesh.get(), true);
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0, 0, -2000) * kBulletScale);
    btDefaultMotionState groundMotion;
    btRigidBody ground(btRigidBody::btRigidBodyConstructionInfo(0, &groundMotion, worldShape.get()));
    // Groups: 1 the world, 2 the boxes; without object collisions a box meets only the world.
    world.addRigidBody(&ground, 1, 2);

    const std::vector<QelVector_cl> starts = StartPositions();
    btBoxShape boxShape(btVector3(kHalf, kHalf, kHalf) * kBulletScale);
    btVector3 inertia(0, 0, 0);
    boxShape.calculateLocalInertia(1.0f, inertia);
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (const QelVector_cl& p : starts)
    {
        btTransform t;
        t.setIdentity();
        t.setOrigin(btVector3(p.x, p.y, p.z) * kBulletScale);
        motions.push_back(std::make_unique<btDefaultMotionState>(t));
        bodies.push_back(std::make_unique<btRigidBody>(
            btRigidBody::btRigidBodyConstructionInfo(1.0f, motions.back().get(), &boxShape, inertia)));
        // Continuous collision as the module's sweeps have it: without it the faster boxes (16 units
        // a step from the top layer) tunnel through the floor's triangles.
        bodies.back()->setCcdMotionThreshold(kHalf * 0.5f * kBulletScale);
        bodies.back()->setCcdSweptSphereRadius(kHalf * 0.8f * kBulletScale);
        world.addRigidBody(bodies.back().get(), 2, objects ? (1 | 2) : 1);
    }
    int resting = 0;
    float lowest = 1e9f;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (size_t i = 0; i < bodies.size(); ++i)
        {
            btTransform t;
            t.setIdentity();
            t.setOrigin(btVector3(starts[i].x, starts[i].y, starts[i].z) * kBulletScale);
            bodies[i]->setWorldTransform(t);
            motions[i]->setWorldTransform(t);
            bodies[i]->setLinearVelocity(btVector3(0, 0, 0));
            bodies[i]->setAngularVelocity(btVector3(0, 0, 0));
            bodies[i]->activate(true);
        }
        state.ResumeTiming();
        for (int frame = 0; frame < kFrames; ++frame)
            world.stepSimulation(kDt, 1, kDt);
        state.PauseTiming();
        resting = 0;
        lowest = 1e9f;
        for (const auto& body : bodies)
        {
            resting += body->isActive() ? 0 : 1;
            lowest =
                std::min(lowest, float(body->getWorldTransform().getOrigin().z()) / kBulletScale - kHalf);
        }
        state.ResumeTiming();
    }
    CountObjectSteps(state);
    state.counters["resting"] = resting;
    state.counters["lowest_bottom"] = lowest;
    for (const auto& body : bodies)
        world.removeRigidBody(body.get());
    world.removeRigidBody(&ground);
}
} // namespace

BENCHMARK(Module)->ArgName("objects")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Bullet)->ArgName("objects")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
