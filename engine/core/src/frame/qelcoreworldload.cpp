// Serves the world load: the steps from the world file to the finished world.
// The world load behind QelWorld_cl::LoadWorldEx as one table of named steps, from the teardown of
// the old world to the end of the new one, and the world reload of entities and paths.
#include <frame/qelcoreworldload.hpp>

#include <frame/qelcoremain.hpp>
#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshadowbuffers.hpp>
#include <scene/qelcorerecordobjects.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldfile.hpp>
#include <world/qelcoreworldobjects.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapientityloader.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapipath.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

#include <cstdio>
#include <cstring>

namespace
{
const VColorRef kWhite(255, 255, 255, 0);

// The name with the extension "k3d" applied; a name too long for a path is kept as it is, so that
// the open fails and names it.
void WorldFilePath(const char* name, char* path)
{
    if (!VFileHelper::AddExtension(path, name, "k3d"))
        kstrncpy(path, name, KESTO_MAX_PATH);
}

// A missing file is the fatal "file not found" error for "World".
IVFileInStream* OpenNamedWorldFile(const char* path)
{
    IVFileInStream* stream = Quelta::File.Open(path);
    if (!stream)
        Quelta::Error.FatalError(QEL_ERROR_FILENOTFOUND, "World", path);
    return stream;
}

void LoadEffectLibraries()
{
    const VSurfaceFXConfig& config = g_WorldLoad.m_EffectConfig;
    for (int i = 0; i < config.GetNumLibFiles(); ++i)
    {
        const char* file = config.GetLibFilename(i);
        if (file && file[0])
            LoadShaderFXLib(file, 0, 1, 0);
    }
}

void AssignSurfaceEffects()
{
    const VSurfaceFXConfig& config = g_WorldLoad.m_EffectConfig;
    for (int i = 0; i < config.GetNumAssignments(); ++i)
    {
        const SurfaceFXAssignment_t* assignment = config.GetAssignment(i);
        if (!assignment || !assignment->GetEffectName()[0])
            continue;
        VShaderEffect* effect = FindEffectByName(assignment->GetEffectName());
        QelCompiledEffect_cl* instance =
            g_ShaderFXManager.CreateEffectInstance(effect, assignment->GetEffectParams(), 0, nullptr);
        const int surface = assignment->GetSurfaceIndex();
        if (instance && surface >= 1 && uint32_t(surface) <= SurfaceCounter)
            g_ShaderFXManager.AssignCompiledEffectToSurface(instance, &WorldSurfaces[surface], true);
    }
}

void CreateShadowModelEntities()
{
    WorldLoadState_t& load = g_WorldLoad;
    for (uint32_t i = 0; i < load.m_iShadowModelCount; ++i)
    {
        ShadowModelInfo* info = load.m_ShadowModels.Get(i);
        if (!info)
            continue;
        QelBaseEntity_cl* entity =
            Quelta::Game.CreateEntity("QelBaseEntity_cl", info->m_vPosition, nullptr, info->m_szModelFile);
        if (entity)
        {
            entity->SetOrientation(info->m_vOrientation);
            entity->SetScaling(info->m_vScaling);
            entity->SetCacheability(1);
        }
        delete info;
        load.m_ShadowModels[i] = nullptr;
    }
    load.m_ShadowModels.Reset();
    load.m_iShadowModelCount = 0;
}

// ---------------------------------------------------------------------------------------------
// The steps of a load

// What the steps of one load share.
struct WorldLoadRun_t
{
    QelWorld_cl* m_pWorld = nullptr; // the world whose LoadWorldEx runs the load, if any
    const char* m_pszName = nullptr;
    int m_iLoadFlags = 0;
    // A stream the load was given and has not handed on yet; a failure closes it.
    IVFileInStream* m_pStream = nullptr;
    bool m_bCacheTesselation = false;
    char m_szPath[KESTO_MAX_PATH] = {}; // the world file's name
};

bool IsEmptyWorld(const WorldLoadRun_t& run)
{
    return !run.m_pszName || !run.m_pszName[0];
}

void CloseUnusedStream(WorldLoadRun_t& run)
{
    if (run.m_pStream)
        run.m_pStream->Close();
    run.m_pStream = nullptr;
}

// What a load keeps while it runs, released after a step failed. What a world file's failed load
// read so far goes too, as the next load's teardown takes a world: the frames after it see no
// world, as after a missing file, rather than tables read halfway (areas without their primitive
// references, primitives without their chunks).
void AbandonWorldLoad(WorldLoadRun_t& run)
{
    CloseUnusedStream(run);
    g_EntityDefinitionList.Reset();
    EndWorldFileRead();
    if (IsEmptyWorld(run))
        return;
    Quelta::Game.DeInitWorld();
    Quelta::Main.DeInit();
    Quelta::Main.InitCore();
    Quelta::Game.PrepareWorld();
}

// The world load's own steps around the load of the world.

bool SetEntityTablesFlag(WorldLoadRun_t& run)
{
    g_bEntityTableFlag = (unsigned(run.m_iLoadFlags) & WORLDLOAD_KEEP_ENTITY_TABLES) == 0 ? 1 : 0;
    return true;
}

bool SetWorldName(WorldLoadRun_t& run)
{
    run.m_pWorld->SetWorldName(run.m_pszName);
    return true;
}

bool ResetEntityTablesFlag(WorldLoadRun_t&)
{
    g_bEntityTableFlag = 1;
    return true;
}

// The load of the world: a world file, or the empty world of a load without a name.

bool DeleteShapes(WorldLoadRun_t&)
{
    Quelta::World.DeleteAllShapes();
    return true;
}

bool MarkWorldLoaded(WorldLoadRun_t&)
{
    g_FrameState.m_bWorldLoaded = true;
    return true;
}

bool CloseEmptyWorldStream(WorldLoadRun_t& run)
{
    CloseUnusedStream(run);
    return true;
}

bool AnnounceWorldFile(WorldLoadRun_t& run)
{
    WorldFilePath(run.m_pszName, run.m_szPath);
    Quelta::Error.SystemMessage("Loading World %s", run.m_szPath);
    return true;
}

bool ResetLoadState(WorldLoadRun_t& run)
{
    ResetWorldLoadState();
    // Definitions a failed load left behind belong to no world.
    g_EntityDefinitionList.Reset();
    if (IsEmptyWorld(run))
        return true;
    WorldLoadState_t& load = g_WorldLoad;
    std::snprintf(load.m_szFileName, sizeof(load.m_szFileName), "%s", run.m_szPath);
    load.m_iLoadFlags = unsigned(run.m_iLoadFlags);
    return true;
}

bool ReportLoadStarted(WorldLoadRun_t& run)
{
    const bool empty = IsEmptyWorld(run);
    ReportLoadingStatus(WORLDLOAD_STATUS_STARTED, 0.0f, empty ? nullptr : run.m_szPath);
    return empty || !g_WorldLoad.m_bFailed;
}

bool SetWhiteDefaultLight(WorldLoadRun_t&)
{
    Quelta::Renderer.SetDefaultLightColor(kWhite);
    return true;
}

bool SetNoLightingInformation(WorldLoadRun_t&)
{
    WorldLoadedWithLighting = false;
    return true;
}

bool CheckTesselationCache(WorldLoadRun_t& run)
{
    run.m_bCacheTesselation = Quelta::World.IsCacheHeightfieldTesselationOnDisk();
    g_WorldLoad.m_bHeightfieldTesselationNeeded =
        !(run.m_bCacheTesselation && HeightfieldTesselationFileExists(run.m_pszName));
    return true;
}

bool LoadLightGrid(WorldLoadRun_t& run)
{
    LoadLightGridFile(run.m_pszName);
    return true;
}

bool SetWorldDirectory(WorldLoadRun_t& run)
{
    VFileHelper::GetFileDir(run.m_szPath, g_WorldLoad.m_szDirectory);
    return true;
}

bool OpenWorld(WorldLoadRun_t& run)
{
    IVFileInStream* stream = run.m_pStream ? run.m_pStream : OpenNamedWorldFile(run.m_szPath);
    // The tokenizer owns the stream from here on, also when it refuses it.
    run.m_pStream = nullptr;
    return stream && OpenWorldStream(stream);
}

// The environment-map effects of the surfaces whose records asked for them.
bool CreateEnvMapEffects(WorldLoadRun_t&)
{
    WorldLoadState_t& load = g_WorldLoad;
    for (uint32_t i = 0; i < load.m_iEnvMapSurfaceCount; ++i)
    {
        const EnvMapSurface_t& entry = load.m_EnvMapSurfaces.Get(i);
        WorldSurfaces[entry.m_iSurface].m_spEffect = CreateEnvMapShaders(entry.m_bLit, entry.m_iTranslucency);
    }
    load.m_EnvMapSurfaces.Reset();
    load.m_iEnvMapSurfaceCount = 0;
    return true;
}

bool CloseWorld(WorldLoadRun_t&)
{
    CloseWorldFile();
    return !g_WorldLoad.m_bFailed;
}

bool UseTesselationFile(WorldLoadRun_t& run)
{
    if (!run.m_bCacheTesselation)
        return true;
    if (g_WorldLoad.m_bHeightfieldTesselationNeeded)
        SaveHeightfieldTesselationFile(run.m_pszName);
    else
        LoadHeightfieldTesselationFile(run.m_pszName);
    return true;
}

bool AnnounceWorldSize(WorldLoadRun_t&)
{
    Quelta::Error.SystemMessage("World contains %i vertices, %i polygons, %i patches, %i lights",
                                int(VertexCounter), int(NumOfWorldPolys), int(PatchCounter),
                                int(NumLightSlots));
    return true;
}

bool LoadLightingFile(WorldLoadRun_t& run)
{
    WorldLoadedWithLighting = LoadLitFile(run.m_pszName);
    return true;
}

bool ApplyShadowSettings(WorldLoadRun_t&)
{
    Quelta::Renderer.SetShadows(Quelta::Config.modelShadows, Quelta::Config.worldShadows);
    return true;
}

bool ApplyGlobalAmbient(WorldLoadRun_t&)
{
    if (WorldLoadedWithLighting && g_WorldLoad.m_bGlobalAmbientGiven)
        Quelta::Renderer.SetDefaultLightColor(g_WorldLoad.m_GlobalAmbient);
    return true;
}

// The empty world's tables: every count 0.
bool AllocateEmptyWorldTables(WorldLoadRun_t&)
{
    for (int i = 0; i < WTC_ENTITYTABLE; ++i)
        WorldTableCounts[i] = 0;
    g_WorldLoad.m_bTablesAllocated = true;
    return AllocateWorldTables();
}

bool PrepareVisibilityAreas(WorldLoadRun_t&)
{
    if (VisAreaCounter == 0)
        CreateDefaultVisArea();
    else
    {
        InitAreaOctree(g_WorldBox);
        AssignVisAreasToOctreeLeaves();
        AssignStaticLightsToVisAreas();
        BuildAreaSplitTrees();
    }
    return true;
}

bool AllocateShadowBuffers(WorldLoadRun_t&)
{
    if (g_RendererCore.bEntitiesCastShadows || g_RendererCore.bWorldCastsShadows)
        AllocShadowBuffers();
    return true;
}

bool PurgeResources(WorldLoadRun_t&)
{
    g_CoreResourceSystem.PurgeResourceManagers(1, false);
    return true;
}

// The last of the steps that complete every world; only a world file's load fails here.
bool ResizeEdges(WorldLoadRun_t& run)
{
    ResizePatchEdges(PatchEdgeCounter + 16);
    return IsEmptyWorld(run) || !g_WorldLoad.m_bFailed;
}

bool ResolveCubeMaps(WorldLoadRun_t&)
{
    ResolvePendingCubeMapHandles(true);
    return true;
}

bool ReportLoadFinished(WorldLoadRun_t& run)
{
    ReportLoadingStatus(WORLDLOAD_STATUS_FINISHED, 100.0f, IsEmptyWorld(run) ? nullptr : run.m_szPath);
    return true;
}

// A failed read shows when the world file is closed, after the objects of the records read so far.
bool ReadRecords(WorldLoadRun_t&)
{
    ReadWorldRecords();
    return true;
}

// A step that cannot fail and needs nothing of the run.
template <void (*Step)()>
bool Always(WorldLoadRun_t&)
{
    Step();
    return true;
}

// Which loads run a step.
enum WorldLoadStepFor_e : unsigned int
{
    FOR_FILE = 1,  // the load of a world file
    FOR_EMPTY = 2, // the load of the empty world
    FOR_WORLD = FOR_FILE | FOR_EMPTY,
    // QelWorld_cl::LoadWorldEx's own steps around the load; they run after a failed step too.
    FOR_CALL = 4
};

struct WorldLoadStep_t
{
    const char* m_szName;
    unsigned int m_iFor;
    bool (*m_pRun)(WorldLoadRun_t& run); // false: the load failed
};

// Every step of a load, in order.
constexpr WorldLoadStep_t kWorldLoadSteps[] = {
    {"entity tables during the load", FOR_CALL, SetEntityTablesFlag},
    {"teardown of the old world", FOR_CALL, Always<Quelta::BeginWorldLoad>},
    {"world name", FOR_CALL, SetWorldName},
    {"shapes of the old world", FOR_WORLD, DeleteShapes},
    {"world loaded", FOR_WORLD, MarkWorldLoaded},
    {"stream of the empty world", FOR_EMPTY, CloseEmptyWorldStream},
    {"world file message", FOR_FILE, AnnounceWorldFile},
    {"load state", FOR_WORLD, ResetLoadState},
    {"load started", FOR_WORLD, ReportLoadStarted},
    {"white default light of the empty world", FOR_EMPTY, SetWhiteDefaultLight},
    {"no lighting information", FOR_EMPTY, SetNoLightingInformation},
    {"dynamic-light shaders", FOR_WORLD, Always<ReloadDynlightShaders>},
    {"heightfield tesselation cache", FOR_FILE, CheckTesselationCache},
    {"light grid", FOR_FILE, LoadLightGrid},
    {"world file folder", FOR_FILE, SetWorldDirectory},
    {"world file", FOR_FILE, OpenWorld},
    {"records", FOR_FILE, ReadRecords},
    {"environment-map effects", FOR_FILE, CreateEnvMapEffects},
    // The objects of the records read, those before a fatal error included.
    {"objects of the records", FOR_FILE, Always<CreateWorldRecordObjects>},
    {"world file closed", FOR_FILE, CloseWorld},
    {"heightfield tesselation file", FOR_FILE, UseTesselationFile},
    {"area primitive references", FOR_FILE, Always<BuildAreaPrimitiveReferences>},
    {"world size message", FOR_FILE, AnnounceWorldSize},
    {"white default light", FOR_FILE, SetWhiteDefaultLight},
    {"lighting file", FOR_FILE, LoadLightingFile},
    {"shadows", FOR_FILE, ApplyShadowSettings},
    {"global ambient light", FOR_FILE, ApplyGlobalAmbient},
    {"tables of the empty world", FOR_EMPTY, AllocateEmptyWorldTables},
    {"world box", FOR_WORLD, Always<ComputeWorldExtents>},
    {"visibility areas", FOR_WORLD, PrepareVisibilityAreas},
    {"lens flare textures", FOR_WORLD, Always<LoadLensFlareTextures>},
    {"bounding spheres", FOR_WORLD, Always<ComputePrimitiveBoundingSpheres>},
    {"polygon chunks", FOR_WORLD, Always<BuildPolygonChunks>},
    // The heightfields keep their own heightmap references.
    {"per-load tables", FOR_WORLD, Always<FreeWorldLoadTables>},
    {"entity creation", FOR_WORLD, Always<CreateAllLoadedEntities>},
    {"shadow buffers", FOR_WORLD, AllocateShadowBuffers},
    {"entity initialisation", FOR_WORLD, Always<InitAllLoadedEntities>},
    {"dynamic-light tables", FOR_WORLD, Always<AllocDynamicLightPrecalcTables>},
    {"resource purge", FOR_WORLD, PurgeResources},
    {"patch edges", FOR_WORLD, ResizeEdges},
    {"effect libraries", FOR_FILE, Always<LoadEffectLibraries>},
    {"surface effects", FOR_FILE, Always<AssignSurfaceEffects>},
    {"cube map entities", FOR_FILE, ResolveCubeMaps},
    {"shadow model entities", FOR_FILE, Always<CreateShadowModelEntities>},
    {"per-load lists", FOR_WORLD, Always<FreeWorldLoadLists>},
    {"load finished", FOR_WORLD, ReportLoadFinished},
    {"new world finished", FOR_CALL, Always<Quelta::EndWorldLoad>},
    {"entity tables after the load", FOR_CALL, ResetEntityTablesFlag},
};

// Runs the steps of the run's load (with LoadWorldEx's own when it has a world). The first step that
// fails ends the load of the world: what it keeps is released and only LoadWorldEx's own steps run
// on.
void RunWorldLoad(WorldLoadRun_t& run)
{
    const unsigned int world = IsEmptyWorld(run) ? FOR_EMPTY : FOR_FILE;
    const unsigned int wanted = world | (run.m_pWorld ? FOR_CALL : 0u);
    bool failed = false;
    for (const WorldLoadStep_t& step : kWorldLoadSteps)
    {
        if (!(step.m_iFor & wanted) || (failed && !(step.m_iFor & FOR_CALL)))
            continue;
        if (!step.m_pRun(run))
        {
            failed = true;
            g_WorldLoad.m_bFailed = true;
            AbandonWorldLoad(run);
        }
    }
}
} // namespace

