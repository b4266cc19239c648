// Serves the render loop's entity passes: the model drawing and its state caches.
#include <renderer/qelcoremodelpass.hpp>

void RenderEntityModel(int entity, int kind, int shaderCount, QelShaderInstance_cl** shaders, int listCount,
                       ModelSurfaceShader_t* list)
{
    (void)entity;
    (void)kind;
    (void)shaderCount;
    (void)shaders;
    (void)listCount;
    (void)list;
}

void InvalidateModelRenderStateCaches() {}
