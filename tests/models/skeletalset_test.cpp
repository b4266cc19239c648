// Skeletal animation sets: the KMO reader at every version gate and on damaged files, the set as a
// resource, its console listing, and the sets of a core model with their flat animation list and
// bone binding.
#include "modeltest.hpp"

#include <kesto/vstring.hpp>

#include <cstring>

namespace
{
using kmobuild::KmoAnimation;
using kmobuild::KmoFile;
using modeltest::ModelTest;

// The order matters: hip is bone 0 and knee bone 1 in the files, and ModelSets builds its model
// the other way round to test the binding.
const std::vector<std::string> kTwoBones = {"hip", "knee"};

// One animation "move" of two frames over two bones, each field of each version set: boxes beyond
// 16 bits and negative ones, offsets, a rotation delta and the modifier byte.
KmoFile EveryField(int version)
{
    // The content is the same whatever the version, and the tests derive what must be lost or
    // narrowed. The two frames last 100 ms each, and element 3 of each matrix tells frame and bone
    // apart: 0 and 1 in frame 0, 10 and 11 in frame 1.
    KmoFile file;
    file.version = version;
    KmoAnimation anim = modeltest::MovingAnimation("move", kTwoBones, 2);
    anim.modifier = 1;
    anim.frames[0].box[0] = -5;
    // 40000 does not fit a signed 16-bit value and reads back as 40000 - 65536 = -25536 where the
    // version stores narrow boxes; -5 survives either width.
    anim.frames[0].box[3] = 40000;
    anim.frames[1].offset[0] = 3.0f;
    // Two components are set on purpose, so that the reader has to choose one of them.
    anim.frames[1].rotation[0] = 0.5f;
    anim.frames[1].rotation[2] = 0.25f;
    file.animations.push_back(anim);
    return file;
}

class SkeletalSet : public ModelTest
{
protected:
    // Loads the file and expects a fatal error with the text and no set loaded.
    void ExpectRefused(const std::string& name, const KmoFile& file, const char* text)
    {
        // The set exists but has not read its file yet. Clearing the capture after this makes the
        // counts below cover EnsureLoaded alone. Fatal errors are only recorded here, so the
        // loader returns and must itself drop whatever it had read.
        QelSkeletalAnimationSet_cl* set = LoadKmo(name, file);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(set, nullptr);
        m_Capture.Clear();
        EXPECT_FALSE(set->EnsureLoaded()) << name;
        EXPECT_EQ(Fatals(), 1) << m_Capture.Dump();
        EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, text)) << m_Capture.Dump();
        EXPECT_EQ(set->GetNumAnimations(), 0);
        EXPECT_EQ(set->GetMemSize(), 0);
    }
};

