// 3D objects: angle normalisation, the two orientation sources, change flags and counter, parent
// attachment with its local transform, and the archive form at its versions.
#include "entitytest.hpp"

#include <engine/qelapimath.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapiquelta.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using entitytest::MatrixNear;
using entitytest::ReadArchive;
using entitytest::VectorNear;
using entitytest::WriteArchive;

namespace
{
// Checks plain 3D objects without starting the core: how matrix, Euler angles and yaw-pitch-roll
// angles replace one another as the source of the orientation, how changes are flagged and
// counted, and how a child follows its parent. A parent's setters do not move its children here;
// the tests send the notification by hand. The archive tests write an object to bytes, either
// through its own serialisation or item by item in an older layout, and read it back under a
// chosen loading version. Objects are made with new and deleted by the tests, children before
// parents, since a parent deletes what is still attached.
std::vector<QelObject3D_cl*> g_callbacks;
// The callback is a plain function pointer with no state of its own, so the calls have to be
// collected in a global list.
void RecordCallback(QelObject3D_cl* object)
{
    g_callbacks.push_back(object);
}

QelMatrix3x3_cl Euler(float a0, float a1, float a2)
{
    // Uses the engine's own conversion for the expected matrices. The tests therefore check that
    // objects agree with that conversion, not that its formula is right.
    QelMatrix3x3_cl m;
    Quelta::Math.EulerToMatrix(a0, a1, a2, m);
    return m;
}

// What a huge angle comes to: its remainder of whole turns, within -180..180.
float HugeTurn(float angle)
{
    // The remainder keeps the sign of the angle and is exact, so the result can be compared
    // without tolerance. For example, 36090 leaves 90, and a remainder of 270 becomes -90.
    float r = std::fmod(angle, 360.0f);
    return r > 180.0f ? r - 360.0f : r;
}

// Derives straight from the test framework's class: these objects need no entity tables.
class Object3D : public testing::Test
{
protected:
    // The list is global, so calls recorded by an earlier test would otherwise be counted in the
    // next one.
    void SetUp() override { g_callbacks.clear(); }
};
} // namespace

TEST_F(Object3D, ConstructionState)
{
    QelObject3D_cl* object = K_NEW QelObject3D_cl;
    EXPECT_EQ(object->GetType(), QEL_OBJECT3D_TYPE_OBJECT);
    // NEW is the only flag. In particular the Euler flag is off, so the rotation matrix is the
    // source of the orientation until a test switches it on.
    EXPECT_EQ(object->GetObjectFlags(), uint32_t(QEL_OBJECTFLAG_NEW));
    EXPECT_EQ(object->GetChangeCounter(), 0u);
    EXPECT_EQ(object->GetParent(), nullptr);
    EXPECT_EQ(object->GetUserData(), nullptr);
    EXPECT_TRUE(MatrixNear(object->GetRotationMatrix(), QelMatrix3x3_cl(), 0.0f));
    EXPECT_EQ(object->GetTypeId(), &QelObject3D_cl::classQelObject3D_cl);
    EXPECT_TRUE(object->IsOfType(&QelBase_cl::classQelBase_cl));
    // No variables of its own: the list is BaseEntity_cl's.
    EXPECT_EQ(object->getNumVariables(), 5);
    delete object;
}

