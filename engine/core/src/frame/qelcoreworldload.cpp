#include <frame/qelcoreworldload.hpp>

#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldfile.hpp>
#include <world/qelcoreworldobjects.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicallback.hpp>
#include <engine/qelapientityloader.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapipath.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapiworld.hpp>
#include <engine/queltaapp.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

BBox_t g_WorldBox = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                     WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};

namespace
{
constexpr int kLastPhase = 8; // initialising the loaded entities
constexpr float kPhaseStart[kLastPhase + 2] = {0, 20, 25, 35, 40, 60, 65, 75, 90, 100};
constexpr const char* kPhaseTexts[kLastPhase + 1] = {
    "Loading world",         "Loading vertices",  "Loading geometry",
    "Loading entities",      "Loading lightmaps", "Loading flares",
    "Initilizing visiblity", "Creating entities", "Initializing entities"};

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

// What a load keeps while it runs, released after a fatal error stopped it.
void AbandonWorldLoad()
{
    g_EntityDefinitionList.Reset();
    EndWorldFileRead();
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
            CreateEffectInstance(effect, assignment->GetEffectParams(), false, 0, 1);
        const int surface = assignment->GetSurfaceIndex();
        if (instance && surface >= 1 && uint32_t(surface) <= SurfaceCounter)
            AssignCompiledEffectToSurface(instance, &WorldSurfaces[surface], 1);
    }
    for (uint32_t i = 1; i <= SurfaceCounter; ++i)
    {
        QelSurface_cl& surface = WorldSurfaces[i];
        if (surface.m_spEffect && !surface.m_spEffect2)
            ApplySurfaceEffectToPrimitives(&surface, 1);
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

// Steps 1 to 24 of a world load; the stream (may be null: the file is opened) is closed by the load.
void RunWorldLoad(const char* name, int loadFlags, IVFileInStream* stream)
{
    Quelta::World.DeleteAllShapes();
    g_FrameState.m_bWorldLoaded = true;
    if (!name || !name[0])
    {
        if (stream)
            stream->Close();
        CreateEmptyWorld();
        return;
    }
    char path[KESTO_MAX_PATH];
    WorldFilePath(name, path);
    Quelta::Error.SystemMessage("Loading World %s", path);

    ResetWorldLoadState();
    WorldLoadState_t& load = g_WorldLoad;
    std::snprintf(load.m_szFileName, sizeof(load.m_szFileName), "%s", path);
    load.m_iLoadFlags = unsigned(loadFlags);
    ReportLoadingStatus(1, 0.0f, path);
    if (load.m_bFailed)
    {
        if (stream)
            stream->Close();
        AbandonWorldLoad();
        return;
    }
    DynlightShaderManager::Reload();

    const bool cacheTesselation = Quelta::World.IsCacheHeightfieldTesselationOnDisk();
    load.m_bHeightfieldTesselationNeeded = !(cacheTesselation && HeightfieldTesselationFileExists(name));
    LoadLightGridFile(name);
    VFileHelper::GetFileDir(path, load.m_szDirectory);

    if (!stream)
        stream = OpenNamedWorldFile(path);
    if (!stream || !OpenWorldStream(stream))
    {
        load.m_bFailed = true;
        AbandonWorldLoad();
        return;
    }
    ReadWorldRecords();
    CloseWorldFile();
    if (load.m_bFailed)
    {
        AbandonWorldLoad();
        return;
    }

    if (cacheTesselation)
    {
        if (load.m_bHeightfieldTesselationNeeded)
            SaveHeightfieldTesselationFile(name);
        else
            LoadHeightfieldTesselationFile(name);
    }
    BuildAreaPrimitiveReferences();

    Quelta::Error.SystemMessage("World contains %i vertices, %i polygons, %i patches, %i lights",
                                int(VertexCounter), int(NumOfWorldPolys), int(PatchCounter),
                                int(NumLightSlots));
    Quelta::Renderer.SetDefaultLightColor(kWhite);
    WorldLoadedWithLighting = LoadLitFile(name);
    Quelta::Renderer.SetShadows(Quelta::Config.modelShadows, Quelta::Config.worldShadows);
    if (WorldLoadedWithLighting && load.m_bGlobalAmbientGiven)
        Quelta::Renderer.SetDefaultLightColor(load.m_GlobalAmbient);

    FinishWorldLoad();
    if (load.m_bFailed)
    {
        AbandonWorldLoad();
        return;
    }
    LoadEffectLibraries();
    AssignSurfaceEffects();
    ResolvePendingCubeMapEntities(1);
    CreateShadowModelEntities();
    FreeWorldLoadLists();
    ReportLoadingStatus(4, 100.0f, path);
}
} // namespace

void LoadWorldFile(const char* name, int loadFlags)
{
    RunWorldLoad(name, loadFlags, nullptr);
}

void LoadWorldFileFromStream(const char* name, int loadFlags, IVFileInStream* stream)
{
    if (!stream)
    {
        Quelta::Error.Warning("LoadWorldFileFromStream: no stream for world '%s'", name ? name : "");
        return;
    }
    RunWorldLoad(name, loadFlags, stream);
}

void CreateEmptyWorld()
{
    ResetWorldLoadState();
    ReportLoadingStatus(1, 0.0f, nullptr);
    Quelta::Renderer.SetDefaultLightColor(kWhite);
    WorldLoadedWithLighting = false;
    DynlightShaderManager::Reload();
    for (int i = 0; i < WTC_ENTITYTABLE; ++i)
        WorldTableCounts[i] = 0;
    g_WorldLoad.m_bTablesAllocated = true;
    if (!AllocateWorldTables())
    {
        g_WorldLoad.m_bFailed = true;
        AbandonWorldLoad();
        return;
    }
    FinishWorldLoad();
    FreeWorldLoadLists();
    ReportLoadingStatus(4, 100.0f, nullptr);
}

void FinishWorldLoad()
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
    LoadLensFlareTextures();
    ComputePrimitiveBoundingSpheres();
    BuildPolygonChunks();
    // The per-load tables are done with; the heightfields keep their own heightmap references.
    FreeWorldLoadTables();
    CreateAllLoadedEntities();
    if (g_RendererCore.bEntitiesCastShadows || g_RendererCore.bWorldCastsShadows)
        AllocShadowBuffers();
    InitAllLoadedEntities();
    AllocDynamicLightPrecalcTables();
    g_CoreResourceSystem.PurgeResourceManagers(1, false);
    ResizePatchEdges(PatchEdgeCounter + 16);
}

