// QelRenderLoopHelper_cl (Quelta::RenderLoopHelper): the drawing steps and visible collections that
// render loops are built from. So far: the screen clear, the overlay steps of a mask-only frame
// (which draw nothing until screen masks and mesh-buffer objects are drawn) and the visible world
// primitives by kind.
#pragma once

#include <engine/qelapirendercollection.hpp>

struct LightSrcInfo_t;
struct Shader_t;
class QelBaseEntity_cl;
class QelLightSource_cl;
class QelSurface_cl;
class VLightGrid_cl;

class QelRenderLoopHelper_cl
{
public:
    QelRenderLoopHelper_cl() = default;
    QelRenderLoopHelper_cl(const QelRenderLoopHelper_cl&) = delete;
    QelRenderLoopHelper_cl& operator=(const QelRenderLoopHelper_cl&) = delete;

    // Only while the current context's clear-screen flag is set: flags 0 is the start-of-frame
    // clear, otherwise the buffers named (1 colour, 2 stencil, 4 depth).
    void ClearScreen(int flags) const;
    void RenderScreenMasks() const;
    // The visible mesh-buffer objects of the current frame (none yet), and drawing them by order bits.
    const void* GetVisibleMeshBufferObjects() const { return nullptr; }
    void RenderMeshBufferObjects(const void* collection, unsigned int orderMask) const;

    // Refills the visible primitive collections for the current frame: every enabled world
    // primitive (camera visibility does not narrow them yet), each also in exactly one of opaque,
    // translucent unlit and translucent lit.
    void FillVisibleCollections();
    const QelPrimitiveCollection_cl& GetVisiblePrimitives() const { return m_VisiblePrimitives; }
    const QelPrimitiveCollection_cl& GetVisibleOpaquePrimitives() const { return m_VisibleOpaque; }
    const QelPrimitiveCollection_cl& GetVisibleTranslucentUnlitPrimitives() const
    {
        return m_VisibleTranslucentUnlit;
    }
    const QelPrimitiveCollection_cl& GetVisibleTranslucentLitPrimitives() const
    {
        return m_VisibleTranslucentLit;
    }
    // This frame's visible visibility objects (filled once visibility objects are tested).
    const QelVisibilityObjectCollection_cl& GetVisibleVisibilityObjects() const
    {
        return m_VisibleVisObjects;
    }
    // The scene step orders the two translucent collections in place.
    QelPrimitiveCollection_cl& GetTranslucentUnlitForSort() { return m_VisibleTranslucentUnlit; }
    QelPrimitiveCollection_cl& GetTranslucentLitForSort() { return m_VisibleTranslucentLit; }

    // The global light set of the model lighting: count records copied (more than 8 count as 8).
    void SetGlobalLighting(unsigned int count, const LightSrcInfo_t* infos);
    // The records of the collection's first 8 lights.
    void SetGlobalLighting(QelLightSrcCollection_cl& lights);

    // -----------------------------------------------------------------------------------------------
    // Light queries (implemented with the scene's lights and entities)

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
    // The light grid of the entity lighting, or none.
    void SetLightGrid(VLightGrid_cl* grid);

private:
    // The storage grows on the first fills and is kept between frames.
    QelPrimitiveCollection_cl m_VisiblePrimitives{0, 8192};
    QelPrimitiveCollection_cl m_VisibleOpaque{0, 8192};
    QelPrimitiveCollection_cl m_VisibleTranslucentUnlit{0, 4096};
    QelPrimitiveCollection_cl m_VisibleTranslucentLit{0, 4096};
    QelVisibilityObjectCollection_cl m_VisibleVisObjects{0, 1024};
};
