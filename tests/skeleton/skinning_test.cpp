// Skinning on the processor: a two-bone vertex set against hand-computed positions (a single
// influence unscaled, blended when near, the first bone alone when far), the once-per-change stamp,
// a fast cache evicted and made again, and two entities of one model sharing the scratch buffer.
#include "skeletontest.hpp"

#include <engine/qelapiquelta.hpp>

#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreskinning.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using skeletontest::MakeAnimation;
using skeletontest::SkeletonTest;
using skeletontest::Translation;

namespace
{

using Skinning = SkeletonTest;

void ExpectVertex(const CachedSkeletalVertex_t& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-5f) << what;
    EXPECT_NEAR(v.y, y, 1e-5f) << what;
    EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

TEST_F(Skinning, TwoBonesAgainstHandComputedVertices)
{
    // Bone 1 turns a quarter about z and moves by (1, 0, 0); bone 2 moves by (0, 0, 5).
    g_BoneMatrices[1] = QelMatrix4x4_cl(0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    g_BoneMatrices[2] = QelMatrix4x4_cl(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1);
    BlendPoint blend[3] = {};
    blend[0].m_fPosition[0] = 2.0f; // the vertex in bone 2's space
    blend[0].m_iBone = 2;
    ModelVertex model[2] = {};
    model[0].m_iNumBones = 1;
    model[0].m_iBones[0] = 1;
    model[0].m_fWeights[0] = 0.5f; // one influence: not scaled by its weight
    model[1].m_iNumBones = 2;
    model[1].m_iBones[0] = 1;
    model[1].m_iBones[1] = 2;
    model[1].m_fWeights[0] = 0.75f;
    model[1].m_fWeights[1] = 0.25f;
    model[1].m_iNumBlendPoints = 1;
    model[1].m_pBlendPoints = blend;
    RenderVertex render[2] = {};
    render[0].m_fPosition[0] = 3.0f;
    render[0].m_fNormal[0] = 1.0f;
    render[1].m_fPosition[1] = 4.0f;
    render[1].m_fNormal[2] = 1.0f;

    CachedSkeletalVertex_t out[2] = {};
    SkinVertices(model, render, 2, true, nullptr, out);
    ExpectVertex(out[0], 1.0f, 3.0f, 0.0f, "single influence");
    EXPECT_NEAR(out[0].ny, 1.0f, 1e-6f) << "the normal turns with bone 1";
    // 0.75 (R1 (0, 4, 0) + t1) + 0.25 (R2 (2, 0, 0) + t2) = 0.75 (-3, 0, 0) + 0.25 (2, 0, 5).
    ExpectVertex(out[1], -1.75f, 0.0f, 1.25f, "near: weighted");
    EXPECT_NEAR(out[1].nz, 1.0f, 1e-6f) << "the normal of the first bone alone";

    SkinVertices(model, render, 2, false, nullptr, out);
    ExpectVertex(out[1], -3.0f, 0.0f, 0.0f, "far: the first bone alone");

    // A skipped vertex keeps its record.
    CachedSkeletalVertex_t kept[2] = {};
    kept[1].x = 99.0f;
    const uint8_t skip[2] = {0, 1};
    SkinVertices(model, render, 2, true, skip, kept);
    EXPECT_EQ(kept[1].x, 99.0f);
    ExpectVertex(kept[0], 1.0f, 3.0f, 0.0f, "not skipped");
}

class FastSkinning : public SkeletonTest
{
protected:
    static std::vector<CachedSkeletalVertex_t> ReadBack(const FastGeometryBlock_t* block, size_t count)
    {
        std::vector<CachedSkeletalVertex_t> back(count);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, block->iBuffer);
        g_GL.GetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0,
                                 GLsizeiptrARB(count * sizeof(CachedSkeletalVertex_t)), back.data());
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        return back;
    }
    // An entity of the rig with a cache, posed by a root lift of the height.
    QelBaseEntity_cl* Posed(float height)
    {
        QelBaseEntity_cl* entity = Create("rig");
        const int n = int(entity->GetNumber());
        if (!ObjectSkeletalVertexCache[n])
            ObjectSkeletalVertexCache[n] = K_NEW SkeletalVertexCache_t;
        m_Anims.push_back(MakeAnimation(2, {1}, {{Translation(0, 0, height)}}));
        m_Status.push_back(std::make_unique<ObjectAnimationStatus_t>());
        SkeletalAnimComponent_t& c = m_Status.back()->components[m_Status.back()->m_iNumComponents++];
        c.m_fWeighting = 1.0f;
        c.pSkelAnim[0] = m_Anims.back().get();
        c.m_fWeights[0] = 1.0f;
        c.m_iNumBlendedAnims = 1;
        UseStatus(entity, m_Status.back().get());
        return entity;
    }
    void Pose(QelBaseEntity_cl* entity)
    {
        const int n = int(entity->GetNumber());
        QelMatrix4x4_cl identity;
        UpdateEntitySkeleton(n, ObjectModelPtr[n], identity);
    }
    std::vector<std::unique_ptr<CoreAnimSequence>> m_Anims;
    std::vector<std::unique_ptr<ObjectAnimationStatus_t>> m_Status;
};

