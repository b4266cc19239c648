// Serves the renderer settings and the lighting-information load: the lighting mode.
#include <renderer/qelcorelightingmode.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>

#include <kesto/vassert.hpp>

// Maps a requested lightmap mode to the value in g_RendererCore.iActiveLightingMode. Bit 8 is
// masked off, so 10 counts as 2 and stores 6; a refused mode leaves the stored value unchanged.
bool SetLightingModeCore(int mode)
{
    switch (mode & ~8)
    {
    case 0:
    case 1: g_RendererCore.iActiveLightingMode = 3; return true;
    case 2:
    case 4:
        if (!GLExtensions.texture_env_combine)
            return false;
        g_RendererCore.iActiveLightingMode = (mode & ~8) == 2 ? 6 : 7;
        return true;
    default: VASSERT_TEXT(false, "0"); return false;
    }
}
