// Bone handles: names, the tree queries, joint matrices with their stored angles (negative angles,
// angles read back from a matrix, the pitch of +-90 degrees), shared records, removal and
// re-installation, hiding, and the bone matrices in bone, model and world space.
#include "skeletontest.hpp"

#include <engine/qelapibone.hpp>
#include <engine/qelapiquelta.hpp>

#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreskeleton.hpp>

#include <gtest/gtest.h>

#include <cmath>

using skeletontest::MakeAnimation;
using skeletontest::SkeletonTest;
using skeletontest::Translation;

namespace
{

using Bones = SkeletonTest;

// A handle whose bone name is not found must fail softly: setters and getters return false, the
// name query gives null and the child count 0. The second half uses valid names on the same entity
// for contrast.
TEST_F(Bones, AMisspeltBoneGivesAnInvalidHandleThatRefusesEverything)
{
    MakeRig("rig");
    QelBaseEntity_cl* entity = Create("rig");
    ASSERT_NE(entity, nullptr);
    QelBone_cl bone(entity, "rooot", 0);
    EXPECT_FALSE(bone.IsValid());
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "QelBone_cl::QelBone_cl: bone called <rooot> not found"))
        << m_Capture.Dump();
    QelMatrix4x4_cl m;
    EXPECT_FALSE(bone.SetJointMatrix(m));
    EXPECT_FALSE(bone.SetJointRotation(10, 0, 0));
    EXPECT_FALSE(bone.SetJointTranslation(QelVector_cl(1, 0, 0)));
    EXPECT_FALSE(bone.GetJointMatrix(m));
    EXPECT_FALSE(bone.RemoveJointMatrix());
    EXPECT_FALSE(bone.GetGlobalBoneMatrix(m));
    QelBoundingBox_cl box;
    EXPECT_FALSE(bone.GetBoundingBox(box));
    EXPECT_EQ(bone.GetParentBoneName(), nullptr);
    EXPECT_EQ(bone.GetNumOfChildren(), 0);
    // The refused setters must not have left a custom bone record on the entity.
    EXPECT_EQ(ObjectCustomBones[entity->GetNumber()], nullptr);

    // Case is ignored; a null name is bone 1.
    QelBone_cl tip(entity, "TIP", 0), first(entity, nullptr, 0);
    EXPECT_EQ(tip.GetBoneNumber(), 2u);
    EXPECT_EQ(first.GetBoneNumber(), 1u);
    EXPECT_STREQ(tip.GetParentBoneName(), "root");
    EXPECT_EQ(tip.GetNumOfChildren(), 0) << "a leaf";
    EXPECT_EQ(tip.GetChildBoneName(0), nullptr);
    // The rig is a chain of two bones, root (1) and tip (2), so the root has exactly one child and
    // no parent.
    EXPECT_EQ(first.GetNumOfChildren(), 1);
    EXPECT_STREQ(first.GetChildBoneName(0), "tip");
    EXPECT_EQ(first.GetParentBoneName(), nullptr) << "a root";
    ASSERT_TRUE(tip.GetBoundingBox(box));
    EXPECT_FLOAT_EQ(box.m_vMax.x, 1.0f) << "hundredths";
}