TEST_F(Object3D, EulerAnglesAreNormalisedAfterEveryChange)
{
    struct Case
    {
        float in, out;
    };
    // Whole turns are taken off or added until the angle fits: 540 - 360 = 180, -190 + 360 = 170,
    // 725 - 720 = 5. Both ends of the range stay as they are, so 180 and -180 are not merged. An
    // infinite angle has no remainder and becomes 0.
    const Case cases[] = {{180, 180},
                          {-180, -180},
                          {540, 180},
                          {-190, 170},
                          {190, -170},
                          {725, 5},
                          {0, 0},
                          // Huge and infinite angles settle instead of stepping for ever.
                          {36090.0f, 90.0f},
                          {-36090.0f, -90.0f},
                          {1e30f, HugeTurn(1e30f)},
                          {INFINITY, 0},
                          {-INFINITY, 0}};
    QelObject3D_cl* object = K_NEW QelObject3D_cl;
    for (const Case& c : cases)
    {
        // The same angle goes into all three axes, so one case covers each of them.
        object->SetOrientation(c.in, c.in, c.in);
        EXPECT_TRUE(VectorNear(object->GetOrientation(), QelVector_cl(c.out, c.out, c.out), 0.0f)) << c.in;
    }
    object->SetOrientation(170, 0, 0);
    // 170 + 20 gives 190, which wraps to -170: the sum is normalised and not just the increment.
    object->IncOrientation(20, 0, 0);
    EXPECT_FLOAT_EQ(object->GetOrientation().x, -170.0f);
    // Yaw-pitch-roll angles are never normalised.
    object->SetOrientationYPR(QelVector_cl(400, -500, 0));
    EXPECT_TRUE(VectorNear(object->GetOrientationYPR(), QelVector_cl(400, -500, 0), 0.0f));
    delete object;
}

TEST_F(Object3D, TheMatrixIsTheSourceUntilEulerAnglesAreSwitchedOn)
{
    QelObject3D_cl* object = K_NEW QelObject3D_cl;
    // The angles are stored and can be read back, yet the matrix stays the identity, because the
    // angles are not the source yet.
    object->SetOrientation(90, 0, 0);
    EXPECT_TRUE(MatrixNear(object->GetRotationMatrix(), QelMatrix3x3_cl(), 0.0f));
    EXPECT_TRUE(VectorNear(object->GetOrientation(), QelVector_cl(90, 0, 0), 0.0f));
    // Switching the flag is enough: the angles stored earlier now decide the matrix without being
    // set again.
    object->SetUseEulerAngles(1);
    EXPECT_EQ(object->GetUseEulerAngles(), 1);
    EXPECT_TRUE(MatrixNear(object->GetRotationMatrix(), Euler(90, 0, 0)));

    // With the Euler source on, a matrix becomes angles.
    object->SetRotationMatrix(Euler(0, 30, 0));
    EXPECT_TRUE(VectorNear(object->GetOrientation(), QelVector_cl(0, 30, 0)));
    EXPECT_TRUE(MatrixNear(object->GetRotationMatrix(), Euler(0, 30, 0)));

    // Switched off again, the matrix is stored and the angles stay.
    object->SetUseEulerAngles(0);
    object->SetRotationMatrix(Euler(45, 0, 0));
    EXPECT_TRUE(MatrixNear(object->GetRotationMatrix(), Euler(45, 0, 0)));
    EXPECT_TRUE(VectorNear(object->GetOrientation(), QelVector_cl(0, 30, 0)));
    delete object;
}

TEST_F(Object3D, EachAngleFormIsConvertedFromTheMatrixWhenTheOtherWasGiven)
{
    QelObject3D_cl* object = K_NEW QelObject3D_cl;
    object->SetUseEulerAngles(1);
    QelVector_cl ypr(30, 20, 10);
    // Setting this form makes it the source. The Euler angles are then worked out from the
    // resulting matrix when they are asked for.
    object->SetOrientationYPR(ypr);
    QelMatrix3x3_cl fromYPR;
    Quelta::Math.EulerToMatrixYPR(ypr, fromYPR);
    EXPECT_TRUE(MatrixNear(object->GetRotationMatrix(), fromYPR));
    float euler[3];
    Quelta::Math.MatrixToEuler(fromYPR, euler);
    EXPECT_TRUE(VectorNear(object->GetOrientation(), QelVector_cl(euler[0], euler[1], euler[2])));
    // IncOrientation starts from the converted angles.
    object->IncOrientation(1, 0, 0);
    EXPECT_TRUE(VectorNear(object->GetOrientation(), QelVector_cl(euler[0] + 1, euler[1], euler[2])));
    // The increment was made in Euler angles, so they are the source again and the other form's
    // flag must be gone.
    EXPECT_EQ(object->GetObjectFlags() & QEL_OBJECTFLAG_USE_YPR_ANGLES, 0u);

    object->SetOrientation(40, 10, 0);
    float converted[3];
    Quelta::Math.MatrixToEulerYPR(Euler(40, 10, 0), converted);
    EXPECT_TRUE(
        VectorNear(object->GetOrientationYPR(), QelVector_cl(converted[0], converted[1], converted[2])));
    // The same in the other direction: 5 is added to the third angle as converted from the matrix
    // of (40, 10, 0), not to the (30, 20, 10) given at the start.
    object->IncOrientationYPR(QelVector_cl(0, 0, 5));
    EXPECT_TRUE(
        VectorNear(object->GetOrientationYPR(), QelVector_cl(converted[0], converted[1], converted[2] + 5)));
    delete object;
}

