// The model pass: one entity's model drawn for a pass kind.
#pragma once

class QelShaderInstance_cl;
struct ModelSurfaceShader_t;

// Draws entity number `entity` for a pass kind: 1 the depth pre-pass (untextured white, depth
// function always), 2 the textured base pass, 8 with the given shader instances, 16 with the given
// surface shader list; stamps the entity visible for the frame.
void RenderEntityModel(int entity, int kind, int shaderCount, QelShaderInstance_cl** shaders, int listCount,
                       ModelSurfaceShader_t* list);
// Forgets the model renderer's last bound model state, vertex and normal arrays and surface
// material, so the next entity draw sets them afresh.
void InvalidateModelRenderStateCaches();