// Angles set directly are kept as given, while angles behind a matrix have to be worked out from
// its elements. The second way can return another but equal set of angles, so the checks differ:
// exact for stored angles, within a tolerance for derived ones.
TEST_F(Bones, StoredAnglesAndAnglesReadFromMatrices)
{
    MakeRig("rig");
    QelBaseEntity_cl* entity = Create("rig");
    QelBone_cl bone(entity, "root", 0);
    ASSERT_TRUE(bone.SetJointRotation(-90, 0, 0));
    float x = 0, y = 0, z = 0;
    ASSERT_TRUE(bone.GetJointRotation(x, y, z));
    // An exact comparison: -90 must come back as it was set, not as the equal angle 270 and not
    // with rounding from a trip through the matrix.
    EXPECT_EQ(x, -90.0f);
    QelMatrix4x4_cl m;
    ASSERT_TRUE(bone.GetJointMatrix(m));
    // 270 degrees about x: y goes to -z, z to y.
    EXPECT_NEAR(m[5], 0.0f, 1e-5f);
    // Row 1, column 2 holds -sin, and sin 270 is -1, so the element is +1; its mirror in row 2,
    // column 1 is -1.
    EXPECT_NEAR(m[6], 1.0f, 1e-5f);
    EXPECT_NEAR(m[9], -1.0f, 1e-5f);
    EXPECT_NEAR(m[10], 0.0f, 1e-5f);
    // Setting a joint leaves a mark in the entity's status flags; either of the two bits satisfies
    // this check.
    EXPECT_NE(entity->GetStatusFlags() & 0x18000u, 0u);

    // 190 degrees about x reads back as -170.
    const float c = std::cos(190.0f * 3.14159265f / 180.0f), s = std::sin(190.0f * 3.14159265f / 180.0f);
    const QelMatrix4x4_cl about(1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1);
    // Setting a whole matrix replaces the stored -90, so the angles read next have to come from
    // this matrix.
    ASSERT_TRUE(bone.SetJointMatrix(about));
    ASSERT_TRUE(bone.GetJointRotation(x, y, z));
    EXPECT_NEAR(x, -170.0f, 1e-3f);
    EXPECT_NEAR(y, 0.0f, 1e-3f);
    EXPECT_NEAR(z, 0.0f, 1e-3f);

    // A pitch of +-90 degrees (cos y = 0) reads back finite angles that rebuild the matrix.
    for (float pitch : {90.0f, -90.0f})
    {
        QelMatrix3x3_cl r;
        // The negative pitch is passed as its positive equal, -90 as 270. The 30 degrees go in as
        // the third argument, which is the x angle in the order used for rebuilding below.
        Quelta::Math.EulerToMatrix(0.0f, pitch < 0 ? pitch + 360.0f : pitch, 30.0f, r);
        QelMatrix4x4_cl pitched = r.Extend();
        ASSERT_TRUE(bone.SetJointMatrix(pitched));
        ASSERT_TRUE(bone.GetJointRotation(x, y, z));
        // ASSERT stops here on a NaN or an infinity, since rebuilding a matrix from such angles
        // would only bury the cause under nine more failures.
        ASSERT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) << x << " " << y << " " << z;
        // The sine is flat near 90 degrees, where an error of 1e-7 already moves the angle by
        // about 0.03 degrees, so this tolerance is wider than the earlier ones.
        EXPECT_NEAR(y, pitch, 0.1f);
        // At this pitch the x and z rotations turn about the same axis, so only their combination
        // is defined and the 30 degrees may come back split between them. That is why the rebuilt
        // matrix is compared and not x and z themselves.
        QelMatrix3x3_cl back;
        Quelta::Math.EulerToMatrix(z < 0 ? z + 360 : z, y < 0 ? y + 360 : y, x < 0 ? x + 360 : x, back);
        for (int e = 0; e < 9; ++e)
            EXPECT_NEAR(back[e], r[e], 0.01f) << "pitch " << pitch << ", element " << e;
    }
}

// Follows one bone through two handles: the custom matrix belongs to the entity's record, which
// the handles find and share. It then covers removal, installing again, and the list of hidden
// bones.
TEST_F(Bones, HandlesShareTheEntitysRecordAndCanInstallAgainAfterRemoval)
{
    MakeRig("rig");
    QelBaseEntity_cl* entity = Create("rig");
    const int n = int(entity->GetNumber());
    QelBone_cl first(entity, "tip", 0);
    ASSERT_TRUE(first.SetJointTranslation(QelVector_cl(1, 2, 3)));
    QelBone_cl second(entity, "tip", 0);
    // An increment of zero makes the handle take up the existing record without changing the
    // joint, so the translation read below can only be the one set through the first handle.
    ASSERT_TRUE(second.IncJointRotation(0, 0, 0)) << "adopts the record";
    ASSERT_NE(ObjectCustomBones[n], nullptr);
    EXPECT_EQ(ObjectCustomBones[n]->m_pNext, nullptr) << "one record for both handles";
    QelVector_cl t;
    ASSERT_TRUE(second.GetJointTranslation(t));
    EXPECT_EQ(t, QelVector_cl(1, 2, 3)) << "the second adopted the first one's matrix";

    // Removes the record both handles were using. The second handle is not used again after this.
    ASSERT_TRUE(first.RemoveJointMatrix());
    EXPECT_EQ(ObjectCustomBones[n], nullptr);
    EXPECT_TRUE(first.RemoveJointMatrix()) << "nothing left to remove";
    // Installing again makes the handle's matrix anew (no write through the freed one).
    ASSERT_TRUE(first.SetJointRotation(0, 0, 45));
    ASSERT_NE(ObjectCustomBones[n], nullptr);
    QelMatrix4x4_cl m;
    ASSERT_TRUE(first.GetJointMatrix(m));
    // Element 4 is row 1, column 0, which holds sin z: about 0.7071 for 45 degrees.
    EXPECT_NEAR(m[4], std::sin(45.0f * 3.14159265f / 180.0f), 1e-3f);
    first.SetCustomMatrixUsage(QelBone_cl::MATRIX_REPLACE);
    // The usage reaches the installed record at once, without setting the matrix again.
    EXPECT_EQ(ObjectCustomBones[n]->m_iUsage, 3);

    first.Hide();
    EXPECT_TRUE(first.IsHidden());
    // Hidden bones form a list per entity with a first and a last pointer. With a single bone in
    // it, Show must reset both; a last pointer left behind would refer to an entry no longer in
    // the list.
    ASSERT_NE(ObjectHiddenBonesFirst[n], nullptr);
    EXPECT_EQ(ObjectHiddenBonesFirst[n]->m_iBone, 2u);
    first.Show();
    EXPECT_EQ(ObjectHiddenBonesFirst[n], nullptr);
    EXPECT_EQ(ObjectHiddenBonesLast[n], nullptr);
    {
        // The inner scope ends the handle's life while its bone is still hidden, so the list can
        // only be emptied by the destructor.
        QelBone_cl hider(entity, "root", 0);
        hider.Hide();
        EXPECT_NE(ObjectHiddenBonesFirst[n], nullptr);
    }
    EXPECT_EQ(ObjectHiddenBonesFirst[n], nullptr) << "shown again when the handle goes";
}

