// Serves the world load: its progress reports.
#include <services/qelcoreloadprogress.hpp>

#include <engine/qelapicallback.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/queltaapp.hpp>

#include <kesto/vassert.hpp>

namespace
{
// There is one entry more than there are phases, so the last phase can read 100 as its end.
constexpr float kPhaseStart[WORLDLOAD_PHASE_LAST + 2] = {0, 20, 25, 35, 40, 60, 65, 75, 90, 100};
constexpr const char* kPhaseTexts[WORLDLOAD_PHASE_LAST + 1] = {
    "Loading world",         "Loading vertices",  "Loading geometry",
    "Loading entities",      "Loading lightmaps", "Loading flares",
    "Initilizing visiblity", "Creating entities", "Initializing entities"};
} // namespace

void ReportLoadingStatus(int status, float percentage, const char* text)
{
    Quelta::GetApplication()->OnLoadWorldStatus(status, percentage, text);
    LoadingProgressDataObject data(&Quelta::Callbacks.OnWorldLoadProgress, status, percentage, text);
    Quelta::Callbacks.OnWorldLoadProgress.TriggerCallbacks(&data);
}

// An empty total counts as finished, which also avoids dividing by zero.
float WorldLoadFraction(uint32_t done, uint32_t total)
{
    if (total == 0 || done >= total)
        return 1.0f;
    return float(double(done) / double(total));
}

void ReportWorldLoadProgress(int phase, float fraction)
{
    VASSERT_TEXT(phase <= WORLDLOAD_PHASE_LAST, "iStatus<=LWC_INIT_ENTITIES");
    VASSERT_TEXT(fraction >= 0.0f, "fProgress>=0.f");
    VASSERT_TEXT(fraction <= 1.0f, "fProgress<=1.f");
    // The phase indexes both tables, so it is clamped even though the asserts have tested it.
    if (phase < 0)
        phase = 0;
    if (phase > WORLDLOAD_PHASE_LAST)
        phase = WORLDLOAD_PHASE_LAST;
    // The negated test also catches a NaN, which would pass a plain comparison with zero.
    if (!(fraction >= 0.0f))
        fraction = 0.0f;
    if (fraction > 1.0f)
        fraction = 1.0f;
    // The percentage is blended between the start of this phase and the next: phase 3 at 0.5 lies
    // halfway between 35 and 40 and reports 37.5.
    float percentage = (1.0f - fraction) * kPhaseStart[phase] + fraction * kPhaseStart[phase + 1];
    ReportLoadingStatus(WORLDLOAD_STATUS_PROGRESS, percentage, kPhaseTexts[phase]);
}
