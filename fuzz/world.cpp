// Feeds arbitrary bytes to the world file reader through a memory stream, with every load flag,
// builds the area structures, runs a box query, a sweep and a line trace across the world, makes the
// objects its records describe, runs the camera visibility pass from three cameras, tessellates every
// patch with its coordinates, normals and shadow links, then unloads the world: no input may crash,
// hang, leak or trip an assertion.
#include "fuzzsupport.hpp"

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiworld.hpp>

#include <frame/qelcoremain.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorebeziertessellation.hpp>
#include <renderer/qelcoreview.hpp>
#include <scene/qelcorerecordobjects.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldextents.hpp>
#include <world/qelcoreworldfile.hpp>

#include <kesto/vfilestream.hpp>

#include <cmath>
#include <cstdint>

namespace
{
// The render context the camera pass reads, without a window: a camera with its tracking record.
struct FuzzCamera
{
    QelVector_cl eye;
    VisibilityAreaInfo_t membership;
    int area = 0;
} g_FuzzCamera;

bool GetFuzzContext(VisibilityPassContext_t& context)
{
    context = VisibilityPassContext_t{};
    context.vEye = g_FuzzCamera.eye;
    context.pMembership = &g_FuzzCamera.membership;
    context.iCameraArea = g_FuzzCamera.area;
    context.iFilterMask = 1;
    context.bCoronas = context.bLensFlares = 1;
    context.bProceduralTextures = 1;
    return true;
}

// Three cameras: the world box's centre looking along +x, then its quarter points turned by 120 and
// 240 degrees, each with a viewport of 640 x 480 and a far distance of 10,000.
void RunCameraPasses()
{
    const VisibilityPassHooks_t saved = g_VisibilityPassHooks;
    g_VisibilityPassHooks = VisibilityPassHooks_t{};
    g_VisibilityPassHooks.pfnGetContext = &GetFuzzContext;
    g_VisibilityPassHooks.pfnSetCameraArea = [](int area) { g_FuzzCamera.area = area; };
    const BBox_t& box = g_WorldBox;
    for (int i = 0; i < 3; ++i)
    {
        const float f = 0.25f * float(i + 1);
        auto along = [f](int32_t lo, int32_t hi)
        { return float(double(lo) + (double(hi) - double(lo)) * f); };
        g_FuzzCamera.eye = QelVector_cl(along(box.m_iMinX, box.m_iMaxX), along(box.m_iMinY, box.m_iMaxY),
                                        along(box.m_iMinZ, box.m_iMaxZ));
        g_FuzzCamera.membership.SetPosition(g_FuzzCamera.eye);
        const float yaw = 2.0943951f * float(i);
        ViewFrustumInput_t view;
        view.iWidth = 640;
        view.iHeight = 480;
        view.iHalfWidth = 320;
        view.iHalfHeight = 240;
        view.iFarClip = 10000;
        const float c = std::cos(yaw), s = std::sin(yaw);
        const float rotation[9] = {s, 0, c, -c, 0, s, 0, -1, 0};
        for (int k = 0; k < 9; ++k)
            view.fRotation[k] = rotation[k];
        view.fPosition[0] = g_FuzzCamera.eye.x;
        view.fPosition[1] = g_FuzzCamera.eye.y;
        view.fPosition[2] = g_FuzzCamera.eye.z;
        BuildViewFrustum(view);
        DetermineVisibility();
    }
    g_FuzzCamera = FuzzCamera{};
    g_VisibilityPassHooks = saved;
}

// Every patch tessellated for a camera at the world box's centre, then its links to its neighbours.
void TessellatePatches()
{
    const BBox_t& box = g_WorldBox;
    g_CoreView.fCameraPosition[0] = float((double(box.m_iMinX) + box.m_iMaxX) / 2);
    g_CoreView.fCameraPosition[1] = float((double(box.m_iMinY) + box.m_iMaxY) / 2);
    g_CoreView.fCameraPosition[2] = float((double(box.m_iMinZ) + box.m_iMaxZ) / 2);
    for (uint32_t patch = 1; patch <= PatchCounter; ++patch)
        if (PreparePatchTesselation(int(patch), true))
        {
            ComputePatchTextureCoords(int(patch));
            ExtractPatchNormals(int(patch));
        }
    for (uint32_t patch = 1; patch <= PatchCounter; ++patch)
        BuildPatchTriangleAdjacency(int(patch));
}

bool Start()
{
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    // Small tables keep every input fast; the limit itself is part of what is fuzzed.
    g_iWorldCountLimit = 4096;
    Quelta::Main.InitCore();
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;

    const unsigned int flags = 0xFFFF | WORLDLOAD_SHADOWMODELS | WORLDLOAD_SHAPES;
    IVFileInStream* stream = new (0, __FILE__, __LINE__) VMemoryInStream(data, size, false, "maps/fuzz.k3d");
    const bool read = ReadWorldFromStream(stream, "maps/fuzz.k3d", flags);
    // The load's area structures: the world box, the octree or the default area, the static light
    // lists and the split trees.
    if (read)
    {
        ComputeWorldExtents();
        if (VisAreaCounter == 0)
            CreateDefaultVisArea();
        else
        {
            InitAreaOctree(g_WorldBox);
            AssignVisAreasToOctreeLeaves();
            AssignStaticLightsToVisAreas();
            BuildAreaSplitTrees();
        }
        // The queries over the world box: every primitive the areas reference, a box swept from one
        // corner to the other and the line between them, first hit and nearest.
        const BBox_t& w = g_WorldBox;
        int list[257];
        GetPrimitivesInBox(w, list, 256, 0);
        const int from[3] = {w.m_iMinX, w.m_iMinY, w.m_iMinZ}, to[3] = {w.m_iMaxX, w.m_iMaxY, w.m_iMaxZ};
        const int extent[6] = {-16, -16, -16, 16, 16, 16};
        GetRelevantPrimitivesForSweep(from, to, list, extent, 256, 1);
        const QelVector_cl start{float(from[0]), float(from[1]), float(from[2])};
        const QelVector_cl end{float(to[0]), float(to[1]), float(to[2])};
        TraceWorldPrimitives(start, end, TRACEFLAG_INCLUDE_INVISIBLE | TRACEFLAG_INCLUDE_NONCOLLIDABLE);
        g_TraceLineState.m_bNearestMode = true;
        ResetNearestTraceHit();
        TraceWorldPrimitives(end, start, 0);
        g_TraceLineState.m_bNearestMode = false;
    }
    // The load's next step: the records become lights, event areas, paths and wallmarks, and the
    // entity records go to the entity loader.
    CreateWorldRecordObjects();
    if (read)
    {
        RunCameraPasses();
        TessellatePatches();
    }

    // The world unload, and the purge that the next load would run.
    Quelta::Main.DeInit();
    Quelta::World.DeleteAllShapes();
    g_WorldLoad.m_EffectConfig.Reset();
    g_TextureManager.PurgeUnusedResources();
    Quelta::Main.InitCore();
    return 0;
}
