// The sample host: starts the engine through the ready-made application, loads the sample world,
// prints what it holds, runs frames with the profiling page "main" and the frame-rate line on
// screen, writes the last frame drawn as "lastframe.png" into the working directory, prints the
// frame times and stops the engine. The engine's log goes to "Quelta.log" there, new each run.
// `queltasample --help` lists the options and the controls (kUsage below).
//
// With a display it opens a window and runs until Escape (or --frames); the sample's mouse camera
// entity turns with the mouse and moves with the arrow keys. Without one (no DISPLAY or
// WAYLAND_DISPLAY) it runs 60 frames headless on SDL's offscreen driver, unless SDL_VIDEODRIVER
// names another.
//
// Each feature's report is a function (in a file of this folder of its own where it is long) called
// from main with one line, in the order the reports are printed.
//
// The host turns the second video-wait switch off (no glFinish after each frame's set-up; the
// engine's default keeps it on). A world file that cannot be read is a fatal error: the host ends
// with the reader's message on standard error and a non-zero exit code.
#include <engine/Quelta.hpp>

#include "sample_textures.hpp"

#include <kesto/vshaderfxlib.hpp>

// The polygon chunks have no interface of their own: the host reads the core's tables.
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include "sample_collision.hpp"
#include "sample_console.hpp"
#include "sample_effects.hpp"
#include "sample_figure.hpp"
#include "sample_frames.hpp"
#include "sample_lights.hpp"
#include "sample_models.hpp"
#include "sample_modifiable.hpp"
#include "sample_particles.hpp"
#include "sample_patches.hpp"
#include "sample_physics.hpp"
#include "sample_programs.hpp"
#include "sample_rendertarget.hpp"
#include "sample_shadows.hpp"
#include "sample_skeleton.hpp"
#include "sample_sky.hpp"
#include "sample_terrain.hpp"
#include "sample_traces.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr char kFrameFile[] = "lastframe.png";
constexpr char kWorldName[] = "sample";
constexpr int kSearchLevels = 5; // folders above the start that the data search looks at

constexpr long kHeadlessFrames = 60;
// The engine's log file in the working folder.
constexpr char kLogFile[] = "Quelta.log";

constexpr char kUsage[] =
    "usage: queltasample [--frames N] [--data FOLDER] [--camera X,Y,Z,YAW] [--no-profiling] [--exec "
    "LINE]...\n"
    "                    [--help]\n"
    "\n"
    "Loads the sample world, prints what it holds, runs frames and writes the last one drawn as\n"
    "lastframe.png; the engine's log goes to Quelta.log (new each run). Both land in the working folder.\n"
    "\n"
    "  --frames N          run N frames (default: 60 headless, until Escape in a window)\n"
    "  --data FOLDER       the folder holding base/ and sample/ (default: the installed data beside the\n"
    "                      executable, else a folder data/ above the executable or the working folder)\n"
    "  --camera X,Y,Z,YAW  place the main camera at X,Y,Z looking along YAW degrees about +z (0 along\n"
    "                      +x, z up) and print the camera's area and visible counts after the frames\n"
    "  --no-profiling      no profiling page and frame-rate line on screen\n"
    "  --exec LINE         run the console command line after the world has loaded (repeatable); the\n"
    "                      console frame frame-console.png shows the output\n"
    "  --help              print this and exit\n"
    "\n"
    "The second video-wait switch (a glFinish after each frame's set-up) is off in this host.\n"
    "\n"
    "In a window (with a display; headless on SDL's offscreen driver without one):\n"
    "  mouse               look around\n"
    "  arrow keys          move along the view and sideways (right mouse button: 3 times as fast,\n"
    "                      middle button: 9 times; left and right buttons with the mouse: up and down)\n"
    "  F12                 save a screenshot (grab0000.jpg, grab0001.jpg, ...)\n"
    "  Escape              quit\n";

struct Options
{
    long frames = 0; // 0: 60 headless, until quit in a window
    std::string data;
    bool camera = false;
    float cameraPlace[4] = {0, 0, 0, 0}; // x, y, z, yaw in degrees
    bool profiling = true;
    bool help = false;
};

