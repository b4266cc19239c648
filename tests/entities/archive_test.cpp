// The entity's archive form: a full round trip of every item and slot, renumbering on reading with
// references between entities, the form of loading version 10, and values the writer never makes.
#include "entitytest.hpp"

#include <engine/qelapianimation.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimodelinterface.hpp>

#include <tables/qelcoreworldtables.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using entitytest::EntityFixture;
using entitytest::ReadArchive;
using entitytest::VectorNear;
using entitytest::WriteArchive;

namespace
{
// Writes entities into a byte vector, reads them back and compares the result with what was set.
// Write and Read wrap the archive helpers; a typical test sets values, writes, frees the original
// and then reads, so that numbers are free again and nothing is taken from the old object. Where a
// test needs bytes the writer does not produce, it writes two archives that differ in one setting,
// finds the place with FirstDifference and patches it there. Results are checked through the
// getters and also in the engine's Object tables, which are indexed by the entity's number.
class EntityArchive : public EntityFixture
{
protected:
    static std::vector<uint8_t> Write(const std::vector<QelBaseEntity_cl*>& entities)
    {
        return WriteArchive(
            [&](VArchive& ar)
            {
                // The cast picks the archive operator for object pointers. Entities go into one
                // archive in the order given, which is the order Read returns them in.
                for (QelBaseEntity_cl* entity : entities)
                    ar << static_cast<VTypedObject*>(entity);
            });
    }

    // The count is not stored in the bytes, so the caller has to ask for as many entities as were
    // written. A failed reading is reported by EXPECT_TRUE and does not end the test, so the
    // returned pointers need a check before use.
    static std::vector<QelBaseEntity_cl*> Read(const std::vector<uint8_t>& bytes, int count, int version = 11)
    {
        std::vector<QelBaseEntity_cl*> read;
        EXPECT_TRUE(ReadArchive(bytes, version,
                                [&](VArchive& ar)
                                {
                                    for (int i = 0; i < count; ++i)
                                    {
                                        QelBaseEntity_cl* entity = nullptr;
                                        ar >> entity;
                                        read.push_back(entity);
                                    }
                                }));
        return read;
    }

    // The offset of the first byte where two archives differ.
    static size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        // If one archive is equal to the start of the other, the result is the shorter length,
        // which is not a valid index into that archive.
        return i;
    }
};
} // namespace