void ComputeWorldExtents()
{
    BBox_t box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                  WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    auto truncate = [](float v)
    {
        if (!(v == v))
            return int32_t(0);
        if (v >= 2147483520.0f)
            return INT32_MAX;
        if (v <= -2147483648.0f)
            return INT32_MIN;
        return int32_t(v);
    };
    for (uint32_t i = 1; i <= VertexCounter; ++i)
    {
        int32_t x = truncate(VertexPos[i].x), y = truncate(VertexPos[i].y), z = truncate(VertexPos[i].z);
        BBox_t point = {x, y, z, x, y, z};
        box.Expand(point);
    }
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
        box.Expand(PrimBox[i]);
    g_WorldBox = box;
}

void ComputePrimitiveBoundingSpheres()
{
    for (uint32_t prim = 1; prim <= NumOfWorldPolys; ++prim)
    {
        BoundingSphere_t& sphere = PrimSphere[prim];
        if (PrimType[prim] >= PRIMTYPE_FIRST_HEIGHTFIELD)
        {
            const BBox_t& box = PrimBox[prim];
            const double sx = double(box.m_iMaxX) - box.m_iMinX, sy = double(box.m_iMaxY) - box.m_iMinY,
                         sz = double(box.m_iMaxZ) - box.m_iMinZ;
            sphere.x = float((double(box.m_iMinX) + box.m_iMaxX) * 0.5);
            sphere.y = float((double(box.m_iMinY) + box.m_iMaxY) * 0.5);
            sphere.z = float((double(box.m_iMinZ) + box.m_iMaxZ) * 0.5);
            sphere.radius = float(std::sqrt(sx * sx + sy * sy + sz * sz));
            continue;
        }
        const uint32_t first = PrimFirstVertexRef[prim];
        const uint32_t count = VertexRefs[first];
        float lo[3] = {32000000.0f, 32000000.0f, 32000000.0f};
        float hi[3] = {-32000000.0f, -32000000.0f, -32000000.0f};
        for (uint32_t i = 1; i <= count; ++i)
        {
            const VVertex3f& p = VertexPos[VertexRefs[first + i]];
            const float c[3] = {p.x, p.y, p.z};
            for (int axis = 0; axis < 3; ++axis)
            {
                if (c[axis] < lo[axis])
                    lo[axis] = c[axis];
                if (c[axis] > hi[axis])
                    hi[axis] = c[axis];
            }
        }
        const float centre[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
        float radius = 0.0f;
        for (uint32_t i = 1; i <= count; ++i)
        {
            const VVertex3f& p = VertexPos[VertexRefs[first + i]];
            const float dx = p.x - centre[0], dy = p.y - centre[1], dz = p.z - centre[2];
            const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (distance > radius)
                radius = distance;
        }
        sphere.x = centre[0];
        sphere.y = centre[1];
        sphere.z = centre[2];
        sphere.radius = radius;
    }
}

void BuildAreaPrimitiveReferences()
{
    WorldLoadState_t& load = g_WorldLoad;
    KestoDealloc_dbg(AreaPrimitiveRefs);
    AreaPrimitiveRefs = nullptr;
    const uint32_t total = load.m_iAreaPrimitiveCount;
    AreaPrimitiveRefCounter = 0;
    if (total > 0 && VisAreas)
    {
        const size_t bytes = sizeof(uint32_t) * (size_t(total) + 1);
        AreaPrimitiveRefs = static_cast<uint32_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
        if (!AreaPrimitiveRefs)
        {
            load.m_bFailed = true;
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "referenced poly array", int(bytes));
            return;
        }
        std::memset(AreaPrimitiveRefs, 0, bytes);
        // PrimVisArea is 0 from the load; 0xFFFF marks a primitive that a second area lists.
        constexpr uint16_t kSeveral = 0xFFFF;
        for (uint32_t area = 1; area <= VisAreaCounter; ++area)
        {
            const AreaPrimitiveList_t list = load.m_AreaPrimitiveLists.Get(area);
            VisibilityAreaRecord& record = VisAreas[area];
            record.m_iFirstPrimRef = AreaPrimitiveRefCounter + 1;
            uint32_t kept = 0, dropped = 0, firstDropped = 0;
            for (uint32_t i = 0; i < list.m_iCount; ++i)
            {
                const uint32_t prim = load.m_AreaPrimitives.Get(list.m_iFirst + i);
                if (prim < 1 || prim > NumOfWorldPolys)
                {
                    if (dropped++ == 0)
                        firstDropped = prim;
                    continue;
                }
                AreaPrimitiveRefs[++AreaPrimitiveRefCounter] = prim;
                ++kept;
                if (PrimVisArea[prim] == 0)
                    PrimVisArea[prim] = uint16_t(area);
                else if (PrimVisArea[prim] != area)
                    PrimVisArea[prim] = kSeveral;
            }
            record.m_iPrimRefCount = kept;
            if (dropped)
                Quelta::Error.Warning("%s, line %i: VISAREA record lists %u primitive number(s) outside the "
                                      "primitives 1 to %u (the first: %u); they are dropped",
                                      load.m_szFileName, list.m_iLine, dropped, NumOfWorldPolys,
                                      firstDropped);
        }
        for (uint32_t prim = 1; prim <= NumOfWorldPolys; ++prim)
            if (PrimVisArea[prim] == kSeveral)
                PrimVisArea[prim] = 0;
    }
    load.m_AreaPrimitives.Reset();
    load.m_AreaPrimitiveLists.Reset();
    load.m_iAreaPrimitiveCount = 0;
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
        if ((reloadFlags & 0x40) && kstricmp(keyword, "XE") == 0)
            ReloadEntity(source, path, line, variables);
        else if ((reloadFlags & 0x20) && kstricmp(keyword, "NODE") == 0)
        {
            PathNodeFields_t node;
            if (ReadPathNodeFields(source, node))
                nodes[nodeCount++] = CreatePathNode(node);
            else
                ReloadRecordSkipped(path, line, "NODE", "node key longer than 255 characters");
        }
        else if ((reloadFlags & 0x20) && kstricmp(keyword, "PATH") == 0)
        {
            int result = ReadPathFields(source, nodeCount, s_Path);
            if (result > 0)
                CreatePathFromFields(s_Path, nodes.GetDataPtr(), nodeCount);
            else
            {
                if (result < 0)
                    source.SkipLine();
                char reason[128];
                ReloadRecordSkipped(path, line, "PATH",
                                    DescribePathFault(s_Path, nodeCount, reason, sizeof(reason)));
            }
        }
    }
    stream->Close();
    for (uint32_t i = 0; i < nodeCount; ++i)
        nodes[i]->Release();
    InitAllLoadedEntities();
}

