// What the world reader asks of the dynamic-light shader manager.
#pragma once

class QelCompiledEffect_cl;

// The environment-map effect for a surface with the given lighting (non-zero: lit) and
// translucency, from the effect library "Shaders\srf_envmaps"; null while that library is not
// loaded.
QelCompiledEffect_cl* CreateEnvMapShaders(bool lit, int translucency);

// The dynamic-light shader manager: per-surface light shaders and auxiliary textures (none are made
// yet). Reset frees them when a world's objects go.
class DynlightShaderManager
{
public:
    static void Reset() {}
};
