// Rays through the collision toolkit against Bullet's bounding-volume tree of the same triangles
// (btBvhTriangleMeshShape ray tests, the closest hit): a generated world of 100,000 two-sided
// triangles in 1,024 rooms (a 32 x 32 grid), traced on 10,000 random segments, and a posed skinned
// model of 9,702 triangles traced on its collision mesh. Before the timings the program prints how
// many of the rays both agree on (same hit or miss, same distance within 1e-3 plus 1e-5 of the
// segment length plus 4e-6 of the start's largest coordinate, the planes' float rounding). A posed
// model's triangles move every frame, so Bullet's tree refit is measured beside its rays.
#include "gridmodel.hpp"
#include "headlessengine.hpp"
#include "roomgrid.hpp"

#include <collision/qelcorecollisionmesh.hpp>
#include <frame/qelcoremain.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <scene/qelcoreentitycollisionmesh.hpp>

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kGrid = 32;
constexpr int kRoom = 512;
constexpr uint32_t kAreas = kGrid * kGrid;
constexpr uint32_t kTriangles = 100000;
constexpr int kRays = 10000;
constexpr int kColumns = 50, kRows = 100;

struct Segment
{
    QelVector_cl from, to;
};

// Bullet's closest hit along a ray, as a fraction of it (1 for none).
struct ClosestHit : btTriangleRaycastCallback
{
    ClosestHit(const btVector3& from, const btVector3& to) : btTriangleRaycastCallback(from, to, 0) {}
    btScalar reportHit(const btVector3&, btScalar fraction, int, int) override
    {
        m_hitFraction = std::min(m_hitFraction, fraction);
        return m_hitFraction;
    }
};

btVector3 Bt(const QelVector_cl& v)
{
    return btVector3(v.x, v.y, v.z);
}

// The same triangles in Bullet's mesh and tree.
struct BulletMesh
{
    btTriangleMesh mesh{true, false};
    std::unique_ptr<btBvhTriangleMeshShape> shape;
    void Add(const VVertex3f& a, const VVertex3f& b, const VVertex3f& c)
    {
        mesh.addTriangle(btVector3(a.x, a.y, a.z), btVector3(b.x, b.y, b.z), btVector3(c.x, c.y, c.z), false);
    }
    void Build() { shape = std::make_unique<btBvhTriangleMeshShape>(&mesh, true); }
    // The distance of the closest hit, or -1.
    float Trace(const Segment& s) const
    {
        ClosestHit hit(Bt(s.from), Bt(s.to));
        shape->performRaycast(&hit, Bt(s.from), Bt(s.to));
        return hit.m_hitFraction < 1.0f ? float(hit.m_hitFraction) * (s.to - s.from).GetLength() : -1.0f;
    }
};

// The toolkit's nearest hit: world or entities by the flags; the distance or -1.
float ToolkitTrace(const Segment& s, unsigned long worldFlags, unsigned long entityFlags)
{
    QelTraceLineInfo_t info;
    return Quelta::CollisionToolkit.TraceLine(s.from, s.to, worldFlags, entityFlags, nullptr, nullptr, &info)
               ? -1.0f
               : info.m_fDistance;
}

struct Fixture
{
    bool Build()
    {
        if (!engine.Started())
            return false;
        // A fresh core for the generated tables.
        Quelta::Main.DeInit();
        Quelta::Main.InitCore();
        if (!BuildWorld())
        {
            std::fprintf(stderr, "bench_traces: the world could not be built\n");
            return false;
        }
        if (!BuildModel())
        {
            std::fprintf(stderr, "bench_traces: the model could not be built\n");
            return false;
        }
        return true;
    }

