// The model interface: file models and models without a file, sequences, surfaces, geometry copies,
// skeletal animation sets, world-model names and the archive form.
#include "k3obuild.hpp"
#include "memoryarchive.hpp"
#include "modeltest.hpp"

#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapisurfacehandle.hpp>

#include <gtest/gtest.h>

namespace
{

// The sample figure with its two animation files, loaded from the scratch folder.
class ModelInterface : public modeltest::ModelTest
{
protected:
    // The animation files are written before the model, whose KMO lines refer to them. GoogleTest
    // skips the test body after a fatal failure in SetUp, so the tests can use Figure() without
    // checking it for null.
    void SetUp() override
    {
        ModelTest::SetUp();
        for (const kmobuild::SampleFile& file : kmobuild::BuildSampleModelFiles())
            WriteFile(file.m_sPath, file.m_Bytes);
        ASSERT_NE(LoadModelText("models/figure.k3o", k3obuild::WriteK3o(k3obuild::BuildSampleFigure())),
                  nullptr)
            << m_Capture.Dump();
    }
    // The pointer is borrowed from m_spFileModel and must not be used once that is cleared, as the
    // archive test does halfway through.
    QelModelInterface_cl* Figure() { return m_spFileModel.Get(); }
};

// This needs no files, so it runs without the fixture and brings its own message capture. The two
// counts at the end show that none of the queries raised a fatal error or an assert.
TEST(ModelInterfaceWithoutFile, AnEmptyNameHasNoModelAndEveryQueryAnswersNothing)
{
    qtest::MessageCapture capture;
    // The cast gives both list elements the same type; a bare nullptr beside a string literal
    // would leave the loop without a deducible element type.
    for (const char* name : {"", static_cast<const char*>(nullptr)})
    {
        QelModelInterfacePtr none =
            K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_FILE, name, QelVector_cl());
        EXPECT_EQ(none->GetModelType(), QEL_MODELTYPE_NONE);
        EXPECT_EQ(none->GetModel(), nullptr);
        EXPECT_EQ(none->GetNumOfVertices(), 0);
        EXPECT_EQ(none->GetNumOfPolygons(), 0);
        EXPECT_EQ(none->GetNumOfBones(), 0);
        EXPECT_EQ(none->GetSurfaceCount(), 0);
        EXPECT_EQ(none->GetSurfaceByName("x"), nullptr);
        EXPECT_EQ(none->GetRootBoneName(), nullptr);
        EXPECT_FALSE(none->HasLitSurfaces());
        EXPECT_FLOAT_EQ(none->GetCustomAlphaThreshold(), -1.0f);
        QelBoundingBox_cl box;
        EXPECT_FALSE(none->GetModelBoundingBox(box));
        EXPECT_EQ(none->GetNumOfSequences(QEL_MODELANIM_SKELETAL), 0);
        EXPECT_EQ(none->GetSequence(QEL_MODELANIM_MUSCLE, "talk", 1), nullptr);
        EXPECT_EQ(none->CopyCompactModelTriangles(nullptr, 0), 0);
        EXPECT_FALSE(none->AddSkeletalAnimationSet(nullptr));
    }
    EXPECT_EQ(capture.Count(qtest::kFatal), 0);
    EXPECT_EQ(capture.Count(qtest::kAssert), 0);
}

