// The collision mesh of a posed entity: a 5,000-vertex skinned model (a 50 x 100 grid of 9,702
// triangles, every vertex on one of two bones) brought up to date after the entity moved (positions
// and planes), against skinning the same vertices alone in a plain loop (one bone matrix times the
// position per vertex), with the planes alone beside them. The full build (topology, flags, surfaces,
// adjacency) is measured beside it.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <frame/qelcoremain.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <scene/qelcoreentitycollisionmesh.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include "gridmodel.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kColumns = 50, kRows = 100;
constexpr int kVertices = kColumns * kRows;

int Silent(const char*, QelApiMessageType_e, void*)
{
    return 0;
}

struct Fixture
{
    Fixture()
    {
        Quelta::Error.AddCallback(Silent, nullptr);
        Quelta::Main.InitCore();
        model = gridmodel::BuildGridModel(
            "grid", kColumns, kRows, [](int c, int r) { return float((r * 7 + c * 3) % 5); }, false);
        entity =
            Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(10, 20, 30), nullptr, "grid", nullptr);
        mesh = GetEntityCollisionMesh(entity, QEL_COLMESH_ENTITY_DEFAULT);
        mesh->EnsurePrepared(QEL_COLMESH_BASE | QEL_COLMESH_ENTITY_DEFAULT);
        skinned.resize(kVertices);
    }
    ~Fixture()
    {
        Quelta::Game.FreeAllEntities();
        model = nullptr;
        Quelta::Main.DeInit();
    }

    // The entity moved in a new frame: its mesh is due for an update.
    void Move()
    {
        const int n = int(entity->GetNumber());
        ++g_FrameState.m_iFrameCounter;
        ObjectPosition[n].x += 1.0f;
        ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter + 1;
    }

    QelModelInterfacePtr model;
    QelBaseEntity_cl* entity = nullptr;
    QelCollisionMeshEntity_cl* mesh = nullptr;
    std::vector<VVertex3f> skinned;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_UpdatePosedEntityMesh(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state)
    {
        f.Move();
        GetEntityCollisionMesh(f.entity, 0);
        benchmark::DoNotOptimize(f.mesh->GetCollisionMeshData().GetVertexPtr()[kVertices / 2]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

void BM_FullEntityMeshBuild(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state)
    {
        f.Move();
        int triangles = 0, vertices = 0;
        f.mesh->BuildCollisionMeshFromModel(true, triangles, vertices);
        benchmark::DoNotOptimize(triangles);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

// The planes alone, as the update recomputes them (9,702 normalised planes with their axes).
void BM_PlanesAlone(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state)
    {
        f.mesh->ComputeCollisionTrianglePlanes();
        benchmark::DoNotOptimize(f.mesh->GetTrianglePlanes(false));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * f.mesh->GetTriangleCount());
}

// The reference: the skeleton as the update evaluates it, then one bone matrix times each position.
void BM_SkinningAlone(benchmark::State& state)
{
    Fixture& f = TheFixture();
    CoreModel* core = f.entity->GetCoreModel();
    const int n = int(f.entity->GetNumber());
    for (auto _ : state)
    {
        f.Move();
        QelMatrix4x4_cl object;
        GetEntityObjectMatrix(n, object);
        UpdateEntitySkeleton(n, core, object);
        const RenderVertex* render = core->m_pRenderVertices;
        for (int i = 0; i < kVertices; ++i)
        {
            const float* m = g_pBoneMatrices[core->m_pModelVertices[i].m_iBones[0]].GetFloatPtr();
            const float* p = render[i].m_fPosition;
            f.skinned[size_t(i)] = VVertex3f(m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3],
                                             m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7],
                                             m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11]);
        }
        benchmark::DoNotOptimize(f.skinned.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}
} // namespace

BENCHMARK(BM_UpdatePosedEntityMesh)->MinTime(1.0);
BENCHMARK(BM_SkinningAlone)->MinTime(1.0);
BENCHMARK(BM_PlanesAlone)->MinTime(1.0);
BENCHMARK(BM_FullEntityMeshBuild)->MinTime(1.0);

BENCHMARK_MAIN();
