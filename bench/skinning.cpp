// Skinning 100 entities of a 5,000-vertex model with four influences per vertex on the processor,
// against a memcpy of the same output bytes and against a plain scalar loop of the same arithmetic
// (one matrix-times-point helper call per influence); and the bone walk of a 64-bone skeleton with
// four blended components of four entries each.
#include <engine/Quelta.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <renderer/qelcoreskinning.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Times vertex skinning and bone posing over data that is built once. SkinModel holds the input
// vertices and one output array, and its constructor also fills the global g_BoneMatrices. The
// engine's skinning, the memcpy and the scalar loop share that one instance through Model(), so
// they write the same number of bytes to the same memory. Skeleton builds its own hierarchy and
// animation for the bone walk, whose result is also read from g_BoneMatrices. The walk is
// registered last, so in the default order the skinning runs come before it.
constexpr int kEntities = 100;
constexpr uint32_t kVertices = 5000;
constexpr int kBones = 64;

// Input and output shared by the skinning benchmarks. The m_pBlendPoints of a model vertex points
// into this object's blend vector, so blend must not be resized after construction, and a copy of
// the object would still point into the original.
struct SkinModel
{
    std::vector<ModelVertex> model;
    std::vector<RenderVertex> render;
    // Three entries per vertex, for its second to fourth influence; vertex i has entries 3 * i to
    // 3 * i + 2. The first influence takes its position from render.
    std::vector<BlendPoint> blend;
    // One slice of kVertices per entity, 500,000 vertices in all, so no entity overwrites
    // another's output.
    std::vector<CachedSkeletalVertex_t> out;

    SkinModel()
        : model(kVertices), render(kVertices), blend(size_t(kVertices) * 3),
          out(size_t(kVertices) * kEntities)
    {
        for (uint32_t i = 0; i < kVertices; ++i)
        {
            ModelVertex& v = model[i];
            v.m_iNumBones = 4;
            v.m_iNumBlendPoints = 3;
            v.m_pBlendPoints = &blend[size_t(i) * 3];
            for (int k = 0; k < 4; ++k)
            {
                // Bone numbers run from 1 to 64, like the matrices filled below. The steps of 7
                // give a vertex four different bones: for i = 60 they are 61, 4, 11 and 18.
                v.m_iBones[k] = uint16_t(1 + (i + uint32_t(k) * 7) % kBones);
                // The weights add up to one, 0.4 + 3 * 0.2, so the skinned position is a weighted
                // average of four transformed points.
                v.m_fWeights[k] = k == 0 ? 0.4f : 0.2f;
            }
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c)
                    v.m_pBlendPoints[k].m_fPosition[c] =
                        float((i * 3 + uint32_t(k) + uint32_t(c)) % 17) * 0.1f;
            for (int c = 0; c < 3; ++c)
            {
                render[i].m_fPosition[c] = float((i + uint32_t(c) * 13) % 29) * 0.1f;
                render[i].m_fNormal[c] = c == 2 ? 1.0f : 0.0f;
            }
        }
        for (int b = 1; b <= kBones; ++b)
        {
            const float a = float(b) * 0.1f;
            // A rotation about z by 0.1 * b radians with the translation (b, 0, 1), given row by
            // row; TransformPoint reads the translation at m[4 * r + 3].
            g_BoneMatrices[b] = QelMatrix4x4_cl(std::cos(a), -std::sin(a), 0, float(b), std::sin(a),
                                                std::cos(a), 0, 0, 0, 0, 1, 1, 0, 0, 0, 1);
        }
    }
};

SkinModel& Model()
{
    // Built on the first call, so repeated runs reuse the data. The constructor does not run
    // again, so g_BoneMatrices is not refilled if other code writes to it later.
    static SkinModel model;
    return model;
}

