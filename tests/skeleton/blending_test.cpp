// Bone evaluation: the blending edge cases of the components (a single entry, weightings 0 and 1,
// modifiers, bones outside every animation, spline pairs), the bone tree walk with custom matrices,
// and the animated box.
#include "skeletontest.hpp"

#include "nearmatch.hpp"

#include <engine/qelapiquelta.hpp>

#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreskeleton.hpp>

#include <gtest/gtest.h>

using skeletontest::Identity;
using skeletontest::MakeAnimation;
using skeletontest::Matrix;
using skeletontest::Scaling;
using skeletontest::SkeletonTest;
using skeletontest::Translation;

namespace
{

// Compares the 16 elements one by one within 1e-4 and names the case and the element in each
// mismatch. EXPECT, not ASSERT, lets the loop go on, so one run shows the whole pattern of wrong
// elements. The matrices are row by row, with the translation in elements 3, 7 and 11.
void ExpectMatrix(const QelMatrix4x4_cl& m, const Matrix& expected, const char* what)
{
    for (int e = 0; e < 16; ++e)
        EXPECT_NEAR(m[e], expected[size_t(e)], 1e-4f) << what << ", element " << e;
}

// Fills one blend slot of a component. The entry count only grows, to entry + 1, so slots are
// filled from 0 upwards; filling slot 1 alone would count slot 0 as well, with whatever it holds.
// The animation goes in as a bare pointer, so its owner in the test must outlive the use of the
// component.
void SetEntry(SkeletalAnimComponent_t& c, int entry, CoreAnimSequence* anim, int keyframe, float weight)
{
    c.pSkelAnim[entry] = anim;
    c.m_iKeyframes[entry] = int16_t(keyframe);
    c.m_fWeights[entry] = weight;
    if (c.m_iNumBlendedAnims < entry + 1)
        c.m_iNumBlendedAnims = uint8_t(entry + 1);
}

using Blending = SkeletonTest;

// Runs a table of component lists through ComputeBoneMatrix and compares each resulting matrix.
// The components are built once and combined in different orders, so a case differs from its
// neighbour only in what it is meant to show.
TEST_F(Blending, TheComponentEdgeCases)
{
    // Bone 1 is animated by every animation, bone 2 by none.
    auto scaled = MakeAnimation(2, {1}, {{Scaling(2.0f)}});
    auto moved = MakeAnimation(2, {1}, {{Translation(0, 0, 8)}});
    // Two keyframes, x = 1 and x = 3: at half weight each they blend to x = 2, a value neither
    // keyframe has.
    auto lifted = MakeAnimation(2, {1}, {{Translation(1, 0, 0)}, {Translation(3, 0, 0)}});
    // The final argument makes this a modifier: its matrix is applied on top of the blended base
    // instead of standing for a pose of its own.
    auto modifier = MakeAnimation(2, {1}, {{Translation(0, 2, 0)}}, true);
    struct Case
    {
        const char* what;
        std::vector<SkeletalAnimComponent_t> components;
        int bone;
        Matrix expected;
    };
    auto component = [](float weighting)
    {
        SkeletalAnimComponent_t c{};
        c.m_fWeighting = weighting;
        c.m_iFlags = ANIMCOMP_LINEAR;
        return c;
    };
    // The single entry has a weight of 0.25, well below 1. Scaling(2) times 0.25 gives 0.5 on the
    // diagonal and 0.25 in the last element, so the expected matrix is deliberately not an affine
    // one.
    SkeletalAnimComponent_t single = component(1.0f);
    SetEntry(single, 0, scaled.get(), 0, 0.25f);
    SkeletalAnimComponent_t base = component(1.0f);
    SetEntry(base, 0, lifted.get(), 0, 0.5f);
    SetEntry(base, 1, lifted.get(), 1, 0.5f);
    // Carries a clearly different pose, z = 8, with full entry weight but a component weighting of
    // 0. If the weighting were ignored, the result would move away from (2, 0, 0).
    SkeletalAnimComponent_t zero = component(0.0f);
    SetEntry(zero, 0, moved.get(), 0, 1.0f);
    // Names the same keyframe twice at 0.5, so the weight of 1 is reached only as the sum of the
    // entries.
    SkeletalAnimComponent_t full = component(1.0f);
    SetEntry(full, 0, moved.get(), 0, 0.5f);
    SetEntry(full, 1, moved.get(), 0, 0.5f);
    SkeletalAnimComponent_t half = component(0.5f);
    SetEntry(half, 0, modifier.get(), 0, 1.0f);
    const std::vector<Case> cases = {
        // The whole matrix scaled by the weight; re-normalised its rows would be 1 long again.
        {"a single entry", {single}, 1, {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.25f}},
        {"two entries blend linearly", {base}, 1, Translation(2, 0, 0)},
        {"a second component of weighting 0", {base, zero}, 1, Translation(2, 0, 0)},
        {"weighting 1 and full weight replace", {base, full}, 1, Translation(0, 0, 8)},
        // Halfway between the base (2, 0, 0) and the modified base (2, 2, 0).
        {"a modifier at 0.5", {base, half}, 1, Translation(2, 1, 0)},
        {"a modifier first stays a modifier", {half, base}, 1, Translation(2, 1, 0)},
        {"a bone outside every animation", {base, full, half}, 2, Identity()},
    };
    for (const Case& c : cases)
    {
        // A new status for each case: the components are appended through its counter, so a status
        // kept from the case before would still hold the earlier ones.
        ObjectAnimationStatus_t status;
        for (const SkeletalAnimComponent_t& comp : c.components)
            status.components[status.m_iNumComponents++] = comp;
        QelMatrix4x4_cl out;
        // The last argument asks for near quality. These components carry ANIMCOMP_LINEAR, so they
        // blend linearly even then.
        ComputeBoneMatrix(out, c.bone, 0, &status, true);
        ExpectMatrix(out, c.expected, c.what);
    }

    // Without components the matrix is left as it was.
    ObjectAnimationStatus_t none;
    QelMatrix4x4_cl untouched;
    // A marker value that a computed matrix or an identity would overwrite.
    untouched[3] = 7.0f;
    ComputeBoneMatrix(untouched, 1, 0, &none, true);
    EXPECT_EQ(untouched[3], 7.0f);
}

// Two entries on neighbouring keyframes form a spline pair: the weight of the second is the curve
// parameter t, and the keyframes before and after the pair supply the outer control points. The
// last argument of ComputeBoneMatrix chooses between the curve (true) and the plain weighted sum
// (false).
TEST_F(Blending, SplinePairsFollowTheKeyframesAndFarEntitiesBlendLinearly)
{
    // Keyframes on a parabola x = k^2: the Catmull-Rom curve between keyframes 1 and 2 meets the
    // parabola at the middle (2.25), the linear blend the chord (2.5).
    std::vector<std::vector<Matrix>> frames;
    // Gives x = 0, 1, 4, 9 for keyframes 0 to 3.
    for (int k = 0; k < 4; ++k)
        frames.push_back({Translation(float(k * k), 0, 0)});
    auto curve = MakeAnimation(1, {1}, frames);
    SkeletalAnimComponent_t c{};
    c.m_fWeighting = 1.0f;
    c.m_iFlags = ANIMCOMP_SPLINE | ANIMCOMP_CLAMP;
    // Keyframes 1 and 2 have a real neighbour on both sides, so neither clamping nor wrapping
    // comes into play yet.
    SetEntry(c, 0, curve.get(), 1, 0.5f);
    SetEntry(c, 1, curve.get(), 2, 0.5f);
    ObjectAnimationStatus_t status;
    status.components[status.m_iNumComponents++] = c;
    QelMatrix4x4_cl out;
    ComputeBoneMatrix(out, 1, 0, &status, true);
    EXPECT_NEAR(out[3], 2.25f, 1e-4f) << "the Catmull-Rom middle of 1, 4 between 0 and 9";
    ComputeBoneMatrix(out, 1, 0, &status, false);
    EXPECT_NEAR(out[3], 2.5f, 1e-4f) << "linear";

    // Weighted towards the first keyframe: t = 0.25, and with p0..p3 = 0, 1, 4, 9 the curve is
    // 0.5 (2 + 4t + 2t^2) (its cubic term vanishes).
    status.components[0].m_fWeights[0] = 0.75f;
    status.components[0].m_fWeights[1] = 0.25f;
    ComputeBoneMatrix(out, 1, 0, &status, true);
    const float t = 0.25f;
    // Evaluates to 0.5 (2 + 1 + 0.125) = 1.5625, against 1.75 for the linear blend below, so the
    // two modes cannot be mistaken for each other.
    EXPECT_NEAR(out[3], 0.5f * (2.0f + 4.0f * t + 2.0f * t * t), 1e-4f);
    ComputeBoneMatrix(out, 1, 0, &status, false);
    EXPECT_NEAR(out[3], 0.75f * 1.0f + 0.25f * 4.0f, 1e-4f) << "far: linear";

    // At the end, clamping repeats the last keyframe, wrapping takes the first.
    status.components[0].m_iKeyframes[0] = 2;
    status.components[0].m_iKeyframes[1] = 3;
    status.components[0].m_fWeights[0] = status.components[0].m_fWeights[1] = 0.5f;
    ComputeBoneMatrix(out, 1, 0, &status, true);
    // p0..p3 = 1, 4, 9 and 9 again.
    const float clamped = 0.5f * (8.0f + 8.0f * 0.5f + (2.0f - 20.0f + 36.0f - 9.0f) * 0.25f +
                                  (-1.0f + 12.0f - 27.0f + 9.0f) * 0.125f);
    // The value is 0.5 (8 + 4 + 2.25 - 0.875) = 6.6875.
    EXPECT_NEAR(out[3], clamped, 1e-4f);
    status.components[0].m_iFlags = ANIMCOMP_SPLINE | ANIMCOMP_WRAP;
    ComputeBoneMatrix(out, 1, 0, &status, true);
    // p3 is keyframe 0 now.
    const float wrapped = 0.5f * (8.0f + 8.0f * 0.5f + (2.0f - 20.0f + 36.0f - 0.0f) * 0.25f +
                                  (-1.0f + 12.0f - 27.0f + 0.0f) * 0.125f);
    // The value is 0.5 (8 + 4 + 4.5 - 2) = 7.25, so the choice of p3 alone shifts the bone by more
    // than half a unit.
    EXPECT_NEAR(out[3], wrapped, 1e-4f);
}

// Checks the matrices the walk leaves in g_pBoneMatrices, first with animation alone, then with a
// custom matrix on bone 2 under each of four usages. Each bone is its parent's result times its
// own local matrix, and the root takes the object matrix as its parent.
TEST_F(Blending, TheTreeWalkChainsParentsAndAppliesCustomMatricesByUsage)
{
    CoreModel* rig = MakeRig("rig");
    QelBaseEntity_cl* entity = Create("rig", QelVector_cl(10, 0, 0));
    ASSERT_NE(entity, nullptr);
    // Root and tip move along different axes, so each element of the result shows which bone it
    // came from.
    auto walk = MakeAnimation(2, {1, 2}, {{Translation(0, 1, 0), Translation(0, 0, 2)}});
    ObjectAnimationStatus_t status;
    SkeletalAnimComponent_t& c = status.components[status.m_iNumComponents++];
    c.m_fWeighting = 1.0f;
    SetEntry(c, 0, walk.get(), 0, 1.0f);
    UseStatus(entity, &status);
    const int n = int(entity->GetNumber());

    QelMatrix4x4_cl object;
    GetEntityObjectMatrix(n, object);
    UpdateEntitySkeleton(n, rig, object);
    ExpectMatrix(g_pBoneMatrices[1], Translation(10, 1, 0), "the root below the object matrix");
    ExpectMatrix(g_pBoneMatrices[2], Translation(10, 1, 2), "the tip below the root");

    // Custom matrices on the tip, one usage after the other (parent P, custom C, animation L).
    const Matrix custom = Scaling(2.0f);
    struct Case
    {
        uint8_t usage;
        Matrix expected;
    };
    // Here P moves by (10, 1, 0), C scales by 2 and L moves z by 2. P C L scales L's offset to z =
    // 4, P L C leaves it at 2, and P C drops it to 0. Plain REPLACE loses the parent as well, so
    // the 10 and the 1 are gone.
    const Case cases[] = {
        {CUSTOM_MATRIX_PREMULTIPLY_LOCAL, {2, 0, 0, 10, 0, 2, 0, 1, 0, 0, 2, 4, 0, 0, 0, 1}},  // P C L
        {CUSTOM_MATRIX_POSTMULTIPLY_LOCAL, {2, 0, 0, 10, 0, 2, 0, 1, 0, 0, 2, 2, 0, 0, 0, 1}}, // P L C
        {CUSTOM_MATRIX_REPLACE_LOCAL, {2, 0, 0, 10, 0, 2, 0, 1, 0, 0, 2, 0, 0, 0, 0, 1}},      // P C
        {CUSTOM_MATRIX_REPLACE, Scaling(2.0f)},                                                // C
    };
    for (const Case& k : cases)
    {
        // The order matters: the record gets its matrix and usage, is applied to the model's
        // bones, is read by the walk and is cleared again. Removing it at the end of each pass
        // leaves the next usage to start without a record.
        CustomBoneRecord_t* record = CreateCustomBone(n, 2);
        ASSERT_NE(record, nullptr);
        ASSERT_TRUE(SetCustomBoneMatrix(record, custom.data(), k.usage));
        ApplyEntityCustomBones(n);
        UpdateEntitySkeleton(n, rig, object);
        ClearEntityCustomBones(n);
        ExpectMatrix(g_pBoneMatrices[2], k.expected, "custom usage");
        // Bone numbers start at 1 but the model's array at 0, so m_pBones[1] is bone 2. The
        // pointer sits in the model rather than in the entity, so it must not stay behind after
        // the walk.
        EXPECT_EQ(rig->m_pBones[1].m_pCustomMatrix, nullptr) << "cleared after the walk";
        EXPECT_TRUE(RemoveCustomBone(record));
    }
    EXPECT_FALSE(RemoveCustomBone(nullptr));
    // Bone 0 is refused, and the check below shows that the refusal leaves no record in the
    // entity's list.
    EXPECT_EQ(CreateCustomBone(n, 0), nullptr);
    EXPECT_EQ(ObjectCustomBones[n], nullptr);
}

// The box is kept per frame: the frame counter decides whether it is computed again, even when the
// entity has been marked as changed in between. The second half tests the distance limit for
// animation with the entity at its moved position.
TEST_F(Blending, TheAnimatedBoxIsComputedOncePerFrameAndDistanceZeroIsAlwaysNear)
{
    MakeRig("rig");
    QelBaseEntity_cl* entity = Create("rig", QelVector_cl(100, 0, 0));
    ASSERT_NE(entity, nullptr);
    const int n = int(entity->GetNumber());
    // Starts a new frame, so a box computed earlier for this entity number cannot be taken for the
    // current one.
    ++g_FrameState.m_iFrameCounter;
    ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter;
    const BBox_t first = ComputeAnimatedBoundingBox(n);
    // A move within the same frame keeps the box of this frame.
    ObjectPosition[n] = QelVector_cl(500, 0, 0);
    ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter;
    const BBox_t second = ComputeAnimatedBoundingBox(n);
    EXPECT_EQ(second.m_iMinX, first.m_iMinX);
    // Only the counter moves on here. The position was already changed from 100 to 500, and that
    // difference of 400 now shows in the box.
    ++g_FrameState.m_iFrameCounter;
    const BBox_t third = ComputeAnimatedBoundingBox(n);
    EXPECT_EQ(third.m_iMinX - first.m_iMinX, 400) << "computed again in the next frame";

    // The entity stands at x = 500 by now: a limit of 10 puts it out of range and 1000 within it,
    // while 0 means no limit instead of a range of nothing.
    entity->SetAnimationLODDistance(0);
    EXPECT_TRUE(IsWithinAnimationDistance(n));
    entity->SetAnimationLODDistance(10);
    EXPECT_FALSE(IsWithinAnimationDistance(n)) << "the camera stands at the origin";
    entity->SetAnimationLODDistance(1000);
    EXPECT_TRUE(IsWithinAnimationDistance(n));
}

} // namespace