// "X,Y,Z,YAW": four finite numbers separated by commas.
bool ParseCamera(const char* text, float place[4])
{
    const char* p = text;
    for (int i = 0; i < 4; ++i)
    {
        char* end = nullptr;
        const float value = std::strtof(p, &end);
        if (end == p || !std::isfinite(value) || (i < 3 ? *end != ',' : *end != '\0'))
            return false;
        place[i] = value;
        p = end + 1;
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    // --help anywhere wins, so that it is never taken for a value.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            options.help = true;
            return true;
        }
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--no-profiling") == 0)
        {
            options.profiling = false;
            continue;
        }
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
        {
            char* end = nullptr;
            options.frames = std::strtol(argv[++i], &end, 10);
            if (!end || *end || options.frames < 1)
            {
                std::fprintf(stderr, "queltasample: --frames needs a positive number, not '%s'\n", argv[i]);
                return false;
            }
            continue;
        }
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc)
        {
            options.data = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--camera") == 0 && i + 1 < argc)
        {
            if (!ParseCamera(argv[++i], options.cameraPlace))
            {
                std::fprintf(stderr, "queltasample: --camera needs X,Y,Z,YAW, not '%s'\n", argv[i]);
                return false;
            }
            options.camera = true;
            continue;
        }
        std::fprintf(stderr, "queltasample: unknown option or missing value: '%s'\n\n%s", argv[i], kUsage);
        return false;
    }
    return true;
}

bool IsFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder of the running executable, or empty.
std::string ExecutableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    path[length] = '\0';
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

// "data" in the start folder or one of the folders above it, when it holds the debug font.
std::string FindDataFolder(std::string start)
{
    for (int level = 0; level <= kSearchLevels && !start.empty(); ++level)
    {
        const std::string candidate = start + "/data";
        if (IsFile(candidate + "/base/allyouneed.kfn"))
            return candidate;
        const size_t slash = start.rfind('/');
        if (slash == std::string::npos || start == "/")
            break;
        start = slash == 0 ? std::string("/") : start.substr(0, slash);
    }
    return {};
}

std::string LocateData(const Options& options)
{
    if (!options.data.empty())
        return options.data;
    // An installed host: the data folder is a fixed path from the executable's folder.
    const std::string executable = ExecutableFolder();
    const std::string installed = executable + "/" QUELTA_INSTALLED_DATA_FROM_BIN;
    char resolved[PATH_MAX];
    if (!executable.empty() && IsFile(installed + "/base/allyouneed.kfn"))
        return realpath(installed.c_str(), resolved) ? std::string(resolved) : installed;
    std::string found = FindDataFolder(executable);
    if (found.empty())
    {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd)))
            found = FindDataFolder(cwd);
    }
    return found;
}

// The lighting information: the lightmap pages the primitives use, each lightmapped primitive's page
// and the span of its lightmap coordinates, and the static shadow maps.
void PrintLighting()
{
    const int primitives = Quelta::World.GetNumOfPrimitives();
    std::vector<VTextureObject*> pages;
    std::vector<VMappingVertex> coords;
    std::printf("queltasample: lightmapped primitives\n");
    for (int i = 1; i <= primitives; ++i)
    {
        VTextureObject* page = Quelta::World.GetPrimtiveLightmapTexture(i);
        if (!page || !Quelta::World.IsPrimitiveLit(i))
            continue;
        size_t index = 0;
        while (index < pages.size() && pages[index] != page)
            ++index;
        if (index == pages.size())
            pages.push_back(page);
        coords.resize(size_t(std::max(Quelta::World.GetPrimitiveVertexCount(i), 1)));
        const int count = Quelta::World.GetPrimitiveLightmapCoords(i, coords.data());
        float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
        for (int v = 0; v < count; ++v)
        {
            lo[0] = std::min(lo[0], coords[size_t(v)].u);
            lo[1] = std::min(lo[1], coords[size_t(v)].v);
            hi[0] = std::max(hi[0], coords[size_t(v)].u);
            hi[1] = std::max(hi[1], coords[size_t(v)].v);
        }
        if (count > 0)
            std::printf("  primitive %d: page %zu (%s), u %.3f..%.3f, v %.3f..%.3f\n", i, index + 1,
                        page->GetFilename(), lo[0], hi[0], lo[1], hi[1]);
        else
            std::printf("  primitive %d: page %zu (%s)\n", i, index + 1, page->GetFilename());
    }
    std::printf("queltasample: lightmap pages: %zu\n", pages.size());
    VResourceManager* maps = Quelta::ResourceSystem.GetResourceManagerByName("ShadowMaps");
    std::printf("queltasample: shadow maps: %d\n", maps ? maps->GetUsedResourceCount() : 0);
    for (int i = 0; maps && i < maps->GetResourceCount(); ++i)
        if (VManagedResource* map = maps->GetResourceByIndex(i))
        {
            char size[64] = "";
            map->GetAdditionalOutputString(size, int(sizeof(size)));
            std::printf("  %s %s\n", map->GetFilename(), size);
        }
}

