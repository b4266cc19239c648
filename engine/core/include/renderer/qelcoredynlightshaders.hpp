// What the world load asks of the dynamic-light shader manager.
#pragma once

class QelCompiledEffect_cl;

// The environment-map effect for a surface with the given lighting (non-zero: lit) and
// translucency, from the effect library "Shaders\srf_envmaps"; null while that library is not
// loaded.
QelCompiledEffect_cl* CreateEnvMapShaders(bool lit, int translucency);

// Minus the pixel-lighting attenuation bias (-0.05 by default); the renderer's bias setter writes it.
extern float g_fStoredAttenuationBias;

// The range of a light of that intensity: 0 up to 0.0001; with the light range cut-off on,
// intensity x 0.025 divided by the bias; otherwise 1.9 x the intensity.
float ComputeLightRadiusFromIntensity(float intensity);

// The dynamic-light shader manager: per-surface light shaders and auxiliary textures (none are made
// yet). Reset frees them when a world's objects go; Reload (every world load) resets and reads the
// dynamic-light shader library again, which the effect libraries will provide.
class DynlightShaderManager
{
public:
    static void Reset() {}
    static void Reload() { Reset(); }
};

// The per-light precalculation tables of the dynamic-light shaders, allocated by the world load
// after the entities are created. Nothing is precalculated yet.
void AllocDynamicLightPrecalcTables();
