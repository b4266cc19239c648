// QelRenderer_cl: the default lightmap colour, which fills the dummy lightmap page.
#include <engine/qelapirenderer.hpp>

#include <world/qelcorelitloader.hpp>

void QelRenderer_cl::SetDefaultLightmapColor(VColorRef color)
{
    g_DefaultLightmapColor = color;
}

VColorRef QelRenderer_cl::GetDefaultLightmapColor() const
{
    return g_DefaultLightmapColor;
}
