// Serves the engine's start and stop and each world's restart of the core.
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapisystem.hpp>

#include <frame/qelcoremain.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <math/qelcoresincos.hpp>
#include <renderer/qelcorepolygonchunks.hpp>
#include <services/qelcorecpu.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcoreprimitivequeries.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <cstring>

uint8_t* LODKILL = nullptr;

bool QelMain_cl::IsInitialized() const
{
    return g_FrameState.m_bCoreInitialized;
}

bool QelMain_cl::InitCore()
{
    if (g_FrameState.m_bCoreInitialized)
        return false;
    g_FrameState.m_bCoreInitialized = true;
    g_FrameState.m_bFirstFrameAfterCoreStart = true;
    ++g_FrameState.m_iCoreStartCount;
    Quelta::Error.SystemMessage("Initializing Quelta Graphics Engine");
    Quelta::Error.SystemMessage("Detecting CPU type and features");
    DetectCpu();
    BuildSinCosTables();

    LODKILL = static_cast<uint8_t*>(KestoAlloc_dbg(LODKILL_SIZE, __FILE__, __LINE__));
    if (!LODKILL)
        Quelta::Error.FatalError("Could not allocate memory for LODKILL array");
    else
        std::memset(LODKILL, 0, LODKILL_SIZE);
    ResetWorldCounters();
    AllocateEntityTables();
    Quelta::RenderLoopHelper.InitVisibleCollections();
    return true;
}

namespace
{
// Per-record resources of the world tables that their release does not cover (the patch and
// heightfield records, static lights' primitive lists) and the effects, released before the tables
// go; the record keys and area object lists go with the tables.
void TearDownWorldData()
{
    Quelta::Error.SystemMessage("DeInitializing World Data...");
    g_FrameState.m_iFrameCounter += 2;
    AdvanceCacheFrame(2);

    KestoDealloc_dbg(LODKILL);
    LODKILL = nullptr;

    UncacheAllChunks();
    FreeChunkPrimitiveLists();
    FreeAreaSplitTrees();
    ResetPrimitiveQueryState();
    FreeReferencedObjects();
    ResetVisibilityObjectAreas();
    for (uint32_t area = 0; area <= GetVisAreaCapacity(); ++area)
        FreeVisAreaObjectList(area);

    if (LightSrcDynamic)
    {
        for (uint32_t i = 1; i <= NumLightSlots && i <= GetLightCapacity(); ++i)
        {
            if (!LightSrcDynamic[i])
            {
                KestoDealloc_dbg(LightSrcAffectedPrimitives[i]);
                LightSrcAffectedPrimitives[i] = nullptr;
            }
            LightSrcCustomEffect[i] = nullptr;
            LightSrcCustomEffect2[i] = nullptr;
        }
    }

    if (PrimType)
    {
        for (uint32_t i = 1; i <= NumOfWorldPolys && i <= GetPrimitiveCapacity(); ++i)
        {
            ClearPrimitiveShadowMaps(i);
            PrimShaderList[i] = nullptr;
            if (PrimType[i] >= PRIMTYPE_FIRST_PATCH && PrimType[i] <= PRIMTYPE_LAST_PATCH)
                FreeBezierPatch(PrimPatchIndex[i]);
            else if (PrimType[i] >= PRIMTYPE_FIRST_HEIGHTFIELD)
                FreeHeightfieldRecord(PrimPatchIndex[i]);
        }
    }

    // Lightmap pages; the shadow maps went with the primitives' slots above.
    FreeLightMapPages();
    ResetWorldCounters();
}
} // namespace

bool QelMain_cl::DeInit()
{
    if (!g_FrameState.m_bCoreInitialized)
        return false;
    g_FrameState.m_bCoreInitialized = false;
    Quelta::Error.SystemMessage("QelMain_cl::DeInit");
    if (g_bEntityTableFlag)
        Quelta::Error.SystemMessage("DeInitializing Object Data...");

    TearDownWorldData();
    // The chart and the icons are screen masks of the world that goes.
    Quelta::Profiling.HideChart();
    Quelta::Profiling.DisableProfilingIcons();

    Quelta::Error.SystemMessage("DeInitializing Surface and Texture Data...");

    Quelta::RenderLoopHelper.DeInitVisibleCollections();
    FreeEntityTables();
    FreeWorldTables();

    // World objects may hold resources and resources world objects: free both until a round
    // frees nothing.
    for (;;)
    {
        bool freedObjects = Quelta::Game.FreeAllWorldObjects();
        int freedResources = g_CoreResourceSystem.PurgeResourceManagers(0, true);
        if (!freedObjects && freedResources == 0)
            break;
    }
    return true;
}
