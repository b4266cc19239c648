// Entity model rendering: the per-entity render call of the render loop's entity passes and what
// it brings up to date for each scene render: the detail value (level of detail), the bone-space
// tangents of a model, the skeleton, the element queues (tables/qelcoreelementqueues.hpp), the
// vertex (muscle) animation, the object display cache with the cached vertex colours, and the model
// vertex and entity colour buffers in fast geometry memory. The OpenGL state of the draws is the
// model pass's (renderer/qelcoremodelpass.hpp).
#pragma once

#include <models/qelcoremodel.hpp>

#include <cstdint>

class CoreModel;
class QelShaderInstance_cl;
class QelSurface_cl;
struct ModelSurfaceShader_t;
struct Shader_t;

// ---------------------------------------------------------------------------------------------
// Level of detail

// The twelve detail values a choice gives.
constexpr int MODEL_LOD_STEP_COUNT = 12;
extern const int kModelLodSteps[MODEL_LOD_STEP_COUNT];
// A value in 1..32000 onto its step: below 128 gives 1, below 384 256, ..., from 24000 on 32000.
int QuantiseModelLod(int value);
// The detail value of the entity for rendering or for its shadow mesh, from the distance of the
// camera to the nearest corner of its model box, the renderer's factor and switches and its bias.
int ChooseModelLod(int entity, bool shadowMesh);
// The detail value to render with now and whether the entity's queues must be built again; the
// value moves only in the first render of a scene render, and once the entity has queues only in
// contexts with render flag 0x1000.
void UpdateEntityModelLod(int entity, int& detail, bool& changed);
// Once per model (of two bones or more), in the entity's pose (entity 0: the rest pose): each
// vertex's tangent in the space of its bone. Leaves inverses in the bone matrix table.
void PrepareModelTangents(int entity, CoreModel* model);

// ---------------------------------------------------------------------------------------------
// Object display cache, cached vertex colours, model vertex buffers

// The cache's used bytes and its budget (the object share of the render cache budgets).
uint32_t GetObjectDisplayCacheUsedBytes();
uint32_t GetObjectDisplayCacheBudget();
// The entity's colour array into the cache (false when the budget is full and eviction freed
// nothing); evicts when the cache then exceeds its budget. Fatal past the entity capacity.
bool AddToObjectDisplayCache(int entity);
// Evicts the oldest entities (16-bit ages, the lower slot on ties) until the cache fits its budget,
// never one drawn in this or the previous scene render; then stamps the overflow.
void EvictObjectDisplayCache();
void RemoveFromObjectDisplayCache(int entity);
// Before each scene render: evicts while the cache exceeds its budget.
void FlushObjectDisplayCache();
// The entity's vertex colours from the global light set, its surfaces' and its own ambient colour;
// recomputed when forced, when the light set changed or when the entity's lighting is dirty.
void ComputeModelVertexColours(int entity, bool force);
// The counters of an entity lit by hardware lights (before its lights are set up).
void UpdateHardwareLightState(int entity);
// A debug line from each active light to the entity.
void DrawEntityLightLines(int entity);
// The model's vertices as a 64-byte-per-vertex fast geometry block; the entity's colours as one.
bool CreateModelVertexBuffer(CoreModel* model);
bool CreateEntityColourBuffer(int entity);

// ---------------------------------------------------------------------------------------------
// The render call

// Pass codes of RenderEntityModel.
constexpr int MODELRENDER_DEPTH_FILL = 1;
constexpr int MODELRENDER_BASE_PASS = 2;
constexpr int MODELRENDER_SHADERS = 8;
constexpr int MODELRENDER_SURFACE_SHADERS = 16;

// Draws entity number `entity` for a pass: 1 the depth fill, 2 the textured base pass, 8 with the
// shader instances, 16 with the (shader pass, surface) pairs; brings the entity's model up to date
// for the scene render first.
void RenderEntityModel(int entity, int pass, int shaderCount, QelShaderInstance_cl** shaders, int pairCount,
                       ModelSurfaceShader_t* pairs);
// The drawing steps alone: matrices and vertex arrays, then the pass over the render queue's slots
// as they stand.
void DrawEntityModelPasses(int entity, int pass, int shaderCount, QelShaderInstance_cl** shaders,
                           int pairCount, ModelSurfaceShader_t* pairs);
// One shader pass over the surface blocks from `firstBlock` on (all surfaces, or the filter's):
// 0, 4 when skipped, or the pass callback's 8 to draw it again.
int RenderModelWithShader(int entity, bool lightingAllowed, Shader_t* pass, const QelSurface_cl* filter,
                          const RenderQueueEntry_t* firstBlock, int subQueues, int surfaceCount);
// Draws the index blocks of the sub-queues that follow; the words consumed.
int DrawQueueBlocks(int entity, const RenderQueueEntry_t* words, int subQueues);
// Whether the entity's depth before the camera, less its scaled sphere radius, is at least the
// distance.
bool IsEntityBeyondDistance(int entity, int distance);
// Whether a surface effect of the entity replaces the surface's base pass in this context.
bool SurfaceHasEntityShader(int entity, int surface);
// Whether a surface effect of the entity samples the cube map being rendered.
bool EntityUsesRenderTargetTexture(int entity);
// Whether the entity's vertex animation differs from what the model's vertices hold.
bool HasMuscleAnimationChanged(int entity);
// The entity's vertex animation into the model's render vertices (and its vertex buffer).
void ApplyMuscleAnimation(int entity, bool force, bool buffer);
// Frees what the render call made for the entity (queues, display cache entry, light list).
void ReleaseEntityModelRenderState(int entity);
// The object matrix of the entity drawn last (row-major, the translation in 3, 7 and 11).
extern float g_fCurrentObjectMatrix[16];

void TransposeMatrix4x4(const float* source, float* destination);
// The comparator of a descending sort of signed 32-bit keys.
int CompareKeysDescending(const void* a, const void* b);