TEST_F(EntityArchive, ARoundTripRestoresTheFieldsAndTheSlot)
{
    // The number of light slots is global, so it is kept here and put back at the end, after the
    // lamp is gone.
    uint32_t savedLights = NumLightSlots;
    NumLightSlots = 4;
    // The lamp has number 4 and the key "Lamp". The entity asks for "lamp" below and number 4 is
    // expected after reading, so the key is found whatever its case.
    auto lamp = std::make_unique<QelLightSource_cl>(4, 0, "Lamp");

    QelBaseEntity_cl* e = Create(QelVector_cl(1, 2, 3));
    e->SetOrientation(30, 0, 0);
    e->SetEntityKey("barrel");
    e->SetScaling(QelVector_cl(2, 2, 2));
    e->SetThinkFunctionStatus(0);
    e->SetCustomFlags(0x55);
    e->SetBlockCoronas(1, QEL_TRACEACC_OBOX);
    e->SetTraceAccuracy(QEL_TRACEACC_AABOX);
    QelBoundingBox_cl traceBox(-1, -2, -3, 1, 2, 3);
    e->SetCustomTraceBBox(&traceBox);
    e->SetExclusiveShadowCastingLightByKey("lamp");
    e->SetAlwaysInForeGround(1);
    e->SetFarClipDistance(900);
    e->SetVisibleBitmask(0x0F);
    e->SetExcludeFromVisTest(1);
    e->SetAnimationLODDistance(1234);
    e->SetReceivesNoWorldShadows(0);
    e->SetPrimarySortingKey(-7);
    e->SetCollisionMeshDetail(5, 6);
    e->SetLODBias(-3);
    e->SetLightInfluenceBitMask(0xF0F0F0F0u);
    e->SetAmbientColor(VColorRef(1, 2, 3, 4));
    e->SetMaxShadowVolumeDistance(300);
    e->SetObjectNoMatrixRenormalization(1);
    e->SetUpdateOnAnimation(false);
    // Slot 1 is filled and slot 0 left empty, so the checks can tell whether the reader keeps the
    // index or packs the components together. Event slot 2 serves the same end.
    e->SkeletalAnim(1);
    e->Event(2).Set(QelVector_cl(5, 5, 5), 9);
    std::vector<uint8_t> bytes = Write({e});
    // Freeing the original gives its number back, which is why the entity read next is expected to
    // have number 1.
    e->Free();

    std::vector<QelBaseEntity_cl*> read = Read(bytes, 1);
    ASSERT_EQ(read.size(), 1u);
    QelBaseEntity_cl* r = read[0];
    ASSERT_NE(r, nullptr);
    const uint32_t n = r->GetNumber();
    EXPECT_EQ(n, 1u);
    // The position has to come back exactly, with a tolerance of 0, while the orientation is
    // compared with the helper's default tolerance.
    EXPECT_TRUE(VectorNear(r->GetPosition(), QelVector_cl(1, 2, 3), 0.0f));
    EXPECT_TRUE(VectorNear(r->GetOrientation(), QelVector_cl(30, 0, 0)));
    EXPECT_STREQ(r->GetEntityKey(), "barrel");
    EXPECT_EQ(r->GetScaling().x, 2.0f);
    EXPECT_EQ(r->GetThinkFunctionStatus(), 0) << "the status word is restored as written";
    EXPECT_EQ(r->GetCustomFlags(), 0x55);
    EXPECT_EQ(r->GetBlockCoronaAccuracy(), QEL_TRACEACC_OBOX);
    EXPECT_EQ(r->GetTraceAccuracy(), QEL_TRACEACC_AABOX);
    ASSERT_NE(r->GetCustomTraceBBox(), nullptr);
    EXPECT_EQ(r->GetCustomTraceBBox()->m_vMin.z, -3.0f);
    EXPECT_EQ(r->GetExclusiveShadowCastingLightNumber(), 4u);
    EXPECT_EQ(r->IsObjectAlwaysInForegroundEnabled(), 1);
    EXPECT_EQ(r->GetFarClipDistance(), 900);
    EXPECT_EQ(r->GetVisibleBitmask(), 0x0F);
    EXPECT_EQ(r->GetExcludeFromVisTest(), 1);
    EXPECT_EQ(r->GetAnimationLODDistance(), 1234);
    EXPECT_EQ(r->IsReceivesNoWorldShadowsEnabled(), 0);
    EXPECT_EQ(r->GetPrimarySortingKey(), -7);
    // The two detail values are read straight from the engine's tables, which shows that they were
    // stored under the new entity's number.
    EXPECT_EQ(ObjectCollisionMeshDetailA[n], 5);
    EXPECT_EQ(ObjectCollisionMeshDetailB[n], 6);
    EXPECT_EQ(r->GetLODBias(), -3);
    EXPECT_EQ(r->GetLightInfluenceBitMask(), 0xF0F0F0F0u) << "not reset by an Init";
    EXPECT_EQ(r->GetAmbientColor(), VColorRef(1, 2, 3, 4));
    EXPECT_EQ(r->GetMaxShadowVolumeDistance(), 300.0f);
    EXPECT_EQ(r->GetObjectNoMatrixRenormalization(), 1);
    EXPECT_EQ(ObjectScaleFactor[n], 2.0f);
    // A freshly read entity is marked to have its visibility worked out again; the test of the
    // empty entity expects the same.
    EXPECT_EQ(ObjectRecomputeVisibility[n], 1);
    // The reflected scale variable was not set, so the scaled flag follows it.
    EXPECT_EQ(ObjectIsScaled[n], 0);
    // Components come back as references; the entity owns them again.
    EXPECT_EQ(r->GetSkeletalAnimComponent(0), nullptr);
    ASSERT_NE(r->GetSkeletalAnimComponent(1), nullptr);
    EXPECT_EQ(r->GetSkeletalAnimComponent(1)->GetEntity(), r);
    ASSERT_NE(r->GetEventMaker(2), nullptr);
    // The owner is the entity just read, so the link was made anew and not carried over from the
    // freed one.
    EXPECT_EQ(r->GetEventMaker(2)->GetOwner(), r);
    EXPECT_EQ(r->GetEventMaker(2)->GetMode(), QelEventMaker_cl::MODE_POSITIONAL);
    EXPECT_EQ(r->GetEventMaker(0), nullptr);
    lamp.reset();
    NumLightSlots = savedLights;
}

