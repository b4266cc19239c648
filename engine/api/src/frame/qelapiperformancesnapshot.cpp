// Serves the frame's pre-render update: the performance snapshot file, written in the frame after
// QelProfiling_cl::SavePerformanceSnapshot asked for it. The text holds the frame rate and visible
// geometry, the renderer switches, every entity and light, the texture and shader reports, the
// particle counts, the profiling values and the log; three screenshots of the same view follow
// (normal, portal view, wireframe).
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapiconfig.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimessage.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiparticlegroup.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapitexturemanager.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapivideo.hpp>
#include <engine/qelapiworld.hpp>
#include <engine/queltaapp.hpp>

#include <models/qelcoremodel.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vfilestream.hpp>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One row of the entity table. The names are copied into strings, so a row does not depend on the
// entity after collection, and the has flags tell a missing name from a present one.
struct SnapshotEntityRecord
{
    int number = 0;
    std::string key, model, className;
    bool hasKey = false, hasModel = false, hasClass = false;
    int cacheable = 0;
    int lodCache = 1;
    int noWorldShadows = 0;
    int visible = 0;
    int lodBias = 0;
    // From the core model, in the order of the table's columns.
    int modelValues[12] = {};
};

// A light whose number is not positive keeps the zeros below for everything but its number and
// intensity.
struct SnapshotLightRecord
{
    int number = 0;
    int visible = 0;
    // This is the raw table value, not reduced to 0 or 1 as visible, influence and dynamic are.
    int shadowBits = 0;
    int influence = 0;
    int animated = 0;
    int dynamic = 0;
    int intensity = 0;
    int last = 0; // printed under INTENSI: the light record assigns no value to it
};

// Holds what is counted before the text file is created. The texture, shader, profiling and log
// sections are not kept here; they are read from the engine while they are being written.
struct PerformanceSnapshotData
{
    std::vector<SnapshotEntityRecord> entities;
    std::vector<SnapshotLightRecord> lights;
    int framesPerSecond = 0;
    int trianglesOverall = 0;
    int modelTriangles = 0;
    int worldPolygons = 0, bezierPatches = 0, heightfields = 0;
    int fastGeometryMemory = 0, hardwareLighting = 1, textureCompression = 0, realtimeShadows = 0;
    int particleGroups = 0, particles = 0, visibleParticleGroups = 0, visibleParticles = 0;
};

// This is the last accepted count: 255 distinct surfaces pass and the 256th raises the fatal
// error.
constexpr int kMaxDistinctSurfaces = 255;

// The two numbers are the positions of the format and of the first value after it, counted from 1.
// They have to move along if a parameter is added in front.
void WriteSnapshotText(IVFileOutStream* file, const char* format, ...) KESTO_PRINTF(2, 3);
// One call writes at most 1023 characters, because the text is formatted in a fixed buffer first.
// Longer reports are therefore written to the file directly.
void WriteSnapshotText(IVFileOutStream* file, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // The result is the length the full text would have had, not the length stored. For a text of
    // 1500 characters it is 1500, and the minimum below cuts the write to 1023. A negative result
    // signals a formatting error and writes nothing.
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length > 0)
        file->Write(buffer, size_t(std::min(length, int(sizeof(buffer)) - 1)));
}

// The visible flag of an entity in the current render context's last visibility pass.
int IsEntityVisible(unsigned int number)
{
    // The main context is the fallback when no context is current; with neither, the entity counts
    // as not visible.
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context)
        context = QelRenderContext_cl::GetMainRenderContext();
    if (!context)
        return 0;
    // Both tests must pass: the entity's stamp must not be older than the context's visibility
    // frame, and its occlusion result must not be zero. A stamp of 41 against frame 42 gives 0.
    return context->GetEntityVisibilityStamp(int(number)) >= context->GetVisibilityFrame() &&
                   context->GetEntityOcclusionResult(int(number)) != 0
               ? 1
               : 0;
}

