// Serves the light passes and the world shader passes: binding static shadow maps.
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreshadowmapbind.hpp>
#include <world/qelcoreshadowmaps.hpp>

namespace
{
void BindMap(StaticShadowMap* map, int unit)
{
    // The lock loads a map that is not loaded (its Reload builds the texture) and keeps it for the bind.
    map->AddLock();
    g_TextureManager.BindTexture2D(map->GetTexture(), unit);
    const QelMatrix4x4_cl* matrix = map->GetLightMapToShadowMap();
    SetTextureMatrix(matrix ? matrix->GetFloatPtr() : nullptr, unit);
    map->ReleaseLock();
}
} // namespace

bool BindPrimitiveShadowMap(int primitive, int light, int unit)
{
    StaticShadowMap* map = GetPrimitiveShadowMap(primitive, light);
    if (!map)
        return false;
    BindMap(map, unit);
    return true;
}

void BindPrimitiveShadowMapOrBlack(int primitive, int light, int unit)
{
    if (StaticShadowMap* map = GetPrimitiveShadowMap(primitive, light))
        BindMap(map, unit);
    else
        g_TextureManager.BindTexture2D(g_TextureManager.GetPlainBlackTexture(), unit);
}