TEST_F(EntityArchive, TheCustomFlagsTakeFourBytesBetweenTheStatusWordAndTheRemovedFlag)
{
    QelBaseEntity_cl* e = Create(QelVector_cl());
    // Four different bytes show both width and order: the value must appear as D4 C3 B2 A1, and a
    // field cut to two bytes would lose A1B2.
    e->SetCustomFlags(0xA1B2C3D4u);
    e->SetBlockCoronas(1, QEL_TRACEACC_OBOX);
    // The status word is taken after the last setter and before Free, so it is the value that goes
    // into the archive.
    const uint32_t status = e->GetStatusFlags();
    std::vector<uint8_t> bytes = Write({e});
    e->Free();

    // Status word, custom flags, removed flag (one byte, 0), corona blocking (int 1), little-endian.
    std::vector<uint8_t> expected;
    // Shifting by 0, 8, 16 and 24 puts the lowest byte first.
    for (uint32_t word : {status, 0xA1B2C3D4u})
        for (int i = 0; i < 4; ++i)
            expected.push_back(uint8_t(word >> (8 * i)));
    expected.insert(expected.end(), {0, 1, 0, 0, 0});
    // The 13 bytes (4 + 4 + 1 + 4) are looked for as one unbroken run. This proves that the items
    // are neighbours without fixing where in the archive they start.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), expected.begin(), expected.end()), bytes.end());

    std::vector<QelBaseEntity_cl*> read = Read(bytes, 1);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_NE(read[0], nullptr);
    EXPECT_EQ(uint32_t(read[0]->GetCustomFlags()), 0xA1B2C3D4u);
}

TEST_F(EntityArchive, AnEmptyEntityReadsBackWithNothingAttached)
{
    QelBaseEntity_cl* e = Create();
    std::vector<uint8_t> bytes = Write({e});
    e->Free();
    QelBaseEntity_cl* r = Read(bytes, 1)[0];
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetEntityKey(), nullptr);
    EXPECT_EQ(r->GetCustomTraceBBox(), nullptr);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(r->GetSkeletalAnimComponent(i), nullptr);
        EXPECT_EQ(r->GetMuscleAnimComponent(i), nullptr);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r->GetEventMaker(i), nullptr);
    EXPECT_EQ(r->GetExclusiveShadowCastingLightNumber(), 0u);
    EXPECT_EQ(ObjectRecomputeVisibility[r->GetNumber()], 1);
    // An entity without a model still has a model interface, so a null check on the interface does
    // not tell whether there is a model; HasModel does.
    ASSERT_NE(r->GetModelInterface(), nullptr);
    EXPECT_EQ(r->HasModel(), 0);
}

TEST_F(EntityArchive, ReadEntitiesTakeTheLowestFreeNumbersAndKeepTheirReferences)
{
    QelBaseEntity_cl* keep = Create();  // 1, stays
    QelBaseEntity_cl* owner = Create(); // 2
    QelBaseEntity_cl* child = Create(); // 3
    // The owner, the parent object and the attachment are three separate links, and each is
    // checked on its own after reading.
    child->SetOwner(owner);
    child->SetParentObject(owner);
    child->AttachToParent(owner);
    // The owner is written first, so read[0] is the owner and read[1] the child.
    std::vector<uint8_t> bytes = Write({owner, child});
    child->Free();
    owner->Free();
    // The filler makes old and new numbers differ. The owner was written as 2 and comes back as 3;
    // if the child's links were resolved by the old number, they would lead to the filler.
    QelBaseEntity_cl* filler = Create(); // takes 2
    ASSERT_EQ(filler->GetNumber(), 2u);

    std::vector<QelBaseEntity_cl*> read = Read(bytes, 2);
    ASSERT_EQ(read.size(), 2u);
    ASSERT_NE(read[0], nullptr);
    ASSERT_NE(read[1], nullptr);
    EXPECT_EQ(read[0]->GetNumber(), 3u);
    EXPECT_EQ(read[1]->GetNumber(), 4u);
    EXPECT_EQ(read[1]->GetOwner(), read[0]);
    EXPECT_EQ(read[1]->GetParentObject(), read[0]);
    EXPECT_EQ(read[1]->GetParent(), read[0]) << "the object part's parent is attached again";
    // The number must also lead back to the object, so the entry in the element manager is checked
    // as well.
    EXPECT_EQ(QelBaseEntity_cl::ElementManagerGet(3), read[0]);
    (void)keep;
}