// Fills the twelve model columns of one entity row by walking the model's vertices and polygons.
// The caller supplies an array of at least twelve values.
void FillModelValues(const CoreModel& model, const QelBaseEntity_cl& entity, int values[12])
{
    int blended = 0, animated = 0;
    // The vertex table is used from index 1 up to and including the count. The pointer test in the
    // condition makes a model without the table count as zero instead of being read.
    for (uint32_t v = 1; model.m_pModelVertices && v <= model.m_iNumVertices; ++v)
    {
        // This counts vertices that have blend points, not the points themselves: a vertex with
        // three adds 1.
        blended += model.m_pModelVertices[v].m_iNumBlendPoints ? 1 : 0;
        animated += model.m_pModelVertices[v].m_bAnimated ? 1 : 0;
    }
    // There is one flag for each possible uint16_t value, so a surface index cannot fall outside
    // the array. It takes at least 64 KB of stack and is cleared on each call.
    bool seen[65536] = {};
    int surfaces = 0;
    for (uint32_t p = 1; model.m_pPolygons && p <= model.m_iNumPolygons; ++p)
    {
        const uint16_t surface = model.m_pPolygons[p].m_iSurface;
        if (seen[surface])
            continue;
        seen[surface] = true;
        // The count is raised before the comparison, and only for a surface not met before, so
        // polygons sharing a surface do not bring the limit closer.
        if (++surfaces > kMaxDistinctSurfaces)
            Quelta::Error.FatalError(QEL_ERROR_TEXT, "Too many surfaces in model.");
    }
    // The order is a contract with WriteEntityRow and the column titles: entry 0 prints under
    // #BONE and entry 11 under #MUSCPHASE. The shadow entry comes from the entity, the others from
    // the model.
    const int row[12] = {int(model.m_iNumBones),
                         int(model.m_iNumVertices),
                         blended,
                         animated,
                         int(model.m_iNumPolygons),
                         surfaces,
                         model.m_bLevelOfDetail,
                         model.m_bHasSpecularSurfaces,
                         entity.GetCastShadows(),
                         int(model.m_iNumSkeletalAnims),
                         int(model.m_iNumSkeletalFrames),
                         model.m_MuscleAnims.GetCount()};
    std::copy(row, row + 12, values);
}

// Works in two passes over the entity table: the first counts the used slots, the second builds
// the rows. It also sums the triangles of visible models along the way.
void CollectEntities(PerformanceSnapshotData& data)
{
    unsigned int count = 0;
    // The table can have empty slots, so its size is an upper bound and not the number of
    // entities.
    for (unsigned int i = 0; i < QelBaseEntity_cl::ElementManagerGetSize(); ++i)
        count += QelBaseEntity_cl::ElementTableAt(i) ? 1 : 0;
    data.entities.reserve(count);
    for (unsigned int i = 0; i < QelBaseEntity_cl::ElementManagerGetSize(); ++i)
    {
        const QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(i);
        if (!entity)
            continue;
        SnapshotEntityRecord record;
        record.number = int(entity->GetNumber());
        // The comma joins two assignments into the one statement that the condition guards, so
        // text and flag are set together.
        if (const char* key = entity->GetEntityKey())
            record.key = key, record.hasKey = true;
        const QelModelInterface_cl* model = entity->GetModelInterface();
        const char* modelName = model ? model->GetModelFileName() : nullptr;
        // An empty file name is treated like a missing one.
        if (modelName && *modelName)
            record.model = modelName, record.hasModel = true;
        if (const char* className = Quelta::Game.GetClassNameFromID(entity->m_iClassID))
            record.className = className, record.hasClass = true;
        record.cacheable = entity->IsCacheabilityEnabled();
        record.noWorldShadows = entity->IsReceivesNoWorldShadowsEnabled();
        record.visible = IsEntityVisible(entity->GetNumber());
        record.lodBias = entity->GetLODBias();
        const CoreModel* core = entity->GetCoreModel();
        if (record.hasModel && core)
            FillModelValues(*core, *entity, record.modelValues);
        // The triangle table is indexed by the entity's number, not by the slot i of this loop.
        // Hidden entities add nothing to the sum.
        if (record.visible && ObjectTriangleCount)
            data.modelTriangles += int(ObjectTriangleCount[entity->GetNumber()]);
        data.entities.push_back(std::move(record));
    }
    // Both passes must agree; a difference means that the table did not hold the same entities
    // throughout.
    if (data.entities.size() != count)
        Quelta::Error.FatalError("Could not create performance snapshot: invalid number of entities");
}