// What the world load left: primitives by kind, surfaces, areas, portals, lights, entities and the
// rest, one line each.
void PrintWorld()
{
    const int primitives = Quelta::World.GetNumOfPrimitives();
    int kinds[5] = {};
    for (int i = 1; i <= primitives; ++i)
    {
        const int kind = int(Quelta::World.GetPrimitiveType(i));
        if (kind >= 1 && kind <= 4)
            ++kinds[kind];
    }
    int dynamicLights = 0, lights = 0;
    for (unsigned int i = 0; i < QelLightSource_cl::ElementManagerGetSize(); ++i)
        if (QelLightSource_cl* light = QelLightSource_cl::ElementManagerGet(i))
        {
            ++lights;
            dynamicLights += light->IsDynamic();
        }
    std::printf("queltasample: world '%s'\n", Quelta::World.GetWorldName());
    std::printf("  primitives: %d (%d polygons, %d triangle lists, %d patches, %d heightfields)\n",
                primitives, kinds[QEL_PRIMITIVE_POLYGON], kinds[QEL_PRIMITIVE_TRIANGLELIST],
                kinds[QEL_PRIMITIVE_BEZIERPATCH], kinds[QEL_PRIMITIVE_HEIGHTFIELD]);
    std::printf("  surfaces: %d\n", Quelta::World.GetWorldSurfaceCount());
    std::printf("  visibility areas: %d\n", Quelta::World.GetNumVisibilityAreas());
    std::printf("  portals and antiportals: %d\n", Quelta::Game.GetNumOfVisPortals(nullptr));
    std::printf("  lights: %d (%d dynamic)\n", lights, dynamicLights);
    std::printf("  entities: %d\n", Quelta::Game.CountEntities());
    std::printf("  paths: %u\n", QelPath_cl::ElementManagerGetUsedCount());
    std::printf("  event areas: %u\n", QelEventArea_cl::ElementManagerGetUsedCount());
    std::printf("  wallmarks: %u\n", QelWallmark_cl::ElementManagerGetUsedCount());
    std::printf("  effect libraries: %d\n", Quelta::Shaders.GetShaderFXLibCount());
    for (int i = 0; i < Quelta::Shaders.GetShaderFXLibCount(); ++i)
        if (const VShaderFXLib* library = Quelta::Shaders.GetShaderFXLibByIndex(i))
            std::printf("    %s: %d effects\n", library->GetFilename(), library->GetNumEffects());
    // Each surface's compiled effect: the fallback chosen, its passes and why the fallbacks before
    // it could not be built.
    for (int i = 0; i < Quelta::World.GetWorldSurfaceCount(); ++i)
    {
        const QelSurface_cl* surface = Quelta::World.GetWorldSurface(i);
        QelCompiledEffect_cl* effect = surface ? surface->m_spEffect.Get() : nullptr;
        if (!effect)
            continue;
        std::printf("  surface %s: effect %s, fallback %d, %d passes\n", surface->GetName(),
                    effect->GetFilename(), effect->GetFallbackIndex(), effect->GetShaderCount());
        for (int l = 0; l < Quelta::Shaders.GetShaderFXLibCount(); ++l)
        {
            const VShaderFXLib* library = Quelta::Shaders.GetShaderFXLibByIndex(l);
            const VShaderEffect* source = library ? library->GetEffectByName(effect->GetFilename()) : nullptr;
            if (!source)
                continue;
            for (int f = 0; f < effect->GetFallbackIndex(); ++f)
            {
                int count = 0;
                const VEffectFallback* fallback = source->GetFallback(f);
                const int16_t* shaders = fallback ? fallback->GetShaderIndices(count) : nullptr;
                for (int s = 0; shaders && s < count; ++s)
                    if (!Quelta::Shaders.CreateShaderInstance(library->GetShaderByIndex(shaders[s]), nullptr,
                                                              0, 0))
                    {
                        const char* error = Quelta::Shaders.GetLastCreateEffectError();
                        std::printf("    fallback %d rejected: %s\n", f, error ? error : "");
                        break;
                    }
            }
            break;
        }
    }
}