TEST_F(FastSkinning, OncePerChangeAndAgainAfterEviction)
{
    ASSERT_TRUE(IsFastGeometryMemoryActive());
    MakeRig("rig");
    QelBaseEntity_cl* entity = Posed(10.0f);
    const int n = int(entity->GetNumber());
    SkeletalVertexCache_t* cache = ObjectSkeletalVertexCache[n];
    ++g_FrameState.m_iFrameCounter;
    ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter;
    Pose(entity);
    SkinObjectVertices(n, false);
    ASSERT_TRUE(HasSkeletalVertexCache(n));
    ASSERT_NE(cache->m_pFastSkeletalVertexCache, nullptr);
    EXPECT_EQ(cache->m_pFastSkeletalVertexCache->iOwnerKind, FASTGEOM_OWNER_SKIN_CACHE_FIRST);
    std::vector<CachedSkeletalVertex_t> back = ReadBack(cache->m_pFastSkeletalVertexCache, 3);
    ExpectVertex(back[0], 1.0f, 0.0f, 10.0f, "vertex 1 lifted with the root");

    // A second request of the frame without a change skins nothing: a pose changed behind the
    // stamp's back stays out of the cache.
    ++g_FrameState.m_iFrameCounter;
    g_BoneMatrices[1].Identity();
    SkinObjectVertices(n, false);
    back = ReadBack(cache->m_pFastSkeletalVertexCache, 3);
    ExpectVertex(back[0], 1.0f, 0.0f, 10.0f, "unchanged entity, no skinning");

    // Evicted: the release clears the cache's fields, the next request skins with force.
    FreeFastGeometryMemory(cache->m_pFastSkeletalVertexCache);
    EXPECT_EQ(cache->m_pFastSkeletalVertexCache, nullptr);
    EXPECT_EQ(cache->m_iFastVertexBuffer, 0u);
    EXPECT_FALSE(HasSkeletalVertexCache(n));
    SkinObjectVertices(n, false);
    ASSERT_NE(cache->m_pFastSkeletalVertexCache, nullptr);
    back = ReadBack(cache->m_pFastSkeletalVertexCache, 3);
    ExpectVertex(back[0], 1.0f, 0.0f, 0.0f, "re-skinned with the current table");

    // Tangents: 12 bytes a vertex, in their own block.
    SkinObjectTangents(n, true);
    ASSERT_TRUE(HasSkeletalTangentCache(n));
    EXPECT_EQ(cache->m_pFastSkeletalTangentCache->iOwnerKind, FASTGEOM_OWNER_SKIN_CACHE_SECOND);
    FreeSkeletalVertexCache(n);
    FreeSkeletalTangentCache(n);
    EXPECT_FALSE(HasSkeletalVertexCache(n));
    EXPECT_FALSE(HasSkeletalTangentCache(n));
}

TEST_F(FastSkinning, TwoEntitiesOfOneModelAtTwoDetailValuesDrawTheirOwnVertices)
{
    ASSERT_TRUE(IsFastGeometryMemoryActive());
    MakeRig("rig");
    QelBaseEntity_cl* high = Posed(10.0f);
    QelBaseEntity_cl* low = Posed(-50.0f);
    const int a = int(high->GetNumber()), b = int(low->GetNumber());
    ++g_FrameState.m_iFrameCounter;
    ObjectChangeStamp[a] = ObjectChangeStamp[b] = g_FrameState.m_iFrameCounter;
    // The first entity at full detail, the second at a detail that does not draw vertex 3.
    Pose(high);
    SkinObjectVertices(a, false);
    Pose(low);
    const uint8_t lowDetail[3] = {0, 0, 1};
    SkinObjectVertices(b, false, lowDetail);
    const std::vector<CachedSkeletalVertex_t> back =
        ReadBack(ObjectSkeletalVertexCache[b]->m_pFastSkeletalVertexCache, 3);
    ExpectVertex(back[0], 1.0f, 0.0f, -50.0f, "the second entity's vertex 1");
    ExpectVertex(back[2], 0.0f, 0.0f, -49.0f, "its vertex 3 is its own, not the first entity's");
}

} // namespace