void CollectLights(PerformanceSnapshotData& data)
{
    for (unsigned int i = 0; i < QelLightSource_cl::ElementManagerGetSize(); ++i)
    {
        const QelLightSource_cl* light = QelLightSource_cl::ElementTableAt(i);
        if (!light)
            continue;
        SnapshotLightRecord record;
        const int n = light->GetNumber();
        record.number = n;
        record.intensity = int(light->GetIntensity());
        // The light's number is the index into all the tables below, so it must be positive.
        // Without the visibility table the whole block is skipped, while the other tables are each
        // tested on their own.
        if (n > 0 && LightSrcVisibleFrame)
        {
            // The stamp must equal the current frame counter exactly; a light stamped one frame
            // earlier is listed as not visible.
            record.visible = LightSrcVisibleFrame[n] == g_FrameState.m_iFrameCounter ? 1 : 0;
            record.shadowBits = LightSrcCastShadows ? LightSrcCastShadows[n] : 0;
            record.influence = LightSrcInfluenceMaskEntity && LightSrcInfluenceMaskEntity[n] != 0 ? 1 : 0;
            record.animated = LightSrcModifiable ? LightSrcModifiable[n] : 0;
            record.dynamic = LightSrcDynamic && LightSrcDynamic[n] ? 1 : 0;
        }
        data.lights.push_back(record);
    }
}

void CollectParticles(PerformanceSnapshotData& data)
{
    for (unsigned int i = 0; i < QelParticleGroup_cl::ElementManagerGetSize(); ++i)
    {
        const QelParticleGroup_cl* group = QelParticleGroup_cl::ElementTableAt(i);
        if (!group)
            continue;
        ++data.particleGroups;
        int alive = 0;
        // Not every particle slot is in use, so the active ones are counted one by one. A visible
        // group with 100 slots and 40 active particles adds 40 to both particle totals.
        for (int p = 0; p < group->GetParticleCount(); ++p)
            if (const Particle_t* particle = group->GetParticle(p))
                alive += particle->m_bActive ? 1 : 0;
        data.particles += alive;
        if (group->IsVisible())
        {
            ++data.visibleParticleGroups;
            data.visibleParticles += alive;
        }
    }
}

// Gathers everything for the report without writing anything, so that the counts describe the
// state before the snapshot renders its own frames.
PerformanceSnapshotData CollectPerformanceSnapshot()
{
    PerformanceSnapshotData data;
    CollectEntities(data);
    CollectLights(data);
    CollectParticles(data);
    const float frameTime = Quelta::Timer.GetTimeDifference();
    // The rate comes from a single time difference and is cut to a whole number: 0.016 seconds
    // gives 62. A difference of zero reports 0 and avoids the division.
    data.framesPerSecond = frameTime > 0.0f ? int(1.0f / frameTime) : 0;
    data.trianglesOverall = Quelta::Profiling.GetOverallPolygonCount();
    const QelPrimitiveCollection_cl& visible = Quelta::RenderLoopHelper.GetVisiblePrimitives();
    for (unsigned int i = 0; i < visible.GetNumEntries(); ++i)
    {
        // The kinds are told apart by ranges, so the order of the tests matters: below the first
        // patch type is a polygon, from there up to the first heightfield type is a patch, and the
        // rest are heightfields. Without the type table, type 0 is assumed.
        const int type = PrimType ? PrimType[visible.GetEntry(i)] : 0;
        if (type < PRIMTYPE_FIRST_PATCH)
            ++data.worldPolygons;
        else if (type < PRIMTYPE_FIRST_HEIGHTFIELD)
            ++data.bezierPatches;
        else
            ++data.heightfields;
    }
    data.fastGeometryMemory = IsFastGeometryMemoryActive() ? 1 : 0;
    data.textureCompression = Quelta::Config.useTextureCompression == QEL_CFG_ON ? 1 : 0;
    // The conditional covers the whole or-expression: either entity shadows or configured world
    // shadows make this 1.
    data.realtimeShadows =
        Quelta::Renderer.GetEntitiesCastShadows() || Quelta::Config.worldShadows == QEL_CFG_ON ? 1 : 0;
    return data;
}

// The title must bring its own line end, because the closing rule follows it directly.
void WriteSectionTitle(IVFileOutStream* file, const char* title)
{
    static const char kRule[] = "----------------------------------------------------------------\r\n";
    WriteSnapshotText(file, "\r\n\r\n\r\n%s%s%s\r\n", kRule, title, kRule);
}

