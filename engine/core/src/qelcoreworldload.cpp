#include "qelcoreworldload.hpp"

#include "qelcoreworldfile.hpp"

#include <engine/qelapicallback.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiworld.hpp>
#include <engine/queltaapp.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

bool g_bWorldLoaded = false;

namespace
{
constexpr int kLastPhase = 8; // initialising the loaded entities
constexpr float kPhaseStart[kLastPhase + 2] = {0, 20, 25, 35, 40, 60, 65, 75, 90, 100};
constexpr const char* kPhaseTexts[kLastPhase + 1] = {
    "Loading world",         "Loading vertices",  "Loading geometry",
    "Loading entities",      "Loading lightmaps", "Loading flares",
    "Initilizing visiblity", "Creating entities", "Initializing entities"};

void CreateEmptyWorld()
{
    ReportLoadingStatus(1, 0.0f, nullptr);
    ReportLoadingStatus(4, 100.0f, nullptr);
}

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
} // namespace

void LoadWorldFile(const char* name, int loadFlags)
{
    Quelta::World.DeleteAllShapes();
    g_bWorldLoaded = true;
    if (!name || !name[0])
    {
        CreateEmptyWorld();
        return;
    }
    char path[KESTO_MAX_PATH];
    WorldFilePath(name, path);
    Quelta::Error.SystemMessage("Loading World %s", path);
    ReportLoadingStatus(1, 0.0f, path);
    // The reader fills the world tables from the geometry records; lights, entities, paths and the
    // steps after the records (lighting data, visibility, entity creation) come with their parts.
    if (IVFileInStream* stream = OpenNamedWorldFile(path))
        ReadWorldFromStream(stream, path, unsigned(loadFlags));
    ReportLoadingStatus(4, 100.0f, path);
}

void ReloadWorldEntities(const char* name, int reloadFlags)
{
    (void)reloadFlags;
    char path[KESTO_MAX_PATH];
    WorldFilePath(name ? name : "", path);
    if (IVFileInStream* stream = OpenNamedWorldFile(path))
        stream->Close();
}

void ReportLoadingStatus(int status, float percentage, const char* text)
{
    Quelta::GetApplication()->OnLoadWorldStatus(status, percentage, text);
    LoadingProgressDataObject data(&Quelta::Callbacks.OnWorldLoadProgress, status, percentage, text);
    Quelta::Callbacks.OnWorldLoadProgress.TriggerCallbacks(&data);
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