TEST_F(SkeletalSet, EachVersionReadsTheFieldsItHolds)
{
    // Each flag tells whether the version holds that field. Offsets start at 0x121, the modifier
    // at 0x122, rotations at 0x140 and 32-bit boxes at 0x142. Fields a version lacks must come
    // back as their defaults.
    struct Case
    {
        int version;
        bool offsets, modifier, rotations, wideBoxes;
    } const cases[] = {
        {0x120, false, false, false, false}, {0x121, true, false, false, false},
        {0x122, true, true, false, false},   {0x140, true, true, true, false},
        {0x142, true, true, true, true},     {0x143, true, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        // The number in the name is decimal, so 0x120 gives v288.kmo. Each case needs its own
        // name, because loading a known name returns the existing set.
        const std::string name = "v" + std::to_string(c.version) + ".kmo";
        QelSkeletalAnimationSet_cl* set = LoadKmo(name, EveryField(c.version));
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(set->EnsureLoaded()) << m_Capture.Dump();
        ASSERT_EQ(set->GetNumAnimations(), 1);
        EXPECT_EQ(set->GetNumBones(), 2);
        EXPECT_EQ(set->GetTotalFrameCount(), 2);
        const CoreAnimSequence* anim = set->GetAnimation(0);
        EXPECT_STREQ(anim->GetName(), "move");
        EXPECT_EQ(anim->GetOwner(), set);
        // The length is the sum of the durations, 100 + 100, and each start time is the sum of
        // those before it.
        EXPECT_EQ(anim->GetLength(), 200);
        EXPECT_EQ(anim->GetFrame(1)->m_iStartTime, 100);
        EXPECT_EQ(anim->IsModifier(), c.modifier ? 1 : 0);
        EXPECT_EQ(anim->GetFrame(0)->m_iBox[0], -5) << "16-bit boxes are sign-extended";
        EXPECT_EQ(anim->GetFrame(0)->m_iBox[3], c.wideBoxes ? 40000 : int16_t(40000));
        EXPECT_EQ(anim->GetFrame(1)->m_fOffsetDelta[0], c.offsets ? 3.0f : 0.0f);
        EXPECT_EQ(set->HasOffsetDeltas(), c.offsets);
        EXPECT_EQ(anim->HasOffsetDeltas(), c.offsets ? 1 : 0);
        // An axis of -1 means no turn; frame 0 has a zero rotation in every version.
        EXPECT_EQ(anim->GetFrame(0)->m_iRotationAxis, -1);
        // (0.5, 0, 0.25): the last non-zero component wins, z turns about axis 0.
        EXPECT_EQ(anim->GetFrame(1)->m_iRotationAxis, c.rotations ? 0 : -1);
        // The delta belongs to the chosen component only: 0.25 from component 2, while the 0.5 in
        // component 0 is ignored.
        EXPECT_EQ(anim->GetFrame(1)->m_fRotationDelta, c.rotations ? 0.25f : 0.0f);
        EXPECT_EQ(set->HasRotationDeltas(), c.rotations);
        // Matrices: bone after bone in the file, per frame in memory.
        EXPECT_EQ(anim->GetFrame(1)->GetMatrix(1)[3], 11.0f);
        EXPECT_EQ(anim->GetFrame(0)->GetMatrix(1)[0], 1.0f);
        EXPECT_STREQ(anim->m_szBoneName[1], "knee");
        // Two frames of two bones with a matrix of 16 floats, 64 bytes each, make 256 bytes. The
        // total must be above that, since names and frame data count too.
        EXPECT_GT(set->GetMemSize(), 2 * 2 * 64);
    }
    // The capture was not cleared in the loop, so this covers all six versions.
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}

TEST_F(SkeletalSet, AVersionAboveTheNewestIsRefusedInHexadecimal)
{
    // 0x144 is one above the newest version accepted. The message prints it as 144; in decimal it
    // would be 324.
    KmoFile file = EveryField(0x144);
    ExpectRefused("new.kmo", file, "File new.kmo : KMO Version number 144 currently unsupported!");
}

TEST_F(SkeletalSet, AWrongMagicIsFatalAndNothingAfterItRuns)
{
    // Everything but the magic is well formed, so the refusal can only come from the magic.
    // ExpectRefused checks for exactly one fatal error, and the warning count after it shows that
    // no further reading was tried.
    KmoFile file = EveryField(0x143);
    file.magic = 0x544F4D4C;
    ExpectRefused("corrupt.kmo", file, "Fatal Error: KMO File corrupt.kmo is corrupt!");
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << "the reader stops at the magic";
}

TEST_F(SkeletalSet, NamesDropTheirSpacesAndLongerThan255CharactersAreRefused)
{
    KmoFile file = EveryField(0x143);
    // Spaces are dropped wherever they stand, inside the name or in front. Lookups therefore need
    // the name without them, in any case.
    file.animations[0].name = "run fast";
    file.animations[0].bones[0] = " left hip";
    QelSkeletalAnimationSet_cl* set = LoadKmo("spaces.kmo", file);
    ASSERT_TRUE(set->EnsureLoaded());
    EXPECT_STREQ(set->GetAnimation(0)->GetName(), "runfast");
    EXPECT_STREQ(set->GetAnimation(0)->m_szBoneName[0], "lefthip");
    EXPECT_EQ(set->GetAnimationIndex("RUNFAST"), 0);

    // Round 0 makes the animation name too long and round 1 the name of the second bone, so both
    // name reads are held to the limit. 256 is the first length refused, and 255 is tried below as
    // the last one accepted.
    for (int which = 0; which < 2; ++which)
    {
        KmoFile longName = EveryField(0x143);
        (which ? longName.animations[0].bones[1] : longName.animations[0].name) = std::string(256, 'n');
        ExpectRefused("long" + std::to_string(which) + ".kmo", longName,
                      "holds a name longer than 255 characters");
    }
    KmoFile longest = EveryField(0x143);
    longest.animations[0].name = std::string(255, 'n');
    QelSkeletalAnimationSet_cl* accepted = LoadKmo("longest.kmo", longest);
    EXPECT_TRUE(accepted->EnsureLoaded()) << "255 characters fit";
}

TEST_F(SkeletalSet, ABoneCountOtherThanTheHeadersEndsTheLoad)
{
    KmoFile file = EveryField(0x143);
    // The header promises 3 bones while the animation brings 2. The message names the animation
    // and both counts.
    file.headerBones = 3;
    ExpectRefused("bones.kmo", file, "KMO file bones.kmo: animation move has 2 bones, the file 3");
    // A header count of 0 takes the first animation's; a second animation must match it.
    KmoFile two = EveryField(0x143);
    // The first animation "move" is read in full and sets the count to 2; "other" then fails with
    // 3. ExpectRefused also checks that the set is empty, so the animation already read must be
    // thrown away as well.
    two.headerBones = 0;
    two.animations.push_back(modeltest::MovingAnimation("other", {"hip", "knee", "foot"}, 1));
    ExpectRefused("second.kmo", two, "animation other has 3 bones, the file 2");
}

TEST_F(SkeletalSet, EveryCutOfAFileEndsWithAWarningAndNoSet)
{
    // Two animations make sure that some cuts fall after the first one is complete; even then the
    // set must end up empty.
    KmoFile file = EveryField(0x143);
    file.animations.push_back(modeltest::MovingAnimation("second", kTwoBones, 3));
    const std::vector<uint8_t> bytes = kmobuild::WriteKmo(file);
    // Tries each prefix from the empty file up to one byte short of the whole. A short file is a
    // warning and not a fatal error, and exactly one warning is allowed however many reads would
    // fail after the cut.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        const std::string name = "cut" + std::to_string(length) + ".kmo";
        WriteFile(name, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(length)));
        QelSkeletalAnimationSet_cl* set =
            QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile(name.c_str(), false);
        m_Capture.Clear();
        EXPECT_FALSE(set->EnsureLoaded()) << length;
        EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1) << length << m_Capture.Dump();
        EXPECT_EQ(Fatals(), 0) << length;
        EXPECT_EQ(set->GetNumAnimations(), 0);
        set->Purge();
    }
}

