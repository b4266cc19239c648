// The collision toolkit's trace lines on the sample world: the world trace against a brute-force
// loop over every world triangle, entity boxes and their order, the hit table, line of sight, and
// the light evaluation's shadow test.
#include <engine/Quelta.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <collision/qelcoretraceline.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// Fixture that keeps a list of the entities a test creates, so that they are gone before the world
// is torn down.
class SampleTraces : public qtest::StartedSampleWorldTest<>
{
protected:
    void TearDown() override
    {
        // Remove is followed by FreeRemovedEntities, and both come before the base teardown, while
        // the engine and its world are still there.
        for (QelBaseEntity_cl* e : m_Entities)
            e->Remove();
        Quelta::Game.FreeRemovedEntities();
        qtest::StartedSampleWorldTest<>::TearDown();
    }
    // Creates an entity with a cube as its trace box, given relative to the entity: at x = 300
    // with half = 10 its faces lie at 290 and 310. TearDown removes it.
    QelBaseEntity_cl* Box(const QelVector_cl& position, float half,
                          QelTraceAccuracy_e accuracy = QEL_TRACEACC_AABOX)
    {
        QelBaseEntity_cl* e =
            Quelta::Game.CreateEntity("QelBaseEntity_cl", position, nullptr, nullptr, nullptr);
        const QelBoundingBox_cl box(QelVector_cl(-half, -half, -half), QelVector_cl(half, half, half));
        e->SetCustomTraceBBox(&box);
        e->SetTraceAccuracy(accuracy);
        m_Entities.push_back(e);
        return e;
    }
    std::vector<QelBaseEntity_cl*> m_Entities;
};

// A world triangle for the reference trace. The plane is the engine's own and not worked out from
// the corners, so it decides the front side just as the engine's data does.
struct Tri
{
    QelVector_cl a, b, c;
    QelPlane_cl plane;
    bool twoSided;
};

// Every triangle the world trace with the toolkit's default settings can hit: polygons as fans, the
// other primitives through their collision meshes (translucent ones too: the default settings keep
// them); sky and non-collidable ones left out.
std::vector<Tri> AllWorldTriangles()
{
    std::vector<Tri> tris;
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
    {
        // Must leave out the same primitives as the trace under test, or the two would disagree on
        // segments that meet them.
        if (PrimType[p] == PRIMTYPE_SKY || !(PrimCollisionFlags[p] & g_iPrimCollisionMask))
            continue;
        const bool twoSided = PrimCullMode[p] != 0;
        if (GetPrimitiveTraceKind(p) == TRACEHIT_WORLD_POLYGON)
        {
            // refs[0] is the number of vertices and their indices follow from refs[1]. Five
            // vertices give the fan (1,2,3), (1,3,4), (1,4,5); fewer than three give nothing. All
            // triangles of the fan share the primitive's plane.
            const uint32_t* refs = &VertexRefs[PrimFirstVertexRef[p]];
            for (uint32_t i = 2; i + 1 <= refs[0]; ++i)
            {
                auto v = [&](uint32_t k)
                { return QelVector_cl(VertexPos[k].x, VertexPos[k].y, VertexPos[k].z); };
                tris.push_back({v(refs[1]), v(refs[i]), v(refs[i + 1]), PrimPlane[p], twoSided});
            }
            continue;
        }
        // The other kinds are taken from their collision mesh; a primitive without one adds no
        // triangles.
        QelCollisionMesh_cl* mesh = GetWorldPrimitiveCollisionMesh(int(p), 7);
        if (!mesh)
            continue;
        // The mesh is prepared before its planes are read, since planes[i] below has to belong to
        // triangle i.
        mesh->EnsurePrepared(7);
        const QelPlane_cl* planes = mesh->GetTrianglePlanes(true);
        VTriangle t;
        for (int i = 0; i < mesh->GetTriangleCount(); ++i)
        {
            mesh->GetCollisionMeshData().GetTriangle(i, t);
            auto v = [&](int k) { return QelVector_cl(t[k].x, t[k].y, t[k].z); };
            tris.push_back({v(0), v(1), v(2), planes[i], twoSided});
        }
    }
    return tris;
}

