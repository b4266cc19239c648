// QelParticleGroup_cl: a set of camera-facing or stretched textured quads that share one texture, one
// render state or effect, and one optional visibility box. The group owns its particle array, its
// texture with the texture's animation instance, the visibility object and the effect; it is a
// module-system child of its parent entity, whose think pass drives it (ModSysNotifyFunctionHandle)
// and whose moves reach it (ModSysNotifyFunctionParentAltered). The ready-made kinds (electric
// discharge, explosion, sparks, smoke and fire, weather) and the wallmark groups derive from it; a
// host can derive its own kinds and fill the particles itself. The render loop's particle pass draws
// every listed, visible group once per frame.
//
// Groups are reference counted and listed in their element table from construction until Remove or
// destruction. Nobody's reference is taken at construction: a group that nobody holds is deleted by
// Remove, by its parent's destruction or by the world's teardown; one that is held is only unlisted
// and disconnected, and its last release deletes it.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapieffectconfig.hpp>
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapimodulesystem.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapitextureanim.hpp>
#include <engine/qelapivector.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <kesto/vrenderinterface.hpp>
#include <kesto/vtextureobject.hpp>

#include <bit>
#include <cstdint>

class QelBaseEntity_cl;
class QelCompiledEffect_cl;

// The base particle record (64 bytes); a group may hold larger elements of which this is a part.
struct Particle_t
{
    float m_vPosition[3];   // billboard centre, or start of a stretched particle
    float m_vDirection[3];  // stretch vector: a stretched particle runs from the position to position + it
    float m_vNormal[3];     // side reference of a stretched particle with its own normal
    float m_fSize;          // quad width
    int32_t m_iKindData[4]; // four words for the kind's own use (the kinds: energy, then a velocity)
    uint8_t m_Color[4];     // red, green, blue, alpha
    uint8_t m_bActive;      // drawn and counted only when not 0
    uint8_t m_bStretched;   // 0: billboard; else a quad along the stretch vector
    uint8_t m_bOwnNormal;   // stretched only: 0 turns the quad to the camera, else it uses the normal
    uint8_t m_iFrame;       // sub-image of the texture's frame grid

    // A kind-data word read and written as a float.
    float GetKindFloat(int word) const { return std::bit_cast<float>(m_iKindData[word]); }
    void SetKindFloat(int word, float value) { m_iKindData[word] = std::bit_cast<int32_t>(value); }
};
static_assert(sizeof(Particle_t) == 64, "the base particle record is 64 bytes");

class QelParticleGroup_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelParticleGroup_cl*> QelElementManager_cl<QelParticleGroup_cl*>::elementTable;

class QelParticleGroup_cl : public QelModuleSystemChild_cl, public QelElementManager_cl<QelParticleGroup_cl*>
{
public:
    // The type id of the ready-made kinds, and of the wallmark groups (drawn before all others).
    static constexpr int KIND_TYPE_ID = 1;
    static constexpr int WALLMARK_TYPE_ID = 151271;
    // Bit of the render state's flags word that hides the group (not drawn, not updated).
    static constexpr uint16_t FLAG_HIDDEN = 0x8000;

    // Without parent and particles, additive without depth writes, listed in the element table.
    QelParticleGroup_cl();
    // Frees the particles, leaves the element table, releases effect, visibility object, texture
    // animation and texture, and leaves the parent.
    ~QelParticleGroup_cl() override;

    // With the delete flag (the parent is destroyed) a group that nobody holds deletes itself; a held
    // one only forgets its parent.
    void ModSysNotifyFunctionOnDisconnect(int deleteFlag) override;
    // The centre of the visibility box when there is one, else the group position.
    virtual QelVector_cl GetSortingCenterPos() const;