TEST_F(SkeletalSet, CountsTheFileCannotHoldAllocateNothing)
{
    struct Case
    {
        // 65535 is the largest 16-bit count. The third case is large through its bones alone:
        // 65535 matrices of 64 bytes are about 4 MB for one frame. In the last one frames times
        // bones is 4294836225, more than a signed 32-bit int can hold, so the size check has to
        // survive the multiplication.
        int animations, frames, bones;
    } const cases[] = {{65535, -1, -1}, {-1, 65535, -1}, {-1, 1, 65535}, {-1, 65535, 65535}};
    for (const Case& c : cases)
    {
        KmoFile file = EveryField(0x143);
        file.animationCount = c.animations;
        file.animations[0].frameCount = c.frames;
        file.animations[0].boneCount = c.bones;
        // A header count of 0 takes over the count of the first animation. Without it the inflated
        // bone count would be refused as a mismatch with the header, and the check against the
        // file size would not be reached.
        file.headerBones = c.bones >= 0 ? 0 : -1;
        QelSkeletalAnimationSet_cl* set = LoadKmo("huge.kmo", file);
        // Measured after the set and its file exist, so the difference is what the failed load
        // leaves behind. The 65536 bytes of slack leave room for small things such as the recorded
        // message.
        const size_t before = KestoGetLiveByteCount();
        m_Capture.Clear();
        EXPECT_FALSE(set->EnsureLoaded());
        EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "KMO file huge.kmo ends before")) << m_Capture.Dump();
        EXPECT_LT(KestoGetLiveByteCount(), before + 65536) << "nothing sized by the counts stays";
        set->Purge();
    }
}