// The world's polygon render chunks: primitives and vertices of each, and the bytes cached now.
void PrintPolygonChunks()
{
    std::printf("queltasample: polygon chunks: %u\n", NumPolygonChunks);
    for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
    {
        const PolygonChunkRecord& chunk = PolygonChunks[c];
        uint32_t vertices = 0;
        for (uint32_t i = 0; i < chunk.primitiveCount; ++i)
            vertices += VertexRefs[PrimFirstVertexRef[chunk.primitives[i]]];
        std::printf("  chunk %u: %u primitives (%u to %u), %u vertices, %s\n", c, chunk.primitiveCount,
                    chunk.primitiveCount ? chunk.primitives[0] : 0,
                    chunk.primitiveCount ? chunk.primitives[chunk.primitiveCount - 1] : 0, vertices,
                    chunk.vertexData ? "cached" : "not cached");
    }
}

// The nearest hit of the line from room A through room B, and the primitives in a box at the
// screen's foot.
void PrintWorldQueries()
{
    const QelVector_cl from(256, 256, 128), to(1500, 256, 128);
    QelTraceLineInfo_t info;
    const bool free = Quelta::CollisionToolkit.TraceLine(from, to, 1, 0, nullptr, nullptr, &info) != 0;
    const uint32_t hit = free ? 0 : info.m_iPrimitive;
    const char* key = hit ? Quelta::World.GetPrimitiveKey(int(hit)) : nullptr;
    if (hit)
        std::printf(
            "queltasample: trace (256,256,128) to (1500,256,128) hits primitive %u (%s) at t = %.6f\n", hit,
            key ? key : "no key", info.m_fFraction);
    else
        std::printf("queltasample: trace (256,256,128) to (1500,256,128) hits nothing\n");
    int list[65];
    GetPrimitivesInBox({700, 200, 0, 840, 300, 50}, list, 64, 0);
    std::printf("queltasample: box 700..840, 200..300, 0..50 holds %d primitive(s)\n", list[0]);
    for (int i = 1; i <= list[0]; ++i)
    {
        const char* name = Quelta::World.GetPrimitiveKey(list[i]);
        std::printf("  primitive %d (%s)\n", list[i], name ? name : "no key");
    }
}

// Two visibility objects seen from the sample camera: one in room A, one in room C behind the
// antiportal; each tested every frame.
void MakeVisibilityObjects(std::vector<RefCountedPtr<QelVisibilityObjectAABox_cl>>& objects)
{
    const QelBoundingBox_cl boxes[2] = {QelBoundingBox_cl(380, 236, 100, 420, 276, 140),
                                        QelBoundingBox_cl(1200, 236, 100, 1240, 276, 140)};
    for (const QelBoundingBox_cl& box : boxes)
    {
        objects.emplace_back(K_NEW QelVisibilityObjectAABox_cl());
        objects.back()->SetBoundingBox(box);
        objects.back()->SetActivate(1, 0, 0);
    }
}

