// Serves saving and loading of scenes: the entity's archive form.
// The entity's archive form: after the 3D-object part, its references, fields and the values of
// its core slot. Reading gives the entity a new number (the lowest free one), so references between
// objects go through the archive's object references, never through numbers.
#include <engine/qelapianimation.hpp>
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodel.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <kesto/varchive.hpp>

namespace
{
// Items 6 to 12: seven reserved floats.
constexpr int kReservedFloats = 7;

// Upcasts a component or entity pointer, so that each reference is written through the same
// operator<< for objects. A null pointer stays null and is written as an empty reference.
const VTypedObject* Ref(const VTypedObject* object)
{
    return object;
}
} // namespace

// Compares addresses over the three slot arrays. A null argument would match an empty slot, so a
// caller has to rule out null first, as ReadComponent does.
bool QelBaseEntity_cl::HoldsComponent(const VTypedObject* component) const
{
    for (const QelAnimation_cl* animation : m_pSkeletalAnims)
        if (animation == component)
            return true;
    for (const QelAnimation_cl* animation : m_pMuscleAnims)
        if (animation == component)
            return true;
    for (const QelEventMaker_cl* maker : m_pEventMakers)
        if (maker == component)
            return true;
    return false;
}

// Reads one reference for a component slot and returns it only if it is null, or if entityOf names
// this entity and no slot holds it yet. The caller stores the result before the next read, which
// is how duplicates are found: if slots 0 and 1 refer to the same animation, slot 0 takes it and
// slot 1 gets null with the archive failed.
template <class T>
T* QelBaseEntity_cl::ReadComponent(VArchive& archive, QelBaseEntity_cl* (T::*entityOf)() const)
{
    // Taken before the read, because growth of this count is what later tells a newly made
    // component from a reference to an object the archive already knew.
    const uint32_t objectsBefore = archive.GetObjectCount();
    T* component = nullptr;
    archive >> component;
    if (!component || ((component->*entityOf)() == this && !HoldsComponent(component)))
        return component;
    // A component of another entity, or one this entity already holds: the archive is damaged and
    // fails, so it resolves no further reference. A component made by this very read has no other
    // holder and would be lost, so it goes now; one referred to again belongs to its holder, or is
    // still being read and goes with the failed read.
    archive.SetFailed("an entity component that belongs to another entity");
    if (archive.GetObjectCount() > objectsBefore)
        delete component;
    return nullptr;
}