TEST_F(SkeletalSet, FilesAreNamedWithTheExtensionAndBackslashes)
{
    ASSERT_TRUE(m_Data.MakeFolder("anims"));
    // The file carries the extension in capitals because that is the form the loader appends when
    // a name has none.
    WriteFile("anims/walker.KMO", kmobuild::WriteKmo(EveryField(0x143)));
    // The name becomes anims\walker.KMO: the slash is turned and the extension added. With true
    // the file is read at once.
    QelSkeletalAnimationSet_cl* set = QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile("anims/walker", true);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->GetFilename(), "anims\\walker.KMO");
    EXPECT_TRUE(set->IsLoaded());
    EXPECT_EQ(QelSkeletalAnimationSet_cl::GetByFilename("anims\\walker.KMO"), set);
    // Slashes are converted before the lookup, so this spelling finds the same set and no second
    // one is made.
    EXPECT_EQ(QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile("anims/walker.KMO", false), set);
    EXPECT_EQ(QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile("", true), nullptr);
    EXPECT_EQ(QelSkeletalAnimationSet_cl::GetByFilename(nullptr), nullptr);
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();

    // A missing file: silently unloaded when not asked to load, fatal when asked.
    QelSkeletalAnimationSet_cl* missing = QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile("absent", false);
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->EnsureLoaded());
    EXPECT_EQ(m_Capture.Count(qtest::kWarning) + Fatals(), 0);
    QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile("gone", true);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "ERROR: KMO file file not found: gone.KMO"))
        << m_Capture.Dump();
}

TEST_F(SkeletalSet, UnloadFreesTheAnimationsAndReloadReadsThemAgain)
{
    QelSkeletalAnimationSet_cl* set = LoadKmo("again.kmo", EveryField(0x143));
    ASSERT_TRUE(set->EnsureLoaded());
    // Only the content goes; the set object and its name stay, so the same pointer can load its
    // file again.
    set->EnsureUnloaded();
    EXPECT_FALSE(set->IsLoaded());
    EXPECT_EQ(set->GetNumAnimations(), 0);
    EXPECT_EQ(set->GetMemSize(), 0);
    ASSERT_TRUE(set->EnsureLoaded());
    EXPECT_EQ(set->GetNumAnimations(), 1);
    // There is one animation, so 1 is just past the end and -1 just before the start; both give
    // null and no assert. Name lookups that fail, or get null, answer -1.
    EXPECT_EQ(set->GetAnimation(1), nullptr);
    EXPECT_EQ(set->GetAnimation(-1), nullptr);
    EXPECT_EQ(set->GetAnimation("move"), set->GetAnimation(0));
    EXPECT_EQ(set->GetAnimationIndex(nullptr), -1);
    EXPECT_EQ(set->GetAnimationIndex("other"), -1);
}