TEST_F(Object3D, ChangesSetTheirFlagsCountAndCallBack)
{
    QelObject3D_cl* object = K_NEW QelObject3D_cl;
    object->SetChangeCallback(&RecordCallback);
    // A step of zero still counts as a change: the setter flags, counts and calls back without
    // comparing the old value with the new one.
    object->IncPosition(QelVector_cl());
    EXPECT_EQ(object->GetObjectFlags(), uint32_t(QEL_OBJECTFLAG_NEW | QEL_OBJECTFLAG_POSITION_CHANGED));
    EXPECT_EQ(object->GetChangeCounter(), 1u);
    EXPECT_EQ(g_callbacks, std::vector<QelObject3D_cl*>{object});

    object->SetOrientation(1, 2, 3);
    object->SetOrientationYPR(QelVector_cl(1, 2, 3));
    object->SetRotationMatrix(QelMatrix3x3_cl());
    // One from the position and one from each of the three orientation setters.
    EXPECT_EQ(object->GetChangeCounter(), 4u);
    EXPECT_EQ(g_callbacks.size(), 4u);
    EXPECT_TRUE(object->GetObjectFlags() & QEL_OBJECTFLAG_ORIENTATION_CHANGED);

    // Deltas set their flags but are no placement change.
    object->SetObjectFlags(0);
    object->SetMotionDelta(QelVector_cl());
    // Flag and value are separate: a zero delta sets MOTIONDELTA, while HasMotionDelta looks at
    // the vector and says no.
    EXPECT_EQ(object->GetObjectFlags(), uint32_t(QEL_OBJECTFLAG_MOTIONDELTA));
    EXPECT_EQ(object->HasMotionDelta(), 0);
    object->IncMotionDelta(QelVector_cl(0, 0, 2));
    EXPECT_EQ(object->HasMotionDelta(), 1);
    object->SetRotationDelta(QelVector_cl(1, 0, 0));
    EXPECT_EQ(object->GetObjectFlags(), uint32_t(QEL_OBJECTFLAG_MOTIONDELTA | QEL_OBJECTFLAG_ROTATIONDELTA));
    EXPECT_EQ(object->HasRotationDelta(), 1);
    object->ResetRotationDelta();
    EXPECT_EQ(object->HasRotationDelta(), 0);
    EXPECT_EQ(object->GetChangeCounter(), 4u);

    // A null callback switches the calls off, so the list stays at 4 entries although the position
    // changes once more.
    object->SetChangeCallback(nullptr);
    object->SetPosition(1, 2, 3);
    EXPECT_EQ(g_callbacks.size(), 4u);
    EXPECT_TRUE(VectorNear(object->GetPosition(), QelVector_cl(1, 2, 3), 0.0f));
    delete object;
}