TEST_F(ModelInterface, SequencesAreMadeOncePerIdAndFoundByIdAndName)
{
    QelModelInterface_cl* figure = Figure();
    EXPECT_EQ(figure->GetAvailableSequenceID(), 1);
    EXPECT_EQ(figure->GetNumOfSequences(QEL_MODELANIM_MUSCLE), 1) << "core animations, not sequence objects";
    EXPECT_EQ(figure->GetNumOfSequences(QEL_MODELANIM_SKELETAL), 2);
    EXPECT_STREQ(figure->GetSequenceName(QEL_MODELANIM_MUSCLE, 0), "talk");
    EXPECT_STREQ(figure->GetSequenceName(QEL_MODELANIM_SKELETAL, 1), "wave");
    EXPECT_EQ(figure->GetSequenceName(QelModelAnimType_e(3), 0), nullptr);
    EXPECT_TRUE(figure->DoesSequenceExist(QEL_MODELANIM_MUSCLE, "TALK"));
    EXPECT_FALSE(figure->DoesSequenceExist(QEL_MODELANIM_MUSCLE, nullptr));

    // The arguments after the id are the default period, flags and blend time, which the archive
    // test reads back under those names.
    QelModelAnimSequence_cl* walk = figure->GetSequence(QEL_MODELANIM_SKELETAL, "walk", 4, 1.0f, 2, 0.3f);
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->GetNumOfPhases(), 8);
    // The animation wave exists, so the id is the only reason for the null. The failed request is
    // also entered in the report.
    EXPECT_EQ(figure->GetSequence(QEL_MODELANIM_SKELETAL, "wave", 4), nullptr) << "id 4 is taken";
    EXPECT_TRUE(Reported("wave (modelfile: models/figure.k3o)"));
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Multiple GetSequence calls"));
    // Id 5 is free and walk exists as a skeletal animation, so this fails on the type alone.
    EXPECT_EQ(figure->GetSequence(QEL_MODELANIM_MUSCLE, "walk", 5), nullptr) << "no muscle animation walk";
    EXPECT_TRUE(Reported("walk (modelfile: models/figure.k3o)"));
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Animation sequence(s) not found"));
    m_Capture.Clear();
    EXPECT_EQ(figure->GetSequence(QEL_MODELANIM_MUSCLE, nullptr, 5), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "NULL pointer passed as sequence name parameter"));

    QelModelAnimSequence_cl* talk = figure->GetSequence(QEL_MODELANIM_MUSCLE, "talk", 2);
    ASSERT_NE(talk, nullptr);
    EXPECT_EQ(figure->NewSequence(QEL_MODELANIM_MUSCLE, 2), nullptr);
    // NewSequence takes only a type and an id, so this sequence has no animation name. It still
    // occupies a slot and its id.
    QelModelAnimSequence_cl* spare = figure->NewSequence(QEL_MODELANIM_MUSCLE, 9);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(figure->GetSequenceByID(2), talk);
    EXPECT_EQ(figure->GetSequenceByName(QEL_MODELANIM_SKELETAL, "WALK"), walk);
    EXPECT_EQ(figure->GetSequenceByName(QEL_MODELANIM_MUSCLE, "walk"), nullptr) << "the type counts";
    // The next id is one above the highest in use: 2, 4 and 9 give 10, and the gaps are not
    // offered. The failed calls above left no slots behind, hence the three below.
    EXPECT_EQ(figure->GetAvailableSequenceID(), 10);
    EXPECT_EQ(figure->GetSequenceSlotCount(), 3);
}

TEST_F(ModelInterface, RemovingASetDeletesItsSequencesAndClosesUpTheSlots)
{
    QelModelInterface_cl* figure = Figure();
    // The ids follow the order of creation, so slots 0, 1 and 2 hold ids 1, 2 and 3 until the set
    // with wave is removed.
    figure->GetSequence(QEL_MODELANIM_SKELETAL, "wave", 1);
    figure->GetSequence(QEL_MODELANIM_SKELETAL, "walk", 2);
    figure->GetSequence(QEL_MODELANIM_MUSCLE, "talk", 3);
    QelSkeletalAnimationSet_cl* wave = figure->GetSkeletalAnimationSetByName("models/figure_wave.kmo");
    ASSERT_NE(wave, nullptr);
    EXPECT_FALSE(figure->RemoveSkeletalAnimationSet(nullptr));
    ASSERT_TRUE(figure->RemoveSkeletalAnimationSet(wave));
    EXPECT_EQ(figure->GetNumSkeletalAnimationSets(), 1);
    ASSERT_EQ(figure->GetSequenceSlotCount(), 2);
    // The later sequences move down one slot but keep their ids. A slot index is therefore valid
    // only until the next removal, while an id still finds its sequence.
    EXPECT_EQ(figure->GetSequenceSlot(0)->GetID(), 2);
    EXPECT_EQ(figure->GetSequenceSlot(1)->GetID(), 3);
    EXPECT_EQ(figure->GetSequenceByID(1), nullptr);
    // The highest remaining id is 3, so 4 comes next, although id 1 has become free.
    EXPECT_EQ(figure->GetAvailableSequenceID(), 4);

    // The same set object can be attached again after its removal. The count below is of the
    // animations in the sets, so it returns to 2 without a GetSequence call.
    EXPECT_TRUE(figure->AddSkeletalAnimationSet(wave));
    EXPECT_EQ(figure->GetNumOfSequences(QEL_MODELANIM_SKELETAL), 2);
}

