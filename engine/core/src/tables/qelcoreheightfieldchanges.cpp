// Serves the texture manager's heightmap updates and the heightfield heights of animated heightmaps:
// the rebuild of the heightfields whose heightmap changed, and the frames an animated heightmap is
// read from.
#include <tables/qelcoreheightfields.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitextureanim.hpp>

#include <services/qelcoreprofiling.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

namespace
{
HeightfieldRecord& Record(int heightfield)
{
    return Heightfields[heightfield];
}

QelTextureAnimInstance_cl* AnimationOf(const HeightfieldRecord& record)
{
    if (!PrimTextureAnim || record.primitive < 1 || record.primitive > GetPrimitiveCapacity())
        return nullptr;
    return PrimTextureAnim[record.primitive].Get();
}

// The texels of frame k: the frame's own texture when it is a heightmap of the same size and depth
// (the frames of an animation are textures of their own), else the heightmap's texels.
const uint8_t* FrameTexels(VTextureObject* texture, int frame)
{
    VTextureObject* f = texture->GetTextureAnimFrame(frame);
    if (f && f->GetTextureDataPtr() && f->GetTextureWidth() == texture->GetTextureWidth() &&
        f->GetTextureHeight() == texture->GetTextureHeight() &&
        f->GetColorDepth() == texture->GetColorDepth())
        return f->GetTextureDataPtr();
    return texture->GetTextureDataPtr();
}
} // namespace

void GetAnimatedHeightmapFrames(int heightfield, VTextureObject* texture, const uint8_t*& data,
                                const uint8_t*& next, float& weight)
{
    next = nullptr;
    weight = 0.0f;
    const QelTextureAnimInstance_cl* animation = AnimationOf(Record(heightfield));
    VASSERT_TEXT(animation, "ta_entry");
    if (!animation || !texture)
        return;
    data = FrameTexels(texture, animation->GetCurrentFrameNumber());
    if (!animation->GetUseMorphing())
        return;
    next = FrameTexels(texture, animation->GetNextFrameNumber());
    weight = float(animation->GetFrameWeighting255()) / 256.0f;
}

void OnHeightmapTextureChanged(VTextureObject* texture)
{
    if (!texture || !Heightfields)
        return;
    for (uint32_t h = 1; h <= HeightfieldCount && h <= GetHeightfieldCapacity(); ++h)
    {
        HeightfieldRecord& record = Record(int(h));
        if (record.heightmap.Get() != texture)
            continue;
        if (PrimDynamic && record.primitive >= 1 && record.primitive <= GetPrimitiveCapacity())
            PrimDynamic[record.primitive] = 1;
        UpdateChangedHeightfield(int(h));
    }
}

bool HasHeightmapRegionChanged(int heightfield)
{
    const HeightfieldRecord& record = Record(heightfield);
    VHeightmapTexture* texture = AsHeightmapTexture(record.heightmap.Get());
    if (!texture)
        return false;
    const int shift = record.halfResolution ? 1 : 0;
    int32_t x0 = record.gridRect[0] / (1 << shift), y0 = record.gridRect[1] / (1 << shift);
    int32_t x1 = record.gridRect[2] / (1 << shift), y1 = record.gridRect[3] / (1 << shift);
    const int32_t w = texture->GetTextureWidth() > 0 ? texture->GetTextureWidth() : 1;
    const int32_t h = texture->GetTextureHeight() > 0 ? texture->GetTextureHeight() : 1;
    const int32_t rx0 = x0 % w, rx1 = x1 % w, ry0 = y0 % h, ry1 = y1 % h;
    // A rectangle that wraps keeps its unreduced end.
    x0 = rx0, y0 = ry0;
    x1 = rx0 > rx1 ? x1 : rx1;
    y1 = ry0 > ry1 ? y1 : ry1;
    const int32_t d = int32_t(texture->m_iChangeFrame - record.frameStamp);
    if (d < 0)
        return false;
    if (d > 2)
        return true;
    return x0 <= texture->m_iChangedXEnd && y0 <= texture->m_iChangedYEnd &&
           x1 >= texture->m_iChangedXStart && y1 >= texture->m_iChangedYStart;
}

void UpdateChangedHeightfield(int heightfield)
{
    if (!IsValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Record(heightfield);
    VTextureObject* texture = record.heightmap.Get();
    if (texture && texture->IsAnimated())
    {
        const QelTextureAnimInstance_cl* animation = AnimationOf(record);
        VASSERT_TEXT(animation, "ta_entry");
        if (!animation)
            return;
        uint32_t key = uint32_t(animation->GetCurrentPhase() * 256.0f);
        if (!animation->GetUseMorphing())
            key &= ~0xFFu;
        if (key == record.animPhaseKey)
            return;
        record.animPhaseKey = key;
    }
    else if (!HasHeightmapRegionChanged(heightfield))
        return;
    if (!PrimDynamic || !PrimDynamic[record.primitive])
    {
        Quelta::Error.FatalError(QEL_ERROR_TEXT, "Static heightfield has been manipulated!");
        return;
    }
    ProfilingScope scope(kProfileHeightfieldChanges);
    FreeHeightfieldTesselation(heightfield);
    ReleaseHeightfieldRenderData(heightfield);
    // The collision mesh of the primitive is built again from the new heights when one is asked for
    // (the collision meshes keep their level in collisionPointMask and collisionTriangles).
    ReleaseHeightfieldCollisionMesh(heightfield);
    KestoDealloc_dbg(record.collisionPointMask);
    KestoDealloc_dbg(record.collisionTriangles);
    record.collisionPointMask = nullptr;
    record.collisionTriangles = nullptr;
    record.texCoordsDone = record.normalsDone = record.tangentsDone = 0;
    record.currentLod = HEIGHTFIELD_NO_LEVEL;
    if (record.releaseCollisionOnChange)
        ReleaseHeightfieldCollisionMesh(heightfield);
    if (!record.fixedStep)
        BuildTesselationInstructions(heightfield, true);
    EstimateHeightfieldBoundingBox(heightfield);
}
