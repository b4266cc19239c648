// The engine's own shader callbacks, which effect libraries name: per-tick functions that animate
// texture coordinates, feed vertex-program constants and aim light-direction texture matrices, and
// per-primitive functions that draw fur shells and aim a light matrix per entity.
#pragma once

#include <kesto/vshaderstruct.hpp>

// Registers the fifteen callbacks into the per-tick and per-primitive registries, in their fixed
// order; a name already registered is left as it is. The shader system's start calls it.
void RegisterBuiltInShaderCallbacks();

// The names in registration order, and the kind of each (true: per primitive).
struct BuiltInShaderCallback_t
{
    const char* m_szName;
    bool m_bPerPrimitive;
    ShaderCallbackPerTick_t m_pPerTick;
    ShaderCallbackPerPrimitive_t m_pPerPrimitive;
};
extern const BuiltInShaderCallback_t g_BuiltInShaderCallbacks[15];
