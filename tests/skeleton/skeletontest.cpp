/*
 * Builds the inputs of skeletal tests in memory and undoes their traces in the engine's global
 * tables. The matrix helpers feed MakeAnimation, which packs keyframes into an engine animation
 * sequence. MakeRig assembles a model that the fixture keeps referenced, Create places an entity
 * with it, and UseStatus attaches an animation record to that entity. The two member lists filled
 * on the way tell TearDown what to let go.
 */
#include "skeletontest.hpp"

#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodelbuild.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <kesto/kestomemory.hpp>

#include <cstring>

namespace skeletontest
{

Matrix Identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Matrix Translation(float x, float y, float z)
{
    // Row-major with the offset in the last column, so x, y and z sit at indices 3, 7 and 11.
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

Matrix Scaling(float s)
{
    return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1};
}

std::unique_ptr<CoreAnimSequence> MakeAnimation(int modelBones, const std::vector<int>& bones,
                                                const std::vector<std::vector<Matrix>>& keyframes,
                                                bool modifier)
{
    auto anim = std::make_unique<CoreAnimSequence>();
    anim->SetBoneCount(modelBones);
    for (int b = 0; b < modelBones; ++b)
        anim->m_iAnimationIndex[b] = ANIMBONE_NONE;
    // The list counts bones from 1 and the index array from 0: bones {2} puts slot 0 into entry 1,
    // and entry 0 stays ANIMBONE_NONE.
    for (size_t slot = 0; slot < bones.size(); ++slot)
        anim->m_iAnimationIndex[bones[slot] - 1] = uint16_t(slot);
    anim->m_bBound = 1;
    anim->m_bModifier = modifier ? 1 : 0;
    const int frames = int(keyframes.size());
    anim->m_pFrames = static_cast<CoreAnimFrame*>(
        KestoAlloc_dbg(sizeof(CoreAnimFrame) * size_t(frames), __FILE__, __LINE__));
    std::memset(static_cast<void*>(anim->m_pFrames), 0, sizeof(CoreAnimFrame) * size_t(frames));
    const size_t perFrame = 16 * bones.size();
    // One block serves all frames. With two listed bones a frame takes 32 floats, so frame 2
    // starts at float 64.
    auto* matrices =
        static_cast<float*>(KestoAlloc_dbg(sizeof(float) * perFrame * size_t(frames), __FILE__, __LINE__));
    for (int f = 0; f < frames; ++f)
    {
        anim->m_pFrames[f].m_pMatrices = matrices + perFrame * size_t(f);
        anim->m_pFrames[f].m_iDuration = 100;
        anim->m_pFrames[f].m_iRotationAxis = -1;
        for (size_t slot = 0; slot < bones.size(); ++slot)
            std::memcpy(anim->m_pFrames[f].m_pMatrices + 16 * slot, keyframes[size_t(f)][slot].data(),
                        16 * sizeof(float));
    }
    anim->m_iNumFrames = frames;
    anim->ComputeStartTimes();
    return anim;
}

// The order matters: status records belong to the test, so the table drops them before the
// entities go, and the model references fall before the purge looks for unused resources.
void SkeletonTest::TearDown()
{
    for (int n : m_StatusEntities)
        ObjectAnimationStatus[n] = nullptr;
    Quelta::Game.FreeAllEntities();
    m_Models.clear();
    g_ModelManager.PurgeUnusedResources();
    qtest::StartedEngineTest<>::TearDown();
}

CoreModel* SkeletonTest::MakeRig(const char* name)
{
    QelModelInterfacePtr model =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, name, QelVector_cl());
    CoreModel* core = model->GetModel();
    // These counts size the arrays and must match the vertices, surface, polygon and bones added
    // below.
    ModelCreateInfo_t info;
    info.iSurfaceCount = 1;
    info.iVertexCount = 3;
    info.iPolygonCount = 1;
    info.iBoneCount = 2;
    info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
    AllocateModelArrays(info, core);
    const float positions[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float normal[3] = {0, 0, 1}, uv[2] = {0, 0};
    for (const auto& p : positions)
        AddModelVertex(core, p, normal, uv, uv, 0, 0, 0);
    AddModelSurface(core, "skin", "", 0, 0, nullptr, nullptr, nullptr, 0.0f, nullptr, 5, 0, 0, 0, 0, nullptr,
                    0, 0, 0, nullptr, 0, nullptr);
    const int corners[3] = {1, 2, 3};
    AddModelPolygon(core, 3, corners, 0);
    // Differs on purpose from the vertex's own (0, 1, 0): with both bones at identity, weighting
    // gives 0.75 (0, 1, 0) + 0.25 (0, 0, 2) = (0, 0.75, 0.5).
    const float blend[3] = {0, 0, 2};
    AddBlendPoint(core, 2, 2, blend);
    const int32_t box[6] = {-100, -100, -100, 100, 100, 100};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int rootVertices[3] = {1, 2, 3};
    const float rootWeights[3] = {1.0f, 0.75f, 1.0f};
    AddBone(core, "root", 0, 2, 0, box, identity, 3, rootVertices, rootWeights, 0);
    const int tipVertices[1] = {2};
    const float tipWeights[1] = {0.25f};
    AddBone(core, "tip", 1, 0, 0, box, identity, 1, tipVertices, tipWeights, 0);
    CheckBlendPoints(core);
    BuildModelArrays(core, false);
    FixBlendWeights(core);
    // Keeps the model referenced after the local pointer ends, as the caller gets only a raw
    // pointer.
    m_Models.push_back(model);
    return core;
}

QelBaseEntity_cl* SkeletonTest::Create(const char* model, const QelVector_cl& position)
{
    return Quelta::Game.CreateEntity("QelBaseEntity_cl", position, nullptr, model, nullptr);
}

void SkeletonTest::UseStatus(QelBaseEntity_cl* entity, ObjectAnimationStatus_t* status)
{
    const int n = int(entity->GetNumber());
    // A failure returns before the number is noted, so TearDown leaves a foreign record alone.
    ASSERT_EQ(ObjectAnimationStatus[n], nullptr) << "a model without animation sets has no record";
    ObjectAnimationStatus[n] = status;
    m_StatusEntities.push_back(n);
}

} // namespace skeletontest