// The nearest distance along the segment to a triangle whose front the start lies on (either side
// for a two-sided one), or -1.
float BruteForce(const std::vector<Tri>& tris, const QelVector_cl& s, const QelVector_cl& e)
{
    // The direction keeps its full length, so f below is a fraction of the segment: 0 at the
    // start, 1 at the end, and f times the length is the distance.
    const QelVector_cl d = e - s;
    float best = FLT_MAX;
    for (const Tri& t : tris)
    {
        // Signed distance of the start from the plane. A start exactly on the plane counts as in
        // front.
        const float side = t.plane.nx * s.x + t.plane.ny * s.y + t.plane.nz * s.z + t.plane.d;
        if (!t.twoSided && side < 0.0f)
            continue;
        const QelVector_cl e1 = t.b - t.a, e2 = t.c - t.a;
        const QelVector_cl p = d.Cross(e2);
        const float det = e1.Dot(p);
        // The segment runs parallel to the triangle, or the triangle has no area; dividing by det
        // would give no usable result.
        if (std::fabs(det) < 1e-12f)
            continue;
        const QelVector_cl q = s - t.a;
        const float u = q.Dot(p) / det;
        const QelVector_cl r = q.Cross(e1);
        const float v = d.Dot(r) / det;
        const float f = e2.Dot(r) / det;
        // u and v place the hit inside the triangle and f on the segment. The limits themselves
        // count as hits, so edges and both end points are included.
        if (u < 0 || v < 0 || u + v > 1 || f < 0 || f > 1)
            continue;
        best = std::fmin(best, f * d.GetLength());
    }
    // A hit at distance 0 is possible, so a miss is reported as a negative number and callers test
    // for < 0.
    return best == FLT_MAX ? -1.0f : best;
}
} // namespace

// Shoots 10000 segments through the bounds of the world and compares the toolkit's trace with the
// brute-force answer, once with a record and once without.
TEST_F(SampleTraces, TheWorldTraceAgreesWithEveryTriangleOnRandomSegments)
{
    const std::vector<Tri> tris = AllWorldTriangles();
    ASSERT_FALSE(tris.empty());
    // The bounds start inside out, so the first corner sets both of them.
    QelVector_cl lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const Tri& t : tris)
        for (const QelVector_cl* v : {&t.a, &t.b, &t.c})
        {
            lo.Set(std::fmin(lo.x, v->x), std::fmin(lo.y, v->y), std::fmin(lo.z, v->z));
            hi.Set(std::fmax(hi.x, v->x), std::fmax(hi.y, v->y), std::fmax(hi.z, v->z));
        }
    // A fixed seed repeats the same segments from run to run of one build, so a reported segment
    // number can be traced again.
    std::mt19937 rng(53);
    std::uniform_real_distribution<float> ux(lo.x, hi.x), uy(lo.y, hi.y), uz(lo.z, hi.z);
    int hits = 0, disagreements = 0;
    QelTraceLineInfo_t info;
    for (int i = 0; i < 10000; ++i)
    {
        const QelVector_cl s(ux(rng), uy(rng), uz(rng)), e(ux(rng), uy(rng), uz(rng));
        const float expected = BruteForce(tris, s, e);
        // Returns 1 for a free line and 0 for a hit. The record is reused for each segment, so a
        // free line must also leave m_bDetected cleared from an earlier hit.
        const int free = Quelta::CollisionToolkit.TraceLine(s, e, 1, 0, nullptr, nullptr, &info);
        // The tolerance grows with the segment, because the error of float distances does: at 1000
        // units it is 0.001 + 0.01 = 0.011.
        const bool agrees = expected < 0.0f ? free == 1 && !info.m_bDetected
                                            : free == 0 && info.m_bDetected &&
                                                  std::fabs(info.m_fDistance - expected) <=
                                                      1e-3f + 1e-5f * (e - s).GetLength();
        // The count rises only on a disagreement, and the first five are printed in full; the
        // total is checked after the loop.
        if (!agrees && ++disagreements <= 5)
            ADD_FAILURE() << "segment " << i << " s " << s.x << "," << s.y << "," << s.z << " e " << e.x
                          << "," << e.y << "," << e.z << ": expected " << expected << ", traced "
                          << (free ? -1.0f : info.m_fDistance) << " primitive " << info.m_iPrimitive;
        // The first-hit answer without a record agrees too.
        EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(s, e, 1, 0, nullptr, nullptr, nullptr),
                  expected < 0.0f ? 1 : 0);
        hits += expected >= 0.0f;
    }
    EXPECT_EQ(disagreements, 0);
    // Keeps the test from passing on segments that nearly all miss: more than a tenth of them must
    // hit.
    EXPECT_GT(hits, 1000);
}