    bool BuildWorld()
    {
        if (!roomgrid::AllocateRoomGrid(kGrid, kRoom, kTriangles, 3))
            return false;
        std::vector<std::vector<uint32_t>> areaPrims(kAreas + 1);
        std::mt19937 random(4711);
        auto uniform = [&](float lo, float hi)
        { return std::uniform_real_distribution<float>(lo, hi)(random); };
        // Room by room, as a world file lists its rooms' geometry.
        for (uint32_t i = 0; i < kTriangles; ++i)
        {
            const uint32_t area = 1 + uint32_t(uint64_t(i) * kAreas / kTriangles);
            const int gx = int(area - 1) % kGrid, gy = int(area - 1) / kGrid;
            // A triangle of random corners within 48 units of a point of its room.
            const float x = uniform(float(gx * kRoom + 50), float((gx + 1) * kRoom - 50));
            const float y = uniform(float(gy * kRoom + 50), float((gy + 1) * kRoom - 50));
            const float z = uniform(50.0f, float(kRoom - 50));
            VVertex3f v[3];
            for (VVertex3f& c : v)
                c = VVertex3f(x + uniform(-48, 48), y + uniform(-48, 48), z + uniform(-48, 48));
            areaPrims[area].push_back(roomgrid::AddPolygon(v, 3, 1, uint16_t(area)));
            world.Add(v[0], v[1], v[2]);
        }
        world.Build();
        const float extent = float(kGrid * kRoom);
        worldRays.resize(kRays);
        for (Segment& s : worldRays)
        {
            s.from = QelVector_cl(uniform(1, extent - 1), uniform(1, extent - 1), uniform(1, kRoom - 1));
            s.to = QelVector_cl(std::clamp(s.from.x + uniform(-1000, 1000), 1.0f, extent - 1),
                                std::clamp(s.from.y + uniform(-1000, 1000), 1.0f, extent - 1),
                                std::clamp(s.from.z + uniform(-200, 200), 1.0f, float(kRoom - 1)));
        }
        return roomgrid::FinishAreas(areaPrims,
                                     {-1, -1, -1, kGrid * kRoom + 1, kGrid * kRoom + 1, kRoom + 1});
    }

    // A 50 x 100 grid of vertices folded into a wave, skinned to two bones, drawn two-sided; the entity
    // traced on its collision mesh.
    bool BuildModel()
    {
        model = gridmodel::BuildGridModel(
            "wave", kColumns, kRows,
            [](int c, int r) { return 8.0f * std::sin(float(c) * 0.4f) * std::cos(float(r) * 0.2f); }, true);
        // Above the generated world's rooms, so that the model's rays meet nothing else.
        const QelVector_cl position(100, 200, 2000);
        entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", position, nullptr, "wave", nullptr);
        if (!entity)
            return false;
        entity->SetTraceAccuracy(QEL_TRACEACC_POLYGONS);
        const int usage = QEL_COLMESH_BASE | Quelta::CollisionToolkit.GetEntityMeshUsageFlags();
        QelCollisionMeshEntity_cl* mesh = GetEntityCollisionMesh(entity, usage);
        if (!mesh)
            return false;
        mesh->EnsurePrepared(usage);
        if (mesh->GetTriangleCount() == 0)
            return false;
        VTriangle t;
        for (int i = 0; i < mesh->GetTriangleCount(); ++i)
        {
            mesh->GetCollisionMeshData().GetTriangle(i, t);
            posed.Add(t[0], t[1], t[2]);
        }
        posed.Build();
        modelTriangles = mesh->GetTriangleCount();
        // Rays across the model's box from one side to the other, most of them through its surface.
        QelBoundingBox_cl bounds;
        entity->GetCurrentVisBoundingBox(bounds);
        std::mt19937 random(17);
        auto uniform = [&](float lo, float hi)
        { return std::uniform_real_distribution<float>(lo, hi)(random); };
        modelRays.resize(kRays);
        for (Segment& s : modelRays)
        {
            s.from =
                QelVector_cl(uniform(bounds.m_vMin.x, bounds.m_vMax.x),
                             uniform(bounds.m_vMin.y, bounds.m_vMax.y), bounds.m_vMax.z + uniform(1, 30));
            s.to = QelVector_cl(uniform(bounds.m_vMin.x, bounds.m_vMax.x),
                                uniform(bounds.m_vMin.y, bounds.m_vMax.y), bounds.m_vMin.z - uniform(1, 30));
        }
        return true;
    }