TEST_F(SkeletalSet, OnlyUnusedSetsAreRemoved)
{
    QelSkeletalAnimationSet_cl* set = LoadKmo("held.kmo", EveryField(0x143));
    // A set that no one uses still has a reference count of 1. The added reference makes it 2,
    // which is what counts as used and blocks the removal.
    set->AddRef();
    EXPECT_TRUE(set->IsUsed());
    EXPECT_EQ(QelSkeletalAnimationSet_cl::RemoveSkeletalAnimSet(set), 0);
    EXPECT_EQ(QelSkeletalAnimationSet_cl::RemoveSkeletalAnimSet(nullptr), 0);
    set->Release();
    // The extension is optional here too: "held" finds held.kmo. The results are numbers of sets
    // removed.
    EXPECT_EQ(QelSkeletalAnimationSet_cl::RemoveSkeletalAnimSetByName("held"), 1);
    EXPECT_EQ(QelSkeletalAnimationSet_cl::GetByFilename("held"), nullptr);
    LoadKmo("spare.kmo", EveryField(0x143));
    // The count is exactly 1 because SetUp purged older sets and "held" is already gone.
    EXPECT_EQ(QelSkeletalAnimationSet_cl::PurgeUnusedAnimSets(0.0f), 1);
}

TEST_F(SkeletalSet, TheListingStopsAtTheFirstLineThatDoesNotFit)
{
    QelSkeletalAnimationSet_cl* set = LoadKmo("listed.kmo", EveryField(0x143));
    ASSERT_TRUE(set->EnsureLoaded());
    // This set is never asked to load, so it is listed with 0 bytes and left out of the loaded
    // count.
    LoadKmo("idle.kmo", EveryField(0x143));
    set->AddRef();
    // The heading is 20 characters, which leaves 10 bytes with the terminator. The line for
    // listed.kmo needs at least 17 and is left out whole instead of being cut. The return value
    // counts characters without the terminator.
    char small[30];
    EXPECT_EQ(QelSkeletalAnimationSet_cl::PrintSkeletalAnimSetTable(small, sizeof(small)), 20);
    EXPECT_STREQ(small, "filename\trefcnt\tmem\n");
    char buffer[512];
    const int length = QelSkeletalAnimationSet_cl::PrintSkeletalAnimSetTable(buffer, sizeof(buffer));
    EXPECT_EQ(length, int(std::strlen(buffer)));
    // listed.kmo shows 2 for its own reference plus the one added above; idle.kmo shows 1 and is
    // therefore not counted as used. The memory figure is asked from the set, so the test does not
    // depend on structure sizes.
    const std::string expected = std::string("filename\trefcnt\tmem\n") + "listed.kmo\t2\t" +
                                 std::to_string(set->GetMemSize()) + "\nidle.kmo\t1\t0\n" +
                                 "overall: 1 loaded, 1 used, " + std::to_string(set->GetMemSize()) +
                                 " Bytes in memory";
    EXPECT_EQ(std::string(buffer), expected);
    // Without this the set would still count as used and the purge in TearDown would leave it for
    // the next test.
    set->Release();
}

TEST_F(SkeletalSet, CompatibilityComparesTheBoneCounts)
{
    QelSkeletalAnimationSet_cl* set = LoadKmo("fits.kmo", EveryField(0x143));
    QelModelInterfacePtr twoBones = NewModel("two bones");
    // There is room for two bones but only one is added at first. The set must compare with the
    // bones present, not with the room for them.
    ModelCreateInfo_t info = modeltest::Counts(0, 0, 0, 2);
    AllocateModelArrays(info, twoBones->GetModel());
    modeltest::AddWeightedBone(twoBones->GetModel(), "hip", 0, {});
    QelModelInterfacePtr empty = NewModel("no bones");
    EXPECT_FALSE(set->IsCompatibleWith(twoBones)) << "one bone";
    modeltest::AddWeightedBone(twoBones->GetModel(), "knee", 1, {});
    EXPECT_TRUE(set->IsCompatibleWith(twoBones)) << "loads the set first";
    // The strict check passes as well here, with the same two names in the same order on both
    // sides.
    EXPECT_TRUE(set->IsStrictlyCompatibleWith(twoBones));
    EXPECT_FALSE(set->IsCompatibleWith(empty));
    EXPECT_FALSE(set->IsCompatibleWith(nullptr));
}