TEST_F(EntityArchive, VersionTenCarriesTheLightMaskAsAShort)
{
    QelBaseEntity_cl* e = Create();
    // 0x8001 and 0x4001 share their low byte, so the archives first differ in the second byte of
    // the mask: 01 80 00 00 against 01 40 00 00.
    e->SetLightInfluenceBitMask(0x8001);
    std::vector<uint8_t> a = Write({e});
    e->SetLightInfluenceBitMask(0x4001);
    std::vector<uint8_t> b = Write({e});
    e->Free();
    // The mask is the one difference; its two high bytes (zero) go for the short form.
    size_t at = FirstDifference(a, b);
    // The position is proved byte by byte before anything is cut out; a change in the layout then
    // stops the test here instead of damaging some other item.
    ASSERT_LT(at, a.size());
    ASSERT_EQ(a[at - 1], 0x01);
    ASSERT_EQ(a[at], 0x80);
    ASSERT_EQ(a[at + 1], 0x00);
    ASSERT_EQ(a[at + 2], 0x00);
    // Taking out the two bytes after 0x80 leaves 01 80, the mask as a two-byte value.
    a.erase(a.begin() + long(at) + 1, a.begin() + long(at) + 3);
    QelBaseEntity_cl* r = Read(a, 1, 10)[0];
    ASSERT_NE(r, nullptr);
    // Bit 15 is set on purpose: widening with sign would give 0xFFFF8001.
    EXPECT_EQ(r->GetLightInfluenceBitMask(), 0x00008001u) << "widened without sign";
    // This item is read after the mask. If the reader took four bytes for the mask, or the wrong
    // two were removed, the value here would be shifted and wrong.
    EXPECT_EQ(r->GetMaxShadowVolumeDistance(), 64000.0f) << "the items after it line up";
}

TEST_F(EntityArchive, StoredValuesTheWriterNeverMakesAreReadAsTheFormSays)
{
    QelBaseEntity_cl* e = Create();
    // Both archives are written with the same accuracy, so the flag for corona blocking is what
    // differs, 1 against 0.
    e->SetBlockCoronas(1, QEL_TRACEACC_AABOX);
    std::vector<uint8_t> on = Write({e});
    e->SetBlockCoronas(0, QEL_TRACEACC_AABOX);
    std::vector<uint8_t> off = Write({e});
    size_t at = FirstDifference(on, off);
    ASSERT_EQ(on[at], 1);
    std::vector<uint8_t> two = on;
    // 2 is neither of the values written above; a reader that took any non-zero value as true
    // would still block coronas.
    two[at] = 2;
    QelBaseEntity_cl* r = Read(two, 1)[0];
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetBlockCoronaAccuracy(), QEL_TRACEACC_NONE) << "only a stored 1 blocks coronas";
    r->Free();
    r = Read(on, 1)[0];
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetBlockCoronaAccuracy(), QEL_TRACEACC_AABOX);
    r->Free();

    // A negative scaling component is refused on reading, while the scale factor item is kept.
    e->SetScaling(QelVector_cl(2, 1, 1));
    std::vector<uint8_t> scaled = Write({e});
    e->SetScaling(QelVector_cl(3, 1, 1));
    std::vector<uint8_t> scaled3 = Write({e});
    e->Free();
    at = FirstDifference(scaled, scaled3);
    // 2.0f and 3.0f differ first in their third byte (little-endian 00 00 00 40 and 00 00 40 40).
    ASSERT_GE(at, 2u);
    // The first differing byte is the third of the float, so the float starts two bytes earlier.
    // The memcmp below confirms this by finding 2.0f there.
    const size_t start = at - 2;
    const float twoF = 2.0f, negative = -2.0f;
    ASSERT_EQ(std::memcmp(&scaled[start], &twoF, 4), 0);
    // The value 2.0f is stored in the scaling vector and again as the scale factor. Only the first
    // is overwritten, so the two items can be told apart after reading.
    std::vector<uint8_t> bad = scaled;
    std::memcpy(&bad[start], &negative, 4);
    r = Read(bad, 1)[0];
    ASSERT_NE(r, nullptr);
    // The refused vector leaves the scaling at 1, and neither -2 nor the original 2 comes through.
    EXPECT_EQ(r->GetScaling().x, 1.0f);
    EXPECT_EQ(ObjectScaleFactor[r->GetNumber()], 2.0f) << "item 40 as stored";
}