    // How many rays both answer alike, and how many hit.
    void Agreement(const char* what, const std::vector<Segment>& rays, const BulletMesh& bullet,
                   unsigned long worldFlags, unsigned long entityFlags) const
    {
        int same = 0, hits = 0, bulletHits = 0;
        for (const Segment& s : rays)
        {
            const float ours = ToolkitTrace(s, worldFlags, entityFlags), theirs = bullet.Trace(s);
            hits += ours >= 0.0f;
            bulletHits += theirs >= 0.0f;
            // Both work in floats: the planes' rounding grows with the coordinates.
            const float magnitude = std::max({std::fabs(s.from.x), std::fabs(s.from.y), std::fabs(s.from.z)});
            const float tolerance = 1e-3f + 1e-5f * (s.to - s.from).GetLength() + 4e-6f * magnitude;
            const bool agree = (ours < 0.0f && theirs < 0.0f) ||
                               (ours >= 0.0f && theirs >= 0.0f && std::fabs(ours - theirs) <= tolerance);
            same += agree;
        }
        std::printf("%s: %d of %zu rays agree with Bullet (toolkit %d hits, Bullet %d)\n", what, same,
                    rays.size(), hits, bulletHits);
    }

    benchsupport::HeadlessEngine engine;
    BulletMesh world, posed;
    std::vector<Segment> worldRays, modelRays;
    QelModelInterfacePtr model;
    QelBaseEntity_cl* entity = nullptr;
    int modelTriangles = 0;
};

Fixture* g_pFixture = nullptr;

void BM_ToolkitWorldNearest(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolkitTrace(g_pFixture->worldRays[i++ % kRays], 1, 0));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ToolkitWorldAnyHit(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state)
    {
        const Segment& s = g_pFixture->worldRays[i++ % kRays];
        benchmark::DoNotOptimize(
            Quelta::CollisionToolkit.TraceLine(s.from, s.to, 1, 0, nullptr, nullptr, nullptr));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_BulletWorldClosest(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(g_pFixture->world.Trace(g_pFixture->worldRays[i++ % kRays]));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ToolkitModelNearest(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolkitTrace(g_pFixture->modelRays[i++ % kRays], 0, 0xffffffffUL));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ToolkitModelAnyHit(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state)
    {
        const Segment& s = g_pFixture->modelRays[i++ % kRays];
        benchmark::DoNotOptimize(
            Quelta::CollisionToolkit.TraceLine(s.from, s.to, 0, 0xffffffffUL, nullptr, nullptr, nullptr));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_BulletModelClosest(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(g_pFixture->posed.Trace(g_pFixture->modelRays[i++ % kRays]));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// A posed model's triangles move every frame: Bullet's tree must be refitted before its rays.
void BM_BulletModelRefit(benchmark::State& state)
{
    const btVector3 lo(-1e4f, -1e4f, -1e4f), hi(1e4f, 1e4f, 1e4f);
    for (auto _ : state)
    {
        g_pFixture->posed.shape->refitTree(lo, hi);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
} // namespace

BENCHMARK(BM_ToolkitWorldNearest)->MinTime(1.0);
BENCHMARK(BM_ToolkitWorldAnyHit)->MinTime(1.0);
BENCHMARK(BM_BulletWorldClosest)->MinTime(1.0);
BENCHMARK(BM_ToolkitModelNearest)->MinTime(1.0);
BENCHMARK(BM_ToolkitModelAnyHit)->MinTime(1.0);
BENCHMARK(BM_BulletModelClosest)->MinTime(1.0);
BENCHMARK(BM_BulletModelRefit)->MinTime(1.0);

int main(int argc, char** argv)
{
    Fixture fixture;
    if (!fixture.Build())
    {
        return 1;
    }
    g_pFixture = &fixture;
    std::printf("world: %u areas, %u triangles; model: %d triangles\n", VisAreaCounter, NumOfWorldPolys,
                fixture.modelTriangles);
    fixture.Agreement("world", fixture.worldRays, fixture.world, 1, 0);
    fixture.Agreement("model", fixture.modelRays, fixture.posed, 0, 0xffffffffUL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Quelta::Game.FreeAllEntities();
    fixture.model = nullptr;
    g_pFixture = nullptr;
    return 0;
}
