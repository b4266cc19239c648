// QelAnimTexGroup_cl: animated textures that a host triggers, resets and phases together, such as
// the instances of the world primitives with one key. A group is a module-system child of its owner
// entity and is listed in its element table from construction to destruction; it holds a reference
// on each of its instances.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapimodulesystem.hpp>

#include <kesto/dynarray.hpp>

class QelAnimTexGroup_cl;
class QelBaseEntity_cl;
class QelBone_cl;
class QelTextureAnimInstance_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelAnimTexGroup_cl*> QelElementManager_cl<QelAnimTexGroup_cl*>::elementTable;

class QelAnimTexGroup_cl : public QelModuleSystemChild_cl, public QelElementManager_cl<QelAnimTexGroup_cl*>
{
public:
    // A group of the entity (none: no module-system parent).
    explicit QelAnimTexGroup_cl(QelBaseEntity_cl* owner);
    // A group of the bone's entity, without a module-system parent.
    explicit QelAnimTexGroup_cl(QelBone_cl* bone);
    // Releases every instance.
    ~QelAnimTexGroup_cl() override;

    // Adds the instance that world primitive carries; 1 when it was added (not null, not in the
    // group yet).
    int AddWorldTextureByPrimNumber(int primitive);
    // Adds the instances of the world primitives with that key: all of them for mask -1, else
    // position i of the list (from 0) only when bit i of the mask is set (positions above 32 are
    // always added). At most 1024 primitives count. When none was added, the key goes to the load
    // report (group 7). The number added.
    int AddWorldTextures(const char* key, int mask);
    // Entity textures are not added: the name goes to the load report (group 8). 0.
    int AddEntityTextures(const char* name, int mask);
    // For every instance, or only slot `index` when it is 0 or more: trigger status 1, a phase, a
    // step of `time` seconds; Reset resets every instance.
    void Trigger(int index = -1);
    void SetPhase(float phase, int index = -1);
    void IncPhase(float time, int index = -1);
    void Reset();
    // Slot `index` (0 for a negative index): its phase and frame count, 0 for an empty slot.
    float GetPhase(int index) const;
    int GetNumOfPhases(int index) const;
    int GetNumOfTextures() const { return m_iUsedSlots; }

    void SetUserData(void* data) { m_pUserData = data; }
    void* GetUserData() const { return m_pUserData; }

private:
    // Adds one instance (null or one already in the group: 0); it takes the first empty slot.
    int AddInstance(QelTextureAnimInstance_cl* instance);
    template <class Fn>
    void ForSlots(int index, Fn fn);

    int m_iUsedSlots = 0;
    DynArray_cl<QelTextureAnimInstance_cl*> m_Slots;
    QelBaseEntity_cl* m_pOwnerEntity = nullptr;
    void* m_pUserData = nullptr;
};