// A missing name fills its column with blanks.
const char* Column(bool present, const std::string& text)
{
    // The pointer refers to the record's own string, so it is good for as long as the record is.
    return present ? text.c_str() : "";
}

void WriteEntityRow(IVFileOutStream* file, const SnapshotEntityRecord& e)
{
    const int* m = e.modelValues;
    // The widths are minimums: a name of 35 characters is not cut and pushes the rest of its row
    // five places to the right. Titles and values are matched by position alone, so a new column
    // needs a change in the heading, the format and the argument list.
    WriteSnapshotText(
        file,
        "%-30s %-30s %-30s  %-5d  %-8d  %-5d  %-10d  %-7d  %-5d  %-5d  %-6d  %-6d  %-5d  %-5d  %-3d  "
        "%-4d  %-6d  %-8d  %-10d  %-10d \r\n",
        Column(e.hasKey, e.key), Column(e.hasModel, e.model), Column(e.hasClass, e.className), e.visible,
        e.lodCache, e.cacheable, e.noWorldShadows, e.lodBias, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7],
        m[8], m[9], m[10], m[11]);
}

void WriteLightRow(IVFileOutStream* file, const SnapshotLightRecord& l)
{
    WriteSnapshotText(file, "%-5d  %-5d  %-5d  %-5d  %-5d  %-5d  %-5d  %-7d  %-7d\r\n", l.number, l.visible,
                      l.shadowBits, l.influence, 0, l.animated, l.dynamic, l.intensity, l.last);
}