// Reads the same two animated bones in three spaces, then puts a joint on the tip and asks again
// with and without the custom flag. Whole numbers and pure translations keep the arithmetic exact,
// so the matrices are compared with ==.
TEST_F(Bones, BoneMatricesInBoneModelAndWorldSpace)
{
    MakeRig("rig");
    QelBaseEntity_cl* entity = Create("rig", QelVector_cl(10, 20, 30));
    auto walk = MakeAnimation(2, {1, 2}, {{Translation(0, 1, 0), Translation(0, 0, 2)}});
    ObjectAnimationStatus_t status;
    SkeletalAnimComponent_t& c = status.components[status.m_iNumComponents++];
    c.m_fWeighting = 1.0f;
    c.pSkelAnim[0] = walk.get();
    c.m_fWeights[0] = 1.0f;
    // The count has to be set along with the slot, since it tells how many entries take part in
    // the blend.
    c.m_iNumBlendedAnims = 1;
    UseStatus(entity, &status);

    QelBone_cl root(entity, "root", 0), tip(entity, "tip", 0);
    QelMatrix4x4_cl m;
    // World space: the position (10, 20, 30) plus the root's (0, 1, 0) gives (10, 21, 30).
    ASSERT_TRUE(root.GetGlobalBoneMatrix(m));
    EXPECT_EQ(m, QelMatrix4x4_cl(1, 0, 0, 10, 0, 1, 0, 21, 0, 0, 1, 30, 0, 0, 0, 1))
        << "the object matrix times the root's local matrix";
    // Model space chains root and tip to (0, 1, 2) and leaves out the entity's position; bone
    // space below keeps only the tip's own (0, 0, 2).
    ASSERT_TRUE(tip.GetBoneMatrix(QEL_BONE_MATRIX_MODEL, m));
    EXPECT_EQ(m, QelMatrix4x4_cl(1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 2, 0, 0, 0, 1));
    ASSERT_TRUE(tip.GetBoneMatrix(QEL_BONE_MATRIX_LOCAL, m));
    EXPECT_EQ(m, QelMatrix4x4_cl(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 1));

    // A joint replacing the tip's local matrix counts only with the custom flag.
    ASSERT_TRUE(tip.SetJointTranslation(QelVector_cl(5, 0, 0)));
    tip.SetCustomMatrixUsage(QelBone_cl::MATRIX_REPLACE_LOCAL);
    // The joint takes the place of the tip's animation but stays below the root: (0, 1, 0) and (5,
    // 0, 0) give (5, 1, 0), and the animated z = 2 is gone.
    ASSERT_TRUE(tip.GetBoneMatrix(QEL_BONE_MATRIX_MODEL | QEL_BONE_MATRIX_CUSTOM, m));
    EXPECT_EQ(m, QelMatrix4x4_cl(1, 0, 0, 5, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1));
    // Without the flag the animated pose comes back, although the joint is still installed.
    ASSERT_TRUE(tip.GetBoneMatrix(QEL_BONE_MATRIX_MODEL, m));
    EXPECT_EQ(m, QelMatrix4x4_cl(1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 2, 0, 0, 0, 1));
    // In bone space the joint stands alone, (5, 0, 0), without the root's y = 1.
    ASSERT_TRUE(tip.GetBoneMatrix(QEL_BONE_MATRIX_LOCAL | QEL_BONE_MATRIX_CUSTOM, m));
    EXPECT_EQ(m, QelMatrix4x4_cl(1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
}

} // namespace
