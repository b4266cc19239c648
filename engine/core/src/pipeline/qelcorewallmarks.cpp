// Serves wallmark placement and the render loop's wallmark pass: traces onto the world's surfaces
// and the projected wallmarks drawn over the visible primitives.
#include <pipeline/qelcorewallmarks.hpp>

#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshaderpasses.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <engine/qelapiwallmark.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vshaderstruct.hpp>

namespace
{
constinit WallmarkTrace_t g_pWallmarkTrace = nullptr;

// Per world primitive (1-based) the pass's stamp of the frame in which it is visible; grows with
// the world's primitive count and is kept from frame to frame.
constinit uint32_t* g_pVisibleStamps = nullptr;
constinit uint32_t g_iStampCapacity = 0;
constinit uint32_t g_iStamp = 0;

bool ReserveStamps(uint32_t primitives)
{
    if (primitives + 1 <= g_iStampCapacity)
        return true;
    auto* stamps =
        static_cast<uint32_t*>(KestoAlloc_dbg(sizeof(uint32_t) * (primitives + 1), __FILE__, __LINE__));
    if (!stamps)
        return false;
    for (uint32_t i = 0; i <= primitives; ++i)
        stamps[i] = 0;
    KestoDealloc_dbg(g_pVisibleStamps);
    g_pVisibleStamps = stamps;
    g_iStampCapacity = primitives + 1;
    g_iStamp = 0;
    return true;
}

void CopyVector(float out[3], const QelVector_cl& v)
{
    out[0] = v.x, out[1] = v.y, out[2] = v.z;
}

// The wallmark pass of the renderer core, filled from the wallmark.
Shader_t* WallmarkPass(const QelProjectedWallmark_cl& wallmark)
{
    WallmarkShaderInput_t input;
    input.m_iTransparency = wallmark.GetTransparencyType();
    input.m_pTexture = wallmark.GetTexture();
    VColorRef colour;
    wallmark.GetColor(colour);
    input.m_iColor =
        uint32_t(colour.r) | uint32_t(colour.g) << 8 | uint32_t(colour.b) << 16 | uint32_t(colour.a) << 24;
    CopyVector(input.m_Pos, wallmark.GetOrigin());
    CopyVector(input.m_AxisS, wallmark.GetVAxis());
    CopyVector(input.m_AxisT, wallmark.GetUAxis());
    CopyVector(input.m_Normal, wallmark.GetDirection());
    input.m_fScaleS = wallmark.GetUScale();
    input.m_fScaleT = wallmark.GetVScale();
    input.m_fDepth = wallmark.GetProjectionDepth();
    CopyVector(input.m_RefPoint2, wallmark.GetSurfacePoint());
    QelShaderInstance_cl* instance = CreateWallmarkShader(input);
    return instance ? &instance->m_Shader : nullptr;
}
} // namespace

void SetWallmarkTrace(WallmarkTrace_t trace)
{
    g_pWallmarkTrace = trace;
}

WallmarkTrace_t GetWallmarkTrace()
{
    return g_pWallmarkTrace;
}

bool TraceWallmarkSurface(const QelVector_cl& start, const QelVector_cl& end, WallmarkSurfaceHit_t& hit)
{
    if (g_pWallmarkTrace)
        return g_pWallmarkTrace(start, end, hit);
    // Without the toolkit: the nearest primitive on the segment (sky skipped, collidable or not), a
    // polygon's own plane.
    float fraction = 0.0f;
    const uint32_t primitive = TraceNearestWorldPrimitive(
        start, end, TRACEFLAG_SKIP_SKY | TRACEFLAG_INCLUDE_NONCOLLIDABLE, fraction);
    if (!primitive)
        return false;
    const QelVector_cl segment = end - start;
    hit.iPrimitive = primitive;
    hit.vPoint = start + segment * fraction;
    hit.plane = PrimPlane ? PrimPlane[primitive] : QelPlane_cl();
    hit.fDistance = segment.GetLength() * fraction;
    return true;
}

void RenderProjectedWallmarks(int count, const unsigned int* primitives)
{
    if (!g_RendererCore.bSurfaceManipulations || QelWallmark_cl::ElementManagerGetSize() == 0 || count <= 0 ||
        !primitives || !ReserveStamps(NumOfWorldPolys))
        return;
    if (++g_iStamp == 0)
    {
        // The counter wrapped: old stamps must not match again.
        for (uint32_t i = 0; i < g_iStampCapacity; ++i)
            g_pVisibleStamps[i] = 0;
        g_iStamp = 1;
    }
    for (int i = 0; i < count; ++i)
        if (primitives[i] >= 1 && primitives[i] <= NumOfWorldPolys)
            g_pVisibleStamps[primitives[i]] = g_iStamp;
    BeginShaderPasses();
    // By slot: a world file's wallmark that finds no surface goes while the walk runs.
    for (unsigned int slot = 0; slot < QelWallmark_cl::ElementManagerGetSize(); ++slot)
    {
        auto* wallmark = dynamic_cast<QelProjectedWallmark_cl*>(QelWallmark_cl::ElementTableAt(slot));
        if (!wallmark || !wallmark->IsActive())
            continue;
        if (wallmark->NeedsBuild())
        {
            wallmark->Build();
            if (QelWallmark_cl::ElementTableAt(slot) != wallmark || !wallmark->IsActive())
                continue;
        }
        const int visible = wallmark->CollectVisiblePolygons(g_pVisibleStamps, g_iStamp);
        if (visible <= 0)
            continue;
        if (Shader_t* pass = WallmarkPass(*wallmark))
            RenderPrimitivesWithShaderCore(visible, wallmark->GetVisiblePolygons(), *pass,
                                           g_RendererCore.bFastGeomMemory);
    }
    ResetShaderPassState();
}

void FreeWallmarkScratch()
{
    KestoDealloc_dbg(g_pVisibleStamps);
    g_pVisibleStamps = nullptr;
    g_iStampCapacity = 0;
    g_iStamp = 0;
}