TEST_F(ModelInterface, SurfacesListsHandlesAndFlags)
{
    QelModelInterface_cl* figure = Figure();
    // A null list asks for the number of surfaces. With a list, the limit caps the names written,
    // so the second entry stays null below.
    EXPECT_EQ(figure->GetSurfaceNameList(nullptr, 0), 2);
    const char* names[2] = {};
    EXPECT_EQ(figure->GetSurfaceNameList(names, 1), 1);
    EXPECT_STREQ(names[0], "body");
    EXPECT_EQ(names[1], nullptr);
    QelSurface_cl* surfaces[2] = {};
    // A limit of 0 means no limit here, and both pointers are written. The id list below treats 0
    // as no room and writes nothing, so the two calls are not interchangeable.
    EXPECT_EQ(figure->GetSurfacePtrList(surfaces, 0), 2);
    EXPECT_EQ(surfaces[1], figure->GetSurfaceByName("FACE"));
    int ids[3] = {};
    EXPECT_EQ(figure->GetSurfaceIDList(ids, 0), 0);
    EXPECT_EQ(figure->GetSurfaceIDList(ids, 3), 2);
    EXPECT_EQ(ids[1], surfaces[1]->GetSurfaceID());
    EXPECT_EQ(figure->GetSurfaceNumberByName("face"), ids[1]);
    // An unknown name gives 0 rather than a negative number.
    EXPECT_EQ(figure->GetSurfaceNumberByName("none"), 0);
    EXPECT_EQ(figure->GetSurfaceByName(nullptr), nullptr);
    QelSurfaceHandle_cl handle;
    EXPECT_TRUE(figure->GetSurfaceHandle("face", handle));
    EXPECT_EQ(handle.GetID(), ids[1]);
    EXPECT_EQ(handle.GetModelInterface(), figure);
    // The handle still refers to face from the lookup before; a failed lookup must empty it and
    // not leave the old surface in place.
    EXPECT_FALSE(figure->GetSurfaceHandle("none", handle));
    EXPECT_FALSE(handle.IsUsed());
    figure->SetCustomAlphaThreshold(0.25f);
    EXPECT_FLOAT_EQ(figure->GetCustomAlphaThreshold(), 0.25f);
    EXPECT_TRUE(figure->DoesBoneExist("HEAD"));
    EXPECT_FALSE(figure->DoesBoneExist("tail"));
    QelBoundingBox_cl box;
    ASSERT_TRUE(figure->GetCollisionBoundingBox(box));
    EXPECT_FLOAT_EQ(box.m_vMax.z, 100.0f);
}

TEST_F(ModelInterface, CompactCopiesGiveZeroBasedTrianglesOnTheirSurfaces)
{
    QelModelInterface_cl* figure = Figure();
    // With a null destination the call returns the triangle count, which sizes the vector. With a
    // real destination, a limit of -1 copies all of them and 0 copies none.
    const int triangles = figure->CopyCompactModelTriangles(nullptr, 0);
    ASSERT_EQ(triangles, figure->GetNumOfPolygons());
    std::vector<QelCompactObjectTriangle_t> out(static_cast<size_t>(triangles));
    EXPECT_EQ(figure->CopyCompactModelTriangles(out.data(), -1), triangles);
    // The file counts vertices from 1, and the copy counts from 0.
    EXPECT_EQ(out[0].iVertex[0], 0) << "the first box's first corner";
    EXPECT_EQ(out.back().pSurface, figure->GetSurfaceByName("face"));
    EXPECT_EQ(figure->CopyCompactModelTriangles(out.data(), 0), 0);
    std::vector<QelCompactObjectVertex_t> vertices(4);
    EXPECT_EQ(figure->CopyCompactModelVertices(vertices.data(), 4, QEL_COMPACTVERTEX_POSITION), 4);
}

TEST(ModelInterfaceNames, WorldModelReferencesLieBetweenOneAndAMillion)
{
    qtest::MessageCapture capture;
    EXPECT_FALSE(QelModelInterface_cl::IsWorldEntityModel(nullptr));
    EXPECT_FALSE(QelModelInterface_cl::IsWorldEntityModel("WorldModel#12"));
    // The case of the prefix does not matter, but the < after the # does, as the line before
    // shows.
    EXPECT_TRUE(QelModelInterface_cl::IsWorldEntityModel("worldmodel#<12"));
    EXPECT_EQ(QelModelInterface_cl::GetWorldEntityModelRef("figure.k3o"), -1);
    EXPECT_EQ(QelModelInterface_cl::GetWorldEntityModelRef("WorldModel#<999999"), 999999);
    EXPECT_EQ(capture.Count(qtest::kAssert), 0);
    // 0 and 1000000 are the values just outside the range, and each raises one assert. The count
    // was 0 up to here, and an ordinary file name gives -1 without an assert.
    QelModelInterface_cl::GetWorldEntityModelRef("WorldModel#<0");
    QelModelInterface_cl::GetWorldEntityModelRef("WorldModel#<1000000");
    EXPECT_EQ(capture.Count(qtest::kAssert), 2) << "iRef>0 && iRef<1000000";
}