// Writes the sections in a fixed order. The first ones print the collected data; the later ones
// mix it with reports fetched from the engine at that moment.
void WriteSnapshotSections(IVFileOutStream* file, const PerformanceSnapshotData& data)
{
    WriteSectionTitle(file, "------------------------- Geometry Info ------------------------\r\n");
    WriteSnapshotText(file, "# fps: %d\r\n", data.framesPerSecond);
    WriteSnapshotText(file, "# visible triangles overall: %d\r\n", data.trianglesOverall);
    WriteSnapshotText(file, "# visible model triangles: %d\r\n", data.modelTriangles);
    WriteSnapshotText(file, "# visible world polygons: %d\r\n", data.worldPolygons);
    WriteSnapshotText(file, "# visible bezier patches: %d\r\n", data.bezierPatches);
    WriteSnapshotText(file, "# visible heightfields: %d\r\n", data.heightfields);

    WriteSectionTitle(file, "------------------------- Renderer Info ------------------------\r\n");
    WriteSnapshotText(file, "FastGeomMemory enabled: %d\r\n", data.fastGeometryMemory);
    WriteSnapshotText(file, "HardwareLighting enabled: %d\r\n", data.hardwareLighting);
    WriteSnapshotText(file, "TextureCompression enabled: %d\r\n", data.textureCompression);
    WriteSnapshotText(file, "RealtimeShadows enabled: %d\r\n", data.realtimeShadows);

    WriteSectionTitle(file, "------------------------- Entities Info ------------------------\r\n");
    WriteSnapshotText(
        file,
        "%-30s %-30s %-30s  VISIB  LODCACHE  CACHE  NOWORLDSHD  LODBIAS  #BONE  #VERT  #BLEND  #MUSCV  "
        "#TRIA  #SURF  LOD  SPEC  RTSHAD  #SKELSEQ  #SKELPHASE  #MUSCPHASE \r\n",
        "ENTITY KEY", "MODEL FILENAME", "CLASS NAME");
    // The first pass prints the visible entities and the second the hidden ones, each group in
    // table order. As the flag is either 1 or 0, each entity appears exactly once.
    for (int pass = 1; pass >= 0; --pass)
        for (const SnapshotEntityRecord& e : data.entities)
            if (e.visible == pass)
                WriteEntityRow(file, e);

    WriteSectionTitle(file, "-----------------------Lightsources Info -----------------------\r\n");
    WriteSnapshotText(file, " #LIT  VISIB  SHADW  AFMOD  CAUST  ANIMA  EVENT  DYNAM  INTENSI  DENSITY\r\n");
    for (int pass = 1; pass >= 0; --pass)
        for (const SnapshotLightRecord& l : data.lights)
            if (l.visible == pass)
                WriteLightRow(file, l);

    constexpr int kReportSize = 250000;
    // One buffer serves the texture report and the shader report. The extra character and the zero
    // fill leave room for a terminator behind a report of full size.
    std::unique_ptr<char[]> buffer(new char[kReportSize + 1]());
    WriteSectionTitle(file, "------------------------- Texture Info -------------------------\r\n");
    QelTextureManager_cl::GetCurrentUsedTextureTableString(buffer.get(), kReportSize);
    file->Write(buffer.get(), std::strlen(buffer.get()));

    WriteSectionTitle(file, "------------------------- Shader instances Info ----------------\r\n");
    // The buffer is cleared so that nothing of the longer texture text can remain behind a shorter
    // shader text.
    std::memset(buffer.get(), 0, kReportSize + 1);
    Quelta::Shaders.GetShaderConsoleInformation(buffer.get());
    file->Write(buffer.get(), strnlen(buffer.get(), kReportSize));

    WriteSectionTitle(file, "------------------------- Particle Info ------------------------\r\n");
    WriteSnapshotText(file, "# of overall particle groups: %d\r\n", data.particleGroups);
    WriteSnapshotText(file, "# of overall particles: %d\r\n", data.particles);
    WriteSnapshotText(file, "# of visible particle groups: %d\r\n", data.visibleParticleGroups);
    WriteSnapshotText(file, "# of visible particles: %d\r\n", data.visibleParticles);

    WriteSectionTitle(file, "------------------------- Profiling Info -----------------------\r\n");
    QelProfiling_cl& profiling = Quelta::Profiling;
    // Groups are found by index, but their elements are asked for by group name; a group without a
    // name is therefore skipped.
    for (int g = 0; g < profiling.GetNumOfGroups(); ++g)
    {
        const char* group = profiling.GetGroupName(unsigned(g));
        if (!group)
            continue;
        char title[300];
        std::snprintf(title, sizeof(title), "\r\nProfiling Group: %s\r\n", group);
        // The whole title is raised, including its fixed words. The cast is needed because toupper
        // is undefined for negative character values.
        for (char* p = title; *p; ++p)
            *p = char(std::toupper(static_cast<unsigned char>(*p)));
        // The name goes through a plain string format, so a percent sign in it is printed and not
        // read as a format.
        WriteSnapshotText(file, "%s", title);
        // The first number is an integer division, so a value of 2500 prints as 2. Milliseconds
        // and percentage are cut to whole numbers as well.
        for (int e = 0; e < profiling.GetNumOfElements(group); ++e)
            WriteSnapshotText(file, "%s : %d (%d ms, %d %%, %d calls)\r\n",
                              profiling.GetElementName(e, group), profiling.GetElementValue(e, group) / 1000,
                              int(profiling.GetElementValueInMs(e, group)),
                              int(profiling.GetElementValueInPercentage(e, group)),
                              profiling.GetElementCallCounter(e, group));
    }

    WriteSectionTitle(file, "---------------------------- Log Info --------------------------\r\n");
    constexpr int kLogSize = 65536;
    std::unique_ptr<char[]> log(new char[kLogSize]());
    // A length of zero or less writes nothing, and a larger one is limited to the buffer size
    // before the write.
    const int logLength = Quelta::Error.GetLogBuffer(log.get(), kLogSize);
    if (logLength > 0)
        file->Write(log.get(), size_t(std::min(logLength, kLogSize)));
}

// One complete frame of the application's scene, presented.
void RenderSnapshotFrame()
{
    // Without an application or a scene no frame is drawn, but the caller still goes on to save
    // its picture.
    IQelApp_cl* application = Quelta::GetApplication();
    IQelScene_cl* scene = application ? application->GetSceneNode() : nullptr;
    if (!scene)
        return;
    // The scene is updated, rendered and finished in this order, and the screen is updated last,
    // before the caller saves the screenshot.
    scene->OnUpdateScene();
    scene->OnRenderScene();
    scene->OnFinishScene();
    Quelta::Video.UpdateScreen();
}

