// Serves the world load: the dynamic-light shader manager's part in it.
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcorerenderer.hpp>

QelCompiledEffect_cl* CreateEnvMapShaders(bool lit, int translucency)
{
    // The environment-map effects come with the renderer's shader libraries.
    (void)lit;
    (void)translucency;
    return nullptr;
}

void AllocDynamicLightPrecalcTables() {}

float g_fStoredAttenuationBias = -0.05f;

float ComputeLightRadiusFromIntensity(float intensity)
{
    if (!(intensity > 0.0001f))
        return 0.0f;
    if (g_RendererCore.bLightRangeCutoff && g_fStoredAttenuationBias != 0.0f)
        return -(intensity * 0.025f) / g_fStoredAttenuationBias;
    return 1.9f * intensity;
}