// Saving and loading are two separate sequences that must agree item by item in order and type. A
// change to one needs the same change in the other, and a version check for archives already
// written.
void QelBaseEntity_cl::Serialize(VArchive& archive)
{
    // Set before the base part is read and cleared in the last step only, so each early return or
    // failed read leaves it at 1.
    if (archive.IsLoading())
        m_bBeingRead = 1;
    QelObject3D_cl::Serialize(archive);
    if (archive.IsSaving())
    {
        uint32_t n = Slot();
        // The owner has to come this early because loading passes it to InitCoreStatus before any
        // core table can be filled.
        archive << Ref(m_spModelInterface.Get()) << Ref(m_pOwner);
        archive << m_vScaling;
        archive << static_cast<const char*>(m_pszEntityKey);
        archive << Ref(m_pParentObject);
        for (int i = 0; i < kReservedFloats; ++i)
            archive << 0.0f;
        // The casts fix the type each value has in the archive; the locals on the loading side are
        // declared with the same types.
        archive << int(m_iStatusFlags) << (unsigned int)(m_iCustomFlags) << bool(m_bRemoved != 0)
                << int(m_bBlockCoronas ? 1 : 0) << int(m_eCoronaTraceAccuracy) << int(m_eTraceAccuracy);
        // Empty slots are written too and no count is stored, so the sizes of these three arrays
        // are part of the format.
        for (QelAnimation_cl* animation : m_pSkeletalAnims)
            archive << Ref(animation);
        for (QelAnimation_cl* animation : m_pMuscleAnims)
            archive << Ref(animation);
        for (QelEventMaker_cl* maker : m_pEventMakers)
            archive << Ref(maker);
        archive << int(m_pCustomTraceBox ? 1 : 0);
        if (m_pCustomTraceBox)
            archive << *m_pCustomTraceBox;
        // The light is stored by key, as its number may differ after loading. The key stays empty
        // when the entry is 0 or the table has no light there.
        VString lightKey;
        if (unsigned int light = ObjectExclusiveShadowLight[n])
            if (QelLightSource_cl* source = QelLightSource_cl::ElementTableAt(light))
                lightKey = source->GetKey();
        archive << lightKey;
        // ObjectCacheState is written twice, and loading reads it twice to stay in step. Detail B
        // comes before detail A, with the LOD bias between them.
        archive << char(ObjectAlwaysInForeground[n]) << int(ObjectFarClipDistance[n])
                << int(ObjectVisibleBitmask[n]) << char(ObjectExcludeFromVisTest[n])
                << (unsigned short)(ObjectAnimationLODDistance[n]) << char(ObjectReceivesNoWorldShadows[n])
                << (signed char)(ObjectPrimarySortingKey[n]) << ObjectScaleFactor[n]
                << char(ObjectCacheability[n]) << char(ObjectCollisionMeshDetailB[n])
                << (signed char)(ObjectLODBias[n]) << char(ObjectCollisionMeshDetailA[n])
                << char(ObjectCacheState[n]) << char(ObjectCacheState[n]) << char(ObjectCacheInvalid[n])
                << (unsigned int)(ObjectLightInfluenceBitMask[n]);
        archive << ObjectModelInstance[n];
        archive << (unsigned int)(m_iUpdateOnAnimation) << (unsigned int)(m_iReserved);
        return;
    }

    if (archive.HasFailed())
        return;
    QelModelInterface_cl* model = nullptr;
    archive >> model;
    m_spModelInterface = model;
    QelBaseEntity_cl* owner = nullptr;
    archive >> owner;
    m_pOwner = owner;

    // InitCoreStatus has to run before Slot() is used, since all the Object tables below are
    // indexed by the number checked here.
    QelVector_cl position = GetPosition();
    QelVector_cl orientation = m_vEulerAngles;
    InitCoreStatus(&position, &orientation, owner);
    if (!IsListed())
    {
        // No number: the archive deletes the entity.
        archive.SetFailed("the entity could not be numbered");
        return;
    }
    uint32_t n = Slot();

    VVertex3f scaling;
    archive >> scaling;
    SetScaling(QelVector_cl(scaling.x, scaling.y, scaling.z));
    // The archive hands over an allocated string that this function must release once the key is
    // set.
    char* key = nullptr;
    archive >> key;
    SetEntityKey(key);
    KGLFree(key);
    QelBaseEntity_cl* parentObject = nullptr;
    archive >> parentObject;
    m_pParentObject = parentObject;
    for (int i = 0; i < kReservedFloats; ++i)
    {
        // Read only to move past the item; the value is dropped.
        float reserved = 0.0f;
        archive >> reserved;
    }

    int status = 0, blockCoronas = 0, coronaAccuracy = 0, traceAccuracy = 0;
    unsigned int customFlags = 0; // 32 bits
    bool removed = false;
    archive >> status >> customFlags >> removed >> blockCoronas >> coronaAccuracy >> traceAccuracy;
    SetStatusFlags(uint32_t(status));
    m_iCustomFlags = uint32_t(customFlags);
    // The removed state is restored through MarkRemoved, starting from a cleared flag, instead of
    // copying the bit.
    m_bRemoved = 0;
    if (removed)
        MarkRemoved();
    // Only the value 1 switches this on; a 2, for instance, gives 0.
    m_bBlockCoronas = blockCoronas == 1 ? 1 : 0;
    m_eCoronaTraceAccuracy = QelTraceAccuracy_e(coronaAccuracy);
    m_eTraceAccuracy = QelTraceAccuracy_e(traceAccuracy);
    // The loop variable is a reference, so each result is in its slot before ReadComponent checks
    // the next one.
    for (QelAnimation_cl*& animation : m_pSkeletalAnims)
        animation = ReadComponent(archive, &QelAnimation_cl::GetEntity);
    for (QelAnimation_cl*& animation : m_pMuscleAnims)
        animation = ReadComponent(archive, &QelAnimation_cl::GetEntity);
    for (QelEventMaker_cl*& maker : m_pEventMakers)
        maker = ReadComponent(archive, &QelEventMaker_cl::GetOwner);

    int hasBox = 0;
    archive >> hasBox;
    // A box follows in the archive only after a 1, matching what saving writes.
    if (hasBox == 1)
    {
        QelBoundingBox_cl box;
        archive >> box;
        SetCustomTraceBBox(&box);
    }

    VString lightKey;
    archive >> lightKey;
    // With an empty key, or when the search finds no light, the table entry is left as it was.
    if (!lightKey.IsEmpty())
        if (QelLightSource_cl* light = Quelta::Game.SearchLightSource(lightKey.AsChar(), nullptr))
            ObjectExclusiveShadowLight[n] = uint16_t(light->GetNumber());

    // Plain char carries the byte entries: 200 may become -56 on the way, and the uint8_t casts
    // below turn it back into 200. The sorting key and LOD bias are signed and need no such cast.
    char alwaysInForeground = 0, excludeFromVisTest = 0, receivesNoWorldShadows = 0, cacheability = 0;
    char detailB = 0, detailA = 0, cacheState = 0, cacheInvalid = 0;
    signed char sortingKey = 0, lodBias = 0;
    int farClip = 0, visibleBitmask = 0;
    unsigned short animationLOD = 0;
    float scaleFactor = 0.0f;
    archive >> alwaysInForeground >> farClip >> visibleBitmask >> excludeFromVisTest >> animationLOD >>
        receivesNoWorldShadows >> sortingKey >> scaleFactor >> cacheability >> detailB >> lodBias >>
        detailA >> cacheState >> cacheState >> cacheInvalid;
    unsigned int lightMask = 0;
    // Archives before version 11 hold a 16-bit mask, which is zero-extended: 0xFFFF becomes
    // 0x0000FFFF, leaving the upper 16 bits clear.
    if (archive.GetLoadingVersion() >= 11)
    {
        archive >> lightMask;
    }
    else
    {
        unsigned short shortMask = 0;
        archive >> shortMask;
        lightMask = shortMask;
    }
    ObjectAlwaysInForeground[n] = uint8_t(alwaysInForeground);
    ObjectFarClipDistance[n] = farClip;
    ObjectVisibleBitmask[n] = uint32_t(visibleBitmask);
    ObjectExcludeFromVisTest[n] = uint8_t(excludeFromVisTest);
    ObjectAnimationLODDistance[n] = animationLOD;
    ObjectReceivesNoWorldShadows[n] = uint8_t(receivesNoWorldShadows);
    ObjectPrimarySortingKey[n] = sortingKey;
    ObjectScaleFactor[n] = scaleFactor;
    ObjectCacheability[n] = uint8_t(cacheability);
    ObjectCollisionMeshDetailB[n] = uint8_t(detailB);
    ObjectLODBias[n] = lodBias;
    ObjectCollisionMeshDetailA[n] = uint8_t(detailA);
    ObjectCacheState[n] = uint8_t(cacheState);
    ObjectCacheInvalid[n] = uint8_t(cacheInvalid);
    ObjectLightInfluenceBitMask[n] = lightMask;
    archive >> ObjectModelInstance[n];
    unsigned int updateOnAnimation = 0, reserved = 0;
    archive >> updateOnAnimation >> reserved;
    m_iUpdateOnAnimation = updateOnAnimation;
    m_iReserved = int32_t(reserved);

    ObjectRecomputeVisibility[n] = 1;
    // Derived from the scale instead of being stored: (1, 1, 1) gives 0, (1, 2, 1) gives 1.
    ObjectIsScaled[n] = (m_vScale.x != 1.0f || m_vScale.y != 1.0f || m_vScale.z != 1.0f) ? 1 : 0;
    RegisterModelShaders();
    if (!archive.HasFailed())
        m_bBeingRead = 0;
}
