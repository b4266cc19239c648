// QelRenderLoopHelper_cl (Quelta::RenderLoopHelper): the drawing steps and visible collections that
// render loops are built from. So far: the screen clear, the overlay steps of a mask-only frame
// (which draw nothing until screen masks and mesh-buffer objects are drawn) and the visible world
// primitives by kind.
#pragma once

#include <engine/qelapirendercollection.hpp>

struct LightSrcInfo_t;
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
    // The scene step orders the two translucent collections in place.
    QelPrimitiveCollection_cl& GetTranslucentUnlitForSort() { return m_VisibleTranslucentUnlit; }
    QelPrimitiveCollection_cl& GetTranslucentLitForSort() { return m_VisibleTranslucentLit; }

    // The global light set of the model lighting: count records (below 0 or above 8: 8), copied.
    void SetGlobalLighting(int count, const LightSrcInfo_t* infos);
    // The light grid of the entity lighting, or none.
    void SetLightGrid(VLightGrid_cl* grid);

private:
    // The storage grows on the first fills and is kept between frames.
    QelPrimitiveCollection_cl m_VisiblePrimitives{0, 8192};
    QelPrimitiveCollection_cl m_VisibleOpaque{0, 8192};
    QelPrimitiveCollection_cl m_VisibleTranslucentUnlit{0, 4096};
    QelPrimitiveCollection_cl m_VisibleTranslucentLit{0, 4096};
};