TEST_F(Object3D, AttachedAtTheParentsPlacementFollowsItsMoves)
{
    QelObject3D_cl* parent = K_NEW QelObject3D_cl;
    QelObject3D_cl* child = K_NEW QelObject3D_cl;
    parent->SetUseEulerAngles(1);
    child->SetUseEulerAngles(1);
    parent->SetPosition(10, 0, 0);
    parent->SetOrientation(90, 0, 0);
    // The child gets exactly the parent's placement before it is attached, so its local position
    // and orientation come out as zero.
    child->SetPosition(10, 0, 0);
    child->SetOrientation(90, 0, 0);
    child->AttachToParent(parent);
    EXPECT_EQ(child->GetParent(), parent);
    EXPECT_TRUE(VectorNear(child->GetLocalPosition(), QelVector_cl()));
    EXPECT_TRUE(VectorNear(child->GetLocalOrientation(), QelVector_cl()));

    child->SetChangeCallback(&RecordCallback);
    // Taken after attaching, so that only changes caused by the parent are measured.
    uint32_t counter = child->GetChangeCounter();
    parent->SetPosition(0, 5, 0);
    parent->SetOrientation(180, 0, 0);
    // The parent changed in position and in orientation, and 3 is passed; the later calls after a
    // mere move pass 1. The child answers with two counted changes and two callbacks.
    parent->QelModuleSystemParent_cl::ModSysNotifyFunctionParentAltered(3);
    EXPECT_TRUE(VectorNear(child->GetPosition(), QelVector_cl(0, 5, 0)));
    // Both values name the same direction, and rounding on the way through the matrix decides
    // which one comes out.
    EXPECT_TRUE(VectorNear(child->GetOrientation(), QelVector_cl(180, 0, 0)) ||
                VectorNear(child->GetOrientation(), QelVector_cl(-180, 0, 0)));
    EXPECT_EQ(child->GetChangeCounter(), counter + 2);
    EXPECT_EQ(g_callbacks.size(), 2u);

    // Moved by its own setter, the child keeps its new place relative to the parent.
    child->SetChangeCallback(nullptr);
    child->SetPosition(1, 5, 0);
    // The parent faces -x now, so world +x is local -x.
    EXPECT_TRUE(VectorNear(child->GetLocalPosition(), QelVector_cl(-1, 0, 0)));
    parent->SetPosition(0, 0, 0);
    parent->QelModuleSystemParent_cl::ModSysNotifyFunctionParentAltered(1);
    // The local offset (-1, 0, 0), turned by the parent's 180 degrees, is world (1, 0, 0) from the
    // parent's new place at the origin.
    EXPECT_TRUE(VectorNear(child->GetPosition(), QelVector_cl(1, 0, 0)));

    // The local values move the child at once.
    child->SetLocalPosition(2, 0, 0);
    EXPECT_TRUE(VectorNear(child->GetPosition(), QelVector_cl(-2, 0, 0)));
    child->ResetLocalTransformation();
    EXPECT_TRUE(VectorNear(child->GetPosition(), QelVector_cl()));

    child->DetachFromParent();
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(parent->ModSysGetChild(0), nullptr);
    // After detaching, the same move and notification must leave the child where it was.
    parent->SetPosition(9, 9, 9);
    parent->QelModuleSystemParent_cl::ModSysNotifyFunctionParentAltered(1);
    EXPECT_TRUE(VectorNear(child->GetPosition(), QelVector_cl()));
    delete child;
    delete parent;
}

TEST_F(Object3D, ARotatedParentGivesLocalValuesInItsFrame)
{
    QelObject3D_cl* parent = K_NEW QelObject3D_cl;
    QelObject3D_cl* child = K_NEW QelObject3D_cl;
    parent->SetRotationMatrix(Euler(90, 0, 0)); // the matrix is the source of a plain object
    parent->SetPosition(1, 1, 0);
    child->SetPosition(1, 3, 0);
    // Parent and child have the same rotation, so the local orientation is zero while the local
    // position is not. In world terms the child is (0, 2, 0) away.
    child->SetRotationMatrix(Euler(90, 0, 0));
    child->AttachToParent(parent);
    // The parent's direction axis points along +y: the child is 2 ahead of it.
    EXPECT_TRUE(VectorNear(child->GetLocalPosition(), QelVector_cl(2, 0, 0)));
    EXPECT_TRUE(VectorNear(child->GetLocalOrientation(), QelVector_cl()));
    // Re-attaching to another parent leaves the first one.
    QelObject3D_cl* other = K_NEW QelObject3D_cl;
    // The new parent stands unrotated at the origin, so the local position equals the world
    // position (1, 3, 0).
    child->AttachToParent(other);
    EXPECT_EQ(parent->ModSysGetChild(0), nullptr);
    EXPECT_TRUE(VectorNear(child->GetLocalPosition(), QelVector_cl(1, 3, 0)));
    // The child goes first; deleting its parent before it would delete the child too, and this
    // line would then free it twice.
    delete child;
    delete other;
    delete parent;
}

