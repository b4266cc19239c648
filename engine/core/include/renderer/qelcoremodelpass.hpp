// The model pass: the OpenGL state an entity's model draws with (the render call itself is in
// pipeline/qelcoremodelrender.hpp): the model's vertex arrays, the entity's modelview matrix, the
// fixed-function state of a model surface in the base pass or under a shader pass, model fog and
// the draw of one index list.
#pragma once

class QelShaderInstance_cl;
class QelSurface_cl;
class VTextureObject;
struct ModelIndexList_t;
struct ModelSurfaceShader_t;
struct Shader_t;

// The base-pass set-ups of RenderEntityBasePass.
constexpr int MODELPASS_UNTEXTURED = 0xFE9F;
constexpr int MODELPASS_TEXTURED = 0xFEEF;

// Forgets the model renderer's last bound model state, vertex and normal arrays and surface
// material, so the next entity draw sets them afresh.
void InvalidateModelRenderStateCaches();

// How the model pass reaches the entity objects above the renderer: the entity's scaling vector
// (false when the entity is not found). Installed by the scene; without it the entity's largest
// scaling component scales all three axes.
struct ModelPassHooks_t
{
    bool (*pfnGetEntityScaling)(int entity, float scaling[3]) = nullptr;
};
extern ModelPassHooks_t g_ModelPassHooks;

// The vertex and normal arrays from the entity's skeletal vertex cache (asserted to exist).
void SetSkeletalVertexArrays(int entity);
// The vertex and normal arrays of the entity's core model, when another model is bound; and the
// normalisation the entity's scaling needs.
void SetModelVertexArrays(int entity);
// Whether the entity's core model keeps its vertices in fast geometry memory.
bool HasFastModelVertices(int entity);
// The eye matrix times the entity's object matrix (scaled by its scaling) as the modelview matrix.
void LoadEntityModelMatrix(int entity);
void EnableModelFog(int entity);
void DisableModelFog(int entity);
// The fixed-function base-pass state: MODELPASS_UNTEXTURED without a surface, MODELPASS_TEXTURED
// with each surface and the frame of its animated texture (null: the base texture). A surface
// set up last time for the same model is not set up again; only its arrays are refreshed.
void RenderEntityBasePass(int entity, QelSurface_cl* surface, int mode, VTextureObject* frame);
// The state of a model surface drawn with a shader pass.
void RenderModelSurfaceFixedFunction(int entity, QelSurface_cl* surface, Shader_t* pass);
// The index list's triangles with the state committed; nothing for 0 triangles.
void DrawModelIndexList(int entity, const ModelIndexList_t* list);
