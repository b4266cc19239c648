// Feeds arbitrary bytes to the world file reader through a memory stream, with every load flag,
// builds the area structures, runs a box query, a sweep and a line trace across the world, makes the objects
// its records describe, then unloads the world: no input may crash, hang, leak or trip an assertion.
#include "fuzzsupport.hpp"

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiworld.hpp>

#include <frame/qelcoremain.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <scene/qelcorerecordobjects.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldextents.hpp>
#include <world/qelcoreworldfile.hpp>

#include <kesto/vfilestream.hpp>

#include <cstdint>

namespace
{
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

    // The world unload, and the purge that the next load would run.
    Quelta::Main.DeInit();
    Quelta::World.DeleteAllShapes();
    g_WorldLoad.m_EffectConfig.Reset();
    g_TextureManager.PurgeUnusedResources();
    Quelta::Main.InitCore();
    return 0;
}