TEST_F(Object3D, AttachmentIntoItsOwnSubtreeIsRefused)
{
    qtest::MessageCapture capture;
    QelObject3D_cl* a = K_NEW QelObject3D_cl;
    QelObject3D_cl* b = K_NEW QelObject3D_cl;
    b->AttachToParent(a);
    // b already hangs under a, so this would close a loop. It and the two calls after it, with the
    // object itself and with null, each raise one assertion and leave the links unchanged.
    a->AttachToParent(b);
    a->AttachToParent(a);
    // Null does not mean detach here; DetachFromParent is the way to leave a parent.
    a->AttachToParent(nullptr);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_EQ(capture.Count(qtest::kAssert), 3) << capture.Dump();
    delete b;
    delete a;
}

namespace
{
struct Counted : QelObject3D_cl
{
    // Counts deletions even when the object is destroyed through a pointer to its base, since the
    // base destructor is virtual.
    ~Counted() override { ++s_deleted; }
    static inline int s_deleted = 0;
};
} // namespace

TEST_F(Object3D, DestroyingAParentDeletesPlainChildrenStillAttached)
{
    QelObject3D_cl* parent = K_NEW QelObject3D_cl;
    Counted* child = K_NEW Counted;
    child->AttachToParent(parent);
    // A parent-destroyed notification detaches instead.
    Counted* survivor = K_NEW Counted;
    survivor->AttachToParent(parent);
    // Frees both children from the parent without deleting them. Only one is attached again
    // afterwards, so only that one goes with the parent.
    parent->QelModuleSystemParent_cl::ModSysNotifyFunctionParentDestroyed();
    EXPECT_EQ(survivor->GetParent(), nullptr);
    EXPECT_EQ(child->GetParent(), nullptr);
    child->AttachToParent(parent);
    delete parent;
    // Checked before the survivor is deleted, which would raise the count to 2.
    EXPECT_EQ(Counted::s_deleted, 1);
    delete survivor;
}

namespace
{
// A 3D object written item by item in the form of an older loading version.
std::vector<uint8_t> OldForm(int version, uint32_t flags, bool withParent)
{
    return WriteArchive(
        [&](VArchive& ar)
        {
            // Items carry no names in the archive, so types and order here must match what
            // Serialize reads. One item too many or too few would shift all that follow.
            ar << 0; // class id of the variable-manager part
            QelVector_cl position(1, 2, 3), angles(10, 20, 30), motion(0, 0, 1), rotation(0, 1, 0);
            ar << position << angles << motion << rotation;
            ar << VVertex3f(2, 2, 2);
            ar << int(QEL_OBJECT3D_TYPE_OBJECT);
            // Version 6 ends before this point. From 7 on the flags follow, and the matrix is
            // there only if the Euler flag is set in them.
            if (version >= 7)
            {
                ar << (unsigned int)flags;
                if (flags & QEL_OBJECTFLAG_USE_EULER_ANGLES)
                {
                    QelMatrix3x3_cl m = Euler(10, 20, 30);
                    ar << m;
                }
            }
            if (withParent)
                ar << static_cast<const VTypedObject*>(nullptr);
        });
}
} // namespace

