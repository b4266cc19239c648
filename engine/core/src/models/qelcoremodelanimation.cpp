// Serves the frame's pre-think pass and model drawing: the accessors of the animation status record
// and the locks that keep its animation sets loaded.
#include <engine/qelapiskeletalanimationset.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>

#include <kesto/vassert.hpp>

// Reads the animation status record, which has four components with four blended skeletal
// animations each, and eight muscle animations. The keyframe accessors check their indices, then
// hand the stored frame number to the animation's GetFrame; a bad index or empty entry gives null.
// LockAnimations and UnlockAnimations walk the blended entries and must be paired on an unchanged
// record, so that each lock is released on the set that received it.
CoreAnimSequence* SkeletalAnimComponent_t::GetSkeletalAnim(int entry) const
{
    const bool valid = entry >= 0 && entry < m_iNumBlendedAnims && entry < 4;
    VASSERT_TEXT(valid, "blendNr>=0 && blendNr<numblendedanims");
    return valid ? pSkelAnim[entry] : nullptr;
}

// Checks the entry against the four slots and not against the blend count, so a filled slot beyond
// that count is still served.
CoreAnimFrame* SkeletalAnimComponent_t::GetKeyframe(int entry) const
{
    const bool valid = entry >= 0 && entry < 4 && pSkelAnim[entry];
    VASSERT_TEXT(valid, "blendNr>=0 && blendNr<4 && pSkelAnim[blendNr]");
    return valid ? pSkelAnim[entry]->GetFrame(m_iKeyframes[entry]) : nullptr;
}

CoreAnimFrame* SkeletalAnimComponent_t::GetFirstKeyframe(int entry) const
{
    const bool valid = entry >= 0 && entry < 4 && pSkelAnim[entry];
    VASSERT_TEXT(valid, "blendNr>=0 && blendNr<4 && pSkelAnim[blendNr]");
    return valid ? pSkelAnim[entry]->GetFrame(0) : nullptr;
}

CoreAnimFrame* ObjectAnimationStatus_t::GetSkeletalKeyframe(int comp, int entry) const
{
    const bool valid = comp >= 0 && comp < 4;
    VASSERT_TEXT(valid, "iComp>=0 && iComp<4");
    return valid ? components[comp].GetKeyframe(entry) : nullptr;
}

CoreAnimFrame* ObjectAnimationStatus_t::GetFirstKeyframe(int comp, int entry) const
{
    const bool valid = comp >= 0 && comp < 4;
    VASSERT_TEXT(valid, "iComp>=0 && iComp<4");
    if (!valid)
        return nullptr;
    const bool entryValid = entry >= 0 && entry < 4 && components[comp].pSkelAnim[entry];
    VASSERT_TEXT(entryValid, "blendNr>=0 && blendNr<4 && components[iComp].pSkelAnim[blendNr]");
    return entryValid ? components[comp].pSkelAnim[entry]->GetFrame(0) : nullptr;
}

MuscleFrame* ObjectAnimationStatus_t::GetMuscleKeyframe(int i) const
{
    const bool valid = i >= 0 && i < 8 && pMuscleAnim[i];
    VASSERT_TEXT(valid, "iComp>=0 && iComp<8 && pMuscleAnim[iComp]");
    return valid ? pMuscleAnim[i]->GetFrame(m_iMuscleKeyframes[i]) : nullptr;
}

// Locks are added per entry, so a set used by three entries gets three locks. Entries without an
// animation or an owner are passed over.
void ObjectAnimationStatus_t::LockAnimations() const
{
    for (int c = 0; c < m_iNumComponents && c < 4; ++c)
        for (int e = 0; e < components[c].m_iNumBlendedAnims && e < 4; ++e)
            if (const CoreAnimSequence* anim = components[c].pSkelAnim[e]; anim && anim->GetOwner())
                anim->GetOwner()->AddLock();
}

// Repeats the conditions of LockAnimations exactly, which keeps the number of locks balanced.
void ObjectAnimationStatus_t::UnlockAnimations() const
{
    for (int c = 0; c < m_iNumComponents && c < 4; ++c)
        for (int e = 0; e < components[c].m_iNumBlendedAnims && e < 4; ++e)
            if (const CoreAnimSequence* anim = components[c].pSkelAnim[e]; anim && anim->GetOwner())
                anim->GetOwner()->ReleaseLock();
}