void BM_SkinHundredEntities(benchmark::State& state)
{
    SkinModel& m = Model();
    for (auto _ : state)
    {
        for (int e = 0; e < kEntities; ++e)
            SkinVertices(m.model.data(), m.render.data(), kVertices, true, nullptr,
                         &m.out[size_t(e) * kVertices]);
        // With ClobberMemory this makes the compiler treat the output as read, so the writes
        // cannot be dropped as dead stores.
        benchmark::DoNotOptimize(m.out.data());
        benchmark::ClobberMemory();
    }
    // The cast comes first so that the whole product is computed in 64 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * kEntities * kVertices *
                            int64_t(sizeof(CachedSkeletalVertex_t)));
}
BENCHMARK(BM_SkinHundredEntities)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheOutput(benchmark::State& state)
{
    SkinModel& m = Model();
    // Created before the timed loop, so its allocation and filling are not measured. What the copy
    // leaves in m.out does not reach the plain loop's result, which overwrites every element.
    std::vector<CachedSkeletalVertex_t> source(m.out.size());
    for (auto _ : state)
    {
        std::memcpy(m.out.data(), source.data(), m.out.size() * sizeof(CachedSkeletalVertex_t));
        benchmark::DoNotOptimize(m.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(m.out.size() * sizeof(CachedSkeletalVertex_t)));
}
BENCHMARK(BM_MemcpyOfTheOutput)->Unit(benchmark::kMillisecond);

// The reference: the same sums through a helper per influence, written plainly.
[[gnu::noinline]] void TransformPoint(const QelMatrix4x4_cl& m, const float p[3], float w, float out[3])
{
    // Adds to out instead of assigning, so the caller clears out once and then calls once per
    // influence. Inlining is turned off to keep the cost of a real call in the measurement.
    for (int r = 0; r < 3; ++r)
    {
        // Starting from the translation of row r lets the weight scale it together with the
        // rotated point.
        float sum = m[4 * r + 3];
        for (int c = 0; c < 3; ++c)
            sum += m[4 * r + c] * p[c];
        out[r] += w * sum;
    }
}

void BM_PlainScalarLoop(benchmark::State& state)
{
    SkinModel& m = Model();
    for (auto _ : state)
    {
        for (int e = 0; e < kEntities; ++e)
            for (uint32_t i = 0; i < kVertices; ++i)
            {
                const ModelVertex& v = m.model[i];
                float p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
                // The first influence transforms the render position; influence k after it uses
                // blend point k - 1, so four bones need three blend points.
                TransformPoint(g_BoneMatrices[v.m_iBones[0]], m.render[i].m_fPosition, v.m_fWeights[0], p);
                for (int k = 1; k < v.m_iNumBones; ++k)
                    TransformPoint(g_BoneMatrices[v.m_iBones[k]], v.m_pBlendPoints[k - 1].m_fPosition,
                                   v.m_fWeights[k], p);
                // The normal turns with the first bone alone, unweighted and without the
                // translation column. Here it stays (0, 0, 1), because the matrices rotate about
                // z.
                const QelMatrix4x4_cl& r = g_BoneMatrices[v.m_iBones[0]];
                for (int row = 0; row < 3; ++row)
                    for (int c = 0; c < 3; ++c)
                        n[row] += r[4 * row + c] * m.render[i].m_fNormal[c];
                CachedSkeletalVertex_t& o = m.out[size_t(e) * kVertices + i];
                o = {p[0], p[1], p[2], n[0], n[1], n[2]};
            }
        benchmark::DoNotOptimize(m.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kEntities * kVertices *
                            int64_t(sizeof(CachedSkeletalVertex_t)));
}
BENCHMARK(BM_PlainScalarLoop)->Unit(benchmark::kMillisecond);

// A 64-bone skeleton: a root with three chains of 21 bones.
struct Skeleton
{
    QelModelInterfacePtr model;
    CoreModel* core = nullptr;
    // Owns the sequences whose plain addresses are stored in the components of status, so it has
    // to live as long as status is in use.
    std::vector<std::unique_ptr<CoreAnimSequence>> anims;
    ObjectAnimationStatus_t status;

    Skeleton()
    {
        model = K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "skeleton", QelVector_cl());
        core = model->GetModel();
        ModelCreateInfo_t info;
        info.iSurfaceCount = 1;
        info.iVertexCount = info.iPolygonCount = 1;
        info.iBoneCount = kBones;
        info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
        AllocateModelArrays(info, core);
        const int32_t box[6] = {};
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // AddBone gets no number for the new bone, while its links are numbers, so the calls have
        // to come in bone order with the root as bone 1. A link of 0 means none.
        AddBone(core, "b", 0, 2, 0, box, identity, 0, nullptr, nullptr, 0);
        for (int b = 2; b <= kBones; ++b)
        {
            // Chains start at bones 2, 23 and 44 and end at 22, 43 and 64. A start hangs from the
            // root and has the next start as its sibling; bone 44 has none, since 65 is past
            // kBones.
            const int chainStart = (b - 2) % 21 == 0;
            const int parent = chainStart ? 1 : b - 1;
            const int child = (b - 1) % 21 == 0 ? 0 : b + 1;
            const int sibling = chainStart && b + 21 <= kBones ? b + 21 : 0;
            AddBone(core, "b", parent, child <= kBones ? child : 0, sibling, box, identity, 0, nullptr,
                    nullptr, 0);
        }
        // Four components of four entries; one animation of eight keyframes over every bone.
        for (int c = 0; c < 4; ++c)
        {
            auto anim = std::make_unique<CoreAnimSequence>();
            anim->SetBoneCount(kBones);
            anim->m_pFrames =
                static_cast<CoreAnimFrame*>(KestoAlloc_dbg(sizeof(CoreAnimFrame) * 8, __FILE__, __LINE__));
            std::memset(static_cast<void*>(anim->m_pFrames), 0, sizeof(CoreAnimFrame) * 8);
            // One block holds the matrices of all eight frames; frame f begins at float 16 * 64 *
            // f, so frame 2 begins at 2048.
            auto* matrices =
                static_cast<float*>(KestoAlloc_dbg(sizeof(float) * 16 * kBones * 8, __FILE__, __LINE__));
            for (int f = 0; f < 8; ++f)
            {
                anim->m_pFrames[f].m_pMatrices = matrices + 16 * kBones * f;
                for (int b = 0; b < kBones; ++b)
                {
                    // The angle varies with frame, bone and component, so the blend works on
                    // matrices that differ.
                    const float a = 0.01f * float(f + b + c);
                    const QelMatrix4x4_cl m(std::cos(a), -std::sin(a), 0, 0.1f, std::sin(a), std::cos(a), 0,
                                            0.2f, 0, 0, 1, 0.3f, 0, 0, 0, 1);
                    std::memcpy(anim->m_pFrames[f].m_pMatrices + 16 * b, m.GetFloatPtr(), 64);
                }
            }
            anim->m_iNumFrames = 8;
            // A one-to-one mapping that counts from 0, unlike the bone numbers used for the links
            // above.
            for (int b = 0; b < kBones; ++b)
                anim->m_iAnimationIndex[b] = uint16_t(b);
            anim->m_bBound = 1;
            SkeletalAnimComponent_t& comp = status.components[status.m_iNumComponents++];
            comp.m_fWeighting = 0.5f;
            comp.m_iFlags = ANIMCOMP_SPLINE | ANIMCOMP_WRAP;
            comp.m_iNumBlendedAnims = 4;
            // The entries take the same sequence at keyframes 0 to 3, with weights that add up to
            // one.
            for (int e = 0; e < 4; ++e)
            {
                comp.pSkelAnim[e] = anim.get();
                comp.m_iKeyframes[e] = int16_t(e);
                comp.m_fWeights[e] = 0.25f;
            }
            // Moving the pointer leaves the sequence where it is, so the addresses just stored in
            // comp stay valid.
            anims.push_back(std::move(anim));
        }
    }
};

void BM_BoneWalk64Bones4Components(benchmark::State& state)
{
    // Static because the library may call this function several times to settle the iteration
    // count; the skeleton is built once, ahead of the timed loop.
    static Skeleton skeleton;
    const QelMatrix4x4_cl identity;
    for (auto _ : state)
    {
        // Starts at bone 1, the root. Bone 64, the end of the last chain, stands for the whole
        // result in the next line.
        WalkBoneHierarchy(identity, 1, 0, &skeleton.status, skeleton.core, true);
        benchmark::DoNotOptimize(g_BoneMatrices[kBones]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BoneWalk64Bones4Components)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
