// QelRenderLoopHelper_cl (Quelta::RenderLoopHelper): the toolbox render loops draw a frame with.
// It owns the visible collections of the current render context (filled by the core's scene step),
// offers each drawing pass as one call that sets the common state, brackets the pass with its
// profiling element and hands the work to the renderer core, keeps tags for primitives, lights,
// entities and visibility objects, tracks light-grid colours for GPU programs and answers the
// render loops' light queries.
#pragma once

#include <engine/qelapirendercollection.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vvertex.hpp>

#include <cstdint>

struct LightSrcInfo_t;
struct ModelSurfaceShader_t;
struct Shader_t;
class QelBaseEntity_cl;
class QelLightSource_cl;
class QelShaderInstance_cl;
class QelSurface_cl;
class QelVector_cl;
class VLightGrid_cl;

// The six light-grid colours (red, green, blue each) of the last lookup, read by the GPU program
// back-ends.
extern float TrackedLightGridColors[18];

class QelRenderLoopHelper_cl
{
public:
    QelRenderLoopHelper_cl() = default;
    ~QelRenderLoopHelper_cl();
    QelRenderLoopHelper_cl(const QelRenderLoopHelper_cl&) = delete;
    QelRenderLoopHelper_cl& operator=(const QelRenderLoopHelper_cl&) = delete;

    // -----------------------------------------------------------------------------------------------
    // Visible collections

    // Creates the thirteen collections (again: the old ones go first). The core's start calls it.
    void InitVisibleCollections();
    // Deletes them; the getters answer empty collections until the next start.
    void DeInitVisibleCollections();
    // Refills the primitive, entity and light collections from the core's visible lists of this
    // frame, in their order; ends with pass kind 0.
    void FillVisibleCollections();
    // Refills the visible visibility objects and mesh-buffer objects and the order summary.
    void FillVisibleObjectCollections();
    // True when a pass of the primitive's own effect samples the cube map the core renders into.
    bool PrimitiveUsesRenderTargetTexture(int primitive) const;

    const QelLightSrcCollection_cl& GetVisibleLightSources() const;
    const QelEntityCollection_cl& GetVisibleEntities() const;
    const QelVisibilityObjectCollection_cl& GetVisibleVisibilityObjects() const;
    const QelPrimitiveCollection_cl& GetVisiblePrimitives() const;
    const QelPrimitiveCollection_cl& GetVisibleOpaquePrimitives() const;
    const QelPrimitiveCollection_cl& GetVisibleTranslucentUnlitPrimitives() const;
    const QelPrimitiveCollection_cl& GetVisibleTranslucentLitPrimitives() const;
    const QelPrimitiveCollection_cl& GetVisibleSkyPrimitives() const;
    const QelPrimitiveCollection_cl& GetVisiblePrimitivesWithShaders() const;
    const QelMeshBufferObjectCollection_cl& GetVisibleMeshBufferObjects() const;
    // The scene step orders the two translucent collections in place.
    QelPrimitiveCollection_cl& GetTranslucentUnlitForSort() { return Prims(kTranslucentUnlit); }
    QelPrimitiveCollection_cl& GetTranslucentLitForSort() { return Prims(kTranslucentLit); }

    // -----------------------------------------------------------------------------------------------
    // Drawing passes

