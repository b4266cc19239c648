// Serves hosts: groups of animated textures of the world primitives and of entities.
#include <engine/qelapitexanimgroup.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapibone.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitextureanim.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/vassert.hpp>

#include <cstdint>

namespace
{
// The module-system parent part of the owner entity, or none.
QelModuleSystemParent_cl* ParentOf(QelBaseEntity_cl* owner)
{
    return owner ? static_cast<QelModuleSystemParent_cl*>(owner) : nullptr;
}

// The primitives of one key that a group looks at.
constexpr int kMaxKeyPrimitives = 1024;
} // namespace

// ElementManagerAdd here is paired with ElementManagerRemove in the destructor. A null owner is
// accepted and gives a group without a module-system parent.
QelAnimTexGroup_cl::QelAnimTexGroup_cl(QelBaseEntity_cl* owner)
    : QelModuleSystemChild_cl(ParentOf(owner)), m_Slots(4, nullptr), m_pOwnerEntity(owner)
{
    ElementManagerAdd();
}

// A group made from a bone gets no module-system parent; the bone's entity is only remembered in
// m_pOwnerEntity.
QelAnimTexGroup_cl::QelAnimTexGroup_cl(QelBone_cl* bone)
    : QelModuleSystemChild_cl(nullptr), m_Slots(4, nullptr),
      m_pOwnerEntity(bone ? bone->GetEntity() : nullptr)
{
    VASSERT_TEXT(bone, "bone");
    VASSERT_TEXT(m_pOwnerEntity, "m_pOwnerEntity");
    ElementManagerAdd();
}

QelAnimTexGroup_cl::~QelAnimTexGroup_cl()
{
    for (unsigned int slot = 0; slot < m_Slots.GetSize(); ++slot)
        if (QelTextureAnimInstance_cl* instance = m_Slots.Get(slot))
        {
            // The slot is emptied before Release, so the table never points at an instance whose
            // last reference may just have gone.
            m_Slots[slot] = nullptr;
            instance->Release();
        }
    m_iUsedSlots = 0;
    ElementManagerRemove();
}

// Returns 1 only when the instance is new to the group, and 0 for null or a duplicate. Scanning
// for duplicates first means an instance holds one slot and one reference, which the single
// Release per slot in the destructor relies on.
int QelAnimTexGroup_cl::AddInstance(QelTextureAnimInstance_cl* instance)
{
    if (!instance)
        return 0;
    for (unsigned int slot = 0; slot < m_Slots.GetSize(); ++slot)
        if (m_Slots.Get(slot) == instance)
            return 0;
    const unsigned int slot = m_Slots.FindFreeIndex();
    instance->AddRef();
    m_Slots[slot] = instance;
    // m_iUsedSlots is the highest slot filled plus one, not a count of instances: filling slot 5
    // gives 6, and filling slot 2 afterwards leaves it at 6.
    if (int(slot) + 1 > m_iUsedSlots)
        m_iUsedSlots = int(slot) + 1;
    return 1;
}

int QelAnimTexGroup_cl::AddWorldTextureByPrimNumber(int primitive)
{
    // Primitive numbers start at 1 and include the total itself, so 0 is rejected and the last
    // number is accepted.
    if (primitive < 1 || primitive > Quelta::World.GetNumOfPrimitives())
        return 0;
    return AddInstance(Quelta::World.GetTextureAnimationFromPrimitive(primitive));
}

// The result counts instances newly added, not primitives matched: three primitives that yield the
// same instance add 1, because AddInstance refuses the second and third.
int QelAnimTexGroup_cl::AddWorldTextures(const char* key, int mask)
{
    if (!key)
        return 0;
    int primitives[kMaxKeyPrimitives];
    const int total = Quelta::Game.GetWorldPrimitives(key, nullptr, -1);
    const int count = Quelta::Game.GetWorldPrimitives(key, primitives, kMaxKeyPrimitives);
    int added = 0;
    // With mask 5 (binary 101), positions 0 and 2 are taken, 1 and 3 to 32 are skipped, and from
    // 33 on everything is taken. A mask of -1 takes every position.
    for (int i = 0; i < count; ++i)
    {
        // Bit i of the mask (sign-extending past bit 31) chooses position i; later ones always count.
        if (mask != -1 && i <= 32 && ((int64_t(mask) >> i) & 1) == 0)
            continue;
        added += AddWorldTextureByPrimNumber(primitives[i]);
    }
    if (total > count)
        Quelta::Error.Warning(
            "QelAnimTexGroup_cl::AddWorldTextures: %d primitives with key '%s'; the first %d "
            "are looked at",
            total, key, count);
    // Nothing added covers several cases: no primitive has the key, the mask skipped them all, or
    // the group already held their instances.
    if (added == 0)
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_PRIMITIVE_ANIMTEXTURE_NOT_FOUND, key);
    return added;
}

int QelAnimTexGroup_cl::AddEntityTextures(const char* name, int mask)
{
    (void)mask;
    VASSERT_TEXT(m_pOwnerEntity, "m_pOwnerEntity");
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_BONE_ANIMTEXTURE_NOT_FOUND, name ? name : "");
    return 0;
}

// Shared walk behind the setters: an index of 0 or more addresses that one slot, a negative one
// visits every filled slot. Empty slots are passed over silently.
template <class Fn>
void QelAnimTexGroup_cl::ForSlots(int index, Fn fn)
{
    if (index >= 0)
    {
        if (QelTextureAnimInstance_cl* instance = m_Slots.Get(unsigned(index)))
            fn(*instance);
        return;
    }
    for (unsigned int slot = 0; slot < m_Slots.GetSize(); ++slot)
        if (QelTextureAnimInstance_cl* instance = m_Slots.Get(slot))
            fn(*instance);
}

void QelAnimTexGroup_cl::Trigger(int index)
{
    ForSlots(index, [](QelTextureAnimInstance_cl& instance) { instance.SetTriggerStatus(1); });
}

void QelAnimTexGroup_cl::SetPhase(float phase, int index)
{
    ForSlots(index, [phase](QelTextureAnimInstance_cl& instance) { instance.SetAnimPhase(phase); });
}

void QelAnimTexGroup_cl::IncPhase(float time, int index)
{
    ForSlots(index, [time](QelTextureAnimInstance_cl& instance) { instance.IncAnimPhase(time); });
}

void QelAnimTexGroup_cl::Reset()
{
    ForSlots(-1, [](QelTextureAnimInstance_cl& instance) { instance.Reset(); });
}

// A negative index reads slot 0 here, whereas the setters take it to mean all slots. An empty slot
// gives 0, which looks the same as a real phase of 0.
float QelAnimTexGroup_cl::GetPhase(int index) const
{
    const QelTextureAnimInstance_cl* instance = m_Slots.Get(index < 0 ? 0u : unsigned(index));
    return instance ? instance->GetCurrentPhase() : 0.0f;
}

int QelAnimTexGroup_cl::GetNumOfPhases(int index) const
{
    const QelTextureAnimInstance_cl* instance = m_Slots.Get(index < 0 ? 0u : unsigned(index));
    return instance ? instance->GetNumberOfFrames() : 0;
}