TEST_F(SampleTraces, EntityBoxesAreHitNearestFirstAndTheLowerSlotWinsEqualDistances)
{
    const QelVector_cl from(256, 256, 128), to(600, 256, 128);
    // The farther box is created first, so the nearer one can only win by its distance: its face
    // at x = 290 is 34 units from the start, the other's at 390 is 134.
    QelBaseEntity_cl* a = Box(QelVector_cl(400, 256, 128), 10);
    QelBaseEntity_cl* b = Box(QelVector_cl(300, 256, 128), 10);
    QelTraceLineInfo_t info;
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(from, to, 0, 0xffffffff, nullptr, nullptr, &info), 0);
    EXPECT_EQ(info.m_pHitEntity, b);
    EXPECT_EQ(info.m_iHitType, TRACETYPE_ENTITY_BOX);
    EXPECT_NEAR(info.m_fDistance, 34.0f, 1e-4f);
    // Ignored entities are never hit; accuracy none is never hit.
    b->SetTraceAccuracy(QEL_TRACEACC_NONE);
    // With a ignored and b switched off, nothing is left on the line.
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(from, to, 0, 0xffffffff, a, nullptr, &info), 1);
    // ... unless the settings force a box.
    Quelta::CollisionToolkit.SetTraceLineSettings(128 | QEL_TRACESET_FORCE_AABOX);
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(from, to, 0, 0xffffffff, a, nullptr, &info), 0);
    EXPECT_EQ(info.m_pHitEntity, b);
    // The settings belong to the toolkit and outlast the call, so the value without the forced box
    // is put back before the next traces.
    Quelta::CollisionToolkit.SetTraceLineSettings(128);
    b->SetTraceAccuracy(QEL_TRACEACC_AABOX);
    // A mask that shares no bit leaves the entity out.
    b->SetTraceBitmask(2);
    // The trace's mask 1 and the entity's mask 2 have no bit in common, so the trace passes
    // through b and reaches a.
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(from, to, 0, 1, nullptr, nullptr, &info), 0);
    EXPECT_EQ(info.m_pHitEntity, a);
    b->SetTraceBitmask(0xffffffff);

    // Equal distances: the lower slot.
    QelBaseEntity_cl* c = Box(QelVector_cl(300, 256, 128), 10);
    ASSERT_LT(QelBaseEntity_cl::ElementManagerGetSize(), 1000u);
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(from, to, 0, 0xffffffff, nullptr, nullptr, &info), 0);
    // c has the same place and size as b but was created later, so the tie goes to b.
    EXPECT_EQ(info.m_pHitEntity, b);
    (void)c;
}

// Limits of the box test: a start inside, an end just short of a face and one right on it, a
// turned box, a segment of no length and an empty entity mask.
TEST_F(SampleTraces, BoxEdgeCases)
{
    QelBaseEntity_cl* e = Box(QelVector_cl(300, 256, 128), 10);
    QelTraceLineInfo_t info;
    // Starting inside: distance 0.
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(QelVector_cl(300, 256, 128), QelVector_cl(300, 256, 160), 0,
                                                 1, nullptr, nullptr, &info),
              0);
    EXPECT_EQ(info.m_pHitEntity, e);
    EXPECT_EQ(info.m_fDistance, 0.0f);
    // Ending 0.01 short of the face at x = 290: free; reaching it: hit.
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(QelVector_cl(256, 256, 128), QelVector_cl(289.99f, 256, 128),
                                                 0, 1, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(QelVector_cl(256, 256, 128), QelVector_cl(290.0f, 256, 128),
                                                 0, 1, nullptr, nullptr, nullptr),
              0);
    // An oriented box turned 45 degrees about z: its corner reaches x = 300 - 10 * sqrt(2).
    e->SetOrientation(45.0f, 0.0f, 0.0f);
    // The rotation shows only with this accuracy, under which the box turns with its entity.
    e->SetTraceAccuracy(QEL_TRACEACC_OBOX);
    ASSERT_EQ(Quelta::CollisionToolkit.TraceLine(QelVector_cl(256, 256, 128), QelVector_cl(320, 256, 128), 0,
                                                 1, nullptr, nullptr, &info),
              0);
    // 300 - 256 = 44 to the centre, less the half diagonal of 14.142, gives about 29.858.
    EXPECT_NEAR(info.m_fDistance, 44.0f - 10.0f * std::sqrt(2.0f), 1e-3f);
    // Start equal to end: free, and the table stays untouched.
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(QelVector_cl(300, 256, 128), QelVector_cl(300, 256, 128), 1,
                                                 1, nullptr, nullptr, &info, QEL_TRACESTORE_ENTITIES),
              1);
    // The segment ends in the middle of the box, yet the line is free: the world is not asked for
    // and an entity mask of 0 matches no entity.
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(QelVector_cl(256, 256, 128), QelVector_cl(300, 256, 128), 0,
                                                 0, nullptr, nullptr, &info),
              1);
}

