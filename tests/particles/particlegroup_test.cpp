// The particle group's own state: a new group, its render-state flags, its visibility box and sorting
// centre, its texture by name, its links to the parent entity and its removal.
#include "particlestest.hpp"

#include <materials/qelcoretexturemanager.hpp>

#include <cstring>
#include <functional>
#include <vector>

namespace
{
using ptest::ParticleTest;

TEST_F(ParticleTest, ANewGroupIsVisibleEmptyAndAdditiveAndItsParticlesComeWithAllocation)
{
    // The counted pointer holds the group for the whole test, so Init and both allocations work on
    // one object whose state carries over from step to step.
    RefCountedPtr<QelParticleGroup_cl> group = K_NEW QelParticleGroup_cl();
    EXPECT_TRUE(group->IsListed());
    EXPECT_TRUE(group->IsVisible()) << "no visibility object";
    EXPECT_EQ(group->GetParticleCount(), 0);
    EXPECT_EQ(group->GetParticles(), nullptr);
    EXPECT_EQ(group->GetRenderState().GetKey(), 0x00030003u) << "additive, both faces, no depth writes";
    EXPECT_EQ(group->GetParticleStride(), 64);
    EXPECT_EQ(group->GetFrameColumns(), 1);
    EXPECT_EQ(group->GetFrameRows(), 1);
    EXPECT_EQ(group->GetVisibleBitmask(), 0xFFFFFFFFu);
    EXPECT_EQ(QelParticleGroup_cl::GetSortParticleGroups(), 0);

    // Without a box the arguments stay as they are and the sorting centre is the position.
    float box[6] = {1, 2, 3, 4, 5, 6};
    // The six floats go in by reference and the result tells whether they were written. Preset to
    // 1 to 6, they would show a stray write even when the result is 0.
    EXPECT_EQ(group->GetBoundingBox(box[0], box[1], box[2], box[3], box[4], box[5]), 0);
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    group->SetPosition(QelVector_cl(7, 8, 9));
    EXPECT_EQ(group->GetSortingCenterPos(), QelVector_cl(7, 8, 9));
    group->SetBoundingBox(QelBoundingBox_cl(0, 0, 0, 10, 20, 40));
    // With a box the sorting centre is its middle, (0+10)/2, (0+20)/2, (0+40)/2, and no longer the
    // position (7, 8, 9) set above.
    EXPECT_EQ(group->GetSortingCenterPos(), QelVector_cl(5, 10, 20));
    ASSERT_EQ(group->GetBoundingBox(box[0], box[1], box[2], box[3], box[4], box[5]), 1);
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{0, 0, 0, 10, 20, 40}));

    // Init drops the visibility object; a count of 0 leaves no array, a later one makes elements of
    // 64 bytes (every byte of them written, which the sanitizer checks).
    group->Init(nullptr, QelParticleGroup_cl::KIND_TYPE_ID, 0);
    EXPECT_EQ(group->GetVisibilityObject(), nullptr);
    // The box went with the visibility object, so the centre falls back to the position, which
    // Init leaves alone.
    EXPECT_EQ(group->GetSortingCenterPos(), QelVector_cl(7, 8, 9));
    EXPECT_EQ(group->GetParticles(), nullptr);
    group->AllocateParticles(8);
    ASSERT_EQ(group->GetParticleCount(), 8);
    ASSERT_NE(group->GetParticles(), nullptr);
    std::memset(group->GetParticles(), 0, 8 * 64);
    // A larger element puts the particle at its offset.
    group->SetParticleStride(96, 16);
    group->AllocateParticles(3);
    // Element 2 starts at 2 * 96 = 192 and its particle 16 bytes further, at 208. GetParticles
    // still gives the start of the array without the offset, which is why the memset below may
    // cover 3 * 96 bytes from there.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(group->GetParticle(2)) -
                  reinterpret_cast<uint8_t*>(group->GetParticles()),
              2 * 96 + 16);
    std::memset(group->GetParticles(), 0, 3 * 96);

    QelParticleGroup_cl::SetSortParticleGroups(2);
    EXPECT_EQ(QelParticleGroup_cl::GetSortParticleGroups(), 0) << "on only for 1";
    QelParticleGroup_cl::SetSortParticleGroups(1);
    EXPECT_EQ(QelParticleGroup_cl::GetSortParticleGroups(), 1);
    // The switch is static and shared by all groups, so it goes back to 0, the value the check
    // near the top of this test expects.
    QelParticleGroup_cl::SetSortParticleGroups(0);
}