// Changes two renderer settings for each picture and puts both back at the end. There is no early
// return between saving and restoring; one added there would leave the application with the
// settings of a picture.
void TakeSnapshotScreenshots(const char* stem)
{
    QelRenderer_cl& renderer = Quelta::Renderer;
    // The line mode is remembered from the configuration record, the visibility setting from the
    // renderer.
    const QEL_CFG_OnOff savedLineMode = Quelta::Config.hardwareLineMode;
    const QEL_CFG_OnOff savedVisibility = renderer.GetVisibility();
    // Portal and wireframe both draw with line mode on; they differ in the visibility setting.
    static const struct
    {
        const char* suffix;
        QEL_CFG_OnOff lineMode, visibility;
    } kPictures[3] = {{"-Normal.JPG", QEL_CFG_OFF, QEL_CFG_OFF},
                      {"-Portal.JPG", QEL_CFG_ON, QEL_CFG_ON},
                      {"-WireFrame.JPG", QEL_CFG_ON, QEL_CFG_OFF}};
    for (const auto& picture : kPictures)
    {
        // Both settings must be in place before the frame is rendered, since the picture shows
        // that frame.
        renderer.SetHardwareLineMode(picture.lineMode);
        renderer.SetVisibility(picture.visibility);
        RenderSnapshotFrame();
        const std::string name = std::string(stem) + picture.suffix;
        Quelta::Game.SaveScreenShot(name.c_str(), 1);
    }
    renderer.SetHardwareLineMode(savedLineMode);
    renderer.SetVisibility(savedVisibility);
}
} // namespace

// Stores the request and writes no file; WritePerformanceSnapshot does the work later. The result
// is 1 when the request is accepted, and 0 when another is pending, the name is null or memory
// runs out.
int QelProfiling_cl::SavePerformanceSnapshot(const char* baseName)
{
    if (m_eSnapshotState != SNAPSHOT_NONE || !baseName)
        return 0;
    // The old name is released before the new one is read, so baseName must not point to the
    // stored name itself.
    KestoDealloc_dbg(m_pszSnapshotBaseName);
    const size_t length = std::strlen(baseName);
    m_pszSnapshotBaseName = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
    if (!m_pszSnapshotBaseName)
        return 0;
    std::memcpy(m_pszSnapshotBaseName, baseName, length + 1);
    // The state changes last, when the name is complete. After a failed allocation it stays at
    // SNAPSHOT_NONE, so a new request is possible.
    m_eSnapshotState = SNAPSHOT_REQUESTED;
    return 1;
}

// Returns 1 once the text file is written, and 0 when no name is stored, no number is free or the
// file cannot be created.
int QelProfiling_cl::WritePerformanceSnapshot()
{
    if (!m_pszSnapshotBaseName)
        return 0;
    // The first number whose text file does not exist yet. The file and its pictures go where the
    // file service writes (its first data folder), as the screenshots do.
    // A file manager that finds every name ends the search at the last number.
    constexpr int kMaxSnapshotNumber = 99999;
    std::string stem, fileName;
    for (int n = 1;; ++n)
    {
        // Number 99999 is still tried; the search gives up at 100000.
        if (n > kMaxSnapshotNumber)
            return 0;
        // With shot1.txt and shot2.txt present, the base name shot gives the stem shot3, which the
        // text file and the three pictures share.
        stem = std::string(m_pszSnapshotBaseName) + std::to_string(n);
        fileName = stem + ".txt";
        IVFileInStream* existing = Quelta::File.Open(fileName.c_str(), nullptr);
        if (!existing)
            break;
        // Each file found was opened just to test for it, so it has to be closed before the next
        // number is tried.
        existing->Close();
    }
    const PerformanceSnapshotData data = CollectPerformanceSnapshot();
    IVFileOutStream* file = Quelta::File.Create(fileName.c_str(), nullptr, 0);
    if (!file)
        return 0;
    WriteSnapshotText(file, "Quelta Performance Snapshot File\r\n");
    WriteSnapshotText(file, "========================================\r\n");
    const char* world = Quelta::World.GetCurrentWorldName();
    // The world line is left out unless a world is loaded and has a name that is not empty.
    if (g_FrameState.m_bWorldLoaded && world && *world)
        WriteSnapshotText(file, "World: %s    EngineVersion: %s\r\n\r\n", world, Quelta::GetVersion());
    // The sections come before the screenshots because some are read live: in the opposite order
    // the profiling values and the log could already reflect the three extra frames.
    WriteSnapshotSections(file, data);
    TakeSnapshotScreenshots(stem.c_str());
    file->Close();
    Quelta::Error.SystemMessage("Saved Performance Snapshot to <%s> files", stem.c_str());
    Quelta::Message.Add(0, "Saved Performance Snapshot to <%s> files", stem.c_str());
    return 1;
}