TEST_F(Object3D, ArchivesOfOlderVersionsLeaveOutTheirLaterItems)
{
    struct Case
    {
        int version;
        uint32_t stored;
        uint32_t expected;
    };
    // A stored flag 64 names yaw-pitch-roll angles that no archive holds: the matrix stands for them.
    const Case cases[] = {{6, 0, 31}, {9, 32 | 64, 32 | 31}, {9, 64, 31}, {9, 0, 31}, {10, 32, 32 | 31}};
    // Each result contains 31 whatever was stored, even in version 6, which stores no flags.
    // Beyond that, 32 is kept if it was stored and 64 never is: 32 | 64 comes back as 32 | 31.
    for (const Case& c : cases)
    {
        qtest::MessageCapture capture; // the probe read past the end warns
        QelObject3D_cl* object = K_NEW QelObject3D_cl;
        // The parent item exists from version 10 on, so it is written for the last case only.
        bool sound = ReadArchive(OldForm(c.version, c.stored, c.version >= 10), c.version,
                                 [&](VArchive& ar)
                                 {
                                     object->Serialize(ar);
                                     // Starts at 7 so that the 0 found afterwards must come from
                                     // the failed read and not from the initial value.
                                     int extra = 7;
                                     ar >> extra; // nothing is left
                                     EXPECT_EQ(extra, 0) << c.version;
                                 });
        EXPECT_FALSE(sound) << "reading past the end fails the archive, so the object took every item";
        EXPECT_EQ(object->GetObjectFlags(), c.expected) << c.version;
        EXPECT_TRUE(VectorNear(object->GetPosition(), QelVector_cl(1, 2, 3), 0.0f));
        // Read straight into the Euler angles, or taken from the stored matrix for flag 64.
        EXPECT_TRUE(VectorNear(object->GetOrientation(), QelVector_cl(10, 20, 30), 1e-3f)) << c.version;
        if (c.stored & QEL_OBJECTFLAG_USE_EULER_ANGLES)
        {
            EXPECT_TRUE(MatrixNear(object->GetRotationMatrix(), Euler(10, 20, 30))) << c.version;
        }
        EXPECT_TRUE(VectorNear(object->GetMotionDelta(), QelVector_cl(0, 0, 1), 0.0f));
        EXPECT_TRUE(VectorNear(object->GetRotationDelta(), QelVector_cl(0, 1, 0), 0.0f));
        EXPECT_EQ(object->m_vScale, VVertex3f(2, 2, 2));
        // Loading writes the members directly, so listeners and the change counter do not see it
        // as a move.
        EXPECT_EQ(object->GetChangeCounter(), 0u) << "no setters ran";
        delete object;
    }
}

TEST_F(Object3D, ARoundTripKeepsThePlacementAndTheParentButNotTheYawPitchRollAngles)
{
    QelObject3D_cl* parent = K_NEW QelObject3D_cl;
    parent->SetPosition(5, 0, 0);
    QelObject3D_cl* object = K_NEW QelObject3D_cl;
    object->SetUseEulerAngles(1);
    object->SetPosition(1, 2, 3);
    object->SetOrientation(10, 20, 30);
    // Also makes this form the source of the orientation, which has to be undone before writing.
    object->SetOrientationYPR(QelVector_cl(1, 2, 3)); // lost: the archive keeps only the Euler angles
    object->SetMotionDelta(QelVector_cl(4, 5, 6));
    object->SetRotationDelta(QelVector_cl(7, 8, 9));
    object->m_vScale = VVertex3f(3, 3, 3);
    object->SetType(QEL_OBJECT3D_TYPE_ENTITY);
    object->AttachToParent(parent);
    // With the flag gone the Euler angles (10, 20, 30) are the source again. Were it left on,
    // angles converted from the other form would be written, as the next test shows.
    object->SetObjectFlags(object->GetObjectFlags() &
                           ~uint32_t(QEL_OBJECTFLAG_USE_YPR_ANGLES | QEL_OBJECTFLAG_NEW));
    std::vector<uint8_t> bytes =
        WriteArchive([&](VArchive& ar) { ar << static_cast<VTypedObject*>(object); });

    QelObject3D_cl* read = nullptr;
    // Reading through a pointer creates the object, and with it the parent it refers to. The test
    // owns both.
    EXPECT_TRUE(ReadArchive(bytes, 11, [&](VArchive& ar) { ar >> read; }));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(VectorNear(read->GetPosition(), QelVector_cl(1, 2, 3), 0.0f));
    EXPECT_TRUE(VectorNear(read->GetOrientation(), QelVector_cl(10, 20, 30), 0.0f));
    EXPECT_TRUE(VectorNear(read->GetMotionDelta(), QelVector_cl(4, 5, 6), 0.0f));
    EXPECT_TRUE(VectorNear(read->GetRotationDelta(), QelVector_cl(7, 8, 9), 0.0f));
    EXPECT_EQ(read->m_vScale, VVertex3f(3, 3, 3));
    EXPECT_EQ(read->GetType(), QEL_OBJECT3D_TYPE_ENTITY);
    EXPECT_EQ(read->GetObjectFlags(),
              uint32_t(QEL_OBJECTFLAG_USE_EULER_ANGLES | QEL_OBJECTFLAG_FRAME_CHANGES));
    EXPECT_TRUE(MatrixNear(read->GetRotationMatrix(), Euler(10, 20, 30)));
    ASSERT_NE(read->GetParent(), nullptr);
    EXPECT_TRUE(VectorNear(read->GetParent()->GetPosition(), QelVector_cl(5, 0, 0), 0.0f));
    // World (1, 2, 3) less the parent's (5, 0, 0), as the parent is not rotated.
    EXPECT_TRUE(VectorNear(read->GetLocalPosition(), QelVector_cl(-4, 2, 3)));
    // The yaw-pitch-roll angles are not archived: read as the source, they are zero.
    read->SetObjectFlags(read->GetObjectFlags() | QEL_OBJECTFLAG_USE_YPR_ANGLES);
    EXPECT_TRUE(VectorNear(read->GetOrientationYPR(), QelVector_cl(), 0.0f));
    // Fetched before the child is deleted, since the child is the only way to reach the parent
    // that was read.
    QelObject3D_cl* readParent = read->GetParent();
    delete read;
    delete readParent;
    delete object;
    delete parent;
}