TEST_F(ParticleTest, TheTransparencyTypeSetsTheOpaqueFlagsAndAHiddenGroupIsNeverVisible)
{
    // This group lives on the stack, so no counted pointer may take it: the last release would try
    // to delete it.
    QelParticleGroup_cl group;
    struct Case
    {
        int type;
        // 0x3B is 0x03 plus the bits 0x38. The order of the cases switches between the two values,
        // so a type must clear the bits of the one before it as well as set its own.
        unsigned int flags;
    } const cases[] = {{4, 0x3B}, {2, 0x03}, {0, 0x3B}, {3, 0x03}, {5, 0x03}};
    for (const Case& c : cases)
    {
        group.SetTransparencyType(c.type);
        EXPECT_EQ(group.GetTransparencyType(), c.type);
        EXPECT_EQ(group.GetRenderState().GetFlags(), c.flags) << "type " << c.type;
    }
    group.SetAlwaysInForeground(true);
    // Only the foreground bit is looked at here; the whole value is compared after Show.
    EXPECT_EQ(group.GetRenderState().GetFlags() & 0x4u, 0x4u);
    group.Hide();
    EXPECT_TRUE(group.IsHidden());
    EXPECT_FALSE(group.IsVisible()) << "hidden wins over always in foreground";
    group.Show();
    EXPECT_TRUE(group.IsVisible());
    // 0x03 from type 5, the last case, plus the foreground bit 0x04: hiding and showing leave the
    // render flags as they were.
    EXPECT_EQ(group.GetRenderState().GetFlags(), 0x07u);
}

TEST_F(ParticleTest, TheTextureLoadsByNameWithTheColourKeyOfTransparencyFourAndNoNameKeepsIt)
{
    QelParticleGroup_cl group;
    group.SetTexture("QelParticle_Smoke");
    VTextureObject* smoke = group.GetTextureObject();
    ASSERT_NE(smoke, nullptr);
    EXPECT_STREQ(smoke->GetPathName(), "QelParticle_Smoke");
    EXPECT_FALSE(smoke->GetLoadFlags() & TEXFLAG_COLORKEY);
    group.SetTexture(nullptr);
    group.SetTexture("");
    // Comparing pointers shows that neither a null nor an empty name replaced the texture object.
    EXPECT_EQ(group.GetTextureObject(), smoke);
    // The type has to be set before SetTexture, because the colour key is a load flag and the load
    // of the next texture must already see it.
    group.SetTransparencyType(4);
    group.SetTexture("QelParticle_Fire");
    ASSERT_NE(group.GetTextureObject(), nullptr);
    EXPECT_STREQ(group.GetTextureObject()->GetPathName(), "QelParticle_Fire");
    EXPECT_TRUE(group.GetTextureObject()->GetLoadFlags() & TEXFLAG_COLORKEY);
    EXPECT_EQ(group.GetTextureAnimInstance(), nullptr) << "a still texture";
    EXPECT_EQ(group.SetEffect("no such effect", nullptr, nullptr), nullptr);
    EXPECT_EQ(group.GetEffect(), nullptr);
}

TEST_F(ParticleTest, AGroupHeldByTheHostOutlivesItsParentAndOneNobodyHoldsGoesWithIt)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    ASSERT_NE(entity, nullptr);
    // The test owns a reference to this group but only a raw pointer to the loose one; that is the
    // whole difference between the two.
    RefCountedPtr<QelParticleGroup_cl> held = K_NEW QelParticleGroup_cl();
    held->Init(entity, QelParticleGroup_cl::KIND_TYPE_ID, 4);
    QelParticleGroup_cl* loose = K_NEW QelParticleGroup_cl();
    loose->Init(entity, QelParticleGroup_cl::KIND_TYPE_ID, 4);
    EXPECT_EQ(held->GetParentEntity(), entity);
    EXPECT_EQ(held->ModSysGetParent(), static_cast<QelModuleSystemParent_cl*>(entity));
    // Counted with both groups alive, so a drop of exactly one after the frame means that only the
    // loose group was deleted.
    const unsigned int listed = QelParticleGroup_cl::ElementManagerGetUsedCount();

    // After the next Run both entity and loose point to freed objects, so the checks below go
    // through held and the static count alone.
    entity->Remove();
    ASSERT_TRUE(m_spApp->Run()); // frees the entity
    EXPECT_EQ(QelParticleGroup_cl::ElementManagerGetUsedCount(), listed - 1) << "the loose group went";
    EXPECT_TRUE(held->IsListed());
    EXPECT_EQ(held->GetParentEntity(), nullptr) << "the held group forgot its parent";
    EXPECT_EQ(held->ModSysGetParent(), nullptr);
}