TEST_F(EntityArchive, ArchivesWithoutALoadingVersionAreRefused)
{
    QelBaseEntity_cl* e = Create();
    std::vector<uint8_t> bytes = Write({e});
    e->Free();
    QelBaseEntity_cl* r = nullptr;
    // The bytes are the same as for a good reading; the version number 1 alone makes the reader
    // refuse them.
    EXPECT_FALSE(ReadArchive(bytes, 1, [&](VArchive& ar) { ar >> r; }));
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "missing loading version"));
    // The original was freed before, so a size other than 0 could come only from the entity that
    // was being read.
    EXPECT_EQ(QelBaseEntity_cl::ElementManagerGetSize(), 0u) << "the refused entity took no number";
    m_Capture.Clear();
}

namespace
{
// An entity whose component slot a test can point anywhere (it writes as a plain entity).
struct Poker : QelBaseEntity_cl
{
    // This sets the bare pointer and leaves the component's owner as it was, so two entities can
    // name one component.
    void SetSkeletal(int i, QelAnimation_cl* animation) { m_pSkeletalAnims[i] = animation; }
};
} // namespace

TEST_F(EntityArchive, AComponentClaimedByTwoEntitiesFailsTheReadingInsteadOfBeingShared)
{
    QelBaseEntity_cl* a = Create();
    Poker* b = K_NEW Poker;
    QelVector_cl origin;
    // This entity is made with new and not by Create, so the test has to call Init itself.
    b->Init(&origin, nullptr, nullptr);
    QelAnimation_cl& shared = a->SkeletalAnim(0);
    b->SetSkeletal(1, &shared); // only for the writing
    std::vector<uint8_t> bytes = Write({a, b});
    // The slot has to be emptied before the entities are freed: the component belongs to the first
    // entity, and with the pointer still set both would lay claim to it on their way out.
    b->SetSkeletal(1, nullptr);
    a->Free();
    b->Free();

    std::vector<QelBaseEntity_cl*> read;
    // The reading is expected to fail, so ReadArchive is called directly; the Read helper would
    // report the failure as an error.
    EXPECT_FALSE(ReadArchive(bytes, 11,
                             [&](VArchive& ar)
                             {
                                 for (int i = 0; i < 2; ++i)
                                     read.push_back(static_cast<QelBaseEntity_cl*>(
                                         ar.ReadObject(&QelBaseEntity_cl::classQelBaseEntity_cl)));
                             }));
    ASSERT_NE(read[0], nullptr);
    EXPECT_EQ(read[1], nullptr) << "the second claimant is refused";
    ASSERT_NE(read[0]->GetSkeletalAnimComponent(0), nullptr);
    EXPECT_EQ(read[0]->GetSkeletalAnimComponent(0)->GetEntity(), read[0]);
    // One number in use means that the refused entity has given its own back and only the first
    // claimant is left.
    EXPECT_EQ(QelBaseEntity_cl::ElementManagerGetUsedCount(), 1u);
    m_Capture.Clear();
}
