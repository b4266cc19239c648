// Serves the frame's render step: the render-loop helper and its visible collections.
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderloophelper.hpp>

#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreprofiling.hpp>
#include <world/qelcorelightsources.hpp>

void QelRenderLoopHelper_cl::ClearScreen(int flags) const
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context || !context->GetClearScreenFlag())
        return;
    Quelta::Profiling.StartElementProfiling(kProfileClearScreen);
    if (flags)
        ClearScreenCore(flags);
    else
        ClearFrameBuffers();
    Quelta::Profiling.StopElementProfiling(kProfileClearScreen);
}

void QelRenderLoopHelper_cl::RenderScreenMasks() const {}

void QelRenderLoopHelper_cl::RenderMeshBufferObjects(const void* collection, unsigned int orderMask) const
{
    (void)collection;
    (void)orderMask;
}

void QelRenderLoopHelper_cl::SetGlobalLighting(int count, const LightSrcInfo_t* infos)
{
    SetGlobalLightingInfos(count, infos);
}

void QelRenderLoopHelper_cl::SetLightGrid(VLightGrid_cl* grid)
{
    SetWorldLightGrid(grid);
}