// The sets of a core model.
class ModelSets : public SkeletalSet
{
protected:
    void SetUp() override
    {
        // The base set-up purges and registers the data folder before the model exists. The bone
        // names differ from the files' in case as well as in order, so binding has to cope with
        // both.
        SkeletalSet::SetUp();
        m_spModel = NewModel("figure");
        m_pCore = m_spModel->GetModel();
        ModelCreateInfo_t info = modeltest::Counts(0, 0, 0, 2);
        AllocateModelArrays(info, m_pCore);
        // Model bones in the other order than the files': knee first.
        modeltest::AddWeightedBone(m_pCore, "KNEE", 0, {});
        modeltest::AddWeightedBone(m_pCore, "hip", 0, {});
    }
    void TearDown() override
    {
        // The model holds references to its sets. It has to go before the base purge, which
        // removes only what is not held.
        m_spModel = nullptr;
        SkeletalSet::TearDown();
    }
    // Each animation gets two frames, so the expected frame totals are twice the number of
    // animations. The set is returned unloaded; adding it to the model loads it.
    QelSkeletalAnimationSet_cl* Set(const char* name, std::vector<std::string> anims)
    {
        KmoFile file;
        for (const std::string& anim : anims)
            file.animations.push_back(modeltest::MovingAnimation(anim, kTwoBones, 2));
        return LoadKmo(name, file);
    }
    // Reads the model's flat list, which runs through the animations of all its sets in slot
    // order, so the names show both the order of the sets and any gap left by a removal.
    std::vector<std::string> AnimationNames() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < m_pCore->GetNumSkeletalAnimations(); ++i)
            names.push_back(m_pCore->GetSkeletalAnimationName(i));
        return names;
    }
    QelModelInterfacePtr m_spModel;
    CoreModel* m_pCore = nullptr;
};

TEST_F(ModelSets, AddingTwiceKeepsOneReferenceAndRemovingAStrangerFails)
{
    QelSkeletalAnimationSet_cl* a = Set("a.kmo", {"walk", "run"});
    EXPECT_FALSE(m_pCore->AddSkeletalAnimationSet(nullptr));
    ASSERT_TRUE(m_pCore->AddSkeletalAnimationSet(a));
    EXPECT_TRUE(a->IsLoaded()) << "adding loads the set";
    EXPECT_TRUE(m_pCore->AddSkeletalAnimationSet(a));
    // One reference is the set's own and one is the model's. The second add reports success but
    // takes no further reference, so a single removal is enough to return to 1.
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(m_pCore->GetNumSkeletalAnimationSets(), 1);
    EXPECT_EQ(m_pCore->IsSkeletal(), 1);
    // Two animations of two frames each.
    EXPECT_EQ(m_pCore->m_iNumSkeletalFrames, 4u);
    EXPECT_EQ(AnimationNames(), (std::vector<std::string>{"walk", "run"}));
    EXPECT_EQ(m_pCore->FindSkeletalAnim("RUN"), a->GetAnimation(1));
    // The first number is the place in the flat list, the second the frame. Frame 2 of a two-frame
    // animation and animation 2 of two both give null.
    EXPECT_EQ(m_pCore->GetSkeletalAnimationFrame(1, 1), a->GetAnimation(1)->GetFrame(1));
    EXPECT_EQ(m_pCore->GetSkeletalAnimationFrame(1, 2), nullptr);
    EXPECT_EQ(m_pCore->GetSkeletalAnimation(2), nullptr);
    EXPECT_EQ(m_pCore->GetSkeletalAnimationSetByName("A"), a);

    QelSkeletalAnimationSet_cl* stranger = Set("b.kmo", {"jump"});
    // The stranger exists and is valid but was never added, so the removal fails and leaves the
    // attached set alone.
    EXPECT_FALSE(m_pCore->RemoveSkeletalAnimationSet(stranger));
    EXPECT_FALSE(m_pCore->RemoveSkeletalAnimationSet(nullptr));
    EXPECT_TRUE(m_pCore->RemoveSkeletalAnimationSet(a));
    EXPECT_EQ(a->GetRefCount(), 1);
    // The model counts as skeletal only while it has a set; removing the last one also empties the
    // flat list.
    EXPECT_EQ(m_pCore->IsSkeletal(), 0);
    EXPECT_EQ(m_pCore->GetNumSkeletalAnimations(), 0);
}