int QelWorld_cl::LoadWorld(const char* name, int withEntities)
{
    return LoadWorldEx(name, int(withEntities ? WORLDLOAD_DEFAULT : WORLDLOAD_DEFAULT_WITHOUT_ENTITIES));
}

int QelWorld_cl::LoadWorldEx(const char* name, int loadFlags)
{
    WorldLoadRun_t run;
    run.m_pWorld = this;
    run.m_pszName = name;
    run.m_iLoadFlags = loadFlags;
    RunWorldLoad(run);
    return 1;
}

void LoadWorldFileFromStream(const char* name, int loadFlags, IVFileInStream* stream)
{
    if (!stream)
    {
        Quelta::Error.Warning("LoadWorldFileFromStream: no stream for world '%s'", name ? name : "");
        return;
    }
    WorldLoadRun_t run;
    run.m_pszName = name;
    run.m_iLoadFlags = loadFlags;
    run.m_pStream = stream;
    RunWorldLoad(run);
}

// ---------------------------------------------------------------------------------------------
// World reload

namespace
{
constexpr int kMaxReloadVariables = 1023;

// The fields of the reload's stream.
class CsvFieldSource : public PathFieldSource
{
public:
    explicit CsvFieldSource(IVFileInStream* stream) : m_pStream(stream) {}
    const char* Next() override
    {
        const char* field = ReadCsvField(m_pStream, &m_bEndOfLine, &m_bCut);
        m_iFieldLine = m_iNextLine;
        if (m_bEndOfLine)
            ++m_iNextLine;
        return field;
    }
    bool WasCut() const override { return m_bCut; }
    bool EndOfLine() const { return m_bEndOfLine; }
    // The line of the last field read (from 1).
    int Line() const { return m_iFieldLine; }
    void SkipLine()
    {
        while (!m_bEndOfLine && !m_pStream->IsEOF())
            Next();
    }

private:
    IVFileInStream* m_pStream;
    bool m_bEndOfLine = true;
    bool m_bCut = false;
    int m_iFieldLine = 1;
    int m_iNextLine = 1;
};

// The first node number of the path whose node was refused, or 0; the numbers are checked already.
int FirstRefusedNode(const PathFields_t& path, QelPathNode_cl* const* nodes)
{
    for (int i = 0; i < path.m_iCount; ++i)
        if (!nodes[path.m_iNodes[i] - 1])
            return path.m_iNodes[i];
    return 0;
}

void ReloadRecordSkipped(const char* path, int line, const char* keyword, const char* reason)
{
    Quelta::Error.Warning("%s, line %i: %s record skipped: %s", path, line, keyword, reason);
}

void ReloadEntity(CsvFieldSource& source, const char* path, int line, QelArgList_cl& variables)
{
    char className[256];
    std::snprintf(className, sizeof(className), "%s", source.Next());
    if (source.WasCut() || !className[0])
    {
        source.SkipLine();
        ReloadRecordSkipped(path, line, "XE",
                            className[0] ? "entity class name longer than 255 characters"
                                         : "no entity class name");
        return;
    }
    variables.Reset();
    int count = 0;
    while (!source.EndOfLine())
    {
        const char* variable = source.Next();
        if (!variable[0])
            continue;
        if (++count > kMaxReloadVariables)
        {
            source.SkipLine();
            char reason[320];
            std::snprintf(reason, sizeof(reason), "entity of class %s with more than %i variables", className,
                          kMaxReloadVariables);
            ReloadRecordSkipped(path, line, "XE", reason);
            return;
        }
        variables.Add(variable);
    }
    variables.Add(nullptr);
    CreateEntityFromDefinition(className, variables.GetArgPtr(0));
}
} // namespace

