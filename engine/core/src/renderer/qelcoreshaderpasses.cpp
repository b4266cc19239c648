// Serves the render loop's shader passes over world primitives.
#include <renderer/qelcoreshaderpasses.hpp>

void RenderWorldPolygonShaders(int count, const unsigned int* polygons, uint8_t pass, uint8_t fastGeometry)
{
    (void)count;
    (void)polygons;
    (void)pass;
    (void)fastGeometry;
}

void RenderPrimitiveShadersCore(int patchCount, const unsigned int* patches, int heightfieldCount,
                                const unsigned int* heightfields, int pass)
{
    (void)patchCount;
    (void)patches;
    (void)heightfieldCount;
    (void)heightfields;
    (void)pass;
}

void RenderSurfaceShadersCore(int count, const unsigned int* primitives, uint8_t pass, uint8_t fastGeometry)
{
    (void)count;
    (void)primitives;
    (void)pass;
    (void)fastGeometry;
}

void RenderPrimitivesWithShaderCore(int count, const unsigned int* primitives, Shader_t& shader,
                                    uint8_t fastGeometry)
{
    (void)count;
    (void)primitives;
    (void)shader;
    (void)fastGeometry;
}
