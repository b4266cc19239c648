// The models' calls up the stack. A core model keeps its render vertices in the renderer's geometry
// memory, takes its tangents from the renderer's triangle tangent frames and its environment-map
// effect from the renderer's dynamic-light shaders; it reaches them through this record, which the
// renderer area defines with its functions (renderer/qelcoremodellinks.cpp). It is
// constant-initialised, so it holds them before any static object is built.
#pragma once

#include <cstdint>

class QelCompiledEffect_cl;
struct FastGeometryBlock_t;

// The geometry-memory kind of a model's render vertices.
constexpr int GEOMETRY_KIND_RENDER_VERTICES = 2;

struct ModelUpcalls_t
{
    // Geometry memory of a kind: a block of size bytes and its handle; freeing it; a pointer to
    // write through and the end of that access (AllocIndexMemory and its companions).
    void* (*pfnAllocGeometryMemory)(int size, int kind, uint32_t* handle);
    void (*pfnFreeGeometryMemory)(void* memory, int kind, uint32_t handle);
    void* (*pfnLockGeometryMemory)(void* memory, void* handle, int kind);
    void (*pfnUnlockGeometryMemory)(void* memory, void* handle, int kind, int size);
    // Grows the shared aligned scratch buffer of skinning to at least size bytes.
    void (*pfnReserveAlignedScratchBuffer)(int size);
    // Frees a block of fast geometry memory (the model's vertex buffer).
    void (*pfnFreeFastGeometryMemory)(FastGeometryBlock_t* block);
    // Per corner a tangent, a binormal and the normal (nine floats); false for a degenerate triangle.
    bool (*pfnComputeTriangleTangentSpace)(const float positions[3][3], const float normals[3][3],
                                           const float texCoords[3][2], float frames[3][9]);
    // The renderer's bump-texture compression switch.
    bool (*pfnIsBumpmapCompressionOn)();
    // The environment-map effect of a surface with that lighting and translucency, or null.
    QelCompiledEffect_cl* (*pfnCreateEnvMapShaders)(bool lit, int translucency);
};

extern const ModelUpcalls_t g_ModelUpcalls;
