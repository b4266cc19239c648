// The world's shader passes: the effects assigned to world surfaces and to single primitives, and
// one given shader pass over a list of primitives. Primitive lists are 1-based world primitive
// numbers; pass 1 draws the effect passes before the base pass, 2 those after it. Also the texture
// stages of a pass for world primitives and for entity model surfaces.
#pragma once

#include <cstdint>

struct Shader_t;
struct ShaderStage_t;
struct FastGeometryBlock_t;
class QelSurface_cl;
class VTextureObject;

// The passes of the primitives' own effects, for world polygons and for patches and heightfields.
void RenderWorldPolygonShaders(int count, const unsigned int* polygons, uint8_t pass, uint8_t fastGeometry);
void RenderPrimitiveShadersCore(int patchCount, const unsigned int* patches, int heightfieldCount,
                                const unsigned int* heightfields, int pass);
// The passes of the effects of the primitives' world surfaces.
void RenderSurfaceShadersCore(int count, const unsigned int* primitives, uint8_t pass, uint8_t fastGeometry);
// The primitives drawn with one shader pass.
void RenderPrimitivesWithShaderCore(int count, const unsigned int* primitives, Shader_t& shader,
                                    uint8_t fastGeometry);

// The optional primitive-texture callback of the render pipeline: the texture that stage kind 1
// binds for a primitive, or null for the surface's base texture.
using PrimitiveTextureCallback_t = VTextureObject* (*)(int primitive);
extern PrimitiveTextureCallback_t g_pfnPrimitiveTextureCallback;

// The stage kinds that bring their own texture, which need neither a primitive nor a model: 5 a
// 2D texture, 6 a cube map (2D texturing off; nothing more without cube maps), 10 a texture whose
// p-buffer render target gets the stage's depth comparison. Kinds 5 and 10 turn 2D texturing on and
// cube-map texturing off on the unit.
void SetOwnTextureStage(const ShaderStage_t& stage, int unit);
// Binds the texture of each stage of the pass on its unit for the world primitive (stage kinds 1 to
// 10) and switches texturing off on the units above. Nothing when no pass was applied since the
// last call, the pass is the last one set up and its stages do not depend on the primitive.
void SetupSurfaceShaderTextures(int primitive, Shader_t* pass);
// The same for a model surface of an entity, at every call.
void SetupModelShaderTextures(int entity, const QelSurface_cl* surface, Shader_t* pass);
// The texture-coordinate arrays of the pass's coordinate sets from 64-byte world vertices: from the
// block at the vertex offsets when one is given, else from the vertices in system memory. Units
// above the sets lose their coordinate arrays.
void SetPassTexCoordArrays(const Shader_t* pass, const void* vertices, const FastGeometryBlock_t* block);

// Whether the camera's distance to the primitive's bounding sphere (centre distance minus radius,
// rounded) is at least the distance.
bool IsPrimitiveFartherThan(int primitive, int distance);

// The fixed-function material of a world surface (1-based number) for lit passes: full or no
// ambient, white diffuse, the specular colour and shininess of its specular level. Nothing when it
// is the surface set last; ForgetSurfaceMaterial makes the next call set it.
void SetupSurfaceMaterial(int surface, bool fullAmbient);
void ForgetSurfaceMaterial();
// The same for a model surface (or none: no specular), at every call.
void SetupSurfaceMaterial(const QelSurface_cl* surface, bool fullAmbient);

// Per-vertex tangents of a world primitive from its positions, normals and the given texture
// coordinates (one pair per vertex reference): triangle by triangle for a triangle list, one frame
// from the first three vertices for every vertex of a polygon. Vertices of a degenerate triangle,
// and every vertex of other kinds, get a zero tangent.
void ComputePrimitiveTangents(int primitive, const float (*texCoords)[2], float (*tangents)[3]);
