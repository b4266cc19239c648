// QelParticleGroup_cl: a set of camera-facing textured quads, held through counted references and
// listed in its element table from construction to destruction. So far groups are listed, swept at
// a world's end and drawn from the fields their owner fills; their kinds come with the render
// pipeline.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vrefcounter.hpp>
#include <kesto/vrenderinterface.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

class QelCompiledEffect_cl;
class QelTextureAnimInstance_cl;

// The base particle record (64 bytes); a group may hold larger elements of which this is the start.
struct Particle_t
{
    float m_vPosition[3];  // billboard centre, or start of a stretched particle
    float m_vDirection[3]; // a stretched particle runs from the position to position + direction
    float m_vNormal[3];    // side reference of a stretched particle with its own normal
    float m_fSize;         // quad width
    int32_t m_iKindData[4];
    uint8_t m_Color[4]; // red, green, blue, alpha
    uint8_t m_bActive;
    uint8_t m_bStretched;
    uint8_t m_bOwnNormal;
    uint8_t m_iFrame; // sub-image of the texture's frame grid
};
static_assert(sizeof(Particle_t) == 64, "the base particle record is 64 bytes");

class QelParticleGroup_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelParticleGroup_cl*> QelElementManager_cl<QelParticleGroup_cl*>::elementTable;

class QelParticleGroup_cl : public VRefCounter, public QelElementManager_cl<QelParticleGroup_cl*>
{
public:
    QelParticleGroup_cl() { ElementManagerAdd(); }
    ~QelParticleGroup_cl() override { ElementManagerRemove(); }

    // The point whose camera distance orders the groups for back-to-front drawing.
    const QelVector_cl& GetSortingCenterPos() const { return m_vSortingCenter; }
    void SetSortingCenterPos(const QelVector_cl& centre) { m_vSortingCenter = centre; }

    // The rounded camera distance of the last sort.
    int m_iSortDistance = 0;

    bool IsVisible() const { return m_bVisible != 0; }
    int GetTransparencyType() const { return m_RenderState.GetTransparency(); }

    // What the particle pass draws: m_iCount elements of m_iStride bytes from m_pParticles (not
    // owned here), each starting with a Particle_t.
    void* m_pParticles = nullptr;
    uint16_t m_iStride = sizeof(Particle_t);
    int m_iCount = 0;
    VTextureObjectPtr m_spTexture;
    QelTextureAnimInstance_cl* m_pTextureAnim = nullptr; // not owned here
    SimpleRenderState_t m_RenderState;
    int m_iFrameColumns = 0, m_iFrameRows = 0; // the texture's frame grid; below 2 by 2 none
    float m_fUExtent = 1.0f;                   // u of the texture's right edge
    float m_fHeightFactor = 1.0f;              // billboard height over width
    uint32_t m_iRenderFilterMask = 0xFFFFFFFF; // compared with a pass's filter mask
    int m_iTypeKey = 0;                        // WALLMARK_GROUP_KEY for the wallmark groups
    QelCompiledEffect_cl* m_pEffect = nullptr; // not owned here; null draws plainly
    uint8_t m_bVisible = 1;

    static constexpr int WALLMARK_GROUP_KEY = 151271;

private:
    QelVector_cl m_vSortingCenter;
};
