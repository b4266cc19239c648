// Test support: the dynamic-light library's passes made again with per-pixel lighting on or off, so
// that its effects take their GLSL or their fixed-function fallback. The light tables keep their
// size. The library is read again: under the tests (QUELTA_SOURCE_DIR set) from the source tree's
// data/base, which is a data folder for the time of the reload.
#pragma once

#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderer.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <renderer/qelcoredynlightshaders.hpp>

#include <cstdlib>
#include <string>

namespace qtest
{
inline void UseDynamicLightPasses(bool perPixel)
{
    const QEL_CFG_OnOff on = perPixel ? QEL_CFG_ON : QEL_CFG_OFF;
    Quelta::Renderer.SetPerPixelLighting(on, on);
    // The compiled effects of the other switch go, or the library's effects would be reused.
    g_DynlightShaders.Reset();
    while (g_ShaderFXManager.PurgeUnused() > 0)
    {
    }
    const char* source = std::getenv("QUELTA_SOURCE_DIR");
    const std::string base = source ? std::string(source) + "/data/base" : std::string();
    const bool added = !base.empty() && Quelta::File.AddDataDirectory(base.c_str());
    g_DynlightShaders.Reload();
    if (added)
        Quelta::File.RemoveDataDirectory(base.c_str());
    g_DynlightShaders.AllocDynamicLightPrecalcTables();
}

// Whether the library's point light pass for the world runs a GLSL program.
inline bool DynamicLightPassesUseGLSL()
{
    const LightShaderEntry& entry = g_DynlightShaders.GetEntry(0, 0, 0, 0, 0);
    return entry.m_iCount > 0 && entry.m_spShader[0] && entry.m_spShader[0]->m_Shader.m_spFragmentProgram;
}
} // namespace qtest