void PrintVisibilityObjects(const std::vector<RefCountedPtr<QelVisibilityObjectAABox_cl>>& objects)
{
    const char* names[2] = {"room A", "room C behind the antiportal"};
    for (size_t i = 0; i < objects.size() && i < 2; ++i)
    {
        int reasons = 0;
        const int visible = objects[i]->WasVisibleLastFrame(&reasons);
        std::printf("queltasample: visibility object in %s: %s, reasons 0x%x\n", names[i],
                    visible ? "visible" : "hidden", unsigned(reasons));
    }
}

// Per shadow-casting light, the primitives and entities its whole range reaches through the portals.
void PrintShadowLights()
{
    int shown = 0;
    for (unsigned int i = 0; i < QelLightSource_cl::ElementManagerGetSize(); ++i)
    {
        QelLightSource_cl* light = QelLightSource_cl::ElementManagerGet(i);
        if (!light || !(light->CastShadowsOnWorld() || light->CastShadowsOnEntities()))
            continue;
        QelPrimitiveCollection_cl prims;
        QelEntityCollection_cl ents;
        Quelta::RenderLoopHelper.GetVisibleGeometryFromLightsource(&prims, &ents, nullptr, *light, 64);
        std::printf("queltasample: shadow light %s reaches %u primitive(s) and %u entity(ies):",
                    light->GetKey() && *light->GetKey() ? light->GetKey() : "(no key)", prims.GetNumEntries(),
                    ents.GetNumEntries());
        for (unsigned int p = 0; p < prims.GetNumEntries(); ++p)
            std::printf(" %u", prims.GetDataPtr()[p]);
        std::printf("\n");
        ++shown;
    }
    if (shown == 0)
        std::printf("queltasample: no light casts shadows\n");
}

// True when SDL draws into a window: a display exists and SDL_VIDEODRIVER does not name a headless
// driver. Without a display the host chooses the offscreen driver.
bool UseWindow()
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return !driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0);
}
} // namespace

// The texture matrix of the first animated stage of a surface's current effect, after the frames.
void PrintScrollingStage()
{
    for (int i = 0; i < Quelta::World.GetWorldSurfaceCount(); ++i)
    {
        const QelSurface_cl* surface = Quelta::World.GetWorldSurface(i);
        QelCompiledEffect_cl* effect = surface ? surface->m_spEffect2.Get() : nullptr;
        for (int p = 0; effect && p < effect->GetShaderCount(); ++p)
        {
            const QelShaderInstance_cl* pass = effect->GetShaderList()[p];
            if (!pass)
                continue;
            for (int s = 0; s < pass->m_Shader.m_iStageCount && s < SHADER_MAX_STAGES; ++s)
            {
                const ShaderStage_t& stage = pass->m_Shader.m_Stages[s];
                if (!stage.m_bTexMatrix)
                    continue;
                const float* m = stage.m_TexMatrix;
                std::printf("queltasample: surface %s pass %d stage %d texture matrix translation %.4f %.4f "
                            "(scroll %.2f %.2f per second)\n",
                            surface->GetName(), p, s, m[12], m[13], stage.m_Scroll[0], stage.m_Scroll[1]);
                return;
            }
        }
    }
    std::printf("queltasample: no animated stage\n");
}

// What the last frame's render loop drew from: the render-loop helper's visible collections.
void PrintVisibleCollections()
{
    const QelRenderLoopHelper_cl& h = Quelta::RenderLoopHelper;
    std::printf("queltasample: last frame visible: %u primitives (%u opaque, %u translucent unlit, %u "
                "translucent lit, %u sky, %u with effects), %u entities, %u lights, %u visibility objects, "
                "%u mesh-buffer objects\n",
                h.GetVisiblePrimitives().GetNumEntries(), h.GetVisibleOpaquePrimitives().GetNumEntries(),
                h.GetVisibleTranslucentUnlitPrimitives().GetNumEntries(),
                h.GetVisibleTranslucentLitPrimitives().GetNumEntries(),
                h.GetVisibleSkyPrimitives().GetNumEntries(),
                h.GetVisiblePrimitivesWithShaders().GetNumEntries(), h.GetVisibleEntities().GetNumEntries(),
                h.GetVisibleLightSources().GetNumEntries(), h.GetVisibleVisibilityObjects().GetNumEntries(),
                h.GetVisibleMeshBufferObjects().GetNumEntries());
}