void ReloadWorldEntities(const char* name, int reloadFlags)
{
    char path[KESTO_MAX_PATH];
    WorldFilePath(name ? name : "", path);
    IVFileInStream* stream = OpenNamedWorldFile(path);
    if (!stream)
        return;
    CsvFieldSource source(stream);
    QelArgList_cl variables;
    DynArray_cl<QelPathNode_cl*> nodes(0, nullptr);
    uint32_t nodeCount = 0;
    static PathFields_t s_Path;
    while (!stream->IsEOF())
    {
        const char* keyword = source.Next();
        const int line = source.Line();
        if ((reloadFlags & WORLDRELOAD_ENTITIES) && kstricmp(keyword, "XE") == 0)
            ReloadEntity(source, path, line, variables);
        else if ((reloadFlags & WORLDRELOAD_PATHS) && kstricmp(keyword, "NODE") == 0)
        {
            // A refused node keeps its number (paths name nodes by the place of their record);
            // paths through it are refused in turn.
            PathNodeFields_t node;
            if (ReadPathNodeFields(source, node))
                nodes[nodeCount++] = CreatePathNode(node);
            else
            {
                nodes[nodeCount++] = nullptr;
                ReloadRecordSkipped(path, line, "NODE", "node key longer than 255 characters");
            }
        }
        else if ((reloadFlags & WORLDRELOAD_PATHS) && kstricmp(keyword, "PATH") == 0)
        {
            int result = ReadPathFields(source, nodeCount, s_Path);
            char reason[128];
            if (result > 0)
            {
                const int refused = FirstRefusedNode(s_Path, nodes.GetDataPtr());
                if (refused == 0)
                    CreatePathFromFields(s_Path, nodes.GetDataPtr(), nodeCount);
                else
                {
                    std::snprintf(reason, sizeof(reason), "path node %i was refused", refused);
                    ReloadRecordSkipped(path, line, "PATH", reason);
                }
            }
            else
            {
                if (result < 0)
                    source.SkipLine();
                ReloadRecordSkipped(path, line, "PATH",
                                    DescribePathFault(s_Path, nodeCount, reason, sizeof(reason)));
            }
        }
    }
    stream->Close();
    for (uint32_t i = 0; i < nodeCount; ++i)
        if (nodes[i])
            nodes[i]->Release();
    InitAllLoadedEntities();
}
