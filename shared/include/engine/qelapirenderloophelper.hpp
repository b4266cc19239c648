// QelRenderLoopHelper_cl (Quelta::RenderLoopHelper): the drawing steps and visible collections that
// render loops are built from. So far: the screen clear and the overlay steps of a mask-only frame,
// which draw nothing until screen masks and mesh-buffer objects are drawn.
#pragma once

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

    // The global light set of the model lighting: count records (below 0 or above 8: 8), copied.
    void SetGlobalLighting(int count, const LightSrcInfo_t* infos);
    // The light grid of the entity lighting, or none.
    void SetLightGrid(VLightGrid_cl* grid);
};