// Places the main camera at the position, looking along the yaw about +z.
void PlaceMainCamera(const float place[4])
{
    QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera();
    if (!camera)
        return;
    const float a = place[3] * 3.14159265f / 180.0f;
    QelMatrix3x3_cl rotation;
    rotation.Set(QelVector_cl(std::cos(a), std::sin(a), 0.0f), QelVector_cl(-std::sin(a), std::cos(a), 0.0f),
                 QelVector_cl(0.0f, 0.0f, 1.0f));
    camera->Set(rotation, QelVector_cl(place[0], place[1], place[2]));
    camera->ReComputeVisibility();
}

// The main camera's area, the areas the main context reached and what the last pass found visible.
void PrintCameraVisibility()
{
    QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera();
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    if (!camera || !main)
        return;
    std::string reached;
    for (int area = 1; area <= Quelta::World.GetNumVisibilityAreas(); ++area)
        if (main->GetAreaVisible(area))
        {
            if (!reached.empty())
                reached += ' ';
            reached += std::to_string(area);
        }
    std::printf("queltasample: camera area %d; areas reached: %s\n", camera->GetVisAreaID(),
                reached.empty() ? "none" : reached.c_str());
    std::printf("queltasample: visible primitives %u, lights %u, entities %u\n", NumVisiblePrimitives,
                unsigned(g_iNumVisibleLights), g_iNumVisibleEntities);
}