TEST_F(ModelSets, RemovingTheFirstOfThreeMovesTheOthersToTheFront)
{
    // Sets of two, one and two animations: with unequal sizes, a list that moved by sets instead
    // of by animations would show wrong names.
    QelSkeletalAnimationSet_cl* sets[3] = {Set("one.kmo", {"a1", "a2"}), Set("two.kmo", {"b1"}),
                                           Set("three.kmo", {"c1", "c2"})};
    for (QelSkeletalAnimationSet_cl* set : sets)
        ASSERT_TRUE(m_pCore->AddSkeletalAnimationSet(set));
    EXPECT_EQ(AnimationNames(), (std::vector<std::string>{"a1", "a2", "b1", "c1", "c2"}));
    ASSERT_TRUE(m_pCore->RemoveSkeletalAnimationSet(sets[0]));
    EXPECT_EQ(m_pCore->GetNumSkeletalAnimationSets(), 2);
    // The slots close up after the removal, so the sets in use stay in front without a gap and
    // slot 2 is empty.
    EXPECT_EQ(m_pCore->GetSkeletalAnimationSet(0), sets[1]);
    EXPECT_EQ(m_pCore->GetSkeletalAnimationSet(1), sets[2]);
    EXPECT_EQ(m_pCore->GetSkeletalAnimationSet(2), nullptr);
    EXPECT_EQ(AnimationNames(), (std::vector<std::string>{"b1", "c1", "c2"}));
    // Three animations are left with two frames each: 3 x 2 = 6.
    EXPECT_EQ(m_pCore->m_iNumSkeletalFrames, 6u);
    // A set added again takes the first free slot: the end now.
    ASSERT_TRUE(m_pCore->AddSkeletalAnimationSet(sets[0]));
    EXPECT_EQ(AnimationNames(), (std::vector<std::string>{"b1", "c1", "c2", "a1", "a2"}));
    m_pCore->RemoveAllSkeletalAnimationSets();
    EXPECT_EQ(m_pCore->GetNumSkeletalAnimationSets(), 0);
    // Each set falls back to its own single reference, including the one that was removed and
    // added again.
    for (QelSkeletalAnimationSet_cl* set : sets)
        EXPECT_EQ(set->GetRefCount(), 1);
}

