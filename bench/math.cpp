// Math hot paths against the standard library: fast lengths and table trigonometry over a large
// array, and the 4x4 product and vector transform.
#include <engine/qelapimath.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivector.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

namespace
{
// Most engine routines here are paired with a plain standard-library or hand-written version that
// runs over the same inputs. The inputs are generated once, on first use, and stay constant
// afterwards. Each benchmark fetches its arrays from Data and passes a small function of the index
// to OverArray, which holds the only timed loop. The loop cost is therefore the same within a
// pair, and the difference comes from the operation.
constexpr int kCount = 1 << 16;    // vectors and angles: 1 MB of vectors
constexpr int kMatrices = 1 << 12; // 256 KB of matrices per operand

struct Inputs
{
    std::vector<QelVector_cl> vectors;
    std::vector<float> values;
    std::vector<float> angles;
    std::vector<QelMatrix4x4_cl> left, right;
    QelMatrix3x3_cl rotation;

    Inputs()
    {
        // A fixed seed, so each run of the program measures the same numbers.
        std::mt19937 random(1);
        std::uniform_real_distribution<float> component(-100.0f, 100.0f);
        // Starts above zero, so the square roots get ordinary positive values and no special case.
        std::uniform_real_distribution<float> positive(0.001f, 10000.0f);
        // One full turn in each direction, so the table functions must also handle negative
        // angles.
        std::uniform_real_distribution<float> angle(-6.2831853f, 6.2831853f);
        for (int i = 0; i < kCount; ++i)
        {
            vectors.emplace_back(component(random), component(random), component(random));
            values.push_back(positive(random));
            angles.push_back(angle(random));
        }
        for (int i = 0; i < kMatrices; ++i)
        {
            QelMatrix4x4_cl a, b;
            for (int e = 0; e < 16; ++e)
            {
                a[e] = component(random);
                b[e] = component(random);
            }
            left.push_back(a);
            right.push_back(b);
        }
        // One rotation shared by all vector transforms; only the vectors change from call to call.
        Quelta::Math.EulerToMatrix(30, 20, 10, rotation);
    }
};

const Inputs& Data()
{
    // The benchmarks call this before their timed loop, so generating the inputs isn't measured.
    static const Inputs inputs;
    return inputs;
}

// Runs op over every input, writing each result so that no call depends on the previous one.
template <class Op>
void OverArray(benchmark::State& state, int count, Op op)
{
    // The element type follows from what op returns, a float, a vector or a matrix. The array is
    // allocated once, outside the timing.
    std::vector<std::invoke_result_t<Op, int>> out(static_cast<size_t>(count));
    for (auto _ : state)
    {
        for (int i = 0; i < count; ++i)
            out[size_t(i)] = op(i);
        // Makes the array's address visible to the outside, and the next call makes the compiler
        // treat its memory as read. Without the pair, the stores and the calculations behind them
        // could be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // One iteration covers the whole array, so the items-per-second figure is the one to use for
    // the cost of a single operation.
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

void BM_LengthFast(benchmark::State& state)
{
    const auto& v = Data().vectors;
    OverArray(state, kCount, [&](int i) { return v[size_t(i)].GetLengthFast(); });
}
void BM_LengthStdSqrt(benchmark::State& state)
{
    const auto& v = Data().vectors;
    OverArray(state, kCount,
              [&](int i)
              {
                  const QelVector_cl& u = v[size_t(i)];
                  // Written out on the components, so the compiler can inline it and may handle
                  // several vectors at once.
                  return std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
              });
}
void BM_InverseLengthFast(benchmark::State& state)
{
    const auto& v = Data().vectors;
    OverArray(state, kCount, [&](int i) { return FastInverseLength(v[size_t(i)]); });
}
void BM_InverseLengthStdSqrt(benchmark::State& state)
{
    const auto& v = Data().vectors;
    OverArray(state, kCount,
              [&](int i)
              {
                  const QelVector_cl& u = v[size_t(i)];
                  // Includes the division, since the fast version delivers the finished reciprocal
                  // as well.
                  return 1.0f / std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
              });
}
void BM_FastSqrt(benchmark::State& state)
{
    const auto& f = Data().values;
    OverArray(state, kCount, [&](int i) { return FastSqrt(f[size_t(i)]); });
}
void BM_StdSqrt(benchmark::State& state)
{
    const auto& f = Data().values;
    OverArray(state, kCount, [&](int i) { return std::sqrt(f[size_t(i)]); });
}
void BM_TableSin(benchmark::State& state)
{
    const auto& a = Data().angles;
    // Bound once outside the loop, so the lambda only does the lookup.
    const QelMath_cl& math = Quelta::Math;
    OverArray(state, kCount, [&](int i) { return math.GetSin(a[size_t(i)]); });
}
void BM_StdSin(benchmark::State& state)
{
    const auto& a = Data().angles;
    OverArray(state, kCount, [&](int i) { return std::sin(a[size_t(i)]); });
}
void BM_TableCos(benchmark::State& state)
{
    const auto& a = Data().angles;
    const QelMath_cl& math = Quelta::Math;
    OverArray(state, kCount, [&](int i) { return math.GetCos(a[size_t(i)]); });
}
void BM_StdCos(benchmark::State& state)
{
    const auto& a = Data().angles;
    OverArray(state, kCount, [&](int i) { return std::cos(a[size_t(i)]); });
}

void BM_Matrix4x4Multiply(benchmark::State& state)
{
    const auto& left = Data().left;
    const auto& right = Data().right;
    OverArray(state, kMatrices,
              [&](int i)
              {
                  // The product is formed in place, so a copy is needed to keep the shared input
                  // unchanged for the next iteration. The copy is part of the measured time.
                  QelMatrix4x4_cl r = left[size_t(i)];
                  r *= right[size_t(i)];
                  return r;
              });
}

// The textbook triple loop, for comparison with the engine's product.
void BM_Matrix4x4MultiplyNaive(benchmark::State& state)
{
    const auto& left = Data().left;
    const auto& right = Data().right;
    OverArray(state, kMatrices,
              [&](int i)
              {
                  const float* a = left[size_t(i)].GetFloatPtr();
                  const float* b = right[size_t(i)].GetFloatPtr();
                  // A separate result, because writing into an operand would change values that
                  // later sums still need.
                  QelMatrix4x4_cl product;
                  float* r = product.GetFloatPtr();
                  for (int row = 0; row < 4; ++row)
                      for (int col = 0; col < 4; ++col)
                      {
                          float sum = 0.0f;
                          // Both matrices are read as 16 floats, row by row. Row 1, column 2 is
                          // r[6] = a[4] * b[2] + a[5] * b[6] + a[6] * b[10] + a[7] * b[14].
                          for (int k = 0; k < 4; ++k)
                              sum += a[row * 4 + k] * b[k * 4 + col];
                          r[row * 4 + col] = sum;
                      }
                  return product;
              });
}

void BM_VectorTransform(benchmark::State& state)
{
    const auto& in = Data().vectors;
    const QelMatrix3x3_cl& m = Data().rotation;
    OverArray(state, kCount,
              [&](int i)
              {
                  // Copied because the transform overwrites the vector it is called on.
                  QelVector_cl v = in[size_t(i)];
                  v.MultiplyByMatrix(m);
                  return v;
              });
}

void BM_VectorTransformTransposed(benchmark::State& state)
{
    const auto& in = Data().vectors;
    const QelMatrix3x3_cl& m = Data().rotation;
    OverArray(state, kCount,
              [&](int i)
              {
                  QelVector_cl v = in[size_t(i)];
                  // The same loop and matrix as above, but through the operator, so the two
                  // multiplication orders can be compared directly.
                  v *= m;
                  return v;
              });
}
} // namespace

// Registered in pairs, so each engine routine is printed next to the version it is compared with.
BENCHMARK(BM_LengthFast);
BENCHMARK(BM_LengthStdSqrt);
BENCHMARK(BM_InverseLengthFast);
BENCHMARK(BM_InverseLengthStdSqrt);
BENCHMARK(BM_FastSqrt);
BENCHMARK(BM_StdSqrt);
BENCHMARK(BM_TableSin);
BENCHMARK(BM_StdSin);
BENCHMARK(BM_TableCos);
BENCHMARK(BM_StdCos);
BENCHMARK(BM_Matrix4x4Multiply);
BENCHMARK(BM_Matrix4x4MultiplyNaive);
BENCHMARK(BM_VectorTransform);
BENCHMARK(BM_VectorTransformTransposed);

BENCHMARK_MAIN();
