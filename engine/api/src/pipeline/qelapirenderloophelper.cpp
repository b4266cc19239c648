#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderloophelper.hpp>

#include <renderer/qelcorerenderer.hpp>
#include <world/qelcorelightsources.hpp>

void QelRenderLoopHelper_cl::ClearScreen(int flags) const
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context || !context->GetClearScreenFlag())
        return;
    Quelta::Profiling.StartElementProfiling(266);
    if (flags)
        ClearScreenCore(flags);
    else
        ClearFrameBuffers();
    Quelta::Profiling.StopElementProfiling(266);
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
