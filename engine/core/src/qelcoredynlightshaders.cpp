#include <qelcoredynlightshaders.hpp>

QelCompiledEffect_cl* CreateEnvMapShaders(bool lit, int translucency)
{
    // The environment-map effects come with the renderer's shader libraries.
    (void)lit;
    (void)translucency;
    return nullptr;
}

void AllocDynamicLightPrecalcTables() {}