TEST_F(ModelSets, AnAnimationIsBoundToTheFirstModelByBoneName)
{
    KmoFile file;
    // Element 3 of the first matrix belongs to the hip. It was 0, 10 and 20 over the three frames
    // and becomes 0.00005 in each, while the knee keeps 1, 11 and 21.
    KmoAnimation anim = modeltest::MovingAnimation("bend", kTwoBones, 3);
    // The hip keeps its matrix in every frame but one tiny step; the knee moves.
    for (kmobuild::KmoFrame& frame : anim.frames)
        frame.matrices[3] = 0.00005f;
    file.animations.push_back(anim);
    QelSkeletalAnimationSet_cl* set = LoadKmo("bend.kmo", file);
    ASSERT_TRUE(m_pCore->AddSkeletalAnimationSet(set));
    const CoreAnimSequence* bound = set->GetAnimation(0);
    // Adding the set did the binding. It filled a table from model bone to animation bone, and a
    // flag for each model bone that tells whether it moves.
    EXPECT_TRUE(bound->m_bBound);
    // Model bone 0 is the knee, animation bone 1; model bone 1 the hip, animation bone 0.
    EXPECT_EQ(bound->GetAnimationBoneIndex(0), 1);
    EXPECT_EQ(bound->GetAnimationBoneIndex(1), 0);
    EXPECT_EQ(bound->IsBoneChangedInAction(0), 1);
    EXPECT_EQ(bound->IsBoneChangedInAction(1), 0) << "a change within 0.0001 is none";

    // A second model with other bone names: the tables stay those of the first model.
    QelModelInterfacePtr other = NewModel("other");
    ModelCreateInfo_t info = modeltest::Counts(0, 0, 0, 2);
    AllocateModelArrays(info, other->GetModel());
    modeltest::AddWeightedBone(other->GetModel(), "tail", 0, {});
    modeltest::AddWeightedBone(other->GetModel(), "fin", 0, {});
    // None of these bone names occur in the animation, so binding again would lose the indices.
    // The set is shared by both models and so is its one table.
    ASSERT_TRUE(other->GetModel()->AddSkeletalAnimationSet(set));
    EXPECT_EQ(bound->GetAnimationBoneIndex(0), 1);
    // The set's own reference plus one for each of the two models.
    EXPECT_EQ(set->GetRefCount(), 3);
}

TEST_F(ModelSets, TheBoneTablesAnswerWithinTheirBones)
{
    // A bare animation with a bone count but no frames and no binding: no model bone has a
    // counterpart yet and none moves.
    CoreAnimSequence anim;
    anim.SetBoneCount(2);
    EXPECT_EQ(anim.GetAnimationBoneIndex(0), ANIMBONE_NONE);
    EXPECT_EQ(anim.IsBoneChangedInAction(1), 0);
    // The flag overrides the answer without changing the table, so taking it back restores the
    // unbound state for the checks below.
    anim.SetAffectsAllBones(true);
    EXPECT_EQ(anim.IsBoneChangedInAction(1), 1) << "every bone counts as moving";
    anim.SetAffectsAllBones(false);
    // Each of the two calls below is out of range, one past the end and one below zero, and raises
    // one assert. They still return the neutral answer, and TearDown checks for exactly two.
    m_iExpectedAsserts = 2;
    EXPECT_EQ(anim.GetAnimationBoneIndex(2), ANIMBONE_NONE);
    EXPECT_EQ(anim.IsBoneChangedInAction(-1), 0);
    // Per bone the size counts one name pointer, one byte and two more bytes. With 8-byte pointers
    // that is 16 + 2 + 4, plus the fixed 48, so 70.
    EXPECT_EQ(anim.GetMemSize(), int(2 * sizeof(char*) + 2 + 2 * 2) + 48);
}

TEST_F(ModelSets, LinkingAFileThatIsMissingAttachesAnEmptySet)
{
    WriteFile("linked.kmo", kmobuild::WriteKmo(EveryField(0x143)));
    LinkModelSkeletalAnimations("linked.kmo", m_pCore);
    // The file does not exist. Linking attaches the set all the same and raises no fatal error,
    // unlike LoadSkeletalAnimFile when it is told to load. The empty set takes a slot but adds
    // nothing to the flat list.
    LinkModelSkeletalAnimations("nowhere.kmo", m_pCore);
    ASSERT_EQ(m_pCore->GetNumSkeletalAnimationSets(), 2);
    EXPECT_TRUE(m_pCore->GetSkeletalAnimationSet(0)->IsLoaded());
    EXPECT_FALSE(m_pCore->GetSkeletalAnimationSet(1)->IsLoaded());
    EXPECT_EQ(AnimationNames(), (std::vector<std::string>{"move"}));
    EXPECT_EQ(Fatals(), 0) << m_Capture.Dump();
    // The existing set of a name is taken, not made again.
    LinkModelSkeletalAnimations("LINKED", m_pCore);
    EXPECT_EQ(m_pCore->GetNumSkeletalAnimationSets(), 2);
}
} // namespace
