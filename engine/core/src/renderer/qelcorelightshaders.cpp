// Serves the render loops' light queries: the light passes of the dynamic-light shader manager for
// one light and one surface.
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcorelightshaders.hpp>
#include <renderer/qelcorerenderer.hpp>

#include <tables/qelcoreworldtables.hpp>

namespace
{
// The passes of the last answer; valid until the next one.
QelShaderInstance_cl* g_GatheredPasses[2] = {nullptr, nullptr};

// The static entry with one built-in pass.
LightShaderList_t StaticEntry(QelShaderInstance_cl* pass, bool lightPass, bool transparent)
{
    // One shared global entry is rewritten on each call, so its contents describe just the most
    // recent built-in pass.
    g_StaticLightShaderEntry.m_iCount = 1;
    g_StaticLightShaderEntry.m_pShader = pass;
    g_StaticLightShaderEntry.m_cLightPass = lightPass ? 1 : 0;
    g_GatheredPasses[0] = pass;
    g_GatheredPasses[1] = nullptr;
    // The returned count tells whether there is a pass: it is 0 here, while the list still points
    // at the gathered array.
    if (!pass)
        return LightShaderList_t{0, g_GatheredPasses};
    SetLightPassCullAndAlpha(&pass->m_Shader, transparent);
    return LightShaderList_t{1, g_GatheredPasses};
}
} // namespace

// The flag tests run in order of priority: bit 64 wins over the rest, then a missing bit 16, then
// a light index of 0 or less. What remains asks the shader manager for passes made for this light
// and normal map.
LightShaderList_t GatherLightShaders(int light, int flags, VTextureObject* normalMap, int specularity)
{
    const bool transparent = (flags & 4) != 0;
    if (flags & 64)
        return StaticEntry(g_DynlightShaders.GetShadowShader(light), false, transparent);
    if (!(flags & 16))
        return StaticEntry(g_DynlightShaders.GetUncollapsedSpecShader(light), true, transparent);
    if (light <= 0)
        return StaticEntry(g_DynlightShaders.GetCollapsedLightShader(), true, transparent);

    // Light indices run from 1 up to and including the capacity. Without the table, or beyond it,
    // the type is 0 and the light is not treated as a spot.
    const uint32_t type = LightSrcType && uint32_t(light) <= GetLightCapacity() ? LightSrcType[light] : 0;
    const bool spot = type == 5 || type == 6;
    if (!g_RendererCore.bBumpmap)
        normalMap = nullptr;
    const bool specular = g_RendererCore.bSpecularity && (flags & 2);
    LightShaderEntry* entry = g_DynlightShaders.AssignLightShaders(light, spot, (flags & 8) != 0, transparent,
                                                                   normalMap, specular ? specularity : 0);
    // Both slots are cleared first so that a one-pass entry does not leave the previous light's
    // second pass behind.
    g_GatheredPasses[0] = g_GatheredPasses[1] = nullptr;
    if (!entry)
        return LightShaderList_t{0, g_GatheredPasses};
    // The gathered array holds two passes, so an entry with a count of 3 gives its first two.
    const unsigned int count = entry->m_iCount < 2 ? entry->m_iCount : 2;
    for (unsigned int p = 0; p < count; ++p)
    {
        g_GatheredPasses[p] = entry->m_spShader[p].Get();
        if (g_GatheredPasses[p])
            SetLightPassCullAndAlpha(&g_GatheredPasses[p]->m_Shader, transparent);
    }
    return LightShaderList_t{count, g_GatheredPasses};
}
