// The sample's skeletal animation files (data/sample/models): the generator makes the committed
// files again, and the engine reads them into a walk cycle and a waving modifier of the documented
// twelve-bone figure.
#include "kmobuild.hpp"
#include "messagecapture.hpp"
#include "sourcefiles.hpp"

#include <engine/Quelta.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
using Matrix = std::array<float, 16>;

// Row-major product a x b, so a point is transformed by b first and by a second. The translation
// of a matrix sits in elements 3, 7 and 11, which is where the checks below read joint positions.
Matrix Multiply(const Matrix& a, const float* b)
{
    // Has to start at zero, since the loops add each of the four partial products into its
    // element.
    Matrix out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                out[size_t(r * 4 + c)] += a[size_t(r * 4 + k)] * b[k * 4 + c];
    return out;
}

// The model-space matrices of a frame's bones: parent x local down the skeleton.
std::vector<Matrix> Pose(const CoreAnimFrame& frame)
{
    // Parents are numbered from 1 and 0 marks a root, so the parent of bone b is at index parent -
    // 1. One pass is enough only while each parent stands before its children in the skeleton: a
    // parent not yet computed would still be the zero matrix and would collapse the child's pose
    // to zero.
    const std::vector<kmobuild::FigureBone>& bones = kmobuild::SampleFigureSkeleton();
    std::vector<Matrix> world(bones.size());
    const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (size_t b = 0; b < bones.size(); ++b)
        world[b] = Multiply(bones[b].parent ? world[size_t(bones[b].parent - 1)] : identity,
                            frame.GetMatrix(int(b)));
    return world;
}

// Fixture that makes the sample folder a data directory for the length of a test and builds the
// figure in memory, without a model file. It does not start the sample world; messages are
// collected in m_Capture.
class SampleModels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Drops animation sets that nothing holds any more, so that the loads of a test do not
        // meet leftovers of an earlier one.
        g_BoneAnimSetManager.PurgeUnusedResources();
        ASSERT_TRUE(Quelta::File.AddDataDirectory(qtest::SourcePath("data/sample").c_str()));
    }
    void TearDown() override
    {
        // The figure's reference goes first because the purges only take unused resources. Models
        // are purged before the animation sets, since a test may have added sets to the figure's
        // model.
        m_spFigure = nullptr;
        g_ModelManager.PurgeUnusedResources();
        g_BoneAnimSetManager.PurgeUnusedResources();
        // SetUp adds the folder by its source path; the removal is given the absolute form of the
        // same path.
        char folder[260];
        Quelta::File.GetAbsoluteDirectory(folder, qtest::SourcePath("data/sample").c_str());
        Quelta::File.RemoveDataDirectory(folder);
        // Checked after the purges, so an assert raised while the model and its sets are released
        // fails the test too.
        EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0) << m_Capture.Dump();
    }
    // A model with the figure's bones (names, parents and the links between them).
    CoreModel* Figure()
    {
        // The smart pointer keeps the figure alive while the test works with the core model
        // returned below; TearDown releases it.
        m_spFigure = K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "figure", QelVector_cl());
        CoreModel* core = m_spFigure->GetModel();
        const std::vector<kmobuild::FigureBone>& bones = kmobuild::SampleFigureSkeleton();
        ModelCreateInfo_t info;
        // Only bones are needed to bind animations, so the mesh counts are zero. The bone count
        // must be set before the arrays are allocated, and the arrays must exist before the first
        // AddBone.
        info.iSurfaceCount = info.iVertexCount = info.iPolygonCount = 0;
        info.iBoneCount = int(bones.size());
        AllocateModelArrays(info, core);
        const int32_t box[6] = {};
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (size_t b = 0; b < bones.size(); ++b)
        {
            // Links are bone numbers from 1, with 0 for none. The child is the first bone that
            // names this one as its parent; the sibling is the next later bone with the same
            // parent. If bones 2 and 5 were the only ones with parent 1, bone 1 would get child 2,
            // bone 2 sibling 5 and bone 5 sibling 0.
            int child = 0, sibling = 0;
            for (size_t o = 0; o < bones.size() && !child; ++o)
                if (bones[o].parent == int(b + 1))
                    child = int(o + 1);
            for (size_t o = b + 1; o < bones.size() && !sibling; ++o)
                if (bones[o].parent == bones[b].parent)
                    sibling = int(o + 1);
            AddBone(core, bones[b].name, bones[b].parent, child, sibling, box, identity, 0, nullptr, nullptr,
                    0);
        }
        return core;
    }

    qtest::MessageCapture m_Capture;
    QelModelInterfacePtr m_spFigure;
};

// Compares byte for byte, so a change to the generator or to the skeleton it writes needs the
// committed files written again.
TEST(SampleModelFiles, TheGeneratorMakesTheCommittedFilesAgain)
{
    const std::vector<kmobuild::SampleFile> files = kmobuild::BuildSampleModelFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const kmobuild::SampleFile& file : files)
        EXPECT_TRUE(file.m_Bytes == qtest::ReadSourceFile("data/sample/" + file.m_sPath))
            << file.m_sPath << ": regenerate with: kmowrite --sample data/sample";
}

