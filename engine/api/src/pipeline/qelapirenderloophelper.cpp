// Serves the frame's render step: the render-loop helper and its visible collections.
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderloophelper.hpp>

#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreworldtables.hpp>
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

void QelRenderLoopHelper_cl::FillVisibleCollections()
{
    Quelta::Profiling.StartElementProfiling(kProfileFillVisible);
    m_VisiblePrimitives.Clear();
    m_VisibleOpaque.Clear();
    m_VisibleTranslucentUnlit.Clear();
    m_VisibleTranslucentLit.Clear();
    const uint32_t capacity = GetPrimitiveCapacity();
    const uint32_t count = NumOfWorldPolys < capacity ? NumOfWorldPolys : capacity;
    if (PrimType && PrimVisible && PrimTranslucency && PrimLit)
    {
        for (uint32_t primitive = 1; primitive <= count; ++primitive)
        {
            // Disabled primitives and unused records (type 0) take no part in rendering.
            if (!PrimVisible[primitive] || PrimType[primitive] == 0)
                continue;
            m_VisiblePrimitives.AppendEntry(primitive);
            if (PrimTranslucency[primitive] == 0)
                m_VisibleOpaque.AppendEntry(primitive);
            else if (PrimLit[primitive])
                m_VisibleTranslucentLit.AppendEntry(primitive);
            else
                m_VisibleTranslucentUnlit.AppendEntry(primitive);
        }
    }
    Quelta::Profiling.StopElementProfiling(kProfileFillVisible);
}

void QelRenderLoopHelper_cl::SetGlobalLighting(unsigned int count, const LightSrcInfo_t* infos)
{
    SetGlobalLightingInfos(int(count > 8 ? 8 : count), infos);
}

void QelRenderLoopHelper_cl::SetLightGrid(VLightGrid_cl* grid)
{
    SetWorldLightGrid(grid);
}
