// Serves the render loop's base passes: the world's polygons, patches and heightfields.
#include <renderer/qelcorebasepasses.hpp>

void ApplyTransparencyState(int type)
{
    (void)type;
}

void ApplyPrimitiveTransparency(int primitive)
{
    (void)primitive;
}

void ApplyBlendForTransparency(int type, bool useAlpha)
{
    (void)type;
    (void)useAlpha;
}

void RenderLightmappedPolygons(int count, const unsigned int* primitives)
{
    (void)count;
    (void)primitives;
}

void RenderOpaquePrimitivesBasePass(int count, const unsigned int* primitives)
{
    (void)count;
    (void)primitives;
}

void RenderTranslucentUnlitPrimitivesBasePass(int count, const unsigned int* primitives)
{
    (void)count;
    (void)primitives;
}

void RenderTranslucentLitPrimitivesBasePass(int count, const unsigned int* primitives)
{
    (void)count;
    (void)primitives;
}

void RenderPrimitiveBasePassCore(int patchCount, const unsigned int* patches, int heightfieldCount,
                                 const unsigned int* heightfields, int mode)
{
    (void)patchCount;
    (void)patches;
    (void)heightfieldCount;
    (void)heightfields;
    (void)mode;
}

void DrawPatchGeometry(int patch, bool withColour, VColorRef colour)
{
    (void)patch;
    (void)withColour;
    (void)colour;
}

void DrawHeightfieldGeometry(int heightfield, bool withColour, VColorRef colour)
{
    (void)heightfield;
    (void)withColour;
    (void)colour;
}