TEST_F(SampleTraces, StoredHitsComeNearestFirstAndAnEqualEntityHitBeatsTheWorld)
{
    // Created in the order 500, 300, 400, so that a table in order of creation would fail the
    // checks below.
    Box(QelVector_cl(500, 256, 128), 10);
    Box(QelVector_cl(300, 256, 128), 10);
    Box(QelVector_cl(400, 256, 128), 10);
    const QelVector_cl from(256, 256, 128), to(600, 256, 128);
    // Store mode without a record: every hit stored, nothing reported.
    EXPECT_EQ(Quelta::CollisionToolkit.TraceLine(from, to, 0, 1, nullptr, nullptr, nullptr,
                                                 QEL_TRACESTORE_ENTITIES),
              1);
    // A null table asks for the count alone. It is an ASSERT because the array below has room for
    // exactly three pointers.
    ASSERT_EQ(Quelta::CollisionToolkit.GetTraceInfoTable(nullptr), 3);
    // Reading the table does not use it up: the second pass must find the same three hits in the
    // same order.
    for (int pass = 0; pass < 2; ++pass)
    {
        QelTraceLineInfo_t* table[3];
        ASSERT_EQ(Quelta::CollisionToolkit.GetTraceInfoTable(table), 3);
        // The near faces at x = 290, 390 and 490, less the start at 256.
        EXPECT_NEAR(table[0]->m_fDistance, 34.0f, 1e-3f);
        EXPECT_NEAR(table[1]->m_fDistance, 134.0f, 1e-3f);
        EXPECT_NEAR(table[2]->m_fDistance, 234.0f, 1e-3f);
    }
    // A trace without store flags frees the table.
    Quelta::CollisionToolkit.TraceLine(from, to, 0, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(Quelta::CollisionToolkit.GetTraceInfoTable(nullptr), 0);

    // The three boxes stand between the start and the screen and would be hit first by the trace
    // with an entity mask below.
    for (QelBaseEntity_cl* e : m_Entities)
        e->SetTraceAccuracy(QEL_TRACEACC_NONE);
    // The screen of room A lies 512 units along the trace towards room C: a box whose face is there
    // is reported instead of the world.
    const QelVector_cl far(1500, 256, 128);
    QelTraceLineInfo_t info;
    ASSERT_EQ(Quelta::CollisionToolkit.TraceLine(from, far, 1, 0, nullptr, nullptr, &info), 0);
    EXPECT_EQ(info.m_iHitType, TRACETYPE_WORLD);
    EXPECT_NEAR(info.m_fDistance, 512.0f, 1e-3f);
    // Its centre at 778 puts the near face at 768, the same 512 units from the start as the
    // screen.
    QelBaseEntity_cl* wall = Box(QelVector_cl(768 + 10, 256, 128), 10);
    ASSERT_EQ(Quelta::CollisionToolkit.TraceLine(from, far, 1, 1, nullptr, nullptr, &info), 0);
    EXPECT_EQ(info.m_pHitEntity, wall);
    EXPECT_NEAR(info.m_fDistance, 512.0f, 1e-3f);
}

TEST_F(SampleTraces, SightAndVisibilityIgnoreTheTwoEntities)
{
    // The points of both entities lie inside their own boxes, so a line between them would stop at
    // once if the two were not left out.
    QelBaseEntity_cl* eye = Box(QelVector_cl(256, 256, 128), 10);
    QelBaseEntity_cl* target = Box(QelVector_cl(400, 256, 128), 10);
    // The observer looks along +x (no rotation).
    EXPECT_EQ(Quelta::CollisionToolkit.InSight(eye, target, 0), 1);
    QelBaseEntity_cl* behind = Box(QelVector_cl(100, 256, 128), 10);
    // The angle is measured from the view direction to either side and its limit is included: an
    // entity straight behind is at 180 degrees, outside 179 but inside 180, while one straight
    // ahead is seen even with 0.
    EXPECT_EQ(Quelta::CollisionToolkit.InSight(eye, behind, 179), 0);
    EXPECT_EQ(Quelta::CollisionToolkit.InSight(eye, behind, 180), 1);
    EXPECT_EQ(Quelta::CollisionToolkit.IsVisible(eye, target, 10, 1), 1);
    // A third entity between the two, with faces at x = 325 and 335, does block the view.
    Box(QelVector_cl(330, 256, 128), 5);
    EXPECT_EQ(Quelta::CollisionToolkit.IsVisible(eye, target, 10, 1), 0);
    // The radius is measured to the entity's position and not to its box, which spans 390 to 410
    // and so holds the point 395. The position at 400 is 5 units away: found with 5.0, since the
    // limit counts, and missed with 4.9.
    EXPECT_EQ(
        Quelta::CollisionToolkit.FindFirstEntityWithinRadius(QelVector_cl(395, 256, 128), 5.0f, 0, nullptr),
        target);
    EXPECT_EQ(
        Quelta::CollisionToolkit.FindFirstEntityWithinRadius(QelVector_cl(395, 256, 128), 4.9f, 0, nullptr),
        nullptr);
}
