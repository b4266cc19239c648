// Serves the render loops' light queries: the light passes of the dynamic-light shader manager,
// none until the render passes provide them.
#include <renderer/qelcorelightshaders.hpp>

LightShaderList_t GatherLightShaders(int light, int flags, VTextureObject* normalMap, int specularity)
{
    (void)light;
    (void)flags;
    (void)normalMap;
    (void)specularity;
    return LightShaderList_t{0, nullptr};
}