    // Only while the current context's clear-screen flag is set: flags 0 is the start-of-frame
    // clear, otherwise the buffers named (1 colour, 2 stencil, 4 depth).
    void ClearScreen(int flags) const;
    // The sky with the given sky primitives (null: none).
    void RenderSky(const QelPrimitiveCollection_cl* skyPrimitives);
    // Pass 1 draws the effect passes before the base pass, 2 those after it.
    void RenderSurfaceShaders(const QelPrimitiveCollection_cl& primitives, int pass);
    void RenderPrimitiveShaders(const QelPrimitiveCollection_cl& primitives, int pass);
    // Kind 1 opaque, 2 translucent unlit, 3 translucent lit primitives.
    void RenderPrimitiveBasePass(const QelPrimitiveCollection_cl& primitives, int kind);
    void RenderPrimitivesWithShader(const QelPrimitiveCollection_cl& primitives, Shader_t& shader);
    void RenderWallMarks(const QelPrimitiveCollection_cl& primitives);
    void RenderModifiableLights(const QelPrimitiveCollection_cl& primitives);
    void RenderStencilShadowVolumes(const QelPrimitiveCollection_cl* primitives,
                                    const QelEntityCollection_cl* entities, const LightSrcInfo_t& light,
                                    int mode);
    // With stencil set only the pixels the stencil marks as shadowed are covered.
    void RenderBlendedFullScreenQuad(VColorRef colour, int stencil);
    // Opens every portal of the current context, then runs the core's occlusion query pass.
    void PerformHardwareOcclusionQuery();
    void RenderPortals();
    void RenderProfilingInfo();
    void RenderVolumetricGlares();
    void RenderCoronas();
    void RenderLensFlares();
    // With the current context's render filter mask.
    void RenderScreenMasks();
    void RenderScreenMasks(unsigned int mask);
    void RenderScreenMasks(const QelScreenMaskCollection_cl& masks);
    void RenderParticleSystems();
    void RenderParticleSystems(const QelParticleGroupCollection_cl* groups);
    void RenderParticleSystemsWithShader(const QelParticleGroupCollection_cl* groups, Shader_t& shader);
    // The objects whose order bits meet the mask (drawing comes with the mesh-buffer objects).
    void RenderMeshBufferObjects(const QelMeshBufferObjectCollection_cl& objects, unsigned int orderMask);
    void RenderMeshBufferObjectsWithShader(const QelMeshBufferObjectCollection_cl& objects, Shader_t& shader,
                                           unsigned int orderMask);
    // With prePass set the entity's depth first replaces what is there.
    void RenderEntityBasePass(QelBaseEntity_cl* entity, int prePass);
    void RenderEntityWithShaders(QelBaseEntity_cl* entity, unsigned int count,
                                 QelShaderInstance_cl** shaders);
    void RenderEntityWithSurfaceShaderList(QelBaseEntity_cl* entity, unsigned int count,
                                           ModelSurfaceShader_t* list);

    // The kind of the last pass: 0 world and others, 1 entity base pass, 2 entity shader passes.
    // A change forgets the model renderer's state caches.
    int GetPassKind() const { return m_iPassKind; }
    void SetPassKind(int kind);

    // Stamps every entity of the collection visible in this frame, in the current context and in
    // the core.
    void FlagEntitiesAsVisible(QelEntityCollection_cl& entities);
    // enable 0: stencil test off; otherwise draws only where (inverted: outside where) the stencil
    // marks shadow, writing nothing to the stencil.
    void SetStencilShadowRenderState(int enable, int inverted) const;

    // -----------------------------------------------------------------------------------------------
    // Tags: a reset starts a new tag value; an object is tagged when its slot holds the value.

    void ResetPrimitiveTags();
    void TagPrimitive(int primitive);
    bool IsPrimitiveTagged(int primitive) const;
    void ResetLightSourceTags();
    void TagLightSource(QelLightSource_cl* light);
    bool IsLightSourceTagged(const QelLightSource_cl* light) const;
    void ResetEntityTags();
    void TagEntity(QelBaseEntity_cl* entity);
    bool IsEntityTagged(const QelBaseEntity_cl* entity) const;
    void ResetVisibilityObjectTags();
    void TagVisibilityObject(QelVisibilityObject_cl* object);
    bool IsVisibilityObjectTagged(const QelVisibilityObject_cl* object) const;

    // -----------------------------------------------------------------------------------------------
    // Light grid

    // The world's light grid (null: none); the entities' colour cache lives while a grid is held.
    void SetLightGrid(VLightGrid_cl* grid);
    VLightGrid_cl* GetLightGrid() const;
    // The colours at the entity's position (looked up again only after it moved).
    void TrackLightGridInfo(QelBaseEntity_cl* entity);
    void TrackLightGridInfo(const VVertex3f* colors);
    void TrackLightGridInfo(const QelVector_cl& position);
    // Hands TrackedLightGridColors to the GPU programs of the core's current pass that ask for them.
    void ApplyTrackedLightGridColors();

    // -----------------------------------------------------------------------------------------------
    // Light queries (implemented with the scene's lights and entities)