TEST_F(Object3D, AnOrientationGivenAsYawPitchRollSurvivesARoundTrip)
{
    QelObject3D_cl* object = K_NEW QelObject3D_cl;
    object->SetUseEulerAngles(1);
    object->SetOrientation(10, 20, 30);
    object->SetOrientationYPR(QelVector_cl(35, -20, 75));
    // A copy taken before writing, so it is independent of what the object does later.
    const QelMatrix3x3_cl rotation = object->GetRotationMatrix();
    // Guards the test's meaning: if both orientations gave the same matrix, an archive with the
    // stale Euler angles would pass as well.
    ASSERT_FALSE(MatrixNear(rotation, Euler(10, 20, 30)));
    std::vector<uint8_t> bytes =
        WriteArchive([&](VArchive& ar) { ar << static_cast<VTypedObject*>(object); });

    QelObject3D_cl* read = nullptr;
    EXPECT_TRUE(ReadArchive(bytes, 11, [&](VArchive& ar) { ar >> read; }));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(MatrixNear(read->GetRotationMatrix(), rotation));
    // Compared with the angles converted from the matrix, not with the (10, 20, 30) set first, and
    // with a small tolerance for that conversion.
    EXPECT_TRUE(VectorNear(read->GetOrientation(), object->GetOrientation(), 1e-3f));
    EXPECT_EQ(read->GetObjectFlags() & QEL_OBJECTFLAG_USE_YPR_ANGLES, 0u) << "written as Euler angles";
    delete read;
    delete object;
}

TEST_F(Object3D, ArchivesWithoutOrWithTooNewALoadingVersionAreFatal)
{
    // The bytes are well formed for version 11, so the loading version alone is the reason for the
    // failure.
    std::vector<uint8_t> bytes = OldForm(11, 0, true);
    for (int version : {1, 12})
    {
        // Made anew for each version, so that the count of one fatal message does not include the
        // one before.
        qtest::MessageCapture capture;
        QelObject3D_cl* object = K_NEW QelObject3D_cl;
        EXPECT_FALSE(ReadArchive(bytes, version, [&](VArchive& ar) { object->Serialize(ar); }));
        ASSERT_EQ(capture.Count(qtest::kFatal), 1) << capture.Dump();
        EXPECT_TRUE(capture.Contains(qtest::kFatal, version == 1 ? "missing loading version"
                                                                 : "archive of the version 12 with an engine "
                                                                   "which only supports archive versions up "
                                                                   "to 11"));
        EXPECT_TRUE(VectorNear(object->GetPosition(), QelVector_cl(), 0.0f)) << "nothing was read";
        // Still the flags of a new object: the version is checked before the first item is taken
        // over.
        EXPECT_EQ(object->GetObjectFlags(), uint32_t(QEL_OBJECTFLAG_NEW));
        delete object;
    }
}