int main(int argc, char** argv)
{
    // Line by line, so that the host's lines keep their place among the engine's log lines.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    TakeConsoleOptions(argc, argv);
    if (!ParseOptions(argc, argv, options))
        return 2;
    if (options.help)
    {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::string data = LocateData(options);
    if (data.empty())
    {
        std::fprintf(stderr,
                     "queltasample: no data folder found (one with base/allyouneed.kfn); name it with "
                     "--data\n");
        return 1;
    }
    const bool window = UseWindow();
    const long frames = options.frames ? options.frames : window ? 0 : kHeadlessFrames;
    // The engine appends to its log; each run of the host starts it afresh.
    std::remove(kLogFile);

    RefCountedPtr<QueltaApp_cl> application = K_NEW QueltaApp_cl();
    Quelta::SetApplication(application);
    // Every kind of message to "Quelta.log" and the log window.
    Quelta::Error.SetOutput(1, 1, 1, 1, 1, 1);

    QelAppConfig_cl config(640, 480, QEL_APPINIT_INPUT);
    config.m_engineConfig.videoWait[1] = QEL_CFG_OFF;
    if (!application->InitEngine(&config))
    {
        std::fprintf(stderr, "queltasample: the engine did not start\n");
        return 1;
    }
    // The working folder first: the file service writes into the first data folder, and the
    // screenshots belong beside the log. Then the engine's own files and the sample world's.
    const std::string base = data + "/base", sample = data + "/sample";
    if (!Quelta::File.AddDataDirectory(".") || !Quelta::File.AddDataDirectory(base.c_str()) ||
        !Quelta::File.AddDataDirectory(sample.c_str()))
    {
        std::fprintf(stderr, "queltasample: the data folders ., %s and %s cannot be used\n", base.c_str(),
                     sample.c_str());
        application->DeInitEngine();
        return 1;
    }
    std::printf("queltasample: data from %s\n", data.c_str());
    Quelta::LoadWorld(kWorldName);
    PrintWorld();
    PrintLighting();
    // The sample's effect assignments over the world's own, then the shader system's counts.
    std::printf("queltasample: assignment file sample.ksa %s\n",
                Quelta::Shaders.LoadAssignmentFile("sample", 1) ? "loaded" : "not loaded");
    static char shaderInfo[1024];
    Quelta::Shaders.GetShaderConsoleInformation(shaderInfo);
    std::printf("queltasample: shaders\n%s", shaderInfo);
    PrintProgramClasses();
    // The textures the world loaded, as the texture manager lists them.
    static char textureTable[16384];
    QelTextureManager_cl::GetCurrentUsedTextureTableString(textureTable, int(sizeof(textureTable)));
    std::printf("queltasample: textures\n%s\n", textureTable);
    PrintPolygonChunks();
    PrintWorldQueries();
    PrintSampleAnimations();
    // The main render context's view as the renderer applied it.
    if (QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext())
    {
        int width = 0, height = 0;
        float fovX = 0, fovY = 0, perspectiveX = 0, perspectiveY = 0, nearClip = 0, farClip = 0;
        main->GetSize(width, height);
        Quelta::Renderer.GetFinalFOV(fovX, fovY);
        main->GetPerspectiveScale(perspectiveX, perspectiveY);
        main->GetClipPlanes(nearClip, farClip);
        std::printf("queltasample: main view %d x %d, field of view %.4f x %.4f, perspective %.0f x %.0f, "
                    "clip planes %g to %g\n",
                    width, height, fovX, fovY, perspectiveX, perspectiveY, nearClip, farClip);
    }

    // The profiling page "main" and the frame-rate line at the top left of every frame, the chart of
    // the frame rate at the top right and the warning icons.
    if (options.profiling)
    {
        Quelta::Profiling.SetPage(0);
        Quelta::Profiling.DisplayFrameRate(1);
        Quelta::Profiling.ShowChartFPS(128, 64, 100, 20);
        Quelta::Profiling.EnableProfilingIcons();
    }

    // The frames show what the camera entity sees, unless the host places the camera.
    if (options.camera)
        PlaceMainCamera(options.cameraPlace);
    std::vector<RefCountedPtr<QelVisibilityObjectAABox_cl>> visibilityObjects;
    MakeVisibilityObjects(visibilityObjects);
    AddSampleEffects();
    PlaceSampleFigure();

    SampleFrameLoop frameLoop(*application);
    if (window)
        std::printf(
            "queltasample: in a window: mouse and arrow keys move the camera, F12 saves a screenshot, "
            "Escape quits\n");
    const long ran = frameLoop.Run(frames);
    if (options.camera)
        PrintCameraVisibility();
    const bool written = frameLoop.WriteLastFrame(kFrameFile);
    PrintScrollingStage();
    PrintVisibleCollections();
    PrintSampleEffects();
    PrintPatches();
    PrintCollisionMeshes();
    std::printf("queltasample: %ld frame(s) at %d x %d; last frame %s\n", ran, Quelta::Video.GetXRes(),
                Quelta::Video.GetYRes(), written ? "written to lastframe.png" : "not written");

    // The visibility objects are reported from room A looking along +x, towards the antiportal of
    // room B; their results lag one frame, so two more frames run from there.
    if (!options.camera)
    {
        Quelta::Camera.Set(QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1), QelVector_cl(256, 256, 128));
        for (int frame = 0; frame < 2; ++frame)
            application->Run();
    }
    PrintVisibilityObjects(visibilityObjects);
    PrintShadowLights();
    RunSkySample(frameLoop);
    RunTerrainSample(frameLoop);
    RunParticleSample(frameLoop);
    RunModelSample(frameLoop);
    RunModifiableLightSample(frameLoop);
    RunStencilShadowSample(frameLoop);
    RunGlareSample(frameLoop);
    RunSkeletonSample(frameLoop);
    RunPhysicsSample(frameLoop);
    PrintFigureTrace();
    RunFigureSample(frameLoop);
    RunRenderTargetSample(frameLoop);
    PrintMovedProjector(*application);
    RunConsoleSample(frameLoop);
    visibilityObjects.clear();
    frameLoop.PrintTiming();
    ReportSampleTextures(frameLoop);

    application->DeInitEngine();
    return written ? 0 : 1;
}