    // Stores the type id, connects to the parent (may be null), drops the visibility object and
    // allocates the particles.
    void Init(QelBaseEntity_cl* parent, int typeId, int particleCount);
    // Replaces the particle array by count elements of the stride (contents undefined); a count of 0
    // or below leaves none. Out of memory is fatal ("malloc failed (variable: particles)").
    void AllocateParticles(int count);
    // Leaves the current parent and attaches the group to the entity (null: to none).
    void SetParentEntity(QelBaseEntity_cl* entity);

    // Loads the named 2D texture (clamped, filtered, mipmapped, compression allowed, colour key for
    // transparency type 4); a null or empty name keeps the current texture.
    void SetTexture(const char* textureName);
    // Uses the texture and its animation instance.
    void SetTextureObject(VTextureObject* texture);
    VTextureObject* GetTextureObject() const { return m_spTexture.Get(); }
    QelTextureAnimInstance_cl* GetTextureAnimInstance() const { return m_spTextureAnim.Get(); }
    // Starts the texture's animation (trigger status 1); nothing for a still texture.
    void TriggerTextureAnimation();

    // 0 drops the visibility object; otherwise one is made when there is none (every test, the
    // occlusion query every 15 frames while visible and every frame while hidden).
    void SetCheckVisibility(int on);
    // The world-space box of the visibility tests (makes the visibility object).
    void SetBoundingBox(const QelBoundingBox_cl& box);
    // 0 without a visibility object (the arguments stay as they are), else its box and 1.
    int GetBoundingBox(float& minX, float& minY, float& minZ, float& maxX, float& maxY, float& maxZ) const;
    void ReComputeVisibility();
    QelVisibilityObject_cl* GetVisibilityObject() const { return m_spVisObject.Get(); }

    // Hidden: no; always in foreground: yes; without a visibility object: yes; else whether its box
    // was visible in the last frame of the current render context.
    bool IsVisible() const;

    // The compiled effect of the name (the previous one released); null, leaving the group without
    // effect, when it cannot be built.
    QelCompiledEffect_cl* SetEffect(const char* effectName, const char* params, const char* further);
    QelCompiledEffect_cl* GetEffect() const { return m_EffectConfig.GetEffect(0); }
    QelEffectConfig_cl& GetEffectConfig() { return m_EffectConfig; }

    // Unlists the group and leaves its parent: it is no longer drawn, updated or swept. A group that
    // nobody holds is deleted at once; a held one goes with its last release.
    void Remove();

    // Whether the particle pass sorts the groups back to front (on only for 1; off at start).
    static void SetSortParticleGroups(int on) { g_bSortParticleGroups = on == 1; }
    static int GetSortParticleGroups() { return g_bSortParticleGroups ? 1 : 0; }

