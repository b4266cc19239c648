// Serves the lighting-information load: the renderer calls it makes up from the world area.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderer.hpp>

#include <renderer/qelcorelightingmode.hpp>
#include <renderer/qelcorelightmappagetexture.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <world/qelcorelitloader.hpp>

namespace
{
void SetConfiguredLightingMode(int mode)
{
    Quelta::Renderer.SetLightingMode(QEL_CFG_LightingMode(mode));
}

// The mode of a lighting file's header: one the core does not know is refused with a warning.
bool SetFileLightingMode(int mode)
{
    if (!IsKnownLightingMode(mode))
    {
        Quelta::Error.Warning("Unknown lighting mode %d", mode);
        return false;
    }
    return SetLightingModeCore(mode);
}

bool LightmapCompression()
{
    return g_RendererCore.bCompressionDependentSwitch != 0;
}
} // namespace

constinit const LitLoaderUpcalls_t g_LitLoaderUpcalls = {
    .pfnSetLightingModeCore = SetFileLightingMode,
    .pfnSetLightingMode = SetConfiguredLightingMode,
    .pfnCreateLightmapPageTexture = CreateLightmapPageTexture,
    .pfnLightmapCompression = LightmapCompression,
};