TEST_F(ModelInterface, TheArchiveFormBringsBackTheModelItsSequencesAndItsSets)
{
    QelModelInterface_cl* figure = Figure();
    QelModelAnimSequence_cl* walk = figure->GetSequence(QEL_MODELANIM_SKELETAL, "walk", 4, 1.5f, 2, 0.3f);
    ASSERT_NE(walk, nullptr);
    walk->AddEvent(11, 3);
    // Phase -1 stands for the last phase. The sequence has 8, so event 12 is found at phase 7
    // after reading.
    walk->AddEvent(12, -1);
    walk->AddTimeEvent(21, 0.5f);
    QelModelAnimSequence_cl* talk = figure->GetSequence(QEL_MODELANIM_MUSCLE, "talk", 6);
    ASSERT_NE(talk, nullptr);
    talk->AddEvent(13, 1);
    figure->NewSequence(QEL_MODELANIM_MUSCLE, 8);

    qtest::EngineTypes types;
    const std::vector<uint8_t> bytes = qtest::WriteArchive(
        types.Get(), [&](VArchive& archive) { archive << static_cast<const VTypedObject*>(figure); });
    // The original is released and purged first, so that the model read below has to come from its
    // file again. From here on figure, walk and talk must not be used.
    m_spFileModel = nullptr;
    Purge();

    QelModelInterface_cl* read = nullptr;
    ASSERT_TRUE(qtest::ReadArchive(bytes, types.Get(), 9, [&](VArchive& archive) { archive >> read; }));
    ASSERT_NE(read, nullptr);
    // The archive hands back a raw pointer; this reference holds the object for the rest of the
    // test and releases it at the end.
    QelModelInterfacePtr held = read;
    EXPECT_EQ(read->GetModelType(), QEL_MODELTYPE_FILE);
    EXPECT_STREQ(read->GetModelFileName(), "models/figure.k3o");
    ASSERT_NE(read->GetModel(), nullptr) << "read from its file again";
    EXPECT_EQ(read->GetNumOfBones(), 12);
    EXPECT_EQ(read->GetNumSkeletalAnimationSets(), 2);
    ASSERT_EQ(read->GetSequenceSlotCount(), 3);
    QelModelAnimSequence_cl* walkRead = read->GetSequenceByID(4);
    ASSERT_NE(walkRead, nullptr);
    EXPECT_EQ(walkRead->GetOwner(), read);
    EXPECT_STREQ(walkRead->GetSequenceName(), "walk");
    EXPECT_EQ(walkRead->GetNumOfPhases(), 8);
    EXPECT_EQ(walkRead->GetDefaultFlags(), 2);
    EXPECT_FLOAT_EQ(walkRead->GetDefaultPeriod(), 1.5f);
    EXPECT_FLOAT_EQ(walkRead->GetDefaultBlendTime(), 0.3f);
    EXPECT_EQ(walkRead->GetPhaseEvent(3), 11);
    EXPECT_EQ(walkRead->GetPhaseEvent(7), 12);
    EXPECT_FLOAT_EQ(walkRead->GetEventTime(21), 0.5f);
    QelModelAnimSequence_cl* talkRead = read->GetSequenceByID(6);
    ASSERT_NE(talkRead, nullptr);
    // The animation pointer must lead into the newly loaded model, since the one it had when
    // written went with the old model.
    EXPECT_EQ(talkRead->GetMuscleAnim(), read->GetModel()->m_MuscleAnims.Get(0));
    EXPECT_EQ(talkRead->GetPhaseEvent(1), 13);
    // The sequence without an animation survives as well, with its id and a null name, and makes
    // up the third slot.
    ASSERT_NE(read->GetSequenceByID(8), nullptr);
    EXPECT_EQ(read->GetSequenceByID(8)->GetSequenceName(), nullptr);
}

} // namespace