    Particle_t* GetParticles() const { return static_cast<Particle_t*>(m_pParticles); }
    int GetParticleCount() const { return m_iParticleCount; }
    // Element i: its Particle_t lies at the particle offset of the element of the stride.
    Particle_t* GetParticle(int index) const
    {
        return reinterpret_cast<Particle_t*>(static_cast<uint8_t*>(m_pParticles) + m_iParticleOffset +
                                             size_t(index) * m_iParticleStride);
    }
    QelBaseEntity_cl* GetParentEntity() const { return m_pParentEntity; }
    int GetTypeId() const { return m_iTypeId; }
    void SetPosition(const QelVector_cl& position) { m_vPosition = position; }
    const QelVector_cl& GetPosition() const { return m_vPosition; }
    // Elements of stride bytes (at least 64) with the Particle_t at the offset; for AllocateParticles.
    void SetParticleStride(int stride, int offset)
    {
        VASSERT_TEXT(stride >= int(sizeof(Particle_t)), "iStructStride>=sizeof(Particle_t)");
        if (stride < int(sizeof(Particle_t)) || stride > 0xFFFF || offset < 0 ||
            offset + int(sizeof(Particle_t)) > stride)
            return;
        m_iParticleStride = uint16_t(stride);
        m_iParticleOffset = uint16_t(offset);
    }
    int GetParticleStride() const { return m_iParticleStride; }
    int GetParticleOffset() const { return m_iParticleOffset; }
    // The texture as a grid of frames; a particle's frame byte picks its cell (row by row).
    void SetAnimationFrameGrid(int columns, int rows)
    {
        m_iFrameColumns = uint16_t(columns > 0 ? columns : 1);
        m_iFrameRows = uint16_t(rows > 0 ? rows : 1);
    }
    int GetFrameColumns() const { return m_iFrameColumns; }
    int GetFrameRows() const { return m_iFrameRows; }
    float GetTextureUExtent() const { return m_fTextureUExtent; }
    // Height over width of the billboards.
    void SetSizeAspect(float aspect) { m_fSizeAspect = aspect; }
    float GetSizeAspect() const { return m_fSizeAspect; }
    // Drawn without depth test (and visible whatever its visibility object says).
    void SetAlwaysInForeground(bool on) { SetFlag(SimpleRenderState_t::FLAG_NODEPTHTEST, on); }
    // Types 0 and 4 write depth, test alpha and take fog; the others do none of these.
    void SetTransparencyType(int type)
    {
        m_RenderState.m_iTransparency = uint8_t(type);
        constexpr uint16_t opaque = SimpleRenderState_t::FLAG_DEPTHWRITE |
                                    SimpleRenderState_t::FLAG_ALPHATEST | SimpleRenderState_t::FLAG_FOG;
        SetFlag(opaque, type == 0 || type == 4);
    }
    int GetTransparencyType() const { return m_RenderState.GetTransparency(); }
    const SimpleRenderState_t& GetRenderState() const { return m_RenderState; }
    // Hidden groups are neither drawn nor updated.
    void Show() { SetFlag(FLAG_HIDDEN, false); }
    void Hide() { SetFlag(FLAG_HIDDEN, true); }
    bool IsHidden() const { return (m_RenderState.m_iFlags & FLAG_HIDDEN) != 0; }
    // Drawn only in render contexts whose render filter mask shares a bit with it (all bits at start).
    void SetVisibleBitmask(uint32_t mask) { m_iVisibleBitmask = mask; }
    uint32_t GetVisibleBitmask() const { return m_iVisibleBitmask; }

    // The rounded camera distance of the sorting centre, written by the back-to-front sort.
    int m_iSortDistance = 0;

protected:
    void SetFlag(uint16_t flag, bool on)
    {
        m_RenderState.m_iFlags =
            uint16_t(on ? (m_RenderState.m_iFlags | flag) : (m_RenderState.m_iFlags & ~flag));
    }
    void FreeParticles();

    QelBaseEntity_cl* m_pParentEntity = nullptr;
    uint16_t m_iParticleStride = sizeof(Particle_t);
    uint16_t m_iParticleOffset = 0;
    void* m_pParticles = nullptr; // owned; not cleared when allocated
    int m_iTypeId = 0;
    int m_iParticleCount = 0;
    QelVector_cl m_vPosition; // group centre and emitter position
    VTextureObjectPtr m_spTexture;
    float m_fTextureUExtent = 1.0f; // u of the right edge of an undivided texture
    RefCountedPtr<QelTextureAnimInstance_cl> m_spTextureAnim;
    SimpleRenderState_t m_RenderState{3, SimpleRenderState_t::FLAG_FRONTFACES |
                                             SimpleRenderState_t::FLAG_BACKFACES};
    uint32_t m_iVisibleBitmask = 0xFFFFFFFFu;
    RefCountedPtr<QelVisibilityObjectAABox_cl> m_spVisObject;
    QelEffectConfig_cl m_EffectConfig;
    uint16_t m_iFrameColumns = 1, m_iFrameRows = 1;
    float m_fSizeAspect = 1.0f;

private:
    inline static constinit bool g_bSortParticleGroups = false;
};
