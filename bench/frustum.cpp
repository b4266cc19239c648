// Frustum overlap tests: QelFrustum_cl::Overlaps of 100,000 integer boxes and spheres against the
// six planes of a box pyramid, beside a plain test of the same planes (for a box the corner nearest
// to the inside of each plane, for a sphere its centre distance). Reported per test.
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapifrustum.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{

// Times the engine's frustum test against a hand-written loop over the same planes, for boxes and
// then for spheres. All four benchmarks read one constant scene, built on the first request and
// never changed afterwards, so each pair works on identical input. Every loop counts the shapes
// that pass; the count keeps the work from being optimized away and is also reported, so the
// results of a pair can be compared as well as their times.
constexpr int kCount = 100000;

struct Scene
{
    QelFrustum_cl frustum;
    // Copies of the frustum's own planes, so the plain tests use exactly what the engine worked
    // out. The array has room for six, and only the first planeCount entries are filled.
    QelPlane_cl planes[6];
    int planeCount = 0;
    std::vector<BBox_t> boxes;
    std::vector<BSphere_t> spheres;

    Scene()
    {
        const QelBoundingBox_cl target(QelVector_cl(900, -300, -200), QelVector_cl(1300, 300, 200));
        frustum.Set(QelVector_cl(0, 0, 0), target, true, 3000.0f);
        planeCount = frustum.GetNumPlanes();
        for (int i = 0; i < planeCount; ++i)
            frustum.GetPlane(unsigned(i), planes[i]);
        // Boxes and spheres spread over a region about twice the pyramid's, so that about half pass.
        std::mt19937 random(12345);
        // The fixed seed gives the same shapes on each run with the same standard library. Centres
        // start at x = -500, so some lie behind the frustum's origin.
        std::uniform_int_distribution<int> x(-500, 3500), yz(-1500, 1500), size(1, 200);
        boxes.reserve(kCount);
        spheres.reserve(kCount);
        for (int i = 0; i < kCount; ++i)
        {
            // The size is a half extent: cx = 100 with s = 20 gives a box from 80 to 120. The
            // sphere takes the same number as its radius, so it fits exactly inside its box.
            const int cx = x(random), cy = yz(random), cz = yz(random), s = size(random);
            boxes.push_back(BBox_t{cx - s, cy - s, cz - s, cx + s, cy + s, cz + s});
            spheres.push_back(BSphere_t{QelVector_cl(float(cx), float(cy), float(cz)), float(s)});
        }
    }
};

const Scene& GetScene()
{
    // Built on the first call, which the benchmarks make before their timed loops, so the set-up
    // is not measured.
    static const Scene scene;
    return scene;
}

// The plain box test: for each plane, the corner with the smallest distance; outside when even that
// one is at 0 or more.
bool PlainOverlaps(const QelPlane_cl* planes, int count, const BBox_t& box)
{
    for (int i = 0; i < count; ++i)
    {
        const QelPlane_cl& p = planes[i];
        // A normal component that is not negative makes the distance grow along that axis, so the
        // minimum side gives the smallest value. With nx = -1 and x from 80 to 120, the maximum
        // gives -120 and the minimum only -80.
        const float x = float(p.nx >= 0.0f ? box.m_iMinX : box.m_iMaxX);
        const float y = float(p.ny >= 0.0f ? box.m_iMinY : box.m_iMaxY);
        const float z = float(p.nz >= 0.0f ? box.m_iMinZ : box.m_iMaxZ);
        if (p.nx * x + p.ny * y + p.nz * z + p.d >= 0.0f)
            return false;
    }
    return true;
}

// The centre's distance less the radius is the distance of the sphere's nearest point. A sphere
// that just touches a plane from outside still passes here, while a box at exactly 0 is rejected.
bool PlainOverlaps(const QelPlane_cl* planes, int count, const BSphere_t& sphere)
{
    for (int i = 0; i < count; ++i)
    {
        const QelPlane_cl& p = planes[i];
        if (p.nx * sphere.m_vCenter.x + p.ny * sphere.m_vCenter.y + p.nz * sphere.m_vCenter.z + p.d -
                sphere.m_fRadius >
            0.0f)
            return false;
    }
    return true;
}

void BM_FrustumOverlapsBoxes(benchmark::State& state)
{
    const Scene& scene = GetScene();
    int passed = 0;
    for (auto _ : state)
    {
        // Reset on each pass, so the counter shows the result of one pass and not a sum over the
        // iterations.
        passed = 0;
        for (const BBox_t& box : scene.boxes)
            passed += scene.frustum.Overlaps(box) ? 1 : 0;
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = passed;
    // The library multiplies the count by the iterations, divides by the time and inverts the
    // rate, which leaves seconds per test: 100 iterations in 0.1 s are 10,000,000 tests, shown as
    // 10n.
    state.counters["ns_per_test"] = benchmark::Counter(
        double(kCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrustumOverlapsBoxes)->Unit(benchmark::kMicrosecond);

void BM_PlainNearestCornerBoxes(benchmark::State& state)
{
    const Scene& scene = GetScene();
    int passed = 0;
    for (auto _ : state)
    {
        passed = 0;
        for (const BBox_t& box : scene.boxes)
            passed += PlainOverlaps(scene.planes, scene.planeCount, box) ? 1 : 0;
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = passed;
    state.counters["ns_per_test"] = benchmark::Counter(
        double(kCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainNearestCornerBoxes)->Unit(benchmark::kMicrosecond);

void BM_FrustumOverlapsSpheres(benchmark::State& state)
{
    const Scene& scene = GetScene();
    int passed = 0;
    for (auto _ : state)
    {
        passed = 0;
        for (const BSphere_t& sphere : scene.spheres)
            passed += scene.frustum.Overlaps(sphere) ? 1 : 0;
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = passed;
    state.counters["ns_per_test"] = benchmark::Counter(
        double(kCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrustumOverlapsSpheres)->Unit(benchmark::kMicrosecond);

void BM_PlainSpheres(benchmark::State& state)
{
    const Scene& scene = GetScene();
    int passed = 0;
    for (auto _ : state)
    {
        passed = 0;
        for (const BSphere_t& sphere : scene.spheres)
            passed += PlainOverlaps(scene.planes, scene.planeCount, sphere) ? 1 : 0;
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = passed;
    state.counters["ns_per_test"] = benchmark::Counter(
        double(kCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainSpheres)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