    // The global light set of the model lighting: count records copied (more than 8 count as 8).
    void SetGlobalLighting(unsigned int count, const LightSrcInfo_t* infos);
    // The records of the collection's first 8 lights.
    void SetGlobalLighting(QelLightSrcCollection_cl& lights);
    // Portal traversal from the light, appending to the non-null collections. Flags: 64 the light's
    // whole box, 32 only entities that cast shadows.
    void GetVisibleGeometryFromLightsource(QelPrimitiveCollection_cl* prims, QelEntityCollection_cl* ents,
                                           QelVisibilityObjectCollection_cl* objs, QelLightSource_cl& light,
                                           int flags);
    // This frame's visible geometry whose box overlaps the light's box and whose influence masks
    // match the light's (entities also passed the current context's occlusion query).
    void GetGeometryInLightsourceRange(QelPrimitiveCollection_cl* prims, QelEntityCollection_cl* ents,
                                       QelVisibilityObjectCollection_cl* objs, QelLightSource_cl& light);
    // The primitives of the light's static influence list, optionally only those visible this frame
    // and those of specular surfaces.
    void GetPrimitivesAffectedByStaticLight(QelLightSource_cl& light, QelPrimitiveCollection_cl& out,
                                            int specularOnly, int visibleOnly);
    // The passes that draw the light (none: the collapsed lighting) on the surface; shaders must
    // hold as many entries as the shader manager answers.
    void GetLightShaders(QelLightSource_cl* light, int flags, QelSurface_cl* surface, unsigned int& count,
                         Shader_t** shaders);
    // The lights of the entity's light influence table, brought up to date first. Flags: 1 dynamic
    // lights, 2 static lights that are not modifiable, 8 modifiable static lights, 4 rebuild when
    // the entity changed since the table was computed.
    void GetLightsAffectingEntity(const QelBaseEntity_cl* entity, QelLightSrcCollection_cl& out, int flags);
    // As above into records (infos must hold 8): the whole static list, then the chosen dynamic lights.
    void GetLightsAffectingEntity(const QelBaseEntity_cl* entity, unsigned int& count, LightSrcInfo_t* infos,
                                  int flags);
    // Brings the entity's light influence table up to date.
    void UpdateEntityLightRelevance(const QelBaseEntity_cl* entity, int flags);
    // The at most maxLights (at most 8) lights of in with the largest intensity per camera distance.
    // Flags: 1 dynamic lights, 2 static lights, 16 skip lights without world influence, 32 without
    // entity influence.
    void GetMostRelevantLights(const QelLightSrcCollection_cl& in, QelLightSrcCollection_cl& out,
                               unsigned int maxLights, int allowProjected, int flags);
    // The occluders of the inputs that overlap the box around the light and the visible receivers.
    void OptimizeOccluderList(const QelLightSource_cl& light, const QelPrimitiveCollection_cl* primsIn,
                              QelPrimitiveCollection_cl* primsOut, const QelEntityCollection_cl* entsIn,
                              QelEntityCollection_cl* entsOut, const QelVisibilityObjectCollection_cl* objsIn,
                              QelVisibilityObjectCollection_cl* objsOut);

private:
    enum PrimSlot_e
    {
        kAllVisible,
        kOpaque,
        kTranslucentUnlit,
        kTranslucentLit,
        kSky,
        kWithShaders,
        kScratchPolygons,
        kScratchPatches,
        kScratchHeightfields,
        kPrimSlotCount
    };
    QelPrimitiveCollection_cl& Prims(PrimSlot_e slot)
    {
        return m_pPrims[slot] ? *m_pPrims[slot] : m_EmptyPrims;
    }
    const QelPrimitiveCollection_cl& Prims(PrimSlot_e slot) const
    {
        return m_pPrims[slot] ? *m_pPrims[slot] : m_EmptyPrims;
    }
    // Splits the collection into the three scratch collections by primitive type; withEffectOnly
    // keeps only primitives with their own effect.
    void SplitPrimitives(const QelPrimitiveCollection_cl& primitives, bool withEffectOnly);
    void FillVisibleEntitiesAndLights();

    QelPrimitiveCollection_cl* m_pPrims[kPrimSlotCount] = {};
    QelEntityCollection_cl* m_pEntities = nullptr;
    QelVisibilityObjectCollection_cl* m_pVisObjects = nullptr;
    QelLightSrcCollection_cl* m_pLights = nullptr;
    QelMeshBufferObjectCollection_cl* m_pMeshBufferObjects = nullptr;
    int m_iPassKind = 0;

    // What the getters answer while the collections do not exist.
    QelPrimitiveCollection_cl m_EmptyPrims{0, 1};
    QelEntityCollection_cl m_EmptyEntities{0, 1};
    QelVisibilityObjectCollection_cl m_EmptyVisObjects{0, 1};
    QelLightSrcCollection_cl m_EmptyLights{0, 1};
    QelMeshBufferObjectCollection_cl m_EmptyMeshBufferObjects{0, 1};

    // The tag values; visibility objects keep their tag slots here, by element number.
    uint32_t m_iPrimitiveTag = 0;
    uint32_t m_iEntityTag = 0;
    uint32_t m_iVisObjectTag = 0;
    DynArray_cl<uint32_t> m_VisObjectTags;
};