TEST_F(ParticleTest, RemoveUnlistsAHeldGroupWhoseLastReleaseDeletesIt)
{
    QelBaseEntity_cl* entity = Entity(QelVector_cl(0, 0, 0));
    ASSERT_NE(entity, nullptr);
    // Taken before the group exists. The count returning to this value while held still points to
    // the group shows that being listed and being alive are separate.
    const unsigned int listed = QelParticleGroup_cl::ElementManagerGetUsedCount();
    RefCountedPtr<QelParticleGroup_cl> held = K_NEW QelParticleGroup_cl();
    held->Init(entity, QelParticleGroup_cl::KIND_TYPE_ID, 4);
    held->Remove();
    // The holder's group is still there (the sanitizer would report any use of freed memory).
    EXPECT_FALSE(held->IsListed());
    EXPECT_EQ(held->GetParentEntity(), nullptr);
    EXPECT_EQ(held->GetParticleCount(), 4);
    for (unsigned int i = 0; i < entity->ModSysGetChildListSize(); ++i)
        EXPECT_NE(entity->ModSysGetChild(i), held.Get()) << "no longer the entity's child";
    EXPECT_EQ(QelParticleGroup_cl::ElementManagerGetUsedCount(), listed);
    // Drops the last reference and so deletes the group, before the second half counts again.
    held = nullptr;

    // Nobody holds this one: Remove deletes it.
    QelParticleGroup_cl* loose = K_NEW QelParticleGroup_cl();
    loose->Init(entity, QelParticleGroup_cl::KIND_TYPE_ID, 4);
    EXPECT_EQ(QelParticleGroup_cl::ElementManagerGetUsedCount(), listed + 1);
    loose->Remove();
    // The pointer is dead after Remove, so the deletion is checked by the count and by the
    // entity's child list.
    EXPECT_EQ(QelParticleGroup_cl::ElementManagerGetUsedCount(), listed);
    EXPECT_EQ(entity->ModSysGetChild(0), nullptr);
}

// A child that counts its handle notifications and runs an action in them.
class CountingChild : public QelModuleSystemChild_cl
{
public:
    // The base constructor links the child to the parent, so creating one inside an action changes
    // the list being walked.
    explicit CountingChild(QelModuleSystemParent_cl* parent) : QelModuleSystemChild_cl(parent) {}
    void ModSysNotifyFunctionHandle() override
    {
        // Counted before the action runs, so a child that disconnects itself there still records
        // the call.
        ++m_iHandled;
        // Calling an empty std::function throws, and most children here have no action.
        if (m_Action)
            m_Action();
    }
    int m_iHandled = 0;
    std::function<void()> m_Action;
};

TEST_F(ParticleTest, TheParentsWalkToleratesChildrenRemovedAndAddedDuringIt)
{
    QelModuleSystemParent_cl parent;
    // These references keep the children alive when they leave the parent's list, so their
    // counters can still be read and a running action does not lose its own object.
    std::vector<RefCountedPtr<CountingChild>> children;
    for (int i = 0; i < 4; ++i)
        children.emplace_back(K_NEW CountingChild(&parent));
    std::vector<RefCountedPtr<CountingChild>> added;
    // The first removes the third and adds forty children, which grows the list under the walk; the
    // second leaves by itself.
    children[0]->m_Action = [&]
    {
        // The action runs again in the second walk; without this return it would add forty more
        // children and upset the sum of 40 below.
        if (!added.empty())
            return;
        parent.ModSysRemoveChild(children[2], 0);
        for (int i = 0; i < 40; ++i)
            added.emplace_back(K_NEW CountingChild(&parent));
    };
    children[1]->m_Action = [&] { children[1]->ModSysDisConnect(); };
    parent.ModSysNotifyFunctionHandle();
    EXPECT_EQ(children[0]->m_iHandled, 1);
    EXPECT_EQ(children[1]->m_iHandled, 1);
    EXPECT_EQ(children[2]->m_iHandled, 0) << "removed before its turn";
    EXPECT_EQ(children[3]->m_iHandled, 1);
    // Whether a child added during the walk is reached in that same walk is left open; it just
    // must not be notified twice.
    for (const RefCountedPtr<CountingChild>& child : added)
        EXPECT_LE(child->m_iHandled, 1);
    // The sum after the first walk is the baseline, so the later difference is 40 whether that
    // walk reached none of the new children (0 to 40) or all of them (40 to 80).
    const int addedBefore = [&]
    {
        int sum = 0;
        for (const RefCountedPtr<CountingChild>& child : added)
            sum += child->m_iHandled;
        return sum;
    }();
    parent.ModSysNotifyFunctionHandle();
    EXPECT_EQ(children[0]->m_iHandled, 2);
    EXPECT_EQ(children[1]->m_iHandled, 1) << "it left";
    EXPECT_EQ(children[3]->m_iHandled, 2);
    int addedAfter = 0;
    for (const RefCountedPtr<CountingChild>& child : added)
        addedAfter += child->m_iHandled;
    EXPECT_EQ(addedAfter - addedBefore, 40) << "every added child once in the next walk";
    // The second child has already disconnected itself, so ModSysDisConnect must accept a repeated
    // call. Unlinking comes before the locals are destroyed, while the parent still exists.
    for (const RefCountedPtr<CountingChild>& child : children)
        child->ModSysDisConnect();
    for (const RefCountedPtr<CountingChild>& child : added)
        child->ModSysDisConnect();
}
} // namespace