// ---------------------------------------------------------------------------------------------
// Progress

void ReportLoadingStatus(int status, float percentage, const char* text)
{
    Quelta::GetApplication()->OnLoadWorldStatus(status, percentage, text);
    LoadingProgressDataObject data(&Quelta::Callbacks.OnWorldLoadProgress, status, percentage, text);
    Quelta::Callbacks.OnWorldLoadProgress.TriggerCallbacks(&data);
}

float WorldLoadFraction(uint32_t done, uint32_t total)
{
    if (total == 0 || done >= total)
        return 1.0f;
    return float(double(done) / double(total));
}

void ReportWorldLoadProgress(int phase, float fraction)
{
    VASSERT_TEXT(phase <= kLastPhase, "iStatus<=LWC_INIT_ENTITIES");
    VASSERT_TEXT(fraction >= 0.0f, "fProgress>=0.f");
    VASSERT_TEXT(fraction <= 1.0f, "fProgress<=1.f");
    if (phase < 0)
        phase = 0;
    if (phase > kLastPhase)
        phase = kLastPhase;
    if (!(fraction >= 0.0f))
        fraction = 0.0f;
    if (fraction > 1.0f)
        fraction = 1.0f;
    float percentage = (1.0f - fraction) * kPhaseStart[phase] + fraction * kPhaseStart[phase + 1];
    ReportLoadingStatus(2, percentage, kPhaseTexts[phase]);
}