// Loads both committed files onto one figure, then checks the sequences' data, the binding of
// their bones and the poses that follow from their matrices.
TEST_F(SampleModels, TheWalkMovesTheLimbsAndTheWaveOnlyTheRightArm)
{
    CoreModel* figure = Figure();
    QelSkeletalAnimationSet_cl* walk =
        QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile("models/figure.kmo", true);
    QelSkeletalAnimationSet_cl* wave =
        QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile("models/figure_wave.kmo", true);
    ASSERT_NE(walk, nullptr);
    ASSERT_NE(wave, nullptr);
    ASSERT_TRUE(walk->IsLoaded() && wave->IsLoaded()) << m_Capture.Dump();
    EXPECT_TRUE(walk->IsCompatibleWith(m_spFigure));
    EXPECT_TRUE(wave->IsCompatibleWith(m_spFigure));
    // The walk goes in first and the wave second; both must then be found by sequence name, not by
    // file name.
    ASSERT_TRUE(figure->AddSkeletalAnimationSet(walk));
    ASSERT_TRUE(figure->AddSkeletalAnimationSet(wave));
    ASSERT_EQ(figure->GetNumSkeletalAnimations(), 2);

    const CoreAnimSequence* cycle = figure->FindSkeletalAnim("walk");
    const CoreAnimSequence* waving = figure->FindSkeletalAnim("wave");
    ASSERT_NE(cycle, nullptr);
    ASSERT_NE(waving, nullptr);
    EXPECT_EQ(cycle->GetNumFrames(), 8);
    EXPECT_EQ(cycle->GetLength(), 1000);
    EXPECT_FALSE(cycle->IsModifier());
    EXPECT_TRUE(walk->HasOffsetDeltas());
    // Index 7 is the last of the eight frames; the value is its offset along x.
    EXPECT_EQ(cycle->GetFrame(7)->m_fOffsetDelta[0], 70.0f);
    EXPECT_TRUE(waving->IsModifier());
    EXPECT_EQ(waving->GetNumFrames(), 4);
    // Every bone is bound to the animation bone of its name, which here has its own number.
    const std::vector<kmobuild::FigureBone>& bones = kmobuild::SampleFigureSkeleton();
    for (int b = 0; b < int(bones.size()); ++b)
    {
        EXPECT_EQ(cycle->GetAnimationBoneIndex(b), b);
        const std::string name = bones[size_t(b)].name;
        // The walk leaves these two bones unchanged and moves the others. The wave is the reverse
        // case: only the two right arm bones may count as changed.
        const bool still = name == "neck" || name == "head";
        EXPECT_EQ(cycle->IsBoneChangedInAction(b), still ? 0 : 1) << name;
        EXPECT_EQ(waving->IsBoneChangedInAction(b), name == "arm_upper_r" || name == "arm_lower_r" ? 1 : 0)
            << name;
    }

    // A quarter into the stride the left foot is ahead of the right one, half a stride later behind.
    const auto ankle = [](const std::vector<Matrix>& pose, int bone) { return pose[size_t(bone)][3]; };
    // Of eight frames, 2 and 6 lie at 2/8 and 6/8 of the cycle. Indices 9 and 11 are the left and
    // right foot, counted from 0, and element 3 is the x of the joint. The margin of 10 units asks
    // for a clear stride, not just a rounding difference.
    const std::vector<Matrix> quarter = Pose(*cycle->GetFrame(2)), threeQuarters = Pose(*cycle->GetFrame(6));
    EXPECT_GT(ankle(quarter, 9), ankle(quarter, 11) + 10.0f);
    EXPECT_LT(ankle(threeQuarters, 9), ankle(threeQuarters, 11) - 10.0f);
    // The head stays above the pelvis and every frame's box holds its joints.
    for (int f = 0; f < cycle->GetNumFrames(); ++f)
    {
        const CoreAnimFrame& frame = *cycle->GetFrame(f);
        const std::vector<Matrix> pose = Pose(frame);
        // Element 11 is the height z; index 3 is the head and index 0 the pelvis.
        EXPECT_GT(pose[3][11], pose[0][11] + 30.0f) << f;
        for (const Matrix& m : pose)
            for (int axis = 0; axis < 3; ++axis)
            {
                // The box holds three minima and then three maxima, so axis 2 compares element 11
                // with m_iBox[2] and m_iBox[5].
                EXPECT_GE(m[size_t(axis * 4 + 3)], float(frame.m_iBox[axis])) << f;
                EXPECT_LE(m[size_t(axis * 4 + 3)], float(frame.m_iBox[axis + 3])) << f;
            }
    }
    EXPECT_EQ(m_Capture.Count(qtest::kWarning) + m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
}
} // namespace
